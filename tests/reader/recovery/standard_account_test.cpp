// Room tests/reader/recovery/: tests of the recovery scans.
// The Standard scan's account of its node index: a node page directly under a one-level
// root that cannot be read costs its own nodes only; a node page read though its checksum
// fails, and what the index lists and the folder tree cannot show (a folder cut off from
// the root, data that cannot be read, a damaged node id) are counted; random byte changes
// end with what the undamaged file shows or with a count; the sample files are whole.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "reader/messaging/index_account.h"
#include "reader/messaging/item_readable.h"
#include "reader/messaging/listed_items.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

constexpr int kInbox = 40;

qvfix::Model StandardAccountMailModel() {
    qvfix::Model m = InboxOfMails(kInbox);
    auto& in = m.folders.front();
    in.AddFolder(u"Archive").messages.push_back(qvfix::Mail(u"Archived", u"Body"));
    m.AddFolder(u"Sent Items").messages.push_back(qvfix::Mail(u"Sent one", u"Body"));
    return m;
}

constexpr qvfix::Layout kStandardAccountLayouts[] = {qvfix::Layout::Ansi, qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K};

qvfix::Options OptionsFor(qvfix::Layout l, std::size_t fanout = 0) {
    qvfix::Options o;
    o.layout = l;
    o.encoding = l == qvfix::Layout::Unicode4K ? qvfix::Encoding::None : qvfix::Encoding::Permute;
    o.btreeFanout = fanout;
    return o;
}

std::uint8_t StandardAccountSetting(const qvfix::Options& o) { return SettingOf(o.layout, o.encoding); }

// The top folder, as the tree takes it: the first record that is its own parent.
std::int64_t StandardAccountRootOf(const PstClass& e) {
    for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i) {
        const qv::NodeRecord& r = e.m_vecNodes[i];
        if (r.nid == r.nidParent) return static_cast<std::int64_t>(i);
    }
    return -1;
}

// Folders and readable messages the tree shows, walked down its child links.
struct Shown {
    std::size_t cFolders = 0, cItems = 0;
    bool operator==(const Shown&) const = default;
};

Shown ShownBy(PstClass& e, std::int64_t root) {
    Shown out;
    std::vector<std::int64_t> stack{root};
    std::set<std::int64_t> seen;
    while (!stack.empty()) {
        const std::int64_t f = stack.back();
        stack.pop_back();
        if (f < 0 || static_cast<std::size_t>(f) >= e.m_vecNodes.size() || !seen.insert(f).second) continue;
        ++out.cFolders;
        for (std::int64_t c = e.m_vecNodes[f].iFirstChild; c >= 0 && static_cast<std::size_t>(c) < e.m_vecNodes.size();
             c = e.m_vecNodes[c].iNextSibling) {
            const std::uint64_t nid = e.m_vecNodes[c].nid;
            const int type = PstClass::GetNidType(nid);
            if (type == 2 || type == 3) stack.push_back(c);
            if (type == 4 && qv::IsReadableSummary(*e.GetMessageSummary(nid))) ++out.cItems;
            if (!seen.insert(-2 - c).second) break;  // a sibling chain that loops
        }
    }
    return out;
}

// A Standard scan of the bytes with its account; nullopt when the scan fails (which says
// so itself).
struct StandardAccountScanned {
    qv::ScanFacts facts;
    Shown shown;
};

std::optional<StandardAccountScanned> ScanStandard(const Bytes& b, qvfix::Layout l, std::uint8_t setting) {
    ScanEngine s(l == qvfix::Layout::Ansi);
    if (!s.Standard(b, setting)) return std::nullopt;
    const std::int64_t root = StandardAccountRootOf(s.e);
    if (root < 0) return std::nullopt;
    qv::NoteIndexAccount(s.e, root);
    return StandardAccountScanned{s.e.m_scanFacts, ShownBy(s.e, root)};
}

void ZeroNodeData(qvfix::BuiltFile& f, std::uint64_t nid) {
    const qvfix::NodeInfo* n = BuiltNode(f, nid);
    ASSERT_NE(n, nullptr);
    const qvfix::BlockInfo* b = BuiltBlock(f, n->bidData);
    ASSERT_NE(b, nullptr);
    qvfix::ZeroRange(f.bytes, b->offset, b->storedSize);
}

