// Room tests/reader/recovery/: tests of the recovery scans.
// The blocks of deleted items that no block B-tree leaf lists any more: marked from the
// deleted-items folder's children and found again by their trailers, once each, where
// they start, in every encoding.
#include <gtest/gtest.h>

#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

constexpr std::uint32_t kDeletedItems = 0x8062;

qvfix::Model DeletedModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(qvfix::Mail(u"Kept", u"kept body"));
    auto gone = qvfix::Mail(u"Thrown away", u"deleted body");
    qvfix::Attachment att;
    att.fileName = u"notes.txt";
    att.data = {'a', 'b', 'c'};
    gone.attachments.push_back(att);  // a subnode block as well as a data block
    m.deletedItems.messages.push_back(gone);
    m.deletedItems.messages.push_back(qvfix::Mail(u"Also deleted", u"second"));
    m.deletedItems.messages.push_back(qvfix::Mail(u"Deleted last", u"third"));
    return m;
}

struct ScanMissingShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    bool deletedItemsAt8042 = false;  // Deleted Items and the search root trade nodes
};

// The blocks that the deleted items' nodes name directly.
std::vector<std::uint64_t> DeletedBlocks(const qvfix::BuiltFile& f, std::uint32_t nidDeleted = kDeletedItems) {
    std::vector<std::uint64_t> bids;
    for (const qvfix::NodeInfo& n : f.map.nodes) {
        if (n.nidParent != nidDeleted || PstClass::GetNidType(n.nid) != 4) continue;
        bids.push_back(n.bidData);
        if (n.bidSub) bids.push_back(n.bidSub);
    }
    return bids;
}

class MissingBlocks : public ::testing::TestWithParam<ScanMissingShape> {};

TEST_P(MissingBlocks, DeletedItemsComeBackWhole) {
    const ScanMissingShape& s = GetParam();
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.deletedItemsAt8042 = s.deletedItemsAt8042;
    qvfix::BuiltFile f = qvfix::Build(DeletedModel(), opt);
    const std::uint8_t setting = SettingOf(s.layout, s.encoding);
    const bool bAnsi = s.layout == qvfix::Layout::Ansi;

    ScanEngine reference(bAnsi);
    ASSERT_TRUE(reference.Standard(f.bytes, setting));
    const auto expected = Listing(reference.e);

    const auto bids = DeletedBlocks(f, s.deletedItemsAt8042 ? 0x8042 : kDeletedItems);
    ASSERT_GE(bids.size(), 4u);  // three data blocks, and subnode blocks
    ASSERT_EQ(qvfix::RemoveBbtEntries(f, bids), bids.size());

    ScanEngine adv(bAnsi);
    ASSERT_TRUE(adv.Write(f.bytes) && adv.OpenTemp("AdvTmp.txt"));
    ASSERT_EQ(adv.e.ScanAllPages(setting), 1);
    ASSERT_NE(adv.e.LoadNameToIdMap(), -1);
    adv.e.m_vecNodes = adv.e.BuildFolderTree();
    ASSERT_EQ(adv.e.MarkMissingBlocks(), 1);
    EXPECT_EQ(adv.e.m_mapMissingBlocks.size(), bids.size());
    ASSERT_EQ(adv.e.ScanForMissingBlocks(), 1);
    EXPECT_TRUE(adv.e.m_mapMissingBlocks.empty());

    for (std::uint64_t bid : bids) {
        const qvfix::BlockInfo* built = BuiltBlock(f, bid);
        ASSERT_NE(built, nullptr);
        const qv::BlockRecord* r = adv.e.LookupBlock(bid);
        ASSERT_NE(r, nullptr) << std::hex << bid;
        EXPECT_EQ(r->ib, built->offset);
        EXPECT_EQ(r->cb, built->storedSize);
    }
    // Each found once: one record per block of the file.
    EXPECT_EQ(adv.e.m_llBlockRecordCount - 1, static_cast<std::int64_t>(f.map.blocks.size()));
    EXPECT_EQ(Listing(adv.e), expected);
}

