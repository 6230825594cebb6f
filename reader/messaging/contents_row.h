#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// The row a folder's contents table holds for one of its messages: the envelope that the
// table keeps of each item (subject, sender name, To, times, class, flags, size), read
// when the message's own property heap cannot be. Only that fallback reads it, so a
// healthy item costs nothing here.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "reader/disk/records.h"

namespace qv {

class PstClass;

// The parsed contents table of the folder met last: a folder whose heaps are damaged
// often has several such items, and its table is parsed once for them all.
class ContentsRowCache {
public:
    ContentsRowCache() = default;
    ~ContentsRowCache();
    ContentsRowCache(const ContentsRowCache&) = delete;
    ContentsRowCache& operator=(const ContentsRowCache&) = delete;

    // The contents-table row of message node nid, found through the node's parent folder,
    // or null (no parent, no table, no row). The row stays the cache's; its pNext is null.
    // Its time cells of 0, which stand for no time, are left out of it.
    // Throws what the engine's reads throw.
    const PropRow* Find(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid);
    // Whether a block of the table that Find answered from last failed its checks (the
    // table is named damaged).
    bool TableDamaged() const { return m_bTableDamaged; }
    // Whether the row Find answered last was read only from blocks that passed their
    // checks (its row data block, the table's structure; values read from a failing block
    // have left it): it is then the item's, as a row of a whole table is. Else it is no
    // surer than a damaged heap of the message itself.
    bool RowSound() const { return m_bRowSound; }
    // Whether the parse of that table left out named values the map does not resolve: a
    // row of it lacks them as the item's own heap would.
    bool NamedValuesLeftOut() const { return m_bNamedLeftOut; }
    // Whether the last Find came to a table of the item's folder (whether or not it held a
    // row for the item): only then does TableDamaged speak of that folder.
    bool TableReached() const { return m_bReached; }

private:
    // What the cached rows were parsed from; any change parses again.
    struct Key {
        std::uint64_t nidTable = 0;
        std::uint64_t bidData = 0;
        std::uint64_t ibData = 0;
        std::uint64_t bidSub = 0;
        const void* pList = nullptr;
        const void* pListHead = nullptr;
        bool operator==(const Key&) const = default;
    };
    void Release();

    struct ById {
        std::uint32_t id = 0;
        bool bSound = false;
        const PropRow* pRow = nullptr;
    };

    Key m_key;
    bool m_bLoaded = false;
    bool m_bTableDamaged = false;
    bool m_bNamedLeftOut = false;
    bool m_bReached = false;
    bool m_bRowSound = false;
    std::vector<PropRow*> m_vecRows;  // owned, each with pNext null
    std::vector<ById> m_vecById;      // sorted by row id, sound rows first
};

// The contents-table row of message node nid through the engine's cache (made at its
// first need), or null. A row of a table that left out named values counts as one more value left out
// (NamedFieldsWatch) each time it is answered, not only when the table is parsed: what an
// item names as lost must not hang on which items the engine read before (on several
// threads, another engine's). Throws what the engine's reads throw.
const PropRow* ContentsRowOf(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid);

}  // namespace qv
