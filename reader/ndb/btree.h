#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// Node and block B-tree walks, written once over the layout traits. The slots of the
// Unicode and ANSI engines forward here; recursion goes back through the engine's own
// operation (ChildReader), so a derived engine's replacement stays in charge.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "reader/PstClass.h"
#include "reader/disk/disk_btree_page.h"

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

// Restores the expected level when a child call returns, also by exception.
class ExpectLevel {
public:
    ExpectLevel(PstClass& e, int n) : m_e(e), m_nOld(e.m_btreeWalk.nExpectLevel) {
        e.m_btreeWalk.nExpectLevel = n;
    }
    ~ExpectLevel() { m_e.m_btreeWalk.nExpectLevel = m_nOld; }
    ExpectLevel(const ExpectLevel&) = delete;
    ExpectLevel& operator=(const ExpectLevel&) = delete;

private:
    PstClass& m_e;
    int m_nOld;
};

// The page passes the walk's guards: right level, not entered before.
inline bool EnterPage(PstClass& e, std::uint64_t pos, std::uint8_t cLevel) {
    const int nExpect = e.m_btreeWalk.nExpectLevel;
    if (nExpect >= 0 && cLevel != nExpect) return false;
    return e.m_btreeWalk.visited.insert(pos).second;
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

// New block records entered into the index and appended to the block-record file with
// one write. Should the write fail, the keys are taken back out, so the index never names
// a record that is not in the file.
class BlockRecordBatch {
public:
    explicit BlockRecordBatch(PstClass& e) : m_e(e), m_llFirst(e.m_llBlockRecordCount) {}
    BlockRecordBatch(const BlockRecordBatch&) = delete;
    BlockRecordBatch& operator=(const BlockRecordBatch&) = delete;

    // Enters the record unless its block is in the index already; false when it was.
    bool Add(const BbtRecord& rec) {
        const std::uint64_t key = PstClass::BlockKey(rec.bid);
        auto [it, bNew] =
            m_e.m_mapBlockIndex.try_emplace(key, static_cast<std::uint64_t>(m_e.m_llBlockRecordCount));
        if (!bNew) return false;
        m_keys.push_back(key);
        m_out.resize(m_out.size() + BbtRecord::kDiskSize);
        rec.Write(m_out.data() + m_out.size() - BbtRecord::kDiskSize);
        ++m_e.m_llBlockRecordCount;
        return true;
    }

    // Writes the records entered so far.
    void Flush() {
        if (m_out.empty()) return;
        try {
            m_e.m_fileTemp.WriteAt(static_cast<std::uint64_t>(m_llFirst - 1) * BbtRecord::kDiskSize,
                                   m_out.data(), m_out.size());
        } catch (...) {
            for (std::uint64_t k : m_keys) m_e.m_mapBlockIndex.erase(k);
            m_e.m_llBlockRecordCount = m_llFirst;
            throw;
        }
    }

private:
    PstClass& m_e;
    const std::int64_t m_llFirst;
    std::vector<std::uint8_t> m_out;
    std::vector<std::uint64_t> m_keys;
};

// Enters a leaf's new blocks (see BlockRecordBatch).
template <class L>
void EnterBlockLeaf(PstClass& e, const ByteReader& page, std::uint32_t cEnt) {
    BlockRecordBatch batch(e);
    for (std::uint32_t j = 0; j < cEnt; ++j) {
        auto b = ReadBlockLeafEntry<L>(page, j);
        if (!b) break;
        e.m_bbtRecordCurrent = BbtRecord{b->bid, b->ib, b->cb, b->cRef, b->dwPadding};
        batch.Add(e.m_bbtRecordCurrent);
    }
    batch.Flush();
}

}  // namespace btree_detail

// One B-tree page of kind K and, through readChild, its children. 0 handled, skipped or
// stopped; -1 unusable (beyond the file). A node page of another type is unusable and an
// unusable child ends that page only; a block page of another type is skipped and an
// unusable child fails the whole load.
template <class L, TreeKind K>
int ReadBTreePageAs(PstClass& e, std::uint64_t ibPage, ChildReader readChild) {
    using namespace btree_detail;
    constexpr bool bNode = K == TreeKind::Node;
    if (!e.m_pServices->IsProcessRunning()) return 0;
    try {
        std::vector<std::uint8_t> buf;
        std::uint64_t pos = 0;
        if (!ReadWholePage<L>(e, ibPage, buf, pos)) return -1;
        const ByteReader page(buf.data(), buf.size());
        StoreTail<L>(e, page);
        auto info = ReadBTreePageInfo<L>(page);
        if (!info) return -1;
        if (info->ptype != (bNode ? kPtypeNBT : kPtypeBBT)) return bNode ? -1 : 0;
        if (!EnterPage(e, pos, info->cLevel)) return 0;
        if (info->cLevel != 0) {
            if (info->cEnt > kMaxIntermediateEntries<L>) return 0;
            ExpectLevel level(e, info->cLevel - 1);
            for (std::uint32_t i = 0; i < info->cEnt; ++i) {
                auto child = ReadBtEntryChild<L>(page, i);
                if (!child) break;
                if (readChild(e, *child) == -1) {
                    // An unusable node child ends this page only; the load goes on with
                    // its siblings.
                    if constexpr (bNode) break;
                    else return -1;
                }
            }
            return 0;
        }
        if constexpr (bNode) {
            if (info->cEnt > kMaxNodeLeafEntries<L>) return 0;
            EnterNodeLeaf<L>(e, page, info->cEnt);
        } else {
            if (info->cEnt > kMaxBlockLeafEntries<L>) return 0;
            EnterBlockLeaf<L>(e, page, info->cEnt);
        }
        return 0;
    } catch (const FileError&) {
        return -1;
    } catch (const std::bad_alloc&) {
        return -1;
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
        void Clear() {
            e.m_btreeWalk.visited.clear();
            e.m_btreeWalk.nExpectLevel = -1;
        }
    } reset(e);
    try {
        const std::uint64_t len = e.m_fileOst.Length();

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
            e.m_pServices->Notice(NoticeKind::Warning, RootFailureText<L>(bInFile));
            return 0;
        };
        if constexpr (K == TreeKind::Node) {
            if (!info || info->ptype != kPtypeNBT) return fail();
        } else if (!info) {
            return fail();
        }

        if (info->cLevel == 0) {
            // A root that is itself a leaf: read it as one.
            ExpectLevel level(e, 0);
            if (e.m_pServices->IsProcessRunning() && readPage(e, ibRoot) == -1) return fail();
        } else {
            if (info->cEnt > kMaxIntermediateEntries<L>) return fail();
            e.m_btreeWalk.visited.insert(*root);
            ExpectLevel level(e, info->cLevel - 1);
            for (std::uint32_t i = 0; i < info->cEnt; ++i) {
                if (!e.m_pServices->IsProcessRunning()) break;
                auto child = ReadBtEntryChild<L>(page, i);
                if (!child) break;
                if constexpr (K == TreeKind::Node) {
                    if (*child > e.m_llFileSize) return 0;
                }
                if (readPage(e, *child) == -1) return fail();
            }
        }
        if constexpr (K == TreeKind::Node)
            e.m_mapNodeIndex.try_emplace(PstClass::kIndexSentinel, PstClass::kNodeSentinelNumber);
        else
            e.m_mapBlockIndex.try_emplace(PstClass::kIndexSentinel,
                                          static_cast<std::uint64_t>(e.m_llBlockRecordCount));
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
