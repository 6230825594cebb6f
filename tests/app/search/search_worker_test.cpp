// The two searches with the real engine on built files: which folders a tick selects
// (a ticked folder with an unticked sub-folder, a partly ticked folder), what the
// criteria find in them (texts, attachments, received dates), Deep gating and the Deep
// walk, Stop, unreadable and looping nodes; and on the sample OST file, that a search by
// a subject word finds exactly the listed items with that word.
#include <QDir>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "app/browse/file_view.h"
#include "app/browse/folder_listing_worker.h"
#include "app/browse/folder_tree_builder.h"
#include "reader/ansi/Pst32Class.h"
#include "app/search/search_scope.h"
#include "app/search/search_worker.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/rows_listing_host.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv;
using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

class RecordingHost : public ISearchHost {
public:
    // Running means "not yet stopped": a negative stopAfterRows never stops, otherwise it stops
    // once that many rows have arrived. For example, with stopAfterRows 2 and a batch size of 1,
    // this returns false after the second row, and stopKeepsTheRowsSoFar expects exactly two rows.
    bool IsProcessRunning() const override { return stopAfterRows < 0 || int(rows.size()) < stopAfterRows; }
    // The batch is taken by value and each row is moved out of it, so rows keeps the order in
    // which batches and rows arrive.
    void AppendRows(std::vector<CSearchRow> batch) override {
        for (auto& r : batch) rows.push_back(std::move(r));
    }
    // Sorted so that a comparison does not depend on the order in which the worker visits folders
    // or messages.
    QStringList Subjects() const {
        QStringList out;
        for (const auto& r : rows) out << r.item.cells[kColSubject].text;
        out.sort();
        return out;
    }
    // -1 lets every search run to its end; Search sets it per call.
    int stopAfterRows = -1;
    std::vector<CSearchRow> rows;
};

// A built file loaded as the Standard scan leaves it, with its folder tree as the folder
// pane shows it and the search dialog's copy of that tree.
struct Scanned {
    // Declared before engine so it is destroyed after it; the engine can hold a pointer to it, as
    // the m_pServices assignment in deepWalk shows.
    PlainAppServices services;
    PstClass engine;
    QTemporaryDir dir;
    qvfix::BuiltFile file;
    CFileView pane;
    // Filled by CopyFolderTree from pane's tree in the constructor; Tick and Item work on this
    // copy, never on pane.
    QTreeWidget tree;  // the search's copy
    // Stays false if the build, the write or the load fails, and every test checks it before using
    // the trees.
    bool ok = false;

