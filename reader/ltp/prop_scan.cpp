// Room reader/ltp/: heap-on-node, property and table contexts, the property walk, the named-property map.
#include "reader/ltp/prop_scan.h"

#include "reader/disk/heap_id.h"

#include "platform/byte_reader.h"

namespace qv {
namespace {

// Byte 2 of block 0 must hold this for HasHeader, and byte 3 holds one of the two client
// signatures below.
constexpr std::uint8_t kHeapSig = 0xEC;
constexpr std::uint8_t kBthType = 0xB5;
constexpr std::uint8_t kSigPc = 0xBC;
constexpr std::uint8_t kSigTc = 0x7C;
// A BTH inside one heap never needs more levels than this; more means damage.
constexpr int kMaxBthLevels = 8;

// The first 8 bytes of a BTH header item: type at 0, key width at 1, entry width at 2, index
// levels at 3, root heap id at 4.
struct BthHeader {
    std::uint8_t cbKey = 0, cbEnt = 0, bIdxLevels = 0;
    std::uint32_t hidRoot = 0;
};

// Nullopt unless the item has at least 8 bytes and starts with 0xB5; a zero key width or more than
// kMaxBthLevels levels is refused, which caps WalkBth's recursion at 8 levels.
std::optional<BthHeader> ReadBthHeader(const ScanHeap& heap, std::uint32_t hid) {
    auto item = heap.Item(hid);
    if (!item) return std::nullopt;
    ByteReader r(*item);
    if (r.LeOr<std::uint8_t>(0) != kBthType || !r.Has(0, 8)) return std::nullopt;
    BthHeader h;
    h.cbKey = *r.U8(1);
    h.cbEnt = *r.U8(2);
    h.bIdxLevels = *r.U8(3);
    h.hidRoot = *r.U32(4);
    if (h.cbKey == 0 || h.bIdxLevels > kMaxBthLevels) return std::nullopt;
    return h;
}

// Calls leaf(record bytes) for each leaf record below hid; false from leaf stops.
// Answers false when the walk was stopped.
bool WalkBth(const ScanHeap& heap, const BthHeader& h, std::uint32_t hid, int nLevel,
             const std::function<bool(ByteReader)>& leaf) {
    auto item = heap.Item(hid);
    if (!item) return true;  // a lost page loses its records, not the walk
    ByteReader r(*item);
    if (nLevel == 0) {
        // A leaf is a packed array of key-plus-entry records; a trailing partial record is
        // skipped, e.g. a 20-byte item with 2+6-byte records gives records at 0 and 8 and leaves
        // out the last 4 bytes.
        const std::size_t cbRec = std::size_t{h.cbKey} + h.cbEnt;
        for (std::size_t off = 0; cbRec && r.Has(off, cbRec); off += cbRec)
            if (!leaf(*r.Sub(off, cbRec))) return false;
        return true;
    }
    // Each index record is followed down one level, so the walk is depth-first in stored key
    // order.
    const std::size_t cbRec = std::size_t{h.cbKey} + 4;  // key, hidNextLevel
    for (std::size_t off = 0; r.Has(off, cbRec); off += cbRec)
        if (!WalkBth(heap, h, *r.U32(off + h.cbKey), nLevel - 1, leaf)) return false;
    return true;
}

// Only a 2-byte key and 6-byte entry fit the 8-byte id, type, value record read below; a walk the
// visitor stops still answers true.
bool ScanPc(const ScanHeap& heap, const std::function<bool(const ScanProp&)>& visit) {
    auto h = ReadBthHeader(heap, heap.UserRoot());
    if (!h || h->cbKey != 2 || h->cbEnt != 6) return false;
    if (h->hidRoot == 0) return true;  // an empty context
    WalkBth(heap, *h, h->hidRoot, h->bIdxLevels, [&](ByteReader rec) {
        ScanProp p;
        p.wId = *rec.U16(0);
        p.wType = *rec.U16(2);
        p.dwValue = *rec.U32(4);
        return visit(p);
    });
    return true;
}

bool ScanTc(const ScanHeap& heap, const SubnodeReader& readSubnode,
            const std::function<bool(const ScanProp&)>& visit) {
    auto info = heap.Item(heap.UserRoot());
    if (!info) return false;
    ByteReader ti(*info);
    // TCINFO: 22 fixed bytes (signature, column count, bitmap and row-width offsets, row index hid
    // at 10, row data hnid at 14), then one 8-byte descriptor per column.
    if (ti.LeOr<std::uint8_t>(0) != kSigTc || !ti.Has(0, 22)) return false;
    const std::size_t cCols = *ti.U8(1);
    const std::size_t ibCeb = *ti.U16(6);     // TCI_1b: the cell-existence bitmap
    const std::size_t cbRow = *ti.U16(8);     // TCI_bm: the row width
    const std::uint32_t hidRowIndex = *ti.U32(10);
    const std::uint32_t hnidRows = *ti.U32(14);
    // With every descriptor inside the item, the U32, U16 and U8 reads in the column loop cannot
    // fail.
    if (!ti.Has(22, cCols * 8)) return false;

    auto idx = ReadBthHeader(heap, hidRowIndex);
    if (!idx || idx->cbKey != 4 || idx->hidRoot == 0) return false;
    std::size_t cRows = 0;
    // The row index only gives the row count here; its keys and row numbers are not used.
    WalkBth(heap, *idx, idx->hidRoot, idx->bIdxLevels, [&](ByteReader) {
        ++cRows;
        return true;
    });

    // Row data: a heap item, or a subnode when the table is too large for its heap.
    std::vector<std::uint8_t> subnodeRows;
    std::span<const std::uint8_t> rows;
    // An empty table has nothing to visit and is not damage, so it answers true.
    if (hnidRows == 0 || cbRow == 0 || cRows == 0) return true;
    // Low five bits clear is the heap-id form Item accepts; anything else is taken as a subnode
    // id.
    if ((hnidRows & 0x1F) == 0) {
        auto item = heap.Item(hnidRows);
        if (!item) return false;
        rows = *item;
    } else {
        if (!readSubnode) return false;
        auto data = readSubnode(hnidRows);
        if (!data) return false;
        subnodeRows = std::move(*data);
        rows = subnodeRows;
    }
    // One existence bit per column, rounded up to whole bytes: 10 columns need 2 bytes.
    const std::size_t cbCeb = (cCols + 7) / 8;
    // The index may count more rows than the data holds; only rows lying wholly in the data are
    // visited.
    for (std::size_t i = 0; i < cRows && (i + 1) * cbRow <= rows.size(); ++i) {
        ByteReader row(rows.subspan(i * cbRow, cbRow));
        for (std::size_t c = 0; c < cCols; ++c) {
            const std::size_t d = 22 + c * 8;
            const std::uint32_t tag = *ti.U32(d);
            const std::size_t ibData = *ti.U16(d + 4);
            const std::size_t cbData = *ti.U8(d + 6);
            const std::size_t iBit = *ti.U8(d + 7);
            // A cell whose existence bit is clear holds nothing, whatever its bytes say.
            if (iBit / 8 >= cbCeb) continue;
            auto ceb = row.U8(ibCeb + iBit / 8);
            // Bits run from the high bit of each byte: iBit 9 tests byte 1 with mask 0x40.
            if (!ceb || !(*ceb & (0x80 >> (iBit % 8)))) continue;
            auto cell = row.Sub(ibData, cbData);
            if (!cell || cbData == 0) continue;
            ScanProp p;
            p.wId = static_cast<std::uint16_t>(tag >> 16);
            p.wType = static_cast<std::uint16_t>(tag & 0xFFFF);
            // Up to four cell bytes, little-endian, give the inline value or HNID: cell bytes 01
            // 02 give 0x0201.
            for (std::size_t b = 0; b < cbData && b < 4; ++b)
                p.dwValue |= static_cast<std::uint32_t>(cell->Data()[b]) << (8 * b);
            // Kept so ResolveScanValueView can answer a cell wider than 4 bytes with the cell
            // itself.
            p.cell = cell->Span();
            p.bFromTable = true;
            if (!visit(p)) return true;
        }
    }
    return true;
}

}  // namespace

bool ScanHeap::HasHeader() const {
    if (m_blocks.empty()) return false;
    ByteReader r(m_blocks[0]);
    return r.Has(0, 8) && *r.U8(2) == kHeapSig;
}

std::uint8_t ScanHeap::ClientSig() const {
    return m_blocks.empty() ? 0 : ByteReader(m_blocks[0]).LeOr<std::uint8_t>(3);
}

std::uint32_t ScanHeap::UserRoot() const {
    return m_blocks.empty() ? 0 : ByteReader(m_blocks[0]).LeOr<std::uint32_t>(4);
}

// Heap ids split into block and 1-based item index with the layout the heap was built with.
std::optional<std::span<const std::uint8_t>> ScanHeap::Item(std::uint32_t hid) const {
    if (hid == 0 || (hid & 0x1F) != 0) return std::nullopt;  // not a heap id
    const HeapIdParts id = SplitHeapId(hid, m_b4KLayout);
    const std::size_t iBlock = id.iBlock;
    const std::size_t iItem = id.iItem;  // 1-based
    if (iItem == 0 || iBlock >= m_blocks.size()) return std::nullopt;
    ByteReader r(m_blocks[iBlock]);
    auto ibHnpm = r.U16(0);
    if (!ibHnpm) return std::nullopt;
    auto cAlloc = r.U16(*ibHnpm);
    if (!cAlloc || iItem > *cAlloc) return std::nullopt;
    // The page map at ibHnpm holds cAlloc, then cFree, then the item offsets; item k starts at
    // entry k-1 and ends at entry k: with ibHnpm 0x100, item 2 reads its start at 0x106 and its
    // end at 0x108.
    auto start = r.U16(*ibHnpm + 4 + 2 * (iItem - 1));
    auto end = r.U16(*ibHnpm + 4 + 2 * iItem);
    if (!start || !end || *start > *ibHnpm) return std::nullopt;
    // The start was checked to lie at or before the page map, which lies inside the block, so the
    // empty span is in range.
    if (*end < *start) return m_blocks[iBlock].subspan(*start, 0);
    if (*end > *ibHnpm) return std::nullopt;  // items lie before the page map
    return m_blocks[iBlock].subspan(*start, *end - *start);
}

bool ScanHeapProps(const ScanHeap& heap, const SubnodeReader& readSubnode,
                   const std::function<bool(const ScanProp&)>& visit) {
    if (!heap.HasHeader()) return false;
    // Any other client signature, or none, is an unusable heap.
    switch (heap.ClientSig()) {
    case kSigPc: return ScanPc(heap, visit);
    case kSigTc: return ScanTc(heap, readSubnode, visit);
    default: return false;
    }
}

std::optional<std::vector<std::uint8_t>> ResolveScanValue(const ScanHeap& heap,
                                                          const SubnodeReader& readSubnode,
                                                          const ScanProp& prop) {
    std::vector<std::uint8_t> held;
    auto v = ResolveScanValueView(heap, readSubnode, prop, held);
    if (!v) return std::nullopt;
    // When the view is the subnode data in held, held is returned whole rather than copied again.
    if (v->data() == held.data() && v->size() == held.size()) return held;
    return std::vector<std::uint8_t>(v->begin(), v->end());
}

std::optional<std::span<const std::uint8_t>> ResolveScanValueView(const ScanHeap& heap,
                                                                  const SubnodeReader& readSubnode,
                                                                  const ScanProp& prop,
                                                                  std::vector<std::uint8_t>& held) {
    // Cells of 4 bytes or less carry an HNID in dwValue, resolved below.
    if (prop.bFromTable && prop.cell.size() > 4) return prop.cell;
    const std::uint32_t hnid = prop.dwValue;
    if (hnid == 0) return std::nullopt;
    if ((hnid & 0x1F) == 0) return heap.Item(hnid);
    if (!readSubnode) return std::nullopt;
    auto data = readSubnode(hnid);
    if (!data) return std::nullopt;
    // The subnode data is moved into the caller's held, so the span answered stays valid until
    // held changes.
    held = std::move(*data);
    return std::span<const std::uint8_t>(held);
}

}  // namespace qv
