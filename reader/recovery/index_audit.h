#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// What the page scan can tell of the file's own index. The scan notes every intact B-tree
// page it meets; once it is done, the trees the header's roots lead to (the live index,
// not the older copies of pages that lie about the file) are followed over those pages,
// and every page they list that was not found intact where it is said to lie is counted:
// the entries it held are what the rebuilt indexes may lack. The node leaves reached are
// kept for the accounting of the items they list.
#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/disk/disk_trailers.h"
#include "reader/disk/layout.h"
#include "reader/ndb/chunked_array.h"
#include "reader/ndb/header_crc.h"

namespace qv::scan_detail {

// The nodes the accounting follows: folders and messages.
inline bool IsListedItem(std::uint64_t nid) {
    const auto type = nid & 0x1F;
    return type == 0x02 || type == 0x04;
}

// An entry under a folder whose node id names no kind a folder holds (no folder, message
// or associated message): a damaged id, the index's end marker among them. The item it
// stood for cannot be shown under any id; the Standard scan counts it as not shown too.
inline bool IsItemOfDamagedId(const NodeLeafEntry& n) {
    const auto type = n.nid & 0x1F;
    const auto parentType = n.nidParent & 0x1F;
    return n.nid != 0 && type != 0x02 && type != 0x03 && type != 0x04 && type != 0x08 &&
           (parentType == 0x02 || parentType == 0x03);
}

// Of the entries IsItemOfDamagedId in the node leaves at these raw positions, those whose
// parent folder the index holds (hasNode(nid)): the items the Standard scan counts as not
// shown. A file error reaches the caller.
template <class L, class HasNode>
std::uint64_t CountItemsOfDamagedId(const File& f, const std::vector<std::uint64_t>& leaves, HasNode&& hasNode) {
    std::uint64_t c = 0;
    std::uint8_t buf[L::kPageSize];
    for (const std::uint64_t pos : leaves) {
        if (f.ReadAt(pos, buf, sizeof buf) != sizeof buf) continue;
        const ByteReader page(buf, sizeof buf);
        const auto info = ReadBTreePageInfo<L>(page);
        if (!info) continue;
        for (std::uint32_t i = 0; i < info->cEnt && i < kMaxNodeLeafEntries<L>; ++i) {
            const auto n = ReadNodeLeafEntry<L>(page, i);
            if (!n) break;
            if (IsItemOfDamagedId(*n) && hasNode(std::uint64_t{n->nidParent})) ++c;
        }
    }
    return c;
}

// A tree deeper than this is no B-tree of a real file: the walk ends there.
inline constexpr int kMaxAuditDepth = 16;

// What the walk over the live trees found.
struct IndexAuditResult {
    bool bKnown = false;                    // a live tree was found to follow
    std::uint64_t cLostPages = 0;           // pages listed that failed their checks where listed
    std::uint64_t cLostPagesPastEnd = 0;    // of them, node-tree pages said to lie past the end
    // The live node leaves that hold entries IsItemOfDamagedId (raw positions): few, and
    // only in a damaged file.
    std::vector<std::uint64_t> damagedIdLeaves;
    // The live node-tree leaves: raw position, and how many folders and messages each lists.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> nodeLeaves;
    // Node-tree pages the trees list within the file that failed their checks there (raw
    // positions; as few as cLostPages): read as they stand, they tell which items they list.
    std::vector<std::uint64_t> lostNodePages;
};

template <class L>
class IndexAudit {
public:
    // An intact B-tree page at raw position pos (pages come in file order).
    void Intact(std::uint64_t pos, std::uint64_t bid, std::uint8_t ptype, const ByteReader& page,
                const BTreePageInfo& info) {
        Page pg{pos, bid, static_cast<std::uint32_t>(m_children.size()), 0, ptype, info.cLevel};
        if (info.cLevel == 0 && ptype == kPtypeNBT) {
            pg.iFirstChild = 0;
            // A node leaf: its folders and messages, counted (cChildren holds the count), and
            // its items of a damaged id (held where an intermediate page keeps its first child).
            for (std::uint32_t i = 0; i < info.cEnt && i < kMaxNodeLeafEntries<L>; ++i) {
                const auto n = ReadNodeLeafEntry<L>(page, i);
                if (!n) break;
                if (IsListedItem(n->nid)) ++pg.cChildren;
                else if (IsItemOfDamagedId(*n)) ++pg.iFirstChild;
            }
        } else if (info.cLevel > 0 && info.cEnt <= kMaxIntermediateEntries<L>) {
            constexpr std::size_t w = sizeof(typename L::Id);
            for (std::uint32_t i = 0; i < info.cEnt; ++i) {
                auto childBid = ReadId<L>(page, i * L::kBtEntrySize + w);
                auto childIb = ReadId<L>(page, i * L::kBtEntrySize + 2 * w);
                if (!childBid || !childIb) break;
                m_children.push_back(Child{*childBid, *childIb});
                ++pg.cChildren;
            }
        }
        m_pages.push_back(pg);
    }

