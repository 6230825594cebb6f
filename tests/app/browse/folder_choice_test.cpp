// Room tests/app/browse/: tests of the folder pane, grid and listing.
// Which user actions on the folder pane list a folder, through the real widgets: a click
// of either button on any part of a row and every key that moves the current folder list
// it once; ticking the current folder's box, Space and the expand mark list nothing. In
// the scanned window:
// keys pressed while a listing runs wait for it and the last folder reached is listed,
// without a refusal; the caption counts what a filter typed later still shows.
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>

#include "app/browse/file_view.h"
#include "app/browse/grid_ctrl.h"
#include "app/preview/output_wnd.h"
#include "app/shell/app_texts.h"
#include "app/shell/scan_settings.h"
#include "tests/app/util/scanned_app.h"

using namespace qv::ui;

namespace {

// "/data/file.ost" > Inbox, Archive > [2011, 2010]; in this order on screen, all expanded.
CFolderTree SampleTree() {
    CFolderTree t;
    auto add = [&t](int parent, std::u16string text, std::int64_t node, bool expanded = false) {
        CFolderTreeEntry e;
        e.parent = parent;
        e.text = std::move(text);
        e.image = parent < 0 ? kFolderImageTop : 10;
        e.node = node;
        e.expanded = expanded;
        t.entries.push_back(e);
        return int(t.entries.size() - 1);
    };
    const int top = add(-1, u"/data/file.ost", 1, true);
    const int archive = add(top, u"Archive", 5, true);  // inserted first: shown last
    add(archive, u"2010", 6);
    add(archive, u"2011", 7);
    add(top, u"Inbox", 4);
    return t;
}

QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text) {
    const auto items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

qvfix::Model ThreeFolders() {
    qvfix::Model m;
    for (const char16_t* name : {u"Alpha", u"Beta", u"Gamma"}) {
        auto& folder = m.AddFolder(name);
        for (int i = 0; i < 3; ++i)
            folder.messages.push_back(qvfix::Mail(std::u16string(name) + u" item " + char16_t(u'0' + i), u"body"));
    }
    return m;
}

}  // namespace

