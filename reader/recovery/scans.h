#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// The recovery scans, written once over the layout traits: the page scan that rebuilds
// both indexes from every B-tree leaf page in the file, and the search for the blocks of
// deleted items that no leaf lists. The engine's slots forward here.
//
// Both read the file front to back in large buffers: one read per few megabytes instead
// of one per page or per 64-byte unit, with the same results.
#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "reader/PstClass.h"
#include "reader/ndb/btree.h"
#include "reader/ndb/file_end.h"
#include "reader/ndb/chunked_array.h"
#include "reader/recovery/index_audit.h"
#include "reader/recovery/listed_item_account.h"
#include "reader/recovery/unlisted_items.h"
#include "reader/ndb/run_array.h"
#include "platform/memory.h"
#include "platform/ordered_ranges.h"
#include "platform/read_ahead.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/disk/disk_trailers.h"

namespace qv {
namespace scan_detail {

// Bytes read at once; a multiple of every page size and block alignment. A buffer that
// stays in the processor cache while it is searched reads faster than a larger one.
inline constexpr std::size_t kScanChunk = std::size_t{1} << 20;
// Leaves with a failed CRC held at once for their second look (about one data page in a
// hundred looks like one, so a file of tens of gigabytes has more): past this many the
// rest of the file is looked through again, a batch at a time. Tests make it small.
inline std::size_t g_cMaxDamagedLeaves = std::size_t{1} << 20;
// Leaf entries gathered before they are entered into the indexes (see LeafIndexBuilder):
// a few megabytes. Tests make it small so that their files span many rounds.
inline std::size_t g_cEntriesPerRound = std::size_t{1} << 17;
// Threads that read the page scan's chunks ahead of the one that enters their pages (0:
// that one reads them itself). Tests vary it.
inline unsigned g_cPageScanHelpers = 2;
// Called before each read of the page scan, on the thread that reads; tests make it throw
// to see a read fail part way.
inline void (*g_pfnBeforePageScanRead)(std::uint64_t pos) = nullptr;

// Bytes of leaves with a failed CRC kept from the scan for their second look (the rest are
// read again). Tests make it 0.
inline std::size_t g_cbDamagedBytesKept = std::size_t{4} << 20;
struct DamagedLeaf {
    static constexpr std::uint32_t kNotKept = 0xFFFFFFFFu;  // read again for the second look
    std::uint64_t pos = 0;
    std::uint32_t iKept = kNotKept;  // page number in the kept bytes
    std::uint8_t ptype = 0;
};

// A page of a chunk that carries a B-tree page type: intact (the type repeated and the CRC
// matching), or damaged with the type it claims.
struct PageMark {
    std::uint32_t off = 0;  // in the chunk
    bool bIntact = false;
    std::uint8_t ptype = 0;
};

// A progress bar of 0..scale over total bytes. A position goes out only when the shown
// value changes, so a large file does not flood the window with equal positions.
class ScaledProgress {
public:
    ScaledProgress(AppServices& services, std::int64_t scale, std::uint64_t total)
        : m_services(services), m_scale(scale), m_total(total) {}
    void Start() {
        m_services.SetProgressRange(0, m_scale);
        m_services.SetProgressPos(0);
        m_last = 0;
    }
    void At(std::uint64_t done) {
        const std::int64_t p = m_total == 0
                                   ? m_scale
                                   : static_cast<std::int64_t>(
                                         static_cast<unsigned __int128>(std::min(done, m_total)) *
                                         static_cast<unsigned>(m_scale) / m_total);
        if (p == m_last) return;
        m_last = p;
        m_services.SetProgressPos(p);
    }
    void Finish() { At(m_total); }

private:
    AppServices& m_services;
    std::int64_t m_scale;
    std::uint64_t m_total;
    std::int64_t m_last = 0;
};

// How far a copy of a leaf page is to be believed when two copies list the same node or
// block. A page that carries the signature of the place where it lies was written there;
// among those, the higher page BID is the later write. A page copied elsewhere (or an
// older state) loses to one that passes both tests; equal ranks keep the first in file.
struct CopyRank {
    bool bSigOk = false;
    std::uint64_t bid = 0;
    bool Beats(const CopyRank& o) const {
        if (bSigOk != o.bSigOk) return bSigOk;
        return bid > o.bid;
    }
};

// First position of the file's page (or block) grid at or after 0: the grid runs through
// ibFirst + adjustment in steps of step.
inline std::uint64_t GridStart(std::int64_t llAdjustment, std::uint64_t ibFirst,
                               std::uint64_t step) {
    __int128 p = static_cast<__int128>(ibFirst) + llAdjustment;
    if (p < 0) p += ((-p + step - 1) / step) * step;
    return static_cast<std::uint64_t>(p);
}

inline std::int64_t Unadjusted(std::uint64_t pos, std::int64_t llAdjustment) {
    return static_cast<std::int64_t>(pos) - llAdjustment;
}

// The entries of the leaf pages found so far, with the rank of the copy each came from.
// Entries are gathered as read and entered a round at a time: one sort by key settles
// which copy of each key wins (the best rank; among equal ranks the first read) and which
// keys are new; new keys get their record and node numbers in the order they were first
// read, and go into the flat indexes with one merge. A round is bounded, so the memory
// the scan holds beyond the indexes does not follow the size of the file. The results are
// those of entering every entry one by one as it is read.
template <class L>
class LeafIndexBuilder {
public:
    explicit LeafIndexBuilder(PstClass& e)
        : m_e(e),
          m_nodePages(e.m_vecNodes.size(), kNoPage),
          m_blockPages(static_cast<std::size_t>(std::max<std::int64_t>(e.m_llBlockRecordCount, 1)),
                       kNoPage) {
        // Reserved whole: the memory is only mapped, and large pages fill as entries come.
        m_rawNodes.reserve(g_cEntriesPerRound);
        m_rawBlocks.reserve(g_cEntriesPerRound);
        m_fresh.reserve(g_cEntriesPerRound);
        m_nodeKeys.reserve(g_cEntriesPerRound);
        m_blockKeys.reserve(g_cEntriesPerRound);
    }

