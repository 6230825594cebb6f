// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// The recovery scans of the Unicode engine: the Advanced page scan and missing-block
// search (forwards to reader/scans.h), and the Deep carving of item heaps, which reads the
// same way for every layout.
#include "reader/recovery/scans.h"

#include "reader/recovery/carving.h"
#include "reader/recovery/carved_tree.h"
#include "reader/recovery/deep_account.h"
#include "reader/recovery/page_map_order.h"
#include "reader/ndb/file_end.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "platform/ordered_ranges.h"
#include "reader/disk/crypt_tables.h"

namespace qv {

int PstClass::ScanAllPages(std::uint8_t cryptSetting) {
    return cryptSetting == 3 ? ScanAllPagesAs<Unicode4KLayout>(*this, cryptSetting)
                             : ScanAllPagesAs<UnicodeLayout>(*this, cryptSetting);
}

int PstClass::ScanForMissingBlocks() {
    return Is4KLayout() ? ScanForMissingBlocksAs<Unicode4KLayout>(*this)
                      : ScanForMissingBlocksAs<UnicodeLayout>(*this);
}

int PstClass::MarkMissingBlocks() {
    const std::int64_t iDeleted = m_llDeletedItemsIndex;
    if (iDeleted <= 0 || static_cast<std::uint64_t>(iDeleted) >= m_vecNodes.size()) return 1;
    // Looked up as every block reader does: as given, then with bit 0 cleared.
    auto indexed = [this](std::uint64_t bid) {
        return m_mapBlockIndex.count(bid) != 0 || m_mapBlockIndex.count(BlockKey(bid)) != 0;
    };
    auto mark = [&](std::uint64_t bid) {
        // 0 names no block; the sentinel is no block either.
        if (bid == 0 || BlockKey(bid) == kIndexSentinel || indexed(bid)) return;
        m_mapMissingBlocks.try_emplace(bid, 1);
    };
    // A damaged sibling chain may loop: no more steps than there are nodes.
    std::int64_t i = m_vecNodes[static_cast<std::size_t>(iDeleted)].iFirstChild;
    for (std::size_t cSteps = 0; i >= 0 && static_cast<std::uint64_t>(i) < m_vecNodes.size() &&
                                 cSteps < m_vecNodes.size() && m_pServices->IsProcessRunning();
         ++cSteps) {
        const NodeRecord& child = m_vecNodes[static_cast<std::size_t>(i)];
        mark(child.bidData);
        mark(child.bidSub);
        i = child.iNextSibling;
    }
    return 1;
}

namespace {

// Longest heap block the carving takes: a data block of the 512-byte layouts holds at
// most 8 KB less its trailer.
constexpr std::size_t kMaxCarvedHeap = 8192;

// Extent of the heap-on-node whose first byte is p (avail bytes readable), or 0 when the
// bytes are no heap: its page map (HNPAGEMAP at ibHnpm) must lie inside the block, with
// cFree <= cAlloc and allocation offsets that start after the header, never fall (but
// for one damaged entry, see CheckPageMapOrder), and end at ibHnpm or a padding byte or
// few before it. The heap then runs through the page map's last
// word. Permuted bytes are decoded one at a time; the encoding maps bytes one to one.
std::size_t HeapExtent(const std::uint8_t* p, std::size_t avail, bool bPermuted) {
    auto word = [&](std::size_t i) -> std::uint32_t {
        std::uint8_t lo = p[i], hi = p[i + 1];
        if (bPermuted) {
            lo = kCryptI[lo];
            hi = kCryptI[hi];
        }
        return static_cast<std::uint32_t>(lo | (hi << 8));
    };
    if (avail < kHeapHeaderSize) return 0;
    const std::size_t ibHnpm = word(0);
    if (ibHnpm < kHeapHeaderSize || ibHnpm + 4 > avail) return 0;
    const std::size_t cAlloc = word(ibHnpm);
    const std::size_t cFree = word(ibHnpm + 2);
    if (cAlloc == 0 || cFree > cAlloc) return 0;
    const std::size_t cb = ibHnpm + 4 + 2 * (cAlloc + 1);
    if (cb > kMaxCarvedHeap || cb > avail) return 0;
    auto entry = [&](std::uint32_t k) { return word(ibHnpm + 4 + 2 * std::size_t{k}); };
    if (entry(0) != kHeapHeaderSize) return 0;
    // The page map starts on an even offset, so real files leave a byte of padding
    // between the last allocation and the map when the allocations end on an odd one.
    const std::uint32_t last = entry(static_cast<std::uint32_t>(cAlloc));
    if (last > ibHnpm || ibHnpm - last > kMaxPageMapPadding) return 0;
    // An entry out of order (a damaged byte) leaves the rest of the map as it was: the
    // heap is taken, and its reads mend that entry or leave out the allocations beside it.
    return CheckPageMapOrder(static_cast<std::uint32_t>(cAlloc), true, true, entry).bShape ? cb : 0;
}

// First i with p[i] == b0 and p[i + 1] == b1 (i + 1 < n), or n. Compares 64 positions at
// a time (with AVX2 where the processor has it): heap signatures are rare, and one pass costs less
// than restarting a byte search at every b0 of the data. Not under ThreadSanitizer: the
// clone's resolver runs while the program is loaded, before the sanitizer's runtime is up,
// and its instrumentation crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
std::size_t
FindPair(const std::uint8_t* p, std::size_t n, std::uint8_t b0, std::uint8_t b1) {
    using V = std::uint8_t __attribute__((vector_size(32)));
    V v0, v1;
    std::memset(&v0, b0, sizeof v0);
    std::memset(&v1, b1, sizeof v1);
    std::size_t i = 0;
    for (; i + 65 <= n; i += 64) {
        V a0, a1, c0, c1;
        std::memcpy(&a0, p + i, 32);
        std::memcpy(&a1, p + i + 32, 32);
        std::memcpy(&c0, p + i + 1, 32);
        std::memcpy(&c1, p + i + 33, 32);
        const V m = ((a0 == v0) & (c0 == v1)) | ((a1 == v0) & (c1 == v1));
        std::uint64_t w[4];
        std::memcpy(w, &m, sizeof w);
        if ((w[0] | w[1] | w[2] | w[3]) != 0) break;  // a match lies in these 64 positions
    }
    for (; i + 1 < n; ++i)
        if (p[i] == b0 && p[i + 1] == b1) return i;
    return n;
}

}  // namespace

namespace {

// Calls f with the layout of the file as Deep mode reads it: the ANSI one for an ANSI
// engine, the 4 KB one for that setting (or header), else 512-byte Unicode pages.
template <class F>
decltype(auto) WithCarvingLayout(PstClass& e, F&& f) {
    if (e.HasAnsiText()) return f(AnsiLayout{});
    if (e.m_b4KPages) return f(Unicode4KLayout{});
    return f(UnicodeLayout{});
}

}  // namespace

void PstClass::SearchCarvedBlocks() {
    if (m_vecCarvedHeaps.empty() || m_bCarvedBlocksSearched) return;
    WithCarvingLayout(*this, [&](auto layout) {
        carve_detail::FindCarvedXBlockChildren<decltype(layout)>(*this, CryptMethod());
    });
}

std::vector<std::vector<std::uint8_t>> PstClass::LoadCarvedHeap(std::uint64_t ib, std::uint32_t cb, bool* pTreeLost) {
    auto blocks = WithCarvingLayout(*this, [&](auto layout) {
        return LoadCarvedHeapAs<decltype(layout)>(*this, ib, cb, CryptMethod());
    });
    const CarvedTree tree = RefindCarvedTree(blocks, Is4KLayout());
    if (pTreeLost) *pTreeLost = tree == CarvedTree::Lost;
    return blocks;
}

namespace {

// The heap starts in [from, ce) of the raw file (those whose signature shows in the stored
// bytes: no encoding, or the permutative one, which maps bytes one to one) as a scan
// from `from` finds them: at the first start whose bytes are a heap (HeapExtent), then
// past that heap's extent, and so on. p holds the len bytes of the file from `from` on,
// to the longest heap past ce or the file's end. Calls onHit(ib, cb) for each heap, in
// file order, until it answers false. Answers the first position after the last hit
// that may still start a heap: ce, or beyond it where a heap runs past it, or the
// position after the heap where onHit stopped. Whether a position starts a heap depends
// on the file's bytes alone, so the scan from any position on finds what a scan from the
// file's start finds from there on.
template <class OnHit>
std::uint64_t ScanRawHeaps(const std::uint8_t* p, std::size_t len, std::uint64_t from, std::uint64_t ce,
                           bool bPermuted, OnHit&& onHit) {
    if (from >= ce) return from;
    // bSig 0xEC and bClientSig 0xBC (a property context), as stored: the permutative
    // encoding turns them into 0xFF 0x93.
    const std::uint8_t bSig = bPermuted ? 0xFF : 0xEC;
    const std::uint8_t bClient = bPermuted ? 0x93 : 0xBC;
    const std::size_t cStarts = static_cast<std::size_t>(ce - from);
    std::size_t i = 0;
    // The signature of a heap starting at i lies at i + 2 and i + 3.
    while (i < cStarts && i + 3 < len) {
        // Signatures at i + 2 .. cStarts + 1, each with its second byte in the buffer.
        const std::size_t cbSearch = std::min(cStarts + 3, len) - (i + 2);
        const std::size_t k = FindPair(p + i + 2, cbSearch, bSig, bClient);
        if (k == cbSearch) {
            i = cStarts;
            break;
        }
        i += k;
        const std::size_t cb = HeapExtent(p + i, len - i, bPermuted);
        if (cb == 0) {
            ++i;
            continue;
        }
        const bool bMore = onHit(from + i, static_cast<std::uint32_t>(cb));
        i += cb;
        if (!bMore) break;
    }
    return from + i;
}

// The raw carving: every property-context heap whose signature shows in the stored bytes,
// appended to the engine's hit list in file order. The file is cut into ranges scanned
// on every thread, each from its own start. A heap found in one range may run into the
// next, whose own scan then began inside it: its hits from the end of that heap on are
// kept where its scan and the one that skipped the heap are at one with each other (the
// range's scan found no heap between its previous hit's end and that point); where they
// are not, the range is scanned again from that end, hit by hit, until they are. So the
// hits are those of one scan from the file's start.
class RawHeapCarving final : public RawCarving {
public:
    RawHeapCarving(PstClass& e, bool bPermuted) : m_e(e), m_bPermuted(bPermuted), m_size(e.m_fileOst.Length()) {}