// A one-level node root whose leaves are all read but one, zeroed: the load goes on with
// the others, counts the page, and the tree shows every folder and item the others list.
TEST(StandardAccount, ZeroedLeafUnderOneLevelRootCostsItsOwnNodes) {
    for (qvfix::Layout l : kStandardAccountLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(l));
        const qvfix::Options opt = OptionsFor(l, 12);
        qvfix::BuiltFile f = qvfix::Build(StandardAccountMailModel(), opt);
        const auto whole = ScanStandard(f.bytes, l, StandardAccountSetting(opt));
        ASSERT_TRUE(whole);
        const qvfix::PageInfo* root = nullptr;
        for (const qvfix::PageInfo& p : f.map.pages)
            if (p.nbt && p.root) root = &p;
        ASSERT_TRUE(root && root->level == 1 && root->entries > 2);
        const qvfix::PageInfo* leaf = qvfix::MessageLeafWithSibling(f);
        ASSERT_NE(leaf, nullptr);
        const std::size_t cLost = qvfix::NodeLeafNids(f, *leaf).size();
        qvfix::ZeroPage(f, leaf->offset);

        ScanEngine s(l == qvfix::Layout::Ansi);
        ASSERT_TRUE(s.Standard(f.bytes, StandardAccountSetting(opt)));
        EXPECT_EQ(s.e.m_scanFacts.cBadIndexPages, 1u);
        EXPECT_EQ(s.e.m_scanFacts.cBadNodePages, 1u);
        EXPECT_FALSE(s.e.m_scanFacts.Whole());
        const std::int64_t top = StandardAccountRootOf(s.e);
        ASSERT_GE(top, 0);
        const Shown shown = ShownBy(s.e, top);
        EXPECT_EQ(shown.cItems, whole->shown.cItems - cLost);
        EXPECT_EQ(shown.cFolders, whole->shown.cFolders);
    }
}

// A node leaf whose entry count was lowered lists fewer nodes, all sound: nothing but its
// checksum tells of the ones it lost, and the scan counts it.
TEST(StandardAccount, NodePageFailingItsChecksumIsCounted) {
    for (qvfix::Layout l : kStandardAccountLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(l));
        const qvfix::Options opt = OptionsFor(l, 12);
        qvfix::BuiltFile f = qvfix::Build(StandardAccountMailModel(), opt);
        const qvfix::PageInfo* leaf = qvfix::MessageLeafWithSibling(f);
        ASSERT_TRUE(leaf && leaf->entries > 1);
        const std::size_t cEntAt = l == qvfix::Layout::Ansi ? 496 : l == qvfix::Layout::Unicode4K ? 4056 : 488;
        --f.bytes[leaf->offset + cEntAt];
        ScanEngine s(l == qvfix::Layout::Ansi);
        ASSERT_TRUE(s.Standard(f.bytes, StandardAccountSetting(opt)));
        EXPECT_EQ(s.e.m_scanFacts.cNodePagesFailingChecksum, 1u);
        EXPECT_EQ(s.e.m_scanFacts.cBadIndexPages, 0u);
        EXPECT_FALSE(s.e.m_scanFacts.Whole());
    }
}

