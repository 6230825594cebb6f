#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// Node and block B-tree walks, written once over the layout traits. The slots of the
// Unicode and ANSI engines forward here; recursion goes back through the engine's own
// operation (ChildReader), so a derived engine's replacement stays in charge.
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/PstClass.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/disk/disk_trailers.h"

namespace qv {

inline const std::u16string kBTreeFailureText =
    u"This file is Corrupted or This file is not 64 bit version file.please run in another mode";
// The ANSI engine's two notices: a node-tree root that lies beyond the end of the file,
// and one that cannot be walked (wrong type, more entries than a page holds).
inline const std::u16string kAnsiRootPastEndText =
    u"file is not of 32 bit version ,please run in 64 bit version ";
inline const std::u16string kAnsiRootUnusableText =
    u"file is not of 32 bit version,please run in 64 bit version";

using ChildReader = int (*)(PstClass&, std::uint64_t);

// Child readers that go back through the engine's slots, so that the engine's own page
// reader (the ANSI one in an ANSI engine) reads every level.
inline int NodePageSlot(PstClass& e, std::uint64_t ib) { return e.ReadNodeBTreePage(ib); }
inline int BlockPageSlot(PstClass& e, std::uint64_t ib) { return e.ReadBlockBTreePage(ib); }

enum class TreeKind { Node, Block };

// The root page offset that the header names (BREF.ib), widened from the layout's width.
template <class L>
std::uint64_t HeaderRoot(const std::uint8_t* pHeader, TreeKind k) {
    const std::size_t at = k == TreeKind::Node ? L::kHeaderNbtRoot : L::kHeaderBbtRoot;
    return static_cast<std::uint64_t>(GetLe<typename L::Id>(pHeader + at));
}

namespace btree_detail {

// Adjusted position of an offset taken from the file; nullopt when it is negative or
// does not fit.
inline std::optional<std::uint64_t> Adjusted(const PstClass& e, std::uint64_t ib) {
    if (ib > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    std::int64_t pos = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(ib), e.m_llAdjustment, &pos) || pos < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(pos);
}

// Keeps the page tails that other parts of the engine read up to date.
template <class L>
void StoreTail(PstClass& e, const ByteReader& page) {
    if constexpr (L::kWide && L::kPageSize == 512) {
        if (auto t = PageTail::Read(page, PageTail::kPageOffset)) e.m_pageTail = *t;
    } else if constexpr (L::kWide) {
        if (auto t = PageTail4K::Read(page, PageTail4K::kPageOffset)) e.m_pageTail4K = *t;
    }
}

// Reads the whole page at the unadjusted offset into buf. False when the offset is
// unusable or the page's counts lie beyond the end of the file.
template <class L>
bool ReadWholePage(PstClass& e, std::uint64_t ibPage, std::vector<std::uint8_t>& buf,
                   std::uint64_t& pos) {
    auto p = Adjusted(e, ibPage);
    if (!p || *p > e.m_llFileSize || e.m_llFileSize - *p < L::kCountOffset) return false;
    pos = *p;
    buf.assign(L::kPageSize, 0);
    return e.ReadRaw(pos, buf.data(), buf.size());  // a page cut by the end reads as zeros
}

// The page has not been entered before in this walk: a cycle or a page named twice ends
// that branch.
inline bool EnterPage(PstClass& e, std::uint64_t pos) {
    return e.m_btreeWalk.visited.insert(pos).second;
}

// What a page holds, told from its contents rather than its level byte alone, so that a
// damaged level byte (or a parent whose level is off by one) does not cost a good page.
enum class PageKind { Intermediate, Leaf };

// The page at ib (unadjusted) is the page a BTENTRY names: aligned, inside the file, of
// the tree's type (repeated), with the BID the entry gives it in its trailer.
template <class L>
bool IsTreePageAt(PstClass& e, std::uint64_t ib, std::uint64_t bid, std::uint8_t ptype) {
    using T = TrailerAt<L>;
    if (ib == 0 || ib % L::kPageSize != 0) return false;
    auto p = Adjusted(e, ib);
    if (!p || *p > e.m_llFileSize || e.m_llFileSize - *p < L::kPageSize) return false;
    std::uint8_t t[T::kPageBid + sizeof(typename L::Id)] = {};
    if (!e.ReadRaw(*p + L::kPtypeOffset, t, sizeof t)) return false;
    return t[0] == ptype && t[1] == ptype &&
           static_cast<std::uint64_t>(GetLe<typename L::Id>(t + T::kPageBid)) == bid;
}

// How many entries, read as BTENTRYs, name pages of the same tree. Only aligned offsets
// cost a read, so a leaf's entries (which rarely look aligned) are told apart cheaply.
template <class L>
std::uint32_t CountChildPages(PstClass& e, const ByteReader& page, std::uint32_t cEnt,
                              std::uint8_t ptype) {
    if (cEnt == 0 || cEnt > kMaxIntermediateEntries<L>) return 0;
    std::uint32_t cGood = 0;
    for (std::uint32_t i = 0; i < cEnt; ++i) {
        auto child = ReadBtEntryChild<L>(page, i);
        auto bid = ReadId<L>(page, i * L::kBtEntrySize + sizeof(typename L::Id));
        if (child && bid && IsTreePageAt<L>(e, *child, *bid, ptype)) ++cGood;
    }
    return cGood;
}

// The block an entry names ends in a trailer that repeats its BID and size.
template <class L>
bool BlockTrailerMatches(PstClass& e, const BlockLeafEntry& b) {
    using T = TrailerAt<L>;
    auto at = Adjusted(e, b.ib);
    if (!at) return false;
    const std::uint64_t end = *at + (b.cb + T::kBlockTrailer + T::kBlockAlign - 1) / T::kBlockAlign *
                                        T::kBlockAlign;
    if (end > e.m_llFileSize) return false;
    std::uint8_t t[T::kBlockTrailer] = {};
    if (!e.ReadRaw(end - T::kBlockTrailer, t, sizeof t)) return false;
    return GetLe<std::uint16_t>(t + T::kBlockCb) == b.cb &&
           static_cast<std::uint64_t>(GetLe<typename L::Id>(t + T::kBlockBid)) == b.bid;
}

// The entries, read as leaf entries, are in rising key order with fields a leaf can
// hold: node ids of 32 bits; for blocks, most of them found where the entries say.
template <class L, bool bNode>
bool HoldsLeafEntries(PstClass& e, const ByteReader& page, std::uint32_t cEnt) {
    if (cEnt > (bNode ? kMaxNodeLeafEntries<L> : kMaxBlockLeafEntries<L>)) return false;
    std::uint64_t prev = 0;
    std::uint32_t cFound = 0;
    for (std::uint32_t j = 0; j < cEnt; ++j) {
        std::uint64_t key = 0;
        if constexpr (bNode) {
            auto n = ReadNodeLeafEntry<L>(page, j);
            if (!n || (n->nid >> 32) != 0 || n->nid == 0) return false;
            key = n->nid;
        } else {
            auto b = ReadBlockLeafEntry<L>(page, j);
            if (!b) return false;
            key = PstClass::BlockKey(b->bid);
            if (BlockTrailerMatches<L>(e, *b)) ++cFound;
        }
        if (j > 0 && key <= prev) return false;
        prev = key;
    }
    if constexpr (bNode) return true;
    else return cFound > 0 && 2 * cFound >= cEnt;
}

// A page whose entries mostly name pages of its own tree is intermediate, whatever its
// level byte says; one that names none and holds leaf entries is a leaf even when its
// level byte says otherwise. Anything in between is taken as its level byte says.
template <class L, bool bNode>
PageKind KindOfPage(PstClass& e, const ByteReader& page, const BTreePageInfo& info) {
    const std::uint32_t cChildren =
        CountChildPages<L>(e, page, info.cEnt, bNode ? kPtypeNBT : kPtypeBBT);
    if (cChildren > 0 && 2 * cChildren >= info.cEnt) return PageKind::Intermediate;
    if (info.cLevel == 0) return PageKind::Leaf;
    if (cChildren == 0 && HoldsLeafEntries<L, bNode>(e, page, info.cEnt)) return PageKind::Leaf;
    return PageKind::Intermediate;
}

template <class L>
void EnterNodeLeaf(PstClass& e, const ByteReader& page, std::uint32_t cEnt) {
    for (std::uint32_t j = 0; j < cEnt; ++j) {
        auto n = ReadNodeLeafEntry<L>(page, j);
        if (!n) break;
        e.m_nodeCurrent.nid = n->nid;
        e.m_nodeCurrent.bidData = n->bidData;
        e.m_nodeCurrent.bidSub = n->bidSub;
        e.m_nodeCurrent.nidParent = n->nidParent;
        e.m_nodeCurrent.iFirstChild = e.m_nodeCurrent.iParent = e.m_nodeCurrent.iNextSibling =
            kNoLink;
        auto [it, bNew] =
            e.m_mapNodeIndex.try_emplace(n->nid, static_cast<std::int32_t>(e.m_llNodeCount));
        if (bNew) {
            e.m_vecNodes.push_back(e.m_nodeCurrent);
            ++e.m_llNodeCount;
        }
    }
}

// Every write to the block-record file goes through here. A write that fails is the
// temporary folder's failure, not the mailbox file's: it is kept in the scan's facts, so
// that the scan says so instead of blaming the page or the file it was reading.
inline void WriteBlockRecords(PstClass& e, std::uint64_t offset, const void* p, std::size_t cb) {
    try {
        e.m_fileTemp.WriteAt(offset, p, cb);
    } catch (const WriteError& x) {
        if (e.m_scanFacts.nWorkFileErrno == 0) e.m_scanFacts.nWorkFileErrno = x.Errno() != 0 ? x.Errno() : EIO;
        throw;
    }
}

// New block records entered into the index and appended to the block-record file with
// one write. Should the write fail, the keys are taken back out, so the index never names
// a record that is not in the file.
class BlockRecordBatch {
public:
    explicit BlockRecordBatch(PstClass& e) : m_e(e), m_llFirst(e.m_llBlockRecordCount) {}
    BlockRecordBatch(const BlockRecordBatch&) = delete;
    BlockRecordBatch& operator=(const BlockRecordBatch&) = delete;

