// Room tests/reader/messaging/: tests of folders, messages and summaries.
// A heap spread over more blocks than one XBLOCK lists lies under an XXBLOCK: the summary,
// the whole message, and the folder's contents table read every one of its blocks, in
// each layout and encoding, in the Standard and the Advanced scan. A damaged tree that
// names blocks again is read once per block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "reader/disk/disk_block.h"
#include "reader/ltp/node_scan.h"
#include "reader/messaging/message_summary.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

qvfix::Model ManyPropsModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Big heap", u"The body");
    // Enough heap items to fill many heap blocks of 256 bytes.
    for (std::uint16_t k = 0; k < 30; ++k)
        mail.props.push_back(qvfix::PString(static_cast<std::uint16_t>(0x6700 + k), std::u16string(40, u'a' + k % 26)));
    inbox.messages.push_back(mail);
    inbox.messages.push_back(qvfix::Mail(u"Small", u"Short"));
    return m;
}

struct HeapTreeCase {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding enc;
};

class HeapTree : public ::testing::TestWithParam<HeapTreeCase> {};

// The model with its big message's heap under an XXBLOCK.
qvfix::BuiltFile XXBlockFile(const HeapTreeCase& c) {
    qvfix::Options o;
    o.layout = c.layout;
    o.encoding = c.enc;
    o.maxHeapBlock = 256;  // many heap blocks...
    o.xblockFanout = 2;    // ...more than one XBLOCK lists
    return qvfix::Build(ManyPropsModel(), o);
}

TEST_P(HeapTree, EveryReaderTakesTheBlocksOfAnXXBlock) {
    const HeapTreeCase c = GetParam();
    const qvfix::BuiltFile f = XXBlockFile(c);
    const std::uint8_t setting = SettingOf(c.layout, c.enc);
    for (bool bAdvanced : {false, true}) {
        SCOPED_TRACE(bAdvanced ? "advanced" : "standard");
        ScanEngine s(c.layout == qvfix::Layout::Ansi);
        ASSERT_TRUE(bAdvanced ? s.Advanced(f.bytes, setting) : s.Standard(f.bytes, setting));
        s.e.InvalidateNodeLookup();
        int cBig = 0, cRead = 0;
        for (const qv::NodeRecord& n : s.e.m_vecNodes) {
            if (qv::PstClass::GetNidType(n.nid) != 4) continue;
            bool bPastEnd = false;
            const auto block = s.e.ReadNodeBlock(n.nid, bPastEnd);
            ASSERT_TRUE(block);
            const bool bXX = block->bInternal && block->bytes.size() > 2 && block->bytes[1] == 2;
            cBig += bXX;
            const qv::MessageSummary* sum = s.e.GetMessageSummary(n.nid);
            ASSERT_NE(sum, nullptr);
            EXPECT_EQ(sum->m_strSubject, bXX ? u"Big heap" : u"Small");
            qv::MessageRecord* msg = s.e.ReadMessageWithEntryId(n.nid);
            ASSERT_NE(msg, nullptr);
            ASSERT_NE(msg->pEnvelope, nullptr);
            EXPECT_NE(msg->pEnvelope->pPlainBody, nullptr);
            s.e.FreeMessage(msg);
            ++cRead;
        }
        EXPECT_EQ(cBig, 1) << "the model no longer makes an XXBLOCK heap";
        EXPECT_EQ(cRead, 2);
    }
}

// An XBLOCK (cLevel 1) or XXBLOCK (cLevel 2) naming the given blocks, in the file's id width.
std::vector<std::uint8_t> DataTree(std::uint8_t cLevel, const std::vector<std::uint64_t>& bids, bool bAnsi) {
    const std::size_t w = bAnsi ? 4 : 8;
    std::vector<std::uint8_t> b(8 + w * bids.size());
    b[0] = 1;
    b[1] = cLevel;
    b[2] = static_cast<std::uint8_t>(bids.size());
    b[3] = static_cast<std::uint8_t>(bids.size() >> 8);
    for (std::size_t i = 0; i < bids.size(); ++i)
        for (std::size_t k = 0; k < w; ++k) b[8 + i * w + k] = static_cast<std::uint8_t>(bids[i] >> (8 * k));
    return b;
}

