// Room reader/ltp/: heap-on-node, property and table contexts, the property walk, the named-property map.
// Property and table contexts: a node's heap turned into a chain of property rows.
//
// The four entry points differ only in where the heap comes from and in a few value
// rules (see Rules); one parser serves them all. A heap is a list of blocks: one for a
// heap read from a single block, several for a heap spread over an XBLOCK. Every heap
// id, offset, count and size is checked against the block that holds it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/disk/heap_id.h"
#include "reader/ltp/checked_table.h"
#include "reader/ndb/data_tree_walk.h"
#include "reader/ndb/value_read_bound.h"

namespace qv {

namespace {

constexpr std::uint16_t kPcSig = 0xBCEC, kTcSig = 0x7CEC;
constexpr std::uint8_t kBthType = 0xB5, kTcInfoType = 0x7C;
constexpr std::uint16_t kRowIndexWord = 0x04B5;  // BTH with 4-byte keys
constexpr std::size_t kPcRecord = 8;              // id, type, value or HNID
constexpr std::size_t kPcIndexRecord = 6;         // 2-byte key, heap id of the next level
constexpr std::size_t kRowIndexIndexRecord = 8;   // 4-byte key, heap id of the next level
constexpr std::size_t kTcInfoFixed = 22, kColumnDesc = 8;
constexpr int kMaxDataTreeDepth = 2;              // XXBLOCK over XBLOCKs over data blocks

constexpr std::uint32_t kTypeObject = 0x000D;

struct Rules {
    bool bValidatePcBth = false;     // the PC's BTH header must read 0xB5, 2, 6
    bool bEmptyItemNoData = false;   // an empty heap item gives no bytes at all
    bool bRawIdRule = false;         // 0x807F and string-named 0x800F keep their raw id
    bool bMultiUnicodeHnid = false;  // 0x101F is read through its HNID
    BodySubnodeIds* pBody = nullptr;
};

enum class StorageClass { Inline, Hnid, Unknown };

StorageClass ClassOf(std::uint32_t type, const Rules& rules) {
    switch (type) {
        case 0x0002: case 0x0003: case 0x000B:
            return StorageClass::Inline;
        case 0x0005: case 0x000D: case 0x0014: case 0x001E: case 0x001F: case 0x0040:
        case 0x0048: case 0x0102: case 0x1003: case 0x1014: case 0x101E: case 0x1102:
            return StorageClass::Hnid;
        case 0x101F:
            return rules.bMultiUnicodeHnid ? StorageClass::Hnid : StorageClass::Unknown;
        default:
            return StorageClass::Unknown;
    }
}

bool IsSubnodeId(std::uint32_t hnid) { return (hnid & 0xF) == 0xF; }

// Raw ids from here up name properties through the file's name-to-id map.
constexpr std::uint32_t kFirstNamedId = 0x8000;

struct FreeFn {
    void operator()(void* p) const { std::free(p); }
};
using MallocBytes = std::unique_ptr<std::uint8_t, FreeFn>;

// Copies cb bytes into a fresh malloc'd buffer with a zero byte after them.
std::uint8_t* CopyWithZero(const std::uint8_t* p, std::size_t cb) {
    auto* out = static_cast<std::uint8_t*>(std::malloc(cb + 1));
    if (!out) return nullptr;
    if (cb) std::memcpy(out, p, cb);
    out[cb] = 0;
    return out;
}

// The heap items an index walk has followed: a bit per page-map entry, a block's bits made
// when one of its items is first met. A damaged index can name the same items thousands of
// times over; this keeps each visit to a few instructions.
class FollowedItems {
public:
    FollowedItems(std::size_t cBlocks, bool b4KLayout)
        : m_bits(cBlocks), m_cWords((b4KLayout ? std::size_t{1} << 14 : std::size_t{1} << 11) / 64),
          m_b4KLayout(b4KLayout) {}

    // False when hid's item was followed before, or when hid can name no item of these
    // blocks (it would resolve to nothing).
    bool Insert(std::uint32_t hid) {
        if (!CanInsert(hid)) return false;
        const HeapIdParts id = SplitHeapId(hid, m_b4KLayout);
        std::vector<std::uint64_t>& words = m_bits[id.iBlock];
        if (words.empty()) words.assign(m_cWords, 0);
        words[id.iItem / 64] |= std::uint64_t{1} << (id.iItem % 64);
        return true;
    }

