#pragma once
// Room reader/disk/: on-disk structures and their decoding.
// Page and entry geometry of the three file layouts. The B-tree and block code is written
// once over these traits; the Unicode engine uses UnicodeLayout (512-byte pages) or
// Unicode4KLayout, the ANSI engine AnsiLayout. A difference in behaviour is a named
// constant here, never a test of the file type at the read site.
#include <cstddef>
#include <cstdint>

namespace qv {

struct UnicodeLayout {
    using Id = std::uint64_t;  // NID and BID width on disk
    static constexpr bool kWide = true;
    static constexpr std::size_t kPageSize = 512;
    // BTPAGE: entries from offset 0 up to the counts; cEnt, cLevel and the trailer's ptype.
    static constexpr std::size_t kEntryArea = 488;
    static constexpr std::size_t kCountOffset = 488;
    static constexpr bool kWideCount = false;  // cEnt is one byte
    static constexpr std::size_t kLevelOffset = 491;
    static constexpr std::size_t kPtypeOffset = 496;
    static constexpr std::size_t kBtEntrySize = 24;     // BTENTRY: btkey, BREF
    static constexpr std::size_t kNodeEntrySize = 32;   // NBTENTRY
    static constexpr std::size_t kBlockEntrySize = 24;  // BBTENTRY
};

struct Unicode4KLayout : UnicodeLayout {
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kEntryArea = 4056;
    static constexpr std::size_t kCountOffset = 4056;
    static constexpr bool kWideCount = true;  // cEnt is 16-bit
    static constexpr std::size_t kLevelOffset = 4061;
    static constexpr std::size_t kPtypeOffset = 4072;
};

struct AnsiLayout {
    using Id = std::uint32_t;
    static constexpr bool kWide = false;
    static constexpr std::size_t kPageSize = 512;
    static constexpr std::size_t kEntryArea = 496;
    static constexpr std::size_t kCountOffset = 496;
    static constexpr bool kWideCount = false;
    static constexpr std::size_t kLevelOffset = 499;
    static constexpr std::size_t kPtypeOffset = 500;
    static constexpr std::size_t kBtEntrySize = 12;
    static constexpr std::size_t kNodeEntrySize = 16;
    static constexpr std::size_t kBlockEntrySize = 12;
};

// Largest entry counts that fit in a page's entry area. Counts above these would make the
// last entries overlap the counts and the page trailer; such a page is not used.
template <class L>
inline constexpr std::size_t kMaxIntermediateEntries = L::kEntryArea / L::kBtEntrySize;
template <class L>
inline constexpr std::size_t kMaxNodeLeafEntries = L::kEntryArea / L::kNodeEntrySize;
template <class L>
inline constexpr std::size_t kMaxBlockLeafEntries = L::kEntryArea / L::kBlockEntrySize;

static_assert(kMaxNodeLeafEntries<UnicodeLayout> == 15 &&
              kMaxBlockLeafEntries<UnicodeLayout> == 20);
static_assert(kMaxNodeLeafEntries<Unicode4KLayout> == 126 &&
              kMaxBlockLeafEntries<Unicode4KLayout> == 169);
static_assert(kMaxIntermediateEntries<UnicodeLayout> == 20 &&
              kMaxIntermediateEntries<AnsiLayout> == 41);

}  // namespace qv
