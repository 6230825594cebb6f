// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Folder tree, folder names, store record key and summaries on whole files from the
// test-file builder, in every layout and encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "tests/reader/util/berlin_zone.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/recovery/scan_util.h"
#include "platform/text.h"
#include "tests/fixtures/ost_builder.h"

namespace {

using namespace qvtest;
using qv::PstClass;

struct FolderScanShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;  // 0: one heap block; small: heaps spread over XBLOCKs
    bool deletedItemsAt8042 = false;  // Deleted Items and the search root trade nodes
};

const std::uint64_t kSubmit = qvfix::FileTimeFromUnix(1299254709);  // 2011-03-04 16:05:09 UTC

qvfix::Model FolderScanSampleModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Quarterly figures", u"See the attachment.");
    mail.senderName = u"Ann Lee";
    mail.senderEmail = u"ann@example.org";
    mail.importance = 2;
    mail.flags = 0x01;
    mail.submitTime = kSubmit;
    qvfix::Recipient bob;
    bob.name = u"Bob";
    bob.email = u"bob@example.org";
    mail.recipients.push_back(bob);
    qvfix::Attachment att;
    att.fileName = u"figures.csv";
    att.data = {'1', ',', '2'};
    mail.attachments.push_back(att);
    inbox.messages.push_back(mail);
    auto plain = qvfix::Mail(u"Lunch?", u"At noon.");
    plain.importance = 0;
    plain.flags = 0;
    plain.deliveryTime = qvfix::FileTimeFromUnix(1309521600);  // 2011-07-01 12:00 UTC
    inbox.messages.push_back(plain);
    auto& sent = m.AddFolder(u"Sent Items");
    sent.AddFolder(u"\u00c4ltere \u20ac");  // not ASCII
    return m;
}

using FolderScanned = BuiltScan;

class FolderScan : public ::testing::TestWithParam<FolderScanShape> {};

