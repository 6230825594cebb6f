// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Data trees that name their blocks over and over (an XXBLOCK naming one XBLOCK again and
// again, an XBLOCK naming one data block again and again), each block passing its checks:
// no value read from them grows past the file's size, the part is named as damaged, and a
// stop ends a long value's read at its next block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "reader/disk/disk_block.h"
#include "reader/messaging/recipient_table.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/engine_ptrs.h"

// Its own namespace: unity batches put several test files in one unit.
namespace repeated_blocks_test {

using qv::AttachmentRecord;
using qv::MessageRecord;
using qv::PstClass;
using qv::SubnodeEntry;

struct Shape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

const Shape kShapes[] = {
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {"u4k_none", qvfix::Layout::Unicode4K, qvfix::Encoding::None},
};

constexpr std::size_t kMaxDataBlock = 4000;
// A table's row data keeps whole rows in blocks of their own size, up to the largest block.
constexpr std::size_t kLargestBlock = 8176;
// How often a damaged tree names its one child: enough that the value it claims is many
// times the file, few enough that an unbounded read of it would still end soon.
constexpr std::size_t kRepeats = 1000;

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed + i / 251);
    return v;
}

// A message whose body, two attachments and recipient table's rows are all data trees.
qvfix::Model TreesModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    std::u16string body;
    while (body.size() < 6000) body += u"A line of the body that goes on. ";
    auto mail = qvfix::Mail(u"Trees", body);
    for (int i = 0; i < 80; ++i) {
        const std::u16string n = u"Reader number " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
        mail.recipients.push_back({n, u"reader@example.com", u"SMTP", qvfix::kTo, {}});
    }
    for (std::uint8_t k = 0; k < 2; ++k) {
        qvfix::Attachment a;
        a.fileName = k == 0 ? u"first.bin" : u"second.bin";
        a.data = Pattern(5 * kMaxDataBlock, k);
        mail.attachments.push_back(a);
    }
    inbox.messages.push_back(mail);
    return m;
}

using MessagePtr = qvtest::EngineMessagePtr;
using ListPtr = qvtest::EngineListPtr;
using qvtest::EngineSubnodesOf;

struct Opened {
    explicit Opened(const Shape& s) : o(s.layout == qvfix::Layout::Ansi) {}
    qvtest::OpenedEngine o;
    bool Open(const qvfix::Bytes& bytes, const Shape& s) {
        PstClass& e = o.engine;
        if (!o.Open(bytes, qvtest::SettingOf(s.layout, s.encoding))) return false;
        e.m_nFileType = e.HasAnsiText() ? 1 : 2;
        return e.LoadNodeBTree() == 1 && e.LoadBlockBTree() == 1 && e.LoadNameToIdMap() != -1;
    }
};

// The children a data tree's root names, as the healthy file has them.
std::vector<std::uint64_t> Children(PstClass& e, std::uint64_t bidTree) {
    qv::BlockRecord* p = e.LookupBlock(bidTree);
    if (!p) return {};
    const qv::BlockRecord rec = *p;
    const auto bytes = e.ReadBlockBytes(rec, false);
    if (!bytes) return {};
    return qv::ReadDataTreeBids(e.Layout(), qv::ByteReader(bytes->data(), bytes->size()));
}

// An XBLOCK (level 1) or XXBLOCK (level 2) that names child n times.
qvfix::Bytes TreeNaming(qvfix::Layout layout, std::uint8_t level, std::uint64_t child, std::size_t n) {
    const std::size_t cbId = layout == qvfix::Layout::Ansi ? 4 : 8;
    qvfix::Bytes b(8 + n * cbId, 0);
    b[0] = 0x01;
    b[1] = level;
    b[2] = static_cast<std::uint8_t>(n);
    b[3] = static_cast<std::uint8_t>(n >> 8);
    const std::uint64_t cbClaimed = n * kMaxDataBlock * (level == 2 ? n : 1);
    for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<std::uint8_t>(cbClaimed >> (8 * k));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < cbId; ++k) b[8 + i * cbId + k] = static_cast<std::uint8_t>(child >> (8 * k));
    return b;
}

// The trees of the message, found in the healthy file.
struct Trees {
    std::uint32_t nidMessage = 0;
    std::uint64_t bidBody = 0, bidRecipients = 0, bidFirst = 0, bidSecond = 0;
};

Trees FindTrees(PstClass& e, const qvfix::BuiltFile& f) {
    Trees t;
    t.nidMessage = f.map.messageNids.at(0);
    const ListPtr list = EngineSubnodesOf(e, t.nidMessage);
    for (SubnodeEntry* p = list.get(); p; p = p->pNext) {
        if (p->nLevel != 0 || !p->pBlock) continue;
        if ((p->nid & 0x1F) == 0x1F) t.bidBody = p->pBlock->bid;
        if (p->nid == 0x692) t.bidRecipients = p->pBlock->bid;
    }
    const MessagePtr msg(e.ReadMessageWithEntryId(t.nidMessage), {&e});
    if (msg && msg->pAttachments && msg->pAttachments->pNext) {
        t.bidFirst = msg->pAttachments->llDataBid;
        t.bidSecond = msg->pAttachments->pNext->llDataBid;
    }
    return t;
}

