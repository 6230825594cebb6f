// Placeholders for the block layer until it lands; removed when it does.
#include <cstdlib>

#include "reader/PstClass.h"

namespace qv {

// While these lookups answer nullptr, every caller finds no block for any nid.
BlockRecord* PstClass::FindDataBlock(std::uint64_t) { return nullptr; }
BlockRecord* PstClass::FindSubnodeBlock(std::uint64_t) { return nullptr; }
BlockRecord* PstClass::FindSubnodeBlockAny(std::uint64_t) { return nullptr; }
// Every decode reports failure as -1.
int PstClass::DecodeBlock(std::uint64_t, std::uint8_t*, std::uint64_t, std::uint8_t) { return -1; }
std::uint16_t PstClass::ReadBlockTrailer4K(std::uint32_t, std::uint64_t) { return 0; }
std::uint64_t PstClass::ReadBlock(std::uint64_t, std::uint8_t**) { return 0; }
std::int64_t PstClass::ReadBlockData(BlockRecord, ReadRequest*) { return 0; }
BlockRecord* PstClass::FindSubnode(SubnodeEntry* pList, std::uint64_t nid) {
    // Ids above 32 bits never match, because ReadSubnodeTree stores each entry's nid cast to 32
    // bits. They are rejected before the list is walked.
    if (nid > 0xFFFFFFFFULL) return nullptr;
    for (; pList; pList = pList->pNext)
        if (pList->nid == nid) return pList->pBlock;
    return nullptr;
}
std::uint64_t PstClass::ReadSubnodeData(std::uint64_t, SubnodeEntry*, std::uint8_t**) { return 0; }
// Frees each entry's block record and then the entry itself. A null list does nothing, and the
// result is always 1.
int PstClass::FreeSubnodeList(SubnodeEntry* pList) {
    while (pList) {
        // pNext is saved first because the entry's memory is gone once it is freed.
        SubnodeEntry* pNext = pList->pNext;
        std::free(pList->pBlock);
        std::free(pList);
        pList = pNext;
    }
    return 1;
}
std::optional<std::vector<std::uint8_t>> PstClass::ReadBlockBytes(const BlockRecord&, bool) {
    return std::nullopt;
}

}  // namespace qv
