#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// The size a data tree declares for the value it holds, learnt from its top block alone, for
// a writer that must state a value's size before it reads the value in pieces.
#include <cstdint>
#include <optional>

namespace qv {

class PstClass;

// The total (lcbTotal) that the XBLOCK or XXBLOCK bid names declares, when that block is
// in the index, its trailer vouches for it and it is a data tree's top; at most cbMax and
// never more than the file holds. nullopt otherwise, and for a single data block (whose
// stored size tells nothing of an inflated one). Counts no damage and asks no value's
// bound: what the value's own read finds is said there. The declaration is a promise only:
// the blocks below may bring less or more.
std::optional<std::uint64_t> DeclaredDataTreeSize(PstClass& e, std::uint64_t bid, std::uint64_t cbMax);

}  // namespace qv