    // Whether Insert would take hid now; changes nothing.
    bool CanInsert(std::uint32_t hid) const {
        if (hid == 0 || (hid & 0x1F) != 0) return false;
        const HeapIdParts id = SplitHeapId(hid, m_b4KLayout);
        if (id.iBlock >= m_bits.size()) return false;
        const std::vector<std::uint64_t>& words = m_bits[id.iBlock];
        return words.empty() || (words[id.iItem / 64] & (std::uint64_t{1} << (id.iItem % 64))) == 0;
    }

private:
    std::vector<std::vector<std::uint64_t>> m_bits;
    std::size_t m_cWords;
    bool m_b4KLayout;
};

// One value of a row made by the parser, with room for the data of a small one (a fixed-size
// value, a time, a short item) and the zero byte after it.
struct ValueSlot {
    PropValue value;
    std::uint8_t bytes[16];
};

class HeapParser {
public:
    HeapParser(PstClass& engine, NamedPropEntry** ppList, SubnodeEntry* pSubnodes,
               const Rules& rules, std::vector<ByteReader> blocks, TableBlockChecks* pChecks = nullptr)
        : m_engine(engine), m_ppList(ppList), m_pSubnodes(pSubnodes), m_rules(rules),
          m_blocks(std::move(blocks)), m_pChecks(pChecks) {}
    ~HeapParser() { PstClass::FreePropRows(m_pChain); }
    HeapParser(const HeapParser&) = delete;
    HeapParser& operator=(const HeapParser&) = delete;

    // The chain (last row first), or null. The parser keeps nothing afterwards.
    PropRow* Parse() {
        if (m_blocks.empty()) return nullptr;
        const ByteReader& b0 = m_blocks[0];
        auto ibHnpm = b0.U16(0), wSig = b0.U16(2);
        auto hidUserRoot = b0.U32(4);
        if (!ibHnpm || !wSig || !hidUserRoot || b0.Size() < *ibHnpm) return nullptr;
        if (BlockFailed(0)) m_pChecks->bStructureFailed = true;  // the heap's header
        bool bComplete = false;
        if (*wSig == kPcSig)
            bComplete = ParsePc(*hidUserRoot);
        else if (*wSig == kTcSig)
            bComplete = ParseTc(*hidUserRoot);
        if (!bComplete && !m_bKeepPartial) return nullptr;
        PropRow* p = m_pChain;
        m_pChain = nullptr;
        return p;
    }

private:
    struct Item {
        std::size_t iBlock = 0;
        std::size_t ibStart = 0;
        std::size_t ibEnd = 0;  // as stored: may lie past the block or below the start
    };

    // The page-map entry of a heap id: the item's block and raw bounds. Fails for a
    // zero or non-heap id, a block we do not have, a page map outside the block, a
    // negative bound or a start past the block.
    std::optional<Item> Resolve(std::uint32_t hid) const {
        if (hid == 0 || (hid & 0x1F) != 0) return std::nullopt;
        const HeapIdParts id = SplitHeapId(hid, m_engine.Is4KLayout());
        const std::size_t iBlock = id.iBlock;
        if (iBlock >= m_blocks.size()) return std::nullopt;
        const ByteReader& b = m_blocks[iBlock];
        auto ibHnpm = b.U16(0);
        if (!ibHnpm) return std::nullopt;
        std::size_t off = static_cast<std::size_t>(PageMapItemOffset(*ibHnpm, id.iItem));
        auto start = b.U16(off), end = b.U16(off + 2);
        if (!start || !end) return std::nullopt;
        if (static_cast<std::int16_t>(*start) < 0 || static_cast<std::int16_t>(*end) < 0)
            return std::nullopt;
        if (*start > b.Size()) return std::nullopt;
        return Item{iBlock, *start, *end};
    }

    // Whether heap block iBlock failed its checks (known only to a checked parse).
    bool BlockFailed(std::size_t iBlock) const {
        return m_pChecks && iBlock < m_pChecks->vecHeapFailed.size() && m_pChecks->vecHeapFailed[iBlock];
    }

    // A structure of the table read from item hid: a failing block holding it leaves no
    // row placed where it can be believed.
    void NoteStructure(std::uint32_t hid) const {
        if (!m_pChecks) return;
        if (auto it = Resolve(hid); it && BlockFailed(it->iBlock)) m_pChecks->bStructureFailed = true;
    }

