#pragma once
// Deep carving by block trailers, written once over the layout traits.
//
// Every block ends in a trailer that holds its BID, and the BID is the key of the cyclic
// encoding; in the 4 KB layout the trailer also tells whether the block is compressed. So
// the blocks found by their trailers can be decoded (or inflated) one by one and their
// heaps read from the decoded bytes, whatever the encoding hides in the raw file. A heap
// spread over several blocks is found through its XBLOCK (an internal block listing its
// data blocks), and its blocks are joined before it is read. A hit for such a heap is
// the XBLOCK's own extent; its data blocks are found again by their trailers when read.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reader/PstClass.h"
#include "reader/disk/crypt_tables.h"
#include "reader/disk/disk_block.h"
#include "reader/disk/disk_trailers.h"
#include "reader/ndb/alignment.h"
#include "reader/recovery/deep_account.h"
#include "reader/recovery/scans.h"

namespace qv {
namespace carve_detail {

template <class L>
inline constexpr bool k4KLayout = L::kPageSize == 4096;

// Offset of the inflated size in a 4 KB-layout block trailer.
inline constexpr std::size_t kTrailerInflated = 18;

// Stored size of a block whose trailer says cbInflated: equal means stored as is.
template <class L>
std::uint16_t InflatedSize(const std::uint8_t* trailer, std::uint16_t cb) {
    if constexpr (k4KLayout<L>) return GetLe<std::uint16_t>(trailer + kTrailerInflated);
    else return cb;
}

// The first n bytes of a block as its data reads: decoded with the block's own key, or
// inflated. Empty when they cannot be had.
template <class L>
std::vector<std::uint8_t> Prefix(const std::uint8_t* data, std::uint16_t cb, std::uint16_t cbInflated,
                                 std::uint64_t bid, std::uint8_t method, std::size_t n) {
    std::vector<std::uint8_t> out;
    if constexpr (k4KLayout<L>) {
        if (cbInflated == cb) return std::vector<std::uint8_t>(data, data + std::min<std::size_t>(n, cb));
        out.resize(std::min<std::size_t>(n, cbInflated));
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return {};
        z.next_in = const_cast<std::uint8_t*>(data);
        z.avail_in = cb;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        const std::size_t got = out.size() - z.avail_out;
        inflateEnd(&z);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return {};
        out.resize(got);
        return out;
    } else {
        out.assign(data, data + std::min<std::size_t>(n, cb));
        if (bid & 2) return out;  // internal blocks are never encoded
        if (method == 1) DecodePermuted(out.data(), out.size());
        else if (method == 2) CryptCyclic(out.data(), out.size(), static_cast<std::uint32_t>(bid));
        return out;
    }
}

// A whole block's data: decoded or inflated. nullopt when it does not inflate.
template <class L>
std::optional<std::vector<std::uint8_t>> WholeBlock(const std::uint8_t* data, std::uint16_t cb,
                                                    std::uint16_t cbInflated, std::uint64_t bid,
                                                    std::uint8_t method) {
    if constexpr (k4KLayout<L>) {
        if (cbInflated == cb) return std::vector<std::uint8_t>(data, data + cb);
        std::vector<std::uint8_t> out(cbInflated);
        uLongf cbOut = cbInflated;
        if (cbInflated == 0 || uncompress(out.data(), &cbOut, data, cb) != Z_OK) return std::nullopt;
        out.resize(cbOut);
        return out;
    } else {
        return Prefix<L>(data, cb, cbInflated, bid, method, cb);
    }
}

// The first bytes of a property-context heap: HNHDR with bSig 0xEC, bClientSig 0xBC.
inline bool IsPcHeapStart(const std::vector<std::uint8_t>& p) {
    return p.size() >= 4 && p[2] == 0xEC && p[3] == 0xBC;
}

// The first bytes of an XBLOCK (btype 1, cLevel 1).
inline bool IsXBlockStart(const std::vector<std::uint8_t>& p) {
    return p.size() >= 2 && p[0] == kBtypeDataTree && p[1] == 1;
}

template <class L>
std::uint64_t GridOf(PstClass& e, std::int64_t& llPhase) {
    // Deep mode takes no adjustment, but blocks lie on the grid of the file's own start:
    // where map pages tell a shift, the grid moves with it.
    llPhase = MeasureAdjustmentAs<L>(e.m_fileOst, e.m_fileOst.Length()).value_or(0);
    return scan_detail::GridStart(llPhase, 0, TrailerAt<L>::kBlockAlign);
}

// The data blocks an XBLOCK lists, in order.
template <class L>
std::vector<std::uint64_t> XBlockChildren(const std::vector<std::uint8_t>& x) {
    std::vector<std::uint64_t> out;
    const ByteReader r(x.data(), x.size());
    auto h = ReadDataTreeHeader<L>(r);
    if (!h || h->btype != kBtypeDataTree || h->cLevel != 1) return out;
    for (std::uint32_t i = 0; i < h->cEnt; ++i)
        if (auto bid = ReadDataTreeBid<L>(r, i)) out.push_back(*bid);
    return out;
}

// True when a hit is an XBLOCK with a data block that e.m_mapCarvedBlocks lacks (below).
template <class L>
bool HitLacksBlocks(PstClass& e, const DeepScanHit& h, std::uint8_t method);

}  // namespace carve_detail

// The raw carving (heaps whose signature shows in the stored bytes), made range by range
// in the same reads as the trailer walk (reader/recovery/scans.cpp).
struct RawCarving {
    struct RangeHits {
        std::vector<DeepScanHit> hits;
        std::uint64_t next = 0;  // where the range's own scan ended
    };
    virtual ~RawCarving() = default;
    // Bytes past a range's end that its scan reads (the longest heap).
    virtual std::size_t Lookahead() const = 0;
    // On any thread: the heaps that a scan of the starts [from, ce) finds in p, the len
    // bytes of the file from `from` on (to ce plus Lookahead(), or the file's end).
    virtual RangeHits Scan(const std::uint8_t* p, std::size_t len, std::uint64_t from,
                           std::uint64_t ce) const = 0;
    // On the calling thread, range after range in file order: appends the range's hits to
    // the engine's hit list as one scan from the file's start finds them.
    virtual void Take(std::uint64_t from, std::uint64_t ce, RangeHits& r) = 0;
};

// Finds the property-context heaps of the file by their blocks' trailers (see above) and,
// with raw given, by their signatures in the same reads (appended to e.m_vecCarvedHeaps
// from cBefore on, in file order), and merges the two: a heap found both ways keeps the
// extent of its block; the first block of a heap found through its XBLOCK gives way to
// the XBLOCK. Fills e.m_mapCarvedBlocks with the data blocks of those XBLOCKs. Answers
// the merged hits in file order. bBlocksComplete tells whether the map is known to hold
// every data block of every XBLOCK among the hits, so that the search for the ones it
// lacks (FindCarvedXBlockChildren) would add nothing. The file is read once, in ranges on
// every thread; progress goes out per range; a stop keeps what the ranges before it found,
// merged; a read error reaches the caller with the raw hits of the ranges before it.
// carvedKeys gets the block keys of the heaps found by their trailers (a heap's first
// block, or the XBLOCK that joins it), in rising order, each with the raw position of
// the hit that stands for it.
template <class L>
std::vector<DeepScanHit> CarveByTrailersAs(PstClass& e, std::uint8_t method, RawCarving* raw, std::size_t cBefore,
                                           scan_detail::ScaledProgress& progress, bool& bBlocksComplete,
                                           std::vector<CarvedKey>& carvedKeys) {
    using namespace carve_detail;
    using T = TrailerAt<L>;
    constexpr std::uint64_t A = T::kBlockAlign;
    constexpr std::uint64_t M = T::kMaxBlockUnit;
    bBlocksComplete = false;
    std::int64_t llPhase = 0;
    const std::uint64_t g0 = GridOf<L>(e, llPhase);
    const std::uint64_t size = e.m_fileOst.Length();
    AppServices& services = *e.m_pServices;

    // The first blocks of PC heaps as found, in file order; then (below) the best copy of
    // each, by key.
    std::vector<FoundBlock> heaps;
    struct XHit {
        FoundBlock x;
        std::vector<std::uint64_t> children;
    };
    std::vector<XHit> xblocks;
    // Found on every thread: the first blocks of heaps, and the XBLOCKs with the data
    // blocks they list (read there, from the bytes at hand), and the raw carving's hits;
    // entered here in file order.
    auto want = [&](const TrailerBlockView& v) {
        if (v.cb < 4) return false;
        const std::uint16_t cbInflated = InflatedSize<L>(v.trailer, v.cb);
        if constexpr (k4KLayout<L>) {
            // A zlib stream starts with a header whose two bytes are a multiple of 31.
            if (cbInflated != v.cb && (v.data[0] != 0x78 || (v.data[0] * 256 + v.data[1]) % 31))
                return false;
        }
        if (k4KLayout<L> && cbInflated != v.cb) {
            const auto p = Prefix<L>(v.data, v.cb, cbInflated, v.bid, method, 4);
            return (v.bid & 2) ? IsXBlockStart(p) : IsPcHeapStart(p);
        }
        // The first four bytes as Prefix gives them, without a buffer of their own: this
        // runs at nearly every block of the file.
        std::uint8_t p[4];
        std::memcpy(p, v.data, sizeof p);
        if (!k4KLayout<L> && (v.bid & 2) == 0) {
            if (method == 1) DecodePermuted(p, sizeof p);
            else if (method == 2) CryptCyclic(p, sizeof p, static_cast<std::uint32_t>(v.bid));
        }
        return (v.bid & 2) ? p[0] == kBtypeDataTree && p[1] == 1 : p[2] == 0xEC && p[3] == 0xBC;
    };
    struct RangeFinds {
        std::vector<FoundBlock> heaps;
        std::vector<XHit> xblocks;
        RawCarving::RangeHits raw;
    };
    // The raw carving's part of a range starts at the range, the first range's at the
    // file's start (the block grid may begin a little after it).
    auto rawFrom = [g0](std::uint64_t cs) { return cs == g0 ? 0 : cs; };
    if (raw && g0 >= size && size > 0 && services.IsProcessRunning()) {  // no unit ends at all
        std::vector<std::uint8_t> all(static_cast<std::size_t>(size));
        e.m_fileOst.ReadAt(0, all.data(), all.size());
        auto r = raw->Scan(all.data(), all.size(), 0, size);
        raw->Take(0, size, r);
    }
    const std::uint64_t cbRange =
        std::max<std::uint64_t>(A, (std::min(scan_detail::g_cbCarveRange, size) + A - 1) / A * A);
    ForEachRangeInOrder(
        g0, size, cbRange, CarveThreads(e), [] { return std::vector<std::uint8_t>(); },
        [&](std::vector<std::uint8_t>& buf, std::uint64_t cs, std::uint64_t ce) {
            // Every block ending in the range lies in [base, ce); the raw carving reads on
            // past ce by its longest heap.
            const std::uint64_t base = cs - std::min<std::uint64_t>(cs - g0, M);
            const std::uint64_t from = raw ? std::min(base, rawFrom(cs)) : base;
            const std::uint64_t to = raw ? std::min<std::uint64_t>(ce + raw->Lookahead(), size) : ce;
            buf.resize(static_cast<std::size_t>(to - from));
            e.m_fileOst.ReadAt(from, buf.data(), buf.size());
            RangeFinds finds;
            auto keep = [&](const TrailerBlockView& v, int nRank) {
                const FoundBlock b{v.pos, v.bid, v.cb, nRank};
                if ((v.bid & 2) == 0) {
                    finds.heaps.push_back(b);
                } else if (auto x = WholeBlock<L>(v.data, v.cb, InflatedSize<L>(v.trailer, v.cb), v.bid, method)) {
                    auto children = XBlockChildren<L>(*x);
                    if (children.size() >= 2) finds.xblocks.push_back(XHit{b, std::move(children)});
                }
                return true;
            };
            WalkTrailerUnits<L>(buf.data() + (base - from), base, cs, ce, llPhase, want, keep);
            if (raw) {
                const std::uint64_t rf = rawFrom(cs);
                finds.raw = raw->Scan(buf.data() + (rf - from), static_cast<std::size_t>(to - rf), rf, ce);
            }
            return finds;
        },
        [&](std::uint64_t cs, std::uint64_t ce, RangeFinds& finds) {
            if (!services.IsProcessRunning()) return false;
            if (raw) raw->Take(rawFrom(cs), ce, finds.raw);
            heaps.insert(heaps.end(), finds.heaps.begin(), finds.heaps.end());
            std::move(finds.xblocks.begin(), finds.xblocks.end(), std::back_inserter(xblocks));
            progress.At(ce);
            return true;
        });
    // Where a heap's first block lies twice, the copy that passes more tests wins; among
    // equal ones the first in the file.
    auto keyOf = [](const FoundBlock& b) { return PstClass::BlockKey(b.bid); };
    std::stable_sort(heaps.begin(), heaps.end(),
                     [&](const FoundBlock& a, const FoundBlock& b) { return keyOf(a) < keyOf(b); });
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < heaps.size(); ++i) {
            if (n > 0 && keyOf(heaps[n - 1]) == keyOf(heaps[i])) {
                if (heaps[i].nRank > heaps[n - 1].nRank) heaps[n - 1] = heaps[i];
            } else {
                heaps[n++] = heaps[i];
            }
        }
        heaps.resize(n);
    }
    auto findHeap = [&](std::uint64_t key) -> const FoundBlock* {
        auto it = std::lower_bound(heaps.begin(), heaps.end(), key,
                                   [&](const FoundBlock& b, std::uint64_t k) { return keyOf(b) < k; });
        return it != heaps.end() && keyOf(*it) == key ? &*it : nullptr;
    };
    // The raw hits are read where they lie, not copied: a large file has one per item.
    std::span<const DeepScanHit> rawHits(e.m_vecCarvedHeaps.data() + cBefore, e.m_vecCarvedHeaps.size() - cBefore);

    // Heaps over several blocks: an XBLOCK whose first data block is a heap's first block.
    // The hits are settled by position in flat arrays (a large file has a hit per
    // message): the XBLOCKs of joined heaps (at one position the last found), then the raw
    // hits not joined (at one position the first), then the heaps found by their trailers,
    // whose own extent wins over both. Two heaps at one position (a false trailer inside
    // other data lands on a real heap's start): the better-ranked copy, then the lower
    // key, instead of whichever a hash table happened to list last.
    struct JoinedHit {
        std::uint64_t ib;
        std::uint32_t cb;
        std::uint32_t iX;    // its XBLOCK in xblocks
        bool bWhole = true;  // every data block of that XBLOCK in the map
    };
    std::vector<JoinedHit> joined;
    std::unordered_set<std::uint64_t> consumed;  // positions of first blocks joined
    std::unordered_set<std::uint64_t> wanted;
    for (std::size_t i = 0; i < xblocks.size(); ++i) {
        const XHit& x = xblocks[i];
        const FoundBlock* first = findHeap(PstClass::BlockKey(x.children[0]));
        if (!first) continue;
        consumed.insert(first->pos);
        e.m_mapCarvedBlocks[keyOf(*first)] = {first->pos, first->cb};
        for (std::size_t c = 1; c < x.children.size(); ++c)
            wanted.insert(PstClass::BlockKey(x.children[c]));
        joined.push_back(JoinedHit{x.x.pos, x.x.cb, static_cast<std::uint32_t>(i)});
        carvedKeys.push_back(CarvedKey{keyOf(x.x), x.x.pos});
    }
    // The heaps are in key order already: only the few XBLOCKs are sorted, then merged.
    auto byKey = [](const CarvedKey& a, const CarvedKey& b) { return a.key < b.key; };
    std::sort(carvedKeys.begin(), carvedKeys.end(), byKey);
    const auto cJoined = static_cast<std::ptrdiff_t>(carvedKeys.size());
    carvedKeys.reserve(carvedKeys.size() + heaps.size());
    for (const FoundBlock& b : heaps) carvedKeys.push_back(CarvedKey{keyOf(b), b.pos});
    std::inplace_merge(carvedKeys.begin(), carvedKeys.begin() + cJoined, carvedKeys.end(), byKey);
    for (const auto& [key, b] : FindBlocksByTrailer<L>(e, wanted, g0, llPhase, CarveThreads(e)))
        e.m_mapCarvedBlocks[key] = {b.pos, b.cb};
    // A walk ended by a stop may have missed blocks (and heaps) that are there: nothing
    // is then claimed, and the search is left to the reads, as after a snapshot load.
    const bool bWalkedAll = e.m_pServices->IsProcessRunning();
    for (JoinedHit& j : joined)
        for (std::uint64_t bid : xblocks[j.iX].children)
            if (!e.m_mapCarvedBlocks.count(PstClass::BlockKey(bid))) {
                j.bWhole = false;
                break;
            }
    std::vector<XHit>().swap(xblocks);

    auto byPos = [](const DeepScanHit& a, const DeepScanHit& b) { return a.ib < b.ib; };
    // The last of each position: reversed, a stable sort keeps the last first.
    std::reverse(joined.begin(), joined.end());
    std::stable_sort(joined.begin(), joined.end(),
                     [](const JoinedHit& a, const JoinedHit& b) { return a.ib < b.ib; });
    joined.erase(std::unique(joined.begin(), joined.end(),
                             [](const JoinedHit& a, const JoinedHit& b) { return a.ib == b.ib; }),
                 joined.end());
    // The heaps not joined, kept in place (a large file has one per item, and a copy would
    // hold them twice): each with its key where its BID was, by position.
    std::vector<FoundBlock>& own = heaps;
    own.erase(std::remove_if(own.begin(), own.end(), [&](const FoundBlock& b) { return consumed.count(b.pos) != 0; }),
              own.end());
    for (FoundBlock& b : own) b.bid = keyOf(b);
    std::sort(own.begin(), own.end(), [](const FoundBlock& a, const FoundBlock& b) {
        if (a.pos != b.pos) return a.pos < b.pos;
        if (a.nRank != b.nRank) return a.nRank > b.nRank;
        return a.bid < b.bid;
    });
    // The raw hits come in file order; any other order is put right in a copy.
    std::vector<DeepScanHit> rawSorted;
    if (!std::is_sorted(rawHits.begin(), rawHits.end(), byPos)) {
        rawSorted.assign(rawHits.begin(), rawHits.end());
        std::stable_sort(rawSorted.begin(), rawSorted.end(), byPos);
        rawHits = rawSorted;
    }

    // Whether the search for XBLOCK data blocks could find anything: never for a heap's
    // own block (its trailer names a data block); for a joined XBLOCK, when the map lacks
    // one of its blocks; a raw hit that neither found (rare: a heap whose trailer is
    // damaged) is looked at as the search would.
    bool bComplete = bWalkedAll;
    std::vector<DeepScanHit> hits;
    hits.reserve(own.size() + joined.size() + rawHits.size());
    std::size_t iOwn = 0, iJoined = 0, iRaw = 0;
    for (;;) {
        while (iRaw < rawHits.size() && consumed.count(rawHits[iRaw].ib)) ++iRaw;
        std::uint64_t ib = UINT64_MAX;
        if (iOwn < own.size()) ib = std::min(ib, own[iOwn].pos);
        if (iJoined < joined.size()) ib = std::min(ib, joined[iJoined].ib);
        if (iRaw < rawHits.size()) ib = std::min(ib, rawHits[iRaw].ib);
        if (iOwn == own.size() && iJoined == joined.size() && iRaw == rawHits.size()) break;
        DeepScanHit h;
        h.ib = ib;
        if (iOwn < own.size() && own[iOwn].pos == ib) {
            h.cb = own[iOwn].cb;
        } else if (iJoined < joined.size() && joined[iJoined].ib == ib) {
            h.cb = joined[iJoined].cb;
            if (!joined[iJoined].bWhole) bComplete = false;
        } else {
            h.cb = rawHits[iRaw].cb;
            // A read that fails here must not cost the hits: the search is then left to do.
            try {
                if (bComplete && HitLacksBlocks<L>(e, h, method)) bComplete = false;
            } catch (const FileError&) {
                bComplete = false;
            }
        }
        hits.push_back(h);
        while (iOwn < own.size() && own[iOwn].pos == ib) ++iOwn;
        while (iJoined < joined.size() && joined[iJoined].ib == ib) ++iJoined;
        while (iRaw < rawHits.size() && (rawHits[iRaw].ib == ib || consumed.count(rawHits[iRaw].ib))) ++iRaw;
    }
    bBlocksComplete = bComplete;
    return hits;
}