// Sums what a stream of one attachment's data delivers; gives up past a limit, so that a
// read without a bound ends the test instead of the machine.
struct StreamCount {
    std::uint64_t cb = 0;
    std::size_t cCalls = 0;
    std::uint64_t cbLimit;
    std::int64_t Read(PstClass& e, AttachmentRecord* a) {
        return e.StreamAttachmentData(a, [this](const std::uint8_t*, std::size_t n) {
            cb += n;
            ++cCalls;
            return cb <= cbLimit;
        });
    }
};

class RepeatedBlocks : public ::testing::TestWithParam<Shape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, RepeatedBlocks, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RepeatedBlocks, ValuesStayWithinTheFileAndNameTheirParts) {
    const Shape& s = GetParam();
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.maxDataBlock = kMaxDataBlock;
    qvfix::BuiltFile f = qvfix::Build(TreesModel(), opt);

    Trees t;
    std::vector<std::uint64_t> bodyBlocks, recipientBlocks, secondBlocks;
    {
        Opened healthy(s);
        ASSERT_TRUE(healthy.Open(f.bytes, s));
        t = FindTrees(healthy.o.engine, f);
        bodyBlocks = Children(healthy.o.engine, t.bidBody);
        recipientBlocks = Children(healthy.o.engine, t.bidRecipients);
        secondBlocks = Children(healthy.o.engine, t.bidSecond);
    }
    // Every one of them a tree of several blocks, as the damage below needs.
    ASSERT_GE(bodyBlocks.size(), 2u);
    ASSERT_GE(recipientBlocks.size(), 2u);
    ASSERT_GE(secondBlocks.size(), 2u);
    ASSERT_NE(t.bidFirst, 0u);

    // The body's and the row data's trees name their first block over and over; the first
    // attachment's root becomes an XXBLOCK naming the second's XBLOCK over and over, which
    // names its first block over and over: far more than the file holds, every block valid.
    ASSERT_TRUE(qvfix::ReplaceBlock(f, t.bidBody, TreeNaming(s.layout, 1, bodyBlocks[0], kRepeats)));
    ASSERT_TRUE(qvfix::ReplaceBlock(f, t.bidRecipients, TreeNaming(s.layout, 1, recipientBlocks[0], kRepeats)));
    ASSERT_TRUE(qvfix::ReplaceBlock(f, t.bidSecond, TreeNaming(s.layout, 1, secondBlocks[0], kRepeats)));
    ASSERT_TRUE(qvfix::ReplaceBlock(f, t.bidFirst, TreeNaming(s.layout, 2, t.bidSecond, kRepeats)));
    const std::uint64_t cbFile = f.bytes.size();
    ASSERT_LT(cbFile * 4, kRepeats * kMaxDataBlock);

    Opened o(s);
    ASSERT_TRUE(o.Open(f.bytes, s));
    PstClass& e = o.o.engine;

    // Each tree read as one value: what comes back is cut at the first repeat, or refused.
    const ListPtr list = EngineSubnodesOf(e, t.nidMessage);
    for (SubnodeEntry* p = list.get(); p; p = p->pNext) {
        if (p->nLevel != 0 || !p->pBlock || !(p->pBlock->bid & 2)) continue;
        SCOPED_TRACE(p->nid);
        const qv::DamageWatch watch(e);
        std::uint8_t* pOut = nullptr;
        const std::uint64_t cb = e.ReadSubnodeData(p->nid, list.get(), &pOut);
        std::free(pOut);
        EXPECT_LE(cb, kLargestBlock);
        EXPECT_TRUE(watch.Seen());
    }

    // The message keeps what reads and names each part whose tree repeats itself.
    const MessagePtr msg(e.ReadMessageWithEntryId(t.nidMessage), {&e});
    ASSERT_TRUE(msg);
    ASSERT_TRUE(msg->pEnvelope);
    EXPECT_LE(msg->pEnvelope->llPlainBodySize, kMaxDataBlock);
    if (auto rows = qv::ReadRecipients(e, list.get(), msg.get())) {
        EXPECT_LE(rows->size(), 80u);
    }
    const std::string parts = qv::DamagedPartsText(*msg);
    EXPECT_NE(parts.find("plain-text body"), std::string::npos) << parts;
    EXPECT_NE(parts.find("recipient table"), std::string::npos) << parts;
    int cAttachments = 0;
    for (AttachmentRecord* a = msg->pAttachments; a; a = a->pNext, ++cAttachments) {
        StreamCount count{0, 0, cbFile};
        count.Read(e, a);
        EXPECT_LE(count.cb, kMaxDataBlock);
        EXPECT_TRUE(a->bDamaged);
    }
    EXPECT_EQ(cAttachments, 2);
}