    // damage runs on the built bytes before they are written, so the engine loads the damaged
    // file. On an early return, ok stays false and both trees are empty.
    explicit Scanned(const qvfix::Model& model, const std::function<void(qvfix::BuiltFile&)>& damage = {}) {
        file = qvfix::Build(model);
        if (damage) damage(file);
        const fs::path path = dir.filePath("box.ost").toStdString();
        if (!file.Write(path)) return;
        ok = qvuitest::LoadTrees(engine, services, path, qvuitest::TempRecordFile(dir));
        if (!ok) return;
        std::int64_t root = -1;
        // The loop keeps the index of the last node whose nid is 0x122; if there is none, root
        // stays -1 and is passed on as it is.
        for (std::size_t i = 0; i < engine.m_vecNodes.size(); ++i)
            if (engine.m_vecNodes[i].nid == 0x122) root = std::int64_t(i);
        // The builder gets folder names through the engine, so tree texts are the names the engine
        // reads from the file.
        CFolderTreeBuilder builder(engine.m_vecNodes, [this](std::uint64_t nid) { return engine.GetFolderName(nid); });
        // The top item's text is fixed at "box.ost", which is the text the tests tick to select
        // the whole file.
        const int top = builder.AddTopItem(u"box.ost", kFolderImageTop, root);
        builder.AddFolderSubtree(top, root);
        // The pane's tree is built first and then copied, the same order the search dialog follows
        // with the main tree.
        pane.ShowFolderTree(builder.Tree());
        CopyFolderTree(*pane.GetTree(), tree);
    }
    // Exact, recursive and first match. A missing text gives nullptr, and Tick then changes
    // nothing.
    QTreeWidgetItem* Item(const QString& text) {
        const auto found = tree.findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    void Tick(const QString& text, bool on = true) {
        // The tick goes through setCheckState on a tree built like the pane's, so any tristate
        // rule on its items runs; scopeOfTheTicks depends on that.
        if (QTreeWidgetItem* item = Item(text)) item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
    // Each call uses a fresh host, so rows from earlier searches never mix in. Run is called
    // directly, so the search has ended when this returns.
    RecordingHost Search(CSearchCriteria criteria, int stopAfterRows = -1) {
        RecordingHost host;
        host.stopAfterRows = stopAfterRows;
        // The false argument leaves the scope a folder search; deepGating passes true and checks
        // that scope.bDeep is then set.
        CSearchWorker worker(engine, host, MakeSearchScope(tree, false), std::move(criteria));
        // Batch size 1 hands over rows one at a time, so IsProcessRunning is asked after each row
        // and stopAfterRows is met exactly.
        worker.SetBatchSize(1);
        worker.Run();
        return host;
    }
};

// From and To are empty, there is no attachment filter and no dates, so only the subject text
// selects.
CSearchCriteria Subject(const QString& s) { return MakeSearchCriteria("", "", s, false, {}, {}); }

// deliveryTime is the received date that the before/after criteria test in criteriaOnBuiltMessages
// and messageRebuiltFromItsRowIsFound.
qvfix::Message MailAt(std::u16string subject, std::uint64_t delivery) {
    auto m = qvfix::Mail(std::move(subject), u"body");
    m.deliveryTime = delivery;
    return m;
}

// Inbox holds a1 and a2 and the sub-folders Sub (s1) and Other (o1); Sent holds t1.
qvfix::Model Folders() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    // Every subject contains "item", so Subject("item") finds all five, and the suffixes tell
    // which folder each hit came from.
    inbox.messages.push_back(qvfix::Mail(u"item a1", u"1"));
    inbox.messages.push_back(qvfix::Mail(u"item a2", u"2"));
    inbox.AddFolder(u"Sub").messages.push_back(qvfix::Mail(u"item s1", u"3"));
    inbox.AddFolder(u"Other").messages.push_back(qvfix::Mail(u"item o1", u"4"));
    m.AddFolder(u"Sent").messages.push_back(qvfix::Mail(u"item t1", u"5"));
    return m;
}

}  // namespace

class SearchWorkerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A fixed zone makes the local-day edges repeatable. In March Berlin is UTC+1, so 22:30
        // UTC on 1 March is 23:30 local and 23:30 UTC is 00:30 local on 2 March. tzset makes the C
        // library read TZ again, before any test runs.
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }

    void scopeOfTheTicks_data() {
        QTest::addColumn<QStringList>("tick");
        QTest::addColumn<QStringList>("untick");
        QTest::addColumn<QStringList>("found");
        // Ticking Inbox carries the tick down to Sub and Other, so all four Inbox hits are found,
        // but not Sent's.
        QTest::newRow("a folder with its sub-folders")
            << QStringList{"Inbox"} << QStringList{} << QStringList{"item a1", "item a2", "item o1", "item s1"};
        // Unticking Sub leaves Inbox partly ticked: Inbox itself is not searched.
        QTest::newRow("ticked folder, one sub-folder unticked")
            << QStringList{"Inbox"} << QStringList{"Sub"} << QStringList{"item o1"};
        // Only Sub is ticked and Inbox is partly ticked, so a1 and a2 in Inbox itself are not
        // found.
        QTest::newRow("a sub-folder alone") << QStringList{"Sub"} << QStringList{} << QStringList{"item s1"};
        // Both sub-folders ticked make Inbox ticked too, as the folder pane's rule has it.
        QTest::newRow("all sub-folders tick the parent")
            << QStringList{"Sub", "Other"} << QStringList{} << QStringList{"item a1", "item a2", "item o1", "item s1"};
        // The top item carries its tick down to every folder, Sent included.
        QTest::newRow("the whole file")
            << QStringList{"box.ost"} << QStringList{} << QStringList{"item a1", "item a2", "item o1", "item s1", "item t1"};
    }
    void scopeOfTheTicks() {
        QFETCH(QStringList, tick);
        QFETCH(QStringList, untick);
        QFETCH(QStringList, found);
        Scanned s(Folders());
        QVERIFY(s.ok);
        // Ticks come before unticks: unticking Sub after ticking Inbox is what leaves Inbox partly
        // ticked.
        for (const QString& t : tick) s.Tick(t);
        for (const QString& t : untick) s.Tick(t, false);
        const RecordingHost host = s.Search(Subject("item"));
        QCOMPARE(host.Subjects(), found);
        // Rows name the folder they were found in and carry the message's node number.
        const std::map<QString, QString> folderOf{{"item a1", "Inbox"}, {"item a2", "Inbox"}, {"item s1", "Sub"},
                                                  {"item o1", "Other"}, {"item t1", "Sent"}};
        // Each row's datum indexes the engine's m_vecNodes, and the nid type of that node is
        // checked to be 4.
        for (const CSearchRow& r : host.rows) {
            QCOMPARE(r.strFolder, folderOf.at(r.item.cells[kColSubject].text));
            QCOMPARE(PstClass::GetNidType(s.engine.m_vecNodes[std::size_t(r.item.datum)].nid), 4);
        }
    }

    void scopeIsInTreeOrderAndSkipsItemsWithoutNode() {
        Scanned s(Folders());
        QVERIFY(s.ok);
        s.Tick("box.ost");
        // Clearing the node data gives Sent a node of -1 in the scope, and the search below then
        // finds nothing from it.
        s.Item("Sent")->setData(0, kFolderNodeRole, QVariant());
        const CSearchScope scope = MakeSearchScope(s.tree, false);
        QStringList texts;
        for (const auto& f : scope.folders) texts << f.strText;
        // The scope lists folders in tree order, top first and a parent before its children.
        QCOMPARE(texts.first(), QString("box.ost"));
        QVERIFY(texts.indexOf("Inbox") < texts.indexOf("Sub"));
        const auto sent = std::find_if(scope.folders.begin(), scope.folders.end(),
                                       [](const CSearchFolder& f) { return f.strText == "Sent"; });
        QVERIFY(sent != scope.folders.end() && sent->node == -1);
        QVERIFY(!s.Search(Subject("t1")).rows.size());
    }

    void treeCopy() {
        Scanned s(Folders());
        QVERIFY(s.ok);
        QCOMPARE(s.tree.topLevelItemCount(), 1);
        int items = 0;
        for (QTreeWidgetItemIterator it(&s.tree); *it; ++it) {
            ++items;
            QCOMPARE((*it)->checkState(0), Qt::Unchecked);
            QVERIFY((*it)->childCount() == 0 || (*it)->isExpanded());
        }
        int paneItems = 0;
        for (QTreeWidgetItemIterator it(s.pane.GetTree()); *it; ++it) ++paneItems;
        QCOMPARE(items, paneItems);
        // Both trees must point at the same engine node for Inbox, or a tick in the copy would
        // search another folder.
        QCOMPARE(CFileView::NodeOfItem(s.Item("Inbox")),
                 CFileView::NodeOfItem(s.pane.GetTree()->findItems("Inbox", Qt::MatchExactly | Qt::MatchRecursive).first()));
        QVERIFY(s.Item("Inbox")->font(0).bold());  // a folder with messages
    }

    void criteriaOnBuiltMessages_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("attachments");
        QTest::addColumn<QDate>("before");
        QTest::addColumn<QDate>("after");
        QTest::addColumn<QStringList>("found");
        const QDate none;
        // "LUNCH" is found anywhere in the subject and regardless of case, so "Fwd: re: Lunch"
        // matches as well as "RE: Lunch".
        QTest::newRow("subject, inner and case") << "" << "" << "LUNCH" << false << none << none << QStringList{"Fwd: re: Lunch", "RE: Lunch"};
        QTest::newRow("sender surname") << "smith" << "" << "" << false << none << none << QStringList{"RE: Lunch"};
        // The criterion has a lower-case ü and the name has an upper-case Ü, so case is ignored
        // beyond ASCII too.
        QTest::newRow("recipient") << "" << "M\u00FCller" << "" << false << none << none << QStringList{"Fwd: re: Lunch"};
        QTest::newRow("attachments") << "" << "" << "" << true << none << none << QStringList{"Report"};
        // Before means before the start of 2 March local time: RE at 23:30 on 1 March passes, Fwd
        // at 00:30 on 2 March does not.
        QTest::newRow("received before the 2nd") << "" << "" << "" << false << QDate(2021, 3, 2) << none << QStringList{"RE: Lunch"};
        // After 1 March starts at the start of 2 March local time, as datesAreReadOnceAtFind shows
        // with StartOfLocalDay of the next day, so RE is left out.
        QTest::newRow("received after the 1st") << "" << "" << "" << false << none << QDate(2021, 3, 1) << QStringList{"Fwd: re: Lunch", "Report"};
        // Both dates together give the window from the start of 2 March to the start of 3 March,
        // which holds only Fwd; Report is on 3 March at 10:00 local.
        QTest::newRow("on the 2nd only") << "" << "" << "" << false << QDate(2021, 3, 3) << QDate(2021, 3, 1) << QStringList{"Fwd: re: Lunch"};
    }
    void criteriaOnBuiltMessages() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, subject);
        QFETCH(bool, attachments);
        QFETCH(QDate, before);
        QFETCH(QDate, after);
        QFETCH(QStringList, found);
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        // 1 March 23:30 local (22:30 UTC), 2 March 00:30 local (1 March 23:30 UTC), 3 March.
        auto re = MailAt(u"RE: Lunch", qvuitest::Utc(2021, 3, 1, 22, 30));
        re.senderName = u"John Smith";
        auto fwd = MailAt(u"Fwd: re: Lunch", qvuitest::Utc(2021, 3, 1, 23, 30));
        qvfix::Recipient anna;
        anna.name = u"Anna M\u00DCLLER";
        anna.email = u"anna@example.com";
        fwd.recipients.push_back(anna);
        auto report = MailAt(u"Report", qvuitest::Utc(2021, 3, 3, 9, 0));
        qvfix::Attachment a;
        a.fileName = u"a.bin";
        a.data = {1, 2, 3};
        report.attachments.push_back(a);
        inbox.messages = {re, fwd, report};
        Scanned s(m);
        QVERIFY(s.ok);
        s.Tick("Inbox");
        // A null QDate in the data becomes nullopt, which means no date filter.
        const auto c = MakeSearchCriteria(from, to, subject, attachments, before.isNull() ? std::nullopt : std::optional(before),
                                          after.isNull() ? std::nullopt : std::optional(after));
        QCOMPARE(s.Search(c).Subjects(), found);
    }

    void stopKeepsTheRowsSoFar() {
        Scanned s(Folders());
        QVERIFY(s.ok);
        s.Tick("box.ost");
        // The search stops after two of the five possible hits, and the rows already handed over
        // are kept.
        const RecordingHost host = s.Search(Subject("item"), 2);
        QCOMPARE(int(host.rows.size()), 2);
    }

    // Nothing of the message reads: its heap and its folder's contents table are zeroed.
    void unreadableMessageIsPassedOver() {
        Scanned s(Folders(), [](qvfix::BuiltFile& f) {
            // messageNids.at(1) is the second built message, which the expected list shows to be
            // item a2. Its table node is the parent nid with the low five bits replaced by 0x0E.
            const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(1));
            const qvfix::NodeInfo* table = node ? f.map.FindNode((node->nidParent & ~0x1Fu) | 0x0E) : nullptr;
            // Both the message's block and its folder table's block are zeroed, so no copy of a2
            // remains to be found; compare messageRebuiltFromItsRowIsFound, which zeroes only the
            // first.
            for (const qvfix::NodeInfo* n : {node, table}) {
                const qvfix::BlockInfo* block = n ? f.map.FindBlock(n->bidData) : nullptr;
                if (block) qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
            }
        });
        QVERIFY(s.ok);
        s.Tick("Inbox");
        QCOMPARE(s.Search(Subject("item")).Subjects(), QStringList({"item a1", "item o1", "item s1"}));
    }

    // Its own property block zeroed, its folder's row kept: the message is found by the
    // subject, sender and date that row keeps, and its hit shows them.
    void messageRebuiltFromItsRowIsFound() {
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        auto lost = MailAt(u"Rebuilt one", qvuitest::Utc(2021, 3, 2, 9, 0));
        lost.senderName = u"John Smith";
        lost.senderEmail = u"john@example.com";
        inbox.messages = {lost, MailAt(u"Whole one", qvuitest::Utc(2021, 3, 5, 9, 0))};
        Scanned s(m, [](qvfix::BuiltFile& f) {
            const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(0));
            const qvfix::BlockInfo* block = node ? f.map.FindBlock(node->bidData) : nullptr;
            // Only the message's own block is zeroed; the folder's row for it stays readable.
            if (block) qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
        });
        QVERIFY(s.ok);
        s.Tick("Inbox");
        const std::optional<QDate> none;
        const QStringList rebuilt{"Rebuilt one"};
        QCOMPARE(s.Search(Subject("rebuilt")).Subjects(), rebuilt);
        QCOMPARE(s.Search(MakeSearchCriteria("smith", "", "", false, none, none)).Subjects(), rebuilt);
        // 2 March 09:00 UTC is 10:00 local, inside the window from the start of 2 March to the
        // start of 3 March; "Whole one" on 5 March is outside it.
        QCOMPARE(s.Search(MakeSearchCriteria("", "", "", false, QDate(2021, 3, 3), QDate(2021, 3, 1))).Subjects(),
                 rebuilt);
        const RecordingHost host = s.Search(Subject("rebuilt"));
        QCOMPARE(int(host.rows.size()), 1);
        QCOMPARE(host.rows[0].item.cells[kColFrom].text, QString("John Smith"));
        QVERIFY(host.rows[0].item.cells[kColDateTime].text.startsWith("2021-03-02"));
    }

    void loopingChainEnds() {
        Scanned s(Folders());
        QVERIFY(s.ok);
        s.Tick("Inbox");
        s.Tick("Sub", false);
        s.Tick("Other", false);
        // Inbox is partly ticked now; tick it alone again without its sub-folders.
        QTreeWidgetItem* inbox = s.Item("Inbox");
        // Without the auto-tristate flag, checking Inbox no longer carries the tick down, so Sub
        // and Other stay unticked while Inbox is fully ticked.
        inbox->setFlags(inbox->flags() & ~Qt::ItemIsAutoTristate);
        inbox->setCheckState(0, Qt::Checked);
        const std::int64_t node = *CFileView::NodeOfItem(inbox);
        std::int64_t i = s.engine.m_vecNodes[std::size_t(node)].iFirstChild;
        const std::int64_t first = i;
        while (s.engine.m_vecNodes[std::size_t(i)].iNextSibling != -1) i = s.engine.m_vecNodes[std::size_t(i)].iNextSibling;
        // The last child's next sibling now points at the first child, so the sibling chain has no
        // end; the search must still return, finding only Inbox's own two mails.
        s.engine.m_vecNodes[std::size_t(i)].iNextSibling = first;
        QCOMPARE(s.Search(Subject("item")).Subjects(), QStringList({"item a1", "item a2"}));
    }

    void deepGating_data() {
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<bool>("allowed");
        // The Deep search is allowed only when both the top item and Lost & Found are ticked; each
        // other combination is refused.
        QTest::newRow("root and Lost & Found") << QStringList{"root", "lost"} << true;
        QTest::newRow("nothing ticked") << QStringList{} << false;
        QTest::newRow("root alone") << QStringList{"root"} << false;
        QTest::newRow("Lost & Found without root") << QStringList{"lost"} << false;
    }
    void deepGating() {
        QFETCH(QStringList, checked);
        QFETCH(bool, allowed);
        // Ticks set one by one, without the tree's own rule, to reach every combination.
        QTreeWidget tree;
        auto* root = new QTreeWidgetItem(QStringList{"box.ost"});
        auto* lost = new QTreeWidgetItem(QStringList{"Lost & Found[3]"});
        root->addChild(lost);
        tree.addTopLevelItem(root);
        for (auto* item : {root, lost}) {
            // These flags leave out auto-tristate, so each tick stays exactly as set.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
        }
        if (checked.contains("root")) root->setCheckState(0, Qt::Checked);
        if (checked.contains("lost")) lost->setCheckState(0, Qt::Checked);
        // With true, bDeep is set whatever is ticked; the ticks decide only bDeepAllowed.
        const CSearchScope scope = MakeSearchScope(tree, true);
        QVERIFY(scope.bDeep);
        QCOMPARE(scope.bDeepAllowed, allowed);
    }

    void deepWalk() {
        qvfix::Model m = Folders();
        auto extra = qvfix::Mail(u"Quarterly report", u"numbers");
        // Importance 2 gives importanceImage 53 below, where the dialog test's plain mails get 54.
        extra.importance = 2;
        // folders[1] is Sent, so the extra mail sits beside item t1.
        m.folders[1].messages.push_back(extra);
        const qvfix::BuiltFile file = qvfix::Build(m);
        QTemporaryDir dir;
        const fs::path path = dir.filePath("deep.ost").toStdString();
        QVERIFY(file.Write(path));
        PlainAppServices services;
        PstClass engine;
        engine.m_pServices = &services;
        engine.m_nFileType = 2;
        QVERIFY(engine.OpenFile(path));
        // The Deep search walks m_vecCarvedHeaps rather than folders; the scope below has no
        // folders at all.
        engine.m_vecCarvedHeaps = engine.CarvePropertyContexts(0);
        QVERIFY(!engine.m_vecCarvedHeaps.empty());

        CSearchScope scope;
        scope.bDeep = true;
        scope.bDeepAllowed = true;
        RecordingHost host;
        CSearchWorker(engine, host, scope, Subject("REPORT")).Run();
        QCOMPARE(host.Subjects(), QStringList({"Quarterly report"}));
        const CSearchRow& row = host.rows.front();
        QCOMPARE(row.strFolder, QString("Lost & Found"));
        QCOMPARE(row.importanceImage, 53);
        // In a Deep hit, datum indexes m_vecCarvedHeaps, not m_vecNodes; reading that heap back
        // must give the same subject.
        const auto hit = engine.m_vecCarvedHeaps.at(std::size_t(row.item.datum));
        QCOMPARE(QString::fromStdU16String(engine.ReadSummaryAt(hit.ib, hit.cb)->m_strSubject), QString("Quarterly report"));

        // Every carved item the Deep list shows, when the criterion matches them all.
        RecordingHost all;
        // "i" occurs in every "item" subject but not in "Quarterly report", so exactly the five
        // Folders mails come back.
        CSearchWorker(engine, all, scope, Subject("i")).Run();
        QCOMPARE(all.Subjects(), QStringList({"item a1", "item a2", "item o1", "item s1", "item t1"}));

        RecordingHost gated;
        scope.bDeepAllowed = false;
        // With the gate closed, Run returns 0 and hands over no rows.
        QCOMPARE(CSearchWorker(engine, gated, scope, Subject("item")).Run(), 0);
        QVERIFY(gated.rows.empty());
    }

    // On the real sample: for a few words of its subjects, the search over every folder
    // finds exactly the rows that the folder listings show with that word.
    void sampleFileSearchMatchesTheListings_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("ansi");
        QTest::newRow("unicode") << "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/SampleOstFile.ost" << false;
        QTest::newRow("ansi") << "simiden__pst2john/samples/2k_outlook_qwerty1234.pst" << true;
    }
    void sampleFileSearchMatchesTheListings() {
        QFETCH(QString, file);
        QFETCH(bool, ansi);
        const QString path = qvuitest::CorpusDir() + "/" + file;
        // The sample files are optional, so their absence skips the case rather than failing it.
        if (!QFileInfo::exists(path)) QSKIP("sample file absent");
        PlainAppServices services;
        // The ANSI sample is read with Pst32Class, and everything after this works through the
        // PstClass reference.
        std::unique_ptr<PstClass> pEngine = ansi ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
        PstClass& engine = *pEngine;
        QTemporaryDir dir;
        QVERIFY(qvuitest::LoadTrees(engine, services, path.toStdString(), qvuitest::TempRecordFile(dir)));

        qvuitest::RowsListingHost listing;
        CSearchScope scope;
        for (std::size_t i = 0; i < engine.m_vecNodes.size(); ++i) {
            // Every node of nid type 2 is listed and added to the scope, so the scope and the
            // listings cover the same folders.
            if (PstClass::GetNidType(engine.m_vecNodes[i].nid) != 2) continue;
            CFolderListingWorker(engine, listing, "f", std::int64_t(i), 0).Run();
            scope.folders.push_back({std::int64_t(i), "f"});
        }
        // More than 20 listed rows make sure the chosen words are actually shared between
        // subjects.
        QVERIFY(listing.rows.size() > 20);
        // The most common words of the listed subjects.
        std::map<QString, int> words;
        // Words of four or more characters, lower-cased, are counted once per subject, so one
        // subject repeating a word does not raise its count.
        for (const CGridRow& r : listing.rows) {
            std::set<QString> once;
            for (const QString& w : r.cells[kColSubject].text.split(' ', Qt::SkipEmptyParts))
                if (w.size() >= 4) once.insert(w.toLower());
            for (const QString& w : once) ++words[w];
        }
        std::vector<std::pair<int, QString>> ranked;
        for (const auto& [w, n] : words) ranked.push_back({n, w});
        // Sorting the (count, word) pairs in reverse puts the highest counts first and breaks ties
        // by the larger word.
        std::sort(ranked.rbegin(), ranked.rend());
        QVERIFY(ranked.size() >= 3);
        for (std::size_t k = 0; k < 3; ++k) {
            const QString word = ranked[k].second;
            // Expected hits use a substring test that ignores case, matching how the search finds
            // text inside subjects; multisets make duplicate datums count as well.
            std::multiset<std::int64_t> expected;
            for (const CGridRow& r : listing.rows)
                if (r.cells[kColSubject].text.contains(word, Qt::CaseInsensitive)) expected.insert(r.datum);
            RecordingHost host;
            // The word is searched in upper case while it was counted in lower case, so each of
            // the three checks also tests case folding.
            CSearchWorker(engine, host, scope, Subject(word.toUpper())).Run();
            std::multiset<std::int64_t> found;
            for (const CSearchRow& r : host.rows) found.insert(r.item.datum);
            QVERIFY2(found == expected, qPrintable(word));
            QVERIFY(!found.empty());
        }
    }
};

QTEST_MAIN(SearchWorkerTest)
#include "search_worker_test.moc"
