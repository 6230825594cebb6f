// Room tests/reader/recovery/: tests of the recovery scans.
// Advanced mode's page scan: the node and block indexes rebuilt from the B-tree leaf pages
// alone, on builder files whose roots and intermediate pages are gone, with stale copies
// of leaves, and with leaves whose counts or entries must not be believed.
#include <gtest/gtest.h>

#include <cstring>

#include "reader/recovery/scans.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

qvfix::Model ScanPagesSampleModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 12; ++i)
        inbox.messages.push_back(
            qvfix::Mail(u"Inbox message " + qv::text::FromUtf8(std::to_string(i)), u"body"));
    auto& projects = inbox.AddFolder(u"Projects");
    projects.messages.push_back(qvfix::Mail(u"Plan", u"the plan"));
    auto& sent = m.AddFolder(u"Sent Items");
    sent.messages.push_back(qvfix::Mail(u"Sent one", u"sent body"));
    m.deletedItems.messages.push_back(qvfix::Mail(u"Thrown away", u"deleted body"));
    return m;
}

struct ScanPagesShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

const ScanPagesShape kScanPagesShapes[] = {
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None},
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
    {"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
};

qvfix::BuiltFile BuildSample(const ScanPagesShape& s) {
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.btreeFanout = 3;  // several levels, so there are intermediate pages to lose
    return qvfix::Build(ScanPagesSampleModel(), opt);
}

// ---- Damage that leaves the leaves intact --------------------------------------------

enum class PageDamage { None, NodeTreeTop, BlockTreeTop, BothTops, Shifted };
constexpr std::int64_t kShift = 1000;  // not a multiple of any page size

struct PageDamageCase {
    const char* name;
    PageDamage damage;
};
const PageDamageCase kDamages[] = {
    {"intact", PageDamage::None},
    {"node_tree_top_zeroed", PageDamage::NodeTreeTop},
    {"block_tree_top_zeroed", PageDamage::BlockTreeTop},
    {"both_tops_zeroed", PageDamage::BothTops},
    {"shifted", PageDamage::Shifted},
};

class PageScan : public ::testing::TestWithParam<std::tuple<ScanPagesShape, PageDamageCase>> {};