// What the index lists that the tree cannot show is counted, with the share whose data
// cannot be read (where a rebuilt index may do no better); an item the tree lists whose
// data cannot be read is counted apart, never as one it cannot show, and one whose own
// properties are lost but whose folder's row still gives its envelope is read in part;
// damage the tree does not depend on (a hierarchy table: the tree follows the index's
// parent links) costs nothing.
TEST(StandardAccount, WhatTheTreeCannotShowIsCounted) {
    struct Case {
        const char* name;
        std::function<void(qvfix::BuiltFile&, std::uint64_t inbox, std::uint64_t mail)> damage;
        std::uint64_t cFolders, cItems, cUnread, cUnreadItems = 0, cInPart = 0;
    };
    const Case cases[] = {
        {"folder cut off from the root",
         [](qvfix::BuiltFile& f, std::uint64_t inbox, std::uint64_t) {
             ASSERT_TRUE(qvfix::SetNodeParent(f, inbox, 0x7FFFFFE2));
         },
         2, kInbox + 1, 0},
        {"folder's data zeroed", [](qvfix::BuiltFile& f, std::uint64_t inbox, std::uint64_t) { ZeroNodeData(f, inbox); },
         1, 0, 1},
        {"item's data zeroed", [](qvfix::BuiltFile& f, std::uint64_t, std::uint64_t mail) { ZeroNodeData(f, mail); },
         0, 0, 0, 0, 1},
        {"item's data and its folder's contents table zeroed",
         [](qvfix::BuiltFile& f, std::uint64_t inbox, std::uint64_t mail) {
             ZeroNodeData(f, mail);
             ZeroNodeData(f, (inbox & ~0x1FULL) | 0x0E);
         },
         0, 0, 1, 1},
        // Its row and its subnodes still read, as the save keeps it: read in part, not unread.
        {"item's block-index entry removed",
         [](qvfix::BuiltFile& f, std::uint64_t, std::uint64_t mail) {
             ASSERT_EQ(qvfix::RemoveBbtEntries(f, {f.map.FindNode(mail)->bidData}), 1u);
         },
         0, 0, 0, 0, 1},
        {"item's node id damaged",
         [](qvfix::BuiltFile& f, std::uint64_t, std::uint64_t mail) {
             ASSERT_TRUE(qvfix::SetNodeId(f, mail, (mail & ~0x1FULL) | 0x06));
         },
         0, 1, 0},
        {"hierarchy table zeroed",
         [](qvfix::BuiltFile& f, std::uint64_t inbox, std::uint64_t) { ZeroNodeData(f, (inbox & ~0x1FULL) | 0x0D); },
         0, 0, 0},
    };
    for (qvfix::Layout l : kStandardAccountLayouts) {
        const qvfix::Options opt = OptionsFor(l);
        const qvfix::BuiltFile healthy = qvfix::Build(StandardAccountMailModel(), opt);
        const auto whole = ScanStandard(healthy.bytes, l, StandardAccountSetting(opt));
        ASSERT_TRUE(whole);
        EXPECT_TRUE(whole->facts.Whole());
        EXPECT_EQ(whole->shown.cItems, kInbox + 2u);
        const std::uint64_t inbox = healthy.map.folderNids.front();
        const std::uint64_t mail = healthy.map.messageNids.front();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(l)) + ": " + c.name);
            qvfix::BuiltFile f = healthy;
            c.damage(f, inbox, mail);
            const auto r = ScanStandard(f.bytes, l, StandardAccountSetting(opt));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->facts.cUnshownFolders, c.cFolders);
            EXPECT_EQ(r->facts.cUnshownItems, c.cItems);
            EXPECT_EQ(r->facts.cUnshownUnread, c.cUnread);
            EXPECT_EQ(r->facts.cUnreadItems, c.cUnreadItems);
            EXPECT_EQ(r->facts.cItemsReadInPart, c.cInPart);
            EXPECT_EQ(r->facts.cReadInPartOwnBlockLost, std::string(c.name) == "item's block-index entry removed" ? 1u : 0u);
            EXPECT_EQ(r->facts.Whole(), c.cFolders + c.cItems + c.cUnreadItems + c.cInPart == 0);
            if (c.cFolders + c.cItems + c.cUnreadItems + c.cInPart == 0) { EXPECT_TRUE(r->shown == whole->shown); }
            // The counts never pass what the index lists and the tree does not show.
            EXPECT_LE(r->facts.cUnshownItems, r->facts.cIndexItems - std::min(r->facts.cIndexItems, r->shown.cItems));
            EXPECT_EQ(r->facts.cIndexItems, whole->facts.cIndexItems);
        }
    }
}

// An item of which nothing but its class reads: its summary shows a class, yet the save and
// the preview find no data in it. The account counts it as an item whose data could not be
// read, as the save counts it as not saved; the mails beside it read whole.
TEST(StandardAccount, AnItemOfNothingButItsClassIsCountedAsTheSaveCountsIt) {
    for (qvfix::Layout l : kStandardAccountLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(l));
        const qvfix::Options opt = OptionsFor(l);
        qvfix::Model m = StandardAccountMailModel();
        m.folders.front().messages.front().onlyClass = true;
        const qvfix::BuiltFile f = qvfix::Build(m, opt);
        ScanEngine s(l == qvfix::Layout::Ansi);
        ASSERT_TRUE(s.Standard(f.bytes, StandardAccountSetting(opt)));
        const std::int64_t root = StandardAccountRootOf(s.e);
        ASSERT_GE(root, 0);
        EXPECT_TRUE(qv::IsReadableSummary(*s.e.GetMessageSummary(f.map.messageNids.front())));
        EXPECT_FALSE(qv::ListedItemHasReadableData(s.e, f.map.messageNids.front()));
        EXPECT_TRUE(qv::ListedItemHasReadableData(s.e, f.map.messageNids.at(1)));
        qv::NoteIndexAccount(s.e, root);
        EXPECT_EQ(s.e.m_scanFacts.cUnreadItems, 1u);
        EXPECT_EQ(s.e.m_scanFacts.cItemsReadInPart, 0u);
        EXPECT_FALSE(s.e.m_scanFacts.Whole());
    }
}