    void EnterNodes(const ByteReader& page, std::uint32_t cEnt, const CopyRank& rank) {
        const std::uint32_t pg = AddPage(rank);
        for (std::uint32_t j = 0; j < cEnt; ++j) {
            auto n = ReadNodeLeafEntry<L>(page, j);
            if (!n) break;
            AddNode(*n, pg);
        }
    }

    void EnterBlocks(const ByteReader& page, std::uint32_t cEnt, const CopyRank& rank) {
        const std::uint32_t pg = AddPage(rank);
        for (std::uint32_t j = 0; j < cEnt; ++j) {
            auto b = ReadBlockLeafEntry<L>(page, j);
            if (!b) break;
            // A block said to lie past the end of the file (an old copy of a leaf from
            // before the file shrank) cannot be read: it must not hide a readable one.
            if (!InFile(*b)) continue;
            AddBlock(*b, pg);
        }
    }

    // The entries of a leaf whose CRC failed: only those that no intact copy listed, and
    // only where each checks out on its own (see EntryChecksOut below).
    void EnterDamagedBlocks(const ByteReader& page, std::uint32_t cEnt) {
        for (std::uint32_t j = 0; j < cEnt; ++j) {
            auto b = ReadBlockLeafEntry<L>(page, j);
            if (!b) break;
            const std::uint64_t key = PstClass::BlockKey(b->bid);
            if (m_e.m_mapBlockIndex.count(key) || !btree_detail::BlockTrailerMatches<L>(m_e, *b))
                continue;
            AddBlock(*b, kNoPage);
        }
    }
    void EnterDamagedNodes(const ByteReader& page, std::uint32_t cEnt) {
        for (std::uint32_t j = 0; j < cEnt; ++j) {
            auto n = ReadNodeLeafEntry<L>(page, j);
            if (!n) break;
            if (m_e.m_mapNodeIndex.count(n->nid) || !NodeChecksOut(*n)) continue;
            AddNode(*n, kNoPage);
        }
    }

    // Enters what was gathered: blocks first, so that the nodes' checks see them. The
    // new block records reach the block-record file before their keys enter the index;
    // should a write fail, only the records written are indexed, so the index never names
    // a record not in the file.
    void Flush() {
        FlushBlocks();
        FlushNodes();
    }

    // Frees the working arrays once everything is entered.
    void Release() {
        m_pageBids.Release();
        std::vector<bool>().swap(m_pageSigOk);
        m_nodePages.Release();
        m_blockPages.Release();
        RawVector<RawNode>().swap(m_rawNodes);
        RawVector<RawBlock>().swap(m_rawBlocks);
        decltype(m_fresh)().swap(m_fresh);
        decltype(m_nodeKeys)().swap(m_nodeKeys);
        decltype(m_blockKeys)().swap(m_blockKeys);
        std::vector<std::uint8_t>().swap(m_out);
    }

private:
    static constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;  // entered before the scan, or damaged

    struct RawNode {
        NodeLeafEntry n;
        std::uint32_t page;
        std::uint32_t seq;
    };
    struct RawBlock {
        BlockLeafEntry b;
        std::uint32_t page;
        std::uint32_t seq;
    };
    // A round's entries: megabytes written once per round, in large pages where offered.
    template <class Raw>
    using RawVector = std::vector<Raw, LargeAllocator<Raw>>;

    std::uint32_t AddPage(const CopyRank& rank) {
        // Page numbers stay below kNoPage; pages past that many rank as unranked copies.
        if (m_pageBids.size() >= kNoPage) return kNoPage;
        m_pageBids.push_back(rank.bid);
        m_pageSigOk.push_back(rank.bSigOk);
        return static_cast<std::uint32_t>(m_pageBids.size() - 1);
    }
    CopyRank RankOf(std::uint32_t pg) const {
        if (pg >= m_pageBids.size()) return CopyRank{};
        return CopyRank{m_pageSigOk[pg], m_pageBids[pg]};
    }

    bool InFile(const BlockLeafEntry& b) const {
        if (b.ib > static_cast<std::uint64_t>(INT64_MAX)) return false;
        const __int128 end = static_cast<__int128>(b.ib) + m_e.m_llAdjustment + b.cb;
        return end >= 0 && end <= static_cast<__int128>(m_e.m_llFileSize);
    }

    // A node of a damaged leaf is taken when it could be one: an id of a type that names
    // something, and its data block (and subnode block, if any) in the index.
    bool NodeChecksOut(const NodeLeafEntry& n) const {
        if (n.nid == 0 || n.nid == PstClass::kIndexSentinel) return false;
        // Types 0x00 (heap ids), 0x09 and 0x14 .. 0x1E name no node.
        const int type = PstClass::GetNidType(n.nid);
        if (type == 0 || type == 0x09 || (type >= 0x14 && type <= 0x1E)) return false;
        auto indexed = [this](std::uint64_t bid) {
            return m_e.m_mapBlockIndex.count(bid) != 0 ||
                   m_e.m_mapBlockIndex.count(PstClass::BlockKey(bid)) != 0;
        };
        return n.bidData != 0 && indexed(n.bidData) && (n.bidSub == 0 || indexed(n.bidSub));
    }

