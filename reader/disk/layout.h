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
    // HEADER: its size as read, and where BREFNBT.ib and BREFBBT.ib lie.
    static constexpr std::size_t kHeaderSize = 564;
    static constexpr std::size_t kHeaderNbtRoot = 224;
    static constexpr std::size_t kHeaderBbtRoot = 240;
    // Where the first allocation-map page's ptype word lies in a file that is not shifted
    // (AMap page 0x4400 plus the page's ptype offset). The alignment search measures a
    // shift from here.
    static constexpr std::int64_t kAMapPtypeWord = 0x4400 + 496;
};

struct Unicode4KLayout : UnicodeLayout {
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kEntryArea = 4056;
    static constexpr std::size_t kCountOffset = 4056;
    static constexpr bool kWideCount = true;  // cEnt is 16-bit
    static constexpr std::size_t kLevelOffset = 4061;
    static constexpr std::size_t kPtypeOffset = 4072;
    // The 4 KB layout's first allocation map lies at 0x22000, after the density list.
    static constexpr std::int64_t kAMapPtypeWord = 0x22000 + 4072;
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
    static constexpr std::size_t kHeaderSize = 512;
    static constexpr std::size_t kHeaderNbtRoot = 188;
    static constexpr std::size_t kHeaderBbtRoot = 196;
    static constexpr std::int64_t kAMapPtypeWord = 0x4400 + 500;
};

// Which layout an engine reads. The engine's class fixes ANSI or Unicode; among Unicode
// files the header (or the 4 KB setting) picks the page size. Shared code asks the engine
// for this value and never looks at the file-type setting the user interface copies in.
enum class FileLayout : std::uint8_t { Unicode, Unicode4K, Ansi };

// Calls fn with a value of the traits type of a layout, so code written once over the
// traits can be chosen at run time: WithLayout(e.Layout(), [&](auto l) { ...
// decltype(l)... }).
template <class Fn>
decltype(auto) WithLayout(FileLayout layout, Fn&& fn) {
    switch (layout) {
    case FileLayout::Ansi: return fn(AnsiLayout{});
    case FileLayout::Unicode4K: return fn(Unicode4KLayout{});
    case FileLayout::Unicode: break;
    }
    return fn(UnicodeLayout{});
}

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
static_assert(kMaxNodeLeafEntries<AnsiLayout> == 31 && kMaxBlockLeafEntries<AnsiLayout> == 41);
static_assert(UnicodeLayout::kAMapPtypeWord == 0x45F0 && AnsiLayout::kAMapPtypeWord == 0x45F4 &&
              Unicode4KLayout::kAMapPtypeWord == 0x22FE8);

}  // namespace qv