    // Room for n more records (a leaf's count, bounded by the layout), so that a leaf's
    // records are gathered without growing the buffers record by record.
    void Reserve(std::size_t n) {
        m_keys.reserve(m_keys.size() + n);
        m_out.reserve(m_out.size() + n * BbtRecord::kDiskSize);
    }

    // Enters the record unless its block is in the index already; false when it was.
    bool Add(const BbtRecord& rec) {
        const std::uint64_t key = PstClass::BlockKey(rec.bid);
        if (m_e.m_llBlockRecordCount >= PstClass::kMaxBlockRecordCount) return false;
        auto [it, bNew] =
            m_e.m_mapBlockIndex.try_emplace(key, static_cast<std::uint32_t>(m_e.m_llBlockRecordCount));
        if (!bNew) return false;
        m_keys.push_back(key);
        m_out.resize(m_out.size() + BbtRecord::kDiskSize);
        rec.Write(m_out.data() + m_out.size() - BbtRecord::kDiskSize);
        ++m_e.m_llBlockRecordCount;
        return true;
    }

    // Writes the records entered so far; the batch then gathers the next ones.
    void Flush() {
        if (m_out.empty()) return;
        try {
            WriteBlockRecords(m_e, static_cast<std::uint64_t>(m_llFirst - 1) * BbtRecord::kDiskSize,
                              m_out.data(), m_out.size());
        } catch (...) {
            m_e.m_mapBlockIndex.EraseKeys(m_keys);
            m_e.m_llBlockRecordCount = m_llFirst;
            m_out.clear();
            m_keys.clear();
            throw;
        }
        m_out.clear();
        m_keys.clear();
        m_llFirst = m_e.m_llBlockRecordCount;
    }