    static NodeRecord ToNode(const NodeLeafEntry& n) {
        NodeRecord rec;
        rec.nid = n.nid;
        rec.bidData = n.bidData;
        rec.bidSub = n.bidSub;
        rec.nidParent = n.nidParent;
        rec.iFirstChild = rec.iParent = rec.iNextSibling = kNoLink;
        return rec;
    }
    static BbtRecord ToRecord(const BlockLeafEntry& b) {
        return BbtRecord{b.bid, b.ib, b.cb, b.cRef, b.dwPadding};
    }

    void AddNode(const NodeLeafEntry& n, std::uint32_t pg) {
        // Node 0 is the placeholder record and the sentinel key marks the end of the
        // index: a page naming either is not allowed to take their place.
        if (n.nid == 0 || n.nid == PstClass::kIndexSentinel) return;
        m_e.m_nodeCurrent = ToNode(n);
        m_rawNodes.push_back(RawNode{n, pg, static_cast<std::uint32_t>(m_rawNodes.size())});
        if (m_rawNodes.size() >= g_cEntriesPerRound) Flush();
    }

    void AddBlock(const BlockLeafEntry& b, std::uint32_t pg) {
        const std::uint64_t key = PstClass::BlockKey(b.bid);
        if (key == 0 || key == PstClass::kIndexSentinel) return;
        m_e.m_bbtRecordCurrent = ToRecord(b);
        m_rawBlocks.push_back(RawBlock{b, pg, static_cast<std::uint32_t>(m_rawBlocks.size())});
        if (m_rawBlocks.size() >= g_cEntriesPerRound) Flush();
    }

    // Sorts a round by key, then by the order read, and calls fnGroup(first, best) for each
    // key: its first entry and its best (the first of the highest rank).
    template <class Raw, class KeyOf, class Group>
    void Settle(RawVector<Raw>& raw, KeyOf keyOf, Group fnGroup) {
        std::sort(raw.begin(), raw.end(), [&](const Raw& a, const Raw& b) {
            const std::uint64_t ka = keyOf(a), kb = keyOf(b);
            return ka != kb ? ka < kb : a.seq < b.seq;
        });
        for (std::size_t g = 0; g < raw.size();) {
            const std::uint64_t key = keyOf(raw[g]);
            std::size_t best = g, k = g + 1;
            for (; k < raw.size() && keyOf(raw[k]) == key; ++k)
                if (RankOf(raw[k].page).Beats(RankOf(raw[best].page))) best = k;
            fnGroup(g, best);
            g = k;
        }
    }

    void FlushNodes() {
        if (m_rawNodes.empty()) return;
        auto& fresh = m_fresh;  // first seq, best entry
        fresh.clear();
        Settle(m_rawNodes, [](const RawNode& r) { return r.n.nid; },
               [&](std::size_t first, std::size_t best) {
                   const RawNode& w = m_rawNodes[best];
                   auto it = m_e.m_mapNodeIndex.find(w.n.nid);
                   if (it == m_e.m_mapNodeIndex.end()) {
                       fresh.emplace_back(m_rawNodes[first].seq, static_cast<std::uint32_t>(best));
                       return;
                   }
                   const auto i = static_cast<std::size_t>(it->second);
                   if (it->second > 0 && i < m_e.m_vecNodes.size() && i < m_nodePages.size() &&
                       RankOf(w.page).Beats(RankOf(m_nodePages.Get(i)))) {
                       m_e.m_vecNodes[i] = ToNode(w.n);
                       m_nodePages.Set(i, w.page);
                   }
               });
        std::sort(fresh.begin(), fresh.end());
        auto& keys = m_nodeKeys;
        keys.clear();
        // Grown at least geometrically: an exact reserve per round would copy the whole
        // vector each time a round brings a few nodes. But a round that brings many (a small
        // file's only round) gets them in one step, not in the doublings of push_back, each
        // of which writes the whole vector into fresh memory.
        if (auto& v = m_e.m_vecNodes; v.size() + fresh.size() > v.capacity())
            v.reserve(std::max(v.size() + fresh.size(), 2 * v.capacity()));
        for (const auto& [seq, best] : fresh) {
            const RawNode& w = m_rawNodes[best];
            keys.emplace_back(w.n.nid, static_cast<std::int32_t>(m_e.m_llNodeCount));
            m_e.m_vecNodes.push_back(ToNode(w.n));
            m_nodePages.push_back(w.page);
            ++m_e.m_llNodeCount;
        }
        m_rawNodes.clear();
        m_e.m_mapNodeIndex.InsertFrom(keys);
    }