    // cb bytes of a structure at the start of an item; the whole structure must lie in
    // its block.
    std::optional<ByteReader> Structure(std::uint32_t hid, std::size_t cb) const {
        auto it = Resolve(hid);
        if (!it) return std::nullopt;
        return m_blocks[it->iBlock].Sub(it->ibStart, cb);
    }

    // An array of records: the item's bytes, cut at the end of its block. An end below
    // the start fails.
    std::optional<ByteReader> Records(std::uint32_t hid) const {
        auto it = Resolve(hid);
        if (!it || it->ibEnd < it->ibStart) return std::nullopt;
        const ByteReader& b = m_blocks[it->iBlock];
        std::size_t end = std::min(it->ibEnd, b.Size());
        return b.Sub(it->ibStart, end - it->ibStart);
    }

    // A value's bytes: the whole item must lie in its block, else the value is lost;
    // an end below the start gives no bytes.
    std::optional<ByteReader> ValueBytes(std::uint32_t hid) const {
        auto it = Resolve(hid);
        if (!it) return std::nullopt;
        const ByteReader& b = m_blocks[it->iBlock];
        if (it->ibEnd > b.Size()) return std::nullopt;
        std::size_t cb = it->ibEnd >= it->ibStart ? it->ibEnd - it->ibStart : 0;
        return b.Sub(it->ibStart, cb);
    }

    // The leaf record arrays of a BTH, following index levels. Every heap id is
    // followed once, so a damaged index cannot loop or multiply the work. False when
    // the root itself cannot be read.
    bool CollectLeaves(std::uint32_t hidRoot, unsigned nLevels, std::size_t cbIndexRecord,
                       std::vector<ByteReader>& leaves) const {
        if (nLevels == 0) {  // the usual case: the root is the only leaf
            auto recs = Records(hidRoot);
            if (!recs) return false;
            NoteStructure(hidRoot);
            leaves.push_back(*recs);
            return true;
        }
        struct Pending {
            std::uint32_t hid;
            unsigned nLevel;
        };
        std::vector<Pending> stack{{hidRoot, nLevels}};
        FollowedItems seen(m_blocks.size(), m_engine.Is4KLayout());
        bool bRoot = true;
        while (!stack.empty()) {
            Pending p = stack.back();
            stack.pop_back();
            if (!seen.Insert(p.hid)) {
                if (bRoot) return false;
                continue;
            }
            auto recs = Records(p.hid);
            if (!recs) {
                if (bRoot) return false;
                continue;
            }
            NoteStructure(p.hid);
            bRoot = false;
            if (p.nLevel == 0) {
                leaves.push_back(*recs);
                continue;
            }
            // Reversed: the stack pops them in order. A record naming nothing that could
            // still be followed is not stacked: it would be dropped when popped, and a
            // damaged level count makes every record of a large item such a name.
            std::size_t n = recs->Size() / cbIndexRecord;
            for (std::size_t i = n; i-- > 0;) {
                const std::uint32_t hid = *recs->U32(i * cbIndexRecord + cbIndexRecord - 4);
                if (seen.CanInsert(hid)) stack.push_back({hid, p.nLevel - 1});
            }
        }
        // A damaged level count over a leaf names nothing that resolves: read the root
        // as the leaf it then most likely is.
        if (leaves.empty() && nLevels > 0) {
            if (auto recs = Records(hidRoot)) {
                leaves.push_back(*recs);
                NoteStructure(hidRoot);
            }
        }
        return true;
    }

    bool ParsePc(std::uint32_t hidUserRoot) {
        auto bth = Structure(hidUserRoot, 8);
        if (!bth) return false;
        std::uint8_t bType = *bth->U8(0), cbKey = *bth->U8(1), cbEnt = *bth->U8(2);
        std::uint8_t nLevels = *bth->U8(3);
        if (m_rules.bValidatePcBth && (bType != kBthType || cbKey != 2 || cbEnt != 6))
            return false;
        std::vector<ByteReader> leaves;
        if (!CollectLeaves(*bth->U32(4), nLevels, kPcIndexRecord, leaves)) return false;
        std::size_t cValues = 0;
        for (const ByteReader& l : leaves) cValues += l.Size() / kPcRecord;
        PropRow* pRow = NewRow(cValues, 1);
        if (!pRow) return m_bKeepPartial = true, false;
        for (const ByteReader& l : leaves) {
            for (std::size_t i = 0; i + kPcRecord <= l.Size(); i += kPcRecord) {
                AddValue(pRow, *l.U16(i), *l.U16(i + 2), *l.U32(i + 4), std::nullopt);
            }
        }
        return true;
    }

