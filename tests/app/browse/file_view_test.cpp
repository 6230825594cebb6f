// Room tests/app/browse/: tests of the folder pane, grid and listing.
// The folder pane: the tree made from a built folder tree, clicks on rows and check
// boxes, right clicks, the main frame's refusal while a job runs, the two panes in the
// main window (with a picture of it), and the tree of the real sample OST files against
// what the scan driver prints.
#include <QAbstractItemModelTester>
#include <QDir>
#include <QDockWidget>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/shell/app_texts.h"
#include "app/browse/file_view.h"
#include "app/browse/grid_ctrl.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/single_instance.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "reader/messaging/message_summary.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/test_notifier.h"

using namespace qv;
using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

// Top "file.ost" with Inbox (3 messages, checked), Archive > [2010, 2011 (1 message)].
CFolderTree SampleTree() {
    CFolderTree t;
    // Appends one entry and answers its index in t.entries, which later calls pass as the parent;
    // -1 marks a top item. A nonzero message count makes the entry bold and records it in t.counts
    // under its node, so Inbox (node 4, 3 messages) gives counts[4] = 3, while Archive (node 5, 0
    // messages) gets no count.
    auto add = [&t](int parent, std::u16string text, int image, std::int64_t node,
                    std::int64_t messages = 0) {
        CFolderTreeEntry e;
        e.parent = parent;
        e.text = std::move(text);
        e.image = image;
        e.node = node;
        e.messages = messages;
        e.bold = messages != 0;
        if (messages) t.counts[std::uint64_t(node)] = messages;
        t.entries.push_back(e);
        return int(t.entries.size() - 1);
    };
    const int top = add(-1, u"/data/file.ost", kFolderImageTop, 1);
    add(top, u"Archive", 10, 5);  // inserted first: shown last
    // Parent 1 is the index Archive got from the previous add, since the top item took index 0.
    add(1, u"2010", 10, 6);
    add(1, u"2011", 10, 7, 1);
    add(top, u"Inbox", 3, 4, 3);
    // Indexes 0 and 1 are the top item and Archive, which showsTheBuiltTree expects to find
    // expanded.
    t.entries[0].expanded = true;
    t.entries[1].expanded = true;
    return t;
}

// Searches every depth for an exact match on the column 0 text and answers the first hit, or null
// when there is none.
QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
    const auto items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

// PartRect gives the rectangle of one part of the row (check box, icon or label), in the same
// coordinates the tests pass to clicks on the tree's viewport.
QPoint Centre(CFolderTreeCtrl* tree, QTreeWidgetItem* item, TreeHitPart part) {
    return tree->PartRect(item, part).center();
}

// One started program: its own temporary path, lock folder and settings.
using Started = qvuitest::StartedApp;

// Answers the first file with this name found under a corpus root, searched through all
// subfolders, or an empty string, which makes the caller skip.
QString CorpusFile(const QString& name) {
    QStringList roots;
    // The folder set in the environment is searched before the one compiled in.
    if (!qEnvironmentVariableIsEmpty("QV_CORPUS_DIR")) roots << qEnvironmentVariable("QV_CORPUS_DIR");
    roots << QStringLiteral(QV_CORPUS_DIR);
    for (const QString& root : roots) {
        QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
        // Only the first match under each root is used, in whatever order the directory iteration
        // yields.
        if (it.hasNext()) return it.next();
    }
    return {};
}

// The Standard scan's steps on the engine, then the tree as the scan worker builds it.
struct ScannedFile {
    PlainAppServices services;
    PstClass engine;
    // Holds the temporary record file; QTemporaryDir removes the folder and its contents when it
    // is destroyed.
    QTemporaryDir dir;
    // Stays false when loading fails, and the test checks it before using the engine.
    bool ok = false;

    // Members are built in declaration order, so services, engine and dir all exist before this
    // body loads the file.
    explicit ScannedFile(const QString& path) {
        ok = qvuitest::LoadTrees(engine, services, fs::path(path.toStdString()),
                                 qvuitest::TempRecordFile(dir));
    }
};

}  // namespace