// The heap of a carved extent as blocks of data: the block whose trailer follows the
// extent, decoded with its own key (or inflated), or, when that block is an XBLOCK, its
// data blocks in order, found in e.m_mapCarvedBlocks (and, for blocks it lacks, by one
// search of the file for the data blocks of every carved XBLOCK). Without a trailer that
// checks out, the bytes as stored, decoded as the encoding allows without a key. Empty
// when nothing can be read.
template <class L>
std::vector<std::vector<std::uint8_t>> LoadCarvedHeapAs(PstClass& e, std::uint64_t ib,
                                                        std::uint32_t cb, std::uint8_t method);

namespace carve_detail {

// Whether the trailer t after the cb stored bytes at raw position ib confirms them as one
// block: the CRC of the bytes matches, or the signature of its BID at that place does (as
// the carving's walk keeps blocks). A wrong CRC alone (a damaged trailer, or damaged
// bytes) must not cost the block its BID: the cyclic encoding is keyed by it, and without
// it the block would not decode at all.
template <class L>
bool TrailerSigHolds(const std::uint8_t* t, std::uint64_t ib) {
    using T = TrailerAt<L>;
    return FormatSig(ib, static_cast<std::uint64_t>(GetLe<typename L::Id>(t + T::kBlockBid))) ==
           GetLe<std::uint16_t>(t + T::kBlockSig);
}
template <class L>
bool TrailerCrcHolds(const std::uint8_t* stored, std::uint32_t cb, const std::uint8_t* t) {
    return FormatCrc(stored, cb) == GetLe<std::uint32_t>(t + TrailerAt<L>::kBlockCrc);
}
template <class L>
bool TrailerConfirms(const std::uint8_t* stored, std::uint32_t cb, const std::uint8_t* t, std::uint64_t ib) {
    return TrailerCrcHolds<L>(stored, cb, t) || TrailerSigHolds<L>(t, ib);
}

// The cb stored bytes at ib into stored (past the file's end, zeros) and, when the block
// unit they would fill lies in the file and its trailer describes a block of exactly that
// extent that it confirms (TrailerConfirms), the trailer's BID and inflated size; pCrc,
// when given, tells whether the CRC matched too (the bytes are intact). One read brings
// both: every summary of a Deep list reads a hit this way.
template <class L>
std::optional<std::pair<std::uint64_t, std::uint16_t>>  // bid, inflated size
ReadWithTrailer(PstClass& e, std::uint64_t ib, std::uint32_t cb, std::vector<std::uint8_t>& stored, bool& bRead,
                bool* pCrc = nullptr) {
    using T = TrailerAt<L>;
    const std::uint64_t end = ib + BlockUnitSize<L>(cb);
    const bool bUnit = cb <= 0xFFFF && end <= e.m_llFileSize;
    stored.resize(bUnit ? static_cast<std::size_t>(end - ib) : cb);
    bRead = e.ReadRaw(ib, stored.data(), stored.size());
    std::optional<std::pair<std::uint64_t, std::uint16_t>> out;
    if (pCrc) *pCrc = false;
    if (bUnit && bRead) {
        const std::uint8_t* t = stored.data() + (end - ib) - T::kBlockTrailer;
        if (GetLe<std::uint16_t>(t + T::kBlockCb) == cb) {
            // The CRC is taken once: it both confirms the block and tells whether it is whole.
            const bool bCrc = TrailerCrcHolds<L>(stored.data(), cb, t);
            if (bCrc || TrailerSigHolds<L>(t, ib)) {
                out.emplace(static_cast<std::uint64_t>(GetLe<typename L::Id>(t + T::kBlockBid)),
                            InflatedSize<L>(t, static_cast<std::uint16_t>(cb)));
                if (pCrc) *pCrc = bCrc;
            }
        }
    }
    stored.resize(cb);
    return out;
}

// One block by key from the carved block map, read and decoded.
template <class L>
std::optional<std::vector<std::uint8_t>> CarvedBlock(PstClass& e, std::uint64_t bid,
                                                     std::uint8_t method) {
    // A reader beside the engine that carved finds the blocks in that engine's map.
    const auto& carved = e.IndexSource().m_mapCarvedBlocks;
    auto it = carved.find(PstClass::BlockKey(bid));
    if (it == carved.end()) return std::nullopt;
    const auto [pos, cb] = it->second;
    if (pos > e.m_llFileSize || e.m_llFileSize - pos < cb) return std::nullopt;
    std::vector<std::uint8_t> stored;
    bool bRead = false, bCrc = false;
    auto t = ReadWithTrailer<L>(e, pos, cb, stored, bRead, &bCrc);
    if (!bRead || !t || PstClass::BlockKey(t->first) != PstClass::BlockKey(bid)) return std::nullopt;
    // Its trailer names it but its CRC fails: the bytes are read, and said to be damaged,
    // as every other block read says it.
    if (!bCrc) ++e.m_cDamagedBlocks;
    return WholeBlock<L>(stored.data(), cb, t->second, t->first, method);
}

// The data blocks listed by the XBLOCK that a carved extent is: none when the trailer
// after the extent does not describe an internal block of exactly that extent that it
// confirms. Most hits are single heap blocks, whose trailer alone settles it: it is read
// first, the extent only when the trailer names an internal block of that size.
template <class L>
std::vector<std::uint64_t> HitXBlockChildren(PstClass& e, const DeepScanHit& h, std::uint8_t method) {
    using T = TrailerAt<L>;
    constexpr std::uint64_t A = T::kBlockAlign;
    if (h.cb > 0xFFFF || h.ib > e.m_llFileSize || e.m_llFileSize - h.ib < h.cb) return {};
    const std::uint64_t end = h.ib + (h.cb + T::kBlockTrailer + A - 1) / A * A;
    if (end > e.m_llFileSize) return {};
    std::uint8_t t[T::kBlockTrailer] = {};
    if (!e.ReadRaw(end - T::kBlockTrailer, t, sizeof t)) return {};
    const auto bid = static_cast<std::uint64_t>(GetLe<typename L::Id>(t + T::kBlockBid));
    if ((bid & 2) == 0 || GetLe<std::uint16_t>(t + T::kBlockCb) != h.cb) return {};
    std::vector<std::uint8_t> stored(h.cb);
    if (!e.ReadRaw(h.ib, stored.data(), h.cb) || !TrailerConfirms<L>(stored.data(), h.cb, t, h.ib)) return {};
    const auto cb = static_cast<std::uint16_t>(h.cb);
    auto x = WholeBlock<L>(stored.data(), cb, InflatedSize<L>(t, cb), bid, method);
    if (!x) return {};
    return XBlockChildren<L>(*x);
}

template <class L>
bool HitLacksBlocks(PstClass& e, const DeepScanHit& h, std::uint8_t method) {
    for (std::uint64_t bid : HitXBlockChildren<L>(e, h, method))
        if (!e.m_mapCarvedBlocks.count(PstClass::BlockKey(bid))) return true;
    return false;
}

// After a snapshot was loaded (or for blocks the carving did not find), the data blocks
// of every carved XBLOCK are found in one walk over the file.
template <class L>
void FindCarvedXBlockChildren(PstClass& e, std::uint8_t method) {
    ++e.m_cCarvedBlockSearches;
    std::unordered_set<std::uint64_t> wanted;
    for (const DeepScanHit& h : e.m_vecCarvedHeaps)
        for (std::uint64_t bid : HitXBlockChildren<L>(e, h, method))
            if (!e.m_mapCarvedBlocks.count(PstClass::BlockKey(bid))) wanted.insert(PstClass::BlockKey(bid));
    if (!wanted.empty()) {
        std::int64_t llPhase = 0;
        const std::uint64_t g0 = GridOf<L>(e, llPhase);
        for (const auto& [key, b] : FindBlocksByTrailer<L>(e, wanted, g0, llPhase, CarveThreads(e)))
            e.m_mapCarvedBlocks[key] = {b.pos, b.cb};
    }
    e.m_bCarvedBlocksSearched = 1;
}

}  // namespace carve_detail

