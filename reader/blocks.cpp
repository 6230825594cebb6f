// Blocks by identifier, data trees (XBLOCK, XXBLOCK) and subnode trees (SLBLOCK, SIBLOCK).
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "reader/PstClass.h"
#include "reader/disk_block.h"
#include "reader/layout.h"

namespace qv {
namespace {

// Increments a nesting counter for the time of one call through a slot.
class Nesting {
public:
    explicit Nesting(int& n) : m_n(++n) {}
    ~Nesting() { --m_n; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    int Depth() const { return m_n; }

private:
    int& m_n;
};

// Data trees have at most two levels (an XXBLOCK over XBLOCKs). Subnode trees nest once
// per SIBLOCK level and once per subnode that has subnodes of its own; the visited set
// already stops cycles, this only bounds the stack on a deep but acyclic chain.
constexpr int kMaxDataTreeDepth = 2;
constexpr int kMaxSubnodeTreeDepth = 64;

std::optional<std::uint64_t> AdjustedPos(const PstClass& e, std::uint64_t ib) {
    if (ib > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    std::int64_t pos = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(ib), e.m_llAdjustment, &pos) || pos < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(pos);
}

// The block-record file's record for a BID: as asked, then with bit 0 cleared. The
// sentinel key and record numbers outside the file are never answered.
std::optional<BbtRecord> FindBlockRecord(PstClass& e, std::uint64_t bid) {
    if (bid == PstClass::kIndexSentinel) return std::nullopt;
    auto it = e.m_mapBlockIndex.find(bid);
    if (it == e.m_mapBlockIndex.end()) it = e.m_mapBlockIndex.find(PstClass::BlockKey(bid));
    if (it == e.m_mapBlockIndex.end() || it->first == PstClass::kIndexSentinel) return std::nullopt;
    const auto n = static_cast<std::int64_t>(it->second);
    if (n < 1 || n >= e.m_llBlockRecordCount) return std::nullopt;
    return e.ReadBlockRecord(n);
}

BlockRecord ToBlockRecord(std::uint64_t nid, const BbtRecord& r) {
    return BlockRecord{nid, r.bid, r.ib, r.cb, r.cRef, 1};
}

BlockRecord* NewBlockRecord(const BlockRecord& r) {
    auto* p = static_cast<BlockRecord*>(std::malloc(sizeof(BlockRecord)));
    if (p) *p = r;
    return p;
}

// A malloc'd copy with one zero byte after the data, for callers that treat it as text.
std::uint8_t* HandOut(const std::vector<std::uint8_t>& data) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(data.size() + 1));
    if (!p) return nullptr;
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    p[data.size()] = 0;
    return p;
}

}  // namespace

// ---- Lookups ------------------------------------------------------------------------

BlockRecord* PstClass::LookupBlock(std::uint64_t bid) {
    m_blockLookup = BlockRecord{};
    auto rec = FindBlockRecord(*this, bid);
    if (!rec) return nullptr;
    m_blockLookup = ToBlockRecord(0, *rec);
    return &m_blockLookup;
}

std::optional<std::int64_t> PstClass::FindNodeNumber(std::uint64_t nid) {
    for (int nTry = 0; nTry < 2; ++nTry) {
        if (m_cNodesIndexed != m_vecNodes.size() || m_vecNodeLookup.size() != m_vecNodes.size()) {
            m_vecNodeLookup.clear();
            m_vecNodeLookup.reserve(m_vecNodes.size());
            for (std::size_t i = 0; i < m_vecNodes.size(); ++i)
                m_vecNodeLookup.emplace_back(m_vecNodes[i].nid, static_cast<std::int64_t>(i));
            std::sort(m_vecNodeLookup.begin(), m_vecNodeLookup.end());
            m_cNodesIndexed = m_vecNodes.size();
        }
        auto it = std::lower_bound(m_vecNodeLookup.begin(), m_vecNodeLookup.end(),
                                   std::make_pair(nid, std::int64_t{-1}));
        if (it == m_vecNodeLookup.end() || it->first != nid) {
            if (nTry == 0 && !m_vecNodeLookup.empty()) {
                // The vector may have been replaced by one of the same length: check once.
                InvalidateNodeLookup();
                continue;
            }
            return std::nullopt;
        }
        if (m_vecNodes[static_cast<std::size_t>(it->second)].nid == nid) return it->second;
        InvalidateNodeLookup();
    }
    return std::nullopt;
}

