// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
#include "reader/recovery/listed_item_account.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/disk/layout.h"
#include "reader/recovery/index_audit.h"
#include "reader/messaging/item_readable.h"
#include "reader/messaging/listed_items.h"
#include "reader/messaging/node_readable.h"
#include "reader/recovery/layout_detect.h"

namespace qv {

namespace {

constexpr int kNidFolder = 0x02, kNidSearchFolder = 0x03, kNidMessage = 0x04;

// The idx-th folder or message of a live node leaf (idx below the count the scan took).
template <class L>
std::optional<NodeLeafEntry> ListedItemOf(const ByteReader& page, std::uint32_t idx) {
    auto info = ReadBTreePageInfo<L>(page);
    if (!info || info->cLevel != 0) return std::nullopt;
    for (std::uint32_t j = 0; j < info->cEnt && j < kMaxNodeLeafEntries<L>; ++j) {
        auto n = ReadNodeLeafEntry<L>(page, j);
        if (!n) break;
        if (scan_detail::IsListedItem(n->nid) && idx-- == 0) return n;
    }
    return std::nullopt;
}

// Whether a message is read in part: its own properties lost or failing their checks, its
// summary taken from its folder's contents-table row.
bool ReadInPart(PstClass& e, std::uint64_t nid) {
    if (PstClass::GetNidType(nid) != kNidMessage) return false;
    const MessageSummary& s = *e.GetMessageSummary(nid);
    return s.m_bRebuilt && IsReadableSummary(s);
}

// c of the tried items, in proportion to all of them.
std::uint64_t InProportion(std::uint64_t c, std::size_t cTried, std::uint64_t cAll) {
    if (cTried == 0 || cTried == cAll) return c;
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(c) * cAll + cTried / 2) / cTried);
}

// How many of the node ids (items without readable data, at most a sample's worth) the
// live node leaves list: each leaf read once, and only when there is such an item.
std::uint64_t CountListedByIndex(PstClass& e, std::vector<std::uint64_t>& nids) {
    const auto& leaves = e.m_vecLiveNodeLeaves;
    if (nids.empty() || leaves.empty()) return 0;
    std::sort(nids.begin(), nids.end());
    std::vector<bool> found(nids.size(), false);
    std::uint64_t c = 0;
    WithLayout(e.Layout(), [&](auto l) {
        using L = decltype(l);
        std::vector<std::uint8_t> buf(L::kPageSize);
        for (const auto& leaf : leaves) {
            if (c == nids.size() || !e.m_pServices->IsProcessRunning()) break;
            if (e.m_fileOst.ReadAt(leaf.first, buf.data(), buf.size()) != buf.size()) continue;
            const ByteReader page(buf.data(), buf.size());
            auto info = ReadBTreePageInfo<L>(page);
            if (!info || info->cLevel != 0) continue;
            for (std::uint32_t j = 0; j < info->cEnt && j < kMaxNodeLeafEntries<L>; ++j) {
                auto n = ReadNodeLeafEntry<L>(page, j);
                if (!n) break;
                const std::uint64_t nid = n->nid & 0xFFFFFFFFu;  // node ids are 32 bits, in any layout
                const auto it = std::lower_bound(nids.begin(), nids.end(), nid);
                if (it == nids.end() || *it != nid) continue;
                const auto k = static_cast<std::size_t>(it - nids.begin());
                if (!found[k]) {
                    found[k] = true;
                    ++c;
                }
            }
        }
    });
    return c;
}

// Whether node i is a row of a listing: a message under a folder, or under the placeholder
// of the orphans.
bool IsRow(const std::vector<NodeRecord>& nodes, std::size_t i) {
    const NodeRecord& n = nodes[i];
    if (PstClass::GetNidType(n.nid) != kNidMessage || n.iParent < 0 ||
        static_cast<std::size_t>(n.iParent) >= nodes.size())
        return false;
    const int parent = PstClass::GetNidType(nodes[static_cast<std::size_t>(n.iParent)].nid);
    return n.iParent == 0 || parent == kNidFolder || parent == kNidSearchFolder;
}

