// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
#include "reader/recovery/deep_account.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/disk/disk_trailers.h"
#include "reader/disk/layout.h"
#include "reader/ndb/btree.h"
#include "reader/ndb/header_crc.h"
#include "reader/recovery/carving.h"
#include "reader/recovery/index_audit.h"

namespace qv {

namespace {

// Calls onLeaf(page, cEnt) for every leaf of the tree of type ptype whose root the header
// names, over the pages that check out: the type repeated, the CRC matching and the BID
// their parent gives them. A page that does not is passed over with what it lists, and
// counted in cLost (not one past the end of a file cut short); a page named twice (or a cycle) is read once. False when no page of
// the tree checks out.
template <class L, class OnLeaf>
bool WalkHeaderTree(PstClass& e, const std::uint8_t* header, std::uint8_t ptype, std::uint64_t& cLost,
                    OnLeaf&& onLeaf) {
    const TreeKind kind = ptype == kPtypeNBT ? TreeKind::Node : TreeKind::Block;
    const std::size_t at = ptype == kPtypeNBT ? L::kHeaderNbtRoot : L::kHeaderBbtRoot;
    struct Ref {
        std::uint64_t ib, bid;
        int depth;
    };
    std::vector<Ref> stack{{HeaderRoot<L>(header, kind),
                            static_cast<std::uint64_t>(GetLe<typename L::Id>(header + at - sizeof(typename L::Id))), 0}};
    std::unordered_set<std::uint64_t> visited;
    std::vector<std::uint8_t> buf(L::kPageSize);
    bool bRoot = false;
    const std::uint64_t len = e.m_fileOst.Length();
    while (!stack.empty()) {
        const Ref ref = stack.back();
        stack.pop_back();
        if (ref.ib == 0 || ref.ib % L::kPageSize != 0 || ref.ib > len || len - ref.ib < L::kPageSize) {
            // A page in the missing part of a file cut short: the notice of the cut says it.
            if (ref.ib % L::kPageSize != 0 || e.m_scanFacts.cbMissing == 0) ++cLost;
            continue;
        }
        if (!visited.insert(ref.ib).second) continue;
        if (e.m_fileOst.ReadAt(ref.ib, buf.data(), buf.size()) != buf.size() ||
            IntactPageType<L>(buf.data()) != ptype ||
            static_cast<std::uint64_t>(GetLe<typename L::Id>(buf.data() + L::kPtypeOffset + TrailerAt<L>::kPageBid)) !=
                ref.bid) {
            ++cLost;
            continue;
        }
        const ByteReader page(buf.data(), buf.size());
        const auto info = ReadBTreePageInfo<L>(page);
        if (!info) continue;
        bRoot = true;
        if (info->cLevel == 0) {
            onLeaf(page, info->cEnt);
            continue;
        }
        if (ref.depth >= scan_detail::kMaxAuditDepth || info->cEnt > kMaxIntermediateEntries<L>) continue;
        constexpr std::size_t w = sizeof(typename L::Id);
        for (std::uint32_t i = 0; i < info->cEnt; ++i) {
            auto bid = ReadId<L>(page, i * L::kBtEntrySize + w);
            auto ib = ReadId<L>(page, i * L::kBtEntrySize + 2 * w);
            if (!bid || !ib) break;
            stack.push_back(Ref{*ib, *bid, ref.depth + 1});
        }
    }
    return bRoot;
}

// Whether a header's version (14 and 15 ANSI, 36 and up the 4 KB pages, others Unicode)
// names the layout L.
template <class L>
bool HeaderVersionFits(std::uint16_t wVer) {
    const bool bAnsi = wVer == 14 || wVer == 15;
    if constexpr (!L::kWide) return bAnsi;
    else return !bAnsi && (wVer >= 36) == (L::kPageSize == 4096);
}

bool Contains(const std::vector<std::uint64_t>& sorted, std::uint64_t v) {
    return std::binary_search(sorted.begin(), sorted.end(), v);
}

// Membership in a sorted list for keys that mostly come in rising order (the data blocks
// of a node leaf's items, leaf after leaf): each search starts from where the last one
// ended and widens its step, so a rising run costs a few comparisons per key.
class RisingProbe {
public:
    explicit RisingProbe(const std::vector<std::uint64_t>& sorted) : m_v(sorted) {}
    bool Contains(std::uint64_t key) {
        auto first = m_v.begin(), last = m_v.end();
        if (m_at < m_v.size() && m_v[m_at] < key) {
            std::size_t lo = m_at, step = 1;
            while (lo + step < m_v.size() && m_v[lo + step] < key) {
                lo += step;
                step *= 2;
            }
            first = m_v.begin() + static_cast<std::ptrdiff_t>(lo);
            last = m_v.begin() + static_cast<std::ptrdiff_t>(std::min(lo + step + 1, m_v.size()));
        }
        const auto it = std::lower_bound(first, last, key);
        m_at = static_cast<std::size_t>(it - m_v.begin());
        return it != m_v.end() && *it == key;
    }

private:
    const std::vector<std::uint64_t>& m_v;
    std::size_t m_at = 0;
};

template <class L>
void AccountAs(PstClass& e, const std::vector<std::uint64_t>& carvedKeys) {
    ScanFacts& f = e.m_scanFacts;
    std::uint8_t header[L::kHeaderSize] = {};
    if (e.m_fileOst.Length() < sizeof header || e.m_fileOst.ReadAt(0, header, sizeof header) != sizeof header ||
        GetLe<std::uint32_t>(header) != kHeaderMagic)
        return;
    // A header that names another layout than the carving's, its version vouched for by its
    // CRC, leads to no tree this layout reads: there is nothing to count the carving against.
    if (PartialHeaderCrcHolds(header, sizeof header) && !HeaderVersionFits<L>(GetLe<std::uint16_t>(header + 10)))
        return;
    // The listed folders and messages, and the data-block keys of those not carved.
    std::uint64_t cListed = 0;
    std::vector<std::uint64_t> missing;
    RisingProbe carved(carvedKeys);
    std::uint64_t cLostPages = 0;
    const bool bNodes = WalkHeaderTree<L>(e, header, kPtypeNBT, cLostPages, [&](const ByteReader& page, std::uint32_t cEnt) {
        for (std::uint32_t j = 0; j < cEnt && j < kMaxNodeLeafEntries<L>; ++j) {
            auto n = ReadNodeLeafEntry<L>(page, j);
            if (!n) break;
            if (!scan_detail::IsListedItem(n->nid)) continue;
            ++cListed;
            if (const std::uint64_t key = PstClass::BlockKey(n->bidData); !carved.Contains(key))
                missing.push_back(key);
        }
    });
    // A header whose magic survived names its root: a root that is no intact page of the
    // tree is a lost page as well.
    f.bDeepAudited = true;
    f.cDeepListedItems = cListed;
    f.cDeepLostIndexPages = cLostPages;
    if (!bNodes) return;
    if (missing.empty()) return;
    std::sort(missing.begin(), missing.end());
    // Where the block index lists each missing block. A block that lies where it is listed
    // with its trailer and CRC whole is read by Advanced; a heap the carving found there
    // without its trailer (the raw carving) is no miss.
    std::vector<std::uint64_t> hitPositions;
    hitPositions.reserve(e.m_vecCarvedHeaps.size());
    for (const DeepScanHit& h : e.m_vecCarvedHeaps) hitPositions.push_back(h.ib);
    std::sort(hitPositions.begin(), hitPositions.end());
    std::vector<BlockLeafEntry> listed;
    std::uint64_t cLostBlockPages = 0;  // the block tree is read only to place the missing blocks
    WalkHeaderTree<L>(e, header, kPtypeBBT, cLostBlockPages, [&](const ByteReader& page, std::uint32_t cEnt) {
        for (std::uint32_t j = 0; j < cEnt && j < kMaxBlockLeafEntries<L>; ++j) {
            auto b = ReadBlockLeafEntry<L>(page, j);
            if (!b) break;
            if (Contains(missing, PstClass::BlockKey(b->bid))) listed.push_back(*b);
        }
    });
    std::sort(listed.begin(), listed.end(), [](const BlockLeafEntry& a, const BlockLeafEntry& b) {
        return PstClass::BlockKey(a.bid) < PstClass::BlockKey(b.bid);
    });
    std::uint64_t cNotFound = 0, cIntact = 0;
    std::vector<std::uint8_t> stored;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        auto it = std::lower_bound(listed.begin(), listed.end(), missing[i], [](const BlockLeafEntry& b, std::uint64_t k) {
            return PstClass::BlockKey(b.bid) < k;
        });
        if (it == listed.end() || PstClass::BlockKey(it->bid) != missing[i]) {
            ++cNotFound;
            continue;
        }
        if (Contains(hitPositions, it->ib)) continue;
        ++cNotFound;
        bool bRead = false;
        const auto t = carve_detail::ReadWithTrailer<L>(e, it->ib, it->cb, stored, bRead);
        if (t && PstClass::BlockKey(t->first) == missing[i]) ++cIntact;
    }
    f.cDeepItemsNotFound = cNotFound;
    f.cDeepItemsIntact = cIntact;
}

}  // namespace

template <class L>
void AccountDeepCarvingAs(PstClass& e, const std::vector<std::uint64_t>& carvedKeys) {
    ScanFacts& f = e.m_scanFacts;
    f.bDeepAudited = false;
    f.cDeepListedItems = f.cDeepItemsNotFound = f.cDeepItemsIntact = f.cDeepLostIndexPages = 0;
    try {
        AccountAs<L>(e, carvedKeys);
    } catch (const FileError&) {
        f.cDeepItemsNotFound = f.cDeepItemsIntact = f.cDeepLostIndexPages = 0;
    } catch (const std::bad_alloc&) {
        f.cDeepItemsNotFound = f.cDeepItemsIntact = f.cDeepLostIndexPages = 0;
    }
}

template void AccountDeepCarvingAs<UnicodeLayout>(PstClass&, const std::vector<std::uint64_t>&);
template void AccountDeepCarvingAs<Unicode4KLayout>(PstClass&, const std::vector<std::uint64_t>&);
template void AccountDeepCarvingAs<AnsiLayout>(PstClass&, const std::vector<std::uint64_t>&);

}  // namespace qv
