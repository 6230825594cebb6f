// Room tests/reader/ltp/: tests of heaps, property and table contexts and the named-property map.
// Property and table contexts parsed from heaps built in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "tests/reader/disk/page_image.h"
#include "tests/reader/ltp/prop_row_util.h"
#include "reader/PstClass.h"
#include "tests/reader/ltp/heap_writer.h"

namespace {

using namespace heaptest;
using qv::PropRow;
using qv::PropValue;
using qv::PstClass;

using qvtest::Find;
using qvtest::Rows;

// Copies four bytes rather than casting the pointer, so unaligned value data reads without fault;
// v and at least four bytes of data must be there.
std::uint32_t U32Of(const PropValue* v) {
    std::uint32_t x = 0;
    std::memcpy(&x, v->pData, 4);
    return x;
}
std::uint64_t U64Of(const PropValue* v) {
    std::uint64_t x = 0;
    std::memcpy(&x, v->pData, 8);
    return x;
}

// Parses through the main entry point, handing it a malloc'd copy of the heap so the test's own
// bytes stay as built; the size is cut to 16 bits.
Rows ParseSlot5(PstClass& e, const Bytes& heap, qv::NamedPropEntry** ppList = nullptr) {
    return Rows(e.ParsePropertyContext(ppList, MallocCopy(heap), static_cast<std::uint16_t>(heap.size()),
                                       nullptr));
}

// A property context: the records item, the BTH header, the heap.
Bytes MakePc(HeapBlockWriter& w, const std::vector<PcRecord>& recs, std::uint8_t cbEnt = 6) {
    // The records go in first so that the BTH header can name them; the header gives 2-byte keys,
    // cbEnt bytes of data and no index levels, and the block is built with 0xBC as its client
    // signature and the header as its root.
    std::uint32_t hidRecs = w.Add(PcRecords(recs));
    std::uint32_t hidBth = w.Add(BthHeader(2, cbEnt, 0, hidRecs));
    return w.Build(0xBC, hidBth);
}

// Subnode ids written as values of records whose type is read from a subnode; the tests expect
// them back in the type field.
constexpr std::uint32_t kBodyNid = 0x2F, kHtmlNid = 0x4F, kObjNid = 0x6F;

// A message-like heap exercising every value path of a property context.
Bytes MessagePc() {
    HeapBlockWriter w;
    std::uint32_t hidSubject = w.Add(Utf16(u"Hello"));                    // 10 bytes
    // The time and the currency are eight bytes each, too long for the four-byte value slot, so
    // both go in as heap items.
    Bytes time;
    Put64(time, 0x01D0000000000000ULL);
    std::uint32_t hidTime = w.Add(time);
    Bytes currency;
    Put64(currency, 12345);
    std::uint32_t hidCurrency = w.Add(currency);
    return MakePc(w, {
                         {0x0017, 0x0003, 2},               // inline 32-bit
                         {0x0037, 0x001F, hidSubject},      // through a heap id
                         {0x0039, 0x0040, hidTime},         // 8-byte time through a heap id
                         {0x0057, 0x000B, 1},               // inline boolean
                         {0x0E07, 0x0003, 0x11223344},
                         {0x0E08, 0x0006, hidCurrency},     // currency: a type not listed
                         {0x1000, 0x001F, kBodyNid},        // in a subnode
                         {0x1013, 0x0102, kHtmlNid},        // in a subnode
                         {0x3001, 0x001F, 0},               // HNID 0: dropped
                     });
}

TEST(PropertyContext, ValuesInlineThroughHeapIdAndSubnode) {
    PstClass e;
    Rows rows = ParseSlot5(e, MessagePc());
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->pNext, nullptr);
    EXPECT_EQ(rows->cRows, 1u);
    // The values keep the order of the records, as the tests that index ppValues rely on.
    EXPECT_EQ(rows->cValues, 8u);  // nine records, HNID 0 dropped
    EXPECT_EQ(Find(rows.get(), 0x3001), nullptr);

    const PropValue* v = Find(rows.get(), 0x0E07);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ulPropType, 3u);
    EXPECT_EQ(v->cbData, 4u);
    EXPECT_EQ(U32Of(v), 0x11223344u);

    v = Find(rows.get(), 0x0037);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->ulPropType, 0x1Fu);
    // A UTF-16 "Hello" is five units of two bytes; the byte at index 10 is the terminator the
    // parser adds past the data.
    ASSERT_EQ(v->cbData, 10u);
    Bytes want = Utf16(u"Hello");
    EXPECT_EQ(std::memcmp(v->pData, want.data(), 10), 0);
    EXPECT_EQ(v->pData[10], 0);

    v = Find(rows.get(), 0x0039);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->cbData, 8u);
    EXPECT_EQ(U64Of(v), 0x01D0000000000000ULL);

    // Without a subnode list the subnode id stands in the type field for a later read.
    v = Find(rows.get(), 0x1000);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->pData, nullptr);
    EXPECT_EQ(v->cbData, 0u);
    // The property type is overwritten with the subnode id, so a caller must not treat ulPropType
    // as a type here.
    EXPECT_EQ(v->ulPropType, kBodyNid);

    // A type that is neither inline nor read through its HNID stays, without data.
    v = Find(rows.get(), 0x0E08);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->pData, nullptr);
    EXPECT_EQ(v->cbData, 0u);
    EXPECT_EQ(v->ulPropType, 0u);
}