    std::size_t Lookahead() const override { return kMaxCarvedHeap; }

    RangeHits Scan(const std::uint8_t* p, std::size_t len, std::uint64_t from, std::uint64_t ce) const override {
        RangeHits r;
        r.next = ScanRawHeaps(p, len, from, ce, m_bPermuted, [&r](std::uint64_t ib, std::uint32_t cb) {
            r.hits.push_back(DeepScanHit{ib, cb});
            return true;
        });
        return r;
    }

    void Take(std::uint64_t cs, std::uint64_t ce, RangeHits& r) override {
        const auto& hits = r.hits;
        std::uint64_t t = m_next;
        std::size_t j = 0;    // the range's first hit kept as its own scan found it
        bool bOwnEnd = true;  // the range ends where its own scan ended
        while (t > cs) {
            j = static_cast<std::size_t>(
                std::lower_bound(hits.begin(), hits.end(), t,
                                 [](const DeepScanHit& h, std::uint64_t pos) { return h.ib < pos; }) -
                hits.begin());
            const std::uint64_t prevEnd = j == 0 ? cs : hits[j - 1].ib + hits[j - 1].cb;
            if (prevEnd <= t) break;  // no heap starts in [t, hits[j].ib): at one
            bool bHit = false;
            t = Again(t, ce, [&](std::uint64_t ib, std::uint32_t cb) {
                Keep(ib, cb);
                bHit = true;
                return false;
            });
            if (!bHit) {  // none left in the range
                j = hits.size();
                bOwnEnd = false;
                break;
            }
        }
        if (j < hits.size()) {
            m_e.m_vecCarvedHeaps.insert(m_e.m_vecCarvedHeaps.end(), hits.begin() + static_cast<std::ptrdiff_t>(j),
                                        hits.end());
            m_e.m_hitCurrent = hits.back();
        }
        m_next = bOwnEnd ? std::max(t, r.next) : t;
    }

private:
    void Keep(std::uint64_t ib, std::uint32_t cb) {
        m_e.m_hitCurrent.ib = ib;
        m_e.m_hitCurrent.cb = cb;
        m_e.m_vecCarvedHeaps.push_back(m_e.m_hitCurrent);
    }
    // The scan of [from, ce) made again from its own read.
    template <class OnHit>
    std::uint64_t Again(std::uint64_t from, std::uint64_t ce, OnHit&& onHit) {
        if (from >= ce) return from;
        m_again.resize(static_cast<std::size_t>(std::min<std::uint64_t>(ce - from + kMaxCarvedHeap, m_size - from)));
        m_e.m_fileOst.ReadAt(from, m_again.data(), m_again.size());
        return ScanRawHeaps(m_again.data(), m_again.size(), from, ce, m_bPermuted, onHit);
    }