    void FlushBlocks() {
        if (m_rawBlocks.empty()) return;
        auto& fresh = m_fresh;  // first seq, best entry
        fresh.clear();
        Settle(m_rawBlocks, [](const RawBlock& r) { return PstClass::BlockKey(r.b.bid); },
               [&](std::size_t first, std::size_t best) {
                   const RawBlock& w = m_rawBlocks[best];
                   auto it = m_e.m_mapBlockIndex.find(PstClass::BlockKey(w.b.bid));
                   if (it == m_e.m_mapBlockIndex.end()) {
                       fresh.emplace_back(m_rawBlocks[first].seq, static_cast<std::uint32_t>(best));
                       return;
                   }
                   const std::uint64_t n = it->second;
                   if (n < 1 || n >= m_blockPages.size() ||
                       n >= static_cast<std::uint64_t>(m_e.m_llBlockRecordCount) ||
                       !RankOf(w.page).Beats(RankOf(m_blockPages.Get(n))))
                       return;
                   m_blockPages.Set(n, w.page);
                   std::uint8_t out[BbtRecord::kDiskSize];
                   ToRecord(w.b).Write(out);
                   btree_detail::WriteBlockRecords(m_e, (n - 1) * BbtRecord::kDiskSize, out, sizeof out);
               });
        std::sort(fresh.begin(), fresh.end());
        // The new records, appended in large writes; their keys enter once written.
        const std::int64_t llFirst = m_e.m_llBlockRecordCount;
        fresh.resize(std::min<std::size_t>(
            fresh.size(), static_cast<std::size_t>(PstClass::kMaxBlockRecordCount - llFirst)));
        auto& keys = m_blockKeys;
        keys.clear();
        auto& out = m_out;
        constexpr std::size_t kWrite = std::size_t{1} << 16;  // records per write
        out.reserve(std::min(fresh.size(), kWrite) * BbtRecord::kDiskSize);
        std::size_t cWritten = 0;
        try {
            for (std::size_t i = 0; i < fresh.size(); i += kWrite) {
                const std::size_t n = std::min(kWrite, fresh.size() - i);
                out.resize(n * BbtRecord::kDiskSize);
                for (std::size_t k = 0; k < n; ++k)
                    ToRecord(m_rawBlocks[fresh[i + k].second].b)
                        .Write(out.data() + k * BbtRecord::kDiskSize);
                btree_detail::WriteBlockRecords(
                    m_e,
                    static_cast<std::uint64_t>(llFirst - 1 + static_cast<std::int64_t>(i)) *
                        BbtRecord::kDiskSize,
                    out.data(), out.size());
                cWritten = i + n;
            }
        } catch (...) {
            EnterFreshBlocks(fresh, cWritten, llFirst, keys);
            m_rawBlocks.clear();
            throw;
        }
        EnterFreshBlocks(fresh, cWritten, llFirst, keys);
        m_rawBlocks.clear();
    }

    void EnterFreshBlocks(const RawVector<std::pair<std::uint32_t, std::uint32_t>>& fresh,
                          std::size_t cWritten, std::int64_t llFirst,
                          RawVector<std::pair<std::uint64_t, std::uint32_t>>& keys) {
        for (std::size_t i = 0; i < cWritten; ++i) {
            const RawBlock& w = m_rawBlocks[fresh[i].second];
            keys.emplace_back(PstClass::BlockKey(w.b.bid),
                              static_cast<std::uint32_t>(static_cast<std::uint64_t>(llFirst) + i));
            m_blockPages.push_back(w.page);
        }
        m_e.m_llBlockRecordCount = llFirst + static_cast<std::int64_t>(cWritten);
        m_e.m_mapBlockIndex.InsertFrom(keys);
    }