// Values of a few bytes are kept with their row, longer ones on their own: every size reads
// back whole, with the zero byte after it that text readers rely on.
TEST(PropertyContext, ItemValuesOfEverySizeReadBackWithAZeroAfter) {
    // Sizes on either side of 16 and two larger ones, so each way of keeping a value is reached
    // whatever the cut-off.
    const std::size_t sizes[] = {1, 2, 8, 14, 15, 16, 17, 40, 300};
    HeapBlockWriter w;
    std::vector<PcRecord> recs;
    std::vector<Bytes> items;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        Bytes item(sizes[i]);
        // Each item starts from its own byte, 0xA0 plus its index, so a value read from a
        // neighbour's bytes fails the compare.
        for (std::size_t k = 0; k < item.size(); ++k) item[k] = static_cast<std::uint8_t>(0xA0 + i + k);
        recs.push_back({static_cast<std::uint16_t>(0x6000 + i), 0x0102, w.Add(item)});
        items.push_back(item);
    }
    recs.push_back({0x6100, 0x0003, 0x55667788});  // an inline value among them
    PstClass e;
    Rows rows = ParseSlot5(e, MakePc(w, recs));
    ASSERT_TRUE(rows);
    // No record has heap id 0, so none is dropped and every record gives a value.
    ASSERT_EQ(rows->cValues, recs.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const PropValue* v = Find(rows.get(), 0x6000 + static_cast<std::uint32_t>(i));
        ASSERT_TRUE(v && v->pData);
        ASSERT_EQ(v->cbData, items[i].size());
        EXPECT_EQ(std::memcmp(v->pData, items[i].data(), items[i].size()), 0);
        EXPECT_EQ(v->pData[items[i].size()], 0);
    }
    const PropValue* v = Find(rows.get(), 0x6100);
    ASSERT_TRUE(v);
    EXPECT_EQ(U32Of(v), 0x55667788u);
}

// The body form reads straight from the caller's buffer and also reports the subnode ids of the
// body and the HTML body through ids.
TEST(PropertyContext, BodyFormReportsBodySubnodesAndKeepsTheBuffer) {
    PstClass e;
    Bytes heap = MessagePc();
    qv::BodySubnodeIds ids;
    Rows rows(e.ParsePropertyContextBody(nullptr, heap.data(), static_cast<std::uint16_t>(heap.size()),
                                         nullptr, &ids));
    ASSERT_TRUE(rows);
    EXPECT_EQ(ids.nidBody, kBodyNid);
    EXPECT_EQ(ids.nidHtml, kHtmlNid);
    EXPECT_EQ(rows->cValues, 8u);
    EXPECT_EQ(Find(rows.get(), 0x1013)->ulPropType, kHtmlNid);
    // The caller's buffer is untouched and still usable.
    EXPECT_EQ(heap, MessagePc());
}

// An object value holds a subnode id and a size; the parser keeps only the id, in the type field,
// and a two-byte item too short to hold one leaves the type as it was.
TEST(PropertyContext, ObjectValueNamesItsSubnode) {
    PstClass e;
    HeapBlockWriter w;
    Bytes obj;
    Put32(obj, kObjNid);
    Put32(obj, 1000);
    std::uint32_t hidObj = w.Add(obj);
    std::uint32_t hidShort = w.Add({0x6F, 0x00});  // too short to hold a subnode id
    Rows rows = ParseSlot5(e, MakePc(w, {{0x3701, 0x000D, hidObj}, {0x3702, 0x000D, hidShort}}));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->cValues, 2u);
    const PropValue* v = Find(rows.get(), 0x3701);
    EXPECT_EQ(v->ulPropType, kObjNid);
    EXPECT_EQ(v->pData, nullptr);
    v = Find(rows.get(), 0x3702);
    EXPECT_EQ(v->ulPropType, 0x000Du);
    EXPECT_EQ(v->pData, nullptr);
    EXPECT_EQ(v->cbData, 0u);
}

// The named-property list of the mapping tests: built the way the loader builds it.
struct NamedList {
    qv::NamedPropEntry* pHead = nullptr;
    NamedList() {
        Bytes entries, strings;
        // One eight-byte map entry: a 32-bit id or string offset, a word whose low bit set marks a
        // string name, and the index that the property id 0x8000 + index refers to.
        auto rec = [&](std::uint32_t dw, std::uint16_t guidWord, std::uint16_t idx) {
            Put32(entries, dw);
            Put16(entries, guidWord);
            Put16(entries, idx);
        };
        // Each name is a 32-bit byte count and UTF-16 text, padded to four bytes: "Keywords" (16
        // bytes) sits at offset 0 and "Other" at 20, whose 14 bytes grow to 16.
        auto name = [&](const std::u16string& s) {
            std::uint32_t off = static_cast<std::uint32_t>(strings.size());
            Bytes u = Utf16(s);
            Put32(strings, static_cast<std::uint32_t>(u.size()));
            strings.insert(strings.end(), u.begin(), u.end());
            while (strings.size() % 4) strings.push_back(0);
            return off;
        };
        rec(0x8233, 2 << 1, 0x00);               // 0x8000 numeric
        rec(name(u"Keywords"), 3 << 1 | 1, 0x0F);  // 0x800F string
        rec(name(u"Other"), 3 << 1 | 1, 0x10);     // 0x8010 string
        rec(0x1234, 2 << 1, 0x7F);               // 0x807F numeric
        pHead = PstClass::BuildNamedPropList(entries.data(), entries.size(), strings.data(),
                                             strings.size());
    }
    // The list comes from a static builder, so any instance can free it; a temporary one does.
    ~NamedList() { PstClass().FreeNamedPropList(pHead); }
};