    bool ParseTc(std::uint32_t hidUserRoot) {
        auto head = Structure(hidUserRoot, kTcInfoFixed);
        if (!head || *head->U8(0) != kTcInfoType) return false;
        std::size_t cCols = *head->U8(1);
        auto tcinfo = Structure(hidUserRoot, kTcInfoFixed + kColumnDesc * cCols);
        if (!tcinfo) return false;
        NoteStructure(hidUserRoot);
        std::size_t cbRow = *tcinfo->U16(8);
        std::uint32_t hidRowIndex = *tcinfo->U32(10), hnidRows = *tcinfo->U32(14);

        auto rowIndex = Structure(hidRowIndex, 8);
        if (!rowIndex || *rowIndex->U16(0) != kRowIndexWord || *rowIndex->U32(4) == 0)
            return false;
        NoteStructure(hidRowIndex);
        std::size_t cbRowRecord = 4 + *rowIndex->U8(2);
        std::vector<ByteReader> leaves;
        if (!CollectLeaves(*rowIndex->U32(4), *rowIndex->U8(3), kRowIndexIndexRecord, leaves))
            return false;
        std::size_t cRows = 0;
        for (const ByteReader& l : leaves) cRows += l.Size() / cbRowRecord;

        // Row data: in the heap, or in a subnode whose data blocks each hold whole rows.
        std::vector<std::vector<std::uint8_t>> owned;
        std::vector<ByteReader> segments;
        std::vector<bool> segmentFailed;  // per segment, for a checked parse
        if (IsSubnodeId(hnidRows)) {
            owned = SubnodeBlocks(hnidRows, m_pChecks ? &segmentFailed : nullptr);
            for (const auto& v : owned) segments.emplace_back(v.data(), v.size());
        } else if (auto rows = Records(hnidRows)) {
            segments.push_back(*rows);
            if (m_pChecks) segmentFailed.push_back(BlockFailed(Resolve(hnidRows)->iBlock));
        }
        // Rows that no row data holds would only carry zero cells: a damaged row index
        // cannot make more rows than the data has.
        std::size_t cDataRows = 0;
        if (cbRow > 0)
            for (const ByteReader& s : segments) cDataRows += s.Size() / cbRow;
        if (cRows > cDataRows) cRows = cDataRows;

        std::size_t iSeg = 0, ibRow = 0;
        for (std::size_t r = 0; r < cRows; ++r) {
            while (iSeg < segments.size() && segments[iSeg].Size() - ibRow < cbRow) {
                ++iSeg;
                ibRow = 0;
            }
            if (iSeg >= segments.size()) break;
            ByteReader row = *segments[iSeg].Sub(ibRow, cbRow);
            ibRow += cbRow;
            m_bRowFailed = iSeg < segmentFailed.size() && segmentFailed[iSeg];
            PropRow* pRow = NewRow(cCols, static_cast<std::uint32_t>(cRows));
            if (!pRow) return m_bKeepPartial = true, false;
            for (std::size_t c = 0; c < cCols; ++c) {
                std::size_t d = kTcInfoFixed + kColumnDesc * c;
                std::uint32_t tag = *tcinfo->U32(d);
                std::size_t ibData = *tcinfo->U16(d + 4), cbData = *tcinfo->U8(d + 6);
                std::uint32_t type = tag & 0xFFFF, value = 0;
                std::optional<ByteReader> cell;
                if (cbData > 0) cell = row.Sub(ibData, cbData);
                std::optional<ByteReader> inlineBytes;
                if (cell) {
                    if (cbData <= 4) {
                        for (std::size_t i = 0; i < cbData; ++i)
                            value |= std::uint32_t{*cell->U8(i)} << (8 * i);
                    } else if (ClassOf(type, m_rules) == StorageClass::Hnid) {
                        inlineBytes = cell;  // an 8-byte time, integer or double is the cell
                    } else {
                        value = *cell->U32(0);
                    }
                }
                AddValue(pRow, tag >> 16, type, value, inlineBytes);
            }
        }
        m_bRowFailed = false;
        return true;
    }