namespace {

// Every node number with this nid, in vector order, through the permanent lookup.
template <class Fn>
BlockRecord* ForEachNode(PstClass& e, std::uint64_t nid, Fn fn) {
    if (!e.FindNodeNumber(nid)) return nullptr;
    auto it = std::lower_bound(e.m_vecNodeLookup.begin(), e.m_vecNodeLookup.end(),
                               std::make_pair(nid, std::int64_t{-1}));
    for (; it != e.m_vecNodeLookup.end() && it->first == nid; ++it) {
        bool bStop = false;
        if (BlockRecord* p = fn(e.m_vecNodes[static_cast<std::size_t>(it->second)], bStop)) return p;
        if (bStop) break;
    }
    return nullptr;
}

}  // namespace

BlockRecord* PstClass::FindDataBlock(std::uint64_t nid) {
    return ForEachNode(*this, nid, [this](const NodeRecord& n, bool&) -> BlockRecord* {
        auto rec = FindBlockRecord(*this, n.bidData);
        return rec ? NewBlockRecord(ToBlockRecord(n.nid, *rec)) : nullptr;
    });
}

BlockRecord* PstClass::FindSubnodeBlock(std::uint64_t nid) {
    return ForEachNode(*this, nid, [this](const NodeRecord& n, bool& bStop) -> BlockRecord* {
        bStop = true;  // only the first node with this id counts
        if (n.bidSub == 0) return nullptr;
        auto rec = FindBlockRecord(*this, n.bidSub);
        return rec ? NewBlockRecord(ToBlockRecord(n.nid, *rec)) : nullptr;
    });
}

BlockRecord* PstClass::FindSubnodeBlockAny(std::uint64_t nid) {
    return ForEachNode(*this, nid, [this](const NodeRecord& n, bool&) -> BlockRecord* {
        auto rec = FindBlockRecord(*this, n.bidSub);
        return rec ? NewBlockRecord(ToBlockRecord(n.nid, *rec)) : nullptr;
    });
}

// ---- Single blocks ------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> PstClass::ReadBlockBytes(const BlockRecord& block,
                                                                  bool bDecode) {
    auto pos = AdjustedPos(*this, block.ib);
    if (!pos || *pos > m_llFileSize) return std::nullopt;
    std::vector<std::uint8_t> stored(block.cb);
    // A block cut off by the end of the file keeps zeros where the file ends.
    if (block.cb != 0 && !ReadRaw(*pos, stored.data(), stored.size())) return std::nullopt;
    if (!m_b4KPages) {
        if (bDecode) DecodeBlock(block.bid, stored.data(), stored.size(), CryptMethod());
        return stored;
    }
    const std::uint16_t cbInflated = ReadBlockTrailer4K(block.cb, *pos);
    if (cbInflated == block.cb) return stored;  // stored as is
    std::vector<std::uint8_t> out(cbInflated);
    uLongf cbOut = cbInflated;
    // A stream that does not inflate makes the block unreadable.
    if (cbInflated == 0 ||
        uncompress(out.data(), &cbOut, stored.data(), static_cast<uLong>(stored.size())) != Z_OK)
        return std::nullopt;
    out.resize(cbOut);
    return out;
}

std::uint64_t PstClass::ReadBlock(std::uint64_t bid, std::uint8_t** ppOut) {
    if (!ppOut) return 0;
    BlockRecord* p = LookupBlock(bid);
    if (!p) return 0;
    const BlockRecord block = *p;
    auto data = ReadBlockBytes(block, true);
    if (!data || data->empty()) return 0;
    std::uint8_t* buf = HandOut(*data);
    if (!buf) return 0;
    *ppOut = buf;
    return data->size();
}

namespace {

// Copies to the capture buffer's write position, never past its capacity. False, with the
// cut flag raised, when the data do not fit: the capture holds what came before.
bool CaptureAt(PstClass& e, std::uint8_t* pWrite, const std::vector<std::uint8_t>& data) {
    std::uint8_t* const pStart = e.m_pCaptureBuffer;
    if (!pStart || pWrite < pStart) {
        e.m_bCaptureCut = 1;
        return false;
    }
    const auto off = static_cast<std::size_t>(pWrite - pStart);
    if (off > e.m_cbCaptureBuffer || e.m_cbCaptureBuffer - off < data.size()) {
        e.m_bCaptureCut = 1;
        return false;
    }
    if (!data.empty()) std::memcpy(pWrite, data.data(), data.size());
    return true;
}

}  // namespace

