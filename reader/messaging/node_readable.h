#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Whether a node's data can be read where the index puts it: the one check behind every
// scan's account of what it listed but could not read.
#include <cstdint>
#include <span>

#include "reader/disk/records.h"

namespace qv {

class PstClass;

// The block is a heap: its header's signature, a known client and a user root that the
// page map names.
bool IsHeapBlock(std::span<const std::uint8_t> block);

// The data block of node nid, as the engine's index finds it, reads as a heap (or, for an
// internal block, as a data tree). A file error or a failed allocation counts as unreadable.
bool NodeDataReadable(PstClass& e, std::uint64_t nid);

// Calls fnVisit(i) for cTried of the n node numbers i in [iFirst, iEnd) that fnIs(i)
// picks, spread evenly over them in rising order (the (k * n / cTried)-th picked, k from
// 0), found in a walk rather than from a list of them: a list of a large file's items
// would hold 8 bytes an item while they are read. fnVisit answers false to stop.
// n: how many fnIs picks in the range; cTried at most n.
template <class Is, class Visit>
void ForEachSpread(std::size_t iFirst, std::size_t iEnd, std::uint64_t n, std::uint64_t cTried, Is&& fnIs,
                   Visit&& fnVisit) {
    std::uint64_t k = 0, iPicked = 0, iNext = 0;
    for (std::size_t i = iFirst; i < iEnd && k < cTried; ++i) {
        if (!fnIs(i) || iPicked++ != iNext) continue;
        if (!fnVisit(i)) return;
        ++k;
        iNext = static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) * n / cTried);
    }
}

}  // namespace qv
