// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
#include <gtest/gtest.h>

#include <set>

#include "reader/PstClass.h"
#include "tests/reader/ltp/heap_sample.h"

using namespace qv;
using namespace qvtest;

namespace {

// A node as the tests feed it: its own id and its parent's id. A root names itself as its parent.
struct N {
    std::uint64_t nid;
    std::uint32_t nidParent;
};

// An engine whose node vector holds the placeholder record 0 and then the given nodes,
// with the node index filled as the B-tree load leaves it (first node of an id wins).
void Fill(PstClass& e, const std::vector<N>& nodes) {
    // Both containers are cleared so that a reused engine starts from the placeholder alone. Every
    // record starts with kNoLink in all three link fields.
    e.m_vecNodes.clear();
    e.m_mapNodeIndex.clear();
    NodeRecord dummy;
    dummy.iFirstChild = dummy.iParent = dummy.iNextSibling = kNoLink;
    e.m_vecNodes.push_back(dummy);
    for (const N& n : nodes) {
        NodeRecord r = dummy;
        r.nid = n.nid;
        r.nidParent = n.nidParent;
        // The stored index is the position the record is about to take, so the first given node
        // gets index 1. emplace leaves an existing entry in place, which is why the first node of
        // a repeated id wins.
        e.m_mapNodeIndex.emplace(n.nid, static_cast<std::int32_t>(e.m_vecNodes.size()));
        e.m_vecNodes.push_back(r);
    }
}

// Lists a record's children in chain order: it starts at the first child and follows next-sibling
// links until kNoLink.
std::vector<std::int64_t> Children(const PstClass& e, std::int64_t parent) {
    std::vector<std::int64_t> out;
    for (std::int64_t c = e.m_vecNodes[parent].iFirstChild; c != kNoLink;
         c = e.m_vecNodes[c].iNextSibling) {
        out.push_back(c);
        // More children than records means the chain revisits a record. The walk stops there, and
        // the overlong list makes the caller's check fail.
        if (out.size() > e.m_vecNodes.size()) break;  // a loop: the test fails below
    }
    return out;
}

// Nodes reachable from record 0 and from the roots (nid == nidParent), each counted once.
std::size_t Reachable(const PstClass& e) {
    std::set<std::int64_t> seen;
    std::vector<std::int64_t> stack{0};
    // Roots are added as starting points because the linker puts them in no chain. For example,
    // root 0x122 at index 1 is pushed here.
    for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i)
        if (e.m_vecNodes[i].nid == e.m_vecNodes[i].nidParent) stack.push_back(i);
    while (!stack.empty()) {
        auto n = stack.back();
        stack.pop_back();
        // SIZE_MAX never equals a vector size, so a record reached twice fails the caller's
        // equality check.
        if (!seen.insert(n).second) return SIZE_MAX;  // met twice: not a tree
        for (auto c : Children(e, n)) stack.push_back(c);
    }
    return seen.size();
}

}  // namespace

// The indices are root 1, A 2 and B 3. B is linked after A and goes to the head of the root's
// chain, so the chain reads 3 then 2.
TEST(FolderTree, SiblingsAreChainedInReverseAndTheRootStaysUnlinked) {
    PstClass e;
    Fill(e, {{0x122, 0x122}, {0x8022, 0x122}, {0x8042, 0x122}});  // root, A, B
    auto linked = e.BuildFolderTree();
    ASSERT_EQ(linked.size(), 4u);
    EXPECT_EQ(e.m_vecNodes[1].iFirstChild, 3);  // B first
    EXPECT_EQ(e.m_vecNodes[3].iNextSibling, 2);
    EXPECT_EQ(e.m_vecNodes[2].iNextSibling, kNoLink);
    EXPECT_EQ(e.m_vecNodes[2].iParent, 1);
    EXPECT_EQ(e.m_vecNodes[1].iNextSibling, kNoLink);  // the root is not anyone's child
    EXPECT_EQ(e.m_vecNodes[1].iParent, 1);             // it may point at itself
    EXPECT_EQ(e.m_vecNodes[0].iFirstChild, kNoLink);
    EXPECT_EQ(linked[1].iFirstChild, 3);  // the answer is the linked vector
    // Linking empties the node index, which is why the twice-linking test refills it before its
    // second pass.
    EXPECT_TRUE(e.m_mapNodeIndex.empty());
}