    // A row with room for cValues values: the row, its pointer array and the values (with
    // the data of the small ones) in one allocation. Two allocations per value were most of
    // an item's allocations; under a checking allocator, most of its reading time.
    PropRow* NewRow(std::size_t cValues, std::uint32_t cRows) {
        const std::size_t n = cValues ? cValues : 1;
        constexpr std::size_t kPerValue = sizeof(PropValue*) + sizeof(ValueSlot);
        if (n > (SIZE_MAX - sizeof(PropRow)) / kPerValue) return nullptr;
        void* p = std::calloc(1, sizeof(PropRow) + n * kPerValue);
        if (!p) return nullptr;
        auto* pRow = new (p) PropRow{};
        pRow->ppValues = reinterpret_cast<PropValue**>(static_cast<std::uint8_t*>(p) + sizeof(PropRow));
        pRow->bValuesInRow = true;
        m_pSlots = reinterpret_cast<ValueSlot*>(pRow->ppValues + n);
        pRow->cRows = cRows;
        pRow->pNext = m_pChain;
        m_pChain = pRow;
        return pRow;
    }

    // Reads a subnode's data; null and 0 when there is no list or nothing was read.
    std::uint64_t ReadSubnode(std::uint32_t nid, std::uint8_t** pp) {
        *pp = nullptr;
        if (!m_pSubnodes) return 0;
        std::uint64_t cb = m_engine.ReadSubnodeData(nid, m_pSubnodes, pp);
        if (cb == 0 || !*pp) {
            std::free(*pp);
            *pp = nullptr;
            return 0;
        }
        return cb;
    }

    // The data blocks of a subnode one by one, so that rows are counted per block;
    // *pFailed (when given) gets whether each failed its checks.
    std::vector<std::vector<std::uint8_t>> SubnodeBlocks(std::uint32_t nid, std::vector<bool>* pFailed) {
        std::vector<std::vector<std::uint8_t>> out;
        if (!m_pSubnodes) return out;
        if (BlockRecord* pBlock = m_engine.FindSubnode(m_pSubnodes, nid)) {
            BlockRecord rec = *pBlock;
            const ValueReadBound bound(m_engine);
            bool bTreeFailed = false;
            CollectDataBlocks(rec, 0, out, pFailed, bTreeFailed);
            // A failing XBLOCK may name a block of some other data as one of these: none
            // of the rows can then be told to be the table's own.
            if (pFailed && bTreeFailed) pFailed->assign(out.size(), true);
        }
        if (out.empty()) {  // read as one piece when the blocks cannot be had singly
            std::uint8_t* p = nullptr;
            const DamageWatch watch(m_engine);
            std::uint64_t cb = ReadSubnode(nid, &p);
            if (cb) out.emplace_back(p, p + cb);
            std::free(p);
            if (pFailed) pFailed->assign(out.size(), watch.Seen());
        }
        return out;
    }

    void CollectDataBlocks(const BlockRecord& rec, int nDepth, std::vector<std::vector<std::uint8_t>>& out,
                           std::vector<bool>* pFailed, bool& bTreeFailed) {
        bool bInternal = (rec.bid & 2) != 0;
        const DamageWatch watch(m_engine);
        auto bytes = m_engine.ReadBlockBytes(rec, !bInternal);
        if (!bytes) return;
        if (!bInternal) {
            out.push_back(std::move(*bytes));
            if (pFailed) pFailed->push_back(watch.Seen());
            return;
        }
        if (watch.Seen()) bTreeFailed = true;
        if (nDepth >= kMaxDataTreeDepth) return;
        ByteReader x(bytes->data(), bytes->size());
        auto bType = x.U8(0);
        if (!bType || *bType != 0x01) return;
        for (std::uint64_t bid : ReadDataTreeBids(m_engine.Layout(), x)) {
            // Its rows are lost (said as damage); the other blocks stay aligned.
            BlockRecord* pChild = m_engine.LookupPartBlock(bid);
            if (!pChild) continue;
            BlockRecord child = *pChild;
            CollectDataBlocks(child, nDepth + 1, out, pFailed, bTreeFailed);
        }
    }

