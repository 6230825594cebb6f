// Room tests/reader/ndb/: tests of the node and block layer.
// Standard loads of builder files in which one leaf of the node B-tree fails its checks
// (zeroed, or holding more entries than a page can): the load counts the page in the scan's
// facts, loses only the nodes that page lists, and still reads the pages after it under the
// same parent. A healthy file counts none.
#include <gtest/gtest.h>

#include <set>

#include "platform/byte_reader.h"
#include "platform/text.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

qvfix::Model ManyMessages() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 40; ++i)
        inbox.messages.push_back(qvfix::Mail(u"Mail " + qv::text::FromUtf8(std::to_string(i)), u"text"));
    m.AddFolder(u"Sent Items").messages.push_back(qvfix::Mail(u"Sent one", u"sent"));
    return m;
}

struct BadPagesCase {
    const char* name;
    void (*damage)(qvfix::BuiltFile&, const qvfix::PageInfo&);
};

const BadPagesCase kBadPagesCases[] = {
    {"zeroed", [](qvfix::BuiltFile& f, const qvfix::PageInfo& p) { qvfix::ZeroPage(f, p.offset); }},
    // A count above what the page holds: the page is passed over whole.
    {"count_over_the_bound",
     [](qvfix::BuiltFile& f, const qvfix::PageInfo& p) {
         const bool b4K = f.map.layout == qvfix::Layout::Unicode4K;
         const std::size_t at = b4K ? 4056 : f.map.layout == qvfix::Layout::Ansi ? 496 : 488;
         if (b4K) qv::PutLe<std::uint16_t>(f.bytes.data() + p.offset + at, 200);
         else f.bytes[p.offset + at] = 40;
     }},
};

class BadIndexPages : public ::testing::TestWithParam<qvfix::Layout> {};

TEST_P(BadIndexPages, CountedAndOnlyTheirNodesMissing) {
    qvfix::Options opt;
    opt.layout = GetParam();
    opt.btreeFanout = 4;  // several leaves under each of several intermediate pages
    const qvfix::BuiltFile healthy = qvfix::Build(ManyMessages(), opt);
    const std::uint8_t setting = SettingOf(opt.layout, opt.encoding);
    const bool bAnsi = opt.layout == qvfix::Layout::Ansi;

    ScanEngine ref(bAnsi);
    ASSERT_TRUE(ref.Standard(healthy.bytes, setting));
    EXPECT_EQ(ref.e.m_scanFacts.cBadIndexPages, 0u);
    EXPECT_TRUE(ref.e.m_scanFacts.Whole());

    const qvfix::PageInfo* leaf = qvfix::MessageLeafWithSibling(healthy);
    ASSERT_NE(leaf, nullptr);
    const auto nids = qvfix::NodeLeafNids(healthy, *leaf);
    const std::set<std::uint64_t> lost(nids.begin(), nids.end());

    for (const BadPagesCase& c : kBadPagesCases) {
        SCOPED_TRACE(c.name);
        qvfix::BuiltFile f = healthy;
        c.damage(f, *leaf);
        ScanEngine s(bAnsi);
        ASSERT_TRUE(s.Standard(f.bytes, setting));
        EXPECT_EQ(s.e.m_scanFacts.cBadIndexPages, 1u);
        EXPECT_FALSE(s.e.m_scanFacts.Whole());
        // Every node of every other page is there, those after the damaged one included.
        std::set<std::uint64_t> loaded;
        for (const qv::NodeRecord& n : s.e.m_vecNodes) loaded.insert(n.nid);
        for (const qvfix::NodeInfo& n : healthy.map.nodes)
            EXPECT_EQ(loaded.count(n.nid), lost.count(n.nid) ? 0u : 1u) << std::hex << n.nid;
        EXPECT_TRUE(s.services.m_notices.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BadIndexPages,
                         ::testing::Values(qvfix::Layout::Ansi, qvfix::Layout::Unicode512,
                                           qvfix::Layout::Unicode4K),
                         [](const auto& info) { return std::string(qvfix::LayoutName(info.param)); });

}  // namespace
