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

// Whether a page read is one of the tree of type ptype: its type repeated and its CRC
// matching. A node page whose CRC fails is read all the same, as the Standard scan reads
// it (its entries are mostly sound): the items it lists are counted against the carving,
// also the one whose data the carving could not find, rather than passed over unsaid.
template <class L>
bool PageFits(const std::uint8_t* page, std::uint8_t ptype) {
    if (IntactPageType<L>(page) == ptype) return true;
    return ptype == kPtypeNBT && page[L::kPtypeOffset] == ptype && page[L::kPtypeOffset + 1] == ptype;
}

// Calls onLeaf(page, cEnt) for every leaf of the tree of type ptype whose root the header
// names, over the pages that check out: the type repeated, the CRC matching (see
// PageFits) and the BID their parent gives them. A page that does not is passed over with what it lists, and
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
        if (e.m_fileOst.ReadAt(ref.ib, buf.data(), buf.size()) != buf.size() || !PageFits<L>(buf.data(), ptype) ||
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

// Lookup in the carved keys for keys that mostly come in rising order (the data blocks
// of a node leaf's items, leaf after leaf): each search starts from where the last one
// ended and widens its step, so a rising run costs a few comparisons per key.
class RisingProbe {
public:
    explicit RisingProbe(const std::vector<CarvedKey>& sorted) : m_v(sorted) {}
    const CarvedKey* Find(std::uint64_t key) {
        auto first = m_v.begin(), last = m_v.end();
        if (m_at < m_v.size() && m_v[m_at].key < key) {
            std::size_t lo = m_at, step = 1;
            while (lo + step < m_v.size() && m_v[lo + step].key < key) {
                lo += step;
                step *= 2;
            }
            first = m_v.begin() + static_cast<std::ptrdiff_t>(lo);
            last = m_v.begin() + static_cast<std::ptrdiff_t>(std::min(lo + step + 1, m_v.size()));
        }
        const auto it = std::lower_bound(first, last, key, [](const CarvedKey& c, std::uint64_t k) { return c.key < k; });
        m_at = static_cast<std::size_t>(it - m_v.begin());
        return it != m_v.end() && it->key == key ? &*it : nullptr;
    }

private:
    const std::vector<CarvedKey>& m_v;
    std::size_t m_at = 0;
};

// The nodes Deep accounts for: folders, messages and associated messages (the Deep list
// shows these too); of them, those it lists as messages.
bool IsDeepListed(std::uint64_t nid) { return scan_detail::IsListedItem(nid) || (nid & 0x1F) == 0x08; }
bool IsDeepMessage(std::uint64_t nid) { return (nid & 0x1F) == 0x04 || (nid & 0x1F) == 0x08; }

// Marks in e.m_vecDeepIndexedHits the hits that lie at the positions given.
void MarkHits(PstClass& e, std::vector<std::uint64_t>& positions) {
    std::sort(positions.begin(), positions.end());
    const auto& hits = e.m_vecCarvedHeaps;
    e.m_vecDeepIndexedHits.assign(positions.empty() ? 0 : hits.size(), false);
    if (positions.empty()) return;
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (Contains(positions, hits[i].ib)) e.m_vecDeepIndexedHits[i] = true;
}

template <class L>
void AccountAs(PstClass& e, const std::vector<CarvedKey>& carvedKeys) {
    ScanFacts& f = e.m_scanFacts;
    std::uint8_t header[L::kHeaderSize] = {};
    if (e.m_fileOst.Length() < sizeof header || e.m_fileOst.ReadAt(0, header, sizeof header) != sizeof header ||
        GetLe<std::uint32_t>(header) != kHeaderMagic)
        return;
    // A header that names another layout than the carving's, its version vouched for by its
    // CRC, leads to no tree this layout reads: there is nothing to count the carving against.
    if (PartialHeaderCrcHolds(header, sizeof header) && !HeaderVersionFits<L>(GetLe<std::uint16_t>(header + 10)))
        return;
    // The listed folders and messages, the data-block keys of those not carved (with
    // whether each is a message), and the hit positions of the messages carved.
    std::uint64_t cListed = 0;
    std::vector<std::pair<std::uint64_t, bool>> missing;
    std::vector<std::uint64_t> messageHits;
    RisingProbe carved(carvedKeys);
    std::uint64_t cLostPages = 0;
    const bool bNodes = WalkHeaderTree<L>(e, header, kPtypeNBT, cLostPages, [&](const ByteReader& page, std::uint32_t cEnt) {
        for (std::uint32_t j = 0; j < cEnt && j < kMaxNodeLeafEntries<L>; ++j) {
            auto n = ReadNodeLeafEntry<L>(page, j);
            if (!n) break;
            if (!IsDeepListed(n->nid)) continue;
            ++cListed;
            const std::uint64_t key = PstClass::BlockKey(n->bidData);
            if (const CarvedKey* c = carved.Find(key)) {
                if (IsDeepMessage(n->nid)) messageHits.push_back(c->ib);
            } else {
                missing.emplace_back(key, IsDeepMessage(n->nid));
            }
        }
    });
    // A header whose magic survived names its root: a root that is no intact page of the
    // tree is a lost page as well.
    f.bDeepAudited = true;
    f.cDeepListedItems = cListed;
    f.cDeepLostIndexPages = cLostPages;
    if (!bNodes) return;
    if (missing.empty()) return MarkHits(e, messageHits);
    std::sort(missing.begin(), missing.end());
    auto isMissing = [&missing](std::uint64_t key) {
        auto it = std::lower_bound(missing.begin(), missing.end(), key,
                                   [](const std::pair<std::uint64_t, bool>& m, std::uint64_t k) { return m.first < k; });
        return it != missing.end() && it->first == key;
    };
    // Where the block index lists each missing block. A block that lies where it is listed
    // with its trailer and CRC whole is read by Advanced; a heap the carving found there
    // without its trailer (the raw carving) is no miss. A heap there whose trailer names
    // another block is: the listed item's place holds another item's heap (a copy of it
    // written over the item's own), which the Deep list shows as that other item.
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
            if (isMissing(PstClass::BlockKey(b->bid))) listed.push_back(*b);
        }
    });
    std::sort(listed.begin(), listed.end(), [](const BlockLeafEntry& a, const BlockLeafEntry& b) {
        return PstClass::BlockKey(a.bid) < PstClass::BlockKey(b.bid);
    });
    std::uint64_t cNotFound = 0, cIntact = 0;
    std::vector<std::uint8_t> stored;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const std::uint64_t key = missing[i].first;
        auto it = std::lower_bound(listed.begin(), listed.end(), key, [](const BlockLeafEntry& b, std::uint64_t k) {
            return PstClass::BlockKey(b.bid) < k;
        });
        if (it == listed.end() || PstClass::BlockKey(it->bid) != key) {
            ++cNotFound;
            continue;
        }
        bool bRead = false, bCrc = false;
        const auto t = carve_detail::ReadWithTrailer<L>(e, it->ib, it->cb, stored, bRead, &bCrc);
        if (Contains(hitPositions, it->ib) && (!t || PstClass::BlockKey(t->first) == key)) {
            if (missing[i].second) messageHits.push_back(it->ib);
            continue;
        }
        ++cNotFound;
        if (t && bCrc && PstClass::BlockKey(t->first) == key) ++cIntact;
    }
    f.cDeepItemsNotFound = cNotFound;
    f.cDeepItemsIntact = cIntact;
    MarkHits(e, messageHits);
}

}  // namespace

