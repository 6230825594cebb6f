// Room tests/reader/disk/: tests of the on-disk structures.
#include <gtest/gtest.h>

#include "reader/disk/records.h"

using namespace qv;

TEST(Records, NodeRecordKeepsItsPackedLayoutAndSignedLinks) {
    NodeRecord n;
    n.nid = 0x1122334455667788ULL;
    n.bidData = 0x20;
    n.bidSub = 0x30;
    n.nidParent = 0x122;
    n.iFirstChild = -1;
    n.iParent = 5;
    n.iNextSibling = 0x7FFFFFFE;  // the largest node number held in memory
    std::uint8_t disk[NodeRecord::kDiskSize];
    n.Write(disk);
    EXPECT_EQ(disk[28 + 4], 0xFF);
    EXPECT_EQ(disk[28 + 5], 0x00);  // upper three bytes of a slot are written as zero
    EXPECT_EQ(disk[44 + 4], 0x00);
    auto back = NodeRecord::Read(ByteReader(disk, sizeof disk));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nid, n.nid);
    EXPECT_EQ(back->nidParent, 0x122u);
    EXPECT_EQ(back->iFirstChild, -1);
    EXPECT_EQ(back->iParent, 5);
    EXPECT_EQ(back->iNextSibling, 0x7FFFFFFE);
    // Readers ignore whatever the upper bytes of a slot hold.
    disk[36 + 6] = 0xAB;
    EXPECT_EQ(NodeRecord::Read(ByteReader(disk, sizeof disk))->iParent, 5);
    // A 40-bit link past 32 bits, or below -1, names no node: it reads as a number no node
    // table reaches, never as another node's number cut to 32 bits.
    constexpr std::int32_t kNoNode = 0x7FFFFFFF;
    for (const std::uint64_t slot : {0x7FFFFFFFFFULL, 0x0100000005ULL, 0xFFFFFFFFFEULL, 0x80000000ULL}) {
        for (int k = 0; k < 8; ++k) disk[44 + k] = static_cast<std::uint8_t>(slot >> (8 * k));
        EXPECT_EQ(NodeRecord::Read(ByteReader(disk, sizeof disk))->iNextSibling, kNoNode) << std::hex << slot;
    }
    EXPECT_FALSE(NodeRecord::Read(ByteReader(disk, sizeof disk - 1)));
}

TEST(Records, BbtRecordAndHitRoundTrip) {
    BbtRecord b{0x1235, 0x4400, 512, 2, 0xDEADBEEF};
    std::uint8_t disk[BbtRecord::kDiskSize];
    b.Write(disk);
    auto r = BbtRecord::Read(ByteReader(disk, sizeof disk));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bid, 0x1235u);
    EXPECT_EQ(r->ib, 0x4400u);
    EXPECT_EQ(r->cb, 512);
    EXPECT_EQ(r->cRef, 2);
    EXPECT_EQ(r->dwPadding, 0xDEADBEEFu);

    DeepScanHit h{0x123456789ULL, 0x2000};
    std::uint8_t hd[DeepScanHit::kDiskSize];
    h.Write(hd);
    auto hr = DeepScanHit::Read(ByteReader(hd, sizeof hd));
    ASSERT_TRUE(hr);
    EXPECT_EQ(hr->ib, 0x123456789ULL);
    EXPECT_EQ(hr->cb, 0x2000u);
}

TEST(Records, PageTailsReadTheirFields) {
    std::uint8_t t[PageTail::kDiskSize] = {20, 20, 24, 1, 0, 0, 0, 0, 0x81, 0x81, 0x34, 0x12};
    auto tail = PageTail::Read(ByteReader(t, sizeof t));
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->cEnt, 20);
    EXPECT_EQ(tail->cbEnt, 24);
    EXPECT_EQ(tail->cLevel, 1);
    EXPECT_EQ(tail->ptype, 0x81);
    EXPECT_EQ(tail->wSig, 0x1234);
    std::uint8_t t4[PageTail4K::kDiskSize] = {0x2C, 0x01, 0xAA, 0x00, 32, 0};
    t4[16] = 0x80;
    auto tail4 = PageTail4K::Read(ByteReader(t4, sizeof t4));
    ASSERT_TRUE(tail4);
    EXPECT_EQ(tail4->cEnt, 300);
    EXPECT_EQ(tail4->cEntMax, 0xAA);
    EXPECT_EQ(tail4->cbEnt, 32);
    EXPECT_EQ(tail4->ptype, 0x80);
}
