// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// The one rule of which children of a folder the item lists show, read through the engine
// on a built file: every message node whatever its class and name, sub-folders never, a
// message whose heap is gone with its folder's row, and one of which nothing reads as
// unreadable but listed; the items of a folder in sibling
// order, through a chain that loops or leaves the node vector.
#include <gtest/gtest.h>

#include <algorithm>

#include "reader/messaging/listed_items.h"
#include "tests/reader/recovery/scan_util.h"

using namespace qv;
using namespace qvtest;

TEST(NodeListing, ChildrenOfAFolder) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(qvfix::Mail(u"mail", u"x"));
    qvfix::ContactInfo ann;
    ann.displayName = u"Ann Lee";
    inbox.messages.push_back(qvfix::Contact(ann));
    inbox.messages.push_back(qvfix::DistList(u"Team", {}));
    qvfix::TaskInfo task;
    task.subject = u"plain task";
    inbox.messages.push_back(qvfix::Task(task));
    auto named = qvfix::Task(task);
    named.subject = u"named task";
    named.props.push_back(qvfix::PString(0x3001, u"A display name"));
    inbox.messages.push_back(named);
    inbox.messages.push_back(qvfix::Mail(u"lost", u"y"));
    inbox.AddFolder(u"Sub").messages.push_back(qvfix::Mail(u"gone", u"z"));

    qvfix::BuiltFile f = qvfix::Build(m);
    // The Inbox's last message has its heap zeroed: its summary is the row its folder's
    // contents table keeps of it. The sub-folder's message has its heap and that table
    // zeroed: its summary cannot be read.
    const auto zeroData = [&f](std::uint64_t nid) {
        const qvfix::NodeInfo* node = BuiltNode(f, nid);
        ASSERT_NE(node, nullptr);
        const qvfix::BlockInfo* block = BuiltBlock(f, node->bidData);
        ASSERT_NE(block, nullptr);
        qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
    };
    zeroData(f.map.messageNids.at(5));
    zeroData(f.map.messageNids.at(6));
    zeroData((BuiltNode(f, f.map.messageNids.at(6))->nidParent & ~0x1FULL) | 0x0E);

    ScanEngine s;
    ASSERT_TRUE(s.Standard(f.bytes, 0));
    struct Expect {
        std::uint32_t nid;
        NodeListing kind;
        std::u16string subject;
        std::uint8_t bRebuilt = 0;
    };
    const std::vector<Expect> expected{
        {f.map.messageNids.at(0), NodeListing::Listed, u"mail"},
        {f.map.messageNids.at(1), NodeListing::Listed, u""},
        {f.map.messageNids.at(2), NodeListing::Listed, u""},
        {f.map.messageNids.at(3), NodeListing::Listed, u"plain task"},
        {f.map.messageNids.at(4), NodeListing::Listed, u"named task"},
        {f.map.messageNids.at(5), NodeListing::Listed, u"lost", 1},
        {f.map.messageNids.at(6), NodeListing::Unreadable, u""},
    };
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.nid);
        const NodeListingResult r = ReadNodeListing(s.e, x.nid);
        EXPECT_EQ(r.kind, x.kind);
        EXPECT_EQ(r.summary.m_bRebuilt, x.bRebuilt);
        if (!x.subject.empty()) {
            EXPECT_EQ(r.summary.m_strSubject, x.subject);
        }
    }
    for (std::uint32_t folder : f.map.folderNids)
        EXPECT_EQ(ReadNodeListing(s.e, folder).kind, NodeListing::NotMessage);

    // The items of the Inbox: the six messages in order, the sub-folder left out.
    const auto index = [&](std::uint64_t nid) {
        for (std::size_t i = 0; i < s.e.m_vecNodes.size(); ++i)
            if (s.e.m_vecNodes[i].nid == nid) return static_cast<std::int64_t>(i);
        return std::int64_t{-1};
    };
    std::int64_t llInbox = -1;
    for (std::uint32_t folder : f.map.folderNids)
        if (s.e.GetFolderName(folder) == u"Inbox") llInbox = index(folder);
    ASSERT_GE(llInbox, 0);
    std::vector<std::int64_t> expectedItems;
    for (std::size_t i = 0; i < 6; ++i) expectedItems.push_back(index(f.map.messageNids.at(i)));
    std::vector<std::int64_t> items = FolderItemNodes(s.e, llInbox);
    std::sort(items.begin(), items.end());
    std::vector<std::int64_t> sortedExpected = expectedItems;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(items, sortedExpected);
    // A chain whose last link goes back to its first ends there; one that leaves the
    // vector ends at once; a record out of range has no items.
    auto& nodes = s.e.m_vecNodes;
    std::int64_t last = nodes[static_cast<std::size_t>(llInbox)].iFirstChild;
    while (nodes[static_cast<std::size_t>(last)].iNextSibling >= 0) last = nodes[static_cast<std::size_t>(last)].iNextSibling;
    nodes[static_cast<std::size_t>(last)].iNextSibling = nodes[static_cast<std::size_t>(llInbox)].iFirstChild;
    EXPECT_EQ(FolderItemNodes(s.e, llInbox).size(), 6u);
    nodes[static_cast<std::size_t>(last)].iNextSibling = static_cast<std::int64_t>(nodes.size());
    EXPECT_EQ(FolderItemNodes(s.e, llInbox).size(), 6u);
    EXPECT_TRUE(FolderItemNodes(s.e, -1).empty());
    EXPECT_TRUE(FolderItemNodes(s.e, static_cast<std::int64_t>(nodes.size())).empty());
}

TEST(NodeListing, ItemNodesByTypeAndName) {
    struct Case {
        std::uint64_t nid;
        std::u16string name;
        bool item;
    };
    const Case cases[] = {
        {0x200024, u"", true},                          // a message, whatever its name
        {0x200024, u"A display name", true},
        {0x8022, u"Inbox", false},                      // a folder
        {0x8022, u"NID_TYPE_NORMAL_MESSAGE", true},     // a folder the engine names a message
        {0x8023, u"NID_TYPE_NORMAL_MESSAGE", true},     // a search folder so named
        {0x200028, u"NID_TYPE_NORMAL_MESSAGE", false},  // an associated item
        {0x200025, u"", false},                         // an attachment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nid);
        EXPECT_EQ(IsItemNodeByName(c.nid, c.name), c.item);
        bool bAsked = false;
        EXPECT_EQ(IsItemNode(c.nid, [&](std::uint64_t) { bAsked = true; return c.name; }), c.item);
        // Only folder-typed nodes are named.
        const int type = static_cast<int>(c.nid & 0x1F);
        EXPECT_EQ(bAsked, type == 2 || type == 3);
    }
}

TEST(NodeListing, CarvedItemsTheDeepListSkips) {
    MessageSummary s;
    EXPECT_TRUE(IsSkippedCarvedItem(s));
    s.m_strMessageClass = u"IPM.Note";
    EXPECT_FALSE(IsSkippedCarvedItem(s));
    for (const char16_t* subject : {u"\u0001\u0001IPM.Configuration.RssRule", u"Messages",
                                    u"IPM.Microsoft.PendingChange.MigrateLabels", u"IPM.Microsoft.MigrationStatus"}) {
        s.m_strSubject = subject;
        EXPECT_TRUE(IsSkippedCarvedItem(s));
    }
    s.m_strSubject = u"IPM.Configuration.RssRule";  // without the two marker characters
    EXPECT_FALSE(IsSkippedCarvedItem(s));
}