TEST(PropertyContext, NamedIdsAndTheRawIdRule) {
    NamedList list;
    ASSERT_TRUE(list.pHead);
    HeapBlockWriter w;
    std::uint32_t hidKeywords = w.Add(Utf16(u"a"));
    std::uint32_t hidMulti = w.Add(Ascii("xyz"));
    std::uint32_t hidOther = w.Add(Utf16(u"b"));
    Bytes heap = MakePc(w, {
                               {0x8000, 0x0003, 7},
                               {0x8005, 0x0003, 8},             // not in the list
                               {0x800F, 0x001F, hidKeywords},
                               {0x8010, 0x001F, hidOther},
                               {0x807F, 0x101E, hidMulti},
                           });
    struct Case {
        const char* name;
        bool bSlot5;
    };
    for (Case c : {Case{"slot 5", true}, Case{"writers' form", false}}) {
        SCOPED_TRACE(c.name);
        PstClass e;
        // Both parsers get the same heap and list, so the differing expectations below come from
        // the parsers alone.
        Rows rows = c.bSlot5 ? ParseSlot5(e, heap, &list.pHead)
                             : Rows(e.ParsePropertyContextBody(&list.pHead, heap.data(),
                                                               static_cast<std::uint16_t>(heap.size()),
                                                               nullptr, nullptr));
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->cValues, 5u);
        // 0x8000 is the first map entry, a numeric name, so it reads as that entry's id 0x8233.
        EXPECT_EQ(rows->ppValues[0]->ulPropId, 0x8233u);
        // An id in the named range with no map entry keeps its raw value.
        EXPECT_EQ(rows->ppValues[1]->ulPropId, 0x8005u);
        // A string name gives -1 and the name; the main parser keeps the raw id of a
        // string-named 0x800F and of 0x807F read through a heap id.
        EXPECT_EQ(rows->ppValues[2]->ulPropId, c.bSlot5 ? 0x800Fu : 0xFFFFFFFFu);
        ASSERT_NE(rows->ppValues[2]->pszName, nullptr);
        EXPECT_STREQ(rows->ppValues[2]->pszName, "Keywords");
        EXPECT_EQ(rows->ppValues[3]->ulPropId, 0xFFFFFFFFu);
        EXPECT_STREQ(rows->ppValues[3]->pszName, "Other");
        EXPECT_EQ(rows->ppValues[4]->ulPropId, c.bSlot5 ? 0x807Fu : 0x1234u);
        EXPECT_EQ(rows->ppValues[4]->cbData, 3u);
    }
}

// ---- Table contexts ----------------------------------------------------------------

// Columns of the table tests: a 4-byte row id, a string through its HNID, an 8-byte
// time, an 8-byte integer, a 1-byte boolean; then the cell-existence bitmap.
const std::vector<Column> kCols = {
    {0x67F2, 0x0003, 0, 4, 0},
    {0x3001, 0x001F, 4, 4, 1},
    {0x0E06, 0x0040, 8, 8, 2},
    {0x0E08, 0x0014, 16, 8, 3},
    {0x0057, 0x000B, 24, 1, 4},
};
// 4 + 4 + 8 + 8 + 1 = 25 bytes of cells, then two bytes of cell-existence bitmap, 27 in all.
constexpr std::uint16_t kRowSize = 27;

// One row laid out at the offsets of kCols, little-endian, then the bitmap bytes.
Bytes Row(std::uint32_t rowId, std::uint32_t hnidName, std::uint64_t time, std::uint64_t size,
          std::uint8_t flag) {
    Bytes b;
    Put32(b, rowId);
    Put32(b, hnidName);
    Put64(b, time);
    Put64(b, size);
    b.push_back(flag);
    b.push_back(0xFF);  // existence bitmap: a 4-byte read of the boolean would catch it
    b.push_back(0xFF);
    return b;
}

struct TcSpec {
    // The index row count may exceed the data rows, to check that rows past the data are not made
    // up.
    std::size_t cIndexRows = 3;
    std::size_t cDataRows = 3;
    bool bIndexLevels = false;
    std::uint32_t nidRows = 0;   // non-zero: the rows live in this subnode
    Bytes* pRowsOut = nullptr;   // receives the row data then
};