    // Writes once enough records are gathered (a batch open for a whole tree walk).
    void FlushIfLarge() {
        constexpr std::size_t kLarge = std::size_t{64} << 10;
        if (m_out.size() >= kLarge) Flush();
    }

private:
    PstClass& m_e;
    std::int64_t m_llFirst;
    std::vector<std::uint8_t> m_out;
    std::vector<std::uint64_t> m_keys;
};

// Enters a leaf's new blocks (see BlockRecordBatch): into the walk's batch when one is
// open, else written at once.
template <class L>
void EnterBlockLeaf(PstClass& e, const ByteReader& page, std::uint32_t cEnt) {
    std::optional<BlockRecordBatch> own;
    BlockRecordBatch* batch = e.m_btreeWalk.pBlockBatch;
    if (!batch) batch = &own.emplace(e);
    batch->Reserve(cEnt);
    for (std::uint32_t j = 0; j < cEnt; ++j) {
        auto b = ReadBlockLeafEntry<L>(page, j);
        if (!b) break;
        e.m_bbtRecordCurrent = BbtRecord{b->bid, b->ib, b->cb, b->cRef, b->dwPadding};
        batch->Add(e.m_bbtRecordCurrent);
    }
    if (own) own->Flush();
    else batch->FlushIfLarge();
}

// The batch of a block tree's walk, open while it lives. What it still holds when the
// walk ends another way than through Flush is written, or on failure taken back out of
// the index, so that no record is lost or named without being in the file.
class OpenBlockBatch {
public:
    explicit OpenBlockBatch(PstClass& e)
        : m_e(e), m_batch(e), m_pOuter(std::exchange(e.m_btreeWalk.pBlockBatch, &m_batch)) {}
    ~OpenBlockBatch() {
        m_e.m_btreeWalk.pBlockBatch = m_pOuter;
        try {
            m_batch.Flush();
        } catch (...) {
        }
    }
    OpenBlockBatch(const OpenBlockBatch&) = delete;
    OpenBlockBatch& operator=(const OpenBlockBatch&) = delete;

