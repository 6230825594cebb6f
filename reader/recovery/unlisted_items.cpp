// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
#include "reader/recovery/unlisted_items.h"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/ltp/prop_scan.h"

namespace qv {

namespace {

constexpr std::uint64_t kInternalBlockBit = 0x2;
constexpr std::uint8_t kClientPropertyContext = 0xBC;
constexpr std::uint16_t kPidMessageClass = 0x001A;
constexpr std::size_t kXBlockHeader = 8;  // btype, cLevel, cEnt, lcbTotal

// The block ids an XBLOCK (cLevel 1) or XXBLOCK (cLevel 2, one level down) lists.
void AddXBlockChildren(PstClass& e, std::uint64_t bid, int nDepth, std::unordered_set<std::uint64_t>& out) {
    const BlockRecord* p = e.LookupBlock(bid);
    if (!p) return;
    const BlockRecord rec = *p;
    const auto bytes = e.ReadBlockBytes(rec, false);  // internal blocks are never encoded
    // An unreadable block, one shorter than the 8-byte header, or one that is not a data tree adds
    // nothing, so a damaged XBLOCK only loses its own children.
    if (!bytes || bytes->size() < kXBlockHeader || (*bytes)[0] != kBtypeDataTree) return;
    const ByteReader r(bytes->data(), bytes->size());
    const std::uint8_t cLevel = (*bytes)[1];
    // Child ids take 4 bytes in the ANSI layout and 8 otherwise.
    const std::size_t cbId = e.Layout() == FileLayout::Ansi ? 4 : 8;
    // The claimed count is capped by what the block holds: a 40-byte Unicode block yields at most
    // (40-8)/8 = 4 ids, whatever its header says.
    const std::size_t cEnt = std::min<std::size_t>(r.U16(2).value_or(0), (bytes->size() - kXBlockHeader) / cbId);
    for (std::size_t j = 0; j < cEnt; ++j) {
        const std::size_t at = kXBlockHeader + j * cbId;
        const std::uint64_t child = cbId == 4 ? r.U32(at).value_or(0) : r.U64(at).value_or(0);
        if (child == 0) continue;
        out.insert(PstClass::BlockKey(child));
        // Only one level is followed: a cLevel 2 block at depth 0 recurses with depth 1, and there
        // no further recursion happens, so a block listing itself cannot recurse forever.
        if (cLevel == 2 && nDepth == 0 && (child & kInternalBlockBit))
            AddXBlockChildren(e, child, 1, out);
    }
}

// The block decodes to a property context that carries a message class.
bool HoldsMessage(PstClass& e, std::uint64_t key) {
    const BlockRecord* p = e.LookupBlock(key);
    if (!p) return false;
    const BlockRecord rec = *p;
    const auto bytes = e.ReadBlockBytes(rec, true);
    if (!bytes || bytes->empty()) return false;
    ScanHeap heap(e.Is4KLayout());
    heap.AddBlock(*bytes);
    // If the block alone does not form a heap with a header and the property-context signature, it
    // holds no message.
    if (!heap.HasHeader() || heap.ClientSig() != kClientPropertyContext) return false;
    bool bClass = false;
    ScanHeapProps(heap, {}, [&](const ScanProp& prop) {
        if (prop.wId == kPidMessageClass) bClass = true;
        // Returning false once the message class is seen stops the property scan early.
        return !bClass;
    });
    return bClass;
}

}  // namespace

std::uint64_t CountUnlistedItemBlocks(PstClass& e, std::size_t cMaxTried) {
    std::unordered_set<std::uint64_t> reached;
    reached.reserve(e.m_vecNodes.size() * 2);
    try {
        for (const NodeRecord& n : e.m_vecNodes) {
            for (const std::uint64_t bid : {n.bidData, n.bidSub})
                if (bid != 0) reached.insert(PstClass::BlockKey(bid));
            // Only data trees are expanded; a subnode block enters the set but its children are
            // not walked.
            if (n.bidData & kInternalBlockBit) AddXBlockChildren(e, n.bidData, 0, reached);
        }
        std::vector<std::uint64_t> candidates;
        for (const auto& [key, number] : e.m_mapBlockIndex)
            if (key != PstClass::kIndexSentinel && (key & kInternalBlockBit) == 0 && !reached.count(key))
                candidates.push_back(key);
        if (candidates.empty()) return 0;
        // At least one candidate is tried, even when cMaxTried is 0.
        const std::size_t cTried = std::min(candidates.size(), std::max<std::size_t>(cMaxTried, 1));
        std::uint64_t cFound = 0;
        for (std::size_t k = 0; k < cTried; ++k) {
            // Samples are spread evenly: with 10 candidates and cTried 4, i is 0, 2, 5, 7; the
            // 128-bit product cannot overflow.
            const std::size_t i = static_cast<std::size_t>(static_cast<unsigned __int128>(k) * candidates.size() / cTried);
            try {
                // A read error counts the block as no item and sampling goes on.
                if (HoldsMessage(e, candidates[i])) ++cFound;
            } catch (const FileError&) {
            }
        }
        if (cTried == candidates.size()) return cFound;
        // A sampled count is scaled to all candidates and rounded to nearest: 3 found in 4 of 10
        // gives (30+2)/4 = 8.
        return static_cast<std::uint64_t>(
            (static_cast<unsigned __int128>(cFound) * candidates.size() + cTried / 2) / cTried);
    } catch (const std::bad_alloc&) {
        // Running out of memory while building the sets gives 0 rather than an error.
        return 0;
    }
}

}  // namespace qv
