#pragma once
// Room reader/ansi/: the ANSI engine.
// The engine for ANSI files (32-bit ids, 12-byte page and block trailers, 8-bit texts).
// Each replaced operation is a one-line forward to the code that the Unicode engine runs,
// taken over AnsiLayout; the logic lives once.
//
// The operations not replaced here (property and table contexts, the name-to-id map, the
// block lookup, folder names, summaries and every writer) are the same for both layouts:
// what differs inside them (heap-id split, XBLOCK id width, 8-bit texts) they take from
// the engine's Layout(), which this class fixes to ANSI.
#include "reader/PstClass.h"

namespace qv {

class Pst32Class : public PstClass {
public:
    Pst32Class() : PstClass(AnsiEngineTag{}) {}
    explicit Pst32Class(AttachedReaderTag tag) : PstClass(AnsiEngineTag{}, tag) {}

    int ReadHeader(std::uint8_t cryptSetting) override;                                  // 0
    int LoadNodeBTree() override;                                                        // 1
    int ReadNodeBTreePage(std::uint64_t ibPage) override;                                // 2
    int ReadBlockBTreePage(std::uint64_t ibPage) override;                               // 3
    int LoadBlockBTree() override;                                                       // 4
    std::uint64_t ReadDataTree(std::uint64_t bid, ReadRequest* pRequest,
                               std::uint64_t llTotal) override;                          // 6
    int CompareNoCaseN(const char* pszLiteral, const void* pText, int nCount) override;  // 7
    int CompareNoCase(const char* pszLiteral, const void* pText) override;               // 8
    SubnodeEntry* ReadSubnodeTree(BlockRecord* pBlock, SubnodeEntry* pList) override;    // 10
    int ScanAllPages(std::uint8_t cryptSetting) override;                                // 15
    int ScanForMissingBlocks() override;                                                 // 16
    std::int64_t FindAdjustmentFactor() override;                                        // 17
};

}  // namespace qv
