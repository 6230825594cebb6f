// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
#include "reader/recovery/listed_item_account.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/disk/layout.h"
#include "reader/recovery/layout_detect.h"

namespace qv {

namespace {

constexpr int kNidFolder = 0x02, kNidMessage = 0x04;

// The folders and messages of the live node leaves: those whose data block the index
// holds, and the count of those whose block it lacks.
template <class L>
void GatherListed(PstClass& e, std::vector<std::uint64_t>& withData) {
    ScanFacts& f = e.m_scanFacts;
    constexpr std::size_t P = L::kPageSize;
    std::vector<std::uint8_t> buf(P);
    auto indexed = [&e](std::uint64_t bid) {
        return bid != 0 && (e.m_mapBlockIndex.count(bid) != 0 || e.m_mapBlockIndex.count(PstClass::BlockKey(bid)) != 0);
    };
    for (const std::uint64_t pos : e.m_vecLiveNodeLeaves) {
        if (e.m_fileOst.ReadAt(pos, buf.data(), P) != P) continue;
        const ByteReader page(buf.data(), P);
        auto info = ReadBTreePageInfo<L>(page);
        if (!info || info->cLevel != 0 || info->cEnt > kMaxNodeLeafEntries<L>) continue;
        for (std::uint32_t j = 0; j < info->cEnt; ++j) {
            auto n = ReadNodeLeafEntry<L>(page, j);
            if (!n) break;
            const int type = PstClass::GetNidType(n->nid);
            if (type != kNidFolder && type != kNidMessage) continue;
            ++f.cLiveItems;
            if (indexed(n->bidData)) withData.push_back(n->nid);
            else ++f.cItemsWithoutData;
        }
    }
}

}  // namespace

void AccountListedItems(PstClass& e, std::size_t cMaxTried) {
    ScanFacts& f = e.m_scanFacts;
    f.cLiveItems = f.cItemsWithoutData = f.cLiveItemsTried = f.cLiveItemsUnreadable = 0;
    try {
        std::vector<std::uint64_t> withData;
        WithLayout(e.Layout(), [&](auto l) { GatherListed<decltype(l)>(e, withData); });
        const std::size_t cTried = std::min(withData.size(), std::max<std::size_t>(cMaxTried, 1));
        std::uint64_t cFailed = 0;
        for (std::size_t k = 0; k < cTried && e.m_pServices->IsProcessRunning(); ++k) {
            const std::size_t i = static_cast<std::size_t>(static_cast<unsigned __int128>(k) * withData.size() / cTried);
            if (!NodeDataReadable(e, withData[i])) ++cFailed;
        }
        f.cLiveItemsTried = cTried;
        f.cLiveItemsUnreadable =
            cTried == withData.size()
                ? cFailed
                : static_cast<std::uint64_t>((static_cast<unsigned __int128>(cFailed) * withData.size() + cTried / 2) /
                                             std::max<std::size_t>(cTried, 1));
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
