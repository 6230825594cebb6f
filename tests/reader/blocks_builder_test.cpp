// Whole files from the test-file builder: multi-level B-trees, every block encoding,
// compressed 4 KB blocks, XXBLOCK data trees and SIBLOCK subnode trees.
#include <gtest/gtest.h>

#include <cstdlib>

#include "page_image.h"
#include "tests/fixtures/ost_builder.h"

namespace {

using namespace qvtest;

// One parameter set: the layout and block encoding of the built file, and whether its data blocks
// are compressed; the name becomes the test's suffix through the lambda at the end of the file.
struct BuildCase {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    bool compress;
};

// The three encodings on 512-byte pages, then the 4 KB layout with compression on and off; its
// encoding stays None in both.
const BuildCase kBuildCases[] = {
    {"U512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None, true},
    {"U512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, true},
    {"U512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, true},
    {"U4K_zlib", qvfix::Layout::Unicode4K, qvfix::Encoding::None, true},
    {"U4K_stored", qvfix::Layout::Unicode4K, qvfix::Encoding::None, false},
};

// Bytes whose pattern does not repeat every 256 bytes: i = 0 gives 0 but i = 256 gives (1792 + 1)
// & 0xFF = 1, so data read 256 bytes off its place still differs.
Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}

// Three folders of eight mails each, and a ninth message in the first folder carrying the one file
// attachment that the subnode check at the end of the test must find.
qvfix::Model SampleModel(const Bytes& attachment) {
    qvfix::Model m;
    for (int f = 0; f < 3; ++f) {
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
    m.folders[0].messages.push_back(big);
    return m;
}

class BuiltFileTest : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuiltFileTest, TreesBlocksAndSubnodesMatchTheBuilder) {
    const BuildCase& c = GetParam();
    const Bytes attachment = Pattern(50000);
    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    opt.compress = c.compress;
    opt.btreeFanout = 3;  // several B-tree levels
    // At most 1024 bytes per data block puts the 50000-byte attachment in 49 blocks; eight per
    // XBLOCK needs seven of those.
    opt.maxDataBlock = 1024;
    opt.xblockFanout = 8;   // the attachment needs an XXBLOCK
    opt.subnodeFanout = 2;  // SIBLOCKs
    qvfix::BuiltFile f = qvfix::Build(SampleModel(attachment), opt);

    // Page levels count from 0, so a largest level of 2 means three levels of pages.
    int nMaxLevel = 0;
    for (const auto& p : f.map.pages) nMaxLevel = std::max(nMaxLevel, p.level);
    ASSERT_GE(nMaxLevel, 2) << "the builder made no three-level tree";

    OpenedEngine o;
    ASSERT_TRUE(o.Open(
        f.bytes, c.layout == qvfix::Layout::Unicode4K ? 3 : static_cast<std::uint8_t>(c.encoding)));
    qv::PstClass& e = o.engine;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    EXPECT_TRUE(o.services.m_notices.empty());

    // Nodes in B-tree order, numbered without gaps after the dummy.
    ASSERT_EQ(e.m_vecNodes.size(), f.map.nodes.size() + 1);
    // Both counts take in the dummy entry at index 0, hence the + 1 over the builder's node list.
    EXPECT_EQ(e.m_llNodeCount, static_cast<std::int64_t>(f.map.nodes.size() + 1));
    for (std::size_t i = 0; i < f.map.nodes.size(); ++i) {
        EXPECT_EQ(e.m_vecNodes[i + 1].nid, f.map.nodes[i].nid);
        EXPECT_EQ(e.m_vecNodes[i + 1].bidSub, f.map.nodes[i].bidSub);
        EXPECT_EQ(e.FindNodeNumber(f.map.nodes[i].nid), static_cast<std::int64_t>(i + 1));
    }
    ASSERT_EQ(e.m_llBlockRecordCount - 1, static_cast<std::int64_t>(f.map.blocks.size()));
    // The temporary file holds one 24-byte block record for each block the builder wrote.
    EXPECT_EQ(o.TempSize(), 24 * f.map.blocks.size());

    // Every block found where the builder put it, every data block read to its size.
    for (const auto& b : f.map.blocks) {
        SCOPED_TRACE(b.bid);
        qv::BlockRecord* p = e.LookupBlock(b.bid);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ib, b.offset);
        EXPECT_EQ(p->cb, b.storedSize);
        EXPECT_EQ(e.LookupBlock(b.bid | 1), p);  // bit 0 is ignored
        if (b.internal) continue;
        std::uint8_t* pData = nullptr;
        // ReadBlock returns the size after decoding, which must equal the builder's raw size for
        // compressed and encoded blocks alike.
        EXPECT_EQ(e.ReadBlock(b.bid, &pData), b.rawSize);
        std::free(pData);
    }

    // The attachment's bytes come back whole from the message's (nested) subnodes.
    int nFound = 0;
    for (std::uint32_t nid : f.map.messageNids) {
        // The block record comes back in memory the caller frees with std::free once the subnode
        // tree has been read from it.
        qv::BlockRecord* pSub = e.FindSubnodeBlock(nid);
        if (!pSub) continue;
        qv::SubnodeEntry* pList = e.ReadSubnodeTree(pSub, nullptr);
        std::free(pSub);
        for (auto* s = pList; s; s = s->pNext) {
            std::uint8_t* pOut = nullptr;
            const std::uint64_t cb = e.ReadSubnodeData(s->nid, pList, &pOut);
            // Only the attachment's subnode holds exactly 50000 bytes equal to the pattern, so a
            // correct read counts it once.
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
