// Room tests/reader/ndb/: tests of the node and block layer.
// Whole files from the test-file builder, in every layout: multi-level B-trees, every block
// encoding, compressed 4 KB blocks, XXBLOCK data trees and SIBLOCK subnode trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "tests/reader/disk/page_image.h"
#include "tests/fixtures/ost_builder.h"

namespace {

using namespace qvtest;

// One parameter set for BuiltFileTest; the instantiation lambda turns name into the test's suffix,
// so each name must be unique and usable as a test-name part.
struct BuildCase {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    bool compress;
};

// Eight cases. Each layout other than Unicode4K runs under three encodings. The two Unicode4K rows
// differ only in compress, so both zlib-compressed and stored 4 KB blocks are read.
const BuildCase kBuildCases[] = {
    {"U512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None, true},
    {"U512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, true},
    {"U512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, true},
    {"U4K_zlib", qvfix::Layout::Unicode4K, qvfix::Encoding::None, true},
    {"U4K_stored", qvfix::Layout::Unicode4K, qvfix::Encoding::None, false},
    {"Ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None, true},
    {"Ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute, true},
    {"Ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic, true},
};

// Byte i is (i * 7 + i / 251) & 0xFF, so the i / 251 term moves the pattern every 251 bytes. For
// example, i = 1 gives 7, while i = 251 gives (1757 + 1) & 0xFF = 222. A data block read back in
// the wrong order therefore does not compare equal.
Bytes BlocksBuilderPattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}

// Three folders of eight mails each, plus one more message carrying the attachment. The model
// holds exactly one attachment, which is why the test expects nFound to be 1.
qvfix::Model BlocksBuilderSampleModel(const Bytes& attachment) {
    qvfix::Model m;
    for (int f = 0; f < 3; ++f) {
        // u'A' + f names the folders "Folder A", "Folder B" and "Folder C".
        auto& folder = m.AddFolder(u"Folder " + std::u16string(1, u'A' + f));
        for (int i = 0; i < 8; ++i)
            folder.messages.push_back(
                qvfix::Mail(u"Subject " + std::u16string(1, u'a' + i), u"Body"));
    }
    qvfix::Message big = qvfix::Mail(u"With attachment", u"See the file");
    qvfix::Attachment a;
    a.fileName = u"data.bin";
    a.data = attachment;
    big.attachments.push_back(a);
    // folders[0] is the folder added first, so the attachment message comes after its eight mails.
    m.folders[0].messages.push_back(big);
    return m;
}

class BuiltFileTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuiltFileTest, TreesBlocksAndSubnodesMatchTheBuilder) {
    const BuildCase& c = GetParam();
    const Bytes attachment = BlocksBuilderPattern(50000);
    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    opt.compress = c.compress;
    opt.btreeFanout = 3;  // several B-tree levels
    // With data blocks of at most 1024 bytes, the 50000-byte attachment needs 49 blocks. That is
    // more than one XBLOCK of fanout 8 can list.
    opt.maxDataBlock = 1024;
    opt.xblockFanout = 8;   // the attachment needs an XXBLOCK
    opt.subnodeFanout = 2;  // SIBLOCKs
    qvfix::BuiltFile f = qvfix::Build(BlocksBuilderSampleModel(attachment), opt);

    // Levels are counted from 0 at the leaves, so a highest level of 2 means three levels.
    int nMaxLevel = 0;
    for (const auto& p : f.map.pages) nMaxLevel = std::max(nMaxLevel, p.level);
    ASSERT_GE(nMaxLevel, 2) << "the builder made no three-level tree";

    OpenedEngine o(c.layout == qvfix::Layout::Ansi);
    // The Unicode4K case passes setting 3 instead of its encoding. The other layouts pass the
    // encoding's numeric value.
    ASSERT_TRUE(o.Open(
        f.bytes, c.layout == qvfix::Layout::Unicode4K ? 3 : static_cast<std::uint8_t>(c.encoding)));
    qv::PstClass& e = o.engine;
    // The 4 KB flag, which a snapshot load sets for the 4 KB setting, never moves the ANSI
    // engine off its own layout.
    if (c.layout == qvfix::Layout::Ansi) e.m_b4KPages = 1;
    // The node B-tree is loaded before the block B-tree; both answer 1 on success. No notice may
    // be raised for a well-formed file.
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    EXPECT_TRUE(o.services.m_notices.empty());

    // Nodes in B-tree order, numbered without gaps after the dummy.
    ASSERT_EQ(e.m_vecNodes.size(), f.map.nodes.size() + 1);
    // The count includes the dummy node at index 0, so it is one more than the builder's nodes.
    EXPECT_EQ(e.m_llNodeCount, static_cast<std::int64_t>(f.map.nodes.size() + 1));
    for (std::size_t i = 0; i < f.map.nodes.size(); ++i) {
        EXPECT_EQ(e.m_vecNodes[i + 1].nid, f.map.nodes[i].nid);
        EXPECT_EQ(e.m_vecNodes[i + 1].bidSub, f.map.nodes[i].bidSub);
        // FindNodeNumber answers the 1-based position in m_vecNodes, which is the builder's order
        // shifted past the dummy.
        EXPECT_EQ(e.FindNodeNumber(f.map.nodes[i].nid), static_cast<std::int64_t>(i + 1));
    }
    // m_llBlockRecordCount is also one past the number of records. The temp file holds one 24-byte
    // record per builder block.
    ASSERT_EQ(e.m_llBlockRecordCount - 1, static_cast<std::int64_t>(f.map.blocks.size()));
    EXPECT_EQ(o.TempSize(), 24 * f.map.blocks.size());

    // Every block found where the builder put it, every data block read to its size.
    for (const auto& b : f.map.blocks) {
        SCOPED_TRACE(b.bid);
        qv::BlockRecord* p = e.LookupBlock(b.bid);
        ASSERT_NE(p, nullptr);
        // ib and cb are compared with the offset and stored (on-disk) size. ReadBlock below is
        // compared with rawSize, the decoded size, which differs from the stored size when a block
        // is compressed.
        EXPECT_EQ(p->ib, b.offset);
        EXPECT_EQ(p->cb, b.storedSize);
        EXPECT_EQ(e.LookupBlock(b.bid | 1), p);  // bit 0 is ignored
        // Internal blocks (tree blocks) have no data of their own to read.
        if (b.internal) continue;
        // ReadBlock allocates the output buffer; the caller frees it with std::free.
        std::uint8_t* pData = nullptr;
        EXPECT_EQ(e.ReadBlock(b.bid, &pData), b.rawSize);
        std::free(pData);
    }

    // The attachment's bytes come back whole from the message's (nested) subnodes.
    int nFound = 0;
    for (std::uint32_t nid : f.map.messageNids) {
        // FindSubnodeBlock hands back a record the caller frees. It is freed only after
        // ReadSubnodeTree has built the pNext-linked list, which FreeSubnodeList releases.
        qv::BlockRecord* pSub = e.FindSubnodeBlock(nid);
        if (!pSub) continue;
        qv::SubnodeEntry* pList = e.ReadSubnodeTree(pSub, nullptr);
        std::free(pSub);
        for (auto* s = pList; s; s = s->pNext) {
            std::uint8_t* pOut = nullptr;
            // From the entry on: a nested entry answers within its own tree.
            const std::uint64_t cb = e.ReadSubnodeData(s->nid, s, &pOut);
            // An entry counts only if its length and every byte equal the attachment.
            if (cb == attachment.size() && Bytes(pOut, pOut + cb) == attachment) ++nFound;
            std::free(pOut);
        }
        e.FreeSubnodeList(pList);
    }
    EXPECT_EQ(nFound, 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BuiltFileTest, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace qvtest;

// Unicode4K gets no encoding and the other layouts get Permute. Fanout 3 still gives multi-level
// B-trees on small models.
qvfix::Options SmallTreeOptions(qvfix::Layout layout) {
    qvfix::Options opt;
    opt.layout = layout;
    opt.encoding = layout == qvfix::Layout::Unicode4K ? qvfix::Encoding::None
                                                        : qvfix::Encoding::Permute;
    opt.btreeFanout = 3;
    opt.maxDataBlock = 1024;
    opt.subnodeFanout = 2;
    return opt;
}

// The crypt setting handed to Open, ReadHeader and m_nCryptSetting: 3 for Unicode4K and 1
// otherwise.
std::uint8_t Setting(qvfix::Layout layout) {
    return layout == qvfix::Layout::Unicode4K ? 3 : 1;
}

// Reads every node's data and subnodes; answers how many data reads succeeded.
int ReadEverything(qv::PstClass& e) {
    // Counting starts at index 1 to skip the dummy node. Only data reads with a positive size are
    // counted; subnode reads run but are not counted, so damaged files still exercise them.
    int nRead = 0;
    for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i) {
        const std::uint64_t nid = e.m_vecNodes[i].nid;
        if (qv::BlockRecord* p = e.FindDataBlock(nid)) {
            std::uint8_t* pOut = nullptr;
            qv::ReadRequest req{&pOut, 0};
            if (e.ReadBlockData(*p, &req) > 0) ++nRead;
            std::free(pOut);
            std::free(p);
        }
        if (qv::BlockRecord* p = e.FindSubnodeBlock(nid)) {
            qv::SubnodeEntry* pList = e.ReadSubnodeTree(p, nullptr);
            std::free(p);
            for (auto* s = pList; s; s = s->pNext) {
                std::uint8_t* pOut = nullptr;
                // Here the lookup starts from the list head, not from the entry itself as in the
                // builder test.
                e.ReadSubnodeData(s->nid, pList, &pOut);
                std::free(pOut);
            }
            e.FreeSubnodeList(pList);
        }
    }
    return nRead;
}

class BuiltLayoutTest : public ::testing::TestWithParam<qvfix::Layout> {};

TEST_P(BuiltLayoutTest, ShiftedFileLoadsIdenticallyOnceTheFactorIsApplied) {
    const qvfix::Layout layout = GetParam();
    qvfix::Model m;
    for (int i = 0; i < 20; ++i)
        m.AddFolder(u"F").messages.push_back(qvfix::Mail(u"S", u"B"));
    qvfix::BuiltFile f = qvfix::Build(m, SmallTreeOptions(layout));

    const bool bAnsi = layout == qvfix::Layout::Ansi;
    OpenedEngine plain(bAnsi);
    ASSERT_TRUE(plain.Open(f.bytes, Setting(layout)));
    // In place: the search finds the pages where the layout has them.
    plain.engine.m_nCryptSetting = Setting(layout);
    ASSERT_EQ(plain.engine.FindAdjustmentFactor(), 0);
    ASSERT_EQ(plain.engine.LoadNodeBTree(), 1);
    ASSERT_EQ(plain.engine.LoadBlockBTree(), 1);

    OpenedEngine shifted(bAnsi);
    shifted.engine.m_nCryptSetting = Setting(layout);
    // Every byte of the file is moved by 512. The loaded trees must match the plain load once the
    // factor is found.
    const qvfix::Bytes moved = qvfix::Shift(f.bytes, 512);
    WriteBytes(shifted.dir.Path() / "moved.ost", moved);
    shifted.engine.m_pServices = &shifted.services;
    // The services pointer is set before OpenFile. The factor is found before ReadHeader so the
    // header is read at the shifted offsets.
    ASSERT_EQ(shifted.engine.OpenFile(shifted.dir.Path() / "moved.ost"), 1);
    ASSERT_EQ(shifted.engine.FindAdjustmentFactor(), 512);
    ASSERT_EQ(shifted.engine.ReadHeader(Setting(layout)), 1);
    // Block records go into m_fileTemp (see the length check in the damage test), so it is opened
    // before LoadBlockBTree.
    ASSERT_TRUE(shifted.engine.m_fileTemp.Open(shifted.dir.Path() / "t", qv::File::Mode::CreateReadWrite));
    ASSERT_EQ(shifted.engine.LoadNodeBTree(), 1);
    ASSERT_EQ(shifted.engine.LoadBlockBTree(), 1);

    ASSERT_EQ(shifted.engine.m_vecNodes.size(), plain.engine.m_vecNodes.size());
    for (std::size_t i = 0; i < plain.engine.m_vecNodes.size(); ++i)
        EXPECT_EQ(shifted.engine.m_vecNodes[i].nid, plain.engine.m_vecNodes[i].nid);
    // Equal maps mean every block got the same record number in both loads.
    EXPECT_EQ(shifted.engine.m_mapBlockIndex, plain.engine.m_mapBlockIndex);
    const int nPlain = ReadEverything(plain.engine);
    // Each of the 20 folders holds a message, so more than 20 nodes have readable data.
    EXPECT_GT(nPlain, 20);
    EXPECT_EQ(ReadEverything(shifted.engine), nPlain);
}

// Each damage gives a defined result: a load that answers 1 or 0, reads that answer data
// or nothing. The sanitizer build turns any over-read into a failure.
TEST_P(BuiltLayoutTest, DamagedFilesGiveDefinedResults) {
    const qvfix::Layout layout = GetParam();
    qvfix::Model m;
    for (int i = 0; i < 12; ++i) {
        auto& folder = m.AddFolder(u"Folder");
        qvfix::Message msg = qvfix::Mail(u"Subject", u"Body");
        qvfix::Attachment a;
        a.fileName = u"a.bin";
        // Each attachment is 5000 bytes filled with its folder's index, so no two attachments are
        // alike.
        a.data = qvfix::Bytes(5000, static_cast<std::uint8_t>(i));
        msg.attachments.push_back(a);
        folder.messages.push_back(msg);
    }
    const qvfix::BuiltFile base = qvfix::Build(m, SmallTreeOptions(layout));
    std::vector<std::pair<std::string, std::function<void(qvfix::BuiltFile&)>>> damages = {
        {"nbt_root_zeroed", [](qvfix::BuiltFile& f) { qvfix::ZeroNbtRoot(f); }},
        {"bbt_root_zeroed", [](qvfix::BuiltFile& f) { qvfix::ZeroBbtRoot(f); }},
        {"intermediate_nbt_zeroed", [](qvfix::BuiltFile& f) { qvfix::ZeroIntermediatePages(f, true); }},
        {"intermediate_bbt_zeroed", [](qvfix::BuiltFile& f) { qvfix::ZeroIntermediatePages(f, false); }},
        {"blocks_removed",
         [](qvfix::BuiltFile& f) {
             std::vector<std::uint64_t> bids;
             // Every third block loses its B-tree entry, starting with the first (i = 0, 3, 6,
             // ...).
             for (std::size_t i = 0; i < f.map.blocks.size(); i += 3) bids.push_back(f.map.blocks[i].bid);
             qvfix::RemoveBbtEntries(f, bids);
         }},
        {"truncated", [](qvfix::BuiltFile& f) { qvfix::Truncate(f.bytes, f.bytes.size() * 2 / 3); }},
        {"bytes_flipped", [](qvfix::BuiltFile& f) { qvfix::FlipBytes(f.bytes, 7, 400, 0x4400); }},
    };
    for (auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // Each damage starts from its own copy of the undamaged file.
        qvfix::BuiltFile f = base;
        damage(f);
        OpenedEngine o(layout == qvfix::Layout::Ansi);
        if (!o.Open(f.bytes, Setting(layout))) continue;  // header gone: nothing to load
        const int nNode = o.engine.LoadNodeBTree();
        const int nBlock = o.engine.LoadBlockBTree();
        EXPECT_TRUE(nNode == 0 || nNode == 1);
        EXPECT_TRUE(nBlock == 0 || nBlock == 1);
        // Whatever either load answers, the temp file holds exactly the records counted: (count -
        // 1) * 24 bytes.
        EXPECT_EQ(static_cast<std::int64_t>(o.engine.m_fileTemp.Length()),
                  (o.engine.m_llBlockRecordCount - 1) * 24);
        // The count is ignored; the reads only have to finish with defined results.
        ReadEverything(o.engine);
    }
}

// All three layouts run both tests; LayoutName supplies each suffix.
INSTANTIATE_TEST_SUITE_P(Layouts, BuiltLayoutTest,
                         ::testing::Values(qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K,
                                           qvfix::Layout::Ansi),
                         [](const auto& info) { return std::string(qvfix::LayoutName(info.param)); });

}  // namespace