Bytes MakeTc(const TcSpec& s = {}) {
    HeapBlockWriter w;
    std::vector<std::uint32_t> names;
    for (std::size_t i = 0; i < s.cDataRows; ++i)
        names.push_back(w.Add(Utf16(std::u16string(u"Row ") + char16_t(u'1' + i))));
    Bytes rows;
    for (std::size_t i = 0; i < s.cDataRows; ++i) {
        // Row ids start at 0x1001, and each size lies past 32 bits so a four-byte read of the
        // eight-byte cell would show.
        Bytes r = Row(static_cast<std::uint32_t>(0x1000 + i + 1), names[i], 0x01D1000000000000ULL + i,
                      0x100000000ULL * (i + 1), 1);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    std::uint32_t hidRows = s.nidRows;
    // With a subnode, the TCINFO's row-data field holds the subnode id itself and the caller
    // receives the rows to store there.
    if (s.nidRows)
        *s.pRowsOut = rows;
    else
        hidRows = w.Add(rows);
    std::uint32_t hidIndexRoot;
    Bytes index = RowIndexRecords(s.cIndexRows);
    // Index records are eight bytes each, a 4-byte key and a 4-byte value: with four index rows,
    // half = 16 bytes puts two records in each leaf.
    if (s.bIndexLevels) {
        // Two leaves under one index level.
        std::size_t half = (s.cIndexRows / 2) * 8;
        std::uint32_t leaf1 = w.Add(Bytes(index.begin(), index.begin() + half));
        std::uint32_t leaf2 = w.Add(Bytes(index.begin() + half, index.end()));
        // Each level record is a 4-byte key followed by the heap id of its leaf.
        Bytes level;
        Put32(level, 0x100);
        Put32(level, leaf1);
        Put32(level, 0x100 + static_cast<std::uint32_t>(s.cIndexRows / 2));
        Put32(level, leaf2);
        hidIndexRoot = w.Add(level);
    } else {
        hidIndexRoot = w.Add(index);
    }
    // The row index is a BTH of 4-byte keys and 4-byte values, with one index level or none.
    std::uint32_t hidRowIndex = w.Add(BthHeader(4, 4, s.bIndexLevels ? 1 : 0, hidIndexRoot));
    std::uint32_t hidTcInfo = w.Add(TcInfo(kCols, kRowSize, hidRowIndex, hidRows));
    // 0x7C marks the heap as a table context, where property contexts use 0xBC.
    return w.Build(0x7C, hidTcInfo);
}

void ExpectTableRows(const PropRow* first, std::size_t cRows) {
    std::size_t n = 0;
    for (const PropRow* r = first; r; r = r->pNext, ++n) {
        std::size_t i = cRows - n;  // the chain starts with the last row
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(r->cRows, cRows);
        ASSERT_EQ(r->cValues, kCols.size());
        EXPECT_EQ(U32Of(Find(r, 0x67F2)), 0x1000 + i);
        const PropValue* name = Find(r, 0x3001);
        ASSERT_TRUE(name);
        Bytes want = Utf16(std::u16string(u"Row ") + char16_t(u'0' + i));
        ASSERT_EQ(name->cbData, want.size());
        EXPECT_EQ(std::memcmp(name->pData, want.data(), want.size()), 0);
        const PropValue* time = Find(r, 0x0E06);
        ASSERT_EQ(time->cbData, 8u);
        EXPECT_EQ(time->ulPropType, 0x40u);
        EXPECT_EQ(U64Of(time), 0x01D1000000000000ULL + i - 1);
        const PropValue* size = Find(r, 0x0E08);
        ASSERT_EQ(size->cbData, 8u);
        EXPECT_EQ(U64Of(size), 0x100000000ULL * i);
        // The existing-bitmap bytes after the boolean are 0xFF, so a value of exactly 1 shows that
        // only the cell's one byte was copied.
        EXPECT_EQ(U32Of(Find(r, 0x0057)), 1u);  // the cell's one byte, nothing after it
    }
    EXPECT_EQ(n, cRows);
}

TEST(TableContext, RowsComeBackLastFirstWithEightByteCells) {
    for (bool bSlot5 : {true, false}) {
        SCOPED_TRACE(bSlot5 ? "slot 5" : "writers' form");
        PstClass e;
        Bytes heap = MakeTc();
        Rows rows = bSlot5 ? ParseSlot5(e, heap)
                           : Rows(e.ParsePropertyContextBody(nullptr, heap.data(),
                                                             static_cast<std::uint16_t>(heap.size()),
                                                             nullptr, nullptr));
        ASSERT_TRUE(rows);
        ExpectTableRows(rows.get(), 3);
    }
}

// A file holding only data blocks, with a hand-made block index: the row data of a table
// in a subnode whose blocks each hold whole rows and end in unused bytes.
class RowBlocksFile {
public:
    static constexpr std::uint32_t kNidRows = 0x3F;
    // Splits the rows into blocks of rowsPerBlock rows, each followed by cbPad bytes.
    RowBlocksFile(const Bytes& rows, std::size_t cbRow, std::size_t rowsPerBlock, std::size_t cbPad,
                  bool bTree) {
        // The file opens with 512 zero bytes, which no block uses.
        Bytes file(512, 0);
        std::vector<qv::BbtRecord> recs;
        auto addBlock = [&](std::uint64_t bid, const Bytes& data) {
            while (file.size() % 64) file.push_back(0);
            // Each block's record gives its bid, file offset and stored size, with one reference
            // and zero padding.
            recs.push_back({bid, file.size(), static_cast<std::uint16_t>(data.size()), 1, 0});
            file.insert(file.end(), data.begin(), data.end());
        };
        std::vector<std::uint64_t> bids;
        std::size_t cbPer = rowsPerBlock * cbRow;
        for (std::size_t off = 0; off < rows.size(); off += cbPer) {
            Bytes block(rows.begin() + off, rows.begin() + std::min(rows.size(), off + cbPer));
            // Only blocks before the last one get pad bytes, so the row data ends with the last
            // row.
            if (off + cbPer < rows.size()) block.insert(block.end(), cbPad, 0xEE);
            // Bids run 0x100, 0x104, 0x108 and so on.
            bids.push_back(0x100 + 4 * bids.size());
            addBlock(bids.back(), block);
        }
        std::uint64_t bidRoot = bids[0];
        // Without a tree the root is the first data block, so the no-tree case must keep all rows
        // in one block.
        if (bTree) {
            Bytes x{0x01, 0x01};
            Put16(x, static_cast<std::uint16_t>(bids.size()));
            // The total counts the row bytes alone, not the pad bytes in the blocks.
            Put32(x, static_cast<std::uint32_t>(rows.size()));
            for (std::uint64_t b : bids) Put64(x, b);
            bidRoot = 0x802;  // internal
            addBlock(bidRoot, x);
        }
        qvtest::WriteBytes(m_dir.Path() / "rows.ost", file);
        // The block B-tree is never loaded: the records go straight into the temporary file and
        // the index map, as LoadBlockBTree would leave them.
        EXPECT_EQ(e.OpenFile(m_dir.Path() / "rows.ost"), 1);
        EXPECT_TRUE(e.m_fileTemp.Open(m_dir.Path() / "tmp", qv::File::Mode::CreateReadWrite));
        for (std::size_t i = 0; i < recs.size(); ++i) {
            std::uint8_t buf[qv::BbtRecord::kDiskSize];
            recs[i].Write(buf);
            e.m_fileTemp.WriteAt(i * sizeof buf, buf, sizeof buf);
            // Record i is stored at slot i but numbered i + 1, matching the record count that is
            // set one above the number of records.
            e.m_mapBlockIndex[recs[i].bid] = i + 1;
        }
        e.m_llBlockRecordCount = static_cast<std::int64_t>(recs.size()) + 1;
        // A one-entry subnode list whose id is the one MakeTc wrote as the row data's place.
        m_pList = PstClass::NewSubnodeEntry(e.LookupBlock(bidRoot));
        m_pList->nid = kNidRows;
    }
    ~RowBlocksFile() { e.FreeSubnodeList(m_pList); }
    qv::SubnodeEntry* List() { return m_pList; }
    PstClass e;

private:
    qvtest::TempDir m_dir;
    qv::SubnodeEntry* m_pList = nullptr;
};

TEST(TableContext, RowsInASubnodeAreAlignedPerBlock) {
    struct Case {
        const char* name;
        std::size_t rowsPerBlock, cbPad;
        bool bTree;
    };
    // One row per block is 27 bytes followed by 26 pad bytes, so a reader that steps by the row
    // size from each block's start lands on the next row only if it restarts per block.
    const Case cases[] = {
        {"one data block", 5, 0, false},
        {"blocks of whole rows", 2, 0, true},
        {"blocks ending in unused bytes", 2, 6, true},
        {"one row per block, padded", 1, 26, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes rows;
        // The heap names kNidRows as the place of its rows and gives back the five rows for the
        // file built below.
        Bytes heap = MakeTc({.cIndexRows = 5, .cDataRows = 5, .nidRows = RowBlocksFile::kNidRows,
                             .pRowsOut = &rows});
        RowBlocksFile f(rows, kRowSize, c.rowsPerBlock, c.cbPad, c.bTree);
        for (bool bSlot5 : {true, false}) {
            SCOPED_TRACE(bSlot5 ? "slot 5" : "writers' form");
            Rows got = bSlot5 ? Rows(f.e.ParsePropertyContext(nullptr, MallocCopy(heap),
                                                              static_cast<std::uint16_t>(heap.size()),
                                                              f.List()))
                              : Rows(f.e.ParsePropertyContextBody(nullptr, heap.data(),
                                                                  static_cast<std::uint16_t>(heap.size()),
                                                                  f.List(), nullptr));
            ASSERT_TRUE(got);
            ExpectTableRows(got.get(), 5);
        }
    }
}

TEST(TableContext, RowIndexWithIndexLevelIsFollowed) {
    PstClass e;
    Rows rows = ParseSlot5(e, MakeTc({.cIndexRows = 4, .cDataRows = 4, .bIndexLevels = true}));
    ASSERT_TRUE(rows);
    ExpectTableRows(rows.get(), 4);
}

// Forty index rows name rows the two-row data cannot hold; only the two real rows may come back.
TEST(TableContext, RowIndexLongerThanTheRowDataGivesOnlyRealRows) {
    PstClass e;
    Rows rows = ParseSlot5(e, MakeTc({.cIndexRows = 40, .cDataRows = 2}));
    ASSERT_TRUE(rows);
    ExpectTableRows(rows.get(), 2);
}

TEST(PropertyContext, BthWithIndexLevelIsFollowed) {
    // Each leaf is read once, where it is first named; a name with type bits set is no
    // heap id.
    for (bool bNamedAgain : {false, true}) {
        SCOPED_TRACE(bNamedAgain ? "leaves named again" : "each leaf named once");
        PstClass e;
        HeapBlockWriter w;
        std::uint32_t leaf1 = w.Add(PcRecords({{0x0017, 3, 1}, {0x0E07, 3, 2}}));
        std::uint32_t leaf2 = w.Add(PcRecords({{0x3001, 3, 3}, {0x3602, 3, 4}}));
        // leaf1 | 1 has a low bit set and is skipped; leaf1 named again after leaf2 must not give
        // its values twice.
        const std::vector<std::uint32_t> names =
            bNamedAgain ? std::vector<std::uint32_t>{leaf1 | 1u, leaf1, leaf2, leaf1}
                        : std::vector<std::uint32_t>{leaf1, leaf2};
        Bytes level;
        for (std::uint32_t hid : names) {
            // Level records are six bytes: the first key of the leaf and its heap id.
            Put16(level, hid == leaf2 ? 0x3001 : 0x0017);
            Put32(level, hid);
        }
        std::uint32_t hidLevel = w.Add(level);
        Rows rows = ParseSlot5(e, w.Build(0xBC, w.Add(BthHeader(2, 6, 1, hidLevel))));
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->cValues, 4u);
        EXPECT_EQ(rows->ppValues[0]->ulPropId, 0x0017u);
        EXPECT_EQ(rows->ppValues[1]->ulPropId, 0x0E07u);
        EXPECT_EQ(rows->ppValues[2]->ulPropId, 0x3001u);
        EXPECT_EQ(rows->ppValues[3]->ulPropId, 0x3602u);
        // The last value of the second leaf reads as the one given, so the leaves were read whole
        // and in order.
        EXPECT_EQ(U32Of(rows->ppValues[3]), 4u);
    }
}

TEST(PropertyContext, IndexLevelsThatLoopEnd) {
    PstClass e;
    HeapBlockWriter w;
    // Item 1 is an index level whose only record names item 1 again.
    Bytes level;
    Put16(level, 0x0017);
    // 1 << 5 is the heap id of item 1, the level item itself.
    Put32(level, 1u << 5);
    w.Add(level);
    // 200 levels above a loop: the descent must stop, whether at the level count or on seeing the
    // item again.
    Rows rows = ParseSlot5(e, w.Build(0xBC, w.Add(BthHeader(2, 6, 200, 1u << 5))));
    // Nothing to read, and no hang.
    if (rows) {
        EXPECT_EQ(rows->cValues, 0u);
    }
}

TEST(PropertyContext, WrongLevelCountOverALeafStillReadsTheLeaf) {
    PstClass e;
    HeapBlockWriter w;
    // The header claims one index level while its root is a leaf of records; the leaf is still
    // read.
    std::uint32_t leaf = w.Add(PcRecords({{0x0017, 3, 1}, {0x0E07, 3, 2}, {0x3602, 3, 4}}));
    Rows rows = ParseSlot5(e, w.Build(0xBC, w.Add(BthHeader(2, 6, 1, leaf))));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->cValues, 3u);
}

