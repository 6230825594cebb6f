// Room reader/ansi/: the ANSI engine.
// The ANSI engine's operations: forwards to the walks, block readers and scans over
// AnsiLayout.
#include "reader/ansi/Pst32Class.h"

#include "platform/text_compare.h"
#include "reader/ndb/blocks.h"
#include "reader/ndb/btree.h"
#include "reader/recovery/scans.h"

namespace qv {

// Reads the header as an ANSI file, passing the caller's crypt setting through unchanged.
int Pst32Class::ReadHeader(std::uint8_t cryptSetting) {
    return ReadHeaderOf(FileLayout::Ansi, cryptSetting);
}

int Pst32Class::LoadNodeBTree() {
    // The node tree's root comes from m_header as ANSI reads it, and each page it loads goes into
    // NodePageSlot.
    return LoadNodeBTreeAs<AnsiLayout>(*this, HeaderRoot<AnsiLayout>(m_header, TreeKind::Node),
                                       NodePageSlot);
}

int Pst32Class::ReadNodeBTreePage(std::uint64_t ibPage) {
    return ReadNodeBTreePageAs<AnsiLayout>(*this, ibPage, NodePageSlot);
}

int Pst32Class::ReadBlockBTreePage(std::uint64_t ibPage) {
    return ReadBlockBTreePageAs<AnsiLayout>(*this, ibPage, BlockPageSlot);
}

// The block tree goes through the generic LoadBTreeAs with TreeKind::Block, and its pages go into
// BlockPageSlot.
int Pst32Class::LoadBlockBTree() {
    return LoadBTreeAs<AnsiLayout, TreeKind::Block>(
        *this, HeaderRoot<AnsiLayout>(m_header, TreeKind::Block), BlockPageSlot);
}

std::uint64_t Pst32Class::ReadDataTree(std::uint64_t bid, ReadRequest* pRequest,
                                       std::uint64_t llTotal) {
    return ReadDataTreeAs<AnsiLayout>(*this, bid, pRequest, llTotal);
}

int Pst32Class::CompareNoCaseN(const char* pszLiteral, const void* pText, int nCount) {
    // CompareNoCase passes -1 for a comparison without a count. Clamping negative counts to 0
    // keeps this method out of that mode: an nCount of -5 compares 0 units.
    return CompareNoCaseUnits<AnsiUnits>(pszLiteral, pText, nCount < 0 ? 0 : nCount);
}

int Pst32Class::CompareNoCase(const char* pszLiteral, const void* pText) {
    // AnsiUnits compares the text as 8-bit units.
    return CompareNoCaseUnits<AnsiUnits>(pszLiteral, pText, -1);
}

SubnodeEntry* Pst32Class::ReadSubnodeTree(BlockRecord* pBlock, SubnodeEntry* pList) {
    return ReadSubnodeTreeAs<AnsiLayout>(*this, pBlock, pList);
}

int Pst32Class::ScanAllPages(std::uint8_t cryptSetting) {
    return ScanAllPagesAs<AnsiLayout>(*this, cryptSetting);
}

int Pst32Class::ScanForMissingBlocks() {
    return ScanForMissingBlocksAs<AnsiLayout>(*this);
}

std::int64_t Pst32Class::FindAdjustmentFactor() {
    // Searches for the position adjustment under the ANSI layout. The result is signed, so it can
    // move positions either way.
    return SearchAdjustment(FileLayout::Ansi);
}

}  // namespace qv