class FolderChoiceTest : public QObject {
    Q_OBJECT
private slots:
    void rowPartsAndKeysListOnce_data() {
        QTest::addColumn<QString>("start");    // the current folder before
        QTest::addColumn<QString>("action");   // "click <part>" on target, or "key <name>"
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("listed");   // empty: nothing listed
        QTest::addColumn<bool>("targetTicked");
        QTest::newRow("icon of another") << "Inbox" << "click icon" << "Archive" << "Archive" << false;
        QTest::newRow("box of another") << "Inbox" << "click box" << "Archive" << "Archive" << true;
        QTest::newRow("label of another") << "Inbox" << "click label" << "Archive" << "Archive" << false;
        QTest::newRow("beside the label") << "Inbox" << "click right" << "Archive" << "Archive" << false;
        QTest::newRow("label of the current") << "Archive" << "click label" << "Archive" << "Archive" << false;
        QTest::newRow("icon of the current") << "Archive" << "click icon" << "Archive" << "" << false;
        QTest::newRow("box of the current") << "Archive" << "click box" << "Archive" << "" << true;
        QTest::newRow("expand mark") << "Inbox" << "click mark" << "Archive" << "" << false;
        QTest::newRow("right button on another") << "Inbox" << "rclick label" << "Archive" << "Archive" << false;
        QTest::newRow("right button on the current") << "Archive" << "rclick label" << "Archive" << "" << false;
        QTest::newRow("Down") << "Inbox" << "key Down" << "" << "Archive" << false;
        QTest::newRow("Up") << "Archive" << "key Up" << "" << "Inbox" << false;
        QTest::newRow("Home") << "Archive" << "key Home" << "" << "/data/file.ost" << false;
        QTest::newRow("End") << "Inbox" << "key End" << "" << "2010" << false;
        QTest::newRow("typed name") << "Inbox" << "key 2" << "" << "2011" << false;
        QTest::newRow("Return") << "Archive" << "key Return" << "" << "Archive" << false;
        QTest::newRow("Enter") << "Archive" << "key Enter" << "" << "Archive" << false;
        QTest::newRow("Space ticks") << "Archive" << "key Space" << "Archive" << "" << true;
        QTest::newRow("Down at the end") << "2010" << "key Down" << "" << "" << false;
    }
    void rowPartsAndKeysListOnce() {
        QFETCH(QString, start);
        QFETCH(QString, action);
        QFETCH(QString, target);
        QFETCH(QString, listed);
        QFETCH(bool, targetTicked);
        CFileView view;
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.ShowFolderTree(SampleTree());
        CFolderTreeCtrl* tree = view.GetTree();
        tree->setFocus();
        tree->setCurrentItem(Find(tree, start));  // set by the program: nothing listed
        QSignalSpy selected(&view, &CFileView::FolderSelected);

        const QString kind = action.section(' ', 0, 0), what = action.section(' ', 1);
        QTreeWidgetItem* item = target.isEmpty() ? nullptr : Find(tree, target);
        if (kind == "click" || kind == "rclick") {
            QVERIFY(item);
            QPoint at;
            if (what == "icon") at = tree->PartRect(item, TreeHitPart::Icon).center();
            if (what == "box") at = tree->PartRect(item, TreeHitPart::CheckBox).center();
            if (what == "label") at = tree->PartRect(item, TreeHitPart::Label).center();
            if (what == "right") {
                const QRect label = tree->PartRect(item, TreeHitPart::Label);
                at = QPoint(label.right() + 20, label.center().y());
            }
            if (what == "mark") {
                const QRect row = tree->visualItemRect(item);
                at = QPoint(row.left() - tree->indentation() / 2, row.center().y());
            }
            QVERIFY(!at.isNull());
            const bool expanded = item->isExpanded();
            QTest::mouseClick(tree->viewport(), kind == "click" ? Qt::LeftButton : Qt::RightButton, {}, at);
            if (what == "mark") {
                QCOMPARE(item->isExpanded(), !expanded);
                QCOMPARE(tree->currentItem()->text(0), start);
            }
        } else {
            static const QMap<QString, Qt::Key> keys{{"Down", Qt::Key_Down},   {"Up", Qt::Key_Up},
                                                     {"Home", Qt::Key_Home},   {"End", Qt::Key_End},
                                                     {"Right", Qt::Key_Right}, {"Return", Qt::Key_Return},
                                                     {"Enter", Qt::Key_Enter}, {"Space", Qt::Key_Space}};
            if (keys.contains(what)) QTest::keyClick(tree, keys.value(what));
            else QTest::keyClicks(tree, what);
        }
        if (listed.isEmpty()) {
            QCOMPARE(selected.count(), 0);
        } else {
            QCOMPARE(selected.count(), 1);
            QCOMPARE(selected.at(0).at(0).value<QTreeWidgetItem*>()->text(0), listed);
            QCOMPARE(tree->currentItem()->text(0), listed);
        }
        if (item) QCOMPARE(item->checkState(0) == Qt::Checked, targetTicked);
    }