    void Flush() { m_batch.Flush(); }

private:
    PstClass& m_e;
    BlockRecordBatch m_batch;
    BlockRecordBatch* m_pOuter;
};

// Some node of the node index has its data block in the block index. True as well when
// no node is listed yet (the block tree loaded on its own).
inline bool AnyNodeBlockIndexed(const PstClass& e) {
    if (e.m_vecNodes.size() <= 1) return true;
    for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i) {
        const std::uint64_t bid = e.m_vecNodes[i].bidData;
        if (bid == 0) continue;
        if (e.m_mapBlockIndex.count(bid) || e.m_mapBlockIndex.count(PstClass::BlockKey(bid)))
            return true;
    }
    return false;
}

}  // namespace btree_detail

// A node page is read as it stands, whatever its checksum says (its entries may all be
// sound); one whose checksum fails is counted, since the nodes a damaged count or entry
// took from it are in no index and nothing else tells of them.
template <class L>
void NoteNodePageChecksum(PstClass& e, const std::uint8_t* page) {
    if (IntactPageType<L>(page) == 0) ++e.m_scanFacts.cNodePagesFailingChecksum;
}

// One B-tree page of kind K and, through readChild, its children. 0 handled, skipped or
// stopped; -1 unusable (beyond the file). A node page of another type is unusable and an
// unusable child ends that page only; a block page of another type is skipped and an
// unusable child fails the whole load. Every page that fails its checks, whether skipped
// or unusable, is counted in the scan's facts: the items it lists are missing.
template <class L, TreeKind K>
int ReadBTreePageAs(PstClass& e, std::uint64_t ibPage, ChildReader readChild) {
    using namespace btree_detail;
    constexpr bool bNode = K == TreeKind::Node;
    if (!e.m_pServices->IsProcessRunning()) return 0;
    auto bad = [&e](int result) {
        ++e.m_scanFacts.cBadIndexPages;
        if constexpr (bNode) ++e.m_scanFacts.cBadNodePages;
        return result;
    };
    try {
        std::vector<std::uint8_t> buf;
        std::uint64_t pos = 0;
        if (!ReadWholePage<L>(e, ibPage, buf, pos)) return bad(-1);
        const ByteReader page(buf.data(), buf.size());
        StoreTail<L>(e, page);
        auto info = ReadBTreePageInfo<L>(page);
        if (!info) return bad(-1);
        if (info->ptype != (bNode ? kPtypeNBT : kPtypeBBT)) return bad(bNode ? -1 : 0);
        if (!EnterPage(e, pos)) return 0;
        if (KindOfPage<L, bNode>(e, page, *info) == PageKind::Intermediate) {
            if (info->cEnt > kMaxIntermediateEntries<L>) return bad(0);
            if constexpr (bNode) NoteNodePageChecksum<L>(e, buf.data());
            for (std::uint32_t i = 0; i < info->cEnt; ++i) {
                auto child = ReadBtEntryChild<L>(page, i);
                if (!child) break;
                // An unusable node child costs its own entries only (it is counted): the
                // pages after it are read, so that one damaged leaf does not take the
                // nodes of its healthy siblings with it.
                if (readChild(e, *child) == -1) {
                    if constexpr (!bNode) return -1;
                }
            }
            return 0;
        }
        if constexpr (bNode) {
            if (info->cEnt > kMaxNodeLeafEntries<L>) return bad(0);
            NoteNodePageChecksum<L>(e, buf.data());
            EnterNodeLeaf<L>(e, page, info->cEnt);
        } else {
            if (info->cEnt > kMaxBlockLeafEntries<L>) return bad(0);
            EnterBlockLeaf<L>(e, page, info->cEnt);
        }
        return 0;
    } catch (const WriteError&) {
        return -1;  // the records could not be kept: the load fails, the page is not to blame
    } catch (const FileError&) {
        return bad(-1);
    } catch (const std::bad_alloc&) {
        return bad(-1);
    }
}

