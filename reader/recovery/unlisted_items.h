#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// Items whose blocks the page scan found but whose nodes it did not: in a file cut short
// the node B-tree leaves that listed them may have lain past the cut while the block
// leaves listing their blocks survived. The Advanced result cannot show them; Deep mode,
// which reads the heaps themselves, can.
#include <cstddef>
#include <cstdint>

namespace qv {

class PstClass;

// How many data blocks of e's block index hold the property context of a message (a heap
// with a message class) that no node of e.m_vecNodes reaches: not the data or subnode
// block of a node, nor a data block of a node's XBLOCK. Every such block is read in an
// index of up to cMaxTried of them, as many spread evenly over a larger one, the count
// then in proportion. Call after the scan's indexes are complete; a read error counts the
// block as no item.
std::uint64_t CountUnlistedItemBlocks(PstClass& e, std::size_t cMaxTried = 4096);

}  // namespace qv
