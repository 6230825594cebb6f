// Room tests/app/browse/: tests of the folder pane, grid and listing.
// The folder tree as the walk builds it from linked node records, without a file: node
// vectors made here, names from a table. Which folders show, in which order, under which
// names and icons, which are bold with which counts, and that damaged links end the walk.
#include <QtTest>
#include <map>
#include <random>
#include <set>

#include "app/browse/folder_tree_builder.h"
#include "reader/PstClass.h"

using namespace qv;
using namespace qv::ui;

namespace {

constexpr std::uint64_t Folder(std::uint64_t k) { return (k << 5) | 2; }
constexpr std::uint64_t Search(std::uint64_t k) { return (k << 5) | 3; }
constexpr std::uint64_t Message(std::uint64_t k) { return (k << 5) | 4; }
constexpr std::uint64_t Other(std::uint64_t k, int type) { return (k << 5) | std::uint64_t(type); }

// A node vector: record 0 is the placeholder, record 1 the root folder; Link puts
// children into a parent's chain in the order given.
struct Nodes {
    std::vector<NodeRecord> v;
    std::map<std::uint64_t, std::u16string> names;

    Nodes() {
        Add(0);
        Add(Folder(1), u"Root");
    }
    std::int64_t Add(std::uint64_t nid, std::u16string name = {}) {
        NodeRecord r;
        r.nid = nid;
        r.iFirstChild = r.iParent = r.iNextSibling = kNoLink;
        v.push_back(r);
        names[nid] = std::move(name);
        return static_cast<std::int64_t>(v.size() - 1);
    }
    void Link(std::int64_t parent, std::vector<std::int64_t> children) {
        v[parent].iFirstChild = children.empty() ? kNoLink : children.front();
        for (std::size_t i = 0; i < children.size(); ++i) {
            v[children[i]].iParent = parent;
            v[children[i]].iNextSibling = i + 1 < children.size() ? children[i + 1] : kNoLink;
        }
    }
    CFolderTreeBuilder::NameFn NameFn() const {
        return [this](std::uint64_t nid) {
            auto it = names.find(nid);
            return it == names.end() ? std::u16string() : it->second;
        };
    }
};

struct Walked {
    CFolderTree tree;
    std::uint64_t nodesDone = 0;
    std::uint32_t folderNumber = 0;
    std::vector<std::int64_t> progress;
};

Walked Walk(const Nodes& n, std::int64_t from = 1, std::function<bool()> running = {}) {
    CFolderTreeBuilder b(n.v, n.NameFn());
    Walked w;
    if (running) b.SetRunningCheck(std::move(running));
    b.SetProgress([&w](std::int64_t p) { w.progress.push_back(p); });
    const int top = b.AddTopItem(u"/mail/file.ost", kFolderImageTop, from);
    b.AddFolderSubtree(top, from);
    w.nodesDone = b.NodesDone();
    w.folderNumber = b.FolderNumber();
    w.tree = b.Take();
    return w;
}

QStringList Texts(const CFolderTree& t, const std::vector<int>& entries) {
    QStringList out;
    for (int e : entries) out << QString::fromStdU16String(t.entries[e].text);
    return out;
}

// Every item below the top as "parent/child" paths in display order (depth first).
QStringList Paths(const CFolderTree& t) {
    QStringList out;
    std::function<void(int, QString)> rec = [&](int e, QString prefix) {
        for (int c : t.Children(e)) {
            const QString path = prefix + QString::fromStdU16String(t.entries[c].text);
            out << path;
            rec(c, path + "/");
        }
    };
    for (int top : t.Children(-1)) rec(top, {});
    return out;
}

int FindEntry(const CFolderTree& t, const QString& text) {
    for (std::size_t i = 0; i < t.entries.size(); ++i)
        if (QString::fromStdU16String(t.entries[i].text) == text) return int(i);
    return -1;
}

}  // namespace