    // Builds one value into the row's next free slot; a dropped value leaves the slot
    // free and the row's count unchanged.
    void AddValue(PropRow* pRow, std::uint32_t rawId, std::uint32_t type, std::uint32_t value,
                  const std::optional<ByteReader>& inlineBytes) {
        const NamedPropEntry* e = m_engine.FindNamedProp(m_ppList, rawId);
        // A named property the map does not resolve would be read as whatever property
        // has its raw id as a LID: where that is not wanted it is left out.
        if (!e && rawId >= kFirstNamedId && m_engine.m_bLeaveOutUnmappedNames) {
            ++m_engine.m_cNamedValuesLeftOut;  // the item's reader says its named fields are lost
            return;
        }
        // The row's next slot: a value dropped before left it free.
        ValueSlot* pSlot = new (&m_pSlots[pRow->cValues]) ValueSlot{};
        PropValue* v = &pSlot->value;
        v->ulPropId = rawId;
        bool bStringName = false;
        if (e) {
            if (e->ulKind == 1 && e->pValue) {
                v->ulPropId = GetLe<std::uint32_t>(static_cast<const std::uint8_t*>(e->pValue));
                v->bMapped = true;
            } else if (e->ulKind == 2) {
                v->ulPropId = 0xFFFFFFFF;
                v->pszName = static_cast<const char*>(e->pValue);
                bStringName = true;
            }
        }
        bool bKeep = true;
        switch (ClassOf(type, m_rules)) {
            case StorageClass::Inline:
                v->pData = pSlot->bytes;
                v->bDataInRow = true;
                PutLe(v->pData, value);
                v->cbData = 4;
                v->ulPropType = type;
                break;
            case StorageClass::Hnid:
                bKeep = FillHnidValue(*pSlot, rawId, type, value, inlineBytes, bStringName);
                if (bKeep && v->ulPropType == 0) v->ulPropType = type;
                break;
            case StorageClass::Unknown:
                break;  // kept with its id: no data, size 0, type 0
        }
        if (!bKeep) {
            ReleasePropData(*v);
            return;
        }
        if (m_bRowFailed) v->bDamaged = true;
        pRow->ppValues[pRow->cValues++] = v;
    }

    // A copy of the bytes with a zero byte after them: in the value's slot when they fit.
    static bool SetData(ValueSlot& slot, const ByteReader& bytes) {
        PropValue& v = slot.value;
        if (bytes.Size() < sizeof slot.bytes) {
            if (bytes.Size()) std::memcpy(slot.bytes, bytes.Data(), bytes.Size());
            slot.bytes[bytes.Size()] = 0;
            v.pData = slot.bytes;
            v.bDataInRow = true;
        } else {
            v.pData = CopyWithZero(bytes.Data(), bytes.Size());
            if (!v.pData) return false;
        }
        v.cbData = bytes.Size();
        return true;
    }

    bool FillHnidValue(ValueSlot& slot, std::uint32_t rawId, std::uint32_t type, std::uint32_t hnid,
                       const std::optional<ByteReader>& inlineBytes, bool bStringName) {
        PropValue* v = &slot.value;
        if (inlineBytes) return SetData(slot, *inlineBytes);
        if (IsSubnodeId(hnid)) {
            if (m_rules.pBody) {
                if (rawId == 0x1000) m_rules.pBody->nidBody = hnid;
                if (rawId == 0x1013) m_rules.pBody->nidHtml = hnid;
            }
            if ((rawId == 0x1000 || rawId == 0x1013 || rawId == 0x1009) && LeaveInFile(v, rawId, hnid))
                return true;
            TakeSubnode(v, hnid);
            return true;
        }
        if (hnid == 0) return false;
        auto bytes = ValueBytes(hnid);
        if (!bytes) return false;
        if (m_pChecks && BlockFailed(Resolve(hnid)->iBlock)) v->bDamaged = true;
        if (type == kTypeObject) {
            // The item holds the subnode id of the object's data (and its size).
            if (auto nid = bytes->U32(0)) TakeSubnode(v, *nid);
        } else if (bytes->Size() > 0 || !m_rules.bEmptyItemNoData) {
            if (!SetData(slot, *bytes)) return false;
        }
        if (m_rules.bRawIdRule && (rawId == 0x807F || (rawId == 0x800F && bStringName))) {
            v->ulPropId = rawId;
            v->bMapped = false;
        }
        return true;
    }