    PstClass& m_e;
    // The rank of each page read, by page number: its BID, and its signature bit apart.
    ChunkedArray<std::uint64_t> m_pageBids;  // in chunks: no copy held twice while it grows
    std::vector<bool> m_pageSigOk;
    // By node number: the page its copy came from; by record number likewise. Held as runs:
    // the entries of one page get consecutive numbers.
    RunArray<std::uint32_t> m_nodePages;
    RunArray<std::uint32_t> m_blockPages;
    RawVector<RawNode> m_rawNodes;
    RawVector<RawBlock> m_rawBlocks;
    // A round's working arrays, kept from round to round.
    RawVector<std::pair<std::uint32_t, std::uint32_t>> m_fresh;
    RawVector<std::pair<std::uint64_t, std::int32_t>> m_nodeKeys;
    RawVector<std::pair<std::uint64_t, std::uint32_t>> m_blockKeys;
    std::vector<std::uint8_t> m_out;
};

}  // namespace scan_detail

// Whether a page whose CRC fails still has the shape of a leaf of the tree of type ptype:
// two of its type repeated, its entry size that of the tree's leaf entries and its level
// 0. One damaged byte leaves a real leaf two of them; a data page whose bytes only look
// like a page type (about one in a hundred) has the other two by chance once in tens of
// thousands, where its entries would otherwise be taken for nodes and blocks that are
// not there (parts of subnode lists and attachments listed as folders and items).
template <class L>
bool DamagedLeafShapeHolds(const std::uint8_t* p, std::uint8_t ptype) {
    const std::size_t cbEntry = ptype == kPtypeNBT ? L::kNodeEntrySize : L::kBlockEntrySize;
    const int nShape = (p[L::kPtypeOffset] == ptype && p[L::kPtypeOffset + 1] == ptype) +
                       (p[L::kLevelOffset - 1] == cbEntry) + (p[L::kLevelOffset] == 0);
    return nShape >= 2;
}

// Walks the file page by page from the first page after the allocation maps and enters
// every node and block of each intact B-tree leaf page. A page is used only when its
// trailer repeats the page type and its CRC matches its contents, and only when its entry
// count leaves the counts and trailer out of the entries. Always 1; a file error reaches
// the caller. Stops early, with what it read, when the job is stopped.
template <class L>
int ScanAllPagesAs(PstClass& e, std::uint8_t cryptSetting) {
    using namespace scan_detail;
    using T = TrailerAt<L>;
    e.SetCryptMethod(cryptSetting);
    e.m_llFileSize = e.m_fileOst.Length();
    // Only the 4 KB layout reads its blocks as 4 KB ones; an ANSI scan never does.
    if constexpr (L::kPageSize == Unicode4KLayout::kPageSize) e.m_b4KPages = 1;
    const std::uint64_t size = e.m_llFileSize;
    // Pages that lay past a cut are missing from what the scan rebuilds.
    e.m_scanFacts.cbMissing = MissingBytesAtEnd(e.m_fileOst, size, e.m_llAdjustment);

    if (e.m_vecNodes.empty()) {
        e.m_nodeCurrent = NodeRecord{};
        e.m_nodeCurrent.iFirstChild = e.m_nodeCurrent.iParent = e.m_nodeCurrent.iNextSibling =
            kNoLink;
        e.m_mapNodeIndex.try_emplace(0, 0);
        e.m_vecNodes.push_back(e.m_nodeCurrent);
    }

    AppServices& services = *e.m_pServices;
    ScaledProgress progress(services, 1000, size);
    progress.Start();

    LeafIndexBuilder<L> index(e);
    IndexAudit<L> audit;
    constexpr std::size_t P = L::kPageSize;
    auto isTree = [](std::uint8_t t) { return t == kPtypeNBT || t == kPtypeBBT; };
    // Leaves whose CRC failed, for a second look once every intact leaf is in.
    std::vector<DamagedLeaf> damaged;
    // The first of them kept whole: most are data pages whose bytes only look like a page
    // type, about one page in a hundred, and reading each again costs a call apiece.
    std::vector<std::uint8_t, LargeAllocator<std::uint8_t>> damagedBytes;
    // The reading and the first look at every page (its type bytes and CRC) run ahead on
    // helper threads; the pages are entered here in file order, so the result is that of
    // one thread reading and entering page after page.
    auto read = [&e](std::uint64_t pos, std::uint8_t* p, std::size_t cb) {
        if (g_pfnBeforePageScanRead) g_pfnBeforePageScanRead(pos);
        e.m_fileOst.ReadAt(pos, p, cb);
    };
    auto look = [&isTree](std::uint64_t, const std::uint8_t* chunk, std::size_t cb,
                          std::vector<PageMark>& marks) {
        marks.clear();
        for (std::size_t off = 0; off < cb; off += P) {
            const std::uint8_t* p = chunk + off;
            const std::uint8_t ptype = p[L::kPtypeOffset];
            const std::uint8_t repeat = p[L::kPtypeOffset + 1];
            if (!isTree(ptype) && !isTree(repeat)) continue;
            const bool bIntact = IntactPageType<L>(p) != 0;
            // The level byte may be what failed the CRC: the entries decide.
            marks.push_back(PageMark{static_cast<std::uint32_t>(off), bIntact,
                                     isTree(ptype) ? ptype : repeat});
        }
    };
    // Where the scan stopped holding damaged leaves because it held the most it may: the
    // leaves from there on are found again, batch by batch, for each second look.
    std::optional<std::uint64_t> damagedResumeAt;
    // Whole pages only; a page cut by the end of the file reads as zeros there.
    std::optional<ReadAhead<std::vector<PageMark>>> chunks;
    chunks.emplace(read, look, GridStart(e.m_llAdjustment, T::kFirstScanPage, P), size,
                   kScanChunk, P, g_cPageScanHelpers);
    std::vector<std::uint8_t> buf(P);
    // Entries gathered before a file error are entered all the same: what was read is kept.
    try {
        while (services.IsProcessRunning()) {
            const auto* chunk = chunks->Next();
            if (!chunk) break;
            const std::uint64_t pos = chunk->pos;
            for (const PageMark& mark : *chunk->extra) {
                if (!mark.bIntact) {
                    if (damagedResumeAt) continue;
                    if (damaged.size() >= g_cMaxDamagedLeaves) {
                        damagedResumeAt = pos + mark.off;
                        continue;
                    }
                    DamagedLeaf d{pos + mark.off, DamagedLeaf::kNotKept, mark.ptype};
                    if (damagedBytes.size() + P <= g_cbDamagedBytesKept) {
                        if (damagedBytes.empty()) damagedBytes.reserve(g_cbDamagedBytesKept);
                        d.iKept = static_cast<std::uint32_t>(damagedBytes.size() / P);
                        const std::uint8_t* p = chunk->data + mark.off;
                        damagedBytes.insert(damagedBytes.end(), p, p + P);
                    }
                    damaged.push_back(d);
                    continue;
                }
                const std::uint8_t* p = chunk->data + mark.off;
                const std::uint8_t ptype = mark.ptype;
                const ByteReader page(p, P);
                btree_detail::StoreTail<L>(e, page);
                auto info = ReadBTreePageInfo<L>(page);
                if (!info) continue;
                CopyRank rank;
                rank.bid = *ReadId<L>(page, L::kPtypeOffset + T::kPageBid);
                audit.Intact(pos + mark.off, rank.bid, ptype, page, *info);
                if (info->cLevel != 0) continue;
                const std::int64_t ib = Unadjusted(pos + mark.off, e.m_llAdjustment);
                rank.bSigOk = ib >= 0 && FormatSig(static_cast<std::uint64_t>(ib), rank.bid) ==
                                             GetLe<std::uint16_t>(p + L::kPtypeOffset + T::kPageSig);
                if (ptype == kPtypeNBT) {
                    if (info->cEnt <= kMaxNodeLeafEntries<L>) index.EnterNodes(page, info->cEnt, rank);
                } else if (info->cEnt <= kMaxBlockLeafEntries<L>) {
                    index.EnterBlocks(page, info->cEnt, rank);
                }
            }
            progress.At(pos + chunk->cb);
        }
        chunks.reset();  // the helpers end (after a stop, those reading ahead finish first)
        index.Flush();
        // A leaf that fails its CRC is not thrown away whole where no intact copy lists its
        // entries: each entry that checks out on its own is taken (blocks found where they
        // are said to lie, nodes whose blocks are indexed), so one flipped byte in a leaf costs
        // at most its own entry, and this scan never finds less than the B-tree walk.
        std::vector<DamagedLeaf> batch;
        std::vector<std::uint8_t> chunkBuf;
        std::vector<PageMark> marks;
        const std::size_t cMaxBatch = std::max<std::size_t>(g_cMaxDamagedLeaves, 1);
        // The leaves of one type from `from` on, up to the most that may be held, found
        // again into batch as the scan found them; answers where the next batch starts
        // (size: none).
        auto findAgain = [&](std::uint64_t from, std::uint8_t want) -> std::uint64_t {
            batch.clear();
            if (chunkBuf.empty()) chunkBuf.resize(kScanChunk);
            for (std::uint64_t at = from; at < size;) {
                if (!services.IsProcessRunning()) return size;
                const std::uint64_t left = size - at;
                const std::size_t cb = left >= kScanChunk
                                           ? kScanChunk
                                           : static_cast<std::size_t>((left + P - 1) / P * P);
                read(at, chunkBuf.data(), cb);
                look(at, chunkBuf.data(), cb, marks);
                for (const PageMark& mark : marks) {
                    if (mark.bIntact || mark.ptype != want) continue;
                    if (batch.size() >= cMaxBatch) return at + mark.off;
                    batch.push_back(DamagedLeaf{at + mark.off, DamagedLeaf::kNotKept, mark.ptype});
                }
                at += cb;
            }
            return size;
        };
        auto enterDamaged = [&](const std::vector<DamagedLeaf>& leaves, std::uint8_t want) {
            for (const DamagedLeaf& d : leaves) {
                if (!services.IsProcessRunning()) break;
                if (d.ptype != want) continue;
                const std::uint8_t* p = buf.data();
                if (d.iKept != DamagedLeaf::kNotKept)
                    p = damagedBytes.data() + std::size_t{d.iKept} * P;
                else
                    e.m_fileOst.ReadAt(d.pos, buf.data(), P);
                const ByteReader page(p, P);
                auto info = ReadBTreePageInfo<L>(page);
                if (!info || !DamagedLeafShapeHolds<L>(p, want)) continue;
                if (want == kPtypeBBT)
                    index.EnterDamagedBlocks(
                        page, std::min<std::uint32_t>(info->cEnt, kMaxBlockLeafEntries<L>));
                else
                    index.EnterDamagedNodes(
                        page, std::min<std::uint32_t>(info->cEnt, kMaxNodeLeafEntries<L>));
            }
        };
        for (int pass = 0; pass < 2 && (!damaged.empty() || damagedResumeAt); ++pass) {
            const std::uint8_t want = pass == 0 ? kPtypeBBT : kPtypeNBT;
            enterDamaged(damaged, want);
            // Every block leaf before every node leaf, in file order, however many there are.
            for (std::uint64_t at = damagedResumeAt.value_or(size); at < size;) {
                at = findAgain(at, want);
                enterDamaged(batch, want);
            }
            index.Flush();
        }
    } catch (...) {
        index.Flush();
        throw;
    }
    decltype(damagedBytes)().swap(damagedBytes);
    // The file's own index against what was found: the pages it lists that failed.
    if (services.IsProcessRunning()) {
        IndexAuditResult audited = audit.Walk(e.m_fileOst, size, e.m_llAdjustment);
        e.m_scanFacts.bIndexAudited = audited.bKnown;
        e.m_scanFacts.cLostIndexPages = audited.cLostPages;
        e.m_scanFacts.cLostNodePagesPastEnd = audited.cLostPagesPastEnd;
        e.m_scanFacts.cItemsOfDamagedId = CountItemsOfDamagedId<L>(
            e.m_fileOst, audited.damagedIdLeaves, [&e](std::uint64_t nid) { return e.m_mapNodeIndex.count(nid) != 0; });
        e.m_vecLiveNodeLeaves = std::move(audited.nodeLeaves);
        e.m_vecLostNodePages = std::move(audited.lostNodePages);
    }
    audit = IndexAudit<L>();  // its pages and links go with the scan's other working arrays
    e.m_mapNodeIndex.try_emplace(PstClass::kIndexSentinel, PstClass::kNodeSentinelNumber);
    // The scan's working arrays lie between the chunks of the indexes: freed, their pages
    // would stay resident for the rest of the run.
    index.Release();
    ReturnFreedMemory();
    return 1;
}

// One block as its trailer describes it, during a walk over the file's block grid.
struct TrailerBlockView {
    std::uint64_t pos = 0;        // raw offset of the block's first stored byte
    std::uint64_t bid = 0;        // as the trailer holds it
    std::uint16_t cb = 0;         // stored bytes
    const std::uint8_t* data = nullptr;     // the cb stored bytes
    const std::uint8_t* trailer = nullptr;  // the trailer's first byte
};

// The threads the Deep carving and its walks over the file use (0: one per core).
inline unsigned CarveThreads(const PstClass& e) { return ThreadsFor(e.m_nCarveThreads); }

namespace scan_detail {
// Bytes of the file each thread of a walk over the file takes at once (the trailer walks
// round it up to whole block units). Tests make it small so that blocks, heaps and the
// blocks of one XBLOCK fall on both sides of a range's edge.
inline std::uint64_t g_cbCarveRange = kScanChunk;
}  // namespace scan_detail

// The unit ends E in (cs, ce], E - cs a multiple of the block alignment, of a walk over
// the block grid (see WalkBlockTrailers), in the bytes buf that hold the file from base
// (base <= cs - the longest block unit, or the grid's start) to ce. Answers false when
// fnFound ended the walk.
template <class L, class Want, class Found>
bool WalkTrailerUnits(const std::uint8_t* buf, std::uint64_t base, std::uint64_t cs, std::uint64_t ce,
                      std::int64_t llAdjustment, Want& fnWant, Found& fnFound) {
    using namespace scan_detail;
    using T = TrailerAt<L>;
    constexpr std::uint64_t A = T::kBlockAlign;
    constexpr std::uint64_t M = T::kMaxBlockUnit;
    for (std::uint64_t E = cs + A; E <= ce; E += A) {
        const std::uint8_t* t = buf + (E - base) - T::kBlockTrailer;
        TrailerBlockView v;
        v.trailer = t;
        v.bid = static_cast<std::uint64_t>(GetLe<typename L::Id>(t + T::kBlockBid));
        v.cb = GetLe<std::uint16_t>(t + T::kBlockCb);
        const std::uint64_t unit = BlockUnitSize<L>(v.cb);
        if (unit > M || unit > E - base) continue;
        v.pos = E - unit;
        v.data = buf + (v.pos - base);
        if (!fnWant(static_cast<const TrailerBlockView&>(v))) continue;
        const bool bCrc = FormatCrc(v.data, v.cb) == GetLe<std::uint32_t>(t + T::kBlockCrc);
        const std::int64_t ib = Unadjusted(v.pos, llAdjustment);
        const bool bSig = ib >= 0 && FormatSig(static_cast<std::uint64_t>(ib), v.bid) ==
                                         GetLe<std::uint16_t>(t + T::kBlockSig);
        if (!bCrc && !bSig) continue;  // a chance match
        if (!fnFound(static_cast<const TrailerBlockView&>(v), (bCrc ? 2 : 0) + (bSig ? 1 : 0)))
            return false;
    }
    return true;
}

// Walks the block grid (units of the layout's block alignment, starting at g0) of the
// whole file. At the end of every unit it reads the trailer that would end a block there;
// where the stored size fits, fnWant(view) (a cheap test of BID or first bytes) decides
// whether the block is worth a check, and the block is kept when the CRC of its stored
// bytes or the trailer's signature (for the offset less llAdjustment) confirms it.
// The file is cut into ranges of unit ends, each read with room for the longest block
// that ends in it and walked on one of nThreads threads, where fnWant and
// fnKeep(view, nRank, events) run (so both may only read what they share): fnKeep turns a
// kept block (nRank: 2 for the CRC, +1 for the signature) into entries it appends to
// its range's vector of Event. fnTake(Event&) gets them on the calling thread, in file
// order of the blocks' ends, the order of a walk on one thread; it answers false to end
// the walk. Polls the job's running flag once per range; a file error reaches the caller
// after the entries of the ranges before it.
template <class L, class Event, class Want, class Keep, class Take>
void WalkBlockTrailers(PstClass& e, std::uint64_t g0, std::int64_t llAdjustment, unsigned nThreads,
                       Want&& fnWant, Keep&& fnKeep, Take&& fnTake) {
    using namespace scan_detail;
    using T = TrailerAt<L>;
    constexpr std::uint64_t A = T::kBlockAlign;
    constexpr std::uint64_t M = T::kMaxBlockUnit;
    const std::uint64_t size = e.m_fileOst.Length();
    AppServices& services = *e.m_pServices;
    const std::uint64_t cbRange = std::max<std::uint64_t>(A, (std::min(g_cbCarveRange, size) + A - 1) / A * A);
    ForEachRangeInOrder(
        g0, size, cbRange, nThreads, [] { return std::vector<std::uint8_t>(); },
        [&](std::vector<std::uint8_t>& buf, std::uint64_t cs, std::uint64_t ce) {
            // Every block ending in the range lies in [base, ce).
            const std::uint64_t base = cs - std::min<std::uint64_t>(cs - g0, M);
            buf.resize(static_cast<std::size_t>(ce - base));
            e.m_fileOst.ReadAt(base, buf.data(), buf.size());
            std::vector<Event> events;
            auto keep = [&](const TrailerBlockView& v, int nRank) {
                fnKeep(v, nRank, events);
                return true;
            };
            WalkTrailerUnits<L>(buf.data(), base, cs, ce, llAdjustment, fnWant, keep);
            return events;
        },
        [&](std::uint64_t, std::uint64_t, std::vector<Event>& events) {
            if (!services.IsProcessRunning()) return false;
            for (Event& ev : events)
                if (!fnTake(ev)) return false;
            return true;
        });
}

// A block found by its trailer, the best copy where several were found.
struct FoundBlock {
    std::uint64_t pos = 0;
    std::uint64_t bid = 0;
    std::uint16_t cb = 0;
    int nRank = 0;
};

// Finds the blocks whose keys are wanted by their trailers (see WalkBlockTrailers). Where
// a block lies twice, a copy that passes both tests beats one that passes one; equal
// copies keep the first in the file. Ends early once every wanted block has a copy that
// passes both. Answers key -> block.
template <class L>
std::unordered_map<std::uint64_t, FoundBlock> FindBlocksByTrailer(
    PstClass& e, const std::unordered_set<std::uint64_t>& wanted, std::uint64_t g0,
    std::int64_t llAdjustment, unsigned nThreads = 1) {
    std::unordered_map<std::uint64_t, FoundBlock> found;
    if (wanted.empty()) return found;
    // A 64 K-bit filter in front of the set: nearly every unit end fails it at once.
    std::vector<std::uint64_t> filter(1024, 0);
    auto bit = [](std::uint64_t key) {
        const std::uint64_t h = (key >> 2) * 0x9E3779B97F4A7C15ULL;
        return static_cast<std::size_t>(h >> 48);
    };
    for (std::uint64_t k : wanted) filter[bit(k) >> 6] |= std::uint64_t{1} << (bit(k) & 63);
    std::size_t cSure = 0;  // blocks whose copy passed both tests: nothing can beat them
    WalkBlockTrailers<L, FoundBlock>(
        e, g0, llAdjustment, nThreads,
        [&](const TrailerBlockView& v) {
            const std::uint64_t key = PstClass::BlockKey(v.bid);
            return (filter[bit(key) >> 6] >> (bit(key) & 63) & 1) && wanted.count(key);
        },
        [](const TrailerBlockView& v, int nRank, std::vector<FoundBlock>& out) {
            out.push_back(FoundBlock{v.pos, v.bid, v.cb, nRank});
        },
        [&](const FoundBlock& c) {
            auto [it, bNew] = found.try_emplace(PstClass::BlockKey(c.bid), c);
            if (!bNew) {
                if (c.nRank <= it->second.nRank) return true;
                it->second = c;
            }
            if (c.nRank == 3) ++cSure;
            return cSure < wanted.size();
        });
    return found;
}

// Finds the blocks of m_mapMissingBlocks by their trailers: at the end of every aligned
// unit of the file's block grid it reads the trailer's BID, and where that is one of the
// missing blocks, takes the block to start where its stored size says, provided the
// size fits and the CRC of the stored bytes or the trailer's signature confirms it.
// This finds blocks of every kind and encoding (the trailer is never encoded), each once,
// at the offset where it starts. Found blocks are appended to the block-record file in
// file order. Always 1; a file error reaches the caller.
template <class L>
int ScanForMissingBlocksAs(PstClass& e) {
    using namespace scan_detail;
    std::unordered_set<std::uint64_t> wanted;
    for (const auto& [bid, v] : e.m_mapMissingBlocks) {
        const std::uint64_t key = PstClass::BlockKey(bid);
        if (key == 0 || key == PstClass::kIndexSentinel || e.m_mapBlockIndex.count(key)) continue;
        wanted.insert(key);
    }
    const std::uint64_t g0 = GridStart(e.m_llAdjustment, 0, TrailerAt<L>::kBlockAlign);
    const auto found = FindBlocksByTrailer<L>(e, wanted, g0, e.m_llAdjustment);
    if (!found.empty()) {
        std::vector<const FoundBlock*> order;
        order.reserve(found.size());
        for (const auto& [key, c] : found) order.push_back(&c);
        std::sort(order.begin(), order.end(),
                  [](const FoundBlock* a, const FoundBlock* b) { return a->pos < b->pos; });
        btree_detail::BlockRecordBatch batch(e);
        batch.Reserve(order.size());
        for (const FoundBlock* c : order) {
            const BbtRecord rec{c->bid,
                                static_cast<std::uint64_t>(Unadjusted(c->pos, e.m_llAdjustment)),
                                c->cb, 0, 0};
            if (batch.Add(rec)) e.m_bbtRecordCurrent = rec;
        }
        batch.Flush();
    }
    e.m_mapBlockIndex.try_emplace(PstClass::kIndexSentinel,
                                  static_cast<std::uint32_t>(PstClass::kNodeSentinelNumber));
    e.m_mapMissingBlocks.clear();
    // A file cut short may have lost the node pages of items whose blocks it still holds:
    // counted only where the file's own node tree had pages in the missing part (or where
    // no tree was found to tell), since a whole file holds such blocks too (those of
    // embedded messages, of items deleted long ago).
    const ScanFacts& f = e.m_scanFacts;
    if (f.cbMissing != 0 && (!f.bIndexAudited || f.cLostNodePagesPastEnd != 0))
        e.m_scanFacts.cUnlistedItems = CountUnlistedItemBlocks(e);
    if (e.m_pServices->IsProcessRunning()) {
        AccountListedItems(e);
        AccountRowsWithoutData(e);
        NoteListedNothing(e);
    }
    // Counted: the live leaves are not read again.
    std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(e.m_vecLiveNodeLeaves);
    std::vector<std::uint64_t>().swap(e.m_vecLostNodePages);
    return 1;
}

}  // namespace qv
