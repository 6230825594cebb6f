// Room reader/ltp/: heap-on-node, property and table contexts, the property walk, the named-property map.
// Heap-on-node primitives: item ranges, HNID resolution over one or several heap
// blocks, the block list of a heap spread over an XBLOCK, and the releases.
#include <cstdlib>
#include <cstring>

#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/disk/heap_id.h"
#include "reader/ltp/node_scan.h"
#include "reader/ndb/value_read_bound.h"

namespace qv {

int PstClass::GetHidRange(const std::uint8_t* pHeap, std::size_t cbHeap, std::uint16_t ibHnpm,
                          std::uint32_t hid, HeapItemRange* pRange) {
    if (!pHeap || !pRange) return -1;
    if (static_cast<std::int32_t>(hid) <= 0) return -1;
    ByteReader heap(pHeap, cbHeap);
    std::size_t off = std::size_t{ibHnpm} + 2 + (hid >> 4);
    auto start = heap.U16(off), end = heap.U16(off + 2);
    if (!start || !end) return -1;
    if (static_cast<std::int16_t>(*start) < 0 || static_cast<std::int16_t>(*end) < 0) return -1;
    // An item that does not lie in the heap names bytes we do not have.
    if (*start > cbHeap || *end > cbHeap) return -1;
    pRange->ibStart = *start;
    pRange->ibEnd = *end;
    return 0;
}

int PstClass::GetHeapPageRange(const std::uint8_t* pBlock, std::uint64_t cbBlock,
                               std::uint64_t ibHnpm, std::uint16_t hid, HeapItemRange* pRange) {
    if ((hid & 0xF) != 0) return 0;
    return PageMapRange(pBlock, cbBlock, ibHnpm, hid >> 5, pRange);
}

int PstClass::PageMapRange(const std::uint8_t* pBlock, std::uint64_t cbBlock, std::uint64_t ibHnpm,
                           std::uint32_t iItem, HeapItemRange* pRange) {
    if (!pBlock || !pRange || ibHnpm == 0) return 0;
    if (ibHnpm > cbBlock) return 0;
    ByteReader block(pBlock, static_cast<std::size_t>(cbBlock));
    std::uint64_t off = PageMapItemOffset(ibHnpm, iItem);
    if (off > cbBlock) return 0;
    auto start = block.U16(off), end = block.U16(off + 2);
    if (!start || !end) return 0;
    if (*end < *start || *end > cbBlock) return 0;
    pRange->ibStart = *start;
    pRange->ibEnd = *end;
    return 1;
}

int PstClass::ResolveHnid(SubnodeEntry* pSubnodes, const HeapBlockList* pBlocks,
                          std::uint32_t hnid, HeapSpan* pSpan) {
    if (!pSpan) return 1;
    if (pSpan->bOwned) std::free(pSpan->pStart);
    *pSpan = HeapSpan{};
    if (hnid == 0) return 1;
    if ((hnid & 0xF) == 0xF) {
        if (!pSubnodes) return 1;
        std::uint8_t* p = nullptr;
        std::uint64_t cb = ReadSubnodeData(hnid, pSubnodes, &p);
        if (cb == 0 || !p) {
            std::free(p);
            return 1;
        }
        pSpan->pStart = p;
        pSpan->pEnd = p + cb;
        pSpan->bOwned = 1;
        return 0;
    }
    if (!pBlocks || !pBlocks->pBlocks) return 1;
    const HeapIdParts id = SplitHeapId(hnid, Is4KLayout());
    if (id.iBlock >= pBlocks->cBlocks) return 1;
    const HeapBlock& b = pBlocks->pBlocks[id.iBlock];
    HeapItemRange r;
    if (PageMapRange(b.pData, b.cbData, b.ibHnpm, id.iItem, &r) != 1) return 1;
    pSpan->pStart = b.pData + r.ibStart;
    pSpan->pEnd = b.pData + r.ibEnd;
    return 0;
}

int PstClass::LoadHeapBlocks(const std::uint8_t* pXBlock, std::size_t cbXBlock,
                             HeapBlockList* pList) {
    if (!pList) return 0;
    *pList = HeapBlockList{};
    if (!IsHeapXBlock(pXBlock, cbXBlock)) return 0;
    // The count comes from the file: only the BIDs that the buffer holds are read, each in
    // the width of the engine's layout.
    std::vector<std::uint64_t> bids;
    {
        // A failing list may set the blocks out of order: no heap id could be believed to
        // name what it named.
        const DamageWatch watch(*this);
        bids = HeapDataBids(*this, pXBlock, cbXBlock);
        pList->bListFailed = watch.Seen();
    }
    const std::size_t c = bids.size();
    if (c == 0) return 1;
    auto* pBlocks = static_cast<HeapBlock*>(std::calloc(c, sizeof(HeapBlock)));
    if (!pBlocks) return 0;
    pList->pBlocks = pBlocks;
    pList->cBlocks = c;
    const ValueReadBound bound(*this);
    for (std::size_t i = 0; i < c; ++i) {
        std::uint8_t* p = nullptr;
        const DamageWatch watch(*this);
        std::uint64_t cb = ReadBlock(bids[i], &p);
        pBlocks[i].bFailed = watch.Seen();
        if (cb < 2 || !p) {  // kept as an empty block: its heap ids do not resolve
            std::free(p);
            continue;
        }
        pBlocks[i].pData = p;
        pBlocks[i].cbData = cb;
        pBlocks[i].ibHnpm = GetLe<std::uint16_t>(p);
    }
    return 1;
}

void PstClass::FreeHeapBlocks(HeapBlockList* pList, HeapSpan* pSpans, std::size_t cSpans) {
    if (pList) {
        for (std::uint64_t i = 0; pList->pBlocks && i < pList->cBlocks; ++i)
            std::free(pList->pBlocks[i].pData);
        std::free(pList->pBlocks);
        *pList = HeapBlockList{};
    }
    for (std::size_t i = 0; pSpans && i < cSpans; ++i) {
        if (pSpans[i].bOwned) std::free(pSpans[i].pStart);
        pSpans[i] = HeapSpan{};
    }
}

char* PstClass::NarrowUnicode(const std::uint8_t* p, std::size_t cb) {
    if (!p) cb = 0;
    auto* out = static_cast<char*>(std::malloc(cb / 2 + 1));
    if (!out) return nullptr;
    std::size_t i = 0;
    for (; cb - 2 * i >= 2 && p[2 * i] != 0; ++i) out[i] = static_cast<char>(p[2 * i]);
    out[i] = '\0';
    return out;
}

int PstClass::FreePropRows(PropRow* pRows) {
    while (pRows) {
        PropRow* pNext = pRows->pNext;
        for (std::uint32_t i = 0; pRows->ppValues && i < pRows->cValues; ++i) {
            PropValue* v = pRows->ppValues[i];
            if (!v) continue;
            ReleasePropData(*v);
            if (!pRows->bValuesInRow) std::free(v);
        }
        if (!pRows->bValuesInRow) std::free(pRows->ppValues);
        std::free(pRows);
        pRows = pNext;
    }
    return 1;
}

const NamedPropEntry* PstClass::FindNamedProp(NamedPropEntry** ppList, std::uint32_t rawId) {
    if (!ppList) return nullptr;
    return m_namedPropIndex.Find(*ppList, rawId);
}

}  // namespace qv