std::int64_t PstClass::ReadBlockData(BlockRecord block, ReadRequest* pRequest) {
    if (!pRequest) return 0;
    if (m_bCaptureData) m_bCaptureCut = 0;
    if (block.bid & 2) {  // an internal block: the root of a data tree
        m_pCaptureWrite = m_pCaptureBuffer;
        return static_cast<std::int64_t>(ReadDataTree(block.bid, pRequest, 0));
    }
    auto data = ReadBlockBytes(block, true);
    if (!data || data->empty()) return 0;
    if (m_bCaptureData) CaptureAt(*this, m_pCaptureBuffer, *data);
    if (pRequest->ppOut) {
        std::uint8_t* buf = HandOut(*data);
        if (!buf) return 0;
        *pRequest->ppOut = buf;
    }
    return static_cast<std::int64_t>(data->size());
}

// ---- Data trees -----------------------------------------------------------------------

std::uint64_t PstClass::ReadDataTree(std::uint64_t bid, ReadRequest* pRequest,
                                     std::uint64_t llTotal) {
    Nesting nesting(m_nDataTreeDepth);
    if (!pRequest || nesting.Depth() > kMaxDataTreeDepth) return 0;
    const bool bTop = nesting.Depth() == 1;
    // What the top call hands out is its own: on failure it is released, not left behind.
    const bool bOwnsOut = bTop && pRequest->ppOut && !*pRequest->ppOut;
    auto fail = [&]() -> std::uint64_t {
        if (bOwnsOut && *pRequest->ppOut) {
            std::free(*pRequest->ppOut);
            *pRequest->ppOut = nullptr;
        }
        return 0;
    };
    if (bTop) {
        if (m_bCaptureData) m_bCaptureCut = 0;
        const bool bInside = m_pCaptureWrite >= m_pCaptureBuffer &&
                             m_pCaptureWrite <= m_pCaptureBuffer + m_cbCaptureBuffer;
        if (!m_pCaptureWrite || !bInside) m_pCaptureWrite = m_pCaptureBuffer;
    }

    BlockRecord* pLookup = LookupBlock(bid);
    if (!pLookup) return fail();
    const BlockRecord block = *pLookup;
    auto raw = ReadBlockBytes(block, false);  // internal blocks are never encoded
    if (!raw || raw->empty()) return fail();

    // Appends one data block to the request: capture, hand-out buffer, running total.
    // False when the capture is full (the call answers what it has).
    auto append = [&](const std::vector<std::uint8_t>& data, std::uint64_t& total) -> bool {
        if (m_bCaptureData) {
            if (!CaptureAt(*this, m_pCaptureWrite, data)) return false;
            m_pCaptureWrite += data.size();
        }
        if (pRequest->ppOut) {
            auto* p = static_cast<std::uint8_t*>(std::realloc(*pRequest->ppOut, total + data.size() + 1));
            if (!p) return false;  // the buffer so far stays the caller's
            std::memcpy(p + total, data.data(), data.size());
            p[total + data.size()] = 0;
            *pRequest->ppOut = p;
        }
        total += data.size();
        return true;
    };

    if ((*raw)[0] != kBtypeDataTree) {
        // A single data block.
        if (!m_b4KPages && CryptMethod() != 0)
            DecodeBlock(block.bid, raw->data(), raw->size(), CryptMethod());
        if (!bTop) {
            // Below an XXBLOCK a data block takes an XBLOCK's place: append it.
            std::uint64_t total = llTotal;
            return append(*raw, total) ? total : llTotal;
        }
        if (pRequest->ppOut) {
            if (*pRequest->ppOut) return fail();  // never overwrite (and leak) a caller's buffer
            std::uint8_t* buf = HandOut(*raw);
            if (!buf) return 0;
            *pRequest->ppOut = buf;
        } else if (pRequest->bCaptureOnly) {
            CaptureAt(*this, m_pCaptureBuffer, *raw);
        }
        return raw->size();
    }

    const ByteReader r(raw->data(), raw->size());
    auto header = ReadDataTreeHeader<UnicodeLayout>(r);
    if (!header) return fail();
    if (header->cLevel != 1 && !bTop) return fail();  // an XXBLOCK below an XXBLOCK
    std::uint64_t total = llTotal;
    for (std::uint32_t i = 0; i < header->cEnt; ++i) {
        auto childBid = ReadDataTreeBid<UnicodeLayout>(r, i);
        if (!childBid) break;
        if (header->cLevel == 1) {
            BlockRecord* pChild = LookupBlock(*childBid);
            if (!pChild) break;
            const BlockRecord child = *pChild;
            auto data = ReadBlockBytes(child, true);
            if (!data) break;
            if (data->empty()) return fail();
            if (!append(*data, total)) break;
        } else {
            const std::uint64_t llNew = ReadDataTree(*childBid, pRequest, total);
            if (llNew == 0) return fail();
            total = llNew;
        }
    }
    return total;
}