TEST(FolderTree, OrphansGoUnderThePlaceholderRecord) {
    PstClass e;
    Fill(e, {{0x122, 0x122}, {0x8022, 0x9999}, {0x200024, 0x8022}, {0x8042, 0x7777}});
    e.BuildFolderTree();
    // 0x8022 (index 2) and 0x8042 (index 4) name parents that no node has, so both go under record
    // 0, the later one first. 0x200024 still finds 0x8022 and sits under index 2.
    EXPECT_EQ(Children(e, 0), (std::vector<std::int64_t>{4, 2}));
    EXPECT_EQ(Children(e, 2), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(e.m_vecNodes[2].iParent, 0);
}

TEST(FolderTree, LinkingTwiceGivesTheSameTree) {
    PstClass e;
    Fill(e, {{0x122, 0x122}, {0x8022, 0x122}, {0x8042, 0x122}, {0x200024, 0x8042}});
    auto first = e.BuildFolderTree();
    // A second pass (as after a snapshot load or a rescan) must not chain nodes to
    // themselves; the node index is rebuilt as a new load would.
    for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i)
        e.m_mapNodeIndex.emplace(e.m_vecNodes[i].nid, static_cast<std::int32_t>(i));
    // The records still carry the links from the first pass, so this checks that relinking does
    // not chain any node twice or to itself.
    auto second = e.BuildFolderTree();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].iFirstChild, second[i].iFirstChild) << i;
        EXPECT_EQ(first[i].iNextSibling, second[i].iNextSibling) << i;
        EXPECT_EQ(first[i].iParent, second[i].iParent) << i;
    }
    // Every record, the placeholder included, is reached exactly once.
    EXPECT_EQ(Reachable(e), e.m_vecNodes.size());
}

TEST(FolderTree, ParentLoopsAreCutSoEveryNodeIsReachedOnce) {
    struct Case {
        const char* name;
        std::vector<N> nodes;
    };
    const std::vector<Case> cases = {
        {"two folders naming each other", {{0x122, 0x122}, {0x8022, 0x8042}, {0x8042, 0x8022}}},
        {"a loop of three below a child", {{0x122, 0x122}, {0x8022, 0x8082}, {0x8042, 0x8022},
                                           {0x8082, 0x8042}, {0x200024, 0x8042}}},
        {"a chain ending in a loop", {{0x8022, 0x8042}, {0x8042, 0x8062}, {0x8062, 0x8042}}},
    };
    for (const auto& c : cases) {
        PstClass e;
        Fill(e, c.nodes);
        e.BuildFolderTree();
        EXPECT_EQ(Reachable(e), e.m_vecNodes.size()) << c.name;
        // A walk up the parents of every node ends at a root or at record 0.
        for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i) {
            std::int64_t cur = static_cast<std::int64_t>(i);
            std::size_t steps = 0;
            // The walk is capped at the record count. A count past the cap means the parent links
            // still form a cycle.
            while (cur > 0 && e.m_vecNodes[cur].nid != e.m_vecNodes[cur].nidParent &&
                   steps <= e.m_vecNodes.size()) {
                cur = e.m_vecNodes[cur].iParent;
                ++steps;
            }
            EXPECT_LE(steps, e.m_vecNodes.size()) << c.name << " node " << i;
        }
    }
}

TEST(FolderTree, ALongParentChainIsLinkedWithoutRecursion) {
    PstClass e;
    std::vector<N> nodes{{0x122, 0x122}};
    constexpr std::uint32_t kDepth = 200000;
    // Node k has id 0x122 + 0x20k and its parent is node k-1, so the chain is 200000 deep, deep
    // enough that a recursive walk would risk the stack.
    for (std::uint32_t k = 1; k <= kDepth; ++k)
        nodes.push_back({0x122 + 0x20ull * k, static_cast<std::uint32_t>(0x122 + 0x20 * (k - 1))});
    Fill(e, nodes);
    e.BuildFolderTree();
    EXPECT_EQ(Children(e, 1).size(), 1u);
    // Node k lands at index k+1, so the deepest node's parent is node kDepth-1, which sits at
    // index kDepth.
    EXPECT_EQ(e.m_vecNodes[kDepth + 1].iParent, static_cast<std::int64_t>(kDepth));
    EXPECT_EQ(Reachable(e), e.m_vecNodes.size());
}

