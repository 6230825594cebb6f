// Room tests/reader/ndb/: tests of the node and block layer.
// Node and block B-tree loads over hand-made pages, in every page layout: the ANSI rows run
// through the ANSI engine.
#include <gtest/gtest.h>

#include "tests/reader/disk/page_image.h"

namespace {

using namespace qvtest;
using qv::PstClass;

const char16_t kUnicodeRootNotice[] =
    u"This file is Corrupted or This file is not 64 bit version file.please run in another mode";

// kHighBid differs from 8 only in a high bit: above bit 31 where ids are 64-bit, bit 31
// itself in ANSI files (widened with zeros, never with the sign).
struct Small {
    static constexpr ImageLayout kLayout = ImageLayout::Unicode512;
    static constexpr std::uint8_t kSetting = 0;
    static constexpr std::size_t kNodeLeafMax = 15, kBlockLeafMax = 20, kInterMax = 20;
    static constexpr std::uint64_t kHighBid = 0x100000008ULL;
    static constexpr const char16_t* kRootNotice = kUnicodeRootNotice;
};
struct Big {
    static constexpr ImageLayout kLayout = ImageLayout::Unicode4K;
    static constexpr std::uint8_t kSetting = 3;
    static constexpr std::size_t kNodeLeafMax = 126, kBlockLeafMax = 169, kInterMax = 169;
    static constexpr std::uint64_t kHighBid = 0x100000008ULL;
    static constexpr const char16_t* kRootNotice = kUnicodeRootNotice;
};
// 496 bytes of entries: 31 node entries of 16 bytes, 41 block or child entries of 12.
struct Ansi {
    static constexpr ImageLayout kLayout = ImageLayout::Ansi;
    static constexpr std::uint8_t kSetting = 0;
    static constexpr std::size_t kNodeLeafMax = 31, kBlockLeafMax = 41, kInterMax = 41;
    static constexpr std::uint64_t kHighBid = 0x80000008ULL;
    static constexpr const char16_t* kRootNotice =
        u"file is not of 32 bit version,please run in 64 bit version";
};

template <class T>
constexpr bool kIsAnsi = T::kLayout == ImageLayout::Ansi;
template <class T>
constexpr std::uint64_t kFirstPage = T::kLayout == ImageLayout::Unicode4K ? 0x22000 : 0x4400;

template <class T>
class BTreeTest : public ::testing::Test {
protected:
    Image img{T::kLayout, 0};
    OpenedEngine o{kIsAnsi<T>};
    PstClass& e = o.engine;

    std::uint64_t Pg(int n) const { return kFirstPage<T> + n * img.PageSize(); }