    // Follows the live trees. Their roots are those the header at the shift names; where
    // there is no header, or its CRC fails and the root it names is no intact page of its
    // tree, the intact page of the tree's highest level (the newest of them, by its BID),
    // and the named root counts as lost when it is a damaged page of a higher level. A
    // file error reaches the caller.
    IndexAuditResult Walk(const File& f, std::uint64_t len, std::int64_t llAdjustment) const {
        IndexAuditResult r;
        struct Ref {
            std::int64_t pos;  // raw; negative: unusable
            std::uint64_t bid;
            std::uint8_t ptype;
            int depth;
            bool bAnyBid = false;  // a root named by a header whose CRC fails: its place decides
        };
        std::vector<Ref> stack;
        auto raw = [&](std::uint64_t ib) -> std::int64_t {
            std::int64_t pos = 0;
            if (ib > static_cast<std::uint64_t>(INT64_MAX) ||
                __builtin_add_overflow(static_cast<std::int64_t>(ib), llAdjustment, &pos))
                return -1;
            return pos;
        };
        std::uint8_t h[L::kHeaderSize] = {};
        const std::uint64_t headerAt = llAdjustment > 0 ? static_cast<std::uint64_t>(llAdjustment) : 0;
        const bool bHeader = len >= headerAt + sizeof h && f.ReadAt(headerAt, h, sizeof h) == sizeof h &&
                             GetLe<std::uint32_t>(h) == kHeaderMagic;
        // Some writers leave the header's CRC and root BIDs behind the pages they wrote.
        const bool bHeaderCrc = bHeader && HeaderCrcHolds(h, sizeof h);
        for (const std::uint8_t ptype : {kPtypeNBT, kPtypeBBT}) {
            const std::size_t at = ptype == kPtypeNBT ? L::kHeaderNbtRoot : L::kHeaderBbtRoot;
            const auto bid = static_cast<std::uint64_t>(GetLe<typename L::Id>(h + at - sizeof(typename L::Id)));
            const std::int64_t root = raw(static_cast<std::uint64_t>(GetLe<typename L::Id>(h + at)));
            const Page* named = root >= 0 ? Find(static_cast<std::uint64_t>(root)) : nullptr;
            if (bHeaderCrc || (bHeader && named && named->ptype == ptype)) {
                stack.push_back(Ref{root, bid, ptype, 0, !bHeaderCrc});
                continue;
            }
            const Page* top = Newest(ptype);
            if (top) stack.push_back(Ref{static_cast<std::int64_t>(top->pos), top->bid, ptype, 0});
            // Where the header names a damaged page of the tree above every level that
            // survived whole (or the tree has no whole page at all), its root is lost.
            if (bHeader && root >= 0) {
                const int nLevel = DamagedLevel(f, len, static_cast<std::uint64_t>(root), ptype);
                if (nLevel >= 0 && (!top || nLevel > top->level)) {
                    ++r.cLostPages;
                    r.bKnown = true;
                }
            }
        }
        r.bKnown = r.bKnown || !stack.empty();
        // The pages followed, by their number here (a bit each: a large file has millions);
        // the places listed where no intact page lies are few, and kept by position.
        std::vector<bool> visited(m_pages.size(), false);
        std::unordered_set<std::uint64_t> visitedLost;
        while (!stack.empty()) {
            const Ref ref = stack.back();
            stack.pop_back();
            const std::size_t iPage = ref.pos >= 0 ? FindIndex(static_cast<std::uint64_t>(ref.pos)) : m_pages.size();
            const Page* pg = iPage < m_pages.size() ? &m_pages[iPage] : nullptr;
            // A page listed twice, or a cycle: counted and followed once.
            if (pg) {
                if (visited[iPage]) continue;
                visited[iPage] = true;
            } else if (ref.pos >= 0 && !visitedLost.insert(static_cast<std::uint64_t>(ref.pos)).second) {
                continue;
            }
            if (!pg || (pg->bid != ref.bid && !ref.bAnyBid) || pg->ptype != ref.ptype) {
                ++r.cLostPages;
                if (ref.ptype == kPtypeNBT && (ref.pos < 0 || static_cast<std::uint64_t>(ref.pos) + L::kPageSize > len))
                    ++r.cLostPagesPastEnd;
                else if (ref.ptype == kPtypeNBT)
                    r.lostNodePages.push_back(static_cast<std::uint64_t>(ref.pos));
                continue;
            }
            if (ref.depth >= kMaxAuditDepth) continue;
            if (pg->level == 0) {
                if (pg->ptype == kPtypeNBT) {
                    r.nodeLeaves.emplace_back(pg->pos, pg->cChildren);
                    if (pg->iFirstChild != 0) r.damagedIdLeaves.push_back(pg->pos);
                }
                continue;
            }
            for (std::uint32_t i = 0; i < pg->cChildren; ++i) {
                const Child& c = m_children[pg->iFirstChild + i];
                stack.push_back(Ref{raw(c.ib), c.bid, pg->ptype, ref.depth + 1});
            }
        }
        std::sort(r.nodeLeaves.begin(), r.nodeLeaves.end());
        return r;
    }

private:
    // 24 bytes: a large file of small pages has millions of them.
    struct Page {
        std::uint64_t pos;
        std::uint64_t bid;
        std::uint32_t iFirstChild;  // in a node leaf: its items of a damaged id
        std::uint16_t cChildren;    // in a node leaf: the folders and messages it lists
        std::uint8_t ptype;
        std::uint8_t level;
    };
    static_assert(kMaxIntermediateEntries<L> <= 0xFFFF && kMaxNodeLeafEntries<L> <= 0xFFFF);
    struct Child {
        std::uint64_t bid, ib;
    };

