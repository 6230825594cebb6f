// Room tests/reader/recovery/: tests of the recovery scans.
// The Advanced scan's accounting against the file's own index: a page of either tree lost
// (zeroed, or damaged by random byte changes) is either read around or counted, the items
// whose data the rebuilt index lacks are counted, and a file whose end is merely missing
// or misstated counts no lost items.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "reader/messaging/item_readable.h"
#include "reader/recovery/layout_detect.h"
#include "reader/recovery/listed_item_account.h"
#include "tests/reader/recovery/scan_util.h"
#include "writers/save/item_encoder.h"

namespace {

using namespace qvtest;
using qv::PstClass;

constexpr int kScanAccountingMessages = 60;

qvfix::Model ScanAccountingMails(bool bEmbedded = false) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < kScanAccountingMessages; ++i) {
        auto mail = qvfix::Mail(u"Mail " + qv::text::FromUtf8(std::to_string(i)), u"Body");
        // A message attached to another: its heap is reached through a subnode only.
        if (bEmbedded && i % 10 == 0) {
            qvfix::Attachment a;
            a.fileName = u"inner.msg";
            a.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner", u"Inner body"));
            mail.attachments.push_back(a);
        }
        inbox.messages.push_back(mail);
    }
    return m;
}

// A few entries per B-tree page: several leaves under a root of one level.
qvfix::BuiltFile ScanAccountingBuild(qvfix::Layout layout, const qvfix::Model& m = ScanAccountingMails()) {
    qvfix::Options opt;
    opt.layout = layout;
    opt.btreeFanout = 12;
    return qvfix::Build(m, opt);
}

// The messages whose summary reads, by node id.
std::set<std::uint64_t> ReadableMessages(PstClass& e) {
    std::set<std::uint64_t> out;
    for (const qv::NodeRecord& r : e.m_vecNodes)
        if (PstClass::GetNidType(r.nid) == 4 && e.GetMessageSummary(r.nid)->m_strSubject != u"unknown")
            out.insert(r.nid);
    return out;
}

const qvfix::Layout kLayouts[] = {qvfix::Layout::Ansi, qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K};

TEST(PageScanAccounting, WholeFilesOfEveryLayoutAreWhole) {
    for (qvfix::Layout layout : kLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        const qvfix::BuiltFile f = ScanAccountingBuild(layout);
        ScanEngine x(layout == qvfix::Layout::Ansi);
        ASSERT_TRUE(x.Advanced(f.bytes, SettingOf(layout, qvfix::Encoding::None)));
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        EXPECT_TRUE(facts.Whole());
        EXPECT_TRUE(facts.bIndexAudited);
        // Every folder and message the file's node tree lists was accounted for (with the
        // store's own folders besides).
        EXPECT_GT(facts.cLiveItems, f.map.folderNids.size() + f.map.messageNids.size());
        EXPECT_EQ(ReadableMessages(x.e).size(), static_cast<std::size_t>(kScanAccountingMessages));
    }
}

// A leaf of either tree zeroed in a file of each layout: the scan reads what the leaf
// held from elsewhere, or says that a page of the index is lost, and where it is a block
// leaf, how many of the items the node tree lists have no data.
TEST(PageScanAccounting, AZeroedLeafIsReadOrCounted) {
    for (qvfix::Layout layout : kLayouts) {
        for (const bool bNodeTree : {true, false}) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(layout)) + (bNodeTree ? " node leaf" : " block leaf"));
            qvfix::BuiltFile f = ScanAccountingBuild(layout);
            const qvfix::PageInfo* root = nullptr;
            const qvfix::PageInfo* leaf = nullptr;
            for (const qvfix::PageInfo& p : f.map.pages) {
                if (p.nbt != bNodeTree) continue;
                if (p.root) root = &p;
                // The last leaf: in the node tree it lists messages.
                if (p.level == 0) leaf = &p;
            }
            ASSERT_NE(root, nullptr);
            ASSERT_NE(leaf, nullptr);
            if (bNodeTree) { ASSERT_EQ(root->level, 1); }  // the usual shape of a small file
            qvfix::ZeroPage(f, leaf->offset);

            ScanEngine x(layout == qvfix::Layout::Ansi);
            ASSERT_TRUE(x.Advanced(f.bytes, SettingOf(layout, qvfix::Encoding::None)));
            const qv::ScanFacts& facts = x.e.m_scanFacts;
            const std::size_t cRead = ReadableMessages(x.e).size();
            EXPECT_EQ(facts.cLostIndexPages, 1u);
            EXPECT_FALSE(facts.Whole());
            // The items listed without data are those the index lists: no deleted items.
            EXPECT_EQ(facts.cDeletedItemsWithoutData, 0u);
            if (bNodeTree) {
                EXPECT_LT(cRead, static_cast<std::size_t>(kScanAccountingMessages));  // no copy of the leaf survives
                EXPECT_EQ(facts.cItemsWithoutData, 0u);
            } else {
                // The items whose blocks the leaf listed (folders among them): counted, the
                // others read.
                EXPECT_GT(facts.cItemsWithoutData, 0u);
                EXPECT_GE(cRead + facts.cItemsWithoutData, static_cast<std::size_t>(kScanAccountingMessages));
            }
        }
    }
}

