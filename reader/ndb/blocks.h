#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// Data trees and subnode trees, written once over the layout traits. The engine's slots
// forward here; recursion goes back through the slots (ReadDataTree, ReadSubnodeTree), so
// a derived engine's replacement stays in charge.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/ndb/value_read_bound.h"

namespace qv {
namespace block_detail {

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

// A list entry and its own copy of the block record, side by side.
struct SubnodeCell {
    SubnodeEntry entry;
    BlockRecord block;
};

// A zeroed entry made in the cell's memory, holding a copy of *pBlock (none when null).
inline SubnodeEntry* PlaceSubnodeCell(void* pAt, const BlockRecord* pBlock, bool bOwnsCells) {
    auto* pCell = new (pAt) SubnodeCell{};
    pCell->entry.bOwnsCells = bOwnsCells;
    if (pBlock) {
        pCell->block = *pBlock;
        pCell->entry.pBlock = &pCell->block;
    }
    return &pCell->entry;
}

// The entries of one subnode block, made in one allocation of n cells and handed out in
// order. The first entry handed out owns the allocation (FreeSubnodeList frees it); when none
// was, it goes here. A message's tree, read for the message, its recipients and each
// embedded item, was most of the allocations of an item's read at one or two per entry.
class SubnodeCells {
public:
    explicit SubnodeCells(std::size_t n) : m_n(n) {}
    ~SubnodeCells() {
        if (m_nUsed == 0) std::free(m_pCells);
    }
    SubnodeCells(const SubnodeCells&) = delete;
    SubnodeCells& operator=(const SubnodeCells&) = delete;

    // A zeroed entry with a copy of rec; null when memory ran out or all n are out.
    SubnodeEntry* Next(const BlockRecord& rec) {
        if (m_nUsed >= m_n) return nullptr;
        if (!m_pCells) {
            m_pCells = static_cast<SubnodeCell*>(std::calloc(m_n, sizeof(SubnodeCell)));
            if (!m_pCells) return nullptr;
        }
        SubnodeEntry* pEntry = PlaceSubnodeCell(&m_pCells[m_nUsed], &rec, m_nUsed == 0);
        ++m_nUsed;
        return pEntry;
    }

private:
    SubnodeCell* m_pCells = nullptr;
    std::size_t m_n;
    std::size_t m_nUsed = 0;
};

inline BlockRecord* NewBlockRecord(const BlockRecord& r) {
    auto* p = static_cast<BlockRecord*>(std::malloc(sizeof(BlockRecord)));
    if (p) *p = r;
    return p;
}

// A malloc'd copy with one zero byte after the data, for callers that treat it as text.
inline std::uint8_t* HandOut(const std::vector<std::uint8_t>& data) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(data.size() + 1));
    if (!p) return nullptr;
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    p[data.size()] = 0;
    return p;
}

// Copies to the capture buffer's write position, never past its capacity. False, with the
// cut flag raised, when the data do not fit: the capture holds what came before.
inline bool CaptureAt(PstClass& e, std::uint8_t* pWrite, const std::vector<std::uint8_t>& data) {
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

// Makes *req.ppOut hold at least cbNeed bytes and the zero byte after them, keeping its
// first cbKept. A growth at least doubles the room, so that a tree declaring too little
// costs a few moves, not one per block (and never more than twice what its blocks bring,
// which the value's bound keeps within the file). False when memory runs out: the buffer
// is then as it was.
inline bool OutRoom(ReadRequest& req, std::uint64_t cbKept, std::uint64_t cbNeed) {
    if (*req.ppOut && cbNeed <= req.cbOutRoom) return true;
    std::uint64_t cbNew = std::max(cbNeed, req.cbOutRoom * 2);
    if (cbNeed >= SIZE_MAX) return false;
    std::uint8_t* const pOld = *req.ppOut;
    auto* p = cbNew < SIZE_MAX ? static_cast<std::uint8_t*>(std::realloc(pOld, static_cast<std::size_t>(cbNew) + 1))
                               : nullptr;
    if (!p && cbNew > cbNeed) {  // the doubled room may be more than memory allows; what is needed may not
        cbNew = cbNeed;
        p = static_cast<std::uint8_t*>(std::realloc(pOld, static_cast<std::size_t>(cbNew) + 1));
    }
    if (!p) return false;
    if (pOld && p != pOld) req.cbCopied += cbKept;  // moved: what it held was copied again
    p[cbKept] = 0;
    *req.ppOut = p;
    req.cbOutRoom = cbNew;
    return true;
}

// Gives back the room a read did not use, where it is worth a call (a tree that brought
// less than it declared).
inline void TrimOut(ReadRequest& req, std::uint64_t cbUsed) {
    constexpr std::uint64_t kWorthTrimming = 0x10000;
    std::uint8_t* const pOld = req.ppOut ? *req.ppOut : nullptr;
    if (!pOld || req.cbOutRoom < cbUsed || req.cbOutRoom - cbUsed < kWorthTrimming) return;
    auto* p = static_cast<std::uint8_t*>(std::realloc(pOld, static_cast<std::size_t>(cbUsed) + 1));
    if (!p) return;  // the larger buffer serves as well
    if (p != pOld) req.cbCopied += cbUsed;
    *req.ppOut = p;
    req.cbOutRoom = cbUsed;
}

}  // namespace block_detail

