#pragma once
// Room reader/disk/: on-disk structures and their decoding.
// PAGETRAILER ([MS-PST] 2.2.2.7.1) and BLOCKTRAILER ([MS-PST] 2.2.2.8.1) as the recovery
// scans check them, for each layout of reader/layout.h, and the format's CRC and
// signature. A scan trusts no index, so these are what tell a real page or block from
// bytes that only look like one.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "platform/byte_reader.h"
#include "reader/disk/layout.h"

namespace qv {

// The format's CRC-32: the reflected 0xEDB88320 polynomial started at 0 and not inverted at
// either end. zlib computes the inverted form, so invert around it.
inline std::uint32_t FormatCrc(const std::uint8_t* p, std::size_t cb) {
    uLong crc = 0xFFFFFFFFUL;
    while (cb > 0) {
        const auto n = static_cast<uInt>(cb > 0x40000000 ? 0x40000000 : cb);
        crc = crc32(crc, p, n);
        p += n;
        cb -= n;
    }
    return static_cast<std::uint32_t>(~crc);
}

// wSig of a page or block: its own (unadjusted) offset folded with its BID, so a copy
// of a page or block that lies elsewhere than where it was written does not match.
inline std::uint16_t FormatSig(std::uint64_t ib, std::uint64_t bid) {
    const std::uint64_t x = ib ^ bid;
    return static_cast<std::uint16_t>((x >> 16) ^ x);
}

// Where the trailer fields lie. Page offsets count from the page's ptype byte; block
// offsets from the first byte of the trailer, which ends an aligned unit.
template <class L>
struct TrailerAt;

template <>
struct TrailerAt<UnicodeLayout> {
    static constexpr std::size_t kPageSig = 2, kPageCrc = 4, kPageBid = 8;
    static constexpr std::size_t kBlockAlign = 64, kBlockTrailer = 16;
    static constexpr std::size_t kBlockCb = 0, kBlockSig = 2, kBlockCrc = 4, kBlockBid = 8;
    // The largest aligned unit a block fills: 8 KB with its trailer.
    static constexpr std::size_t kMaxBlockUnit = 8192;
    // The first B-tree page lies after the header, the first AMap and PMap.
    static constexpr std::uint64_t kFirstScanPage = 0x4800;
};

template <>
struct TrailerAt<Unicode4KLayout> {
    static constexpr std::size_t kPageSig = 2, kPageCrc = 4, kPageBid = 8;
    static constexpr std::size_t kBlockAlign = 512, kBlockTrailer = 24;
    static constexpr std::size_t kBlockCb = 0, kBlockSig = 2, kBlockCrc = 4, kBlockBid = 8;
    static constexpr std::size_t kMaxBlockUnit = 65536;
    static constexpr std::uint64_t kFirstScanPage = 0x21000;
};

template <>
struct TrailerAt<AnsiLayout> {
    // ANSI keeps the BID before the CRC, in 32 bits.
    static constexpr std::size_t kPageSig = 2, kPageCrc = 8, kPageBid = 4;
    static constexpr std::size_t kBlockAlign = 64, kBlockTrailer = 12;
    static constexpr std::size_t kBlockCb = 0, kBlockSig = 2, kBlockCrc = 8, kBlockBid = 4;
    static constexpr std::size_t kMaxBlockUnit = 8192;
    static constexpr std::uint64_t kFirstScanPage = 0x4800;
};

// The bytes a block of cb data bytes fills with its trailer, rounded up to the layout's
// alignment: the trailer ends that unit.
template <class L>
constexpr std::uint64_t BlockUnitSize(std::uint64_t cb) {
    using T = TrailerAt<L>;
    return (cb + T::kBlockTrailer + T::kBlockAlign - 1) / T::kBlockAlign * T::kBlockAlign;
}

// The type of a page whose trailer checks out: its type byte repeated and the CRC of its
// contents matching the trailer's; 0 when it does not. page holds the whole page. The page
// scan, the measuring of a shift and the detection of a file's layout all recognise pages
// by this one test.
template <class L>
std::uint8_t IntactPageType(const std::uint8_t* page) {
    const std::uint8_t t = page[L::kPtypeOffset];
    if (page[L::kPtypeOffset + 1] != t) return 0;
    const auto crc = GetLe<std::uint32_t>(page + L::kPtypeOffset + TrailerAt<L>::kPageCrc);
    return FormatCrc(page, L::kPtypeOffset) == crc ? t : 0;
}

static_assert(TrailerAt<UnicodeLayout>::kBlockBid + 8 == TrailerAt<UnicodeLayout>::kBlockTrailer);
static_assert(TrailerAt<AnsiLayout>::kBlockCrc + 4 == TrailerAt<AnsiLayout>::kBlockTrailer);
static_assert(UnicodeLayout::kPtypeOffset + TrailerAt<UnicodeLayout>::kPageBid + 8 ==
              UnicodeLayout::kPageSize);
static_assert(Unicode4KLayout::kPtypeOffset + TrailerAt<Unicode4KLayout>::kPageBid + 8 ==
              Unicode4KLayout::kPageSize - 8);
static_assert(AnsiLayout::kPtypeOffset + TrailerAt<AnsiLayout>::kPageCrc + 4 ==
              AnsiLayout::kPageSize);

}  // namespace qv
