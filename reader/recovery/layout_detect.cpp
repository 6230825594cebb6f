// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
#include "reader/recovery/layout_detect.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/disk/crypt_tables.h"
#include "reader/disk/disk_block.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/disk/disk_trailers.h"
#include "reader/messaging/node_readable.h"
#include "reader/ndb/alignment.h"
#include "reader/ndb/header_crc.h"
#include "reader/recovery/scans.h"

namespace qv {
namespace {

// The map pages that measure a shift lie near the start: the first of the 512-byte layouts
// at 17 KB, the 4 KB layout's at 136 KB. A search of the first 64 MB finds them in any file
// whose start was cut or padded by less than that, and keeps a file that is no mailbox at
// all from being read far.
constexpr std::uint64_t kMeasureLimit = std::uint64_t{64} << 20;
// Bytes of pages looked at after the first B-tree page's place: a small file whole, and
// hundreds of B-tree pages of a large one.
constexpr std::size_t kPageWindow = std::size_t{8} << 20;
// Data blocks whose decoding is tried; the largest a heap block can be.
constexpr std::size_t kMaxSampleBlocks = 64;
constexpr std::uint16_t kMaxHeapBlock = 8192;

constexpr std::uint64_t kInternalBlockBit = 0x2;

// How many of these data blocks decode to heaps under each encoding (0 none, 1 permute,
// 2 cyclic).
std::array<int, 3> HeapsByEncoding(const File& f, std::uint64_t len, std::int64_t llAdjustment,
                                   const std::vector<BlockLeafEntry>& blocks) {
    std::array<int, 3> cHeaps{};
    std::vector<std::uint8_t> stored, trial;
    for (const BlockLeafEntry& b : blocks) {
        if (b.ib > static_cast<std::uint64_t>(INT64_MAX)) continue;
        std::int64_t pos = 0;
        if (__builtin_add_overflow(static_cast<std::int64_t>(b.ib), llAdjustment, &pos) || pos < 0 ||
            static_cast<std::uint64_t>(pos) > len || len - static_cast<std::uint64_t>(pos) < b.cb)
            continue;
        stored.resize(b.cb);
        if (f.ReadAt(static_cast<std::uint64_t>(pos), stored.data(), stored.size()) != stored.size())
            continue;
        for (int enc = 0; enc < 3; ++enc) {
            trial = stored;
            if (enc == 1) DecodePermuted(trial.data(), trial.size());
            if (enc == 2) CryptCyclic(trial.data(), trial.size(), static_cast<std::uint32_t>(b.bid));
            if (IsHeapBlock(trial)) ++cHeaps[static_cast<std::size_t>(enc)];
        }
    }
    return cHeaps;
}

// The encoding under which the most of these data blocks decode to heaps; -1 when none
// does under any.
int EncodingOfBlocks(const File& f, std::uint64_t len, std::int64_t llAdjustment,
                     const std::vector<BlockLeafEntry>& blocks) {
    const std::array<int, 3> cHeaps = HeapsByEncoding(f, len, llAdjustment, blocks);
    const auto best = std::max_element(cHeaps.begin(), cHeaps.end());
    return *best > 0 ? static_cast<int>(best - cHeaps.begin()) : -1;
}

template <class L>
constexpr FileLayout LayoutOf() {
    if constexpr (std::is_same_v<L, AnsiLayout>) return FileLayout::Ansi;
    else if constexpr (std::is_same_v<L, Unicode4KLayout>) return FileLayout::Unicode4K;
    else return FileLayout::Unicode;
}

// What the pages of one layout show: its intact B-tree pages on the page grid the page scan
// walks, at the shift the map pages give, and the encoding of the data blocks the block
// leaves among them list.
template <class L>
PageDetection LookAtPages(const File& f, std::uint64_t len) {
    using T = TrailerAt<L>;
    constexpr std::size_t P = L::kPageSize;
    PageDetection d;
    d.layout = LayoutOf<L>();
    d.llAdjustment = MeasureAdjustmentAs<L>(f, len, kMeasureLimit).value_or(0);
    const std::uint64_t g0 = scan_detail::GridStart(d.llAdjustment, T::kFirstScanPage, P);
    if (g0 >= len || len - g0 < P) return d;
    const std::size_t cb = static_cast<std::size_t>(std::min<std::uint64_t>(kPageWindow, len - g0)) / P * P;
    std::vector<std::uint8_t> buf(cb);
    buf.resize(f.ReadAt(g0, buf.data(), buf.size()) / P * P);
    std::vector<BlockLeafEntry> blocks;
    for (std::size_t off = 0; off < buf.size(); off += P) {
        const std::uint8_t* p = buf.data() + off;
        const std::uint8_t t = IntactPageType<L>(p);
        if (t != kPtypeNBT && t != kPtypeBBT) continue;
        const ByteReader page(p, P);
        auto info = ReadBTreePageInfo<L>(page);
        if (!info) continue;
        ++d.cPages;
        if (t != kPtypeBBT || info->cLevel != 0 || info->cEnt > kMaxBlockLeafEntries<L>) continue;
        for (std::uint32_t j = 0; j < info->cEnt && blocks.size() < kMaxSampleBlocks; ++j) {
            auto b = ReadBlockLeafEntry<L>(page, j);
            if (b && (b->bid & kInternalBlockBit) == 0 && b->cb > 0 && b->cb <= kMaxHeapBlock)
                blocks.push_back(*b);
        }
    }
    if (d.cPages == 0) return d;
    // The 4 KB layout is one setting whatever its blocks hold: the engine inflates them.
    d.nCryptSetting = d.layout == FileLayout::Unicode4K ? 3 : EncodingOfBlocks(f, len, d.llAdjustment, blocks);
    return d;
}

// Pages of a header's block B-tree read to sample its blocks: the first leaves reached.
constexpr std::size_t kMaxSamplePages = 16;

// The data blocks that the block B-tree under ibRoot (at the shift llAdjustment) lists, up
// to kMaxSampleBlocks, its first pages first. Pages that are not of the tree, or whose
// counts do not fit, are passed over.
template <class L>
std::vector<BlockLeafEntry> BlocksListedUnder(const File& f, std::uint64_t len, std::int64_t llAdjustment,
                                              std::uint64_t ibRoot) {
    constexpr std::size_t P = L::kPageSize;
    std::vector<BlockLeafEntry> blocks;
    std::vector<std::uint64_t> pending{ibRoot};  // a stack: the next page to read last
    std::vector<std::uint8_t> buf(P);
    for (std::size_t cPages = 0; !pending.empty() && cPages < kMaxSamplePages &&
                                 blocks.size() < kMaxSampleBlocks;
         ++cPages) {
        const std::uint64_t ib = pending.back();
        pending.pop_back();
        std::int64_t pos = 0;
        if (ib > static_cast<std::uint64_t>(INT64_MAX) ||
            __builtin_add_overflow(static_cast<std::int64_t>(ib), llAdjustment, &pos) || pos < 0 ||
            static_cast<std::uint64_t>(pos) > len || len - static_cast<std::uint64_t>(pos) < P)
            continue;
        if (f.ReadAt(static_cast<std::uint64_t>(pos), buf.data(), P) != P) continue;
        const ByteReader page(buf.data(), P);
        auto info = ReadBTreePageInfo<L>(page);
        if (!info || info->ptype != kPtypeBBT) continue;
        if (info->cLevel == 0) {
            if (info->cEnt > kMaxBlockLeafEntries<L>) continue;
            for (std::uint32_t j = 0; j < info->cEnt && blocks.size() < kMaxSampleBlocks; ++j) {
                auto b = ReadBlockLeafEntry<L>(page, j);
                if (b && (b->bid & kInternalBlockBit) == 0 && b->cb > 0 && b->cb <= kMaxHeapBlock)
                    blocks.push_back(*b);
            }
        } else if (info->cEnt <= kMaxIntermediateEntries<L>) {
            for (std::uint32_t i = info->cEnt; i-- > 0;)
                if (auto child = ReadBtEntryChild<L>(page, i)) pending.push_back(*child);
        }
    }
    return blocks;
}

// The data blocks of the header's block B-tree decode to heaps under another encoding
// but under the one it names (0..2) none. False when too few blocks tell.
bool BlocksContradictEncoding(const File& f, std::uint64_t len, const std::uint8_t* header,
                              std::int64_t llAdjustment, int nFileType, int nCryptSetting) {
    if (nCryptSetting < 0 || nCryptSetting > 2 || (nFileType != 1 && nFileType != 2)) return false;
    const auto blocks = nFileType == 1
                            ? BlocksListedUnder<AnsiLayout>(f, len, llAdjustment,
                                                            GetLe<std::uint32_t>(header + AnsiLayout::kHeaderBbtRoot))
                            : BlocksListedUnder<UnicodeLayout>(f, len, llAdjustment,
                                                               GetLe<std::uint64_t>(header + UnicodeLayout::kHeaderBbtRoot));
    const std::array<int, 3> cHeaps = HeapsByEncoding(f, len, llAdjustment, blocks);
    return cHeaps[static_cast<std::size_t>(nCryptSetting)] == 0 &&
           *std::max_element(cHeaps.begin(), cHeaps.end()) > 0;
}

}  // namespace

std::optional<PageDetection> PagesAgainstHeader(const File& f, std::uint64_t len, std::uint64_t headerPos,
                                                std::int64_t llAdjustment, int nFileType, int nCryptSetting) {
    std::uint8_t header[kHeaderSize] = {};
    if (headerPos > len || len - headerPos < kHeaderSize ||
        f.ReadAt(headerPos, header, sizeof header) != sizeof header ||
        GetLe<std::uint32_t>(header) != kHeaderMagic)
        return std::nullopt;
    // The 4 KB layout's blocks are never decoded: its encoding byte decides nothing.
    if (HeaderCrcHolds(header, sizeof header) &&
        (nCryptSetting == 3 || !BlocksContradictEncoding(f, len, header, llAdjustment, nFileType, nCryptSetting)))
        return std::nullopt;
    auto pages = DetectFromPages(f, len);
    if (!pages || pages->nCryptSetting < 0) return std::nullopt;
    const int nPagesType = pages->layout == FileLayout::Ansi ? 1 : 2;
    if (nPagesType == nFileType && pages->nCryptSetting == nCryptSetting) return std::nullopt;
    return pages;
}

std::optional<PageDetection> DetectFromPages(const File& f, std::uint64_t len) {
    std::optional<PageDetection> best;
    auto consider = [&](const PageDetection& d) {
        if (d.cPages > 0 && (!best || d.cPages > best->cPages)) best = d;
    };
    consider(LookAtPages<UnicodeLayout>(f, len));
    consider(LookAtPages<Unicode4KLayout>(f, len));
    consider(LookAtPages<AnsiLayout>(f, len));
    return best;
}

std::optional<std::int64_t> MeasureShift(PstClass& e) {
    try {
        const std::uint64_t len = e.m_fileOst.Length();
        const FileLayout layout = e.Layout() == FileLayout::Ansi  ? FileLayout::Ansi
                                  : e.m_nCryptSetting.load() == 3 ? FileLayout::Unicode4K
                                                                  : FileLayout::Unicode;
        return WithLayout(layout, [&](auto l) -> std::optional<std::int64_t> {
            using L = decltype(l);
            // A healthy file is never moved, whatever its map pages say.
            if (align_detail::CheckWithHeader<L>(e.m_fileOst, len, 0) == align_detail::HeaderVerdict::Confirms)
                return 0;
            return MeasureAdjustmentAs<L>(e.m_fileOst, len);
        });
    } catch (const FileError&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool FoundNodesReadable(PstClass& e, std::size_t cMaxTried) {
    constexpr int kNidFolder = 0x02, kNidMessage = 0x04;
    // The folders and messages listed, counted; those tried are picked in a second walk.
    const std::vector<NodeRecord>& nodes = e.m_vecNodes;
    auto listed = [&nodes](std::size_t i) {
        const NodeRecord& n = nodes[i];
        const int type = PstClass::GetNidType(n.nid);
        return n.nid != 0 && (type == kNidFolder || type == kNidMessage);
    };
    std::uint64_t cListed = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) cListed += listed(i) ? 1 : 0;
    if (cListed == 0) return true;
    // Every node of a small list; of a large one, cMaxTried spread evenly over it, so that
    // a part lost anywhere (the end of a cut file) shows in its share.
    const std::uint64_t cTried = std::min<std::uint64_t>(cListed, std::max<std::size_t>(cMaxTried, 1));
    std::uint64_t cFailed = 0, cRead = 0;
    bool bHalfRead = false;
    ForEachSpread(0, nodes.size(), cListed, cTried, listed, [&](std::size_t i) {
        if (!NodeDataReadable(e, nodes[i].nid)) ++cFailed;
        // Half of them read: most cannot fail any more, and nothing is to be counted.
        else if (++cRead * 2 >= cTried) bHalfRead = true;
        return !bHalfRead;
    });
    if (bHalfRead || cFailed * 2 <= cTried) return true;
    // Most could not be read: how many, counted or, from a sample, in proportion.
    e.m_scanFacts.cListedItems = cListed;
    e.m_scanFacts.cUnreadableItems =
        cTried == cListed
            ? cFailed
            : static_cast<std::uint64_t>((static_cast<unsigned __int128>(cFailed) * cListed + cTried / 2) / cTried);
    return false;
}

FileDetection DetectFileSettings(const std::filesystem::path& path) {
    using Status = FileDetection::Status;
    FileDetection result;
    // The probe needs no services: it neither scans nor reports progress. Holding no
    // folder tree, it is built without the tree view's item table, as attached readers are.
    PstClass probe{PstClass::AttachedReaderTag{}};
    if (!probe.OpenFile(path)) {
        result.status = Status::CannotOpen;
        return result;
    }
    // A damaged or unreadable file must not take the caller down: an I/O error or a failed
    // allocation anywhere is a detection failure like any other.
    try {
        // The header, as a healthy file has always been detected.
        int version = -1;
        const bool bHeader = probe.IsValidHeader() == 1;
        // Where the header was found; the variant's detection may move the factor after.
        const std::uint64_t headerAt =
            bHeader && probe.m_llAdjustment > 0 ? static_cast<std::uint64_t>(probe.m_llAdjustment) : 0;
        if (!bHeader) {
            result.status = Status::NoHeader;
            result.bHeaderMissing = true;
        } else if (version = probe.DetectFileVersion(); version != 0 && version != 1) {
            result.status = Status::NoVersion;
        } else {
            result.nFileType = version == 1 ? 2 : 1;
            result.llAdjustment = probe.m_llAdjustment;
            result.status = Status::NoEncryption;
            const std::uint8_t crypt = probe.DetectCryptMethod(version);
            if (crypt <= 3) {
                result.nCryptSetting = crypt;
                result.status = Status::Ok;
            }
        }
        if (!result.bHeaderMissing) {
            // A header whose pages contradict it: the pages answer, as for a missing one.
            if (auto pages = PagesAgainstHeader(probe.m_fileOst, probe.m_fileOst.Length(), headerAt,
                                                result.llAdjustment, result.nFileType, result.nCryptSetting)) {
                result.nFileType = pages->layout == FileLayout::Ansi ? 1 : 2;
                result.llAdjustment = pages->llAdjustment;
                result.nCryptSetting = pages->nCryptSetting;
                result.bFromPages = true;
                result.bHeaderContradicted = true;
                result.status = Status::Ok;
            }
        }
        if (result.status != Status::Ok) {
            // The pages, where the header could not tell.
            const std::uint64_t len = probe.m_fileOst.Length();
            if (auto pages = DetectFromPages(probe.m_fileOst, len)) {
                const int nType = pages->layout == FileLayout::Ansi ? 1 : 2;
                // Where the header told the variant, only its encoding is taken from the
                // pages, and only from pages of that variant.
                if (result.status != Status::NoEncryption || nType == result.nFileType) {
                    result.nFileType = nType;
                    result.llAdjustment = pages->llAdjustment;
                    result.bFromPages = true;
                    result.nCryptSetting = pages->nCryptSetting;
                    result.status = pages->nCryptSetting >= 0 ? Status::Ok : Status::NoEncryption;
                }
            }
        }
    } catch (const FileError&) {
        // The status of the step that failed stands.
    } catch (const std::bad_alloc&) {
    }
    probe.CloseFile();
    return result;
}

void NoteHeaderFacts(PstClass& e, const std::filesystem::path& path) {
    const FileDetection d = DetectFileSettings(path);
    e.m_scanFacts.bHeaderContradicted = d.bHeaderContradicted;
    e.m_scanFacts.nPagesFileType = d.bHeaderContradicted ? d.nFileType : 0;
    e.m_scanFacts.nPagesCryptSetting = d.bHeaderContradicted ? d.nCryptSetting : -1;
}

}  // namespace qv