TEST_P(PageScan, ListsWhatStandardListsOnTheUndamagedFile) {
    const auto& [shape, damage] = GetParam();
    qvfix::BuiltFile f = BuildSample(shape);
    const std::uint8_t setting = SettingOf(shape.layout, shape.encoding);

    const bool bAnsi = shape.layout == qvfix::Layout::Ansi;
    ScanEngine reference(bAnsi);
    ASSERT_TRUE(reference.Standard(f.bytes, setting));
    const auto expected = Listing(reference.e);
    ASSERT_EQ(std::count_if(expected.begin(), expected.end(),
                            [](const std::string& s) { return s[0] == 'M'; }),
              15);

    Bytes bytes = f.bytes;
    std::int64_t llAdjustment = 0;
    switch (damage.damage) {
        case PageDamage::None:
            break;
        case PageDamage::NodeTreeTop:
            EXPECT_GT(qvfix::ZeroIntermediatePages(f, true), 1u);
            bytes = f.bytes;
            break;
        case PageDamage::BlockTreeTop:
            EXPECT_GT(qvfix::ZeroIntermediatePages(f, false), 1u);
            bytes = f.bytes;
            break;
        case PageDamage::BothTops:
            qvfix::ZeroIntermediatePages(f, true);
            qvfix::ZeroIntermediatePages(f, false);
            bytes = f.bytes;
            break;
        case PageDamage::Shifted:
            bytes = qvfix::Shift(f.bytes, kShift, 0xAA);
            llAdjustment = kShift;
            break;
    }
    if (damage.damage == PageDamage::NodeTreeTop || damage.damage == PageDamage::BothTops) {
        // Standard mode cannot read this file any more.
        ScanEngine broken(bAnsi);
        EXPECT_FALSE(broken.Standard(bytes, setting) && Listing(broken.e) == expected);
    }

    ScanEngine adv(bAnsi);
    ASSERT_TRUE(adv.Advanced(bytes, setting, llAdjustment));
    EXPECT_EQ(Listing(adv.e), expected);
    // The placeholder record comes first, with parent 0, and the node map (emptied by the
    // linking) is not needed any more; the block map ends with its sentinel.
    EXPECT_EQ(adv.e.m_vecNodes[0].nid, 0u);
    EXPECT_EQ(adv.e.m_vecNodes[0].nidParent, 0u);
    ASSERT_EQ(adv.e.m_mapBlockIndex.count(PstClass::kIndexSentinel), 1u);
    EXPECT_EQ(adv.e.LookupBlock(PstClass::kIndexSentinel), nullptr);
    // Every block of the file is indexed once, at the offset the builder wrote it.
    EXPECT_EQ(adv.e.m_llBlockRecordCount - 1, static_cast<std::int64_t>(f.map.blocks.size()));
    for (const qvfix::BlockInfo& b : f.map.blocks) {
        const qv::BlockRecord* r = adv.e.LookupBlock(b.bid);
        ASSERT_NE(r, nullptr) << std::hex << b.bid;
        EXPECT_EQ(r->ib, b.offset);
        EXPECT_EQ(r->cb, b.storedSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PageScan,
                         ::testing::Combine(::testing::ValuesIn(kScanPagesShapes),
                                            ::testing::ValuesIn(kDamages)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- Leaf pages edited in place ----------------------------------------------------------

struct PageGeo {
    std::size_t size, trailer, count;
    bool wideCount;
};
PageGeo GeoOf(const qvfix::BuiltFile& f) {
    if (f.map.layout == qvfix::Layout::Unicode4K) return {4096, 4072, 4056, true};
    return {512, 496, 488, false};
}

void FixCrc(Bytes& b, std::uint64_t page, const PageGeo& g) {
    qv::PutLe<std::uint32_t>(b.data() + page + g.trailer + 4,
                             qvfix::Crc32(b.data() + page, g.trailer));
}

std::uint64_t PageBid(const Bytes& b, std::uint64_t page, const PageGeo& g) {
    return qv::GetLe<std::uint64_t>(b.data() + page + g.trailer + 8);
}

// Gives a page the BID it names and the signature of the place where it lies, as if it
// had been written there.
void Rewrite(Bytes& b, std::uint64_t page, const PageGeo& g, std::uint64_t bid) {
    qv::PutLe<std::uint64_t>(b.data() + page + g.trailer + 8, bid);
    const std::uint64_t x = page ^ bid;
    qv::PutLe<std::uint16_t>(b.data() + page + g.trailer + 2,
                             static_cast<std::uint16_t>((x >> 16) ^ x));
    FixCrc(b, page, g);
}

std::uint64_t LastLeaf(const qvfix::BuiltFile& f, bool nbt) {
    std::uint64_t off = 0;
    for (const qvfix::PageInfo& p : f.map.pages)
        if (p.nbt == nbt && p.level == 0) off = std::max(off, p.offset);
    return off;
}

// A copy of a leaf page placed before it, whose first entry names other data. Which one
// the index takes depends on the copy's standing, never on which comes first.
enum class Copy { Foreign, OlderWrittenThere, NewerWrittenThere, BadCrc };
struct StaleCase {
    const char* name;
    Copy copy;
    bool bCopyWins;
};
const StaleCase kStale[] = {
    // The builder's stale copy keeps the signature of the page's real place.
    {"copied_elsewhere", Copy::Foreign, false},
    {"older_write_there", Copy::OlderWrittenThere, false},
    {"newer_write_there", Copy::NewerWrittenThere, true},
    {"crc_does_not_match", Copy::BadCrc, false},
};

class StaleLeaf : public ::testing::TestWithParam<std::tuple<ScanPagesShape, StaleCase, bool>> {};

TEST_P(StaleLeaf, TheBetterCopyWins) {
    const auto& [shape, c, bNodeLeaf] = GetParam();
    qvfix::BuiltFile f = BuildSample(shape);
    const PageGeo g = GeoOf(f);
    const std::uint64_t leaf = LastLeaf(f, bNodeLeaf);
    ASSERT_NE(leaf, 0u);
    const std::uint64_t copy = qvfix::AddStaleLeafCopy(f, leaf, true);
    ASSERT_NE(copy, 0u);
    ASSERT_LT(copy, leaf);
    Bytes b = f.bytes;
    const std::uint64_t bid = PageBid(b, leaf, g);
    switch (c.copy) {
        case Copy::Foreign:
            break;
        case Copy::OlderWrittenThere:
            Rewrite(b, copy, g, bid - 4);
            break;
        case Copy::NewerWrittenThere:
            Rewrite(b, copy, g, bid + 4);
            break;
        case Copy::BadCrc:
            b[copy + 8] ^= 0x01;  // after the CRC was fixed
            break;
    }
    // The first entry: a node's data block or a block's offset, as each copy has it.
    const std::uint64_t key = qv::GetLe<std::uint64_t>(b.data() + leaf);
    const std::uint64_t real = qv::GetLe<std::uint64_t>(b.data() + leaf + 8);
    const std::uint64_t stale = qv::GetLe<std::uint64_t>(b.data() + copy + 8);
    ASSERT_NE(real, stale);

    // The scan enters what it reads a round at a time: rounds of one entry and of a few put
    // the two copies in different rounds, and must give what one round gives, down to the
    // node order and the block-record file.
    std::vector<EnteredIndexes> outcomes;
    const std::size_t cDefaultRound = qv::scan_detail::g_cEntriesPerRound;
    for (std::size_t cRound : {cDefaultRound, std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(cRound);
        qv::scan_detail::g_cEntriesPerRound = cRound;
        ScanEngine adv;
        adv.Write(b);
        ASSERT_TRUE(adv.OpenTemp("AdvTmp.txt"));
        const int nScan = adv.e.ScanAllPages(SettingOf(shape.layout, shape.encoding));
        qv::scan_detail::g_cEntriesPerRound = cDefaultRound;
        ASSERT_EQ(nScan, 1);
        std::uint64_t got = 0;
        if (bNodeLeaf) {
            auto it = adv.e.m_mapNodeIndex.find(key);
            ASSERT_NE(it, adv.e.m_mapNodeIndex.end());
            got = adv.e.m_vecNodes[static_cast<std::size_t>(it->second)].bidData;
        } else {
            const qv::BlockRecord* r = adv.e.LookupBlock(key);
            ASSERT_NE(r, nullptr);
            got = r->ib;
        }
        EXPECT_EQ(got, c.bCopyWins ? stale : real);
        // Either way each node and block is entered once.
        EXPECT_EQ(adv.e.m_llBlockRecordCount - 1, static_cast<std::int64_t>(f.map.blocks.size()));
        EXPECT_EQ(adv.e.m_vecNodes.size(), f.map.nodes.size() + 1);
        EnteredIndexes o = IndexesOf(adv.e);
        if (!outcomes.empty()) {
            EXPECT_EQ(o.nodes, outcomes[0].nodes);
            EXPECT_EQ(o.blocks, outcomes[0].blocks);
            EXPECT_EQ(o.records, outcomes[0].records);
        }
        outcomes.push_back(std::move(o));
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, StaleLeaf,
                         ::testing::Combine(::testing::Values(kScanPagesShapes[0], kScanPagesShapes[3]),
                                            ::testing::ValuesIn(kStale), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name +
                                    (std::get<2>(info.param) ? "_node_leaf" : "_block_leaf");
                         });

// Leaves whose CRC is right but whose contents must not all be believed.
TEST(PageScanLeaves, CountOverTheEntryAreaDropsThePage) {
    qvfix::BuiltFile f = BuildSample(kScanPagesShapes[0]);
    const PageGeo g = GeoOf(f);
    const std::uint64_t leaf = LastLeaf(f, true);
    Bytes b = f.bytes;
    const std::size_t cOriginal = b[leaf + g.count];
    ASSERT_GT(cOriginal, 0u);
    // 16 node entries of 32 bytes would run into the counts and the trailer.
    b[leaf + g.count] = 16;
    FixCrc(b, leaf, g);
    const std::uint64_t nid = qv::GetLe<std::uint64_t>(b.data() + leaf);

    ScanEngine adv;
    ASSERT_TRUE(adv.Write(b) && adv.OpenTemp("AdvTmp.txt"));
    ASSERT_EQ(adv.e.ScanAllPages(0), 1);
    EXPECT_EQ(adv.e.m_mapNodeIndex.count(nid), 0u);
    // Only that page's nodes are missing.
    EXPECT_EQ(adv.e.m_vecNodes.size(), f.map.nodes.size() + 1 - cOriginal);
}

TEST(PageScanLeaves, SentinelKeysNeverBecomeEntries) {
    qvfix::BuiltFile f = BuildSample(kScanPagesShapes[0]);
    const PageGeo g = GeoOf(f);
    Bytes b = f.bytes;
    const std::uint64_t nodeLeaf = LastLeaf(f, true);
    const std::uint64_t blockLeaf = LastLeaf(f, false);
    const std::uint64_t secondNid = qv::GetLe<std::uint64_t>(b.data() + nodeLeaf + 32);
    qv::PutLe<std::uint64_t>(b.data() + nodeLeaf, PstClass::kIndexSentinel);
    FixCrc(b, nodeLeaf, g);
    qv::PutLe<std::uint64_t>(b.data() + blockLeaf, PstClass::kIndexSentinel);
    FixCrc(b, blockLeaf, g);

    ScanEngine adv;
    ASSERT_TRUE(adv.Write(b) && adv.OpenTemp("AdvTmp.txt"));
    ASSERT_EQ(adv.e.ScanAllPages(0), 1);
    auto it = adv.e.m_mapNodeIndex.find(PstClass::kIndexSentinel);
    ASSERT_NE(it, adv.e.m_mapNodeIndex.end());
    EXPECT_EQ(it->second, PstClass::kNodeSentinelNumber);
    for (const qv::NodeRecord& n : adv.e.m_vecNodes) EXPECT_NE(n.nid, PstClass::kIndexSentinel);
    // The rest of the page is still taken.
    EXPECT_EQ(adv.e.m_mapNodeIndex.count(secondNid), 1u);
    // The block map has no entry for it, and after the missing-block search only the
    // sentinel, which names no record.
    EXPECT_EQ(adv.e.m_mapBlockIndex.count(PstClass::kIndexSentinel), 0u);
    ASSERT_EQ(adv.e.ScanForMissingBlocks(), 1);
    EXPECT_EQ(adv.e.m_mapBlockIndex.count(PstClass::kIndexSentinel), 1u);
    EXPECT_EQ(adv.e.LookupBlock(PstClass::kIndexSentinel), nullptr);
}

TEST(PageScanRun, StoppedScanKeepsThePlaceholderAndSentinel) {
    qvfix::BuiltFile f = BuildSample(kScanPagesShapes[0]);
    ScanEngine adv;
    ASSERT_TRUE(adv.Write(f.bytes) && adv.OpenTemp("AdvTmp.txt"));
    adv.services.Stop();
    EXPECT_EQ(adv.e.ScanAllPages(0), 1);
    ASSERT_EQ(adv.e.m_vecNodes.size(), 1u);
    EXPECT_EQ(adv.e.m_mapNodeIndex.size(), 2u);  // node 0 and the sentinel
    EXPECT_EQ(adv.e.m_llBlockRecordCount, 1);
}

TEST(PageScanRun, ProgressGoesOnceToTheEnd) {
    qvfix::BuiltFile f = BuildSample(kScanPagesShapes[0]);
    ScanEngine adv;
    ASSERT_TRUE(adv.Write(f.bytes) && adv.OpenTemp("AdvTmp.txt"));
    ASSERT_EQ(adv.e.ScanAllPages(0), 1);
    EXPECT_EQ(adv.services.m_rangeUpper.load(), 1000);
    EXPECT_EQ(adv.services.m_pos.load(), 1000);
    // A small file is one buffer: the start and the end, nothing in between.
    EXPECT_EQ(adv.services.m_posCalls.load(), 2);
}

}  // namespace
