// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
#include "reader/recovery/carved_tree.h"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/byte_reader.h"
#include "reader/disk/heap_id.h"
#include "reader/ltp/prop_scan.h"
#include "reader/recovery/page_map_order.h"

namespace qv {
namespace {

constexpr std::uint8_t kHeapSig = 0xEC, kPcSig = 0xBC, kBthType = 0xB5;
constexpr std::size_t kPcRecord = 8;         // id, type, value or HNID
constexpr std::size_t kPcIndexRecord = 6;    // key, heap id of the next level
constexpr std::size_t kBthHeader = 8;        // type, key size, entry size, levels, root
constexpr std::uint8_t kMaxBthLevels = 8;    // as the property walks allow
constexpr std::uint32_t kMaxItems = 0x3FFF;  // the most a page map can name (4 KB layout)

// An allocation of a heap block: where it lies.
struct Item {
    std::size_t iBlock = 0, ib = 0, cb = 0;
};

// A block's page map: its offset and its count of allocations.
struct PageMap {
    std::size_t ib = 0;
    std::uint32_t c = 0;
};

// The page map of a block, when the whole of it lies inside the block: the carving takes
// no allocation of a block whose map it cannot read to the end.
std::optional<PageMap> PageMapOf(const std::vector<std::uint8_t>& block) {
    const ByteReader r(block.data(), block.size());
    auto ib = r.U16(0);
    if (!ib) return std::nullopt;
    auto c = r.U16(*ib);
    if (!c || !r.Has(*ib + 4, 2 * (std::size_t{*c} + 1))) return std::nullopt;
    return PageMap{*ib, *c};
}

class Heap {
public:
    Heap(std::vector<std::vector<std::uint8_t>>& blocks, bool b4KLayout)
        : m_blocks(blocks), m_b4K(b4KLayout), m_scan(b4KLayout) {
        // The views stay valid: the blocks' bytes are mended in place, never resized.
        for (const auto& b : m_blocks) m_scan.AddBlock(b);
    }

    std::size_t Blocks() const { return m_blocks.size(); }
    std::vector<std::uint8_t>& Block(std::size_t i) { return m_blocks[i]; }
    std::optional<PageMap> Map(std::size_t i) const { return PageMapOf(m_blocks[i]); }

    std::uint32_t Hid(std::size_t iBlock, std::uint32_t iItem) const {
        return static_cast<std::uint32_t>(iBlock << (m_b4K ? 19 : 16)) | (iItem << 5);
    }

    // The allocation a heap id names, as the summary's walk resolves it (an end below the
    // start gives an empty one, which no search takes), in a block whose whole map reads.
    std::optional<Item> Resolve(std::uint32_t hid) const {
        const auto bytes = m_scan.Item(hid);
        if (!bytes) return std::nullopt;
        const std::size_t iBlock = SplitHeapId(hid, m_b4K).iBlock;
        if (!Map(iBlock)) return std::nullopt;
        return Item{iBlock, static_cast<std::size_t>(bytes->data() - m_blocks[iBlock].data()), bytes->size()};
    }

