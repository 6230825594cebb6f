#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// The order of a heap block's page map. Its entries (the offsets where the allocations
// start, then where the last one ends) rise; one damaged byte among them breaks that
// order at one place and leaves every other allocation where the map says. Such a map is
// still a map: the carving takes its heap, and the reads put that entry right where the
// allocations beside it have a shape of their own, or else leave them out (their bounds
// are unknown) instead of taking other bytes for them.
#include <array>
#include <cstddef>
#include <cstdint>

namespace qv {

inline constexpr std::size_t kHeapHeaderSize = 12;    // HNHDR: the first allocation starts after it
inline constexpr std::size_t kMaxPageMapPadding = 3;  // between the last allocation and the page map

struct PageMapOrder {
    bool bShape = false;        // the entries rise, or would without one of those below
    std::uint32_t cMisplaced = 0;  // 0 when they rise; else 1 or 2 (which of two is
                                   // damaged cannot be told)
    std::array<std::uint32_t, 2> misplaced{};  // the entries that may be the damaged one
};

// The order of entries 0..cAlloc, entry(k) giving each. bFirstKnown: entry 0 is known to
// be right (block 0 of a heap: it is the end of the header), so never the misplaced one;
// bLastKnown: so is entry cAlloc (it ends where the page map starts).
template <class Entry>
PageMapOrder CheckPageMapOrder(std::uint32_t cAlloc, bool bFirstKnown, bool bLastKnown, Entry&& entry) {
    PageMapOrder out;
    std::uint32_t iFall = 0, cFalls = 0;
    std::uint32_t prev = entry(0);
    for (std::uint32_t k = 1; k <= cAlloc; ++k) {
        const std::uint32_t cur = entry(k);
        if (cur < prev) {
            iFall = k - 1;
            if (++cFalls > 1) return out;
        }
        prev = cur;
    }
    out.bShape = true;
    if (cFalls == 0) return out;
    // The order falls from entry i to i + 1: without either of them it rises, where that
    // one's neighbours are in order.
    const std::uint32_t i = iFall;
    if (!(bFirstKnown && i == 0) && (i == 0 || entry(i - 1) <= entry(i + 1))) out.misplaced[out.cMisplaced++] = i;
    if (i + 1 == cAlloc ? !bLastKnown : entry(i) <= entry(i + 2)) out.misplaced[out.cMisplaced++] = i + 1;
    out.bShape = out.cMisplaced > 0;
    return out;
}

}  // namespace qv