// A few items read in part among many: every item of a list no longer than the share read
// is judged and the count is exact; of a longer one a sample is read, and the count is what
// the sample found, said with the sample's size (never scaled up to the list).
TEST(StandardAccount, ReadInPartIsCountedExactlyOrAsTheSamples) {
    for (qvfix::Layout l : kStandardAccountLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(l));
        const qvfix::Options opt = OptionsFor(l);
        qvfix::BuiltFile f = qvfix::Build(InboxOfMails(120), opt);
        for (std::size_t k : {10u, 50u, 90u}) ZeroNodeData(f, f.map.messageNids.at(k));
        ScanEngine s(l == qvfix::Layout::Ansi);
        ASSERT_TRUE(s.Standard(f.bytes, StandardAccountSetting(opt)));
        const std::int64_t root = StandardAccountRootOf(s.e);
        ASSERT_GE(root, 0);
        const qv::ScanFacts& facts = s.e.m_scanFacts;
        qv::NoteIndexAccount(s.e, root);
        EXPECT_EQ(facts.cItemsReadInPart, 3u);
        EXPECT_EQ(facts.cReadInPartTried, 0u);
        EXPECT_EQ(facts.cUnreadItems, 0u);
        qv::NoteIndexAccount(s.e, root, 40);
        EXPECT_EQ(facts.cReadInPartTried, 40u);
        EXPECT_LE(facts.cItemsReadInPart, 3u);
        EXPECT_EQ(facts.cReadInPartOf, facts.cIndexItems);
        EXPECT_EQ(facts.cUnreadItems, 0u);
    }
}

// Random byte changes in a small file, several seeds per layout: every Standard scan
// shows what the undamaged file shows, or fails, or ends with a count.
TEST(StandardAccount, RandomByteChangesAreReadOrCounted) {
    for (qvfix::Layout l : kStandardAccountLayouts) {
        const qvfix::Options opt = OptionsFor(l);
        const qvfix::BuiltFile healthy = qvfix::Build(StandardAccountMailModel(), opt);
        const auto whole = ScanStandard(healthy.bytes, l, StandardAccountSetting(opt));
        ASSERT_TRUE(whole);
        int cScanned = 0;
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(l)) + " seed " + std::to_string(seed));
            Bytes b = healthy.bytes;
            qvfix::FlipBytes(b, seed, 40, healthy.map.headerSize);
            const auto r = ScanStandard(b, l, StandardAccountSetting(opt));
            if (!r) continue;
            ++cScanned;
            EXPECT_TRUE(r->shown == whole->shown || !r->facts.Whole())
                << r->shown.cFolders << " folders, " << r->shown.cItems << " items; index " << r->facts.cIndexItems << " bad pages " << r->facts.cBadIndexPages;
        }
        EXPECT_GT(cScanned, 0);
    }
}

// Every sample file the Standard scan reads is whole: its index lists nothing the tree
// cannot show.
TEST(StandardAccount, SampleFilesAreWhole) {
    int cChecked = 0;
    for (const char* variant : {"Unicode", "ANSI"}) {
        for (const CorpusFile& cf : CorpusFiles(variant)) {
            SCOPED_TRACE(cf.path.string());
            const Bytes bytes = ReadAll(cf.path);
            const std::uint8_t setting = cf.crypt == "none" ? 0 : cf.crypt == "cyclic" ? 2 : 1;
            ScanEngine s(std::string(variant) == "ANSI");
            if (!s.Standard(bytes, setting)) continue;
            const std::int64_t root = StandardAccountRootOf(s.e);
            if (root < 0) continue;
            ++cChecked;
            qv::NoteIndexAccount(s.e, root);
            EXPECT_TRUE(s.e.m_scanFacts.Whole())
                << s.e.m_scanFacts.cUnshownFolders << " folders, " << s.e.m_scanFacts.cUnshownItems << " items";
        }
    }
    if (cChecked == 0) GTEST_SKIP() << "no sample files";
}

}  // namespace
