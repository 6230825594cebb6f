#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// A carved property context whose own links to its property tree are broken. A heap
// reaches its properties through three links: the page map's offset (HNHDR ibHnpm), the
// user root (hidUserRoot, the BTH header) and the header's root (hidRoot, the records).
// One flipped byte in any of them leaves every record in place but none reachable: the
// walk then finds an empty context, and a deleted message that no index lists would be
// lost without a word. Deep mode finds the links again among the heap's own allocations
// (a page map by its shape, a BTH header by its signature, the records by theirs), so that
// the listing and every save read the same repaired heap. A page map whose entries fall at
// one place (one of them damaged) keeps every other allocation; the entry is put right
// where it bounds the tree's header or records (their shape tells where), and elsewhere the
// allocations beside it are made unreadable rather than read from bytes that are not theirs.
#include <cstdint>
#include <vector>

namespace qv {

enum class CarvedTree {
    Whole,    // no property context, or its links lead to its tree as they stand
    Refound,  // a broken link was found again; the blocks now lead to the tree
    Lost,     // an item's property context (a message class among its values) whose tree
              // could not be found, or whose only tree of records' shape does not give
              // that class: it gives nothing, and is to be said
};

// Checks the links of the property context in blocks (the heap's decoded blocks; block 0
// holds its header) and mends those that do not lead to the tree, in the blocks' bytes.
// Healthy heaps are left byte for byte as they are; a heap of another kind whose tree
// cannot be found is left as it is too (Whole). b4KLayout: heap ids split as in the
// 4 KB layout.
CarvedTree RefindCarvedTree(std::vector<std::vector<std::uint8_t>>& blocks, bool b4KLayout);

}  // namespace qv
