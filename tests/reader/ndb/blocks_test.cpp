// Room tests/reader/ndb/: tests of the node and block layer.
// Blocks, data trees and subnode trees over hand-made files: one leaf page per tree and
// the blocks a test names, so each damage sits exactly where the test wants it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <set>

#include "tests/reader/disk/page_image.h"
#include "reader/disk/crypt_tables.h"
#include "tests/fixtures/ost_builder.h"

namespace {

using namespace qvtest;
using qv::PstClass;

Bytes Seq(std::size_t n, std::uint8_t start = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

Bytes XBlock(std::uint8_t cLevel, const std::vector<std::uint64_t>& bids, long cEnt = -1,
             std::uint32_t lcbTotal = 0) {
    Bytes b(8 + 8 * bids.size(), 0);
    b[0] = 0x01;
    b[1] = cLevel;
    qv::PutLe<std::uint16_t>(b.data() + 2,
                             static_cast<std::uint16_t>(cEnt < 0 ? bids.size() : cEnt));
    qv::PutLe(b.data() + 4, lcbTotal);
    for (std::size_t i = 0; i < bids.size(); ++i) qv::PutLe(b.data() + 8 + 8 * i, bids[i]);
    return b;
}

struct Sl {
    std::uint64_t nid, bidData, bidSub;
};
Bytes SlBlock(const std::vector<Sl>& e, std::uint16_t word = 0x0002) {
    Bytes b(8 + 24 * e.size(), 0);
    qv::PutLe(b.data(), word);
    qv::PutLe<std::uint16_t>(b.data() + 2, static_cast<std::uint16_t>(e.size()));
    for (std::size_t i = 0; i < e.size(); ++i) {
        qv::PutLe(b.data() + 8 + 24 * i, e[i].nid);
        qv::PutLe(b.data() + 16 + 24 * i, e[i].bidData);
        qv::PutLe(b.data() + 24 + 24 * i, e[i].bidSub);
    }
    return b;
}
Bytes SiBlock(const std::vector<std::uint64_t>& slBids) {
    Bytes b(8 + 16 * slBids.size(), 0);
    b[0] = 0x02;
    b[1] = 0x01;
    qv::PutLe<std::uint16_t>(b.data() + 2, static_cast<std::uint16_t>(slBids.size()));
    for (std::size_t i = 0; i < slBids.size(); ++i) qv::PutLe(b.data() + 16 + 16 * i, slBids[i]);
    return b;
}

// A file with one node leaf and one block leaf as roots, and the blocks placed after them.
class BlockFile {
public:
    explicit BlockFile(bool b4K = false) : img(b4K, 0), m_b4K(b4K) {}
    // Stores data as the block's bytes; cb (the B-tree's byte count) defaults to its size.
    // In the 4 KB layout a trailer follows with the given inflated size (default: cb).
    std::uint64_t Add(std::uint64_t bid, const Bytes& data, long cb = -1, long cbInflated = -1) {
        const std::uint64_t off = m_next;
        img.Put(off, data);
        const auto cbStored = static_cast<std::uint16_t>(cb < 0 ? data.size() : cb);
        if (m_b4K) {
            const std::uint64_t t = off + (cbStored + 24 + 511) / 512 * 512 - 24;
            Bytes trailer(24, 0);
            qv::PutLe<std::uint16_t>(
                trailer.data() + 18,
                static_cast<std::uint16_t>(cbInflated < 0 ? cbStored : cbInflated));
            img.Put(t, trailer);
            m_next = t + 24;
        } else {
            m_next = off + (data.size() + 64) / 64 * 64;
        }
        m_blocks.push_back(BlockEnt(bid, off, cbStored));
        return off;
    }
    void Node(std::uint64_t nid, std::uint64_t bidData, std::uint64_t bidSub = 0) {
        m_nodes.push_back(NodeEnt(nid, bidData, bidSub));
    }
    bool Open(OpenedEngine& o, std::uint8_t crypt = 0) {
        const std::uint64_t base = m_b4K ? 0x22000 : 0x4400;
        img.Page(base, 0x81, 0, m_nodes);
        img.Page(base + img.PageSize(), 0x80, 0, m_blocks);
        img.Roots(base, base + img.PageSize());
        if (!o.Open(img.bytes, m_b4K ? 3 : crypt)) return false;
        return o.engine.LoadNodeBTree() == 1 && o.engine.LoadBlockBTree() == 1;
    }
    Image img;

private:
    bool m_b4K;
    std::uint64_t m_next = 0x10000;
    std::vector<Bytes> m_nodes, m_blocks;
};

Bytes Out(std::uint8_t* p, std::uint64_t cb) {
    Bytes b(p, p + cb);
    std::free(p);
    return b;
}

// ---- Decoding -------------------------------------------------------------------------

TEST(BlockDecode, TablesAreInversePermutations) {
    std::set<int> r, s, i;
    for (int b = 0; b < 256; ++b) {
        r.insert(qv::kCryptR[b]);
        s.insert(qv::kCryptS[b]);
        i.insert(qv::kCryptI[b]);
        EXPECT_EQ(qv::kCryptI[qv::kCryptR[b]], b);
        EXPECT_EQ(qv::kCryptS[qv::kCryptS[b]], b);
    }
    EXPECT_EQ(r.size(), 256u);
    EXPECT_EQ(s.size(), 256u);
    EXPECT_EQ(i.size(), 256u);
}

// Vectors encoded by the builder's own tables, decoded by ours.
TEST(BlockDecode, UndoesTheBuildersEncodings) {
    PstClass e;
    struct Case {
        std::uint8_t method;
        std::uint64_t bid;
    };
    for (Case c : {Case{1, 4}, Case{2, 4}, Case{2, 0x12345678}, Case{2, 0xABCD00000004ULL}}) {
        const Bytes plain = Seq(1000, 3);
        Bytes b = plain;
        if (c.method == 1)
            qvfix::EncodePermute(b.data(), b.size());
        else
            qvfix::Cyclic(b.data(), b.size(), static_cast<std::uint32_t>(c.bid));
        EXPECT_NE(b, plain);
        EXPECT_EQ(e.DecodeBlock(c.bid, b.data(), b.size(), c.method), 0);
        EXPECT_EQ(b, plain) << int(c.method) << " " << c.bid;
    }
    // Cyclic keys on the BID: different low 32 bits decode the same bytes differently.
    Bytes a = Seq(64), b = Seq(64);
    e.DecodeBlock(4, a.data(), a.size(), 2);
    e.DecodeBlock(8, b.data(), b.size(), 2);
    EXPECT_NE(a, b);
    // Methods 0 and 3 and a null buffer leave the data alone and answer -1.
    for (std::uint8_t m : {0, 3, 7}) {
        Bytes c = Seq(16);
        EXPECT_EQ(e.DecodeBlock(4, c.data(), c.size(), m), -1);
        EXPECT_EQ(c, Seq(16));
    }
    EXPECT_EQ(e.DecodeBlock(4, nullptr, 16, 1), -1);
}

TEST(BlockDecode, EncodedBlocksReadDecoded) {
    for (std::uint8_t method : {0, 1, 2}) {
        BlockFile f;
        Bytes enc = Seq(300, 9);
        if (method == 1) qvfix::EncodePermute(enc.data(), enc.size());
        if (method == 2) qvfix::Cyclic(enc.data(), enc.size(), 0x10);
        f.Add(0x10, enc);
        OpenedEngine o;
        ASSERT_TRUE(f.Open(o, method));
        std::uint8_t* p = nullptr;
        ASSERT_EQ(o.engine.ReadBlock(0x10, &p), 300u);
        EXPECT_EQ(Out(p, 300), Seq(300, 9)) << int(method);
    }
}

// ---- The 4 KB layout ------------------------------------------------------------------

TEST(Blocks4K, TrailerPositions) {
    struct Case {
        std::uint32_t cb;
        std::uint64_t at;
    };
    for (Case c :
         {Case{490, 1000}, Case{100, 488}, Case{512, 1000}, Case{488, 488}, Case{0, 488}}) {
        Image img(true, 0x30000);
        qv::PutLe<std::uint16_t>(img.bytes.data() + 0x20000 + c.at + 18, 0x1234);
        OpenedEngine o;
        ASSERT_TRUE(o.Open(img.bytes, 3));
        EXPECT_EQ(o.engine.ReadBlockTrailer4K(c.cb, 0x20000), 0x1234) << c.cb;
    }
    // A trailer past the end of the file reads as zeros, not as the last one read.
    Image img(true, 0x30000);
    OpenedEngine o;
    ASSERT_TRUE(o.Open(img.bytes, 3));
    o.engine.m_trailer4K.raw[18] = 0x55;
    EXPECT_EQ(o.engine.ReadBlockTrailer4K(100, 0x2FF00), 0);
}

TEST(Blocks4K, InflatedStoredAndCorrupt) {
    const Bytes plain = Seq(3000, 1);
    Bytes z(compressBound(plain.size()));
    uLongf cz = z.size();
    ASSERT_EQ(compress(z.data(), &cz, plain.data(), plain.size()), Z_OK);
    z.resize(cz);
    Bytes bad = z;
    bad[bad.size() / 2] ^= 0xFF;
    bad[2] ^= 0x5A;

    BlockFile f(true);
    f.Add(0x10, z, -1, 3000);    // compressed
    f.Add(0x14, Seq(200, 7));    // stored: inflated size equals stored size
    f.Add(0x18, bad, -1, 3000);  // a stream that does not inflate
    f.Add(0x1C, z, -1, 0);       // trailer says nothing is there
    f.Node(0x21, 0x18);
    OpenedEngine o;
    ASSERT_TRUE(f.Open(o));
    std::uint8_t* p = nullptr;
    ASSERT_EQ(o.engine.ReadBlock(0x10, &p), 3000u);
    EXPECT_EQ(Out(p, 3000), plain);
    p = nullptr;
    ASSERT_EQ(o.engine.ReadBlock(0x14, &p), 200u);
    EXPECT_EQ(Out(p, 200), Seq(200, 7));
    p = nullptr;
    EXPECT_EQ(o.engine.ReadBlock(0x18, &p), 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(o.engine.ReadBlock(0x1C, &p), 0u);
    EXPECT_EQ(p, nullptr);
    // The same corrupt block through a node's data: a failure, nothing handed out.
    qv::BlockRecord* pData = o.engine.FindDataBlock(0x21);
    ASSERT_NE(pData, nullptr);
    qv::ReadRequest req{&p, 0};
    EXPECT_EQ(o.engine.ReadBlockData(*pData, &req), 0);
    EXPECT_EQ(p, nullptr);
    std::free(pData);
}

// ---- Lookups --------------------------------------------------------------------------

TEST(BlockLookup, KeysKeepTheWholeIdentifier) {
    BlockFile f;
    f.Add(0x8, Seq(10, 1));
    f.Add(0x100000008ULL, Seq(20, 2));
    f.Add(0xABCDEF0000000010ULL, Seq(30, 3));
    OpenedEngine o;
    ASSERT_TRUE(f.Open(o));
    PstClass& e = o.engine;
    struct Case {
        std::uint64_t bid;
        std::uint16_t cb;
    };
    for (Case c : {Case{0x8, 10}, Case{0x9, 10}, Case{0x100000008ULL, 20}, Case{0x100000009ULL, 20},
                   Case{0xABCDEF0000000010ULL, 30}}) {
        qv::BlockRecord* p = e.LookupBlock(c.bid);
        ASSERT_NE(p, nullptr) << std::hex << c.bid;
        EXPECT_EQ(p->cb, c.cb);
        EXPECT_EQ(p->bFound, 1);
        EXPECT_EQ(p->nid, 0u);
    }
    for (std::uint64_t bid :
         std::vector<std::uint64_t>{0x10, 0x200000008ULL, PstClass::kIndexSentinel, 0}) {
        EXPECT_EQ(e.LookupBlock(bid), nullptr) << std::hex << bid;
        EXPECT_EQ(e.m_blockLookup.bFound, 0);
    }
    std::uint8_t* p = nullptr;
    ASSERT_EQ(e.ReadBlock(0x100000008ULL, &p), 20u);
    EXPECT_EQ(Out(p, 20), Seq(20, 2));
}

TEST(BlockLookup, NodeScansAndTheirDifferences) {
    BlockFile f;
    f.Add(0x10, Seq(10));
    f.Add(0x20, SlBlock({}));
    // Node 0x21 twice in the vector cannot happen through the loader (duplicates are
    // dropped), so the second record is appended by hand below.
    f.Node(0x21, 0x99, 0x98);  // neither block exists
    f.Node(0x42, 0x10, 0);
    OpenedEngine o;
    ASSERT_TRUE(f.Open(o));
    PstClass& e = o.engine;
    qv::NodeRecord extra = e.m_vecNodes[1];
    extra.bidData = 0x10;
    extra.bidSub = 0x20;
    e.m_vecNodes.push_back(extra);

    auto take = [](qv::BlockRecord* p) {
        std::uint64_t bid = p ? p->bid : 0;
        std::free(p);
        return bid;
    };
    EXPECT_EQ(take(e.FindDataBlock(0x21)), 0x10u);        // goes on to the second record
    EXPECT_EQ(take(e.FindSubnodeBlockAny(0x21)), 0x20u);  // goes on as well
    // Stops at the first record, whose block the index lacks: answered absent.
    qv::BlockRecord* pAbsent = e.FindSubnodeBlock(0x21);
    ASSERT_NE(pAbsent, nullptr);
    EXPECT_TRUE(PstClass::IsAbsentBlock(*pAbsent));
    EXPECT_EQ(take(pAbsent), 0x98u);
    EXPECT_EQ(take(e.FindSubnodeBlock(0x42)), 0u);        // no subnodes
    EXPECT_EQ(take(e.FindDataBlock(0x43)), 0u);
    qv::BlockRecord* p = e.FindDataBlock(0x42);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nid, 0x42u);
    EXPECT_EQ(p->cb, 10u);
    std::free(p);
    // The lookup survives the node index being emptied after linking.
    e.m_mapNodeIndex.clear();
    EXPECT_EQ(take(e.FindDataBlock(0x42)), 0x10u);
}

// ---- Data trees ------------------------------------------------------------------------

struct TreeCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, Bytes>> blocks;  // bid, bytes
    std::uint64_t root;
    Bytes expected;  // empty: the read fails (answers 0)
};

std::vector<TreeCase> TreeCases() {
    const Bytes a = Seq(100, 1), b = Seq(50, 101), c = Seq(70, 151);
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    return {
        {"xblock",
         {{0x10, a}, {0x14, b}, {0x18, c}, {0x102, XBlock(1, {0x10, 0x14, 0x18})}},
         0x102,
         cat({a, b, c})},
        {"xxblock",
         {{0x10, a},
          {0x14, b},
          {0x18, c},
          {0x102, XBlock(1, {0x10, 0x14})},
          {0x106, XBlock(1, {0x18})},
          {0x10A, XBlock(2, {0x102, 0x106})}},
         0x10A,
         cat({a, b, c})},
        {"missing_child_keeps_what_came_before",
         {{0x10, a}, {0x14, b}, {0x102, XBlock(1, {0x10, 0x14, 0x77, 0x10})}},
         0x102,
         cat({a, b})},
        {"empty_child_fails_the_tree",
         {{0x10, a}, {0x14, {}}, {0x102, XBlock(1, {0x10, 0x14})}},
         0x102,
         {}},
        {"count_larger_than_the_block",
         {{0x10, a}, {0x14, b}, {0x102, XBlock(1, {0x10, 0x14}, 4000)}},
         0x102,
         cat({a, b})},
        {"self_referencing_xxblock", {{0x10, a}, {0x102, XBlock(2, {0x102, 0x102})}}, 0x102, {}},
        {"xxblock_below_xxblock",
         {{0x10, a},
          {0x102, XBlock(1, {0x10})},
          {0x106, XBlock(2, {0x102})},
          {0x10A, XBlock(2, {0x106})}},
         0x10A,
         {}},
        {"single_data_block", {{0x102, c}}, 0x102, c},
    };
}

class DataTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(DataTreeTest, Assembles) {
    const TreeCase& c = GetParam();
    BlockFile f;
    for (const auto& [bid, bytes] : c.blocks) f.Add(bid, bytes);
    f.Node(0x21, c.root);
    OpenedEngine o;
    ASSERT_TRUE(f.Open(o));
    std::uint8_t* p = nullptr;
    qv::ReadRequest req{&p, 0};
    const std::uint64_t cb = o.engine.ReadDataTree(c.root, &req, 0);
    if (c.expected.empty()) {
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(p, nullptr);  // nothing left behind for the caller to lose
        return;
    }
    ASSERT_EQ(cb, c.expected.size());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[cb], 0);  // the byte after the data is cleared
    EXPECT_EQ(Out(p, cb), c.expected);
    // Through a node's data as well.
    qv::BlockRecord* pData = o.engine.FindDataBlock(0x21);
    ASSERT_NE(pData, nullptr);
    p = nullptr;
    qv::ReadRequest req2{&p, 0};
    EXPECT_EQ(o.engine.ReadBlockData(*pData, &req2), static_cast<std::int64_t>(c.expected.size()));
    EXPECT_EQ(Out(p, cb), c.expected);
    std::free(pData);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataTreeTest, ::testing::ValuesIn(TreeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A value of many blocks goes into one buffer made for the size its tree declares: each
// block's bytes are copied once. A declared size that is short, missing or past the file
// costs a few moves at most, never one per block, and the value reads the same.
TEST(DataTree, ManyBlocksAreCopiedOnceIntoTheValue) {
    constexpr std::size_t kBlock = 8000, kBlocks = 15;
    struct Case {
        const char* name;
        bool bTwoLevels;
        std::int64_t lcbTotal;  // -1: the value's size
        bool bOnce;             // each byte copied exactly once
    };
    const Case cases[] = {
        {"xblock_declared_exactly", false, -1, true},
        {"xxblock_declared_exactly", true, -1, true},
        {"declared_short", false, 100, false},
        {"declared_none", true, 0, false},
        {"declared_past_the_file", false, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockFile f;
        Bytes expected;
        std::vector<std::uint64_t> data;
        for (std::size_t i = 0; i < kBlocks; ++i) {
            const Bytes b = Seq(kBlock, static_cast<std::uint8_t>(7 * i));
            data.push_back(0x1000 + 4 * i);
            f.Add(data.back(), b);
            expected.insert(expected.end(), b.begin(), b.end());
        }
        const auto lcb = static_cast<std::uint32_t>(c.lcbTotal < 0 ? expected.size() : c.lcbTotal);
        std::uint64_t root = 0x102;
        if (!c.bTwoLevels) {
            f.Add(root, XBlock(1, data, -1, lcb));
        } else {
            std::vector<std::uint64_t> xs;
            for (std::size_t i = 0; i < kBlocks; i += 5) {
                xs.push_back(0x202 + 4 * i);
                f.Add(xs.back(), XBlock(1, std::vector<std::uint64_t>(data.begin() + i, data.begin() + i + 5), -1,
                                        static_cast<std::uint32_t>(5 * kBlock)));
            }
            root = 0x302;
            f.Add(root, XBlock(2, xs, -1, lcb));
        }
        f.Node(0x21, root);
        OpenedEngine o;
        ASSERT_TRUE(f.Open(o));
        std::uint8_t* p = nullptr;
        qv::ReadRequest req{&p, 0};
        const std::uint64_t cb = o.engine.ReadDataTree(root, &req, 0);
        ASSERT_EQ(cb, expected.size());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[cb], 0);
        EXPECT_EQ(Out(p, cb), expected);
        if (c.bOnce) {
            EXPECT_EQ(req.cbCopied, expected.size());
            EXPECT_EQ(req.cbOutRoom, expected.size());
        } else {
            EXPECT_LT(req.cbCopied, 3 * expected.size());  // a move a block would be ~kBlocks/2 times
            // No more room kept than a growth leaves: a declared size past the file is given back.
            EXPECT_GE(req.cbOutRoom, expected.size());
            EXPECT_LT(req.cbOutRoom - expected.size(), 0x10000u);
        }
    }
}

TEST(DataTree, CaptureStopsAtTheBuffersCapacityAndSaysSo) {
    const Bytes a = Seq(100, 1), b = Seq(50, 101), c = Seq(70, 151);
    BlockFile f;
    f.Add(0x10, a);
    f.Add(0x14, b);
    f.Add(0x18, c);
    f.Add(0x102, XBlock(1, {0x10, 0x14, 0x18}));
    f.Add(0x1C, Seq(300));
    OpenedEngine o;
    ASSERT_TRUE(f.Open(o));
    PstClass& e = o.engine;
    std::vector<std::uint8_t> buf(160 + 16, 0xCC);  // room for a and b, not c
    e.m_pCaptureBuffer = buf.data();
    e.m_cbCaptureBuffer = 160;
    e.m_bCaptureData = 1;
    qv::ReadRequest capture{nullptr, 1};
    qv::BlockRecord tree = *e.LookupBlock(0x102);
    EXPECT_EQ(e.ReadBlockData(tree, &capture), 150);
    EXPECT_EQ(e.m_bCaptureCut, 1);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), a);
    EXPECT_EQ(Bytes(buf.begin() + 100, buf.begin() + 150), b);
    for (std::size_t i = 160; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xCC);  // never past it
    // A single block larger than the buffer is not copied past it either.
    qv::BlockRecord single = *e.LookupBlock(0x1C);
    EXPECT_EQ(e.ReadBlockData(single, &capture), 300);
    EXPECT_EQ(e.m_bCaptureCut, 1);
    for (std::size_t i = 160; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xCC);
    // A tree that fits clears the flag.
    std::vector<std::uint8_t> big(220, 0);
    e.m_pCaptureBuffer = big.data();
    e.m_cbCaptureBuffer = big.size();
    EXPECT_EQ(e.ReadBlockData(tree, &capture), 220);
    EXPECT_EQ(e.m_bCaptureCut, 0);
    EXPECT_EQ(Bytes(big.begin() + 150, big.end()), c);
    e.m_bCaptureData = 0;
}