// The messages a node leaf lists under a folder the result has, for which the result has no
// row: every entry of the page read as it stands. A damaged page's entries whose parent is
// no folder of the result are not taken for items.
template <class L>
std::uint64_t UnlistedOnLeaf(PstClass& e, const ByteReader& page) {
    auto info = ReadBTreePageInfo<L>(page);
    if (!info || info->cLevel != 0 || info->ptype != kPtypeNBT) return 0;
    const std::vector<NodeRecord>& nodes = e.m_vecNodes;
    // A leaf's items mostly share their folder: its answer is kept for the next entry.
    std::uint64_t nidLastParent = 0;
    bool bLastFolder = false;
    // Looked up through the lookup as it stands (the caller made it current): a miss of
    // FindNodeNumber would rebuild it, and here misses are what is counted.
    auto any = [&](std::uint64_t nid, auto&& pred) {
        return e.ForEachNodeNumber(nid, [&](std::int64_t i) {
            return i >= 0 && static_cast<std::size_t>(i) < nodes.size() && nodes[static_cast<std::size_t>(i)].nid == nid &&
                   pred(static_cast<std::size_t>(i));
        });
    };
    auto isFolder = [&](std::uint64_t nid) {
        if (nid == nidLastParent) return bLastFolder;
        const int type = PstClass::GetNidType(nid);
        nidLastParent = nid;
        bLastFolder = (type == kNidFolder || type == kNidSearchFolder) && any(nid, [](std::size_t) { return true; });
        return bLastFolder;
    };
    std::uint64_t c = 0;
    for (std::uint32_t j = 0; j < info->cEnt && j < kMaxNodeLeafEntries<L>; ++j) {
        auto n = ReadNodeLeafEntry<L>(page, j);
        if (!n) break;
        // As the scan entered it: a damaged high half stays part of the node's id.
        const std::uint64_t nid = n->nid;
        if (PstClass::GetNidType(nid) != kNidMessage || !isFolder(n->nidParent)) continue;
        if (!any(nid, [&](std::size_t i) { return IsRow(nodes, i); })) ++c;
    }
    return c;
}

// The messages the file's own node tree lists (its live leaves, and its lost leaves read as
// they stand) that the result shows no row for: each leaf read once.
std::uint64_t CountItemsNotListed(PstClass& e) {
    std::uint64_t c = 0;
    // The node lookup made current once, by a node that is there.
    if (e.m_vecNodes.size() < 2 || !e.FindNodeNumber(e.m_vecNodes[1].nid)) return 0;
    WithLayout(e.Layout(), [&](auto l) {
        using L = decltype(l);
        std::vector<std::uint8_t> buf(L::kPageSize);
        // False once a stop is asked for: a long list of leaves ends there.
        auto leaf = [&](std::uint64_t pos) {
            if (!e.m_pServices->IsProcessRunning()) return false;
            if (e.m_fileOst.ReadAt(pos, buf.data(), buf.size()) == buf.size())
                c += UnlistedOnLeaf<L>(e, ByteReader(buf.data(), buf.size()));
            return true;
        };
        for (const auto& live : e.m_vecLiveNodeLeaves)
            if (!leaf(live.first)) return;
        for (std::uint64_t pos : e.m_vecLostNodePages)
            if (!leaf(pos)) return;
    });
    return c;
}

}  // namespace