// Items of a rebuilt index that the file's own index no longer lists and whose data no
// block holds (deleted items whose data is gone, as the pages of an older node tree keep
// them): counted as rows without readable data, which leaves the file whole; a long list
// is counted from a spread share of it, in proportion.
TEST(PageScanAccounting, DeletedItemsWithoutDataAreCountedNotWarned) {
    constexpr std::uint64_t kDeleted = 5;
    for (qvfix::Layout layout : kLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        const qvfix::BuiltFile f = ScanAccountingBuild(layout);
        ScanEngine x(layout == qvfix::Layout::Ansi);
        ASSERT_TRUE(x.Advanced(f.bytes, SettingOf(layout, qvfix::Encoding::None)));
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        EXPECT_EQ(facts.cTreeItems, static_cast<std::uint64_t>(kScanAccountingMessages));
        EXPECT_EQ(facts.cDeletedItemsWithoutData, 0u);
        std::uint32_t inbox = 0;
        for (const qv::NodeRecord& r : x.e.m_vecNodes)
            if (PstClass::GetNidType(r.nid) == 2 && x.e.GetFolderName(r.nid) == u"Inbox")
                inbox = static_cast<std::uint32_t>(r.nid);
        ASSERT_NE(inbox, 0u);
        for (std::uint64_t k = 0; k < kDeleted; ++k) {
            qv::NodeRecord r;
            r.nid = ((0x7000 + k) << 5) | 4;
            r.bidData = 0x3FFF0000 + 4 * k;  // no block of the file
            r.nidParent = inbox;
            x.e.m_vecNodes.push_back(r);
        }
        x.e.LinkFolderTree();
        qv::AccountRowsWithoutData(x.e);
        EXPECT_EQ(facts.cTreeItems, kScanAccountingMessages + kDeleted);
        EXPECT_EQ(facts.cTreeItemsTried, facts.cTreeItems);
        EXPECT_EQ(facts.cDeletedItemsWithoutData, kDeleted);
        EXPECT_EQ(facts.cListedItemsWithoutData, 0u);
        EXPECT_TRUE(facts.Whole());
        // Every fifth row read: the one deleted item among them stands for five.
        qv::AccountRowsWithoutData(x.e, (kScanAccountingMessages + kDeleted) / 5);
        EXPECT_EQ(facts.cTreeItemsTried, (kScanAccountingMessages + kDeleted) / 5);
        EXPECT_EQ(facts.cDeletedItemsWithoutData, kDeleted);
    }
}

