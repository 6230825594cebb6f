// Room tests/reader/recovery/: tests of the recovery scans.
// The Advanced scans are written once for every layout: the ANSI one (32-bit ids, 12-byte
// trailers with the BID before the CRC) reads its leaf pages and block trailers too.
#include <gtest/gtest.h>

#include "reader/recovery/scans.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

TEST(ScanLayouts, AnsiLeavesAndTrailers) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 20; ++i) inbox.messages.push_back(qvfix::Mail(u"Note", u"text"));
    m.deletedItems.messages.push_back(qvfix::Mail(u"Gone", u"deleted"));
    qvfix::Options opt;
    opt.layout = qvfix::Layout::Ansi;
    opt.btreeFanout = 4;
    qvfix::BuiltFile f = qvfix::Build(m, opt);

    std::vector<std::uint64_t> gone;
    for (const qvfix::NodeInfo& n : f.map.nodes)
        if (n.nidParent == 0x8062 && PstClass::GetNidType(n.nid) == 4) gone.push_back(n.bidData);
    ASSERT_EQ(gone.size(), 1u);
    ASSERT_EQ(qvfix::RemoveBbtEntries(f, gone), 1u);
    qvfix::ZeroIntermediatePages(f, true);

    ScanEngine adv;
    ASSERT_TRUE(adv.Write(f.bytes) && adv.OpenTemp("AdvTmp.txt"));
    ASSERT_EQ(qv::ScanAllPagesAs<qv::AnsiLayout>(adv.e, 0), 1);
    EXPECT_EQ(adv.e.m_vecNodes.size(), f.map.nodes.size() + 1);
    for (const qvfix::NodeInfo& n : f.map.nodes) {
        auto it = adv.e.m_mapNodeIndex.find(n.nid);
        ASSERT_NE(it, adv.e.m_mapNodeIndex.end());
        EXPECT_EQ(adv.e.m_vecNodes[static_cast<std::size_t>(it->second)].bidData, n.bidData);
    }
    EXPECT_EQ(adv.e.m_llBlockRecordCount, static_cast<std::int64_t>(f.map.blocks.size()));
    EXPECT_EQ(adv.e.LookupBlock(gone[0]), nullptr);

    adv.e.m_mapMissingBlocks.emplace(gone[0], 1);
    ASSERT_EQ(qv::ScanForMissingBlocksAs<qv::AnsiLayout>(adv.e), 1);
    for (const qvfix::BlockInfo& b : f.map.blocks) {
        const qv::BlockRecord* r = adv.e.LookupBlock(b.bid);
        ASSERT_NE(r, nullptr) << std::hex << b.bid;
        EXPECT_EQ(r->ib, b.offset);
        EXPECT_EQ(r->cb, b.storedSize);
    }
}

}  // namespace