    // The number of the page at pos; m_pages.size() when none was found intact there.
    std::size_t FindIndex(std::uint64_t pos) const {
        std::size_t lo = 0, hi = m_pages.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (m_pages[mid].pos < pos) lo = mid + 1;
            else hi = mid;
        }
        return lo < m_pages.size() && m_pages[lo].pos == pos ? lo : m_pages.size();
    }
    const Page* Find(std::uint64_t pos) const {
        const std::size_t i = FindIndex(pos);
        return i < m_pages.size() ? &m_pages[i] : nullptr;
    }
    // The level a page of type ptype at raw position pos claims; -1 when no page of that
    // type (its type byte repeated) lies there.
    static int DamagedLevel(const File& f, std::uint64_t len, std::uint64_t pos, std::uint8_t ptype) {
        std::uint8_t page[L::kPageSize];
        if (pos > len || len - pos < L::kPageSize || f.ReadAt(pos, page, sizeof page) != sizeof page) return -1;
        if (page[L::kPtypeOffset] != ptype || page[L::kPtypeOffset + 1] != ptype) return -1;
        return page[L::kLevelOffset];
    }
    const Page* Newest(std::uint8_t ptype) const {
        const Page* best = nullptr;
        for (std::size_t i = 0; i < m_pages.size(); ++i) {
            const Page& p = m_pages[i];
            if (p.ptype == ptype && (!best || p.level > best->level || (p.level == best->level && p.bid > best->bid)))
                best = &p;
        }
        return best;
    }

    // In chunks: growing never holds two copies, as a vector's doubling does.
    ChunkedArray<Page> m_pages;  // in file order
    ChunkedArray<Child> m_children;
};

}  // namespace qv::scan_detail