// Items the file's own index lists whose data does not read (their heaps and their folder's
// contents table zeroed, the index whole) are no deleted items, however long the list: the
// rows of a list longer than the share read are told apart one by one, not as the
// difference of two estimates. The deleted items among them are still told as such.
TEST(PageScanAccounting, ListedItemsWithoutDataAreNotDeleted) {
    constexpr int kMails = 700;  // more rows than the account reads
    for (qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Ansi, qvfix::Layout::Unicode4K}) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        qvfix::BuiltFile f = ScanAccountingBuild(layout, InboxOfMails(kMails));
        std::set<std::uint64_t> gone;
        for (const qvfix::NodeInfo& n : f.map.nodes)
            if ((n.nid & 0x1F) == 0x04 || (n.nid & 0x1F) == 0x0E) gone.insert(n.bidData);
        for (const qvfix::BlockInfo& b : f.map.blocks)
            if (gone.count(b.bid) != 0) qvfix::ZeroRange(f.bytes, b.offset, b.storedSize);
        ScanEngine x(layout == qvfix::Layout::Ansi);
        ASSERT_TRUE(x.Advanced(f.bytes, SettingOf(layout, qvfix::Encoding::None)));
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        EXPECT_EQ(facts.cTreeItems, static_cast<std::uint64_t>(kMails));
        EXPECT_LT(facts.cTreeItemsTried, facts.cTreeItems);
        EXPECT_EQ(facts.cDeletedItemsWithoutData, 0u);
        EXPECT_EQ(facts.cListedItemsWithoutData, static_cast<std::uint64_t>(kMails));
        EXPECT_FALSE(facts.Whole());
    }
}

// The Advanced account and the save judge each row alike: a mail whose own heap and whose
// folder's contents table are zeroed has nothing that reads and is counted (as an item the
// index lists, not a deleted one); one that keeps its recipient table, or an attachment
// whose data reads (in its own heap or in a block of its own), reads and is saved, as does
// every whole mail. One whose attachments keep their table row but whose data is lost (the
// block zeroed and gone from the index) holds nothing a form writes: it is counted too.
TEST(PageScanAccounting, TheAccountCountsTheRowsTheSaveDoesNotSave) {
    // Sizes no other block of the file has: an attachment's data past the size kept in
    // its heap is a block of its own.
    constexpr std::uint32_t kLostData = 5001, kReadData = 6007;
    for (qvfix::Layout layout : kLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        qvfix::Model m = InboxOfMails(6);
        auto& mails = m.folders.front().messages;
        mails[1].recipients.push_back({u"Jane Doe", u"jane@example.com"});
        qvfix::Attachment& att = mails[2].attachments.emplace_back();
        att.fileName = u"notes.txt";
        att.data = {'a', 'b'};
        for (int i = 0; i < 2; ++i) {
            qvfix::Attachment& lost = mails[3].attachments.emplace_back();
            lost.fileName = i ? u"lost2.bin" : u"lost1.bin";
            lost.data = qvfix::Bytes(kLostData, static_cast<std::uint8_t>('l' + i));
        }
        qvfix::Attachment& read = mails[4].attachments.emplace_back();
        read.fileName = u"kept.bin";
        read.data = qvfix::Bytes(kReadData, 'r');
        qvfix::BuiltFile f = ScanAccountingBuild(layout, m);
        std::set<std::uint64_t> gone;
        for (std::size_t k = 0; k < 5; ++k) gone.insert(f.map.FindNode(f.map.messageNids.at(k))->bidData);
        const std::uint32_t inbox = f.map.FindNode(f.map.messageNids.at(0))->nidParent;
        gone.insert(f.map.FindNode((inbox & ~0x1Fu) | 0x0E)->bidData);
        std::vector<std::uint64_t> lostData;
        for (const qvfix::BlockInfo& b : f.map.blocks)
            if (!b.internal && b.rawSize == kLostData) lostData.push_back(b.bid);
        ASSERT_EQ(lostData.size(), 2u);
        gone.insert(lostData.begin(), lostData.end());
        for (const qvfix::BlockInfo& b : f.map.blocks)
            if (gone.count(b.bid) != 0) qvfix::ZeroRange(f.bytes, b.offset, b.storedSize);
        ASSERT_EQ(qvfix::RemoveBbtEntries(f, lostData), 2u);
        ScanEngine x(layout == qvfix::Layout::Ansi);
        ASSERT_TRUE(x.Advanced(f.bytes, SettingOf(layout, qvfix::Encoding::None)));
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        EXPECT_EQ(facts.cTreeItems, 6u);
        EXPECT_EQ(facts.cListedItemsWithoutData, 2u);
        EXPECT_EQ(facts.cDeletedItemsWithoutData, 0u);
        std::size_t cNotSaved = 0;
        for (std::size_t k = 0; k < 6; ++k) {
            SCOPED_TRACE(k);
            qv::save::SaveItem item;
            item.llNode = x.e.FindNodeNumber(f.map.messageNids.at(k)).value_or(-1);
            ASSERT_GE(item.llNode, 0);
            std::uint64_t nid = 0;
            std::u16string reason;
            const bool bSaved = qv::save::ReadSaveItem(x.e, item, &nid, &reason) != nullptr;
            EXPECT_EQ(bSaved, k != 0 && k != 3);
            EXPECT_EQ(qv::ListedItemHasReadableData(x.e, f.map.messageNids.at(k)), bSaved);
            if (!bSaved) {
                EXPECT_EQ(reason, u"no readable data");
            }
            cNotSaved += bSaved ? 0 : 1;
        }
        EXPECT_EQ(cNotSaved, facts.cListedItemsWithoutData + facts.cDeletedItemsWithoutData);
    }
}

