// Room tests/reader/ltp/: tests of heaps, property and table contexts and the named-property map.
// Property and table contexts read from whole files: files of the test-file builder in
// every layout and encoding, and the Unicode sample files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "tests/reader/util/corpus_util.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/ltp/prop_row_util.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"

namespace {

using qv::PropRow;
using qv::PropValue;
using qv::PstClass;
using qv::SubnodeEntry;

using qvtest::Find;
using qvtest::Rows;

// A string value as stored: 8-bit (PT_STRING8, ANSI files; ASCII here) or UTF-16.
std::u16string HeapFileText(const PropValue* v) {
    if (!v || !v->pData) return {};
    if (v->ulPropType == 0x001E)
        return std::u16string(v->pData, v->pData + ::strnlen(reinterpret_cast<const char*>(v->pData), v->cbData));
    std::u16string s(v->cbData / 2, u'\0');
    std::memcpy(s.data(), v->pData, s.size() * 2);
    return s;
}

std::size_t CountRows(const PropRow* r) {
    std::size_t n = 0;
    for (; r; r = r->pNext) ++n;
    return n;
}

// Reads a node's heap the way the message and folder reads do: data block by slot 12,
// subnodes through the node's subnode tree.
struct NodeReader {
    PstClass& e;
    SubnodeEntry* pSubnodes = nullptr;
    ~NodeReader() { e.FreeSubnodeList(pSubnodes); }
    Rows Read(std::uint64_t nid) {
        e.FreeSubnodeList(pSubnodes);
        pSubnodes = nullptr;
        if (qv::BlockRecord* pSub = e.FindSubnodeBlock(nid)) {
            qv::BlockRecord rec = *pSub;
            std::free(pSub);
            pSubnodes = e.ReadSubnodeTree(&rec, nullptr);
        }
        qv::BlockRecord* pData = e.FindDataBlock(nid);
        if (!pData) return nullptr;
        std::uint64_t bid = pData->bid;
        std::free(pData);
        return Rows(e.ReadPropertyContext(e.m_ppNamedPropList, bid, pSubnodes));
    }
};
std::uint64_t TableNid(std::uint32_t folderNid, std::uint32_t type) { return (folderNid & ~0x1Fu) | type; }

struct FileCase {
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

class HeapFileTest : public ::testing::TestWithParam<FileCase> {};

constexpr std::size_t kMessages = 120;

qvfix::Model MakeModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (std::size_t i = 0; i < kMessages; ++i) {
        qvfix::Message msg = qvfix::Mail(u"Subject " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                             char16_t(u'0' + i / 26),
                                         i == 0 ? std::u16string(3000, u'x') : u"short body");
        msg.props.push_back(qvfix::Named(qvfix::Guid{}, 0x8233, qvfix::PInt32(0, 7)));
        // A numeric name above 16 bits keeps all 32 (in ANSI files too).
        msg.props.push_back(qvfix::Named(qvfix::Guid{}, 0x12345, qvfix::PInt32(0, 9)));
        msg.props.push_back(qvfix::Named(qvfix::Guid{}, u"Keywords", qvfix::PString(0, u"kw")));
        // Types the parsers do not decode: kept as values without data, never failing
        // the whole context.
        msg.props.push_back(qvfix::Prop{0x6800, 0x0006, qvfix::Bytes(8, 0x11), std::nullopt});
        msg.props.push_back(qvfix::Prop{0x6801, 0x0004, qvfix::Bytes(4, 0x22), std::nullopt});
        if (i == 1)  // enough heap items to spread the heap over several blocks
            for (std::uint16_t k = 0; k < 40; ++k)
                msg.props.push_back(qvfix::PString(static_cast<std::uint16_t>(0x6700 + k),
                                                   std::u16string(60, u'a' + k % 26)));
        inbox.messages.push_back(std::move(msg));
    }
    return m;
}

TEST_P(HeapFileTest, ContextsTablesAndNames) {
    const FileCase c = GetParam();
    qvfix::Options o;
    o.layout = c.layout;
    o.encoding = c.encoding;
    o.maxDataBlock = 1024;  // several blocks per data tree
    o.maxHeapBlock = 1024;  // several blocks per heap
    qvfix::BuiltFile f = qvfix::Build(MakeModel(), o);
    qvtest::OpenedEngine oe(c.layout == qvfix::Layout::Ansi);
    const std::uint8_t crypt = c.layout == qvfix::Layout::Unicode4K ? 3 : static_cast<std::uint8_t>(c.encoding);
    ASSERT_TRUE(oe.Open(f.bytes, crypt));
    PstClass& e = oe.engine;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    ASSERT_EQ(e.LoadNameToIdMap(), 1);
    ASSERT_NE(*e.m_ppNamedPropList, nullptr);

    NodeReader nr{e};
    // The message store.
    Rows store = nr.Read(0x21);
    ASSERT_TRUE(store);
    EXPECT_GT(store->cValues, 0u);

    // The contents table of the folder: every row, aligned across its blocks.
    ASSERT_FALSE(f.map.folderNids.empty());
    Rows contents = nr.Read(TableNid(f.map.folderNids[0], 0x0E));
    ASSERT_TRUE(contents);
    EXPECT_EQ(CountRows(contents.get()), kMessages);
    EXPECT_EQ(contents->cRows, kMessages);
    std::set<std::uint32_t> rowIds;
    std::set<std::u16string> subjects;
    for (const PropRow* r = contents.get(); r; r = r->pNext) {
        const PropValue* id = Find(r, 0x67F2);
        ASSERT_TRUE(id && id->pData);
        std::uint32_t nid = 0;
        std::memcpy(&nid, id->pData, 4);
        rowIds.insert(nid);
        subjects.insert(HeapFileText(Find(r, 0x0037)));
    }
    EXPECT_EQ(rowIds.size(), kMessages);
    EXPECT_EQ(subjects.size(), kMessages);
    EXPECT_TRUE(subjects.count(u"Subject A0"));

    // The root folder's hierarchy table.
    Rows hierarchy = nr.Read(TableNid(0x122, 0x0D));
    ASSERT_TRUE(hierarchy);

    // Messages: named properties mapped, the long body read from its subnode, and a heap
    // spread over several blocks.
    ASSERT_GE(f.map.messageNids.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        Rows msg = nr.Read(f.map.messageNids[i]);
        ASSERT_TRUE(msg);
        const PropValue* lid = Find(msg.get(), 0x8233);
        ASSERT_TRUE(lid);
        EXPECT_EQ(lid->ulPropType, 3u);
        const PropValue* wide = Find(msg.get(), 0x12345);
        ASSERT_TRUE(wide);
        EXPECT_EQ(wide->ulPropType, 3u);
        const PropValue* named = Find(msg.get(), 0xFFFFFFFF);
        ASSERT_TRUE(named);
        ASSERT_NE(named->pszName, nullptr);
        EXPECT_STREQ(named->pszName, "Keywords");
        for (std::uint32_t id : {0x6800u, 0x6801u}) {
            const PropValue* v = Find(msg.get(), id);
            ASSERT_TRUE(v);
            EXPECT_EQ(v->ulPropType, 0u);
            EXPECT_EQ(v->cbData, 0u);
        }
        if (i == 0) {
            EXPECT_EQ(HeapFileText(Find(msg.get(), 0x1000)), std::u16string(3000, u'x'));
        } else {
            for (std::uint16_t k = 0; k < 40; ++k)
                EXPECT_EQ(HeapFileText(Find(msg.get(), 0x6700u + k)), std::u16string(60, u'a' + k % 26));
        }
    }

    // The multi-block heap handed over as its XBLOCK buffer, as message reads do.
    qv::BlockRecord* pData = e.FindDataBlock(f.map.messageNids[1]);
    ASSERT_TRUE(pData);
    qv::BlockRecord rec = *pData;
    std::free(pData);
    ASSERT_TRUE(rec.bid & 2) << "the builder kept the heap in one block";
    auto xblock = e.ReadBlockBytes(rec, false);
    ASSERT_TRUE(xblock);
    auto* pBuf = static_cast<std::uint8_t*>(std::malloc(xblock->size()));
    std::memcpy(pBuf, xblock->data(), xblock->size());
    Rows viaX(e.ReadPropertyContextXBlock(e.m_ppNamedPropList, pBuf,
                                          static_cast<std::uint16_t>(xblock->size()), nullptr));
    ASSERT_TRUE(viaX);
    EXPECT_EQ(HeapFileText(Find(viaX.get(), 0x6727)), std::u16string(60, u'a' + 39 % 26));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HeapFileTest,
    ::testing::Values(FileCase{qvfix::Layout::Unicode512, qvfix::Encoding::None},
                      FileCase{qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
                      FileCase{qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
                      FileCase{qvfix::Layout::Unicode4K, qvfix::Encoding::None},
                      FileCase{qvfix::Layout::Ansi, qvfix::Encoding::None},
                      FileCase{qvfix::Layout::Ansi, qvfix::Encoding::Permute},
                      FileCase{qvfix::Layout::Ansi, qvfix::Encoding::Cyclic}),
    [](const auto& info) {
        return std::string(qvfix::LayoutName(info.param.layout)) + "_" +
               qvfix::EncodingName(info.param.encoding);
    });

TEST(HeapFile, NoNameMapAnswersZero) {
    qvtest::OpenedEngine oe;
    qvfix::BuiltFile f = qvfix::Build(MakeModel(), {});
    // Blank node 0x61's data block: the map cannot be read.
    std::uint64_t bid = 0;
    for (const auto& n : f.map.nodes)
        if (n.nid == 0x61) bid = n.bidData;
    std::size_t cBlanked = 0;
    for (const auto& b : f.map.blocks)
        if (b.bid == bid) {
            std::fill_n(f.bytes.begin() + static_cast<std::ptrdiff_t>(b.offset), b.storedSize, 0);
            ++cBlanked;
        }
    ASSERT_EQ(cBlanked, 1u);
    ASSERT_TRUE(oe.Open(f.bytes, 0));
    PstClass& e = oe.engine;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    EXPECT_EQ(e.LoadNameToIdMap(), 0);
    EXPECT_EQ(*e.m_ppNamedPropList, nullptr);
    EXPECT_TRUE(e.m_scanFacts.bNameMapLost);
    // Later parses leave the named values out: a raw id read as it stands would fill the
    // field of the property that has it as its LID.
    NodeReader nr{e};
    Rows msg = nr.Read(f.map.messageNids[0]);
    ASSERT_TRUE(msg);
    std::size_t cRaw = 0;
    for (std::uint32_t i = 0; i < msg->cValues; ++i) {
        EXPECT_NE(msg->ppValues[i]->ulPropId, 0x8233u);
        EXPECT_NE(msg->ppValues[i]->ulPropId, 0xFFFFFFFFu);
        if (msg->ppValues[i]->ulPropId >= 0x8000) ++cRaw;
    }
    EXPECT_EQ(cRaw, 0u);
    EXPECT_GT(e.m_cNamedValuesLeftOut, 1u);
}

TEST(HeapFile, ReloadingTheMapReplacesTheList) {
    qvtest::OpenedEngine oe;
    qvfix::BuiltFile f = qvfix::Build(MakeModel(), {});
    ASSERT_TRUE(oe.Open(f.bytes, 0));
    PstClass& e = oe.engine;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    ASSERT_EQ(e.LoadNameToIdMap(), 1);
    ASSERT_EQ(e.LoadNameToIdMap(), 1);  // the first list is freed (the leak checker sees it)
    NodeReader nr{e};
    Rows msg = nr.Read(f.map.messageNids[0]);
    ASSERT_TRUE(msg);
    EXPECT_TRUE(Find(msg.get(), 0x8233));
}

// Every Unicode sample file: the store, the root folder's hierarchy table and the map.
TEST(HeapCorpus, StoreHierarchyAndNameMapRead) {
    auto files = qvtest::UnicodeCorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    for (const auto& cf : files) {
        if (!cf.peerError.empty()) continue;  // refused by both peer readers
        SCOPED_TRACE(cf.path.string());
        qvtest::TempDir dir;
        qv::PlainAppServices services;
        PstClass e;
        e.m_pServices = &services;
        ASSERT_EQ(e.OpenFile(cf.path), 1);
        ASSERT_EQ(e.ReadHeader(e.DetectCryptMethod(1)), 1);
        ASSERT_EQ(e.LoadNodeBTree(), 1);
        ASSERT_TRUE(e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite));
        ASSERT_EQ(e.LoadBlockBTree(), 1);
        EXPECT_EQ(e.LoadNameToIdMap(), 1);
        EXPECT_NE(*e.m_ppNamedPropList, nullptr);
        NodeReader nr{e};
        Rows store = nr.Read(0x21);
        ASSERT_TRUE(store);
        EXPECT_TRUE(Find(store.get(), 0x0FF9));  // the store's record key
        Rows hierarchy = nr.Read(TableNid(0x122, 0x0D));
        ASSERT_TRUE(hierarchy);
        EXPECT_GE(CountRows(hierarchy.get()), 1u);
        EXPECT_TRUE(Find(hierarchy.get(), 0x3001));  // folder names
    }
}

}  // namespace

namespace {

TEST(HeapFile, NoNameMapNodeAnswersZero) {
    PstClass e;  // no nodes at all
    EXPECT_EQ(e.LoadNameToIdMap(), 0);
    EXPECT_EQ(*e.m_ppNamedPropList, nullptr);
    EXPECT_EQ(e.ReadPropertyContext(e.m_ppNamedPropList, 0x1234, nullptr), nullptr);
}

// Heaps of a built file (messages, the store, tables, the map), each damaged many times
// with a seed and parsed by every in-memory form.
TEST(HeapFile, MutatedBuilderHeapsNeverMisbehave) {
    qvfix::Options o;
    o.maxHeapBlock = 1024;
    qvfix::BuiltFile f = qvfix::Build(MakeModel(), o);
    qvtest::OpenedEngine oe;
    ASSERT_TRUE(oe.Open(f.bytes, 0));
    PstClass& e = oe.engine;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    ASSERT_EQ(e.LoadNameToIdMap(), 1);
    std::vector<std::vector<std::uint8_t>> heaps;
    std::vector<std::uint64_t> nids = {0x21, 0x61, TableNid(0x122, 0x0D), TableNid(f.map.folderNids[0], 0x0E)};
    nids.insert(nids.end(), f.map.messageNids.begin(), f.map.messageNids.begin() + 4);
    for (std::uint64_t nid : nids) {
        qv::BlockRecord* p = e.FindDataBlock(nid);
        ASSERT_TRUE(p);
        qv::BlockRecord rec = *p;
        std::free(p);
        auto bytes = e.ReadBlockBytes(rec, !(rec.bid & 2));
        ASSERT_TRUE(bytes);
        heaps.push_back(std::move(*bytes));
    }
    std::mt19937 rng(7);
    for (int iter = 0; iter < 2000; ++iter) {
        std::vector<std::uint8_t> heap = heaps[iter % heaps.size()];
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
            heap[rng() % heap.size()] = static_cast<std::uint8_t>(rng());
        auto* p = static_cast<std::uint8_t*>(std::malloc(heap.size()));
        std::memcpy(p, heap.data(), heap.size());
        const auto cb = static_cast<std::uint16_t>(heap.size());
        Rows a(e.ParsePropertyContext(e.m_ppNamedPropList, p, cb, nullptr));
        qv::BodySubnodeIds ids;
        Rows b(e.ParsePropertyContextBody(e.m_ppNamedPropList, heap.data(), cb, nullptr, &ids));
        // XBLOCKs of the message with the spread heap: their BIDs now name other blocks.
        auto* x = static_cast<std::uint8_t*>(std::malloc(heap.size()));
        std::memcpy(x, heap.data(), heap.size());
        Rows c(e.ReadPropertyContextXBlock(e.m_ppNamedPropList, x, cb, nullptr));
    }
}

}  // namespace
