#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// Detection of a file's settings (variant and page layout, block encoding, shift) for the
// settings dialog's Auto Detect and the scan driver. The header answers where it can, as it
// always has for a healthy file; where it is missing or cannot tell, the pages answer: the
// layout whose pages the recovery scans recognise, and the encoding under which the blocks
// those pages list decode to heaps.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "reader/disk/layout.h"

namespace qv {

class File;

// What the pages of a file show.
struct PageDetection {
    FileLayout layout = FileLayout::Unicode;
    // The shift its map pages give (0 when none checks out).
    std::int64_t llAdjustment = 0;
    // 0 none, 1 permute, 2 cyclic, 3 the 4 KB layout (whose blocks are compressed); -1 when
    // no listed block decodes to a heap under any encoding.
    int nCryptSetting = -1;
    std::size_t cPages = 0;  // intact B-tree pages seen on the layout's page grid
};

// The layout with the most intact B-tree pages on its page grid (at the shift its map
// pages give) in the first megabytes of the file, with the encoding of its blocks. nullopt
// when no layout shows a page. A file error reaches the caller.
std::optional<PageDetection> DetectFromPages(const File& f, std::uint64_t len);

struct FileDetection {
    enum class Status { Ok, CannotOpen, NoHeader, NoVersion, NoEncryption };
    Status status = Status::NoHeader;
    int nFileType = 0;       // 1 ANSI, 2 Unicode; 0 when not found
    int nCryptSetting = -1;  // 0..3; -1 when not found
    // The shift where the content was found: the header's place, or what the map pages
    // give when the pages answered.
    std::int64_t llAdjustment = 0;
    // The header could not tell (missing, or the variant or encoding not readable from it):
    // the values come from the pages.
    bool bFromPages = false;
    // No header was found at all, so only a scan that does not read it (Advanced, Deep)
    // can read the file.
    bool bHeaderMissing = false;
    // A header was found, but its CRC fails or the blocks its block B-tree lists decode to
    // heaps under another encoding only, and the pages show another type or encoding: the
    // values come from the pages (bFromPages is set too).
    bool bHeaderContradicted = false;
};

class PstClass;

// The shift of the content of e's open file measured from the map pages of the layout e
// reads (ANSI for the ANSI engine; for the Unicode engine 4 KB pages under the 4 KB
// setting): 0 when the header at the start names B-tree roots that lie where no shift puts
// them, as a healthy file's do; nullopt when no map page checks out. Changes nothing in the
// engine. Unlike the engine's alignment search it never guesses from a pattern of page
// types, so a scan may use it without being asked to.
std::optional<std::int64_t> MeasureShift(PstClass& e);

// Whether the folders and messages a scan found can be read where its index puts their
// blocks: at least half of them have a data block that reads as a heap (or as a data
// tree). Every one is tried in a list of up to cMaxTried, as many spread evenly over a
// longer one. When most cannot be read, e.m_scanFacts says how many were listed and how
// many of them could not be read (in proportion to the ones tried, for a longer list).
// A whole file stops once half of those tried have read.
// True when there is no such node. A scan of a shifted file without its shift, or with
// the wrong encoding, finds every node and reads none; one of a file cut short lists
// nodes whose blocks lay past the cut.
bool FoundNodesReadable(PstClass& e, std::size_t cMaxTried = 1024);

// The pages' detection when the header at headerPos, whose fields name nFileType (1 ANSI,
// 2 Unicode, 0 none) and nCryptSetting (0..3, -1 none), is not to be trusted and the pages
// show another type or encoding; nullopt when the header stands. It is not trusted when
// its CRC fails, or when the data blocks its block B-tree lists (at the shift
// llAdjustment) decode to heaps under another encoding but under its own none. A healthy
// header costs a few page and block reads, the pages are looked at only for a doubtful one.
// A file error reaches the caller.
std::optional<PageDetection> PagesAgainstHeader(const File& f, std::uint64_t len, std::uint64_t headerPos,
                                                std::int64_t llAdjustment, int nFileType, int nCryptSetting);

// Auto Detect, on an engine of its own that lives only for the call: the header first;
// where it fails at any step, or its pages contradict it (PagesAgainstHeader), the pages.
// A file in which neither recognises a layout keeps the status of the header step that
// failed.
FileDetection DetectFileSettings(const std::filesystem::path& path);

// Records in the facts of e's scan whether the header of its file (at path) is
// contradicted by the file's pages, as Auto Detect finds it, with the type and encoding
// the pages show. The Standard scan, which reads the header, calls it after doing so.
void NoteHeaderFacts(PstClass& e, const std::filesystem::path& path);

}  // namespace qv