// ---- Structures that do not fit ------------------------------------------------------

TEST(HeapStructures, DamagedHeadersFailCleanly) {
    struct Case {
        const char* name;
        Bytes heap;
    };
    std::vector<Case> cases;
    // Four bytes: the page-map offset, the heap signature and the client signature, with no page
    // map behind them.
    cases.push_back({"heap shorter than its header", {0x0C, 0x00, 0xEC, 0xBC}});
    {
        HeapBlockWriter w;  // BTH header cut short by the end of the heap
        Bytes heap = w.Build(0xBC, w.Add({0xB5, 0x02}));
        cases.push_back({"BTH header past its item and block", heap});
    }
    {
        HeapBlockWriter w;  // TCINFO names 200 columns; the heap holds none
        // A TCINFO that starts with the table signature and a column count of 200, with no column
        // descriptions after the 22 bytes of header.
        Bytes tc{0x7C, 200};
        tc.resize(22, 0);
        cases.push_back({"TCINFO columns past the heap", w.Build(0x7C, w.Add(tc))});
    }
    {
        HeapBlockWriter w;  // row-index header of 3 bytes
        std::uint32_t hidIndex = w.Add({0xB5, 0x04, 0x04});
        cases.push_back({"row-index header cut short",
                         w.Build(0x7C, w.Add(TcInfo(kCols, kRowSize, hidIndex, 0)))});
    }
    {
        HeapBlockWriter w;  // row index with 2-byte keys
        // The row index is built with 2-byte keys, where a table needs 4-byte ones.
        std::uint32_t hidIndex = w.Add(BthHeader(2, 4, 0, w.Add(RowIndexRecords(1))));
        cases.push_back({"row index not a 4-byte-key BTH",
                         w.Build(0x7C, w.Add(TcInfo(kCols, kRowSize, hidIndex, 0)))});
    }
    {
        HeapBlockWriter w;
        Bytes heap = w.Build(0xBC, 0x20);
        // The first word of a heap is the offset of its page map.
        Set16(heap, 0, 0x7FF0);  // page map far past the heap
        cases.push_back({"page map past the heap", heap});
    }
    {
        HeapBlockWriter w;
        Bytes heap = MessagePc();
        // Byte 3 holds the client signature, which MakePc set to 0xBC.
        heap[3] = 0x6C;  // neither signature
        cases.push_back({"unknown client signature", heap});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PstClass e;
        // Every damaged heap must give null from both parsers, not a partial result.
        EXPECT_EQ(ParseSlot5(e, c.heap), nullptr);
        EXPECT_EQ(e.ParsePropertyContextBody(nullptr, c.heap.data(),
                                             static_cast<std::uint16_t>(c.heap.size()), nullptr,
                                             nullptr),
                  nullptr);
    }
}