TEST(Blocks, BlockCutByTheEndOfTheFileReadsZeros) {
    BlockFile f;
    const std::uint64_t off = f.Add(0x10, Seq(200, 5));
    f.img.bytes.resize(off + 120);  // the last 80 bytes are gone
    OpenedEngine o;
    ASSERT_TRUE(f.Open(o));
    std::uint8_t* p = nullptr;
    ASSERT_EQ(o.engine.ReadBlock(0x10, &p), 200u);
    const Bytes got = Out(p, 200), whole = Seq(200, 5);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 120), Bytes(whole.begin(), whole.begin() + 120));
    EXPECT_EQ(Bytes(got.begin() + 120, got.end()), Bytes(80, 0));
}

// ---- Subnode trees ---------------------------------------------------------------------

std::vector<std::uint32_t> Nids(qv::SubnodeEntry* p) {
    std::vector<std::uint32_t> v;
    for (; p; p = p->pNext) v.push_back(p->nid);
    return v;
}

// The subnode tree of node nid (null when it has none).
qv::SubnodeEntry* TreeOfNode(PstClass& e, std::uint64_t nid) {
    qv::BlockRecord* pSub = e.FindSubnodeBlock(nid);
    if (!pSub) return nullptr;
    qv::SubnodeEntry* pList = e.ReadSubnodeTree(pSub, nullptr);
    std::free(pSub);
    return pList;
}