    // A large body left in the file for a save that writes it in pieces (see
    // PstClass::m_bLeaveLargeBodies): true when v now names it. Its blocks are read once,
    // none held, as the whole read would read them (WalkTreeAsRead), so a damaged tree is
    // left as well: the damage this read meets is counted here and marks the value, as
    // the whole read's would. A value that does not qualify costs the count of damage
    // nothing, for the whole read that follows counts what it meets.
    bool LeaveInFile(PropValue* v, std::uint32_t nId, std::uint32_t nid) {
        if (!m_engine.m_bLeaveLargeBodies || !m_pSubnodes) return false;
        const BlockRecord* pFound = m_engine.FindSubnode(m_pSubnodes, nid);
        // A value of one data block is small enough to hold.
        if (!pFound || (pFound->bid & 2) == 0) return false;
        const BlockRecord top = *pFound;
        const std::uint64_t cDamaged = m_engine.m_cDamagedBlocks;
        const StoppedReadWatch stopped(m_engine);
        // The plain text of a Unicode file is UTF-16; HTML is bytes in either file.
        const bool bWide = nId == 0x1000 && !m_engine.HasAnsiText();
        bool bFirst = true, bStarts = false;
        // The size its tree declares tells a small value before any data block is read
        // (a read of its own, unchecked: the walk checks the block and counts its damage).
        std::optional<std::vector<std::uint8_t>> head;
        {
            const ValueReadBound bound(m_engine);
            head = m_engine.ReadBlockBytes(top, false, PstClass::BlockCheck::None);
        }
        const bool bLarge = head && WithLayout(m_engine.Layout(), [&](auto l) {
            const ByteReader r(head->data(), head->size());
            const auto header = ReadDataTreeHeader<decltype(l)>(r);
            const auto lcb = r.U32(4);
            return header && lcb && header->btype == 0x01 && *lcb >= PstClass::kLeftBodyMin;
        });
        TreeWalkResult walk;
        if (bLarge)
            walk = WalkTreeAsRead(m_engine, top.bid, [&](const std::uint8_t* p, std::size_t n) {
                // A text starts with a character, as the writers ask of a held copy; the
                // compressed RTF is bytes, whatever they are.
                if (bFirst) bStarts = nId == 0x1009 || (bWide ? n >= 2 && (p[0] | p[1]) != 0 : p[0] != 0);
                bFirst = false;
                return true;
            });
        // A read cut by a stop is left to the whole read, which says the item was stopped.
        if (bLarge && !walk.bLost && bStarts && walk.cb >= PstClass::kLeftBodyMin && !stopped.Seen()) {
            const std::uint64_t cSeen = m_engine.m_cDamagedBlocks - cDamaged;
            m_engine.m_leftValues.push_back({v, nid, top.bid, walk.cb, cSeen});
            v->bInFile = true;
            v->bDamaged = cSeen != 0;
            return true;
        }
        m_engine.m_cDamagedBlocks = cDamaged;
        return false;
    }

    // A value whose data is a subnode: its bytes, or, when they cannot be read, no data
    // and the subnode id in the type field for a later read.
    void TakeSubnode(PropValue* v, std::uint32_t nid) {
        std::uint8_t* p = nullptr;
        const DamageWatch watch(m_engine);
        std::uint64_t cb = ReadSubnode(nid, &p);
        v->bDamaged = watch.Seen();
        if (cb) {
            v->pData = p;
            v->cbData = cb;
        } else {
            v->ulPropType = nid;
        }
    }