// A stop asked for while a long value is read ends the read at its next block once the
// value has read a few megabytes; a short value still reads whole (an item under way when
// the stop comes is finished). The cut is counted as a stop, not as a damaged block. Once
// the job runs again, the long value reads whole.
TEST_P(RepeatedBlocks, StopEndsALongReadAtTheNextBlock) {
    const Shape& s = GetParam();
    qvfix::Model m;
    auto mail = qvfix::Mail(u"Long", u"Short body");
    qvfix::Attachment a;
    a.fileName = u"long.bin";
    const std::size_t cbLong = 4u << 20;  // a thousand blocks
    a.data = Pattern(cbLong, 9);
    mail.attachments.push_back(a);
    qvfix::Attachment small;
    small.fileName = u"small.bin";
    small.data = Pattern(3 * kMaxDataBlock, 3);
    mail.attachments.push_back(small);
    m.AddFolder(u"Inbox").messages.push_back(mail);
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.maxDataBlock = kMaxDataBlock;
    qvfix::BuiltFile f = qvfix::Build(m, opt);
    Opened o(s);
    ASSERT_TRUE(o.Open(f.bytes, s));
    PstClass& e = o.o.engine;
    const std::uint32_t nid = f.map.messageNids.at(0);
    const MessagePtr msg(e.ReadMessageWithEntryId(nid), {&e});
    ASSERT_TRUE(msg && msg->pAttachments && msg->pAttachments->pNext);
    AttachmentRecord* pLong = msg->pAttachments;
    AttachmentRecord* pSmall = pLong->pNext;

    // The stop comes from the sink as the first block arrives. The value is cut, but the
    // file holds it whole: the cut is said as a stop, never as damage.
    std::uint64_t cb = 0;
    const qv::DamageWatch damage(e);
    const qv::StoppedReadWatch stoppedLong(e);
    e.StreamAttachmentData(pLong, [&](const std::uint8_t*, std::size_t n) {
        cb += n;
        o.o.services.Stop();
        return true;
    });
    EXPECT_GT(cb, 0u);
    EXPECT_LT(cb, cbLong);
    EXPECT_TRUE(stoppedLong.Seen());
    EXPECT_FALSE(pLong->bDamaged);
    const qv::StoppedReadWatch stopped(e);
    StreamCount small1{0, 0, f.bytes.size()};
    small1.Read(e, pSmall);
    EXPECT_EQ(small1.cb, 3 * kMaxDataBlock);
    EXPECT_FALSE(pSmall->bDamaged);
    EXPECT_FALSE(stopped.Seen());

    // The same for the data read into one buffer, the stop asked before the read began.
    const ListPtr list = EngineSubnodesOf(e, nid);
    std::vector<std::uint64_t> sizes;  // of the data trees
    for (SubnodeEntry* p = list.get(); p; p = p->pNext) {
        if (!p->pBlock || !(p->pBlock->bid & 2)) continue;
        std::uint8_t* pOut = nullptr;
        sizes.push_back(e.ReadSubnodeData(p->nid, p, &pOut));  // from the entry: nested ones answer
        std::free(pOut);
    }
    // The short one whole; the long one cut (kept in part below an XBLOCK, or given up).
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 3 * kMaxDataBlock), 1);
    EXPECT_LT(sizes[0] + sizes[1] - 3 * kMaxDataBlock, cbLong);
    EXPECT_TRUE(stopped.Seen());
    EXPECT_FALSE(damage.Seen());

    // The whole message read while the stop stands: its long attachment is cut, its body
    // and its short attachment read whole, and nothing of it is named damaged.
    {
        const qv::StoppedReadWatch again(e);
        const MessagePtr cut(e.ReadMessageWithEntryId(nid), {&e});
        ASSERT_TRUE(cut);
        for (AttachmentRecord* a = cut->pAttachments; a; a = a->pNext) {
            StreamCount count{0, 0, cbLong};
            count.Read(e, a);
        }
        EXPECT_TRUE(again.Seen());
        EXPECT_FALSE(qv::HasDamagedParts(*cut)) << qv::DamagedPartsText(*cut);
        EXPECT_FALSE(damage.Seen());
    }

    // Running again: the whole value.
    o.o.services.Start();
    pLong->bDamaged = 0;
    StreamCount whole{0, 0, cbLong};
    whole.Read(e, pLong);
    EXPECT_EQ(whole.cb, cbLong);
    EXPECT_FALSE(pLong->bDamaged);
}

}  // namespace repeated_blocks_test
