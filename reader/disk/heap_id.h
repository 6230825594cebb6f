#pragma once
// Room reader/disk/: on-disk structures and their decoding.
// A heap id names an item by the index of its heap block and its 1-based index in that
// block's page map. In the 512-byte layouts the block index starts at bit 16 (11-bit item
// index); in the 4 KB layout it starts at bit 19 (14-bit item index), as files of that
// layout are written. Splitting at bit 16 there loses every item past the first block.
#include <cstdint>

namespace qv {

struct HeapIdParts {
    std::uint32_t iBlock = 0;
    std::uint32_t iItem = 0;  // 1-based; 0 is no item
};

inline HeapIdParts SplitHeapId(std::uint32_t hid, bool b4KLayout) {
    if (b4KLayout) return {hid >> 19, (hid >> 5) & 0x3FFF};
    return {hid >> 16, (hid >> 5) & 0x7FF};
}

// Offset of the page-map word where item iItem starts; it ends at the next word.
inline std::uint64_t PageMapItemOffset(std::uint64_t ibHnpm, std::uint32_t iItem) {
    return ibHnpm + 2 + 2 * std::uint64_t{iItem};
}

}  // namespace qv