// One node B-tree page and, through readChild, its children.
template <class L>
int ReadNodeBTreePageAs(PstClass& e, std::uint64_t ibPage, ChildReader readChild) {
    return ReadBTreePageAs<L, TreeKind::Node>(e, ibPage, readChild);
}

// One block B-tree page and its children.
template <class L>
int ReadBlockBTreePageAs(PstClass& e, std::uint64_t ibPage, ChildReader readChild) {
    return ReadBTreePageAs<L, TreeKind::Block>(e, ibPage, readChild);
}

// The notice of a root that cannot be walked. The ANSI engine names a root beyond the
// end of the file apart from one that is no usable page.
template <class L>
const std::u16string& RootFailureText(bool bRootInFile) {
    if constexpr (L::kWide) return kBTreeFailureText;
    else return bRootInFile ? kAnsiRootUnusableText : kAnsiRootPastEndText;
}

// Walks a root page: its entries one by one, or the root itself when it is a leaf.
// The root offset stays a local value: the header keeps what the file says, so a second
// load adjusts it once again from the same value, never twice.
template <class L, TreeKind K>
int LoadBTreeAs(PstClass& e, std::uint64_t ibRoot, ChildReader readPage) {
    using namespace btree_detail;
    // Each load starts and ends with an empty walk, so later direct page reads (the page
    // scan) are not refused as revisits.
    struct WalkReset {
        PstClass& e;
        explicit WalkReset(PstClass& r) : e(r) { Clear(); }
        ~WalkReset() { Clear(); }
        void Clear() { e.m_btreeWalk.visited.clear(); }
    } reset(e);
    try {
        const std::uint64_t len = e.m_fileOst.Length();
        std::optional<OpenBlockBatch> batch;
        if constexpr (K == TreeKind::Block) batch.emplace(e);

        std::vector<std::uint8_t> buf(L::kPageSize, 0);
        auto root = Adjusted(e, ibRoot);
        const bool bInFile = root && *root <= len && len - *root > L::kCountOffset;
        if constexpr (K == TreeKind::Block) {
            if (!bInFile) return 0;  // a root beyond the file: no tail to reuse, no message
        }
        if (bInFile) e.ReadRaw(*root, buf.data(), buf.size());
        const ByteReader page(buf.data(), buf.size());
        StoreTail<L>(e, page);
        auto info = ReadBTreePageInfo<L>(page);
        auto fail = [&e, bInFile] {
            // A load ended by a failed write to the block-record file says nothing of the
            // file: the scan's facts tell the temporary folder's failure.
            if (e.m_scanFacts.nWorkFileErrno == 0)
                e.m_pServices->Notice(NoticeKind::Warning, RootFailureText<L>(bInFile));
            return 0;
        };
        if constexpr (K == TreeKind::Node) {
            if (!info || info->ptype != kPtypeNBT) return fail();
        } else if (!info) {
            return fail();
        }

        if (KindOfPage<L, K == TreeKind::Node>(e, page, *info) == PageKind::Leaf) {
            // A root that is itself a leaf: read it as one.
            if (e.m_pServices->IsProcessRunning() && readPage(e, ibRoot) == -1) return fail();
        } else {
            if (info->cEnt > kMaxIntermediateEntries<L>) return fail();
            if constexpr (K == TreeKind::Node) NoteNodePageChecksum<L>(e, buf.data());
            e.m_btreeWalk.visited.insert(*root);
            for (std::uint32_t i = 0; i < info->cEnt; ++i) {
                if (!e.m_pServices->IsProcessRunning()) break;
                auto child = ReadBtEntryChild<L>(page, i);
                if (!child) break;
                // A node page directly under the root that is unusable costs its own
                // entries only, as one deeper down does (the page reader counts it).
                if (readPage(e, *child) == -1) {
                    if constexpr (K == TreeKind::Block) return fail();
                }
            }
            // Nothing the root lists survived: the index cannot be read at all.
            if constexpr (K == TreeKind::Node) {
                if (e.m_pServices->IsProcessRunning() && e.m_vecNodes.size() <= 1) return fail();
            }
        }
        // A walk that found nothing any listed node can use is a failure, not an empty
        // success: the user is to be sent to another mode.
        if constexpr (K == TreeKind::Block) {
            // A failed write fails the load, as it does when a leaf's write fails.
            try {
                batch->Flush();
            } catch (const FileError&) {
                return fail();
            }
            if (e.m_pServices->IsProcessRunning() && !AnyNodeBlockIndexed(e)) return fail();
        }
        if constexpr (K == TreeKind::Node)
            e.m_mapNodeIndex.try_emplace(PstClass::kIndexSentinel, PstClass::kNodeSentinelNumber);
        else
            e.m_mapBlockIndex.try_emplace(PstClass::kIndexSentinel,
                                          static_cast<std::uint32_t>(e.m_llBlockRecordCount));
        return 1;
    } catch (const FileError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Node-tree load: file size, the dummy node 0, then the walk.
template <class L>
int LoadNodeBTreeAs(PstClass& e, std::uint64_t ibRoot, ChildReader readPage) {
    try {
        e.m_llFileSize = e.m_fileOst.Length();
    } catch (const FileError&) {
        return 0;
    }
    if (e.m_vecNodes.empty()) {
        e.m_nodeCurrent = NodeRecord{};
        e.m_nodeCurrent.nidParent = 1;
        e.m_nodeCurrent.iFirstChild = e.m_nodeCurrent.iParent = e.m_nodeCurrent.iNextSibling =
            kNoLink;
        e.m_mapNodeIndex.try_emplace(0, 0);
        e.m_vecNodes.push_back(e.m_nodeCurrent);
    }
    return LoadBTreeAs<L, TreeKind::Node>(e, ibRoot, readPage);
}

}  // namespace qv