TEST(SubnodeTree, NestedOrderSiblocksCyclesAndBadBlocks) {
    BlockFile f;
    f.Add(0x10, Seq(10, 1));
    f.Add(0x14, Seq(20, 2));
    f.Add(0x18, Seq(30, 3));
    // 0x20: entries 0x41 (with nested 0x61, 0x62) and 0x42; 0x41's nested block lists
    // its own parent block again (a cycle).
    f.Add(0x24, SlBlock({{0x61, 0x14, 0}, {0x62, 0x18, 0x20}}));
    f.Add(0x20, SlBlock({{0x41, 0x10, 0x24}, {0x42, 0x18, 0}, {0x43, 0x77, 0x24}}));
    // An SIBLOCK over two SLBLOCKs.
    f.Add(0x28, SlBlock({{0x81, 0x10, 0}}));
    f.Add(0x2C, SlBlock({{0x82, 0x14, 0}}));
    f.Add(0x30, SiBlock({0x28, 0x2C}));
    f.Add(0x34, SlBlock({{0x91, 0x10, 0}}, 0x0003));  // not a subnode block
    f.Node(0x21, 0x10, 0x20);
    f.Node(0x22, 0x10, 0x30);
    OpenedEngine o;
    ASSERT_TRUE(f.Open(o));
    PstClass& e = o.engine;

    qv::SubnodeEntry* pList = TreeOfNode(e, 0x21);
    // Nested entries follow their parent; the entry whose data block the index lacks
    // stays, with that block absent (its own tree, met already, adds nothing).
    EXPECT_EQ(Nids(pList), (std::vector<std::uint32_t>{0x41, 0x61, 0x62, 0x42, 0x43}));
    std::vector<std::uint32_t> levels;
    for (qv::SubnodeEntry* q = pList; q; q = q->pNext) levels.push_back(q->nLevel);
    EXPECT_EQ(levels, (std::vector<std::uint32_t>{0, 1, 1, 0, 0}));
    // A nested entry answers within its own tree, never for the list's own level, where
    // its id may name another subnode.
    std::uint8_t* p = nullptr;
    EXPECT_EQ(e.ReadSubnodeData(0x62, pList, &p), 0u);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(e.ReadSubnodeData(0x62, PstClass::SubnodeChildren(pList), &p), 30u);
    EXPECT_EQ(Out(p, 30), Seq(30, 3));
    p = nullptr;
    EXPECT_EQ(PstClass::SubnodeChildren(pList->pNext), nullptr);
    EXPECT_EQ(e.ReadSubnodeData(0x42, pList, &p), 30u);
    std::free(p);
    p = nullptr;
    EXPECT_EQ(e.ReadSubnodeData(0x99, pList, &p), 0u);
    EXPECT_EQ(p, nullptr);
    // Reading the absent block gives nothing and counts it as damaged.
    const std::uint64_t cDamaged = e.m_cDamagedBlocks;
    EXPECT_EQ(e.ReadSubnodeData(0x43, pList, &p), 0u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(e.m_cDamagedBlocks, cDamaged + 1);
    EXPECT_EQ(e.FindSubnode(pList, 0x100000041ULL), nullptr);

    // An SIBLOCK's leaves append to the list given.
    qv::BlockRecord* pSub = e.FindSubnodeBlock(0x22);
    ASSERT_NE(pSub, nullptr);
    pList = e.ReadSubnodeTree(pSub, pList);
    std::free(pSub);
    EXPECT_EQ(Nids(pList), (std::vector<std::uint32_t>{0x41, 0x61, 0x62, 0x42, 0x43, 0x81, 0x82}));

    // A block that is not a subnode block gives no entries and keeps the list given.
    qv::BlockRecord bad = *e.LookupBlock(0x34);
    qv::SubnodeEntry* pSame = e.ReadSubnodeTree(&bad, pList);
    EXPECT_EQ(pSame, pList);
    EXPECT_EQ(Nids(pSame).size(), 7u);
    EXPECT_EQ(e.FreeSubnodeList(pList), 1);
}

TEST(SubnodeTree, EntriesNamingOneBlockInARunEachKeepTheirPlace) {
    BlockFile f;
    f.Add(0x10, Seq(10, 1));
    f.Add(0x14, Seq(20, 2));
    // Runs of one data block, found and missing (0x77), then the first again.
    f.Add(0x20, SlBlock({{0x51, 0x10, 0}, {0x52, 0x10, 0}, {0x53, 0x77, 0}, {0x54, 0x77, 0},
                         {0x55, 0x10, 0}, {0x56, 0x14, 0}, {0x57, 0x14, 0}}));
    f.Node(0x21, 0x10, 0x20);
    OpenedEngine o;
    ASSERT_TRUE(f.Open(o));
    PstClass& e = o.engine;
    qv::SubnodeEntry* pList = TreeOfNode(e, 0x21);
    EXPECT_EQ(Nids(pList), (std::vector<std::uint32_t>{0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57}));
    for (std::uint32_t nid : {0x52u, 0x55u, 0x57u}) {
        std::uint8_t* p = nullptr;
        const std::uint64_t cb = e.ReadSubnodeData(nid, pList, &p);
        EXPECT_EQ(Out(p, cb), nid == 0x57u ? Seq(20, 2) : Seq(10, 1)) << nid;
    }
    // The missing block's entries read nothing, each counted as damaged.
    for (std::uint32_t nid : {0x53u, 0x54u}) {
        std::uint8_t* p = nullptr;
        const std::uint64_t cDamaged = e.m_cDamagedBlocks;
        EXPECT_EQ(e.ReadSubnodeData(nid, pList, &p), 0u) << nid;
        EXPECT_EQ(e.m_cDamagedBlocks, cDamaged + 1) << nid;
    }
    EXPECT_EQ(e.FreeSubnodeList(pList), 1);
}

}  // namespace