    // Two leaves under one root in each tree. Node leaf B repeats nid 0x42 (dropped) and
    // block leaf B repeats bid 8 with bit 0 set (dropped); kHighBid differs from 8 only in
    // a high bit and must stay apart.
    void TwoLevel() {
        img.Page(Pg(0), 0x81, 1, {BtEnt(0x21, 0, Pg(1)), BtEnt(0x42, 0, Pg(2))});
        img.Page(Pg(1), 0x81, 0, {NodeEnt(0x21, 4), NodeEnt(0x22, 8), NodeEnt(0x42, 12, 0, 0x21)});
        img.Page(Pg(2), 0x81, 0, {NodeEnt(0x42, 99), NodeEnt(0x61, 16), NodeEnt(0x8062, 20)});
        img.Page(Pg(3), 0x80, 1, {BtEnt(4, 0, Pg(4)), BtEnt(9, 0, Pg(5))});
        img.Page(
            Pg(4), 0x80, 0,
            {BlockEnt(4, 0x100, 10), BlockEnt(8, 0x200, 20), BlockEnt(T::kHighBid, 0x300, 30)});
        img.Page(Pg(5), 0x80, 0, {BlockEnt(9, 0x400, 40), BlockEnt(12, 0x500, 50)});
        img.Roots(Pg(0), Pg(3));
    }
    bool Open(std::int64_t adj = 0) { return o.Open(img.bytes, T::kSetting, adj); }
    std::vector<std::uint64_t> Nids() const {
        std::vector<std::uint64_t> v;
        for (const auto& n : e.m_vecNodes) v.push_back(n.nid);
        return v;
    }
};

using Layouts = ::testing::Types<Small, Big, Ansi>;
TYPED_TEST_SUITE(BTreeTest, Layouts);

TYPED_TEST(BTreeTest, TwoLevelTreesLoadWithoutGapsOrDuplicates) {
    this->TwoLevel();
    ASSERT_TRUE(this->Open());
    auto& e = this->e;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    EXPECT_TRUE(this->o.services.m_notices.empty());

    EXPECT_EQ(this->Nids(), (std::vector<std::uint64_t>{0, 0x21, 0x22, 0x42, 0x61, 0x8062}));
    EXPECT_EQ(e.m_llNodeCount, 6);
    EXPECT_EQ(e.m_vecNodes[0].nidParent, 1u);
    EXPECT_EQ(e.m_vecNodes[3].bidData, 12u);  // the first record of 0x42 kept
    EXPECT_EQ(e.m_vecNodes[3].nidParent, 0x21u);
    EXPECT_EQ(e.m_vecNodes[3].iParent, qv::kNoLink);
    for (std::size_t i = 0; i < e.m_vecNodes.size(); ++i)
        EXPECT_EQ(e.m_mapNodeIndex.at(e.m_vecNodes[i].nid), static_cast<std::int32_t>(i));
    EXPECT_EQ(e.m_mapNodeIndex.at(PstClass::kIndexSentinel), 999999);

    EXPECT_EQ(e.m_llBlockRecordCount, 5);
    EXPECT_EQ(this->o.TempSize(), 4u * 24);
    EXPECT_EQ(e.m_mapBlockIndex.at(8), 2u);
    EXPECT_EQ(e.m_mapBlockIndex.at(TypeParam::kHighBid), 3u);
    EXPECT_EQ(e.m_mapBlockIndex.at(12), 4u);
    EXPECT_EQ(e.m_mapBlockIndex.at(PstClass::kIndexSentinel), 5u);
    EXPECT_EQ(e.ReadBlockRecord(3).bid, TypeParam::kHighBid);
    EXPECT_EQ(e.ReadBlockRecord(3).ib, 0x300u);
    EXPECT_EQ(e.ReadBlockRecord(4).cb, 50u);
    // The sentinel's record number and numbers outside the file give a zeroed record.
    for (std::int64_t n : {0LL, -1LL, 5LL, 1000LL}) {
        auto r = e.ReadBlockRecord(n);
        EXPECT_EQ(r.bid, 0u) << n;
        EXPECT_EQ(r.ib, 0u) << n;
    }
}

// A block tree of thousands of records over hundreds of leaves: its records are gathered
// over the walk and written in a few large writes, which must keep every record in its
// place; and a write the block-record file refuses fails the load without leaving any
// record in the index that the file does not hold.
TYPED_TEST(BTreeTest, ManyLeavesKeepEveryRecordAndAFailedWriteLeavesNoneBehind) {
    auto& img = this->img;
    constexpr std::size_t kRecords = 6000;  // more than two writes' worth
    constexpr std::size_t kPerLeaf = TypeParam::kBlockLeafMax, kPerInter = TypeParam::kInterMax;
    const std::size_t cLeaves = (kRecords + kPerLeaf - 1) / kPerLeaf;
    const bool bThreeLevels = cLeaves > kPerInter;
    const std::size_t cInter = bThreeLevels ? (cLeaves + kPerInter - 1) / kPerInter : 0;
    auto bidOf = [](std::size_t k) { return std::uint64_t{4} * (k + 1); };
    auto leafPage = [&](std::size_t i) { return this->Pg(static_cast<int>(2 + cInter + i)); };
    img.Page(this->Pg(0), 0x81, 0, {NodeEnt(0x21, bidOf(0))});
    std::vector<Bytes> leafRefs;
    for (std::size_t i = 0; i < cLeaves; ++i) {
        std::vector<Bytes> ents;
        for (std::size_t k = i * kPerLeaf; k < std::min(kRecords, (i + 1) * kPerLeaf); ++k)
            ents.push_back(BlockEnt(bidOf(k), 0x1000 + k, static_cast<std::uint16_t>(k % 4000 + 1)));
        img.Page(leafPage(i), 0x80, 0, ents);
        leafRefs.push_back(BtEnt(bidOf(i * kPerLeaf), 0, leafPage(i)));
    }
    if (!bThreeLevels) {
        img.Page(this->Pg(1), 0x80, 1, leafRefs);
    } else {
        std::vector<Bytes> interRefs;
        for (std::size_t j = 0; j < cInter; ++j) {
            const auto from = leafRefs.begin() + static_cast<std::ptrdiff_t>(j * kPerInter);
            const auto to = leafRefs.begin() + static_cast<std::ptrdiff_t>(std::min(cLeaves, (j + 1) * kPerInter));
            img.Page(this->Pg(static_cast<int>(2 + j)), 0x80, 1, std::vector<Bytes>(from, to));
            interRefs.push_back(BtEnt(bidOf(j * kPerInter * kPerLeaf), 0, this->Pg(static_cast<int>(2 + j))));
        }
        img.Page(this->Pg(1), 0x80, 2, interRefs);
    }
    img.Roots(this->Pg(0), this->Pg(1));

    ASSERT_TRUE(this->Open());
    auto& e = this->e;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    EXPECT_TRUE(this->o.services.m_notices.empty());
    ASSERT_EQ(e.m_llBlockRecordCount, static_cast<std::int64_t>(kRecords + 1));
    EXPECT_EQ(this->o.TempSize(), kRecords * 24);
    for (std::size_t k = 0; k < kRecords; ++k) {
        const auto n = static_cast<std::int64_t>(k + 1);
        ASSERT_EQ(e.m_mapBlockIndex.at(bidOf(k)), static_cast<std::uint32_t>(n)) << k;
        const qv::BbtRecord r = e.ReadBlockRecord(n);
        ASSERT_EQ(r.bid, bidOf(k)) << k;
        ASSERT_EQ(r.ib, 0x1000 + k) << k;
        ASSERT_EQ(r.cb, k % 4000 + 1) << k;
    }

    OpenedEngine refused(kIsAnsi<TypeParam>);
    ASSERT_TRUE(refused.Open(img.bytes, TypeParam::kSetting));
    qv::PstClass& f = refused.engine;
    ASSERT_EQ(f.LoadNodeBTree(), 1);
    ASSERT_TRUE(f.m_fileTemp.Open(refused.dir.Path() / "stdTmp.txt", qv::File::Mode::ReadOnly));
    EXPECT_EQ(f.LoadBlockBTree(), 0);
    // The write failed, not the file: the scan's facts say so, no notice blames the file.
    EXPECT_TRUE(refused.services.m_notices.empty());
    EXPECT_EQ(f.m_scanFacts.nWorkFileErrno, EBADF);
    EXPECT_EQ(f.m_scanFacts.cBadIndexPages, 0u);
    EXPECT_EQ(f.m_llBlockRecordCount, 1);
    EXPECT_EQ(f.m_mapBlockIndex.size(), 0u);
    EXPECT_EQ(f.m_fileTemp.Length(), 0u);
}

TYPED_TEST(BTreeTest, ThreeLevelTrees) {
    auto& img = this->img;
    auto Pg = [this](int n) { return this->Pg(n); };
    img.Page(Pg(0), 0x81, 2, {BtEnt(1, 0, Pg(1)), BtEnt(2, 0, Pg(2))});
    img.Page(Pg(1), 0x81, 1, {BtEnt(1, 0, Pg(3)), BtEnt(2, 0, Pg(4))});
    img.Page(Pg(2), 0x81, 1, {BtEnt(3, 0, Pg(5))});
    img.Page(Pg(3), 0x81, 0, {NodeEnt(0x21, 4)});
    img.Page(Pg(4), 0x81, 0, {NodeEnt(0x22, 4), NodeEnt(0x23, 4)});
    img.Page(Pg(5), 0x81, 0, {NodeEnt(0x24, 4)});
    img.Page(Pg(6), 0x80, 2, {BtEnt(1, 0, Pg(7))});
    img.Page(Pg(7), 0x80, 1, {BtEnt(1, 0, Pg(8)), BtEnt(2, 0, Pg(9))});
    img.Page(Pg(8), 0x80, 0, {BlockEnt(4, 0x100, 1)});
    img.Page(Pg(9), 0x80, 0, {BlockEnt(8, 0x100, 1), BlockEnt(0xC, 0x100, 1)});
    img.Roots(Pg(0), Pg(6));
    ASSERT_TRUE(this->Open());
    ASSERT_EQ(this->e.LoadNodeBTree(), 1);
    ASSERT_EQ(this->e.LoadBlockBTree(), 1);
    EXPECT_EQ(this->Nids(), (std::vector<std::uint64_t>{0, 0x21, 0x22, 0x23, 0x24}));
    EXPECT_EQ(this->e.m_llBlockRecordCount, 4);
    EXPECT_EQ(this->o.TempSize(), 3u * 24);
}

TYPED_TEST(BTreeTest, LeafRootsAreReadAsLeaves) {
    auto Pg = [this](int n) { return this->Pg(n); };
    this->img.Page(Pg(0), 0x81, 0, {NodeEnt(0x21, 4), NodeEnt(0x22, 8)});
    this->img.Page(Pg(1), 0x80, 0, {BlockEnt(4, 0x100, 1)});
    this->img.Roots(Pg(0), Pg(1));
    ASSERT_TRUE(this->Open());
    ASSERT_EQ(this->e.LoadNodeBTree(), 1);
    ASSERT_EQ(this->e.LoadBlockBTree(), 1);
    EXPECT_EQ(this->Nids(), (std::vector<std::uint64_t>{0, 0x21, 0x22}));
    EXPECT_EQ(this->e.m_llBlockRecordCount, 2);
    EXPECT_TRUE(this->o.services.m_notices.empty());
}

TYPED_TEST(BTreeTest, WrongPageTypes) {
    auto Pg = [this](int n) { return this->Pg(n); };
    this->TwoLevel();
    // A node page inside the block tree is skipped; the rest of the tree still loads.
    this->img.Page(Pg(4), 0x81, 0, {NodeEnt(0x99, 4)});
    ASSERT_TRUE(this->Open());
    ASSERT_EQ(this->e.LoadNodeBTree(), 1);
    ASSERT_EQ(this->e.LoadBlockBTree(), 1);
    EXPECT_EQ(this->e.m_llBlockRecordCount, 3);  // 9 (as 8) and 12 from leaf B
    EXPECT_TRUE(this->o.services.m_notices.empty());
}

TYPED_TEST(BTreeTest, NodeRootOfAnotherTypeFailsWithItsNotice) {
    this->TwoLevel();
    this->img.Roots(this->Pg(3), this->Pg(3));  // the block root named as node root
    ASSERT_TRUE(this->Open());
    EXPECT_EQ(this->e.LoadNodeBTree(), 0);
    ASSERT_EQ(this->o.services.m_notices.size(), 1u);
    EXPECT_EQ(this->o.services.m_notices[0], TypeParam::kRootNotice);
}

// An unusable page directly under the node root costs its own entries only, as one
// deeper down does: it is counted, and the load fails only when nothing the root lists
// survives.
TYPED_TEST(BTreeTest, UnusablePageUnderTheNodeRootIsPassedOver) {
    this->TwoLevel();
    this->img.Page(this->Pg(1), 0x80, 0, {BlockEnt(4, 0x100, 1)});  // a block page
    ASSERT_TRUE(this->Open());
    EXPECT_EQ(this->e.LoadNodeBTree(), 1);
    EXPECT_TRUE(this->o.services.m_notices.empty());
    EXPECT_EQ(this->Nids(), (std::vector<std::uint64_t>{0, 0x42, 0x61, 0x8062}));
    EXPECT_EQ(this->e.m_scanFacts.cBadIndexPages, 1u);
    EXPECT_EQ(this->e.m_scanFacts.cBadNodePages, 1u);

    // Both leaves unusable (one past the end of the file): nothing survives, the load fails.
    this->img.Page(this->Pg(0), 0x81, 1,
                   {BtEnt(0x21, 0, this->Pg(1)), BtEnt(0x42, 0, this->img.bytes.size() + 0x10000)});
    OpenedEngine o2(kIsAnsi<TypeParam>);
    ASSERT_TRUE(o2.Open(this->img.bytes, TypeParam::kSetting));
    EXPECT_EQ(o2.engine.LoadNodeBTree(), 0);
    EXPECT_EQ(o2.services.m_notices.size(), 1u);
    EXPECT_EQ(o2.engine.m_scanFacts.cBadNodePages, 2u);
}

TYPED_TEST(BTreeTest, RootsBeyondTheFile) {
    this->TwoLevel();
    this->img.Roots(this->img.bytes.size() + 0x10000, this->img.bytes.size() - 8);
    ASSERT_TRUE(this->Open());
    EXPECT_EQ(this->e.LoadNodeBTree(), 0);  // its tail reads as zeros: not a node page
    ASSERT_EQ(this->o.services.m_notices.size(), 1u);
    // The ANSI engine names a root past the end apart.
    if constexpr (kIsAnsi<TypeParam>)
        EXPECT_EQ(this->o.services.m_notices[0],
                  u"file is not of 32 bit version ,please run in 64 bit version ");
    else
        EXPECT_EQ(this->o.services.m_notices[0], TypeParam::kRootNotice);
    // The block root's tail lies past the end (in either layout): fails without a notice.
    EXPECT_EQ(this->e.LoadBlockBTree(), 0);
    EXPECT_EQ(this->o.services.m_notices.size(), 1u);
    EXPECT_EQ(this->e.m_mapBlockIndex.count(PstClass::kIndexSentinel), 0u);
}

TYPED_TEST(BTreeTest, PageCyclesTerminate) {
    auto& img = this->img;
    auto Pg = [this](int n) { return this->Pg(n); };
    // Node root points at itself and at a child that points back at the root; block root
    // has a child at level 1 that names itself as its own child.
    img.Page(Pg(0), 0x81, 2, {BtEnt(1, 0, Pg(0)), BtEnt(2, 0, Pg(1))});
    img.Page(Pg(1), 0x81, 1, {BtEnt(1, 0, Pg(0)), BtEnt(2, 0, Pg(1)), BtEnt(3, 0, Pg(2))});
    img.Page(Pg(2), 0x81, 0, {NodeEnt(0x21, 4)});
    img.Page(Pg(3), 0x80, 2, {BtEnt(1, 0, Pg(4))});
    img.Page(Pg(4), 0x80, 1, {BtEnt(1, 0, Pg(4)), BtEnt(1, 0, Pg(3)), BtEnt(2, 0, Pg(5))});
    img.Page(Pg(5), 0x80, 0, {BlockEnt(4, 0x100, 1)});
    img.Roots(Pg(0), Pg(3));
    ASSERT_TRUE(this->Open());
    EXPECT_EQ(this->e.LoadNodeBTree(), 1);
    EXPECT_EQ(this->e.LoadBlockBTree(), 1);
    EXPECT_EQ(this->Nids(), (std::vector<std::uint64_t>{0, 0x21}));
    EXPECT_EQ(this->e.m_llBlockRecordCount, 2);
}

TYPED_TEST(BTreeTest, SamePageTwiceIsReadOnce) {
    auto Pg = [this](int n) { return this->Pg(n); };
    this->img.Page(Pg(0), 0x81, 1, {BtEnt(1, 0, Pg(1)), BtEnt(2, 0, Pg(1))});
    this->img.Page(Pg(1), 0x81, 0, {NodeEnt(0x21, 4)});
    this->img.Page(Pg(2), 0x80, 1, {BtEnt(1, 0, Pg(3)), BtEnt(2, 0, Pg(3))});
    this->img.Page(Pg(3), 0x80, 0, {BlockEnt(4, 0x100, 1)});
    this->img.Roots(Pg(0), Pg(2));
    ASSERT_TRUE(this->Open());
    EXPECT_EQ(this->e.LoadNodeBTree(), 1);
    EXPECT_EQ(this->e.LoadBlockBTree(), 1);
    EXPECT_EQ(this->e.m_vecNodes.size(), 2u);
    EXPECT_EQ(this->o.TempSize(), 24u);
}

// Entry counts at and past what fits in a page's entry area. A page whose count does not
// fit is skipped; its siblings still load.
TYPED_TEST(BTreeTest, CountsPastTheEntryArea) {
    using T = TypeParam;
    struct Case {
        std::size_t nodeCount, blockCount;
        bool nodeRead, blockRead;
    };
    for (Case c : {Case{T::kNodeLeafMax, T::kBlockLeafMax, true, true},
                   Case{T::kNodeLeafMax + 1, T::kBlockLeafMax + 1, false, false},
                   Case{255, 255, false, false}}) {
        Image img(T::kLayout, 0);
        auto Pg = [&](int n) { return kFirstPage<T> + n * img.PageSize(); };
        std::vector<Bytes> nodes, blocks;
        for (std::size_t i = 0; i < std::min(c.nodeCount, T::kNodeLeafMax); ++i)
            nodes.push_back(NodeEnt(0x100 + 32 * i, 4));
        for (std::size_t i = 0; i < std::min(c.blockCount, T::kBlockLeafMax); ++i)
            blocks.push_back(BlockEnt(0x100 + 4 * i, 0x100, 1));
        img.Page(Pg(0), 0x81, 1, {BtEnt(1, 0, Pg(1)), BtEnt(2, 0, Pg(2))});
        img.Page(Pg(1), 0x81, 0, nodes, static_cast<long>(c.nodeCount));
        img.Page(Pg(2), 0x81, 0, {NodeEnt(0x21, 4)});
        img.Page(Pg(3), 0x80, 1, {BtEnt(1, 0, Pg(4)), BtEnt(2, 0, Pg(5))});
        img.Page(Pg(4), 0x80, 0, blocks, static_cast<long>(c.blockCount));
        img.Page(Pg(5), 0x80, 0, {BlockEnt(4, 0x100, 1)});
        img.Roots(Pg(0), Pg(3));
        OpenedEngine o(kIsAnsi<T>);
        ASSERT_TRUE(o.Open(img.bytes, T::kSetting));
        EXPECT_EQ(o.engine.LoadNodeBTree(), 1);
        EXPECT_EQ(o.engine.LoadBlockBTree(), 1);
        EXPECT_EQ(o.engine.m_vecNodes.size(), 2 + (c.nodeRead ? c.nodeCount : 0)) << c.nodeCount;
        EXPECT_EQ(o.engine.m_llBlockRecordCount, 2 + (c.blockRead ? (long)c.blockCount : 0))
            << c.blockCount;
    }
    // A root whose count does not fit is unusable.
    this->img.Page(this->Pg(0), 0x81, 1, {BtEnt(1, 0, this->Pg(1))}, T::kInterMax + 1);
    this->img.Page(this->Pg(1), 0x81, 0, {NodeEnt(0x21, 4)});
    this->img.Roots(this->Pg(0), this->Pg(0));
    ASSERT_TRUE(this->Open());
    EXPECT_EQ(this->e.LoadNodeBTree(), 0);
    EXPECT_EQ(this->o.services.m_notices.size(), 1u);
}

TYPED_TEST(BTreeTest, CancelledLoadsReportSuccessWithTheirSentinels) {
    this->TwoLevel();
    ASSERT_TRUE(this->Open());
    this->o.services.Stop();
    EXPECT_EQ(this->e.LoadNodeBTree(), 1);
    EXPECT_EQ(this->e.LoadBlockBTree(), 1);
    EXPECT_EQ(this->e.m_vecNodes.size(), 1u);  // the dummy only
    EXPECT_EQ(this->e.m_mapNodeIndex.count(PstClass::kIndexSentinel), 1u);
    EXPECT_EQ(this->e.m_mapBlockIndex.at(PstClass::kIndexSentinel), 1u);
}

TYPED_TEST(BTreeTest, ShiftedFileLoadsIdenticallyAndReloadsDoNotAdjustTwice) {
    this->TwoLevel();
    ASSERT_TRUE(this->Open());
    ASSERT_EQ(this->e.LoadNodeBTree(), 1);
    ASSERT_EQ(this->e.LoadBlockBTree(), 1);

    Bytes shifted(512, 0xEE);
    shifted.insert(shifted.end(), this->img.bytes.begin(), this->img.bytes.end());
    OpenedEngine o2(kIsAnsi<TypeParam>);
    ASSERT_TRUE(o2.Open(shifted, TypeParam::kSetting, 512));
    ASSERT_EQ(o2.engine.LoadNodeBTree(), 1);
    ASSERT_EQ(o2.engine.LoadBlockBTree(), 1);
    ASSERT_EQ(o2.engine.m_vecNodes.size(), this->e.m_vecNodes.size());
    for (std::size_t i = 0; i < this->e.m_vecNodes.size(); ++i)
        EXPECT_EQ(o2.engine.m_vecNodes[i].bidData, this->e.m_vecNodes[i].bidData);
    EXPECT_EQ(o2.engine.m_mapBlockIndex, this->e.m_mapBlockIndex);
    EXPECT_EQ(o2.engine.ReadBlockRecord(2).ib, 0x200u);  // records keep the stored offset

    // A second load starts again from the header's own root offsets.
    EXPECT_EQ(o2.engine.LoadNodeBTree(), 1);
    EXPECT_EQ(o2.engine.LoadBlockBTree(), 1);
    EXPECT_TRUE(o2.services.m_notices.empty());
    EXPECT_EQ(o2.engine.m_vecNodes.size(), this->e.m_vecNodes.size());
}

}  // namespace