// One data tree (or a single data block) into the request; the total so far comes in as
// llTotal. 0 on failure.
template <class L>
std::uint64_t ReadDataTreeAs(PstClass& e, std::uint64_t bid, ReadRequest* pRequest,
                             std::uint64_t llTotal) {
    block_detail::Nesting nesting(e.m_nDataTreeDepth);
    if (!pRequest || nesting.Depth() > block_detail::kMaxDataTreeDepth) return 0;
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
    // The whole tree is one value: its blocks are read under one bound.
    std::optional<ValueReadBound> bound;
    if (bTop) {
        bound.emplace(e);
        if (e.m_bCaptureData) e.m_bCaptureCut = 0;
        const bool bInside = e.m_pCaptureWrite >= e.m_pCaptureBuffer &&
                             e.m_pCaptureWrite <= e.m_pCaptureBuffer + e.m_cbCaptureBuffer;
        if (!e.m_pCaptureWrite || !bInside) e.m_pCaptureWrite = e.m_pCaptureBuffer;
    }

    BlockRecord* pLookup = e.LookupPartBlock(bid);
    if (!pLookup) return fail();
    const BlockRecord block = *pLookup;
    auto raw = e.ReadBlockBytes(block, false);  // internal blocks are never encoded
    if (!raw || raw->empty()) return fail();

    // Appends one data block to the request: capture, hand-out buffer, running total.
    // False when the capture is full (the call answers what it has).
    auto append = [&](const std::vector<std::uint8_t>& data, std::uint64_t& total) -> bool {
        if (e.m_bCaptureData) {
            if (!block_detail::CaptureAt(e, e.m_pCaptureWrite, data)) return false;
            e.m_pCaptureWrite += data.size();
        }
        if (pRequest->ppOut) {
            if (!block_detail::OutRoom(*pRequest, total, total + data.size()))
                return false;  // the buffer so far stays the caller's
            std::uint8_t* p = *pRequest->ppOut;
            if (!data.empty()) std::memcpy(p + total, data.data(), data.size());
            p[total + data.size()] = 0;
            pRequest->cbCopied += data.size();
        }
        total += data.size();
        return true;
    };

    if ((*raw)[0] != kBtypeDataTree) {
        // A single data block.
        if (!e.Is4KLayout() && e.CryptMethod() != 0)
            e.DecodeBlock(block.bid, raw->data(), raw->size(), e.CryptMethod());
        if (!bTop) {
            // Below an XXBLOCK a data block takes an XBLOCK's place: append it.
            std::uint64_t total = llTotal;
            return append(*raw, total) ? total : llTotal;
        }
        if (pRequest->ppOut) {
            if (*pRequest->ppOut) return fail();  // never overwrite (and leak) a caller's buffer
            std::uint8_t* buf = block_detail::HandOut(*raw);
            if (!buf) return 0;
            *pRequest->ppOut = buf;
            pRequest->cbOutRoom = raw->size();
            pRequest->cbCopied += raw->size();
        } else if (pRequest->bCaptureOnly) {
            block_detail::CaptureAt(e, e.m_pCaptureBuffer, *raw);
        }
        return raw->size();
    }

    const ByteReader r(raw->data(), raw->size());
    auto header = ReadDataTreeHeader<L>(r);
    if (!header) return fail();
    if (header->cLevel != 1 && !bTop) return fail();  // an XXBLOCK below an XXBLOCK
    // The value's room is made once, at the top, for the size the tree declares (lcbTotal):
    // never more than the file holds, which is all its blocks may bring (the bound refuses
    // the rest). A tree that declares less grows its buffer as it goes; one that brings less
    // gives back what it did not use.
    if (bOwnsOut) {
        const std::uint64_t cbDeclared = r.U32(4).value_or(0);
        pRequest->cbOutRoom = 0;
        // A declared size that damage made too large for memory costs the reservation only.
        if (!block_detail::OutRoom(*pRequest, 0, std::min<std::uint64_t>(cbDeclared, e.m_llFileSize)) &&
            !block_detail::OutRoom(*pRequest, 0, 0))
            return fail();
    }
    std::uint64_t total = llTotal;
    for (std::uint32_t i = 0; i < header->cEnt; ++i) {
        auto childBid = ReadDataTreeBid<L>(r, i);
        if (!childBid) break;
        if (header->cLevel == 1) {
            BlockRecord* pChild = e.LookupPartBlock(*childBid);
            if (!pChild) break;
            const BlockRecord child = *pChild;
            auto data = e.ReadBlockBytes(child, true);
            if (!data) break;
            if (data->empty()) return fail();
            if (!append(*data, total)) break;
        } else {
            const std::uint64_t llNew = e.ReadDataTree(*childBid, pRequest, total);
            if (llNew == 0) return fail();
            total = llNew;
        }
    }
    if (bOwnsOut) {
        if (total == 0) return fail();  // nothing read: no empty buffer left behind
        block_detail::TrimOut(*pRequest, total);
    }
    return total;
}