template <class L>
void AccountDeepCarvingAs(PstClass& e, const std::vector<CarvedKey>& carvedKeys) {
    ScanFacts& f = e.m_scanFacts;
    f.bDeepAudited = false;
    f.cDeepListedItems = f.cDeepItemsNotFound = f.cDeepItemsIntact = f.cDeepLostIndexPages = f.cDeepItemsLost = 0;
    std::vector<bool>().swap(e.m_vecDeepIndexedHits);
    auto none = [&] {
        f.cDeepItemsNotFound = f.cDeepItemsIntact = f.cDeepLostIndexPages = 0;
        std::vector<bool>().swap(e.m_vecDeepIndexedHits);
    };
    try {
        AccountAs<L>(e, carvedKeys);
    } catch (const FileError&) {
        none();
    } catch (const std::bad_alloc&) {
        none();
    }
}

template void AccountDeepCarvingAs<UnicodeLayout>(PstClass&, const std::vector<CarvedKey>&);
template void AccountDeepCarvingAs<Unicode4KLayout>(PstClass&, const std::vector<CarvedKey>&);
template void AccountDeepCarvingAs<AnsiLayout>(PstClass&, const std::vector<CarvedKey>&);

void NoteDeepListing(PstClass& e, const std::vector<bool>& listed, const std::vector<bool>& lost) {
    std::vector<bool>& marked = e.m_vecDeepIndexedHits;
    std::uint64_t cNotListed = 0;
    for (std::size_t i = 0; i < marked.size(); ++i)
        if (marked[i] && (i >= listed.size() || !listed[i])) ++cNotListed;
    e.m_scanFacts.cDeepItemsNotFound += cNotListed;
    // A lost heap of an item the index lists is said once, among those not found.
    for (std::size_t i = 0; i < lost.size(); ++i)
        if (lost[i] && (i >= marked.size() || !marked[i])) ++e.m_scanFacts.cDeepItemsLost;
    std::vector<bool>().swap(marked);
}

}  // namespace qv