    PstClass& m_e;
    bool m_bPermuted;
    std::uint64_t m_size;
    std::uint64_t m_next = 0;  // first position that may still start a heap
    std::vector<std::uint8_t> m_again;
};

}  // namespace

std::vector<DeepScanHit> PstClass::CarvePropertyContexts(std::uint8_t cryptSetting) {
    // Carved items read no named property that the map (loaded below) does not resolve,
    // also when the carving ends early.
    m_bLeaveOutUnmappedNames = 1;
    SetCryptMethod(cryptSetting);
    if (cryptSetting == 3) m_b4KPages = 1;
    m_llFileSize = m_fileOst.Length();
    // The carving reads the file as it stands, with no shift: a header at its start tells
    // whether the file was cut short.
    m_scanFacts.cbMissing = MissingBytesAtEnd(m_fileOst, m_llFileSize, 0);
    scan_detail::ScaledProgress progress(*m_pServices, 10000, m_llFileSize);
    progress.Start();
    const std::size_t cBefore = m_vecCarvedHeaps.size();
    // The heaps whose blocks end in trailers, decoded with each block's own key: found in
    // every encoding and layout, heaps over several blocks joined; in the same reads the
    // raw carving (the cyclic encoding and the 4 KB layout hide the signature in the raw
    // bytes); the two merged.
    std::optional<RawHeapCarving> raw;
    if (cryptSetting <= 1) raw.emplace(*this, cryptSetting == 1);
    bool bBlocksComplete = false;
    std::vector<CarvedKey> carvedKeys;
    auto merged = WithCarvingLayout(*this, [&](auto layout) {
        return CarveByTrailersAs<decltype(layout)>(*this, cryptSetting, raw ? &*raw : nullptr, cBefore, progress,
                                                   bBlocksComplete, carvedKeys);
    });
    // The merged hits take the raw hits' place; held once, not twice, from here on (the
    // accounting below holds arrays of its own).
    const bool bFound = !merged.empty();
    if (cBefore == 0) {
        m_vecCarvedHeaps = std::move(merged);
    } else {
        m_vecCarvedHeaps.resize(cBefore);
        m_vecCarvedHeaps.insert(m_vecCarvedHeaps.end(), merged.begin(), merged.end());
    }
    std::vector<DeepScanHit>().swap(merged);
    // What the file's own index lists that the carving did not find; not after a stop,
    // which leaves the carving part way, nor when it found nothing at all (the notice of
    // that names the settings that read the file).
    if (m_pServices->IsProcessRunning() && bFound)
        WithCarvingLayout(*this, [&](auto layout) { AccountDeepCarvingAs<decltype(layout)>(*this, carvedKeys); });
    std::vector<CarvedKey>().swap(carvedKeys);
    // When the carving already holds every data block of its XBLOCKs, the search for
    // the missing ones (a read of every hit) is not made: not by a lone reader on a
    // miss, nor before readers start beside this engine. Hits carved before keep
    // theirs to make unless it was made.
    const bool bEarlierDone = cBefore == 0 || m_bCarvedBlocksSearched;
    m_bCarvedBlocksSearched = bBlocksComplete && bEarlierDone ? 1 : 0;
    // The carving's working arrays are freed: their pages go back rather than stay
    // resident through the reading of every hit.
    ReturnFreedMemory();
    // The items' named properties are read through the file's own map where it can be found.
    LoadDeepNameToIdMap();
    progress.Finish();
    return m_vecCarvedHeaps;
}

MessageSummary* PstClass::ReadSummaryAt(std::uint64_t ib, std::uint32_t cb) {
    // The summary parser takes a 16-bit size: a longer extent would be cut short.
    if (cb == 0 || cb > 0xFFFF) return nullptr;
    try {
        if (!m_fileOst.IsOpen() || ib >= m_fileOst.Length()) return nullptr;
        // The extent's block decoded with its own key, or the data blocks of its XBLOCK.
        bool bTreeLost = false;
        auto blocks = LoadCarvedHeap(ib, cb, &bTreeLost);
        if (blocks.empty() || blocks[0].empty() || blocks[0].size() > 0xFFFF) return nullptr;
        MessageSummary* s = nullptr;
        if (blocks.size() > 1) {
            s = ParseMessageSummaryBlocks(blocks);
        } else {
            std::vector<std::uint8_t> heap(blocks[0].size() + 1, 0);
            std::memcpy(heap.data(), blocks[0].data(), blocks[0].size());
            s = ParseMessageSummary(m_ppNamedPropList, heap.data(), static_cast<std::uint16_t>(blocks[0].size()),
                                    nullptr);
        }
        if (bTreeLost) m_summary.m_bTreeLost = 1;
        return bTreeLost ? &m_summary : s;
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const FileError&) {
        return nullptr;
    }
}

}  // namespace qv
