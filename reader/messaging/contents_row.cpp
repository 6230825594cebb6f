// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/contents_row.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/messaging/owned.h"
#include "reader/messaging/block_heap.h"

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

// A table keeps a cell for every column of every row, and a time an item does not have
// reads there as 0 (1 January 1601): no time of the item's. Such cells leave the row, so
// that an item built on it invents no time.
void DropZeroTimes(PropRow& row) {
    if (!row.ppValues) return;
    std::uint32_t cKept = 0;
    for (std::uint32_t i = 0; i < row.cValues; ++i) {
        PropValue* v = row.ppValues[i];
        if (v && v->ulPropType == kTypeTime && (!v->pData || v->cbData < 8 || GetLe<std::uint64_t>(v->pData) == 0)) {
            ReleasePropData(*v);
            if (!row.bValuesInRow) std::free(v);
            continue;
        }
        row.ppValues[cKept++] = v;
    }
    row.cValues = cKept;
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
        // The table's large values and row data are read while it is parsed.
        PropRow* pRows = ParseBlockHeap(e, ppList, *pData, subnodes.p);
        m_bTableDamaged = watch.Seen();
        m_bNamedLeftOut = named.Seen();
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
            if (auto id = RowId(*p)) m_vecById.emplace_back(*id, p);
        }
        // A row id met twice (a damaged table) answers one of its rows.
        std::stable_sort(m_vecById.begin(), m_vecById.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    m_bReached = true;
    if (nid > 0xFFFFFFFFULL) return nullptr;
    const auto id = static_cast<std::uint32_t>(nid);
    const auto it = std::lower_bound(m_vecById.begin(), m_vecById.end(), id,
                                     [](const auto& a, std::uint32_t v) { return a.first < v; });
    return it != m_vecById.end() && it->first == id ? it->second : nullptr;
}

const PropRow* ContentsRowOf(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid, bool* pTableDamaged) {
    if (pTableDamaged) *pTableDamaged = false;
    if (!e.m_pContentsRows) e.m_pContentsRows = std::make_shared<ContentsRowCache>();
    const PropRow* p = e.m_pContentsRows->Find(e, ppList, nid);
    if (p && pTableDamaged) *pTableDamaged = e.m_pContentsRows->TableDamaged();
    if (p && e.m_pContentsRows->NamedValuesLeftOut()) ++e.m_cNamedValuesLeftOut;
    return p;
}

}  // namespace qv