// A node leaf with one message's data block id damaged (a changed byte: the page fails its
// check): Advanced takes the other entries of the page and leaves that message out, having
// no block for it. It counts that one message as one the index lists that could not be
// listed, reading the page as it stands; a whole file counts none.
TEST(PageScanAccounting, AMessageTheIndexListsButNoRowShowsIsCounted) {
    for (qvfix::Layout layout : kLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        qvfix::BuiltFile f = ScanAccountingBuild(layout);
        {
            ScanEngine whole(layout == qvfix::Layout::Ansi);
            ASSERT_TRUE(whole.Advanced(f.bytes, SettingOf(layout, qvfix::Encoding::None)));
            EXPECT_EQ(whole.e.m_scanFacts.cItemsNotListed, 0u);
        }
        const qvfix::PageInfo* leaf = qvfix::MessageLeafWithSibling(f);
        ASSERT_NE(leaf, nullptr);
        const std::vector<std::uint64_t> nids = qvfix::NodeLeafNids(f, *leaf);
        std::size_t k = 0;
        while (k < nids.size() && (nids[k] & 0x1F) != 4) ++k;
        ASSERT_LT(k, nids.size());
        // The highest byte of the entry's data block id.
        const bool bAnsi = layout == qvfix::Layout::Ansi;
        f.bytes[leaf->offset + k * (bAnsi ? 16 : 32) + (bAnsi ? 7 : 15)] ^= 0x5A;
        ScanEngine x(bAnsi);
        ASSERT_TRUE(x.Advanced(f.bytes, SettingOf(layout, qvfix::Encoding::None)));
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        EXPECT_GE(facts.cLostIndexPages, 1u);
        EXPECT_EQ(facts.cItemsNotListed, 1u);
        EXPECT_EQ(ReadableMessages(x.e).size(), kScanAccountingMessages - 1u);
        EXPECT_FALSE(facts.Whole());
    }
}

// Random byte changes in a small file: every run either reads every message the whole file
// gives or its facts say what it could not read.
TEST(PageScanAccounting, RandomByteChangesAreReadOrSaid) {
    struct Case {
        qvfix::Layout layout;
        std::uint32_t seed;
        std::size_t cFlips;
    };
    const Case cases[] = {
        {qvfix::Layout::Unicode512, 1, 40},  {qvfix::Layout::Unicode512, 2, 40},
        {qvfix::Layout::Unicode512, 3, 200}, {qvfix::Layout::Ansi, 4, 40},
        {qvfix::Layout::Ansi, 5, 200},       {qvfix::Layout::Unicode4K, 6, 40},
        {qvfix::Layout::Unicode4K, 7, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(qvfix::LayoutName(c.layout)) + " seed " + std::to_string(c.seed));
        qvfix::BuiltFile f = ScanAccountingBuild(c.layout);
        const std::uint8_t setting = SettingOf(c.layout, qvfix::Encoding::None);
        const bool bAnsi = c.layout == qvfix::Layout::Ansi;
        // Past the header: a damaged header is the header check's matter.
        qvfix::FlipBytes(f.bytes, c.seed, c.cFlips, f.map.headerSize);
        ScanEngine x(bAnsi);
        if (!x.Advanced(f.bytes, setting)) continue;  // a failed scan says so itself
        if (ReadableMessages(x.e).size() >= static_cast<std::size_t>(kScanAccountingMessages)) continue;
        EXPECT_FALSE(x.e.m_scanFacts.Whole() && qv::FoundNodesReadable(x.e));
    }
}