// Each private slot is one test case, run in declaration order by QTEST_MAIN below.
class FileViewTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheBuiltTree() {
        CFileView view;
        // Attached before the tree is filled, so it checks every insert and removal made by
        // ShowFolderTree and Clear.
        QAbstractItemModelTester tester(view.GetTree()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.ShowFolderTree(SampleTree());
        CFolderTreeCtrl* tree = view.GetTree();
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* top = tree->topLevelItem(0);
        QCOMPARE(top->text(0), QString("/data/file.ost"));
        QCOMPARE(top->childCount(), 2);
        QCOMPARE(top->child(0)->text(0), QString("Inbox"));
        QCOMPARE(top->child(1)->text(0), QString("Archive"));
        // Children appear in reverse insertion order: 2011 was added after 2010, so it is row 0
        // under Archive.
        QCOMPARE(top->child(1)->child(0)->text(0), QString("2011"));
        QVERIFY(top->isExpanded() && top->child(1)->isExpanded());
        QTreeWidgetItem* inbox = top->child(0);
        QCOMPARE(CFileView::NodeOfItem(inbox), std::optional<std::int64_t>(4));
        QCOMPARE(CFileView::MessageCountOfItem(inbox), 3);
        QVERIFY(inbox->font(0).bold());
        // Archive has no messages of its own, so it is not bold, even though its child 2011 is.
        QVERIFY(!top->child(1)->font(0).bold());
        QVERIFY(!inbox->icon(0).isNull());
        QCOMPARE(inbox->checkState(0), Qt::Unchecked);
        QVERIFY(inbox->flags() & Qt::ItemIsUserCheckable);
        // A null item answers nullopt instead of failing.
        QCOMPARE(CFileView::NodeOfItem(nullptr), std::nullopt);

        // A second tree goes after the first at the top level; Clear empties everything.
        CFolderTree second = SampleTree();
        second.entries[0].text = u"second";
        second.entries[0].checked = true;
        view.ShowFolderTree(second);
        QCOMPARE(tree->topLevelItemCount(), 2);
        QCOMPARE(tree->topLevelItem(1)->text(0), QString("second"));
        // A checked item checks its whole subtree.
        QCOMPARE(tree->topLevelItem(1)->child(1)->child(1)->checkState(0), Qt::Checked);
        view.Clear();
        QCOMPARE(tree->topLevelItemCount(), 0);
    }

    void checkBoxesTickAndEveryRowClickLists() {
        CFileView view;
        view.resize(300, 400);
        // The widget must be shown and exposed, because PartRect and the clicks depend on the real
        // layout.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.ShowFolderTree(SampleTree());
        CFolderTreeCtrl* tree = view.GetTree();
        QSignalSpy selected(&view, &CFileView::FolderSelected);
        QTreeWidgetItem* archive = Find(tree, "Archive");
        QTreeWidgetItem* y2010 = Find(tree, "2010");
        QTreeWidgetItem* y2011 = Find(tree, "2011");

        // The check box of another folder: toggled, the parent partly checked, and the
        // folder, now the current one, listed.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(tree, y2010, TreeHitPart::CheckBox));
        QCOMPARE(y2010->checkState(0), Qt::Checked);
        // With 2010 checked and 2011 unchecked, Archive becomes partly checked.
        QCOMPARE(archive->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.takeFirst().at(0).value<QTreeWidgetItem*>(), y2010);
        // The parent's box: every child follows.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(tree, archive, TreeHitPart::CheckBox));
        QCOMPARE(archive->checkState(0), Qt::Checked);
        QCOMPARE(y2011->checkState(0), Qt::Checked);
        // 2010 was the current folder, so the box click on Archive lists Archive: one new signal
        // after the earlier takeFirst.
        QCOMPARE(selected.count(), 1);
        selected.clear();
        // Ticking the current folder's box again lists nothing.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(tree, archive, TreeHitPart::CheckBox));
        // Archive is now current and checked, so its box unchecks it and its children without
        // emitting FolderSelected.
        QCOMPARE(y2010->checkState(0), Qt::Unchecked);
        QCOMPARE(selected.count(), 0);

        // The icon and the empty row right of the label: the folder is current and listed.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(tree, y2011, TreeHitPart::Icon));
        QCOMPARE(tree->currentItem(), y2011);
        // The spy was cleared above, so this single signal comes from the icon click on 2011.
        QCOMPARE(selected.count(), 1);
        const QRect label = tree->PartRect(y2011, TreeHitPart::Label);
        // A point 20 pixels right of the label still lies on the row and hits the Right part.
        QCOMPARE(tree->HitTest(QPoint(label.right() + 20, label.center().y())).part, TreeHitPart::Right);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(label.right() + 20, label.center().y()));
        QCOMPARE(selected.count(), 1);  // already the current folder