const FolderScanShape kFolderScanShapes[] = {
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None, 0},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 0},
    {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0},
    {"u512_xblock_heaps", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 256},
    {"u4k_xblock_heaps", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 256},
    {"ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None, 0},
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 0},
    {"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic, 0},
    {"ansi_xblock_heaps", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 256},
    {"u512_deleted_items_at_8042", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, true},
    {"ansi_deleted_items_at_8042", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, FolderScan, ::testing::ValuesIn(kFolderScanShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FolderScan, NamesTreeKeyAndSummaries) {
    FolderScanned s(GetParam().layout);
    ASSERT_TRUE(s.Scan(FolderScanSampleModel(), GetParam()));
    PstClass& e = s.e;

    std::set<std::u16string> names;
    for (std::uint32_t nid : s.file.map.folderNids) names.insert(e.GetFolderName(nid));
    // ANSI files hold 8-bit text: the builder writes Latin-1, "?" for what it cannot hold.
    const std::u16string older = GetParam().layout == qvfix::Layout::Ansi ? u"\u00c4ltere ?"
                                                                          : u"\u00c4ltere \u20ac";
    EXPECT_EQ(names, (std::set<std::u16string>{u"Inbox", u"Sent Items", older, u"Deleted Items"}));
    EXPECT_EQ(e.GetFolderName(0x8022), u"Top of Personal Folders");
    // The root folder's name is empty: it is named by its type.
    EXPECT_EQ(e.GetFolderName(0x122), u"NID_TYPE_NORMAL_FOLDER");

    // The store's record key is read in every layout, zlib-compressed ones included.
    EXPECT_EQ(e.m_storeRecordKey.size(), 16u);
    // The deleted-items folder is the one the store names, wherever it lies.
    ASSERT_GT(e.m_llDeletedItemsIndex, 0);
    EXPECT_EQ(e.m_vecNodes[e.m_llDeletedItemsIndex].nid,
              GetParam().deletedItemsAt8042 ? 0x8042u : 0x8062u);
    EXPECT_EQ(e.GetFolderName(e.m_vecNodes[e.m_llDeletedItemsIndex].nid), u"Deleted Items");

    // Every folder node and message node hangs under its parent.
    for (std::uint32_t nid : s.file.map.messageNids) {
        auto it = std::find_if(e.m_vecNodes.begin(), e.m_vecNodes.end(),
                               [&](const auto& n) { return n.nid == nid; });
        ASSERT_NE(it, e.m_vecNodes.end());
        const auto& parent = e.m_vecNodes[it->iParent];
        EXPECT_EQ(parent.nid, it->nidParent);
        EXPECT_EQ(e.GetFolderName(parent.nid), u"Inbox");
        // A message heap has no display name: it is named by its type.
        EXPECT_EQ(e.GetFolderName(nid), u"NID_TYPE_NORMAL_MESSAGE");
    }

    ASSERT_EQ(s.file.map.messageNids.size(), 2u);
    const qv::MessageSummary a = *e.GetMessageSummary(s.file.map.messageNids[0]);
    EXPECT_EQ(a.m_strSubject, u"Quarterly figures");
    EXPECT_EQ(a.m_strFrom, u"Ann Lee <ann@example.org>");
    EXPECT_EQ(a.m_strTo, u"Bob");
    EXPECT_EQ(a.m_strMessageClass, u"IPM.Note");
    EXPECT_EQ(a.m_strImportance, u"High");
    EXPECT_EQ(a.m_strFlags, u"Read,Attachment");
    EXPECT_EQ(a.m_strSubmitTime, u"2011-03-04 T 17:05:09");
    EXPECT_EQ(a.m_bHasAttachments, 1);

    const qv::MessageSummary b = *e.GetMessageSummary(s.file.map.messageNids[1]);
    EXPECT_EQ(b.m_strSubject, u"Lunch?");
    EXPECT_EQ(b.m_strFrom, u"");
    EXPECT_EQ(b.m_strImportance, u"LOW");
    EXPECT_EQ(b.m_strFlags, u"");
    EXPECT_EQ(b.m_bHasAttachments, 0);
    EXPECT_EQ(b.m_strDeliveryTime, u"2011-07-01 T 14:00:00");  // summer time

    // A failed read after a good one leaves nothing of it behind.
    e.GetMessageSummary(s.file.map.messageNids[0]);
    const qv::MessageSummary* f = e.GetMessageSummary(0x7FFFFF04);  // no such node
    EXPECT_EQ(f->m_strSubject, u"unknown");
    EXPECT_EQ(f->m_strImportance, u"");
    EXPECT_EQ(f->m_strSubmitTime, u"");
    EXPECT_EQ(f->m_bHasAttachments, 0);
}

TEST_P(FolderScan, NamesFromATableContext) {
    // The root's hierarchy table: rows of folder names; the first row's name is taken
    // once its content count has been seen.
    FolderScanned s(GetParam().layout);
    ASSERT_TRUE(s.Scan(FolderScanSampleModel(), GetParam()));
    EXPECT_EQ(s.e.GetFolderName(0x12D), u"Top of Personal Folders");
}

TEST(FolderScanNames, ANameAndSummaryOfAHeapSpreadOverAnXBlock) {
    // A message with many properties in small heap blocks: its node data is an XBLOCK.
    for (auto layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        qvfix::Model m;
        auto& f = m.AddFolder(u"Big");
        auto mail = qvfix::Mail(u"Many properties", u"");
        mail.props.push_back(qvfix::PString(0x3001, u"Heap over blocks"));
        for (std::uint16_t k = 0; k < 200; ++k)
            mail.props.push_back(qvfix::PString(static_cast<std::uint16_t>(0x6700 + k),
                                                std::u16string(40, u'a' + k % 26)));
        f.messages.push_back(mail);
        FolderScanned s(layout);
        const auto enc = layout == qvfix::Layout::Unicode4K ? qvfix::Encoding::None
                                                            : qvfix::Encoding::Permute;
        ASSERT_TRUE(s.Scan(m, FolderScanShape{"x", layout, enc, 512}));
        const std::uint32_t nid = s.file.map.messageNids.at(0);
        auto* rec = s.e.FindDataBlock(nid);
        ASSERT_NE(rec, nullptr);
        EXPECT_TRUE(rec->bid & 2) << "the message heap should be an XBLOCK";
        std::free(rec);
        EXPECT_EQ(s.e.GetFolderName(nid), u"Heap over blocks");
        const qv::MessageSummary* sum = s.e.GetMessageSummary(nid);
        EXPECT_EQ(sum->m_strSubject, u"Many properties");
        EXPECT_EQ(sum->m_strMessageClass, u"IPM.Note");
        // The file-type setting the application copies in does not change what the
        // engine reads: the ANSI engine reads XBLOCK heaps through its own id width too.
        s.e.m_nFileType = layout == qvfix::Layout::Ansi ? 2 : 1;
        EXPECT_EQ(s.e.GetFolderName(nid), u"Heap over blocks");
        EXPECT_EQ(s.e.GetMessageSummary(nid)->m_strSubject, u"Many properties");
    }
}

TEST(FolderScanNames, OnlyTheFirstStoreNodeGivesTheRecordKey) {
    qvfix::Model m = FolderScanSampleModel();
    auto& mail = m.folders[0].messages[1];
    mail.props.push_back(qvfix::PBinary(0x0FF9, {0xAA, 0xBB}));
    FolderScanned s;
    ASSERT_TRUE(s.Scan(m, kFolderScanShapes[1]));
    const auto storeKey = s.e.m_storeRecordKey;
    ASSERT_EQ(storeKey.size(), 16u);
    auto msg = std::find_if(s.e.m_vecNodes.begin(), s.e.m_vecNodes.end(), [&](const auto& n) {
        return n.nid == s.file.map.messageNids[1];
    });
    ASSERT_NE(msg, s.e.m_vecNodes.end());
    qv::NodeRecord fake = *msg;
    fake.nid = 0x21;

    // A second store node after the first: still the first one's key.
    s.e.m_vecNodes.push_back(fake);
    s.e.m_storeRecordKey.clear();
    s.e.BuildFolderTree();
    EXPECT_EQ(s.e.m_storeRecordKey, storeKey);

    // A store node ahead of the real one: its key wins, and it is read once.
    s.e.m_vecNodes.pop_back();
    s.e.m_vecNodes.insert(s.e.m_vecNodes.begin() + 1, fake);
    s.e.BuildFolderTree();
    EXPECT_EQ(s.e.m_storeRecordKey, (std::vector<std::uint8_t>{0xAA, 0xBB}));
}

TEST(FolderScanNames, ABlockPastTheEndOfTheFileHasAnEmptyName) {
    FolderScanned s;
    ASSERT_TRUE(s.Scan(FolderScanSampleModel(), kFolderScanShapes[0]));
    const std::uint32_t inboxNid = [&] {
        for (std::uint32_t nid : s.file.map.folderNids)
            if (s.e.GetFolderName(nid) == u"Inbox") return nid;
        return 0u;
    }();
    ASSERT_NE(inboxNid, 0u);
    s.e.m_llFileSize = 1024;  // every block now lies past the end
    EXPECT_EQ(s.e.GetFolderName(inboxNid), u"");
    EXPECT_EQ(s.e.GetMessageSummary(s.file.map.messageNids[0])->m_strSubject, u"unknown");
}

TEST(FolderScanNames, DamagedFilesGiveDefinedResults) {
    // Byte flips anywhere in a built file: linking, names and summaries must stay within
    // their buffers (the sanitizer build checks) and never hang.
    const auto clean = qvfix::Build(FolderScanSampleModel(), {.layout = qvfix::Layout::Unicode512,
                                                    .encoding = qvfix::Encoding::Permute});
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        qvfix::BuiltFile f = clean;
        std::mt19937 rng(seed);
        for (int k = 0; k < 40; ++k)
            f.bytes[0x4400 + rng() % (f.bytes.size() - 0x4400)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        OpenedEngine o;
        if (!o.Open(f.bytes, 1)) continue;
        PstClass& e = o.engine;
        e.m_nFileType = 2;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1) continue;
        e.LoadNameToIdMap();
        e.m_vecNodes = e.BuildFolderTree();
        for (const auto& n : e.m_vecNodes) {
            e.GetFolderName(n.nid);
            if (PstClass::GetNidType(n.nid) == 4) e.GetMessageSummary(n.nid);
        }
    }
}

}  // namespace