// A file that lacks only its last byte, or whose header names an end past its own: every
// item reads, and no count of lost items is made up (the message heaps that no node
// reaches directly are those of embedded messages, not items of a missing part).
TEST(PageScanAccounting, AMissingEndCountsNoLostItems) {
    for (qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Ansi}) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        const qvfix::BuiltFile f = ScanAccountingBuild(layout, ScanAccountingMails(true));
        qvfix::Bytes cut = f.bytes;
        cut.pop_back();
        ScanEngine x(layout == qvfix::Layout::Ansi);
        ASSERT_TRUE(x.Advanced(cut, SettingOf(layout, qvfix::Encoding::None)));
        EXPECT_EQ(x.e.m_scanFacts.cbMissing, 1u);
        EXPECT_EQ(x.e.m_scanFacts.cUnlistedItems, 0u);
        // At most a page of the index that the cut itself spoiled is lost (a cut through
        // the BID's high byte, zero as read, spoils nothing).
        std::uint64_t cCut = 0;
        for (const qvfix::PageInfo& p : f.map.pages)
            if (p.offset + f.map.pageSize > cut.size()) ++cCut;
        EXPECT_LE(x.e.m_scanFacts.cLostIndexPages, cCut);
        EXPECT_EQ(ReadableMessages(x.e).size(), static_cast<std::size_t>(kScanAccountingMessages));

        // The whole file, its header's end field moved on by a page (the CRCs made anew).
        qvfix::Bytes moved = f.bytes;
        const bool bAnsi = layout == qvfix::Layout::Ansi;
        const std::size_t at = bAnsi ? 168 : 184;
        std::uint64_t eof = 0;
        for (std::size_t i = 0; i < (bAnsi ? 4u : 8u); ++i) eof |= std::uint64_t{moved[at + i]} << (8 * i);
        eof += 4096;
        for (std::size_t i = 0; i < (bAnsi ? 4u : 8u); ++i) moved[at + i] = static_cast<std::uint8_t>(eof >> (8 * i));
        auto putCrc = [&](std::size_t crcAt, std::size_t cb) {
            const std::uint32_t crc = qvfix::Crc32(moved.data() + 8, cb);
            for (std::size_t i = 0; i < 4; ++i) moved[crcAt + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        };
        putCrc(4, 471);
        if (!bAnsi) putCrc(524, 516);
        ScanEngine y(bAnsi);
        ASSERT_TRUE(y.Advanced(moved, SettingOf(layout, qvfix::Encoding::None)));
        EXPECT_EQ(y.e.m_scanFacts.cbMissing, 4096u);
        EXPECT_EQ(y.e.m_scanFacts.cUnlistedItems, 0u);
        EXPECT_EQ(y.e.m_scanFacts.cLostIndexPages, 0u);
    }
}

// A node leaf past the end of a file cut short: the unlisted items are counted again.
TEST(PageScanAccounting, NodePagesInTheMissingPartAreCounted) {
    qvfix::BuiltFile f = ScanAccountingBuild(qvfix::Layout::Unicode512);
    std::uint64_t lastLeaf = 0;
    for (const qvfix::PageInfo& p : f.map.pages)
        if (p.nbt && p.level == 0) lastLeaf = std::max(lastLeaf, p.offset);
    ASSERT_GT(lastLeaf, 0u);
    qvfix::Bytes cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(lastLeaf));
    ScanEngine x;
    ASSERT_TRUE(x.Advanced(cut, 0));
    const qv::ScanFacts& facts = x.e.m_scanFacts;
    EXPECT_GT(facts.cbMissing, 0u);
    EXPECT_GE(facts.cLostIndexPages, 1u);
    EXPECT_GE(facts.cLostNodePagesPastEnd, 1u);
}

}  // namespace
