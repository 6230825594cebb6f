// Room tests/reader/recovery/: tests of the recovery scans.
// Shapes the accounts once missed: Deep counts a listed item found only when its carved
// heap gives a message of the list (associated messages too), and a block whose trailer
// CRC alone is wrong still decodes; a root folder whose parent link names a node that is
// not a folder stays the root, so Advanced and Standard show what lies below it.
#include <gtest/gtest.h>

#include <set>

#include "reader/recovery/deep_account.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

constexpr int kAccountMessages = 10;

qvfix::Model TenMails() { return InboxOfMails(kAccountMessages); }

struct AccountShape {
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};
const AccountShape kAccountShapes[] = {
    {qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
    {qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {qvfix::Layout::Ansi, qvfix::Encoding::None},
};

std::string NameOf(const AccountShape& s) {
    return std::string(qvfix::LayoutName(s.layout)) + " encoding " + std::to_string(int(s.encoding));
}

// Deep mode as the scan driver lists it: a hit is a message when its summary has a class
// or a subject. Answers the subjects listed; the listing is then noted in the account.
std::multiset<std::u16string> DeepSubjects(ScanEngine& x, const qvfix::Bytes& b, std::uint8_t setting) {
    std::multiset<std::u16string> out;
    if (!x.Write(b)) return out;
    const std::vector<qv::DeepScanHit> hits = x.e.CarvePropertyContexts(setting);
    std::vector<bool> listed(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const qv::MessageSummary* s = x.e.ReadSummaryAt(hits[i].ib, hits[i].cb);
        listed[i] = s && (!s->m_strMessageClass.empty() || !s->m_strSubject.empty());
        if (listed[i]) out.insert(s->m_strSubject);
    }
    qv::NoteDeepListing(x.e, listed);
    return out;
}

std::uint64_t TrailerOf(const qvfix::BuiltFile& f, const qvfix::BlockInfo& block) {
    const std::uint64_t cbTrailer = f.map.layout == qvfix::Layout::Ansi ? 12 : 16;
    return block.offset + (block.storedSize + cbTrailer + 63) / 64 * 64 - cbTrailer;
}

// The cases: what is done to the file, and what Deep must then count.
TEST(AccountShapes, DeepCountsWhatItLists) {
    enum Change {
        kNone,            // whole: nothing counted
        kUnlistedHeap,    // a message whose heap carves but has no class or subject
        kAssociatedLost,  // an associated message's heap zeroed
        kTrailerCrcBit,   // one bit of a message block's trailer CRC, the data whole
    };
    struct Case {
        Change change;
        std::size_t cListed;      // messages Deep lists (the store's own items aside)
        std::uint64_t cNotFound;  // folders and messages counted as not found
    };
    const Case cases[] = {
        {kNone, kAccountMessages + 1, 0},
        {kUnlistedHeap, kAccountMessages, 1},
        {kAssociatedLost, kAccountMessages, 1},
        {kTrailerCrcBit, kAccountMessages + 1, 0},
    };
    for (const AccountShape& s : kAccountShapes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(NameOf(s) + " change " + std::to_string(int(c.change)));
            qvfix::Model m = TenMails();
            qvfix::Folder& inbox = m.folders[0];
            qvfix::Message odd = qvfix::Mail(u"Odd", u"Body");
            if (c.change == kUnlistedHeap) odd.messageClass = odd.subject = u"";
            // The hidden item of a folder: an associated message, which Deep lists too.
            qvfix::Message assoc = qvfix::Mail(u"Hidden view", u"");
            assoc.messageClass = u"IPM.Microsoft.FolderDesign.NamedView";
            (c.change == kUnlistedHeap ? inbox.messages : inbox.associated).push_back(
                c.change == kUnlistedHeap ? odd : assoc);
            qvfix::Options opt;
            opt.layout = s.layout;
            opt.encoding = s.encoding;
            qvfix::BuiltFile f = qvfix::Build(m, opt);
            if (c.change == kAssociatedLost || c.change == kTrailerCrcBit) {
                std::uint64_t nid = f.map.messageNids[3];
                if (c.change == kAssociatedLost)
                    for (const qvfix::NodeInfo& n : f.map.nodes)
                        if ((n.nid & 0x1F) == 0x08) nid = n.nid;
                const qvfix::NodeInfo* node = f.map.FindNode(nid);
                ASSERT_NE(node, nullptr);
                const qvfix::BlockInfo* block = f.map.FindBlock(node->bidData);
                ASSERT_NE(block, nullptr);
                if (c.change == kAssociatedLost) qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
                else f.bytes[TrailerOf(f, *block) + (s.layout == qvfix::Layout::Ansi ? 8 : 4)] ^= 0x01;
            }
            ScanEngine x(s.layout == qvfix::Layout::Ansi);
            const auto listed = DeepSubjects(x, f.bytes, SettingOf(s.layout, s.encoding));
            std::size_t cMessages = 0;
            for (const std::u16string& subject : listed) cMessages += subject.rfind(u"Mail ", 0) == 0 || subject == u"Odd" ||
                                                                     subject == u"Hidden view";
            EXPECT_EQ(cMessages, c.cListed);
            if (c.change == kTrailerCrcBit) { EXPECT_EQ(listed.count(u"Mail 3"), 1u); }
            const qv::ScanFacts& facts = x.e.m_scanFacts;
            EXPECT_TRUE(facts.bDeepAudited);
            EXPECT_EQ(facts.cDeepItemsNotFound, c.cNotFound);
            EXPECT_EQ(facts.Whole(), c.cNotFound == 0);
            // Associated messages are among the items looked for.
            EXPECT_GE(facts.cDeepListedItems, f.map.folderNids.size() + f.map.messageNids.size() + 1);
        }
    }
}

// The listing is noted once: a second note, or one without an accounting, changes nothing.
TEST(AccountShapes, ADeepListingIsNotedOnce) {
    const AccountShape s = kAccountShapes[0];
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    const qvfix::BuiltFile f = qvfix::Build(TenMails(), opt);
    ScanEngine x;
    DeepSubjects(x, f.bytes, SettingOf(s.layout, s.encoding));
    EXPECT_EQ(x.e.m_scanFacts.cDeepItemsNotFound, 0u);
    qv::NoteDeepListing(x.e, {});  // as if nothing had been listed: the marks are gone
    EXPECT_EQ(x.e.m_scanFacts.cDeepItemsNotFound, 0u);
}

// Messages reached from the top folder (the first record that is its own parent and has
// a child) down the child links.
std::size_t MessagesUnderRoot(const qv::PstClass& e) {
    const auto& nodes = e.m_vecNodes;
    std::int64_t root = -1;
    for (std::size_t i = 1; i < nodes.size() && root < 0; ++i)
        if (nodes[i].nid == nodes[i].nidParent && nodes[i].iFirstChild != qv::kNoLink) root = static_cast<std::int64_t>(i);
    if (root < 0) return 0;
    std::size_t cMessages = 0;
    std::vector<std::int64_t> stack{nodes[static_cast<std::size_t>(root)].iFirstChild};
    std::set<std::int64_t> seen;
    while (!stack.empty()) {
        const std::int64_t i = stack.back();
        stack.pop_back();
        if (i < 0 || static_cast<std::size_t>(i) >= nodes.size() || !seen.insert(i).second) continue;
        const qv::NodeRecord& n = nodes[static_cast<std::size_t>(i)];
        stack.push_back(n.iNextSibling);
        const int type = qv::PstClass::GetNidType(n.nid);
        if (type == 4) ++cMessages;
        if (type == 2 || type == 3) stack.push_back(n.iFirstChild);
    }
    return cMessages;
}

// The root folder's parent link names the name-to-id map (0x61), no folder: the root is
// still the top of the tree in Advanced and Standard, with every message below it.
TEST(AccountShapes, ARootWhoseParentIsNoFolderStaysTheRoot) {
    for (const AccountShape& s : kAccountShapes) {
        SCOPED_TRACE(NameOf(s));
        qvfix::Options opt;
        opt.layout = s.layout;
        opt.encoding = s.encoding;
        qvfix::BuiltFile f = qvfix::Build(TenMails(), opt);
        ASSERT_TRUE(qvfix::SetNodeParent(f, 0x122, 0x61));
        const bool bAnsi = s.layout == qvfix::Layout::Ansi;
        ScanEngine adv(bAnsi);
        ASSERT_TRUE(adv.Advanced(f.bytes, SettingOf(s.layout, s.encoding)));
        EXPECT_EQ(MessagesUnderRoot(adv.e), std::size_t{kAccountMessages});
        ScanEngine std(bAnsi);
        ASSERT_TRUE(std.Standard(f.bytes, SettingOf(s.layout, s.encoding)));
        EXPECT_EQ(MessagesUnderRoot(std.e), std::size_t{kAccountMessages});
    }
}

}  // namespace
