// Room tests/reader/recovery/: tests of the recovery scans.
// Parent links that lead nowhere a folder shows (a message that names itself, messages
// that name each other, a message under a message, a folder other than the root that
// names itself) and node ids damaged in a leaf (the
// index's end marker, an id of a kind no folder holds): Standard counts the messages it
// cannot show; Advanced lists each of them (under Lost & Found) or counts it, so that
// what it lists and counts together is what the file holds.
#include <gtest/gtest.h>

#include <set>

#include "reader/messaging/index_account.h"
#include "reader/messaging/listed_items.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

constexpr int kMails = 12;

// The top folder as the trees take it: the first folder that is its own parent and has a child.
std::int64_t TopOf(const PstClass& e) {
    for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i) {
        const qv::NodeRecord& r = e.m_vecNodes[i];
        const int type = PstClass::GetNidType(r.nid);
        if ((type == 2 || type == 3) && r.nid == r.nidParent && r.iFirstChild != qv::kNoLink)
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

// The items the listing gives for every folder below the given ones (each walked once).
std::size_t ListedBelow(PstClass& e, std::vector<std::int64_t> stack) {
    std::size_t cItems = 0;
    std::set<std::int64_t> seen;
    const auto& nodes = e.m_vecNodes;
    while (!stack.empty()) {
        const std::int64_t f = stack.back();
        stack.pop_back();
        if (f < 0 || static_cast<std::size_t>(f) >= nodes.size() || !seen.insert(f).second) continue;
        cItems += qv::FolderItemNodes(e, f).size();
        std::set<std::int64_t> chain;
        for (std::int64_t c = nodes[f].iFirstChild; c >= 0 && static_cast<std::size_t>(c) < nodes.size() &&
                                                    chain.insert(c).second;
             c = nodes[c].iNextSibling) {
            const int type = PstClass::GetNidType(nodes[c].nid);
            if (type == 2 || type == 3) stack.push_back(c);
        }
    }
    return cItems;
}

enum class Damage {
    None,
    SelfParent,     // a message's parent link names the message itself
    ParentLoop,     // two messages name each other as parent
    UnderMessage,   // a message's parent link names another message
    EndMarker,      // a message's id in the middle of its leaf replaced by the index's end marker
    DamagedIdKind,  // a message's id turned into one of a kind no folder holds
    FolderSelfParent,  // the messages' folder (not the root) names itself as its parent
};

struct Case {
    const char* name;
    Damage damage;
    std::uint64_t cStandardUnshown;  // messages Standard counts as not shown
    std::uint64_t cAdvancedCounted;  // of them, those Advanced counts rather than lists
};

const Case kCases[] = {
    {"whole", Damage::None, 0, 0},
    {"self-parent", Damage::SelfParent, 1, 0},
    {"parent loop", Damage::ParentLoop, 2, 0},
    {"under a message", Damage::UnderMessage, 1, 0},
    {"end marker mid-leaf", Damage::EndMarker, 1, 1},
    {"damaged id kind", Damage::DamagedIdKind, 1, 1},
    {"folder self-parent", Damage::FolderSelfParent, kMails, 0},
};

void Apply(qvfix::BuiltFile& f, Damage d) {
    const auto& m = f.map.messageNids;
    ASSERT_GE(m.size(), 6u);
    const auto nid32 = [](std::uint64_t nid) { return static_cast<std::uint32_t>(nid); };
    switch (d) {
    case Damage::None:
        break;
    case Damage::SelfParent:
        ASSERT_TRUE(qvfix::SetNodeParent(f, m[3], nid32(m[3])));
        break;
    case Damage::ParentLoop:
        ASSERT_TRUE(qvfix::SetNodeParent(f, m[3], nid32(m[4])));
        ASSERT_TRUE(qvfix::SetNodeParent(f, m[4], nid32(m[3])));
        break;
    case Damage::UnderMessage:
        ASSERT_TRUE(qvfix::SetNodeParent(f, m[3], nid32(m[4])));
        break;
    case Damage::EndMarker:
        // An ANSI leaf holds the marker's low 32 bits: a damaged id all the same.
        ASSERT_TRUE(qvfix::SetNodeId(f, m[5], PstClass::kIndexSentinel));
        break;
    case Damage::DamagedIdKind:
        ASSERT_TRUE(qvfix::SetNodeId(f, m[5], (m[5] & ~std::uint64_t{0x1F}) | 0x06));
        break;
    case Damage::FolderSelfParent:
        ASSERT_TRUE(qvfix::SetNodeParent(f, f.map.folderNids.at(0), f.map.folderNids.at(0)));
        break;
    }
}

TEST(LoopedLinks, AdvancedListsOrCountsWhatStandardCounts) {
    for (qvfix::Layout l : {qvfix::Layout::Unicode512, qvfix::Layout::Ansi, qvfix::Layout::Unicode4K}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(l)) + ", " + c.name);
            qvfix::Options opt;
            opt.layout = l;
            opt.encoding = l == qvfix::Layout::Unicode4K ? qvfix::Encoding::None : qvfix::Encoding::Permute;
            qvfix::BuiltFile f = qvfix::Build(InboxOfMails(kMails), opt);
            Apply(f, c.damage);
            const std::uint8_t setting = SettingOf(l, opt.encoding);
            const bool bAnsi = l == qvfix::Layout::Ansi;

            ScanEngine std(bAnsi);
            ASSERT_TRUE(std.Standard(f.bytes, setting));
            const std::int64_t stdTop = TopOf(std.e);
            ASSERT_GE(stdTop, 0);
            qv::NoteIndexAccount(std.e, stdTop);
            const std::size_t cStandardListed = ListedBelow(std.e, {stdTop});
            EXPECT_EQ(std.e.m_scanFacts.cUnshownItems, c.cStandardUnshown);
            EXPECT_EQ(cStandardListed + c.cStandardUnshown, std::size_t{kMails});

            ScanEngine adv(bAnsi);
            ASSERT_TRUE(adv.Advanced(f.bytes, setting));
            const std::int64_t advTop = TopOf(adv.e);
            ASSERT_GE(advTop, 0);
            // The tree from the top, and Lost & Found (record 0) beside it.
            const std::size_t cUnderTop = ListedBelow(adv.e, {advTop});
            const std::size_t cAdvancedListed = ListedBelow(adv.e, {advTop, 0});
            const qv::ScanFacts& facts = adv.e.m_scanFacts;
            EXPECT_EQ(facts.cItemsOfDamagedId, c.cAdvancedCounted);
            EXPECT_EQ(cAdvancedListed + facts.cItemsOfDamagedId, std::size_t{kMails});
            // What Standard shows, Advanced shows in the same place; what it lists beyond
            // that lies under Lost & Found.
            EXPECT_EQ(cUnderTop, cStandardListed);
            EXPECT_EQ(cAdvancedListed - cUnderTop + facts.cItemsOfDamagedId, c.cStandardUnshown);
            EXPECT_EQ(facts.Whole(), c.cAdvancedCounted == 0);
        }
    }
}