// ---- Subnode trees --------------------------------------------------------------------

SubnodeEntry* PstClass::WalkSubnodeList(SubnodeEntry* pList) {
    if (!pList) return nullptr;
    while (pList->pNext) pList = pList->pNext;
    return pList;
}

SubnodeEntry* PstClass::ReadSubnodeTree(BlockRecord* pBlock, SubnodeEntry* pList) {
    Nesting nesting(m_nSubnodeTreeDepth);
    if (nesting.Depth() == 1) m_setSubnodeBlocks.clear();
    if (!pBlock || nesting.Depth() > kMaxSubnodeTreeDepth) return pList;
    // A subnode block met twice in one tree is a cycle: its second visit adds nothing.
    if (!m_setSubnodeBlocks.insert(BlockKey(pBlock->bid)).second) return pList;
    auto raw = ReadBlockBytes(*pBlock, false);
    if (!raw) return pList;
    const ByteReader r(raw->data(), raw->size());
    auto header = ReadSubnodeHeader<UnicodeLayout>(r);
    // SLBLOCK (level 0) or SIBLOCK (level 1); anything else gives no entries.
    if (!header || header->btype != kBtypeSubnode || header->cLevel > 1) return pList;

    SubnodeEntry* pHead = pList;
    SubnodeEntry* pTail = WalkSubnodeList(pList);
    if (header->cLevel != 0) {
        // SIBLOCK: each entry names an SLBLOCK whose entries follow in order.
        for (std::uint32_t i = 0; i < header->cEnt; ++i) {
            auto bid = ReadSiEntryBid<UnicodeLayout>(r, i);
            if (!bid) break;
            BlockRecord* pFound = LookupBlock(*bid);
            if (!pFound) continue;
            BlockRecord copy = *pFound;
            pHead = ReadSubnodeTree(&copy, pHead);
        }
        return pHead;
    }
    for (std::uint32_t i = 0; i < header->cEnt; ++i) {
        auto e = ReadSlEntry<UnicodeLayout>(r, i);
        if (!e) break;
        BlockRecord* pFound = LookupBlock(e->bidData);
        if (!pFound) continue;  // skipped together with its own subnodes
        auto* pEntry = static_cast<SubnodeEntry*>(std::calloc(1, sizeof(SubnodeEntry)));
        BlockRecord* pRec = pEntry ? NewBlockRecord(*pFound) : nullptr;
        if (!pRec) {
            std::free(pEntry);
            break;
        }
        pEntry->nid = static_cast<std::uint32_t>(e->nid);
        pEntry->pBlock = pRec;
        pEntry->pNext = nullptr;
        if (pTail)
            pTail->pNext = pEntry;
        else
            pHead = pEntry;
        pTail = pEntry;
        if (e->bidSub != 0) {
            if (BlockRecord* pSub = LookupBlock(e->bidSub)) {
                BlockRecord copy = *pSub;
                pHead = ReadSubnodeTree(&copy, pHead);
                pTail = WalkSubnodeList(pTail);
            }
        }
    }
    return pHead;
}

BlockRecord* PstClass::FindSubnode(SubnodeEntry* pList, std::uint64_t nid) {
    if (nid > 0xFFFFFFFFULL) return nullptr;
    for (; pList; pList = pList->pNext)
        if (pList->nid == nid) return pList->pBlock;
    return nullptr;
}

std::uint64_t PstClass::ReadSubnodeData(std::uint64_t nid, SubnodeEntry* pList,
                                        std::uint8_t** ppOut) {
    if (!ppOut || *ppOut) return 0;  // must start empty: a buffer there would be lost
    BlockRecord* pFound = FindSubnode(pList, nid);
    if (!pFound) return 0;
    ReadRequest request{ppOut, 0};
    const std::int64_t cb = ReadBlockData(*pFound, &request);
    if (cb <= 0) {
        std::free(*ppOut);
        *ppOut = nullptr;
        return 0;
    }
    return static_cast<std::uint64_t>(cb);
}

int PstClass::FreeSubnodeList(SubnodeEntry* pList) {
    while (pList) {
        SubnodeEntry* pNext = pList->pNext;
        std::free(pList->pBlock);
        std::free(pList);
        pList = pNext;
    }
    return 1;
}

}  // namespace qv