TEST(HeapStructures, ItemPastTheHeapIsDroppedNotRead) {
    PstClass e;
    HeapBlockWriter w;
    // Items: records, BTH header, then the string as the last item (heap id 0x60).
    std::uint32_t hidRecs = w.Add(PcRecords({{0x0037, 0x001F, 0x60}, {0x0E07, 0x0003, 5}}));
    std::uint32_t hidBth = w.Add(BthHeader(2, 6, 0, hidRecs));
    EXPECT_EQ(w.Add(Utf16(u"abc")), 0x60u);
    Bytes heap = w.Build(0xBC, hidBth);
    // Move the end of the last item to 0x7F00, far past the heap.
    std::size_t ibHnpm = heap[0] | (heap[1] << 8);
    Set16(heap, ibHnpm + 4 + 3 * 2, 0x7F00);
    Rows rows = ParseSlot5(e, heap);
    ASSERT_TRUE(rows);
    // The string item reaches past the heap, so its record is dropped while the inline value
    // stays.
    EXPECT_EQ(rows->cValues, 1u);
    EXPECT_EQ(Find(rows.get(), 0x0037), nullptr);
    EXPECT_TRUE(Find(rows.get(), 0x0E07));
}

TEST(HeapStructures, GetHidRange) {
    // Page map at 16: two items, [8, 12) and [12, 10) (end below start).
    Bytes heap(16, 0);
    // The page map sits at 16: an item count of 2, a free count of 0, and offsets 8, 12 and 10.
    Set16(heap, 0, 16);
    Put16(heap, 2);
    Put16(heap, 0);
    Put16(heap, 8);
    Put16(heap, 12);
    Put16(heap, 10);
    struct Case {
        const char* name;
        std::uint32_t hid;
        std::size_t cbHeap;
        int want;
        std::uint16_t start, end;
    };
    // Item 3 (0x60) would need the word at 16 + 4 + 3 * 2 = 26, which lies at the end of the
    // 26-byte heap; 0x80000020 has its top bit set.
    const Case cases[] = {
        {"first item", 0x20, heap.size(), 0, 8, 12},
        {"end below start is answered", 0x40, heap.size(), 0, 12, 10},
        {"zero id", 0, heap.size(), -1, 0, 0},
        {"negative id", 0x80000020u, heap.size(), -1, 0, 0},
        {"words past the heap", 0x60, heap.size(), -1, 0, 0},
        {"item past a shorter heap", 0x20, 22, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::HeapItemRange r;
        Bytes h(heap.begin(), heap.begin() + std::min(c.cbHeap, heap.size()));
        // The 22-byte heap keeps item 1's first offset word, now 24, past its end, and loses the
        // word after it, so the lookup fails.
        if (c.cbHeap == 22) {  // a heap of 22 bytes whose item 1 ends at 24
            h = heap;
            h.resize(22);
            Set16(h, 20, 24);
        }
        EXPECT_EQ(PstClass::GetHidRange(h.data(), h.size(), 16, c.hid, &r), c.want);
        if (c.want == 0) {
            EXPECT_EQ(r.ibStart, c.start);
            EXPECT_EQ(r.ibEnd, c.end);
        }
    }
    qv::HeapItemRange r;
    // A null heap or a null range fails with -1 as well.
    EXPECT_EQ(PstClass::GetHidRange(nullptr, 0, 16, 0x20, &r), -1);
    EXPECT_EQ(PstClass::GetHidRange(heap.data(), heap.size(), 16, 0x20, nullptr), -1);
}

// Offsets 2, 12 and 40 in a 16-byte block: item 1 lies inside, item 2 ends past the end.
TEST(HeapStructures, GetHeapPageRange) {
    Bytes block(16, 0);
    Set16(block, 0, 16);
    Put16(block, 2);
    Put16(block, 0);
    Put16(block, 2);
    Put16(block, 12);
    Put16(block, 40);  // item 2 ends past the block
    struct Case {
        const char* name;
        std::uint64_t ibHnpm;
        std::uint16_t hid;
        int want;
    };
    // This lookup answers 1 when the item fits and 0 otherwise, where GetHidRange answers 0 and
    // -1.
    const Case cases[] = {
        {"inside", 16, 0x20, 1},
        {"item past the block", 16, 0x40, 0},
        {"map word past the block", 16, 0x60, 0},
        {"low bits set", 16, 0x21, 0},
        {"page map offset 0", 0, 0x20, 0},
        {"page map offset past the block", 0xFFFF, 0x20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::HeapItemRange r;
        EXPECT_EQ(PstClass::GetHeapPageRange(block.data(), block.size(), c.ibHnpm, c.hid, &r), c.want);
    }
}

// ---- Multi-block heaps ----------------------------------------------------------------

struct BlockList {
    qv::HeapBlockList list;
    // Each block gets a malloc'd copy of its bytes and the page-map offset from its own first two
    // bytes; FreeHeapBlocks releases them all.
    explicit BlockList(const std::vector<Bytes>& blocks) {
        list.cBlocks = blocks.size();
        list.pBlocks = static_cast<qv::HeapBlock*>(std::calloc(blocks.size(), sizeof(qv::HeapBlock)));
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            list.pBlocks[i].pData = MallocCopy(blocks[i]);
            list.pBlocks[i].cbData = blocks[i].size();
            list.pBlocks[i].ibHnpm = blocks[i][0] | (blocks[i][1] << 8);
        }
    }
    ~BlockList() { PstClass::FreeHeapBlocks(&list); }
};

TEST(MultiBlockHeap, ValuesAndRowsInLaterBlocks) {
    PstClass e;
    // Block 1 holds a string and the records; block 0 the BTH header.
    HeapBlockWriter b1(1);
    std::uint32_t hidString = b1.Add(Utf16(u"far"));
    std::uint32_t hidEmpty = b1.Add({});
    // 0x00030020 names item 1 of block 3, but the list has only blocks 0 and 1, so that record is
    // dropped.
    std::uint32_t hidRecs = b1.Add(PcRecords({{0x0037, 0x001F, hidString},
                                              {0x0038, 0x001F, hidEmpty},
                                              {0x0E07, 0x0003, 9},
                                              {0x1234, 0x001F, 0x00030020}}));  // block 3: none
    HeapBlockWriter b0(0);
    std::uint32_t hidBth = b0.Add(BthHeader(2, 6, 0, hidRecs));
    BlockList list({b0.Build(0xBC, hidBth), b1.Build()});
    EXPECT_EQ(hidString >> 16, 1u);
    Rows rows(e.ParseHeapBlockList(nullptr, &list.list, nullptr));
    ASSERT_TRUE(rows);
    // The string, the empty item and the inline value remain of the four records.
    ASSERT_EQ(rows->cValues, 3u);
    const PropValue* v = Find(rows.get(), 0x0037);
    ASSERT_TRUE(v);
    // "far" is three UTF-16 units, six bytes.
    EXPECT_EQ(v->cbData, 6u);
    // An empty item gives no bytes in this form.
    v = Find(rows.get(), 0x0038);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->pData, nullptr);
    EXPECT_EQ(v->cbData, 0u);

    qv::HeapSpan span;
    // ResolveHnid answers 0 and sets the span's start and end pointers into the block that holds
    // the item.
    EXPECT_EQ(e.ResolveHnid(nullptr, &list.list, hidString, &span), 0);
    EXPECT_EQ(span.pEnd - span.pStart, 6);
    EXPECT_NE(e.ResolveHnid(nullptr, &list.list, 0x00030020, &span), 0);
    // On failure the span's start is null.
    EXPECT_EQ(span.pStart, nullptr);
    EXPECT_NE(e.ResolveHnid(nullptr, &list.list, 0, &span), 0);
    EXPECT_NE(e.ResolveHnid(nullptr, &list.list, 0x2F, &span), 0);  // no subnode list
}