namespace block_detail {

// One subnode block (SLBLOCK or SIBLOCK) appended to pList at nesting nDepth; answers the
// head.
template <class L>
SubnodeEntry* ReadSubnodeLevel(PstClass& e, BlockRecord* pBlock, SubnodeEntry* pList, int nDepth) {
    if (!pBlock) return pList;
    if (nDepth > kMaxSubnodeTreeDepth) {
        e.m_bSubnodeTreeCut = true;
        return pList;
    }
    // A subnode block met twice in one tree is a cycle: its second visit adds nothing.
    if (!e.m_setSubnodeBlocks.insert(PstClass::BlockKey(pBlock->bid)).second) {
        e.m_bSubnodeTreeCut = true;
        return pList;
    }
    auto raw = e.ReadBlockBytes(*pBlock, false);
    if (!raw) return pList;
    const ByteReader r(raw->data(), raw->size());
    auto header = ReadSubnodeHeader<L>(r);
    // SLBLOCK (level 0) or SIBLOCK (level 1); anything else gives no entries. A block of
    // another kind where the tree's belongs (a data block, its check passing) has lost the
    // subnodes the tree named as surely as one that fails its check: it is counted as damaged.
    if (!header || header->btype != kBtypeSubnode || header->cLevel > 1) {
        ++e.m_cDamagedBlocks;
        return pList;
    }

    SubnodeEntry* pHead = pList;
    SubnodeEntry* pTail = e.WalkSubnodeList(pList);
    if (header->cLevel != 0) {
        // SIBLOCK: each entry names an SLBLOCK whose entries follow in order.
        for (std::uint32_t i = 0; i < header->cEnt; ++i) {
            auto bid = ReadSiEntryBid<L>(r, i);
            if (!bid) break;
            // A missing SLBLOCK loses entries no list can name: the tree is damaged.
            BlockRecord* pFound = e.LookupPartBlock(*bid);
            if (!pFound) continue;
            BlockRecord copy = *pFound;
            pHead = e.ReadSubnodeTree(&copy, pHead);
        }
        return pHead;
    }
    // A damaged block can name one data block in entry after entry: each run of the same
    // name is looked up once. An entry whose block the index lacks stays in the list with
    // that block absent, so that the read of its part (a table, a body, an attachment)
    // says the part is damaged rather than finding no such part.
    std::optional<std::uint64_t> bidLooked;
    BlockRecord found;
    SubnodeCells cells(header->cEnt);
    for (std::uint32_t i = 0; i < header->cEnt; ++i) {
        auto sl = ReadSlEntry<L>(r, i);
        if (!sl) break;
        if (bidLooked != sl->bidData) {
            bidLooked = sl->bidData;
            const BlockRecord* pFound = e.LookupBlock(sl->bidData);
            found = pFound ? *pFound : PstClass::AbsentBlock(0, sl->bidData);
        }
        SubnodeEntry* pEntry = cells.Next(found);
        if (!pEntry) {
            e.m_bSubnodeTreeCut = true;
            break;
        }
        pEntry->nid = sl->nid;
        pEntry->bidSub = sl->bidSub;
        if (pTail)
            pTail->pNext = pEntry;
        else
            pHead = pEntry;
        pTail = pEntry;
        if (sl->bidSub != 0) {
            // Without its own tree block the entry's subnodes are lost: the tree is damaged.
            if (BlockRecord* pSub = e.LookupPartBlock(sl->bidSub)) {
                BlockRecord copy = *pSub;
                pHead = e.ReadSubnodeTree(&copy, pHead);
                // What the call appended is the entry's own tree: one level deeper.
                for (SubnodeEntry* p = pEntry->pNext; p; p = p->pNext) {
                    ++p->nLevel;
                    pTail = p;
                }
            }
        }
    }
    return pHead;
}

}  // namespace block_detail

// The subnode tree of pBlock appended to pList; answers the head. A read from the top marks
// its entries when it left something out (see SubnodeEntry::bTreeCut).
template <class L>
SubnodeEntry* ReadSubnodeTreeAs(PstClass& e, BlockRecord* pBlock, SubnodeEntry* pList) {
    block_detail::Nesting nesting(e.m_nSubnodeTreeDepth);
    if (nesting.Depth() != 1) return block_detail::ReadSubnodeLevel<L>(e, pBlock, pList, nesting.Depth());
    e.m_setSubnodeBlocks.clear();
    e.m_bSubnodeTreeCut = false;
    SubnodeEntry* pHead = block_detail::ReadSubnodeLevel<L>(e, pBlock, pList, 1);
    if (e.m_bSubnodeTreeCut)
        for (SubnodeEntry* p = pHead; p; p = p->pNext) p->bTreeCut = true;
    return pHead;
}

}  // namespace qv