    std::span<std::uint8_t> Bytes(const Item& it) { return std::span(m_blocks[it.iBlock]).subspan(it.ib, it.cb); }

private:
    std::vector<std::vector<std::uint8_t>>& m_blocks;
    bool m_b4K;
    ScanHeap m_scan;
};

// Whether an allocation can hold a level of the tree: records of its width, at least one.
bool HoldsRecords(const std::optional<Item>& it, std::uint8_t nLevels) {
    const std::size_t cb = nLevels == 0 ? kPcRecord : kPcIndexRecord;
    return it && it->cb > 0 && it->cb % cb == 0;
}

bool IsPropertyType(std::uint16_t t) {
    switch (t & 0x0FFF) {
    case 0x0001: case 0x0002: case 0x0003: case 0x0004: case 0x0005: case 0x0006: case 0x0007:
    case 0x000A: case 0x000B: case 0x000D: case 0x0014: case 0x001E: case 0x001F: case 0x0040:
    case 0x0048: case 0x00FB: case 0x00FD: case 0x00FE: case 0x0102:
        return (t & 0xF000) == 0 || (t & 0xF000) == 0x1000;
    default:
        return false;
    }
}

// How well an allocation reads as the leaf records of a property context: the records
// that carry a property type and the ids that rise, the count of the lesser; 0 where it
// is no such array (fewer than two records, or more than a quarter out of shape: a flip
// among the records must not cost them their tree, text and binary values never pass).
std::size_t RecordsScore(std::span<const std::uint8_t> b) {
    if (b.size() < 2 * kPcRecord || b.size() % kPcRecord != 0) return 0;
    const ByteReader r(b.data(), b.size());
    const std::size_t n = b.size() / kPcRecord;
    std::size_t cTyped = 0, cRising = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (IsPropertyType(*r.U16(i * kPcRecord + 2))) ++cTyped;
        if (i > 0 && *r.U16(i * kPcRecord) > *r.U16((i - 1) * kPcRecord)) ++cRising;
    }
    if (4 * cTyped < 3 * n || 4 * cRising < 3 * (n - 1)) return 0;
    return std::min(cTyped, cRising + 1);
}

// The offset of a page map in block 0 when the header's is lost: the last place where the
// words read as one (a count, a free count, offsets from the end of the header up to the
// map itself).
std::optional<std::size_t> FindPageMap(const std::vector<std::uint8_t>& b) {
    const ByteReader r(b.data(), b.size());
    for (std::size_t ib = b.size() & ~std::size_t{1}; ib >= kHeapHeaderSize + 2; ib -= 2) {
        auto c = r.U16(ib), cFree = r.U16(ib + 2);
        if (!c || !cFree || *c == 0 || *c > kMaxItems || *cFree > *c || !r.Has(ib + 4, 2 * (std::size_t{*c} + 1)))
            continue;
        if (*r.U16(ib + 4) != kHeapHeaderSize) continue;
        std::size_t prev = kHeapHeaderSize;
        bool bRising = true;
        for (std::uint32_t i = 1; i <= *c && bRising; ++i) {
            const std::size_t at = *r.U16(ib + 4 + 2 * std::size_t{i});
            bRising = at >= prev;
            prev = at;
        }
        // The allocations end where the map starts, but for the padding to an even offset.
        if (bRising && prev <= ib && ib - prev < 4) return ib;
    }
    return std::nullopt;
}

// Whether eight bytes read as a property context's BTH header: its type, key size and
// entry size, one of them allowed to be damaged (they are fixed for a property context).
bool HeaderShape(std::span<const std::uint8_t> b) {
    return b.size() == 8 && (b[0] == kBthType) + (b[1] == 2) + (b[2] == 6) >= 2;
}

// The BTH header among the allocations of block 0: an item of eight bytes of its shape
// whose root holds records.
std::optional<std::uint32_t> FindHeader(Heap& heap) {
    auto map = heap.Map(0);
    if (!map) return std::nullopt;
    for (std::uint32_t i = 1; i <= map->c; ++i) {
        const std::uint32_t hid = heap.Hid(0, i);
        auto it = heap.Resolve(hid);
        if (!it || it->cb != 8) continue;
        const auto b = heap.Bytes(*it);
        if (!HeaderShape(b) || b[3] > kMaxBthLevels) continue;
        if (HoldsRecords(heap.Resolve(GetLe<std::uint32_t>(&b[4])), b[3])) return hid;
    }
    return std::nullopt;
}

// Each allocation of every block of the heap that resolves, with its bytes.
template <class Fn>
void ForEachAllocation(Heap& heap, Fn&& fn) {
    for (std::size_t iBlock = 0; iBlock < heap.Blocks(); ++iBlock) {
        auto map = heap.Map(iBlock);
        if (!map) continue;
        for (std::uint32_t i = 1; i <= map->c; ++i) {
            const std::uint32_t hid = heap.Hid(iBlock, i);
            if (auto it = heap.Resolve(hid)) fn(hid, heap.Bytes(*it));
        }
    }
}

// The allocations that read as an item's message class ("IPM", "IPM.Note", "REPORT.IPM...")
// as 8-bit or UTF-16 text: the evidence that the heap is an item's. A heap of another kind
// whose tree is lost (a stale block of a folder or an attachment, also in a healthy file)
// has none, and is passed over.
std::vector<std::uint32_t> MessageClassHids(Heap& heap) {
    auto startsWith = [](std::span<const std::uint8_t> b, const char* text, bool bWide) {
        const std::size_t w = bWide ? 2 : 1;
        std::size_t i = 0;
        for (; text[i]; ++i)
            if (b.size() < (i + 1) * w || b[i * w] != static_cast<std::uint8_t>(text[i]) || (bWide && b[i * w + 1] != 0))
                return false;
        // The class ends there or goes on with a dot.
        return b.size() < (i + 1) * w || b[i * w] == 0 || b[i * w] == '.';
    };
    std::vector<std::uint32_t> hids;
    ForEachAllocation(heap, [&](std::uint32_t hid, std::span<const std::uint8_t> b) {
        for (const bool bWide : {true, false})
            if (startsWith(b, "IPM", bWide) || startsWith(b, "REPORT", bWide)) {
                hids.push_back(hid);
                break;
            }
    });
    return hids;
}

// Whether leaf records give the item's class: a record of the class's id and a text type,
// or one whose value names an allocation that holds the class (its id damaged).
bool GivesClass(std::span<const std::uint8_t> records, const std::vector<std::uint32_t>& classHids) {
    constexpr std::uint16_t kPidMessageClass = 0x001A;
    const ByteReader r(records.data(), records.size());
    for (std::size_t at = 0; at + kPcRecord <= records.size(); at += kPcRecord) {
        const std::uint16_t type = *r.U16(at + 2);
        if (*r.U16(at) == kPidMessageClass && (type == 0x001E || type == 0x001F)) return true;
        if (std::find(classHids.begin(), classHids.end(), *r.U32(at + 4)) != classHids.end()) return true;
    }
    return false;
}

// The allocation that reads best as the records (see RecordsScore). In an item's heap
// (classHids not empty) only records that give its class are taken: any other array of
// that shape is some other allocation's bytes, and its values are not the item's.
std::optional<std::uint32_t> FindRecords(Heap& heap, const std::vector<std::uint32_t>& classHids) {
    std::optional<std::uint32_t> best;
    std::size_t bestScore = 0;
    ForEachAllocation(heap, [&](std::uint32_t hid, std::span<const std::uint8_t> bytes) {
        const std::size_t score = RecordsScore(bytes);
        if (score > bestScore && (classHids.empty() || GivesClass(bytes, classHids))) {
            bestScore = score;
            best = hid;
        }
    });
    return best;
}

// Where the tree's records end (from their start at ib) or begin (back from their end at
// ib) in [lo, hi]: as far as eight-byte slots read as records, with ids that rise and a
// property type; one slot out of shape among them (a damaged record) is passed, two in a
// row end them. nullopt when no slot reads as one.
std::optional<std::uint32_t> RecordsBound(const ByteReader& r, std::uint32_t lo, std::uint32_t hi, bool bForward) {
    std::optional<std::uint32_t> bound;
    std::optional<std::uint16_t> idLast;
    int cMisses = 0;
    for (std::uint32_t n = 1; hi - lo >= n * kPcRecord && cMisses < 2; ++n) {
        const std::size_t at = bForward ? lo + (n - 1) * kPcRecord : hi - n * kPcRecord;
        auto id = r.U16(at), type = r.U16(at + 2);
        if (!id || !type) break;
        const bool bInOrder = !idLast || (bForward ? *id > *idLast : *id < *idLast);
        if (!IsPropertyType(*type) || !bInOrder) {
            ++cMisses;
            continue;
        }
        cMisses = 0;
        idLast = *id;
        bound = static_cast<std::uint32_t>(bForward ? at + kPcRecord : at);
    }
    return bound;
}

// The eight bytes of the BTH header that hid names in another block, read through that
// block's page map as it stands.
std::optional<std::span<const std::uint8_t>> HeaderElsewhere(const std::vector<std::vector<std::uint8_t>>& blocks,
                                                             std::uint32_t hid, bool b4KLayout) {
    if (hid == 0 || (hid & 0x1F) != 0) return std::nullopt;
    const HeapIdParts id = SplitHeapId(hid, b4KLayout);
    if (id.iItem == 0 || id.iBlock >= blocks.size()) return std::nullopt;
    const std::vector<std::uint8_t>& b = blocks[id.iBlock];
    const ByteReader r(b.data(), b.size());
    auto ib = r.U16(0);
    if (!ib) return std::nullopt;
    auto start = r.U16(static_cast<std::size_t>(PageMapItemOffset(*ib, id.iItem)));
    if (!start || !r.Has(*start, kBthHeader)) return std::nullopt;
    return std::span<const std::uint8_t>(b).subspan(*start, kBthHeader);
}

// A page map whose entries fall at one place (a damaged byte, see CheckPageMapOrder). Where
// the damaged entry bounds an allocation of the tree itself (its BTH header, eight bytes,
// or the leaf records its root names), their shape tells where it lies, and it is put
// right; where that cannot be told, or the header is not where the user root names it,
// the map is left as it stands, for the search for the tree (below) to read as it is. Any
// other allocation beside it is made unreadable to every read (an offset past any block),
// since its bounds are not known and a guess would give another allocation's bytes as its
// value. Every other allocation reads as it stands. A block's map is taken as one where
// it also holds its allocations up to itself, as the carving takes a heap. A map that
// rises is left as it is.
void MendMisplacedEntries(std::vector<std::vector<std::uint8_t>>& blocks, bool b4KLayout) {
    constexpr std::uint16_t kUnreadable = 0xFFFF;
    const std::uint32_t hidUserRoot = GetLe<std::uint32_t>(&blocks[0][4]);
    for (std::size_t iBlock = 0; iBlock < blocks.size(); ++iBlock) {
        std::vector<std::uint8_t>& b = blocks[iBlock];
        const ByteReader r(b.data(), b.size());
        const auto map = PageMapOf(b);
        if (!map || map->c == 0) continue;
        const std::size_t ib = map->ib;
        const std::uint32_t c = map->c;
        const std::size_t at = ib + 4;
        auto entry = [&](std::uint32_t k) -> std::uint32_t { return *r.U16(at + 2 * std::size_t{k}); };
        const std::uint32_t last = entry(c);
        if ((iBlock == 0 && entry(0) != kHeapHeaderSize) || last > ib || ib - last > kMaxPageMapPadding) continue;
        // Where either of two entries may be the damaged one, the map is left as it
        // stands: the one allocation between them reads as nothing already, and setting
        // both aside would take the two around them too, one of which is whole (often the
        // header or the records of the tree).
        const PageMapOrder order = CheckPageMapOrder(c, iBlock == 0, true, entry);
        if (!order.bShape || order.cMisplaced != 1) continue;
        const std::uint32_t k = order.misplaced[0];
        std::uint8_t* const pEntry = &b[at + 2 * std::size_t{k}];
        // Entry 0 (taken as damaged only in a block after the first, whose first
        // allocation's start is not fixed): no allocation before it bounds it.
        if (k == 0 || k >= c) {
            PutLe<std::uint16_t>(pEntry, kUnreadable);
            continue;
        }
        // Allocation k ends at the entry, k + 1 starts there; the two around it are whole.
        const std::uint32_t lo = entry(k - 1), hi = entry(k + 1);
        auto itemHere = [&](std::uint32_t hid) -> std::uint32_t {
            if (hid == 0 || (hid & 0x1F) != 0) return 0;
            const HeapIdParts id = SplitHeapId(hid, b4KLayout);
            return id.iBlock == iBlock ? id.iItem : 0;
        };
        constexpr auto cbHeader = static_cast<std::uint32_t>(kBthHeader);
        // The header where the user root names it: in this block, the start of the
        // allocation after the entry is where the next one starts less eight bytes.
        const std::uint32_t iHeader = itemHere(hidUserRoot);
        std::optional<std::span<const std::uint8_t>> header;
        if (iHeader == k + 1) {
            if (hi - lo >= cbHeader) header = std::span<const std::uint8_t>(b).subspan(hi - cbHeader, kBthHeader);
        } else if (iHeader != 0) {
            if (iHeader <= c && r.Has(entry(iHeader - 1), kBthHeader))
                header = std::span<const std::uint8_t>(b).subspan(entry(iHeader - 1), kBthHeader);
        } else {
            header = HeaderElsewhere(blocks, hidUserRoot, b4KLayout);
        }
        if (!header || !HeaderShape(*header)) continue;
        std::optional<std::uint32_t> found;
        bool bTree = iHeader == k || iHeader == k + 1;
        if (iHeader == k && hi - lo >= cbHeader) found = lo + cbHeader;
        if (iHeader == k + 1) found = hi - cbHeader;
        const std::uint32_t iRoot = itemHere(GetLe<std::uint32_t>(&(*header)[4]));
        if (iRoot == k || iRoot == k + 1) {
            bTree = true;
            // Leaf records only: a root of index records is left as it stands.
            if (!found && (*header)[3] == 0) found = RecordsBound(r, lo, hi, iRoot == k);
        }
        if (!bTree) PutLe<std::uint16_t>(pEntry, kUnreadable);
        else if (found && *found >= lo && *found <= hi) PutLe<std::uint16_t>(pEntry, static_cast<std::uint16_t>(*found));
    }
}

CarvedTree LostOrNot(Heap& heap) { return MessageClassHids(heap).empty() ? CarvedTree::Whole : CarvedTree::Lost; }

}  // namespace