class FolderTreeTest : public QObject {
    Q_OBJECT
private slots:
    void siblingsShowInReverseOfTheirChain() {
        Nodes n;
        const auto a = n.Add(Folder(10), u"A"), b = n.Add(Folder(11), u"B"), c = n.Add(Folder(12), u"C");
        n.Link(1, {a, b, c});
        const Walked w = Walk(n);
        QCOMPARE(Texts(w.tree, w.tree.Children(0)), QStringList({"C", "B", "A"}));
        QCOMPARE(w.tree.entries[0].expanded, true);  // a folder with sub-folders is expanded
        for (int e : w.tree.Children(0)) QCOMPARE(w.tree.entries[e].parent, 0);
        // Items hold node numbers.
        QCOMPARE(w.tree.entries[FindEntry(w.tree, "A")].node, a);
    }

    void unnamedFoldersNumberedAcrossTheWholeTree() {
        // Walk order: X (no name), its child Z (type name only), then Y, then W.
        Nodes n;
        const auto x = n.Add(Folder(10), u"");
        const auto z = n.Add(Folder(11), u"NID_TYPE_NORMAL_FOLDER");
        const auto y = n.Add(Folder(12), u"Named");
        const auto w = n.Add(Folder(13), u"");
        const auto deep = n.Add(Folder(14), u"NID_TYPE_NORMAL_FOLDER");
        n.Link(1, {x, y, w});
        n.Link(x, {z});
        n.Link(y, {deep});
        const Walked r = Walk(n);
        QCOMPARE(Paths(r.tree), QStringList({"Folder #4", "Named", "Named/Folder #3", "Folder #1",
                                             "Folder #1/Folder #2"}));
        QCOMPARE(r.folderNumber, 4u);
    }

