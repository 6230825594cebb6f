// Room tests/reader/ndb/: tests of the node and block layer.
// The shared B-tree walks over the ANSI layout (32-bit ids, 12- and 16-byte entries), as
// the ANSI engine's forwards will use them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/reader/disk/page_image.h"
#include "reader/ndb/btree.h"
#include "tests/fixtures/ost_builder.h"

namespace {

using namespace qvtest;

int AnsiNodePage(qv::PstClass& e, std::uint64_t ib) {
    return qv::ReadNodeBTreePageAs<qv::AnsiLayout>(e, ib, AnsiNodePage);
}
int AnsiBlockPage(qv::PstClass& e, std::uint64_t ib) {
    return qv::ReadBlockBTreePageAs<qv::AnsiLayout>(e, ib, AnsiBlockPage);
}

TEST(AnsiBTrees, BuiltFileLoadsThroughTheAnsiLayout) {
    qvfix::Model m;
    for (int i = 0; i < 15; ++i) m.AddFolder(u"F").messages.push_back(qvfix::Mail(u"S", u"B"));
    qvfix::Options opt;
    opt.layout = qvfix::Layout::Ansi;
    opt.encoding = qvfix::Encoding::Permute;
    opt.btreeFanout = 3;
    qvfix::BuiltFile f = qvfix::Build(m, opt);

    OpenedEngine o;
    ASSERT_TRUE(o.Open(f.bytes, 1));
    qv::PstClass& e = o.engine;
    // The ANSI header keeps the roots' ib at 188 (node tree) and 196 (block tree).
    const std::uint32_t ibNbt = qv::GetLe<std::uint32_t>(f.bytes.data() + 188);
    const std::uint32_t ibBbt = qv::GetLe<std::uint32_t>(f.bytes.data() + 196);
    ASSERT_EQ(qv::LoadNodeBTreeAs<qv::AnsiLayout>(e, ibNbt, AnsiNodePage), 1);
    ASSERT_EQ((qv::LoadBTreeAs<qv::AnsiLayout, qv::TreeKind::Block>(e, ibBbt, AnsiBlockPage)), 1);
    EXPECT_TRUE(o.services.m_notices.empty());
    ASSERT_EQ(e.m_vecNodes.size(), f.map.nodes.size() + 1);
    for (std::size_t i = 0; i < f.map.nodes.size(); ++i) {
        EXPECT_EQ(e.m_vecNodes[i + 1].nid, f.map.nodes[i].nid);
        EXPECT_EQ(e.m_vecNodes[i + 1].bidData, f.map.nodes[i].bidData);
        EXPECT_EQ(e.m_vecNodes[i + 1].nidParent, f.map.nodes[i].nidParent);
    }
    ASSERT_EQ(e.m_llBlockRecordCount - 1, static_cast<std::int64_t>(f.map.blocks.size()));
    for (const auto& b : f.map.blocks) {
        qv::BlockRecord* p = e.LookupBlock(b.bid);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->ib, b.offset);
        if (b.internal) continue;
        std::uint8_t* pData = nullptr;
        EXPECT_EQ(e.ReadBlock(b.bid, &pData), b.rawSize);
        std::free(pData);
    }
}

}  // namespace