void AccountListedItems(PstClass& e, std::size_t cMaxTried) {
    ScanFacts& f = e.m_scanFacts;
    f.cLiveItems = f.cItemsWithoutData = f.cLiveItemsTried = f.cLiveItemsUnreadable = f.cItemsReadInPart = 0;
    f.cReadInPartTried = f.cReadInPartOwnBlockLost = f.cItemsNotListed = 0;
    try {
        f.cItemsNotListed = CountItemsNotListed(e);
        const auto& leaves = e.m_vecLiveNodeLeaves;
        std::uint64_t cListed = 0;
        for (const auto& leaf : leaves) cListed += leaf.second;
        auto indexed = [&e](std::uint64_t bid) {
            return bid != 0 &&
                   (e.m_mapBlockIndex.count(bid) != 0 || e.m_mapBlockIndex.count(PstClass::BlockKey(bid)) != 0);
        };
        // Every item of a short list; of a long one, cMaxTried spread evenly over it, each
        // read from its leaf again (a leaf read once for all its items tried).
        const std::size_t cTried =
            static_cast<std::size_t>(std::min<std::uint64_t>(cListed, std::max<std::size_t>(cMaxTried, 1)));
        std::uint64_t cNoData = 0, cFailed = 0, cInPart = 0;
        WithLayout(e.Layout(), [&](auto l) {
            using L = decltype(l);
            std::vector<std::uint8_t> buf(L::kPageSize);
            std::size_t iLeaf = 0, iRead = SIZE_MAX;
            std::uint64_t first = 0;  // the number of the first item of leaf iLeaf
            for (std::size_t k = 0; k < cTried && e.m_pServices->IsProcessRunning(); ++k) {
                const auto t = static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) * cListed / cTried);
                while (iLeaf < leaves.size() && t >= first + leaves[iLeaf].second) first += leaves[iLeaf++].second;
                if (iLeaf == leaves.size()) break;
                if (iRead != iLeaf) {
                    iRead = iLeaf;
                    if (e.m_fileOst.ReadAt(leaves[iLeaf].first, buf.data(), buf.size()) != buf.size())
                        std::fill(buf.begin(), buf.end(), 0);
                }
                const auto n =
                    ListedItemOf<L>(ByteReader(buf.data(), buf.size()), static_cast<std::uint32_t>(t - first));
                if (!n || !indexed(n->bidData)) ++cNoData;
                else if (ReadInPart(e, n->nid)) ++cInPart;
                else if (!NodeDataReadable(e, n->nid)) ++cFailed;
            }
        });
        f.cLiveItems = cListed;
        f.cLiveItemsTried = cTried;
        f.cItemsWithoutData = InProportion(cNoData, cTried, cListed);
        f.cLiveItemsUnreadable = InProportion(cFailed, cTried, cListed);
        // A sample's count of items read in part is said as the sample's.
        f.cItemsReadInPart = cInPart;
        f.cReadInPartOf = cListed;
        f.cReadInPartTried = cTried < cListed ? cTried : 0;
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
}

void AccountRowsWithoutData(PstClass& e, std::size_t cMaxTried) {
    ScanFacts& f = e.m_scanFacts;
    f.cTreeItems = f.cTreeItemsTried = f.cDeletedItemsWithoutData = f.cListedItemsWithoutData = 0;
    const std::vector<NodeRecord>& nodes = e.m_vecNodes;
    auto row = [&nodes](std::size_t i) { return IsRow(nodes, i); };
    try {
        std::uint64_t cRows = 0;
        for (std::size_t i = 1; i < nodes.size(); ++i) cRows += row(i) ? 1 : 0;
        const std::uint64_t cTried = std::min<std::uint64_t>(cRows, std::max<std::size_t>(cMaxTried, 1));
        // The rows tried whose item has no readable data, by the rule the preview and the
        // save apply; then those the file's own index lists told from the deleted ones.
        std::vector<std::uint64_t> withoutData;
        ForEachSpread(1, nodes.size(), cRows, cTried, row, [&](std::size_t i) {
            if (!ListedItemHasReadableData(e, nodes[i].nid)) withoutData.push_back(nodes[i].nid & 0xFFFFFFFFu);
            return e.m_pServices->IsProcessRunning();
        });
        const std::uint64_t cListed = CountListedByIndex(e, withoutData);
        f.cTreeItems = cRows;
        f.cTreeItemsTried = cTried;
        f.cListedItemsWithoutData = InProportion(cListed, static_cast<std::size_t>(cTried), cRows);
        f.cDeletedItemsWithoutData = InProportion(withoutData.size() - cListed, static_cast<std::size_t>(cTried), cRows);
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
}

void NoteListedNothing(PstClass& e) {
    bool bAny = false;
    for (std::size_t i = 1; i < e.m_vecNodes.size() && !bAny; ++i) {
        const NodeRecord& n = e.m_vecNodes[i];
        const int type = PstClass::GetNidType(n.nid);
        bAny = (type == kNidFolder && n.nid != n.nidParent) || type == kNidMessage;
    }
    e.m_scanFacts.bListedNothing = e.m_vecNodes.size() > 1 && !bAny;
}

}  // namespace qv