TEST(FolderTree, DeletedItemsIndexIsTheLastSuchNode) {
    PstClass e;
    Fill(e, {{0x122, 0x122}, {0x8062, 0x122}, {0x8022, 0x122}, {0x8062, 0x122}});
    e.BuildFolderTree();
    // 0x8062 appears at indices 2 and 4. The result is 4, so a later match replaces an earlier
    // one.
    EXPECT_EQ(e.m_llDeletedItemsIndex, 4);

    PstClass none;
    // With no 0x8062 node, the old value is kept rather than reset.
    none.m_llDeletedItemsIndex = 7;
    Fill(none, {{0x122, 0x122}});
    none.BuildFolderTree();
    EXPECT_EQ(none.m_llDeletedItemsIndex, 7);
}

TEST(FolderTree, StoppingEndsAtTheFinalPositionWithTheIndexEmptied) {
    PlainAppServices services;
    PstClass e;
    e.m_pServices = &services;
    Fill(e, {{0x122, 0x122}, {0x8022, 0x122}, {0x8042, 0x122}});
    // The stop is requested before linking starts. The linker links nothing, yet it still sets
    // progress to 100 and empties the index.
    services.Stop();
    auto linked = e.BuildFolderTree();
    EXPECT_EQ(services.m_pos.load(), 100);
    EXPECT_TRUE(e.m_mapNodeIndex.empty());
    EXPECT_EQ(linked.size(), 4u);
    EXPECT_EQ(e.m_vecNodes[1].iFirstChild, kNoLink);  // nothing visited, nothing linked
}

TEST(FolderTree, ProgressIsSentOnlyWhenThePositionChanges) {
    PlainAppServices services;
    PstClass e;
    e.m_pServices = &services;
    std::vector<N> nodes{{0x122, 0x122}};
    for (std::uint32_t k = 1; k < 5000; ++k) nodes.push_back({0x122 + 0x20ull * k, 0x122});
    Fill(e, nodes);
    e.BuildFolderTree();
    // 5000 nodes give far more steps than there are positions, and a position is reported only
    // when its rounded value changes. That keeps position calls to about 0 through 100.
    EXPECT_EQ(services.m_rangeCalls.load(), 1);
    EXPECT_EQ(services.m_rangeUpper.load(), 100);
    EXPECT_LE(services.m_posCalls.load(), 102);  // 0, 1 .. 99, 100
    EXPECT_EQ(services.m_pos.load(), 100);
}

TEST(FolderTree, NidTypeNames) {
    struct Case {
        std::uint64_t nid;
        const char16_t* name;
        int type;
    };
    const Case cases[] = {
        {0x00, u"NID_TYPE_NONE", 0},
        {0x21, u"NID_TYPE_INTERNAL", 1},
        {0x122, u"NID_TYPE_NORMAL_FOLDER", 2},
        {0x2223, u"NID_TYPE_SEARCH_FOLDER", 3},
        {0x200024, u"NID_TYPE_NORMAL_MESSAGE", 4},
        {0x29, u"NID_TYPE_STORAGE", 9},
        {0x12D, u"NID_TYPE_HIERARCHY_TABLE", 0xD},
        {0x671, u"NID_TYPE_ATTACHMENT_TABLE", 0x11},
        {0x3A, u"Unknown Type 1A", 0x1A},
        {0x3E, u"Unknown Type 1E", 0x1E},
        {0x9F, u"NID_TYPE_LTP", 0x1F},
        {0xFFFFFFFF00000008ULL, u"NID_TYPE_ASSOC_MESSAGE", 8},
    };
    // The type is the low five bits of the id: 0x3A gives 0x1A, 0x12D gives 0xD, and the high bits
    // of 0xFFFFFFFF00000008 are ignored, giving 8.
    for (const auto& c : cases) {
        EXPECT_EQ(PstClass::GetNidTypeName(c.nid), c.name) << std::hex << c.nid;
        EXPECT_EQ(PstClass::GetNidType(c.nid), c.type) << std::hex << c.nid;
    }
    std::set<std::u16string> names;
    // Each of the 32 possible types maps to its own name, so no two types share one.
    for (std::uint64_t t = 0; t < 32; ++t) names.insert(PstClass::GetNidTypeName(t));
    EXPECT_EQ(names.size(), 32u);
}