TEST(MultiBlockHeap, PropertyBthHeaderIsValidated) {
    PstClass e;
    HeapBlockWriter w;
    // The BTH header claims 8-byte data where a property context's records carry 6.
    Bytes heap = MakePc(w, {{0x0E07, 0x0003, 1}}, /*cbEnt=*/8);
    BlockList list({heap});
    // The multi-block parser rejects the header while the single-block one reads on.
    EXPECT_EQ(Rows(e.ParseHeapBlockList(nullptr, &list.list, nullptr)), nullptr);
    EXPECT_TRUE(ParseSlot5(e, heap));  // the single-block form reads it anyway
}

// ---- NarrowUnicode ----------------------------------------------------------------------

TEST(NarrowUnicode, CopiesLowBytesUpToAZeroLowByte) {
    struct Case {
        const char* name;
        Bytes in;
        std::size_t cb;
        std::string want;
    };
    // The low byte of each two-byte unit is copied; a zero low byte ends the text even when its
    // high byte is set, and an odd last byte is not read.
    const Case cases[] = {
        {"two letters and a zero unit", {'A', 0, 'B', 0, 0, 0}, 6, "AB"},
        {"zero low byte with a high byte ends it", {'A', 0, 0, 0x41, 'C', 0}, 6, "A"},
        {"high bytes dropped", {'x', 0x30, 'y', 0x01}, 4, "xy"},
        {"odd count leaves the last byte", {'a', 0, 'b'}, 3, "a"},
        {"empty", {}, 0, ""},
        {"eight characters", Utf16(u"Keywords"), 16, "Keywords"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is a malloc'd, zero-ended string, freed by the caller.
        char* p = PstClass::NarrowUnicode(c.in.data(), c.cb);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p), c.want);
        std::free(p);
    }
}