namespace {

TEST(FolderScanNames, SummaryFieldsFromATableContext) {
    // A contents table is a table context: its rows carry summary columns. The walk
    // goes through every row, so the last row's subject stands.
    FolderScanned s;
    ASSERT_TRUE(s.Scan(FolderScanSampleModel(), kFolderScanShapes[1]));
    std::uint64_t inbox = 0;
    for (const auto& n : s.e.m_vecNodes)
        if (n.nid == s.file.map.messageNids[0]) inbox = n.nidParent;
    ASSERT_NE(inbox, 0u);
    bool bPastEnd = false;
    auto block = s.e.ReadNodeBlock((inbox & ~std::uint64_t{0x1F}) | 0x0E, bPastEnd);
    ASSERT_TRUE(block);
    ASSERT_FALSE(block->bInternal);
    const qv::MessageSummary* sum =
        s.e.ParseMessageSummary(s.e.m_ppNamedPropList, block->bytes.data(),
                                static_cast<std::uint16_t>(block->bytes.size()), nullptr);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->m_strMessageClass, u"IPM.Note");
    EXPECT_TRUE(sum->m_strSubject == u"Lunch?" || sum->m_strSubject == u"Quarterly figures")
        << qv::text::ToUtf8(sum->m_strSubject);
    EXPECT_FALSE(sum->m_strSubmitTime.empty());
}

}  // namespace

