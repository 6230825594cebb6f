// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// Blocks by identifier, data trees (XBLOCK, XXBLOCK) and subnode trees (SLBLOCK, SIBLOCK).
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "reader/PstClass.h"
#include "reader/ndb/blocks.h"
#include "reader/ndb/value_read_bound.h"
#include "reader/disk/disk_trailers.h"
#include "reader/disk/layout.h"

namespace qv {
using namespace block_detail;
namespace {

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
    const PstClass& s = e.IndexSource();
    auto it = s.m_mapBlockIndex.find(bid);
    if (it == s.m_mapBlockIndex.end()) it = s.m_mapBlockIndex.find(PstClass::BlockKey(bid));
    if (it == s.m_mapBlockIndex.end() || it->first == PstClass::kIndexSentinel) return std::nullopt;
    const auto n = static_cast<std::int64_t>(it->second);
    if (n < 1 || n >= s.m_llBlockRecordCount) return std::nullopt;
    return e.ReadBlockRecord(n);
}

BlockRecord ToBlockRecord(std::uint64_t nid, const BbtRecord& r) {
    return BlockRecord{nid, r.bid, r.ib, r.cb, r.cRef, 1};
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

BlockRecord* PstClass::LookupPartBlock(std::uint64_t bid) {
    BlockRecord* p = LookupBlock(bid);
    if (!p) ++m_cDamagedBlocks;
    return p;
}

std::optional<std::int64_t> PstClass::FindNodeNumber(std::uint64_t nid) {
    // The first node with this nid that the lookup names, when it still holds that nid.
    auto first = [nid](const PstClass& s) -> std::optional<std::int64_t> {
        std::optional<std::int64_t> found;
        s.ForEachNodeNumber(nid, [&](std::int64_t i) {
            found = i;
            return true;
        });
        if (!found || static_cast<std::size_t>(*found) >= s.m_vecNodes.size() ||
            s.m_vecNodes[static_cast<std::size_t>(*found)].nid != nid)
            return std::nullopt;
        return found;
    };
    // A reader beside its source only reads the source's lookup, never rebuilds it.
    if (m_pIndexSource) return first(*m_pIndexSource);
    for (int nTry = 0; nTry < 2; ++nTry) {
        if (m_cNodesIndexed != m_vecNodes.size() ||
            (!m_bNodesSortedByNid && m_vecNodeLookup.size() != m_vecNodes.size())) {
            m_bNodesSortedByNid =
                std::is_sorted(m_vecNodes.begin(), m_vecNodes.end(),
                               [](const NodeRecord& a, const NodeRecord& b) { return a.nid < b.nid; });
            if (m_bNodesSortedByNid) {
                std::vector<NodeLookupEntry>().swap(m_vecNodeLookup);
            } else {
                m_vecNodeLookup.clear();
                m_vecNodeLookup.reserve(m_vecNodes.size());
                for (std::size_t i = 0; i < m_vecNodes.size(); ++i)
                    m_vecNodeLookup.push_back(
                        {static_cast<std::uint32_t>(m_vecNodes[i].nid), static_cast<std::int32_t>(i)});
                std::sort(m_vecNodeLookup.begin(), m_vecNodeLookup.end());
            }
            m_cNodesIndexed = m_vecNodes.size();
        }
        if (auto found = first(*this)) return found;
        // The vector may have been replaced by one of the same length (a miss, or a node
        // number that now holds another nid): looked at again once.
        if (nTry == 0 && !m_vecNodes.empty()) {
            InvalidateNodeLookup();
            continue;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Every node number with this nid, in vector order, through the permanent lookup.
template <class Fn>
BlockRecord* ForEachNode(PstClass& e, std::uint64_t nid, Fn fn) {
    if (!e.FindNodeNumber(nid)) return nullptr;
    const PstClass& s = e.IndexSource();
    BlockRecord* pFound = nullptr;
    s.ForEachNodeNumber(nid, [&](std::int64_t i) {
        if (static_cast<std::size_t>(i) >= s.m_vecNodes.size()) return true;
        bool bStop = false;
        pFound = fn(s.m_vecNodes[static_cast<std::size_t>(i)], bStop);
        return pFound != nullptr || bStop;
    });
    return pFound;
}

}  // namespace

BlockRecord* PstClass::FindDataBlock(std::uint64_t nid) {
    // The first node whose block the index holds; else the first node's block, absent. A
    // node with block id 0 has no data (files hold such nodes): nothing is missing there.
    std::optional<BlockRecord> absent;
    BlockRecord* p = ForEachNode(*this, nid, [&](const NodeRecord& n, bool&) -> BlockRecord* {
        auto rec = FindBlockRecord(*this, n.bidData);
        if (!rec && !absent && n.bidData != 0) absent = AbsentBlock(n.nid, n.bidData);
        return rec ? NewBlockRecord(ToBlockRecord(n.nid, *rec)) : nullptr;
    });
    return p || !absent ? p : NewBlockRecord(*absent);
}

BlockRecord* PstClass::FindSubnodeBlock(std::uint64_t nid) {
    return ForEachNode(*this, nid, [this](const NodeRecord& n, bool& bStop) -> BlockRecord* {
        bStop = true;  // only the first node with this id counts
        if (n.bidSub == 0) return nullptr;
        auto rec = FindBlockRecord(*this, n.bidSub);
        return NewBlockRecord(rec ? ToBlockRecord(n.nid, *rec) : AbsentBlock(n.nid, n.bidSub));
    });
}

BlockRecord* PstClass::FindSubnodeBlockAny(std::uint64_t nid) {
    return ForEachNode(*this, nid, [this](const NodeRecord& n, bool&) -> BlockRecord* {
        auto rec = FindBlockRecord(*this, n.bidSub);
        return rec ? NewBlockRecord(ToBlockRecord(n.nid, *rec)) : nullptr;
    });
}

// ---- Single blocks ------------------------------------------------------------------

namespace {

// Whether a block's trailer vouches for the stored bytes: it names the block (bit 0 of an
// id is not part of it), repeats the size the index gives, and its CRC is that of the
// bytes as stored (encoded, or compressed). unit holds the block's whole aligned unit.
template <class L>
bool TrailerVouches(const std::uint8_t* unit, std::size_t cbUnit, const BlockRecord& block) {
    using T = TrailerAt<L>;
    const std::uint8_t* t = unit + cbUnit - T::kBlockTrailer;
    return GetLe<std::uint16_t>(t + T::kBlockCb) == block.cb &&
           PstClass::BlockKey(static_cast<std::uint64_t>(GetLe<typename L::Id>(t + T::kBlockBid))) ==
               PstClass::BlockKey(block.bid) &&
           GetLe<std::uint32_t>(t + T::kBlockCrc) == FormatCrc(unit, block.cb);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PstClass::ReadBlockBytes(const BlockRecord& block,
                                                                  bool bDecode, BlockCheck check,
                                                                  bool* pVouched) {
    const bool bChecked = check == BlockCheck::Trailer;
    const bool bQuiet = check == BlockCheck::Quiet;
    if (pVouched) *pVouched = false;
    // An extent outside the file (an absent block's among them) holds none of the part.
    auto outside = [&]() -> std::optional<std::vector<std::uint8_t>> {
        if (bChecked) ++m_cDamagedBlocks;
        return std::nullopt;
    };
    // A block the value's bound refuses is not read: the value is cut there. A cut for a
    // stop is no damage of the file's: it is counted apart (m_cReadsStopped).
    if (m_pValueRead && !m_pValueRead->Admit(block))
        return m_pValueRead->CutByStop() ? std::nullopt : outside();
    auto pos = AdjustedPos(*this, block.ib);
    if (!pos || *pos > m_llFileSize) return outside();
    const FileLayout layout = Layout();
    // One read brings the data and the trailer that ends their aligned unit. A block cut
    // off by the end of the file keeps zeros where the file ends (and fails its check).
    const std::size_t cbUnit =
        WithLayout(layout, [&](auto l) { return static_cast<std::size_t>(BlockUnitSize<decltype(l)>(block.cb)); });
    std::vector<std::uint8_t> stored(cbUnit);
    if (!ReadRaw(*pos, stored.data(), stored.size())) {
        if (block.cb != 0) return outside();
        stored.assign(cbUnit, 0);
    }
    const bool bVouched = !(bChecked || bQuiet) || WithLayout(layout, [&](auto l) {
        return TrailerVouches<decltype(l)>(stored.data(), stored.size(), block);
    });
    if (!bVouched && bChecked) ++m_cDamagedBlocks;
    if (pVouched) *pVouched = bVouched && (bChecked || bQuiet);
    if (layout != FileLayout::Unicode4K) {
        stored.resize(block.cb);
        if (bDecode) DecodeBlock(block.bid, stored.data(), stored.size(), CryptMethod());
        return stored;
    }
    std::memcpy(m_trailer4K.raw, stored.data() + cbUnit - sizeof m_trailer4K.raw, sizeof m_trailer4K.raw);
    const std::uint16_t cbInflated = m_trailer4K.InflatedSize();
    stored.resize(block.cb);
    if (cbInflated == block.cb) return stored;  // stored as is
    std::vector<std::uint8_t> out(cbInflated);
    uLongf cbOut = cbInflated;
    // A stream that does not inflate makes the block unreadable, and damaged.
    if (cbInflated == 0 ||
        uncompress(out.data(), &cbOut, stored.data(), static_cast<uLong>(stored.size())) != Z_OK) {
        if (bChecked && bVouched) ++m_cDamagedBlocks;
        return std::nullopt;
    }
    out.resize(cbOut);
    return out;
}

std::uint64_t PstClass::ReadBlock(std::uint64_t bid, std::uint8_t** ppOut) {
    if (!ppOut) return 0;
    BlockRecord* p = LookupPartBlock(bid);
    if (!p) return 0;
    const BlockRecord block = *p;
    auto data = ReadBlockBytes(block, true);
    if (!data || data->empty()) return 0;
    std::uint8_t* buf = HandOut(*data);
    if (!buf) return 0;
    *ppOut = buf;
    return data->size();
}

namespace {}  // namespace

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
        pRequest->cbOutRoom = data->size();
        pRequest->cbCopied += data->size();
    }
    return static_cast<std::int64_t>(data->size());
}
// ---- Data trees and subnode trees ------------------------------------------------------

std::uint64_t PstClass::ReadDataTree(std::uint64_t bid, ReadRequest* pRequest,
                                     std::uint64_t llTotal) {
    return ReadDataTreeAs<UnicodeLayout>(*this, bid, pRequest, llTotal);
}

SubnodeEntry* PstClass::ReadSubnodeTree(BlockRecord* pBlock, SubnodeEntry* pList) {
    return ReadSubnodeTreeAs<UnicodeLayout>(*this, pBlock, pList);
}

SubnodeEntry* PstClass::WalkSubnodeList(SubnodeEntry* pList) {
    if (!pList) return nullptr;
    while (pList->pNext) pList = pList->pNext;
    return pList;
}

SubnodeEntry* PstClass::FindSubnodeEntry(SubnodeEntry* pList, std::uint64_t nid) {
    if (nid > 0xFFFFFFFFULL || !pList) return nullptr;
    // Only the entries of the list's own level answer: a nested tree may reuse the id
    // for a subnode of its own table. The level ends where the list climbs above it.
    const std::uint32_t nLevel = pList->nLevel;
    for (; pList && pList->nLevel >= nLevel; pList = pList->pNext)
        if (pList->nLevel == nLevel && pList->nid == nid) return pList;
    return nullptr;
}

SubnodeEntry* PstClass::SubnodeChildren(SubnodeEntry* pEntry) {
    if (!pEntry || !pEntry->pNext || pEntry->pNext->nLevel <= pEntry->nLevel) return nullptr;
    return pEntry->pNext;
}

BlockRecord* PstClass::FindSubnode(SubnodeEntry* pList, std::uint64_t nid) {
    SubnodeEntry* p = FindSubnodeEntry(pList, nid);
    return p ? p->pBlock : nullptr;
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

SubnodeEntry* PstClass::NewSubnodeEntry(const BlockRecord* pBlock) {
    void* p = std::malloc(sizeof(SubnodeCell));
    return p ? PlaceSubnodeCell(p, pBlock, true) : nullptr;
}

int PstClass::FreeSubnodeList(SubnodeEntry* pList) {
    // Entries made together live in the allocation of the first of them and follow it in
    // the list, so the allocations go once the walk has passed them all; the owners are
    // chained through their pNext meanwhile.
    SubnodeEntry* pOwners = nullptr;
    while (pList) {
        SubnodeEntry* pNext = pList->pNext;
        if (pList->bOwnsCells) {
            pList->pNext = pOwners;
            pOwners = pList;
        }
        pList = pNext;
    }
    while (pOwners) {
        SubnodeEntry* pNext = pOwners->pNext;
        // The owner is its cells' first member: freeing it frees them all.
        std::free(pOwners);
        pOwners = pNext;
    }
    return 1;
}

}  // namespace qv