// ---- Seeded byte mutations ---------------------------------------------------------------

TEST(HeapMutations, DamagedHeapsNeverMisbehave) {
    std::vector<Bytes> seeds = {MessagePc(), MakeTc(), MakeTc({.cIndexRows = 4, .cDataRows = 4,
                                                               .bIndexLevels = true})};
    NamedList names;
    // A fixed seed makes every run mutate the same bytes, so a failure repeats.
    std::mt19937 rng(20261212);
    PstClass e;
    std::size_t cParsed = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        Bytes heap = seeds[iter % seeds.size()];
        // One to six byte changes, each a bit flip, a random byte, 0xFF or zero, at random places.
        int cFlips = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < cFlips; ++k) {
            std::size_t at = rng() % heap.size();
            switch (rng() % 4) {
                case 0: heap[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
                case 1: heap[at] = static_cast<std::uint8_t>(rng()); break;
                case 2: heap[at] = 0xFF; break;
                default: heap[at] = 0; break;
            }
        }
        // One heap in eight is cut to a random shorter length, possibly empty; each iteration
        // starts again from an unharmed seed.
        if (rng() % 8 == 0) heap.resize(rng() % heap.size());
        Rows a = ParseSlot5(e, heap, &names.pHead);
        qv::BodySubnodeIds ids;
        Rows b(e.ParsePropertyContextBody(&names.pHead, heap.data(),
                                          static_cast<std::uint16_t>(heap.size()), nullptr, &ids));
        // BlockList reads the page-map offset from the first two bytes, so shorter heaps skip the
        // multi-block parser.
        if (heap.size() >= 2) {
            BlockList list({heap});
            // The result is dropped at once; this parse need only end without fault.
            Rows c(e.ParseHeapBlockList(&names.pHead, &list.list, nullptr));
        }
        // Only the main parser's rows are checked: each value must be present, have data when it
        // has a size, and be no larger than the heap.
        for (const PropRow* r = a.get(); r; r = r->pNext) {
            ++cParsed;
            for (std::uint32_t i = 0; i < r->cValues; ++i) {
                const PropValue* v = r->ppValues[i];
                ASSERT_NE(v, nullptr);
                ASSERT_TRUE(v->pData || v->cbData == 0);
                ASSERT_LE(v->cbData, heap.size());
            }
        }
    }
    // More than 100 rows over 3000 tries shows that the checks above were reached, not skipped by
    // every parse failing.
    EXPECT_GT(cParsed, 100u);  // the mutations leave many heaps readable
}

}  // namespace