// A ring of parent links through every message of a node leaf (each names the next, the
// last the first): Advanced lists the whole leaf under Lost & Found, nothing hidden below
// a message.
TEST(LoopedLinks, ARingThroughALeafIsListedWhole) {
    qvfix::Options opt;
    opt.layout = qvfix::Layout::Unicode512;
    opt.encoding = qvfix::Encoding::None;
    opt.btreeFanout = 6;
    qvfix::BuiltFile f = qvfix::Build(InboxOfMails(30), opt);
    const qvfix::PageInfo* leaf = qvfix::MessageLeafWithSibling(f);
    ASSERT_NE(leaf, nullptr);
    const std::vector<std::uint64_t> ring = qvfix::NodeLeafNids(f, *leaf);
    ASSERT_GE(ring.size(), 3u);
    for (std::size_t k = 0; k < ring.size(); ++k)
        ASSERT_TRUE(qvfix::SetNodeParent(f, ring[k], static_cast<std::uint32_t>(ring[(k + 1) % ring.size()])));

    ScanEngine std;
    ASSERT_TRUE(std.Standard(f.bytes, 0));
    qv::NoteIndexAccount(std.e, TopOf(std.e));
    EXPECT_EQ(std.e.m_scanFacts.cUnshownItems, ring.size());

    ScanEngine adv;
    ASSERT_TRUE(adv.Advanced(f.bytes, 0));
    EXPECT_EQ(ListedBelow(adv.e, {0}), ring.size());
    EXPECT_EQ(ListedBelow(adv.e, {TopOf(adv.e), 0}), std::size_t{30});
    EXPECT_TRUE(adv.e.m_scanFacts.Whole());
}

}  // namespace