// A damaged file of 58 KB whose item heaps named blocks again and again took 5.6 s and
// 650 MB to open in Standard, every block read once per place it was named.
TEST_P(HeapTree, ABlockNamedAgainIsReadOnceAndKeepsTheOthersInPlace) {
    const HeapTreeCase c = GetParam();
    const bool bAnsi = c.layout == qvfix::Layout::Ansi;
    const qvfix::BuiltFile f = XXBlockFile(c);
    ScanEngine s(bAnsi);
    ASSERT_TRUE(s.Standard(f.bytes, SettingOf(c.layout, c.enc)));
    s.e.InvalidateNodeLookup();
    std::vector<std::uint8_t> xx;
    for (const qv::NodeRecord& n : s.e.m_vecNodes) {
        bool bPastEnd = false;
        const auto block = qv::PstClass::GetNidType(n.nid) == 4 ? s.e.ReadNodeBlock(n.nid, bPastEnd) : std::nullopt;
        if (block && block->bInternal && block->bytes.size() > 2 && block->bytes[1] == 2) xx = block->bytes;
    }
    ASSERT_FALSE(xx.empty()) << "the model no longer makes an XXBLOCK heap";
    const std::vector<std::uint64_t> children =
        qv::ReadDataTreeBids(s.e.Layout(), qv::ByteReader(xx.data(), xx.size()));
    const std::vector<std::uint64_t> leaves = qv::HeapDataBids(s.e, xx.data(), xx.size());
    ASSERT_GE(children.size(), 2u);
    ASSERT_GE(leaves.size(), 4u);
    const std::uint64_t kNone = qv::PstClass::kIndexSentinel;

    // Blocks named again under an XBLOCK: the first place reads the block, the later ones
    // stay empty, and a block after them keeps its place (its heap ids still resolve).
    const std::vector<std::uint8_t> x = DataTree(1, {leaves[0], leaves[1], leaves[0], leaves[0], leaves[2]}, bAnsi);
    EXPECT_EQ(qv::HeapDataBids(s.e, x.data(), x.size()),
              (std::vector<std::uint64_t>{leaves[0], leaves[1], kNone, kNone, leaves[2]}));
    const qv::XBlockHeap heap = qv::LoadXBlockHeap(s.e, x.data(), x.size());
    ASSERT_EQ(heap.blocks.size(), 5u);
    EXPECT_FALSE(heap.blocks[0].empty());
    EXPECT_FALSE(heap.blocks[1].empty());
    EXPECT_TRUE(heap.blocks[2].empty());
    EXPECT_TRUE(heap.blocks[3].empty());
    EXPECT_FALSE(heap.blocks[4].empty());

    // An XXBLOCK naming its first XBLOCK as often as its count allows: that XBLOCK's blocks
    // once, the places of the repeats empty, and no more places than a heap id can name.
    const std::vector<std::uint8_t> once = DataTree(2, {children[0]}, bAnsi);
    const std::vector<std::uint64_t> first = qv::HeapDataBids(s.e, once.data(), once.size());
    ASSERT_FALSE(first.empty());
    const std::vector<std::uint8_t> many = DataTree(2, std::vector<std::uint64_t>(65535, children[0]), bAnsi);
    const std::vector<std::uint64_t> got = qv::HeapDataBids(s.e, many.data(), many.size());
    const std::size_t cMax = c.layout == qvfix::Layout::Unicode4K ? 8192 : 65536;
    ASSERT_EQ(got.size(), std::min(cMax, 65535 * first.size()));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
    EXPECT_EQ(static_cast<std::size_t>(std::count(got.begin(), got.end(), kNone)), got.size() - first.size());
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeapTree,
                         ::testing::Values(HeapTreeCase{"ansi", qvfix::Layout::Ansi, qvfix::Encoding::None},
                                           HeapTreeCase{"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
                                           HeapTreeCase{"u512", qvfix::Layout::Unicode512, qvfix::Encoding::None},
                                           HeapTreeCase{"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
                                           HeapTreeCase{"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