const ScanMissingShape kScanMissingShapes[] = {
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None},
    {"ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None},
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
    {"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
    // The deleted items hang under the folder the store names, not under node 0x8062.
    {"u512_deleted_items_at_8042", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, true},
    {"ansi_deleted_items_at_8042", qvfix::Layout::Ansi, qvfix::Encoding::Permute, true},
};
INSTANTIATE_TEST_SUITE_P(Files, MissingBlocks, ::testing::ValuesIn(kScanMissingShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Look-alikes: bytes elsewhere in the file that resemble a missing block -------------

enum class LookAlike { VerbatimCopyEarlier, BidAtAUnitEnd, FileCutShort };
struct LookAlikeCase {
    const char* name;
    LookAlike kind;
};
const LookAlikeCase kLookAlikes[] = {
    {"verbatim_copy_earlier", LookAlike::VerbatimCopyEarlier},
    {"bid_at_a_unit_end", LookAlike::BidAtAUnitEnd},
    {"file_cut_short", LookAlike::FileCutShort},
};

class MissingLookAlike
    : public ::testing::TestWithParam<std::tuple<qvfix::Encoding, LookAlikeCase>> {};

TEST_P(MissingLookAlike, BlockFoundOnceWhereItStarts) {
    const auto& [enc, c] = GetParam();
    qvfix::Options opt;
    opt.encoding = enc;
    qvfix::BuiltFile f = qvfix::Build(DeletedModel(), opt);
    const auto bids = DeletedBlocks(f);
    ASSERT_EQ(qvfix::RemoveBbtEntries(f, bids), bids.size());
    const qvfix::BlockInfo* target = BuiltBlock(f, bids.front());
    ASSERT_NE(target, nullptr);
    ASSERT_FALSE(f.map.sparePages.empty());
    const std::uint64_t spare = f.map.sparePages.front();
    ASSERT_LT(spare, target->offset);
    const std::uint64_t unit = (target->storedSize + 16 + 63) / 64 * 64;

    Bytes b = f.bytes;
    switch (c.kind) {
        case LookAlike::VerbatimCopyEarlier:
            // The whole block with its trailer, 64-aligned but not where it was written.
            ASSERT_LE(unit, 512u);
            std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(target->offset), unit,
                        b.begin() + static_cast<std::ptrdiff_t>(spare + 64));
            break;
        case LookAlike::BidAtAUnitEnd:
            // Its BID where a trailer would end a unit, over bytes that are no block.
            for (std::size_t i = 0; i < 128; ++i) b[spare + i] = static_cast<std::uint8_t>(i * 7);
            qv::PutLe<std::uint16_t>(b.data() + spare + 128 - 16, 40);
            qv::PutLe<std::uint64_t>(b.data() + spare + 128 - 8, target->bid);
            break;
        case LookAlike::FileCutShort:
            // The file ends in the middle of its last unit.
            b.resize(b.size() - 37);
            break;
    }

    ScanEngine adv;
    ASSERT_TRUE(adv.Advanced(b, static_cast<std::uint8_t>(enc)));
    for (std::uint64_t bid : bids) {
        const qvfix::BlockInfo* built = BuiltBlock(f, bid);
        const qv::BlockRecord* r = adv.e.LookupBlock(bid);
        if (c.kind == LookAlike::FileCutShort && built->offset + built->storedSize > b.size()) {
            continue;  // a block that lost its trailer cannot be told from other bytes
        }
        ASSERT_NE(r, nullptr) << std::hex << bid;
        EXPECT_EQ(r->ib, built->offset);
    }
    EXPECT_LE(adv.e.m_llBlockRecordCount - 1, static_cast<std::int64_t>(f.map.blocks.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingLookAlike,
                         ::testing::Combine(::testing::Values(qvfix::Encoding::None,
                                                              qvfix::Encoding::Permute),
                                            ::testing::ValuesIn(kLookAlikes)),
                         [](const auto& info) {
                             return std::string(qvfix::EncodingName(std::get<0>(info.param))) +
                                    "_" + std::get<1>(info.param).name;
                         });

// ---- Which blocks are marked ------------------------------------------------------------

struct MarkCase {
    const char* name;
    std::uint64_t bidDataB;  // the second child's data block
    bool bLoop;              // the second child's sibling link points back
    std::int64_t llDeletedIndex;
    std::vector<std::uint64_t> expected;
};

const MarkCase kMarks[] = {
    // Children A (data 0x100 indexed, no subnodes) and B (data as given, subnodes 0x204).
    {"unindexed_data_and_subnodes", 0x208, false, 1, {0x204, 0x208}},
    // Bit 0 is not part of the index key: 0x101 is the indexed block 0x100.
    {"bit_0_set_on_an_indexed_block", 0x101, false, 1, {0x204}},
    {"no_data_block", 0, false, 1, {0x204}},
    {"sibling_chain_loops", 0x208, true, 1, {0x204, 0x208}},
    {"no_deleted_items_folder", 0x208, false, 0, {}},
    {"deleted_index_out_of_range", 0x208, false, 99, {}},
};

class MarkMissing : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkMissing, MarksTheChildrensUnindexedBlocks) {
    const MarkCase& c = GetParam();
    qv::PlainAppServices services;
    PstClass e;
    e.m_pServices = &services;
    auto node = [](std::uint64_t nid, std::uint64_t data, std::uint64_t sub, std::int64_t first,
                   std::int64_t next) {
        qv::NodeRecord n;
        n.nid = nid;
        n.bidData = data;
        n.bidSub = sub;
        n.nidParent = kDeletedItems;
        n.iFirstChild = first;
        n.iParent = qv::kNoLink;
        n.iNextSibling = next;
        return n;
    };
    e.m_vecNodes = {node(0, 0, 0, -1, -1), node(kDeletedItems, 0x80, 0, 2, -1),
                    node(0x200024, 0x100, 0, -1, 3),
                    node(0x200044, c.bidDataB, 0x204, -1, c.bLoop ? 2 : -1)};
    e.m_mapBlockIndex = {{0x80, 1}, {0x100, 2}, {PstClass::kIndexSentinel, 999999}};
    e.m_llDeletedItemsIndex = c.llDeletedIndex;
    EXPECT_EQ(e.MarkMissingBlocks(), 1);
    std::vector<std::uint64_t> got;
    for (const auto& [bid, v] : e.m_mapMissingBlocks) got.push_back(bid);
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkMissing, ::testing::ValuesIn(kMarks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MissingBlocksRun, NothingMissingReadsNothingAndAddsTheSentinel) {
    qvfix::BuiltFile f = qvfix::Build(DeletedModel());
    ScanEngine adv;
    ASSERT_TRUE(adv.Advanced(f.bytes, 0));
    EXPECT_EQ(adv.e.m_mapBlockIndex.count(PstClass::kIndexSentinel), 1u);
    EXPECT_EQ(adv.e.m_llBlockRecordCount - 1, static_cast<std::int64_t>(f.map.blocks.size()));
}

TEST(MissingBlocksRun, StoppedSearchStillEndsCleanly) {
    qvfix::BuiltFile f = qvfix::Build(DeletedModel());
    const auto bids = DeletedBlocks(f);
    qvfix::RemoveBbtEntries(f, bids);
    ScanEngine adv;
    ASSERT_TRUE(adv.Write(f.bytes) && adv.OpenTemp("AdvTmp.txt"));
    ASSERT_EQ(adv.e.ScanAllPages(0), 1);
    adv.e.m_vecNodes = adv.e.BuildFolderTree();
    ASSERT_EQ(adv.e.MarkMissingBlocks(), 1);
    ASSERT_FALSE(adv.e.m_mapMissingBlocks.empty());
    adv.services.Stop();
    EXPECT_EQ(adv.e.ScanForMissingBlocks(), 1);
    EXPECT_TRUE(adv.e.m_mapMissingBlocks.empty());
    EXPECT_EQ(adv.e.m_mapBlockIndex.count(PstClass::kIndexSentinel), 1u);
    for (std::uint64_t bid : bids) EXPECT_EQ(adv.e.LookupBlock(bid), nullptr);
}

}  // namespace
