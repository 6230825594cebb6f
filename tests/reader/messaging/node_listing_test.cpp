// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// The one rule of which children of a folder the item lists show, read through the engine
// on a built file: mail, contact and list by their class, a message of another class by
// its missing display name, sub-folders never, and a message whose heap is gone as
// unreadable.
#include <gtest/gtest.h>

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
    inbox.AddFolder(u"Sub");

    qvfix::BuiltFile f = qvfix::Build(m);
    // The last message's heap is zeroed: its summary cannot be read.
    const qvfix::NodeInfo* lost = BuiltNode(f, f.map.messageNids.at(5));
    ASSERT_NE(lost, nullptr);
    const qvfix::BlockInfo* block = BuiltBlock(f, lost->bidData);
    ASSERT_NE(block, nullptr);
    qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);

    ScanEngine s;
    ASSERT_TRUE(s.Standard(f.bytes, 0));
    struct Expect {
        std::uint32_t nid;
        NodeListing kind;
        std::u16string subject;
    };
    const std::vector<Expect> expected{
        {f.map.messageNids.at(0), NodeListing::Listed, u"mail"},
        {f.map.messageNids.at(1), NodeListing::Listed, u""},
        {f.map.messageNids.at(2), NodeListing::Listed, u""},
        {f.map.messageNids.at(3), NodeListing::Listed, u"plain task"},
        {f.map.messageNids.at(4), NodeListing::NotMessage, u""},
        {f.map.messageNids.at(5), NodeListing::Unreadable, u""},
    };
    for (const Expect& x : expected) {
        SCOPED_TRACE(x.nid);
        const NodeListingResult r = ReadNodeListing(s.e, x.nid);
        EXPECT_EQ(r.kind, x.kind);
        if (!x.subject.empty()) {
            EXPECT_EQ(r.summary.m_strSubject, x.subject);
        }
    }
    for (std::uint32_t folder : f.map.folderNids)
        EXPECT_EQ(ReadNodeListing(s.e, folder).kind, NodeListing::NotMessage);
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