    PstClass& m_engine;
    NamedPropEntry** m_ppList;
    SubnodeEntry* m_pSubnodes;
    Rules m_rules;
    std::vector<ByteReader> m_blocks;
    PropRow* m_pChain = nullptr;
    ValueSlot* m_pSlots = nullptr;  // the values of the row made last
    bool m_bKeepPartial = false;  // memory ran out: the rows made so far are answered
    TableBlockChecks* m_pChecks = nullptr;  // a checked table parse's blocks, else null
    bool m_bRowFailed = false;  // the row being made lies in a block that failed its checks
};

std::vector<ByteReader> BlockViews(const HeapBlockList& list) {
    std::vector<ByteReader> v;
    for (std::uint64_t i = 0; i < list.cBlocks; ++i)
        v.emplace_back(list.pBlocks[i].pData, static_cast<std::size_t>(list.pBlocks[i].cbData));
    return v;
}

// Runs one parse; a failure to allocate or to read the file gives no rows.
PropRow* RunParser(PstClass& engine, NamedPropEntry** ppList, SubnodeEntry* pSubnodes,
                   const Rules& rules, std::vector<ByteReader> blocks, TableBlockChecks* pChecks = nullptr) {
    try {
        HeapParser parser(engine, ppList, pSubnodes, rules, std::move(blocks), pChecks);
        return parser.Parse();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const FileError&) {
        return nullptr;
    }
}

Rules SingleBlockRules() { return Rules{}; }

// The rules of a heap read from one block (ParsePropertyContext) and of one spread over the
// blocks an XBLOCK lists (ParseHeapBlockList).
Rules OneBlockHeapRules() {
    Rules rules;
    rules.bRawIdRule = true;
    rules.bMultiUnicodeHnid = true;
    return rules;
}
Rules HeapListRules() {
    Rules rules;
    rules.bValidatePcBth = true;
    rules.bEmptyItemNoData = true;
    rules.bMultiUnicodeHnid = true;
    return rules;
}

}  // namespace

PropRow* ParseCheckedTable(PstClass& e, NamedPropEntry** ppList, std::vector<ByteReader> blocks, bool bHeapList,
                           SubnodeEntry* pSubnodes, TableBlockChecks& checks) {
    checks.bStructureFailed = false;
    return RunParser(e, ppList, pSubnodes, bHeapList ? HeapListRules() : OneBlockHeapRules(), std::move(blocks),
                     &checks);
}

PropRow* PstClass::ParsePropertyContext(NamedPropEntry** ppList, std::uint8_t* pHeap,
                                        std::uint16_t cbHeap, SubnodeEntry* pSubnodes) {
    MallocBytes own(pHeap);
    if (!pHeap) return nullptr;
    return RunParser(*this, ppList, pSubnodes, OneBlockHeapRules(), {ByteReader(pHeap, cbHeap)});
}

PropRow* PstClass::ParsePropertyContextBody(NamedPropEntry** ppList, const std::uint8_t* pHeap,
                                            std::uint16_t cbHeap, SubnodeEntry* pSubnodes,
                                            BodySubnodeIds* pBody) {
    if (!pHeap) return nullptr;
    Rules rules;
    rules.pBody = pBody;
    return RunParser(*this, ppList, pSubnodes, rules, {ByteReader(pHeap, cbHeap)});
}

PropRow* PstClass::ReadPropertyContextXBlock(NamedPropEntry** ppList, std::uint8_t* pXBlock,
                                             std::uint16_t cbXBlock, SubnodeEntry* pSubnodes) {
    MallocBytes own(pXBlock);
    if (!pXBlock) return nullptr;
    HeapBlockList list;
    PropRow* pRows = nullptr;
    try {
        if (LoadHeapBlocks(pXBlock, cbXBlock, &list) == 1) {
            own.reset();
            pRows = ParseHeapBlockList(ppList, &list, pSubnodes);
        }
    } catch (const std::bad_alloc&) {
        pRows = nullptr;
    } catch (const FileError&) {
        pRows = nullptr;
    }
    FreeHeapBlocks(&list);
    return pRows;
}

PropRow* PstClass::ParseHeapBlockList(NamedPropEntry** ppList, const HeapBlockList* pBlocks,
                                      SubnodeEntry* pSubnodes) {
    if (!pBlocks || !pBlocks->pBlocks) return nullptr;
    return RunParser(*this, ppList, pSubnodes, HeapListRules(), BlockViews(*pBlocks));
}

PropRow* PstClass::ReadPropertyContext(NamedPropEntry** ppList, std::uint64_t bid,
                                       SubnodeEntry* pSubnodes) {
    BlockRecord* pBlock = LookupBlock(bid);
    if (!pBlock) return nullptr;
    BlockRecord rec = *pBlock;
    HeapBlockList list;
    PropRow* pRows = nullptr;
    try {
        if (rec.bid & 2) {
            // A heap too large for one block: the XBLOCK's data blocks are its blocks.
            auto xblock = ReadBlockBytes(rec, false);
            if (xblock && LoadHeapBlocks(xblock->data(), xblock->size(), &list) == 1)
                pRows = RunParser(*this, ppList, pSubnodes, SingleBlockRules(), BlockViews(list));
        } else if (auto heap = ReadBlockBytes(rec, true)) {
            pRows = RunParser(*this, ppList, pSubnodes, SingleBlockRules(),
                              {ByteReader(heap->data(), heap->size())});
        }
    } catch (const std::bad_alloc&) {
        pRows = nullptr;
    } catch (const FileError&) {
        pRows = nullptr;
    }
    FreeHeapBlocks(&list);
    return pRows;
}

}  // namespace qv