    void hiddenNamesAreSkippedExactly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shown");
        for (const char* hidden :
             {"NID_TYPE_NONE", "NID_TYPE_INTERNAL", "NID_TYPE_ATTACHMENT", "NID_TYPE_SEARCH_UPDATE_QUEUE",
              "NID_TYPE_SEARCH_CRITERIA_OBJECT", "NID_TYPE_ASSOC_MESSAGE", "NID_TYPE_STORAGE",
              "NID_TYPE_CONTENTS_TABLE_INDEX", "NID_TYPE_RECEIVE_FOLDER_TABLE",
              "NID_TYPE_OUTGOING_QUEUE_TABLE", "NID_TYPE_HIERARCHY_TABLE", "NID_TYPE_CONTENTS_TABLE",
              "NID_TYPE_ASSOC_CONTENTS_TABLE", "NID_TYPE_SEARCH_CONTENTS_TABLE",
              "NID_TYPE_ATTACHMENT_TABLE", "NID_TYPE_RECIPIENT_TABLE", "NID_TYPE_SEARCH_TABLE_INDEX",
              "NID_TYPE_CONTENTS_SMP", "NID_TYPE_ASSOC_CONTENTS_SMP", "NID_TYPE_CHANGE_HISTORY_TABLE",
              "NID_TYPE_TOMBSTONE_TABLE", "NID_TYPE_TOMBSTONE_DATE_TABLE", "NID_TYPE_LREP_DUPS_TABLE",
              "Unknown Type 1A", "Unknown Type 1B", "Unknown Type 1C", "Unknown Type 1D",
              "Unknown Type 1E", "NID_TYPE_LTP"})
            QTest::newRow(hidden) << QString(hidden) << false;
        // The comparison is exact: other case, a blank more, or a folder type's name shows.
        QTest::newRow("lower case") << QString("nid_type_none") << true;
        QTest::newRow("trailing blank") << QString("NID_TYPE_LTP ") << true;
        QTest::newRow("search folder type") << QString("NID_TYPE_SEARCH_FOLDER") << true;
        QTest::newRow("ordinary") << QString("Inbox") << true;
    }
    void hiddenNamesAreSkippedExactly() {
        QFETCH(QString, name);
        QFETCH(bool, shown);
        Nodes n;
        const auto f = n.Add(Folder(10), name.toStdU16String());
        const auto inner = n.Add(Folder(11), u"Inner");  // a hidden node's children stay unseen
        n.Link(1, {f});
        n.Link(f, {inner});
        const Walked w = Walk(n);
        QCOMPARE(w.tree.entries.size(), shown ? std::size_t(3) : std::size_t(1));
        QCOMPARE(w.nodesDone, shown ? 2u : 0u);  // a skipped node is not counted as done
        QCOMPARE(IsHiddenFolderName(name.toStdU16String()), !shown);
    }

    void countsAndBoldOnlyWhereMessagesAre() {
        Nodes n;
        const auto parent = n.Add(Folder(10), u"Only folders");
        const auto inbox = n.Add(Folder(11), u"Inbox");
        const auto empty = n.Add(Folder(12), u"Empty");
        const auto m1 = n.Add(Message(100)), m2 = n.Add(Message(101));
        const auto att = n.Add(Other(102, 5));  // not a message: done, not counted
        // A folder-type node whose name reads as a message counts as one.
        const auto odd = n.Add(Folder(13), u"NID_TYPE_NORMAL_MESSAGE");
        n.Link(1, {parent});
        n.Link(parent, {inbox, empty});
        n.Link(inbox, {m1, att, m2, odd});
        const Walked w = Walk(n);
        const auto& t = w.tree;
        const CFolderTreeEntry& in = t.entries[FindEntry(t, "Inbox")];
        QCOMPARE(in.messages, 3);
        QVERIFY(in.bold);
        QCOMPARE(t.counts.at(std::uint64_t(inbox)), 3);
        for (const char* name : {"Only folders", "Empty"}) {
            const CFolderTreeEntry& e = t.entries[FindEntry(t, name)];
            QCOMPARE(e.messages, 0);
            QVERIFY(!e.bold);
        }
        QCOMPARE(t.counts.size(), std::size_t(1));
        QCOMPARE(w.nodesDone, 7u);  // three folders, two messages, the attachment, the odd one

        std::unordered_map<std::uint64_t, std::int64_t> engineMap{{std::uint64_t(inbox), 99},
                                                                   {7, 1}};
        StoreFolderCounts(t, engineMap);
        QCOMPARE(engineMap.at(std::uint64_t(inbox)), 3);  // replaced
        QCOMPARE(engineMap.at(7), 1);                     // others kept
    }

    void searchFolderWithoutAName() {
        Nodes n;
        // The engine answers the type's name when a node has no readable display name.
        const auto s = n.Add(Search(10), u"NID_TYPE_SEARCH_FOLDER");
        const auto named = n.Add(Search(11), u"Search Folders");
        n.Link(1, {s, named});
        const Walked w = Walk(n);
        QCOMPARE(Texts(w.tree, w.tree.Children(0)), QStringList({"Search Folders", "NID_TYPE_SEARCH_FOLDER"}));
        QCOMPARE(w.tree.entries[FindEntry(w.tree, "Search Folders")].image, 15);
        QCOMPARE(w.folderNumber, 0u);
    }

    void iconsByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("image");
        QTest::newRow("Inbox") << "Inbox" << 3;
        QTest::newRow("lower case") << "inbox" << 3;
        QTest::newRow("trailing blank") << "Inbox " << 3;
        QTest::newRow("leading blank") << " Inbox" << 10;
        QTest::newRow("Junk") << "JUNK E-MAIL" << 14;
        QTest::newRow("Outbox") << "Outbox" << 6;
        QTest::newRow("RSS") << "RSS Feeds" << 17;
        QTest::newRow("Sent") << "Sent Items" << 7;
        QTest::newRow("Drafts") << "Drafts" << 2;
        QTest::newRow("Deleted") << "Deleted Items" << 16;
        QTest::newRow("Large") << "Large Mail" << 15;
        QTest::newRow("Unread") << "Unread Mail" << 15;
        QTest::newRow("Categorized") << "Categorized Mail" << 15;
        QTest::newRow("Search") << "Search" << 15;
        QTest::newRow("Calendar") << "Calendar" << 1;
        QTest::newRow("Tasks") << "tasks" << 8;
        QTest::newRow("Journal") << "Journal" << 4;
        QTest::newRow("Notes") << "Notes" << 5;
        QTest::newRow("Contacts") << "Contacts" << 11;
        QTest::newRow("other") << "Inbox2" << 10;
        QTest::newRow("empty") << "" << 10;
    }
    void iconsByName() {
        QFETCH(QString, name);
        QFETCH(int, image);
        QCOMPARE(FolderImageForName(name.toStdU16String()), image);
    }

    void trailingSpaceRemovedFromTheText() {
        Nodes n;
        const auto f = n.Add(Folder(10), u"Inbox \t");
        n.Link(1, {f});
        const Walked w = Walk(n);
        QCOMPARE(w.tree.entries[1].text, std::u16string(u"Inbox"));
        QCOMPARE(w.tree.entries[1].image, 3);
    }

    void stopLeavesAPartialTree() {
        Nodes n;
        const auto a = n.Add(Folder(10), u"A");
        const auto b = n.Add(Folder(11), u"B");
        std::vector<std::int64_t> msgs;
        for (int i = 0; i < 5; ++i) msgs.push_back(n.Add(Message(100 + i)));
        const auto late = n.Add(Folder(12), u"Late");
        n.Link(1, {a, late});
        std::vector<std::int64_t> underA{b};
        underA.insert(underA.end(), msgs.begin(), msgs.end());
        n.Link(a, underA);
        int polls = 0;
        // Stop at the fourth child: A, B, then one message of A.
        const Walked w = Walk(n, 1, [&polls] { return ++polls <= 3; });
        QCOMPARE(Paths(w.tree), QStringList({"A", "A/B"}));
        // A and the top were cut short: no count, no bold. B was walked whole (no messages).
        for (const auto& e : w.tree.entries) {
            QVERIFY(!e.bold);
            QCOMPARE(e.messages, 0);
        }
        QVERIFY(w.tree.counts.empty());
        // The progress stays where the walk stopped.
        QVERIFY(!w.progress.empty());
        QVERIFY(w.progress.back() < 100);
    }

    void damagedLinksEndTheWalk_data() {
        QTest::addColumn<int>("damage");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("inboxMessages");
        QTest::newRow("sibling chain loops back") << 0 << QStringList({"Inbox", "Inbox/Sub", "Other"}) << 2;
        QTest::newRow("child links to an ancestor") << 1 << QStringList({"Inbox", "Inbox/Sub", "Other"}) << 2;
        QTest::newRow("next sibling far out of range") << 2 << QStringList({"Inbox", "Inbox/Sub", "Other"}) << 1;
        QTest::newRow("first child negative but not -1") << 3 << QStringList({"Inbox", "Other"}) << 0;
        QTest::newRow("folder is its own child") << 4 << QStringList({"Inbox", "Inbox/Sub", "Other"}) << 2;
        QTest::newRow("stored link past 32 bits") << 5 << QStringList({"Inbox", "Inbox/Sub", "Other"}) << 1;
    }
    void damagedLinksEndTheWalk() {
        QFETCH(int, damage);
        QFETCH(QStringList, paths);
        QFETCH(int, inboxMessages);
        Nodes n;
        const auto other = n.Add(Folder(10), u"Other");
        const auto inbox = n.Add(Folder(11), u"Inbox");
        const auto sub = n.Add(Folder(12), u"Sub");
        const auto m1 = n.Add(Message(100)), m2 = n.Add(Message(101));
        n.Link(1, {other, inbox});
        n.Link(inbox, {sub, m1, m2});
        switch (damage) {
            case 0: n.v[m2].iNextSibling = sub; break;
            case 1: n.v[sub].iFirstChild = 1; break;
            case 2: n.v[m1].iNextSibling = std::int32_t(1) << 30; break;
            case 3: n.v[inbox].iFirstChild = -7; break;
            case 4: n.v[sub].iFirstChild = sub; break;
            case 5: n.v[m1].iNextSibling = INT32_MAX; break;  // a stored link past 32 bits
        }
        const Walked w = Walk(n);
        QCOMPARE(Paths(w.tree), paths);
        const int e = FindEntry(w.tree, "Inbox");
        QCOMPARE(w.tree.entries[e].messages, inboxMessages);
    }

    void aDeepChainDoesNotExhaustTheStack() {
        // Every folder the only child of the one before: a recursive walk would need one
        // stack frame per level.
        Nodes n;
        std::int64_t parent = 1;
        const int depth = 200000;
        for (int i = 0; i < depth; ++i) {
            const auto f = n.Add(Folder(10 + std::uint64_t(i)), u"F");
            n.Link(parent, {f});
            parent = f;
        }
        const auto m = n.Add(Message(1));
        n.Link(parent, {m});
        const Walked w = Walk(n);
        QCOMPARE(w.tree.entries.size(), std::size_t(depth + 1));
        QVERIFY(w.tree.entries.back().bold);
        // nodes done * 100 / node count; the placeholder and the root are not walked.
        QCOMPARE(w.progress.back(), std::int64_t(w.nodesDone * 100 / n.v.size()));
        QCOMPARE(w.nodesDone, std::uint64_t(depth + 1));
        // Percentages only rise, one report per change.
        for (std::size_t i = 1; i < w.progress.size(); ++i) QVERIFY(w.progress[i] > w.progress[i - 1]);
    }

    void randomLinksEndWithEachNodeShownOnce() {
        // Links drawn at random (in range, out of range, negative, loops): the walk ends,
        // shows each node at most once, and every item's parent comes before it.
        std::mt19937 random(20261212);
        for (int round = 0; round < 200; ++round) {
            Nodes n;
            const int count = 2 + int(random() % 300);
            std::uniform_int_distribution<std::int64_t> link(-3, count + 3);
            for (int i = 0; i < count; ++i) {
                const int type = int(random() % 6);  // folders, search folders, messages, others
                const auto idx = n.Add((std::uint64_t(100 + i) << 5) | std::uint64_t(type),
                                       random() % 4 == 0 ? u"" : u"F");
                n.v[idx].iFirstChild = link(random);
                n.v[idx].iNextSibling = link(random);
            }
            n.v[1].iFirstChild = link(random);
            CFolderTreeBuilder b(n.v, n.NameFn());
            const int top = b.AddTopItem(u"file", kFolderImageTop, 1);
            b.AddFolderSubtree(top, 1);
            const int lost = b.AddTopItem(u"Lost & Found", kFolderImageTop, 0, top);
            b.AddFolderSubtree(lost, 0);
            const CFolderTree t = b.Take();
            std::set<std::int64_t> seen;
            for (std::size_t i = 1; i < t.entries.size(); ++i) {
                if (int(i) == lost) continue;
                QVERIFY(seen.insert(t.entries[i].node).second);
                QVERIFY(t.entries[i].parent >= 0 && t.entries[i].parent < int(i));
            }
            QVERIFY(b.NodesDone() <= n.v.size());
        }
    }

    void aNodeWalkedOnceEvenFromTwoTopItems() {
        // The Advanced scan's tree: the root's subtree, then "Lost & Found" from the
        // placeholder record; a folder linked under both shows only once.
        Nodes n;
        const auto a = n.Add(Folder(10), u"A");
        const auto orphan = n.Add(Folder(11), u"Orphan");
        n.Link(1, {a});
        n.Link(0, {orphan, a});
        CFolderTreeBuilder b(n.v, n.NameFn());
        const int root = b.AddTopItem(u"file", kFolderImageTop, 1);
        b.SetChecked(root);
        b.AddFolderSubtree(root, 1);
        const int lost = b.AddTopItem(u"Lost & Found", kFolderImageTop, 0, root);
        b.AddFolderSubtree(lost, 0);
        const CFolderTree t = b.Take();
        QCOMPARE(Paths(t), QStringList({"Lost & Found", "Lost & Found/Orphan", "A"}));
        QVERIFY(t.entries[root].checked);
        QCOMPARE(b.AddTopItem(u"bad parent", 0, 0, 99), -1);
    }
};

QTEST_GUILESS_MAIN(FolderTreeTest)
#include "folder_tree_test.moc"