TEST(FolderTree, AFolderWithoutADataBlockIsNamedByItsType) {
    PstClass e;
    Fill(e, {{0x122, 0x122}});
    // No block B-tree is loaded, so neither id finds a data block and each falls back to its type
    // name. The message id has no record at all.
    EXPECT_EQ(e.GetFolderName(0x122), u"NID_TYPE_NORMAL_FOLDER");
    EXPECT_EQ(e.GetFolderName(0x200024), u"NID_TYPE_NORMAL_MESSAGE");
}

TEST(FolderName, NameFromAPropertyContext) {
    struct Case {
        const char* what;
        std::vector<SampleProp> props;
        std::u16string name;
    };
    const std::vector<Case> cases = {
        {"PT_STRING8", {String8(0x3001, "Inbox"), Long(0x3602, 3)}, u"Inbox"},
        {"PT_UNICODE", {Unicode(0x3001, u"Posteingang \u00e4\u20ac"), Long(0x3602, 0)},
         u"Posteingang \u00e4\u20ac"},
        {"8-bit in code page 1252", {String8(0x3001, "Gel\xf6scht \x80")}, u"Gel\u00f6scht \u20ac"},
        {"text up to the first zero", {Unicode(0x3001, std::u16string(u"Top\0junk", 8))}, u"Top"},
        {"no name", {Long(0x3602, 3), Long(0x3603, 1)}, u""},
        {"empty context", {}, u""},
    };
    for (const auto& c : cases) {
        PstClass e;
        auto heap = MakePcHeap(c.props);
        // The name comes from property 0x3001 in either string type, read up to the first zero,
        // with 8-bit text decoded as code page 1252. Other properties are skipped, and a missing
        // name gives an empty string.
        EXPECT_EQ(e.ParseFolderName(e.m_ppNamedPropList, MallocCopyWithNul(heap),
                                    static_cast<std::uint16_t>(heap.size()), nullptr),
                  c.name)
            << c.what;
    }
}

TEST(FolderName, RecordKeyIsKeptAndReplacedByALaterRead) {
    PstClass e;
    auto heap1 = MakePcHeap({String8(0x0E34, "x"), Binary(0x0FF9, {1, 2, 3, 4, 5}),
                             Unicode(0x3001, u"Mailbox")});
    auto* key = e.ParseRecordKey(e.m_ppNamedPropList, MallocCopyWithNul(heap1),
                                 static_cast<std::uint16_t>(heap1.size()), nullptr);
    // The result points at the engine's own key member, so whatever a later read stores there is
    // seen through it.
    ASSERT_EQ(key, &e.m_storeRecordKey);
    EXPECT_EQ(e.m_storeRecordKey, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    auto heap2 = MakePcHeap({Binary(0x0FF9, {9, 8})});
    e.ParseRecordKey(e.m_ppNamedPropList, MallocCopyWithNul(heap2),
                     static_cast<std::uint16_t>(heap2.size()), nullptr);
    // A second read replaces the first key entirely, even with a shorter value.
    EXPECT_EQ(e.m_storeRecordKey, (std::vector<std::uint8_t>{9, 8}));
    // A key of another type is not a key.
    PstClass f;
    // 0x0FF9 stored as an 8-bit string is not taken: only the binary type counts as a key.
    auto heap3 = MakePcHeap({String8(0x0FF9, "abc")});
    f.ParseRecordKey(f.m_ppNamedPropList, MallocCopyWithNul(heap3),
                     static_cast<std::uint16_t>(heap3.size()), nullptr);
    EXPECT_TRUE(f.m_storeRecordKey.empty());
}

TEST(FolderTree, ThePlaceholderRecordIsNeverItsOwnChild) {
    // The B-tree load gives record 0 the parent id 1, which no node has: linked like any
    // other record it would become the first child of itself.
    PstClass e;
    Fill(e, {{0x122, 0x122}, {0x8022, 0x9999}});
    // Parent id 1 belongs to no node, so record 0 is an orphan by its parent id. The index entry
    // for id 0 makes it findable like any other record.
    e.m_vecNodes[0].nidParent = 1;
    e.m_mapNodeIndex.emplace(0, 0);
    e.BuildFolderTree();
    // Only the orphan 0x8022 sits under record 0, and record 0 is in no chain.
    EXPECT_EQ(Children(e, 0), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(e.m_vecNodes[0].iNextSibling, kNoLink);
    EXPECT_EQ(Reachable(e), e.m_vecNodes.size());
}