CarvedTree RefindCarvedTree(std::vector<std::vector<std::uint8_t>>& blocks, bool b4KLayout) {
    if (blocks.empty() || blocks[0].size() < kHeapHeaderSize || blocks[0][2] != kHeapSig || blocks[0][3] != kPcSig)
        return CarvedTree::Whole;
    MendMisplacedEntries(blocks, b4KLayout);
    Heap heap(blocks, b4KLayout);
    std::vector<std::uint8_t>& b0 = heap.Block(0);
    auto header = [&](std::uint32_t hid) -> std::optional<Item> {
        auto it = heap.Resolve(hid);
        if (!it || !HeaderShape(heap.Bytes(*it))) return std::nullopt;
        return it;
    };
    // As they stand: a header of the tree's shape whose root is empty or holds records.
    const std::uint32_t hidUserRoot = GetLe<std::uint32_t>(&b0[4]);
    if (auto h = header(hidUserRoot)) {
        const auto b = heap.Bytes(*h);
        const std::uint32_t hidRoot = GetLe<std::uint32_t>(&b[4]);
        if (b[0] == kBthType && b[1] == 2 && b[2] == 6 && b[3] <= kMaxBthLevels &&
            (hidRoot == 0 || HoldsRecords(heap.Resolve(hidRoot), b[3])))
            return CarvedTree::Whole;
    }
    // The page map first: every other link resolves through it.
    if (!heap.Map(0) || !header(hidUserRoot)) {
        if (auto ib = FindPageMap(b0); ib && (!heap.Map(0) || heap.Map(0)->ib != *ib))
            PutLe<std::uint16_t>(&b0[0], static_cast<std::uint16_t>(*ib));
    }
    // The first allocation of block 0 starts where the header ends, whatever its entry says.
    if (auto map = heap.Map(0); map && GetLe<std::uint16_t>(&b0[map->ib + 4]) != kHeapHeaderSize)
        PutLe<std::uint16_t>(&b0[map->ib + 4], static_cast<std::uint16_t>(kHeapHeaderSize));
    // The header: the one the user root names, its key and entry sizes put right (a property
    // context's are fixed), else one found among the allocations.
    std::optional<Item> h = header(GetLe<std::uint32_t>(&b0[4]));
    if (!h) {
        if (auto hid = FindHeader(heap)) {
            PutLe<std::uint32_t>(&b0[4], *hid);
            h = heap.Resolve(*hid);
        }
    }
    if (!h) return LostOrNot(heap);
    const auto b = heap.Bytes(*h);
    b[0] = kBthType;
    b[1] = 2;
    b[2] = 6;
    if (b[3] > kMaxBthLevels) b[3] = 0;
    // The tree the header leads to now: in an item's heap, its leaf is taken where it
    // gives the item's class, else the records are searched for (a root of index records
    // is taken as it stands).
    const std::vector<std::uint32_t> classHids = MessageClassHids(heap);
    const std::uint32_t hidRoot = GetLe<std::uint32_t>(&b[4]);
    if (auto root = heap.Resolve(hidRoot); HoldsRecords(root, b[3]) &&
        (b[3] != 0 || classHids.empty() || GivesClass(heap.Bytes(*root), classHids)))
        return CarvedTree::Refound;
    // The records themselves, read as the one leaf they most often are.
    auto records = FindRecords(heap, classHids);
    if (!records) return classHids.empty() ? CarvedTree::Whole : CarvedTree::Lost;
    b[3] = 0;
    PutLe<std::uint32_t>(&b[4], *records);
    return CarvedTree::Refound;
}

}  // namespace qv