    // Arrow keys repeat faster than a listing ends: the keys pressed while one runs are
    // neither refused nor listed one by one; the last folder reached is listed once the
    // running listing has ended.
    void keysDuringAListingListTheLastFolderReached() {
        qvuitest::ScannedApp s;
        QVERIFY(s.frame);
        s.frame->resize(1100, 700);
        s.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.frame));
        QVERIFY(s.Open(ThreeFolders(), kModeStandard));
        CFolderTreeCtrl* tree = FileView(*s.frame)->GetTree();
        std::vector<QTreeWidgetItem*> rows{Find(tree, "Alpha"), Find(tree, "Beta"), Find(tree, "Gamma")};
        for (QTreeWidgetItem* row : rows) QVERIFY(row);
        std::sort(rows.begin(), rows.end(), [tree](QTreeWidgetItem* a, QTreeWidgetItem* b) {
            return tree->visualItemRect(a).top() < tree->visualItemRect(b).top();
        });
        QCOMPARE(tree->itemBelow(rows[0]), rows[1]);
        QCOMPARE(tree->itemBelow(rows[1]), rows[2]);
        const QString first = rows[0]->text(0), middle = rows[1]->text(0), last = rows[2]->text(0);

        tree->setFocus();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->PartRect(rows[0], TreeHitPart::Icon).center());
        QVERIFY(s.app->Jobs().IsActive());  // its end reaches the window only from the event loop
        QTest::keyClick(tree, Qt::Key_Down);
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(tree->currentItem(), rows[2]);
        QVERIFY(s.WaitIdle());
        QCOMPARE(s.notifier->Texts(), QStringList());
        QCOMPARE(s.frame->CaptionBar()->text(), last + " [3]");
        CCorvaneGridCtrl* grid = ItemGrid(*s.frame);
        QCOMPARE(grid->GetRowCount(), 3);
        QVERIFY(grid->GetRowById(0)->cells[kColSubject].text.startsWith(last));
        const QStringList log = static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines();
        auto listings = [&log](const QString& folder) {
            return log.filter(QStringLiteral("Please wait while %1 folder is scanning....").arg(folder)).size();
        };
        QCOMPARE(listings(first), 1);
        QCOMPARE(listings(middle), 0);
        QCOMPARE(listings(last), 1);

        // Another kind of job still refuses a key move, and the folder listed stays current.
        QVERIFY(s.app->Jobs().Begin());
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(s.notifier->Texts(), QStringList({kStopToContinue}));
        QCOMPARE(tree->currentItem(), rows[2]);
        s.app->Jobs().End();
    }

    // The caption counts what the filter row shows, also for a filter typed after the
    // listing, and for the next folder listed with the filter still set.
    void captionCountsTheFilteredRows() {
        qvuitest::ScannedApp s;
        QVERIFY(s.frame);
        QVERIFY(s.Open(ThreeFolders(), kModeStandard));
        CFolderTreeCtrl* tree = FileView(*s.frame)->GetTree();
        s.frame->OnFolderSelected(Find(tree, "Alpha"));
        QVERIFY(s.WaitIdle());
        QLabel* caption = s.frame->CaptionBar();
        QCOMPARE(caption->text(), QString("Alpha [3]"));
        CCorvaneGridCtrl* grid = ItemGrid(*s.frame);
        grid->FilterEdit(kColSubject)->setText("item 1");
        QCOMPARE(caption->text(), QString("Alpha [1 of 3 shown]"));
        grid->FilterEdit(kColSubject)->setText("item");
        QCOMPARE(caption->text(), QString("Alpha [3]"));
        grid->FilterEdit(kColSubject)->setText("item 2");
        s.frame->OnFolderSelected(Find(tree, "Beta"));
        QVERIFY(s.WaitIdle());
        QCOMPARE(caption->text(), QString("Beta [1 of 3 shown]"));
        grid->ClearFilters();
        QCOMPARE(caption->text(), QString("Beta [3]"));
        // A caption without a count is left alone.
        s.frame->OnUpdateStatusText("Saving completed.");
        grid->FilterEdit(kColFrom)->setText("zzz");
        QCOMPARE(caption->text(), QString("Saving completed."));
    }

    void recountOnlyCountedCaptions_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("expected");  // empty: left alone
        QTest::newRow("all shown") << "Inbox [3]" << 3 << 3 << "Inbox [3]";
        QTest::newRow("some") << "Inbox [3]" << 3 << 1 << "Inbox [1 of 3 shown]";
        QTest::newRow("back to all") << "Inbox [1 of 3 shown]" << 3 << 3 << "Inbox [3]";
        QTest::newRow("brackets in the name") << "Old [2009] [5]" << 5 << 0 << "Old [2009] [0 of 5 shown]";
        QTest::newRow("Deep total") << "Total email items found: [9]" << 9 << 4
                                    << "Total email items found: [4 of 9 shown]";
        QTest::newRow("listing under way") << "Inbox [3 / 12]" << 3 << 1 << "";
        QTest::newRow("no count") << "Click on folder to see items" << 3 << 1 << "";
        QTest::newRow("empty") << "" << 0 << 0 << "";
    }
    void recountOnlyCountedCaptions() {
        QFETCH(QString, caption);
        QFETCH(int, rows);
        QFETCH(int, shown);
        QFETCH(QString, expected);
        const std::optional<QString> text = RecountCaption(caption, rows, shown);
        QCOMPARE(text.value_or(QString()), expected);
    }
};

QTEST_MAIN(FolderChoiceTest)
#include "folder_choice_test.moc"