template <class L>
std::vector<std::vector<std::uint8_t>> LoadCarvedHeapAs(PstClass& e, std::uint64_t ib,
                                                        std::uint32_t cb, std::uint8_t method) {
    using namespace carve_detail;
    std::vector<std::vector<std::uint8_t>> blocks;
    if (cb == 0 || cb > 0xFFFF || ib >= e.m_llFileSize) return blocks;
    std::vector<std::uint8_t> stored;
    bool bRead = false;  // ib lies in the file: what lies past the end reads as zeros
    bool bCrc = false;
    const auto t = ReadWithTrailer<L>(e, ib, cb, stored, bRead, &bCrc);
    if (!t) {
        // No block to take a key from: the encodings that need none still decode. The bytes
        // are what the file holds there, unchecked: the heap is said to be damaged.
        ++e.m_cDamagedBlocks;
        if constexpr (!k4KLayout<L>) {
            if (method == 1) DecodePermuted(stored.data(), stored.size());
        }
        blocks.push_back(std::move(stored));
        return blocks;
    }
    // Confirmed by its trailer's signature alone, the bytes fail the CRC: they are read
    // (the trailer keeps the key they decode with) and the heap is said to be damaged.
    if (!bCrc) ++e.m_cDamagedBlocks;
    auto data = WholeBlock<L>(stored.data(), static_cast<std::uint16_t>(cb), t->second, t->first, method);
    if (!data) return blocks;
    if ((t->first & 2) == 0) {
        blocks.push_back(std::move(*data));
        return blocks;
    }
    for (std::uint64_t bid : XBlockChildren<L>(*data)) {
        auto b = CarvedBlock<L>(e, bid, method);
        // A reader beside another engine never searches: its source searched before the
        // readers started (PrepareSharedReads), and changing the source is not its to do.
        if (!b && !e.m_pIndexSource && !e.m_bCarvedBlocksSearched) {
            FindCarvedXBlockChildren<L>(e, method);
            b = CarvedBlock<L>(e, bid, method);
        }
        if (!b) {
            ++e.m_cDamagedBlocks;  // the heap lacks a block: said as damaged
            break;  // what follows would not line up with what came before
        }
        blocks.push_back(std::move(*b));
    }
    return blocks;
}

}  // namespace qv