namespace {

TEST(FolderScanNames, AStreamThatDoesNotInflateIsAnUnreadableNode) {
    // 4 KB layout: spoil the zlib stream of the first message's heap block. The summary
    // must never hold fields parsed out of half-inflated bytes: it is the row the folder's
    // contents table keeps of the message, and with that table spoilt too the failure one.
    qvfix::Model m = FolderScanSampleModel();
    m.folders[0].messages[0].body = std::u16string(3000, u'x');  // compressible
    qvfix::Options opt;
    opt.layout = qvfix::Layout::Unicode4K;
    qvfix::BuiltFile f = qvfix::Build(m, opt);
    const std::uint32_t nid = f.map.messageNids.at(0);
    std::uint64_t bid = 0;
    for (const auto& n : f.map.nodes)
        if (n.nid == nid) bid = n.bidData;
    const qvfix::BlockInfo* blk = nullptr;
    for (const auto& b : f.map.blocks)
        if (b.bid == bid) blk = &b;
    ASSERT_NE(blk, nullptr);
    ASSERT_NE(blk->storedSize, blk->rawSize) << "the block should be compressed";
    for (std::uint64_t k = blk->offset + blk->storedSize / 2; k < blk->offset + blk->storedSize - 4; ++k)
        f.bytes[k] ^= 0x5A;
    OpenedEngine o;
    ASSERT_TRUE(o.Open(f.bytes, 3));
    PstClass& e = o.engine;
    e.m_nFileType = 2;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    e.m_vecNodes = e.BuildFolderTree();
    const qv::MessageSummary* s = e.GetMessageSummary(nid);
    EXPECT_EQ(s->m_strSubject, u"Quarterly figures");
    EXPECT_EQ(s->m_strImportance, u"High");
    EXPECT_EQ(s->m_bRebuilt, 1);
    EXPECT_EQ(e.GetFolderName(nid), u"NID_TYPE_NORMAL_MESSAGE");
    // The other message still reads.
    EXPECT_EQ(e.GetMessageSummary(f.map.messageNids.at(1))->m_strSubject, u"Lunch?");
    EXPECT_EQ(e.GetMessageSummary(f.map.messageNids.at(1))->m_bRebuilt, 0);

    // The folder's contents table spoilt as well: nothing of the message's summary reads.
    const qvfix::NodeInfo* table = f.map.FindNode((f.map.FindNode(nid)->nidParent & ~0x1Fu) | 0x0E);
    ASSERT_NE(table, nullptr);
    const qvfix::BlockInfo* tableBlock = f.map.FindBlock(table->bidData);
    ASSERT_NE(tableBlock, nullptr);
    qvfix::ZeroRange(f.bytes, tableBlock->offset, tableBlock->storedSize);
    OpenedEngine o2;
    ASSERT_TRUE(o2.Open(f.bytes, 3));
    PstClass& e2 = o2.engine;
    e2.m_nFileType = 2;
    ASSERT_EQ(e2.LoadNodeBTree(), 1);
    ASSERT_EQ(e2.LoadBlockBTree(), 1);
    e2.m_vecNodes = e2.BuildFolderTree();
    s = e2.GetMessageSummary(nid);
    EXPECT_EQ(s->m_strSubject, u"unknown");
    EXPECT_EQ(s->m_strImportance, u"");
}

}  // namespace
