#pragma once
// Room reader/disk/: on-disk structures and their decoding.
// BTPAGE, [MS-PST] 2.2.2.7.7: a node or block B-tree page, its counts and the three entry
// kinds (BTENTRY, NBTENTRY, BBTENTRY), decoded for any layout of reader/layout.h.
// Narrow (ANSI) ids are widened here, so nothing above knows the width.
#include <cstdint>
#include <optional>

#include "platform/byte_reader.h"
#include "reader/disk/layout.h"

namespace qv {

inline constexpr std::uint8_t kPtypeBBT = 0x80;
inline constexpr std::uint8_t kPtypeNBT = 0x81;

struct BTreePageInfo {
    std::uint32_t cEnt = 0;
    std::uint8_t cLevel = 0;
    std::uint8_t ptype = 0;
};

// Counts and type of a whole page held in memory (L::kPageSize bytes).
template <class L>
std::optional<BTreePageInfo> ReadBTreePageInfo(const ByteReader& page) {
    BTreePageInfo info;
    if constexpr (L::kWideCount) {
        auto c = page.U16(L::kCountOffset);
        if (!c) return std::nullopt;
        info.cEnt = *c;
    } else {
        auto c = page.U8(L::kCountOffset);
        if (!c) return std::nullopt;
        info.cEnt = *c;
    }
    auto level = page.U8(L::kLevelOffset);
    auto ptype = page.U8(L::kPtypeOffset);
    if (!level || !ptype) return std::nullopt;
    info.cLevel = *level;
    info.ptype = *ptype;
    return info;
}

template <class L>
std::optional<std::uint64_t> ReadId(const ByteReader& r, std::size_t off) {
    if (auto v = r.Le<typename L::Id>(off)) return static_cast<std::uint64_t>(*v);
    return std::nullopt;
}

// BTENTRY: only the child's BREF.ib is used.
template <class L>
std::optional<std::uint64_t> ReadBtEntryChild(const ByteReader& page, std::size_t i) {
    return ReadId<L>(page, i * L::kBtEntrySize + 2 * sizeof(typename L::Id));
}

struct NodeLeafEntry {
    std::uint64_t nid = 0, bidData = 0, bidSub = 0;
    std::uint32_t nidParent = 0;
};

template <class L>
std::optional<NodeLeafEntry> ReadNodeLeafEntry(const ByteReader& page, std::size_t i) {
    constexpr std::size_t w = sizeof(typename L::Id);
    auto e = page.Sub(i * L::kNodeEntrySize, L::kNodeEntrySize);
    if (!e) return std::nullopt;
    return NodeLeafEntry{*ReadId<L>(*e, 0), *ReadId<L>(*e, w), *ReadId<L>(*e, 2 * w),
                         *e->U32(3 * w)};
}

struct BlockLeafEntry {
    std::uint64_t bid = 0, ib = 0;
    std::uint16_t cb = 0, cRef = 0;
    std::uint32_t dwPadding = 0;
};

template <class L>
std::optional<BlockLeafEntry> ReadBlockLeafEntry(const ByteReader& page, std::size_t i) {
    constexpr std::size_t w = sizeof(typename L::Id);
    auto e = page.Sub(i * L::kBlockEntrySize, L::kBlockEntrySize);
    if (!e) return std::nullopt;
    BlockLeafEntry b{*ReadId<L>(*e, 0), *ReadId<L>(*e, w), *e->U16(2 * w), *e->U16(2 * w + 2), 0};
    if constexpr (L::kWide) b.dwPadding = *e->U32(2 * w + 4);
    return b;
}

}  // namespace qv
