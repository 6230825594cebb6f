#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Whose values a message's property heap holds when it cannot be believed alone, and the
// values one decode of the message then takes. The record and the listing's summary are
// both built on this one choice, so that the list, the preview and every saved form say
// one thing of the item.
// A heap that fails its check but agrees with its folder's contents-table row is the
// item's own: its values are kept, the row's holding only where the two differ. A heap
// that the row contradicts is another message's and gives nothing. The row gives the
// envelope of an item without its own heap only where the blocks it is read from passed
// their checks (the row is found by its row id, which names the item; a value read from
// a failing block is left out of it); where nothing tells whose a value is, it is left out.
#include <cstdint>
#include <vector>

#include "reader/disk/records.h"

namespace qv {

class PstClass;

// The row the item's folder's contents table keeps of it (the cache's, valid until the
// next lookup), whether that table failed its checks (bTableDamaged also when the table
// was read but holds no row of the item), and whether the row was read only from blocks
// that passed theirs (a row of a whole table was).
struct FolderRow {
    const PropRow* pRow = nullptr;
    bool bTableDamaged = false;
    bool bRowSound = false;
    bool Trusted() const { return pRow && bRowSound; }
};

// Throws what the engine's reads throw.
FolderRow FolderRowOf(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid);

// The properties of the envelope that the folder's contents table keeps of an item:
// subject, sender, recipients' display, times, class and flags.
bool IsEnvelopeProperty(std::uint32_t id);

// What of the item one decode takes.
struct EnvelopeChoice {
    // Views of the heap's and the row's values, owning nothing: a later value of a
    // property wins over an earlier one.
    std::vector<PropValue*> values;
    // The heap's values are among them (else the heap is not the item's, or was lost).
    bool bHeapTaken = false;
    // The envelope is not the item's own block's: taken from the row, or left out. The
    // item is read in part.
    bool bRebuilt = false;
    // DAMAGED_* bits: DAMAGED_PROPERTIES (its own heap kept though it failed its check),
    // DAMAGED_PROPERTIES_LOST, DAMAGED_CONTENTS_TABLE.
    std::uint32_t nDamaged = 0;
};

// The choice for message nid whose heap rows (null when none parsed) failed their checks
// (bHeapDamaged) or name no class. A healthy heap with a class needs no choice.
// Throws what the engine's reads throw.
EnvelopeChoice ChooseEnvelope(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid, const PropRow* pHeap,
                              bool bHeapDamaged);

// The choice's values as one row for a decode, viewing choice.values.
PropRow ChoiceRow(EnvelopeChoice& choice);

}  // namespace qv