        // The label: selected and listed, check state unchanged.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(tree, archive, TreeHitPart::Label));
        // Signal 2 comes from Archive's label, because 2011 was the current folder before this
        // click.
        QCOMPARE(selected.count(), 2);
        QCOMPARE(selected.takeLast().at(0).value<QTreeWidgetItem*>(), archive);
        QCOMPARE(tree->currentItem(), archive);
        QVERIFY(archive->isSelected());
        // The label click keeps the unchecked state left by the earlier box click.
        QCOMPARE(archive->checkState(0), Qt::Unchecked);
    }

    void rightClicks() {
        CFileView view;
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        CFolderTreeCtrl* tree = view.GetTree();
        QSignalSpy right(tree, &CFolderTreeCtrl::RightClicked);
        // On an empty tree no row is hit, so nothing is emitted.
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, QPoint(20, 10));
        QCOMPARE(right.count(), 0);  // an empty tree does nothing at all
        view.ShowFolderTree(SampleTree());
        QTreeWidgetItem* inbox = Find(tree, "Inbox");
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, Centre(tree, inbox, TreeHitPart::Label));
        QCOMPARE(right.count(), 1);
        QCOMPARE(right.takeFirst().at(0).value<QTreeWidgetItem*>(), inbox);
        // A right click on a label also makes that row current.
        QCOMPARE(tree->currentItem(), inbox);
        // A point 3 pixels above the bottom of the viewport lies below the last row, so
        // RightClicked is emitted with a null item.
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, QPoint(20, tree->viewport()->height() - 3));
        QCOMPARE(right.count(), 1);
        QCOMPARE(right.takeFirst().at(0).value<QTreeWidgetItem*>(), nullptr);
    }

    void panesInTheMainWindow() {
        Started s;
        QVERIFY(s.frame);
        CFileView* pane = FileView(*s.frame);
        CCorvaneGridCtrl* grid = ItemGrid(*s.frame);
        QVERIFY(pane && grid);
        // The folder pane must be the dock's widget, and its tree must be the tree the frame
        // answers for.
        QCOMPARE(s.frame->FolderDock()->widget(), static_cast<QWidget*>(pane));
        QCOMPARE(s.frame->GetFolderTree(), static_cast<QTreeWidget*>(pane->GetTree()));
        QTreeWidgetItem* listed = nullptr;
        int previewed = -1;
        // The two handlers write to locals by reference, so the test can read which folder the
        // frame listed and which row it previewed.
        s.frame->SetFolderSelectedHandler([&listed](QTreeWidgetItem* item) { listed = item; });
        s.frame->SetPreviewHandler([&previewed](int id) { previewed = id; });
        s.frame->resize(1100, 700);
        s.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.frame));
        pane->ShowFolderTree(SampleTree());
        CFolderTreeCtrl* tree = pane->GetTree();
        QTreeWidgetItem* inbox = Find(tree, "Inbox");
        QTreeWidgetItem* archive = Find(tree, "Archive");

        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(tree, inbox, TreeHitPart::Label));
        QCOMPARE(listed, inbox);
        const MessageSummary rows[] = {
            [] { MessageSummary m; m.m_strFrom = u"Ann <ann@example.org>"; m.m_strSubject = u"Quarterly figures";
                 m.m_strMessageClass = u"IPM.Note"; m.m_strImportance = u"High"; m.m_bHasAttachments = 1;
                 m.m_strDeliveryTime = u"2011-03-04 T 17:05:09"; return m; }(),
            [] { MessageSummary m; m.m_strFrom = u"Bob"; m.m_strSubject = u"Team meeting";
                 m.m_strMessageClass = u"IPM.Schedule.Meeting.Request"; m.m_strImportance = u"Normal";
                 m.m_strDeliveryTime = u"2011-03-02 T 08:30:00"; return m; }(),
            [] { MessageSummary m; m.m_strFrom = u"Carol"; m.m_strSubject = u"Phone list";
                 m.m_strMessageClass = u"IPM.Contact"; m.m_strImportance = u"LOW";
                 m.m_strDeliveryTime = u"N/A"; return m; }(),
        };
        // The rows get data 40, 41 and 42 in the order they are added.
        std::int64_t datum = 40;
        for (const MessageSummary& m : rows) grid->AddRow(MakeGridRow(m, datum++));
        QTableView* view = grid->View();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(grid->Proxy()->index(1, kColSubject)).center());
        // Row id 1 is previewed, and its datum is 41, which is 40 plus 1.
        QCOMPARE(previewed, 1);
        QCOMPARE(grid->GetRowDatum(previewed), std::optional<std::int64_t>(41));
        // Inbox is made current again before the picture and the job check, which expects a
        // refused click to fall back to Inbox.
        tree->setCurrentItem(inbox);
        // The short wait lets pending paint events run before the window is grabbed.
        QTest::qWait(50);
        const QString shot = QStringLiteral(QV_BUILD_DIR) + "/quelvar-panes.png";
        QVERIFY(s.frame->grab().save(shot));

        // While a job runs: the folder click is refused and the previous folder selected
        // again; a row click is refused too.
        QVERIFY(s.app->Jobs().Begin());
        listed = nullptr;
        previewed = -1;
        // Cleared so that only the two refusals below are counted.
        s.notifier->Clear();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(tree, archive, TreeHitPart::Label));
        QCOMPARE(listed, nullptr);
        QCOMPARE(tree->currentItem(), inbox);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(grid->Proxy()->index(0, kColSubject)).center());
        QCOMPARE(previewed, -1);
        // One refusal text is recorded for each refused click: the folder click and the row click.
        QCOMPARE(s.notifier->Texts(), QStringList({kStopToContinue, kStopToContinue}));
        s.app->Jobs().End();
        // The job may not end at once, so the test polls for up to 60 seconds before the last
        // click.
        QTRY_VERIFY_WITH_TIMEOUT(!s.app->Jobs().IsActive(), 60000);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, Centre(tree, archive, TreeHitPart::Label));
        QCOMPARE(listed, archive);
    }

    void realSampleFilesShowWhatTheScanDriverPrints_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("SampleOstFile.ost") << "SampleOstFile.ost";
        QTest::newRow("sample.ost") << "sample.ost";
    }
    void realSampleFilesShowWhatTheScanDriverPrints() {
        QFETCH(QString, name);
        const QString path = CorpusFile(name);
        if (path.isEmpty()) QSKIP("sample files not present");
        const QString ostscan = QStringLiteral(QV_OSTSCAN);
        // The driver path may be empty or point to a missing file; in either case the test skips.
        if (ostscan.isEmpty() || !QFileInfo::exists(ostscan)) QSKIP("scan driver not built");

        QProcess driver;
        driver.start(ostscan, {path});
        // Waits up to two minutes; a timeout fails the test.
        QVERIFY(driver.waitForFinished(120000));
        QCOMPARE(driver.exitCode(), 0);
        // Each non-empty output line is one expected line, and the last one must be the total.
        QStringList expected = QString::fromUtf8(driver.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!expected.isEmpty() && expected.last().startsWith("total\t"));

        ScannedFile scan(path);
        QVERIFY(scan.ok);
        const auto& nodes = scan.engine.m_vecNodes;
        std::int64_t root = -1;
        // Picks the first node that is its own parent, nonzero and within 32 bits as the root; the
        // check below rejects index 0 and a failed search.
        for (std::size_t i = 0; i < nodes.size() && root < 0; ++i)
            if ((nodes[i].nid >> 32) == 0 && nodes[i].nid == nodes[i].nidParent && nodes[i].nid != 0)
                root = std::int64_t(i);
        QVERIFY(root > 0);
        // Folder labels come from the engine's folder names, looked up by node id.
        CFolderTreeBuilder builder(nodes, [&](std::uint64_t nid) { return scan.engine.GetFolderName(nid); });
        builder.SetRunningCheck([&] { return scan.services.IsProcessRunning() != 0; });
        builder.CountNodeDone();
        // The file path becomes the top item's label, as the driver prints it.
        const int top = builder.AddTopItem(QString(path).toStdU16String(), kFolderImageTop, root);
        builder.AddFolderSubtree(top, root);
        const CFolderTree built = builder.Take();
        // Copies the built tree's counts into the engine's map, which walk checks against each
        // counted item.
        StoreFolderCounts(built, scan.engine.m_mapTreeItemNode);

        CFileView view;
        view.ShowFolderTree(built);
        // The tree as the driver prints it: depth first in display order, paths below the
        // top item, message counts.
        QStringList shown;
        qint64 folders = 0, messages = 0;
        // Visits an item and then its children in display order. The top item's path is empty, so
        // its children get their bare labels and grandchildren paths such as "Archive/2011".
        std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item,
                                                                          const QString& p) {
            const qint64 count = CFileView::MessageCountOfItem(item);
            shown << QString("folder\t%1\t%2").arg(p).arg(count);
            ++folders;
            messages += count;
            // An item is bold exactly when its count is nonzero.
            QCOMPARE(item->font(0).bold(), count != 0);
            if (count != 0) {
                const auto node = CFileView::NodeOfItem(item);
                QVERIFY(node);
                QCOMPARE(scan.engine.m_mapTreeItemNode.at(std::uint64_t(*node)), count);
            }
            for (int i = 0; i < item->childCount(); ++i) {
                QTreeWidgetItem* c = item->child(i);
                walk(c, (p.isEmpty() ? QString() : p + "/") + c->text(0));
            }
        };
        QCOMPARE(view.GetTree()->topLevelItemCount(), 1);
        walk(view.GetTree()->topLevelItem(0), {});
        // The last line totals the folders and messages counted by walk, in the driver's format.
        shown << QString("total\tfolders=%1\tmessages=%2").arg(folders).arg(messages);
        // The comparison covers order too, so the display order must match the driver's
        // depth-first order.
        QCOMPARE(shown, expected);
        // Rules out both sides agreeing on a file that has no messages.
        QVERIFY(messages > 0);
    }
};

// Creates the application the widget tests need and runs every slot.
QTEST_MAIN(FileViewTest)
#include "file_view_test.moc"
