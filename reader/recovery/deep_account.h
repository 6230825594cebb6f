#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// The end of the Deep carving's accounting: the folders, messages and associated messages
// that the file's own node index lists (the tree its header's root leads to, as far as its
// pages are intact; a node page whose checksum alone fails is read) whose heap the carving
// did not find, or whose carved heap gives no message in the Deep list. Compared by block
// key, so that the deleted items the carving finds beyond the index never hide a listed
// one it missed.
#include <cstdint>
#include <vector>

namespace qv {

class PstClass;

// A heap the carving found by its trailer: its block key, and the raw position of the
// hit that stands for it in the hit list.
struct CarvedKey {
    std::uint64_t key = 0;
    std::uint64_t ib = 0;
};

// Fills the Deep counts of e.m_scanFacts. carvedKeys: the heaps the carving found by their
// trailers, in rising order of key. Reads only the node tree's pages; the block tree is
// read only when some listed item was not carved, to tell whether its data block lies
// intact where the index says (then Advanced reads it) or the carving found a heap at that
// place after all. The hits that stand for a listed message or associated message are
// marked in e.m_vecDeepIndexedHits: whether they give a message is known once the list is
// read (NoteDeepListing). A read error ends the accounting with nothing counted.
// L: the layout the carving read with (instantiated for the three layouts).
template <class L>
void AccountDeepCarvingAs(PstClass& e, const std::vector<CarvedKey>& carvedKeys);

// Once the Deep list was read to its end: listed[i] tells whether hit i gave a message of
// the list (or one the list leaves out by its rule), as IsAccountedCarvedItem tells it. Every marked hit that did not is a
// listed message not found, added to e.m_scanFacts.cDeepItemsNotFound. The marks are then
// dropped; without them (no accounting made, or noted already) nothing changes.
// lost[i], where given, tells that hit i looks like an item whose tree could not be found
// (MessageSummary::m_bTreeLost): those the index does not list are added to
// e.m_scanFacts.cDeepItemsLost.
void NoteDeepListing(PstClass& e, const std::vector<bool>& listed, const std::vector<bool>& lost = {});

}  // namespace qv
