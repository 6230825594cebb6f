// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/contents_row.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/ltp/checked_table.h"
#include "reader/ltp/node_scan.h"
#include "reader/messaging/owned.h"

namespace qv {
namespace {

constexpr std::uint32_t kNidTypeMask = 0x1F;
constexpr std::uint32_t kNidTypeContentsTable = 0x0E;
constexpr std::uint32_t kPidLtpRowId = 0x67F2;
constexpr std::uint32_t kTypeTime = 0x0040;


// The table row's own id (the node id of the message it stands for); nullopt without one.
std::optional<std::uint32_t> RowId(const PropRow& row) {
    for (std::uint32_t i = 0; row.ppValues && i < row.cValues; ++i) {
        const PropValue* v = row.ppValues[i];
        if (v && v->ulPropId == kPidLtpRowId && v->pData && v->cbData >= 4) return GetLe<std::uint32_t>(v->pData);
    }
    return std::nullopt;
}

// The table rows of a folder's contents-table node, read as the messages' heaps are (one
// data block, or the blocks an XBLOCK lists) with each heap block's check kept apart, so
// that the parse can say which rows and values came from blocks that failed theirs.
PropRow* ReadCheckedTable(PstClass& e, NamedPropEntry** ppList, const BlockRecord& block, SubnodeEntry* pSubnodes,
                          TableBlockChecks& checks) {
    const bool bInternal = (block.bid & 2) != 0;
    std::optional<std::vector<std::uint8_t>> bytes;
    bool bFailed = false;
    {
        const DamageWatch watch(e);
        bytes = e.ReadBlockBytes(block, !bInternal);
        bFailed = watch.Seen();
    }
    if (!bytes || bytes->empty()) return nullptr;
    if (!bInternal) {
        checks.vecHeapFailed.assign(1, bFailed);
        const std::size_t cb = std::min<std::size_t>(bytes->size(), 0xFFFF);
        return ParseCheckedTable(e, ppList, {ByteReader(bytes->data(), cb)}, false, pSubnodes, checks);
    }
    const std::vector<std::uint8_t>& x = *bytes;
    if (x.size() <= 4 || !IsHeapXBlock(x.data(), x.size())) return nullptr;
    HeldHeapBlocks held;
    HeapBlockList& list = held.list;
    // The buffer is an XBLOCK: only memory can fail the load.
    if (e.LoadHeapBlocks(x.data(), x.size(), &list) != 1) throw std::bad_alloc();
    if (list.cBlocks == 0) return nullptr;
    std::vector<ByteReader> views;
    views.reserve(list.cBlocks);
    checks.vecHeapFailed.assign(list.cBlocks, false);
    for (std::size_t i = 0; i < list.cBlocks; ++i) {
        const HeapBlock& b = list.pBlocks[i];
        views.emplace_back(b.pData, static_cast<std::size_t>(b.cbData));
        checks.vecHeapFailed[i] = b.bFailed;
    }
    PropRow* pRows = ParseCheckedTable(e, ppList, std::move(views), true, pSubnodes, checks);
    if (bFailed || list.bListFailed) checks.bStructureFailed = true;
    return pRows;
}

// Takes out of the row the values the test names, releasing them.
template <class Pred>
void DropValuesIf(PropRow& row, Pred drop) {
    if (!row.ppValues) return;
    std::uint32_t cKept = 0;
    for (std::uint32_t i = 0; i < row.cValues; ++i) {
        PropValue* v = row.ppValues[i];
        if (v && drop(*v)) {
            ReleasePropData(*v);
            if (!row.bValuesInRow) std::free(v);
            continue;
        }
        row.ppValues[cKept++] = v;
    }
    row.cValues = cKept;
}

// A row all of whose blocks passed their checks but some of whose values were read from a
// block that failed: those values leave it, the rest stay the item's.
void DropFailedValues(PropRow& row) {
    DropValuesIf(row, [](const PropValue& v) { return v.bDamaged != 0; });
}

// Whether the row's own cell of its row id was read from a block that failed its checks
// (every cell of the row was).
bool RowIdFailed(const PropRow& row) {
    for (std::uint32_t i = 0; row.ppValues && i < row.cValues; ++i) {
        const PropValue* v = row.ppValues[i];
        if (v && v->ulPropId == kPidLtpRowId) return v->bDamaged;
    }
    return true;
}

// A table keeps a cell for every column of every row, and a time an item does not have
// reads there as 0 (1 January 1601): no time of the item's. Such cells leave the row, so
// that an item built on it invents no time.
void DropZeroTimes(PropRow& row) {
    DropValuesIf(row, [](const PropValue& v) {
        return v.ulPropType == kTypeTime && (!v.pData || v.cbData < 8 || GetLe<std::uint64_t>(v.pData) == 0);
    });
}

}  // namespace

ContentsRowCache::~ContentsRowCache() { Release(); }

void ContentsRowCache::Release() {
    for (PropRow* p : m_vecRows) PstClass::FreePropRows(p);
    m_vecRows.clear();
    m_vecById.clear();
    m_bLoaded = false;
    m_bTableDamaged = false;
    m_bNamedLeftOut = false;
}

const PropRow* ContentsRowCache::Find(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid) {
    m_bReached = false;
    const std::optional<std::int64_t> iNode = e.FindNodeNumber(nid);
    const std::vector<NodeRecord>& nodes = e.IndexSource().m_vecNodes;
    if (!iNode || *iNode < 0 || static_cast<std::uint64_t>(*iNode) >= nodes.size()) return nullptr;
    const std::uint32_t nidParent = nodes[static_cast<std::size_t>(*iNode)].nidParent;
    if (nidParent == 0 || nidParent == nid) return nullptr;
    const std::uint64_t nidTable = (nidParent & ~kNidTypeMask) | kNidTypeContentsTable;
    const std::unique_ptr<BlockRecord, FreeFn> pData(e.FindDataBlock(nidTable));
    if (!pData) return nullptr;
    const std::unique_ptr<BlockRecord, FreeFn> pSub(e.FindSubnodeBlock(nidTable));
    const Key key{nidTable, pData->bid, pData->ib, pSub ? pSub->bid : 0, ppList, ppList ? *ppList : nullptr};
    if (!m_bLoaded || !(key == m_key)) {
        Release();
        m_key = key;
        m_bLoaded = true;
        const DamageWatch watch(e);
        const NamedFieldsWatch named(e);
        struct ListGuard {
            PstClass& e;
            SubnodeEntry* p;
            ~ListGuard() {
                if (p) e.FreeSubnodeList(p);
            }
        } subnodes{e, pSub ? e.ReadSubnodeTree(pSub.get(), nullptr) : nullptr};
        // A failing subnode list may name another node's blocks as the row data's.
        const bool bListFailed = watch.Seen();
        // The table's large values and row data are read while it is parsed.
        TableBlockChecks checks;
        PropRow* pRows = ReadCheckedTable(e, ppList, *pData, subnodes.p, checks);
        m_bTableDamaged = watch.Seen();
        m_bNamedLeftOut = named.Seen();
        // Where a block the table's structure is read from failed, no row can be believed;
        // else a row is as sure as the blocks it is read from.
        const bool bStructureFailed = bListFailed || checks.bStructureFailed;
        std::size_t cRows = 0;
        for (PropRow* p = pRows; p; p = p->pNext) ++cRows;
        try {
            m_vecRows.reserve(cRows);
            m_vecById.reserve(cRows);
        } catch (...) {
            PstClass::FreePropRows(pRows);
            throw;
        }
        while (PropRow* p = pRows) {
            pRows = p->pNext;
            p->pNext = nullptr;
            DropZeroTimes(*p);
            m_vecRows.push_back(p);
            const bool bSound = !m_bTableDamaged || (!bStructureFailed && !RowIdFailed(*p));
            // A row that cannot be believed keeps all it read: it only ever tells where it
            // agrees with the item's own block.
            if (bSound) DropFailedValues(*p);
            if (auto id = RowId(*p)) m_vecById.push_back({*id, bSound, p});
        }
        // A row id met twice (a damaged table) answers one of its rows: a sound one first.
        std::stable_sort(m_vecById.begin(), m_vecById.end(), [](const ById& a, const ById& b) {
            return a.id != b.id ? a.id < b.id : a.bSound > b.bSound;
        });
    }
    m_bReached = true;
    m_bRowSound = false;
    if (nid > 0xFFFFFFFFULL) return nullptr;
    const auto id = static_cast<std::uint32_t>(nid);
    const auto it = std::lower_bound(m_vecById.begin(), m_vecById.end(), id,
                                     [](const ById& a, std::uint32_t v) { return a.id < v; });
    if (it == m_vecById.end() || it->id != id) return nullptr;
    m_bRowSound = it->bSound;
    return it->pRow;
}

const PropRow* ContentsRowOf(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid) {
    if (!e.m_pContentsRows) e.m_pContentsRows = std::make_shared<ContentsRowCache>();
    const PropRow* p = e.m_pContentsRows->Find(e, ppList, nid);
    if (p && e.m_pContentsRows->NamedValuesLeftOut()) ++e.m_cNamedValuesLeftOut;
    return p;
}

}  // namespace qv
