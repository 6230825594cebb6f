#pragma once
// Room reader/disk/: on-disk structures and their decoding.
// Internal blocks, [MS-PST] 2.2.2.8.3: XBLOCK and XXBLOCK (data trees), SLBLOCK and SIBLOCK
// (subnode trees). Entry counts are bounded by what the block holds, so a damaged count
// can never index past its end.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/byte_reader.h"
#include "reader/disk/layout.h"

namespace qv {

inline constexpr std::uint8_t kBtypeDataTree = 0x01;  // XBLOCK (cLevel 1), XXBLOCK (2)
inline constexpr std::uint8_t kBtypeSubnode = 0x02;   // SLBLOCK (cLevel 0), SIBLOCK (1)

template <class L>
struct InternalBlockAt {
    static constexpr std::size_t btype = 0, cLevel = 1, cEnt = 2;
    // XBLOCK/XXBLOCK carry lcbTotal at 4; SLBLOCK/SIBLOCK carry padding there only when wide.
    static constexpr std::size_t kDataTreeEntries = 8;
    static constexpr std::size_t kSubnodeEntries = L::kWide ? 8 : 4;
    static constexpr std::size_t kBidSize = sizeof(typename L::Id);
    static constexpr std::size_t kSlEntrySize = 3 * sizeof(typename L::Id);  // nid, bidData, bidSub
    static constexpr std::size_t kSiEntrySize = 2 * sizeof(typename L::Id);  // nid, bid
};
static_assert(InternalBlockAt<UnicodeLayout>::kSlEntrySize == 24 &&
              InternalBlockAt<AnsiLayout>::kSlEntrySize == 12);

struct InternalBlockHeader {
    std::uint8_t btype = 0, cLevel = 0;
    std::uint32_t cEnt = 0;  // the stored count, cut to the entries the block holds
};

// nEntriesAt/cbEntry: where entries start and their size for this kind of block.
inline std::optional<InternalBlockHeader> ReadInternalHeader(const ByteReader& r,
                                                             std::size_t nEntriesAt,
                                                             std::size_t cbEntry) {
    auto btype = r.U8(0);
    auto level = r.U8(1);
    auto count = r.U16(2);
    if (!btype || !level || !count) return std::nullopt;
    InternalBlockHeader h{*btype, *level, *count};
    const std::size_t cFits = r.Size() > nEntriesAt ? (r.Size() - nEntriesAt) / cbEntry : 0;
    if (h.cEnt > cFits) h.cEnt = static_cast<std::uint32_t>(cFits);
    return h;
}

template <class L>
std::optional<InternalBlockHeader> ReadDataTreeHeader(const ByteReader& r) {
    using At = InternalBlockAt<L>;
    return ReadInternalHeader(r, At::kDataTreeEntries, At::kBidSize);
}

template <class L>
std::optional<std::uint64_t> ReadDataTreeBid(const ByteReader& r, std::size_t i) {
    using At = InternalBlockAt<L>;
    if (auto v = r.template Le<typename L::Id>(At::kDataTreeEntries + i * At::kBidSize))
        return static_cast<std::uint64_t>(*v);
    return std::nullopt;
}

// The child ids of an XBLOCK or XXBLOCK in a layout chosen at run time (an engine's
// Layout()): as many as the block holds, whatever its count says.
inline std::vector<std::uint64_t> ReadDataTreeBids(FileLayout layout, const ByteReader& r) {
    return WithLayout(layout, [&r](auto l) {
        using L = decltype(l);
        std::vector<std::uint64_t> ids;
        if (auto h = ReadDataTreeHeader<L>(r)) {
            ids.reserve(h->cEnt);
            for (std::uint32_t i = 0; i < h->cEnt; ++i)
                if (auto bid = ReadDataTreeBid<L>(r, i)) ids.push_back(*bid);
        }
        return ids;
    });
}

// A node id is 32 bits in both layouts; the wide layout stores it in 8 bytes, and files are
// found whose upper half holds other bytes (0x000B10F4'0000865F for subnode 0x865F). The id
// is the low half, wherever a subnode entry is read.
struct SubnodeLeafEntry {
    std::uint32_t nid = 0;
    std::uint64_t bidData = 0, bidSub = 0;
};

template <class L>
std::optional<InternalBlockHeader> ReadSubnodeHeader(const ByteReader& r) {
    using At = InternalBlockAt<L>;
    auto h = ReadInternalHeader(r, At::kSubnodeEntries, At::kSlEntrySize);
    if (h && h->cLevel != 0)  // SIBLOCK entries are smaller: bound again by their size
        h = ReadInternalHeader(r, At::kSubnodeEntries, At::kSiEntrySize);
    return h;
}

template <class L>
std::optional<SubnodeLeafEntry> ReadSlEntry(const ByteReader& r, std::size_t i) {
    using At = InternalBlockAt<L>;
    using Id = typename L::Id;
    auto e = r.Sub(At::kSubnodeEntries + i * At::kSlEntrySize, At::kSlEntrySize);
    if (!e) return std::nullopt;
    return SubnodeLeafEntry{static_cast<std::uint32_t>(*e->template Le<Id>(0)),
                            *e->template Le<Id>(sizeof(Id)), *e->template Le<Id>(2 * sizeof(Id))};
}

// SIENTRY: the BID of one SLBLOCK.
template <class L>
std::optional<std::uint64_t> ReadSiEntryBid(const ByteReader& r, std::size_t i) {
    using At = InternalBlockAt<L>;
    using Id = typename L::Id;
    if (auto v = r.template Le<Id>(At::kSubnodeEntries + i * At::kSiEntrySize + sizeof(Id)))
        return static_cast<std::uint64_t>(*v);
    return std::nullopt;
}

}  // namespace qv
