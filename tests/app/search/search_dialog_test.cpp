// The Search command and the "Search Messages" dialog over real scans of built files: the
// command's refusals, the dialog's texts and tree copy (ticked as the main tree), Find's
// refusals, a search as a job (controls, status line, progress over the whole search),
// the dialog growing with its size beside the main window, Clear, Stop with Yes and with
// No, the close box while a search runs and right after Stop, Escape, the double click
// that previews, and a Deep search. Message boxes are answered by the test notifier.
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QHeaderView>
#include <QPointer>
#include <QTreeWidget>
#include <QtTest>

#include "app/browse/file_view.h"
#include "app/preview/output_wnd.h"
#include "app/scan/open_command.h"
#include "app/search/search_command.h"
#include "app/search/search_message_dlg.h"
#include "app/shell/app_texts.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/scan_settings.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/scanned_app.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv::ui;

namespace {

const QString kItemsFound = "Total number of items found: ";

using Started = qvuitest::ScannedApp;

// A dialog shown (not run modally) over the frame, with the rows previewed recorded.
struct Dialog {
    std::vector<CGridRow> previewed;
    CCorvaneSearchMessageDlg dlg;
    explicit Dialog(Started& s)
        : dlg(*s.frame, [this](const CGridRow& row) { previewed.push_back(row); }, s.frame) {
        dlg.show();
    }
    QTreeWidgetItem* Item(const QString& text) const {
        const auto found = dlg.m_tree->findItems(text, Qt::MatchContains | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    void Tick(const QString& text) {
        if (QTreeWidgetItem* item = Item(text)) item->setCheckState(0, Qt::Checked);
    }
    bool Wait() { return QTest::qWaitFor([this] { return !dlg.IsSearching(); }, 60000); }
    QStringList Subjects() const {
        QStringList out;
        for (int r = 0; r < dlg.Results()->RowCount(); ++r) out << dlg.Results()->Row(r)->item.cells[kColSubject].text;
        out.sort();
        return out;
    }
    bool CriteriaEnabled() const {
        return dlg.m_editFrom->isEnabled() && dlg.m_btnFind->isEnabled() && dlg.m_tree->isEnabled() &&
               dlg.m_dtBefore->isEnabled() && dlg.m_chkAttachments->isEnabled();
    }
};

qvfix::Model Mails(int n) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < n; ++i) {
        auto mail = qvfix::Mail(u"item " + QString::number(i).toStdU16String(), u"body");
        qvfix::Attachment a;
        a.fileName = u"a.bin";
        a.data = qvfix::Bytes(2000, std::uint8_t(i));
        mail.attachments.push_back(a);
        inbox.messages.push_back(std::move(mail));
    }
    m.AddFolder(u"Sent").messages.push_back(qvfix::Mail(u"sent one", u"x"));
    return m;
}

}  // namespace

class SearchDialogTest : public QObject {
    Q_OBJECT
private slots:
    void commandRefusals() {
        Started s;
        QVERIFY(s.frame);
        // The installed command: with nothing scanned it refuses before any dialog.
        s.frame->RunCommand(kCmdSearch);
        QCOMPARE(s.notifier->Texts(), QStringList({"Please select OST file to recover data."}));
        s.notifier->Clear();

        QVERIFY(s.Open(Mails(2), kModeStandard));
        int runs = 0;
        CSearchCommand command(*s.frame, {});
        command.m_fnRunDialog = [&](CCorvaneSearchMessageDlg& dlg) {
            ++runs;
            QCOMPARE(dlg.windowTitle(), QString("Search Messages"));
        };
        QVERIFY(s.app->Jobs().Begin());
        command.OnSearchMessages();
        QCOMPARE(s.notifier->Texts(), QStringList({kStopToContinue}));
        s.app->Jobs().End();
        QCOMPARE(runs, 0);

        auto* output = static_cast<COutputWnd*>(s.frame->GetOutputWnd());
        output->ActivateTab(COutputWnd::kViewerTab);
        command.OnSearchMessages();
        QCOMPARE(runs, 1);
        QCOMPARE(output->GetTabWnd()->currentIndex(), int(COutputWnd::kLogTab));
    }

    void textsAndTreeCopy() {
        Started s;
        QVERIFY(s.Open(Mails(2), kModeStandard));
        Dialog d(s);
        QStringList texts;
        for (auto* g : d.dlg.findChildren<QGroupBox*>()) texts << g->title();
        for (auto* l : d.dlg.findChildren<QLabel*>()) if (!l->text().isEmpty()) texts << l->text();
        for (auto* b : d.dlg.findChildren<QPushButton*>()) texts << b->text();
        for (auto* c : d.dlg.findChildren<QCheckBox*>()) texts << c->text();
        texts.sort();
        QCOMPARE(texts, QStringList({"Clear", "Find", "From:", "Message has attachments", "Received After",
                                     "Received Before", "Select Folder", "Select Search Filter",
                                     "Select Time Filter", "Stop", "Subject:", "To:"}));
        QVERIFY(!d.dlg.m_btnStop->isEnabled());
        QVERIFY(!d.dlg.m_progress->isVisible());
        QVERIFY(d.dlg.m_staticStatus->text().isEmpty());
        // The copy shows the main tree's items, unticked as they are there, expanded, with
        // the same nodes.
        QTreeWidget* main = FileView(*s.frame)->GetTree();
        int count = 0;
        for (QTreeWidgetItemIterator it(d.dlg.m_tree); *it; ++it, ++count) {
            QCOMPARE((*it)->checkState(0), Qt::Unchecked);
            QVERIFY((*it)->childCount() == 0 || (*it)->isExpanded());
        }
        int mainCount = 0;
        for (QTreeWidgetItemIterator it(main); *it; ++it) ++mainCount;
        QCOMPARE(count, mainCount);
        QCOMPARE(d.Item("Inbox")->data(0, kFolderNodeRole),
                 main->findItems("Inbox", Qt::MatchExactly | Qt::MatchRecursive).first()->data(0, kFolderNodeRole));
    }

    // The dialog starts from the folders ticked in the main window, and a Find searches
    // them without another tick.
    void startsFromTheMainWindowsTicks() {
        Started s;
        QVERIFY(s.Open(Mails(2), kModeStandard));
        QTreeWidget* main = FileView(*s.frame)->GetTree();
        main->findItems("Sent", Qt::MatchExactly | Qt::MatchRecursive).first()->setCheckState(0, Qt::Checked);
        Dialog d(s);
        QCOMPARE(d.Item("Sent")->checkState(0), Qt::Checked);
        QCOMPARE(d.Item("Inbox")->checkState(0), Qt::Unchecked);
        QCOMPARE(d.Item("box.ost")->checkState(0), Qt::PartiallyChecked);
        d.dlg.m_editSubject->setText("e");
        d.dlg.OnFind();
        QVERIFY(d.Wait());
        QCOMPARE(d.Subjects(), QStringList({"sent one"}));
    }

    void findRefusals() {
        Started s;
        QVERIFY(s.Open(Mails(2), kModeStandard));
        Dialog d(s);
        d.dlg.m_editSubject->setText("item");
        d.dlg.OnFind();
        QCOMPARE(s.notifier->Texts(), QStringList({"Please check folders in tree to search the items."}));
        s.notifier->Clear();
        d.Tick("Inbox");
        d.dlg.m_editSubject->clear();
        d.dlg.OnFind();
        QCOMPARE(s.notifier->Texts(), QStringList({"Please enter search criteria to find messages."}));
        QVERIFY(!d.dlg.IsSearching());
        QVERIFY(!s.app->Jobs().IsActive());
    }

    void searchRunsAsAJobAndEnds() {
        Started s;
        QVERIFY(s.Open(Mails(3), kModeStandard));
        Dialog d(s);
        d.Tick("Inbox");
        d.dlg.m_editSubject->setText("ITEM");
        d.dlg.OnFind();
        // Searching: criteria off, Stop on, the moving bar shown, the job active.
        QVERIFY(d.dlg.IsSearching());
        QVERIFY(s.app->Jobs().IsActive());
        QVERIFY(!d.CriteriaEnabled());
        QVERIFY(d.dlg.m_btnStop->isEnabled());
        QVERIFY(d.dlg.m_progress->isVisible());
        QCOMPARE(d.dlg.m_progress->value(), 0);
        QVERIFY(d.Wait());
        QCOMPARE(d.Subjects(), QStringList({"item 0", "item 1", "item 2"}));
        QCOMPARE(d.dlg.m_staticStatus->text(), kItemsFound + "3");
        QVERIFY(d.CriteriaEnabled());
        QVERIFY(!d.dlg.m_btnStop->isEnabled());
        QVERIFY(!d.dlg.m_progress->isVisible());
        QVERIFY(!s.app->Jobs().IsActive());
        // The folder text and the importance image of a normal mail.
        QCOMPARE(d.dlg.Results()->Row(0)->strFolder, QString("Inbox"));
        QCOMPARE(d.dlg.Results()->Row(0)->importanceImage, 54);
        QCOMPARE(d.dlg.Results()->Row(0)->attachmentImage, 56);

        // A new Find replaces the rows.
        d.dlg.m_editSubject->setText("item 1");
        d.dlg.OnFind();
        QVERIFY(d.Wait());
        QCOMPARE(d.Subjects(), QStringList({"item 1"}));
        QCOMPARE(d.dlg.m_staticStatus->text(), kItemsFound + "1");
    }

    void clearKeepsTicksAndDates() {
        Started s;
        QVERIFY(s.Open(Mails(2), kModeStandard));
        Dialog d(s);
        d.Tick("Inbox");
        d.dlg.m_editFrom->setText("a");
        d.dlg.m_editTo->setText("b");
        d.dlg.m_editSubject->setText("item");
        d.dlg.m_chkAttachments->setChecked(true);
        d.dlg.m_chkReceivedBefore->setChecked(true);
        d.dlg.m_chkReceivedAfter->setChecked(true);
        d.dlg.m_dtBefore->setDate(QDate(2020, 2, 3));
        d.dlg.m_dtAfter->setDate(QDate(2019, 4, 5));
        d.dlg.m_editFrom->clear();
        d.dlg.m_editTo->clear();
        d.dlg.m_chkReceivedBefore->setChecked(false);
        d.dlg.m_chkReceivedAfter->setChecked(false);
        d.dlg.OnFind();
        QVERIFY(d.Wait());
        QCOMPARE(d.dlg.Results()->RowCount(), 2);
        d.dlg.m_chkReceivedBefore->setChecked(true);
        d.dlg.OnClearCriteria();
        QVERIFY(d.dlg.m_editFrom->text().isEmpty() && d.dlg.m_editTo->text().isEmpty() &&
                d.dlg.m_editSubject->text().isEmpty());
        QVERIFY(!d.dlg.m_chkAttachments->isChecked() && !d.dlg.m_chkReceivedBefore->isChecked() &&
                !d.dlg.m_chkReceivedAfter->isChecked());
        QCOMPARE(d.dlg.Results()->RowCount(), 0);
        QVERIFY(d.dlg.m_staticStatus->text().isEmpty());
        QCOMPARE(d.Item("Inbox")->checkState(0), Qt::Checked);
        QCOMPARE(d.dlg.m_dtBefore->date(), QDate(2020, 2, 3));
        QCOMPARE(d.dlg.m_dtAfter->date(), QDate(2019, 4, 5));
    }

    void datesAreReadOnceAtFind() {
        Started s;
        QVERIFY(s.Open(Mails(1), kModeStandard));
        Dialog d(s);
        d.dlg.m_chkReceivedBefore->setChecked(true);
        d.dlg.m_dtBefore->setDate(QDate(2020, 2, 3));
        d.dlg.m_chkReceivedAfter->setChecked(true);
        d.dlg.m_dtAfter->setDate(QDate(2019, 4, 5));
        const CSearchCriteria c = d.dlg.ReadCriteria();
        QCOMPARE(c.llBefore, StartOfLocalDay(QDate(2020, 2, 3)));
        QCOMPARE(c.llAfterFrom, StartOfLocalDay(QDate(2019, 4, 6)));
    }

    void stopThenCloseAtOnce() {
        Started s;
        QVERIFY(s.Open(Mails(400), kModeStandard));
        Dialog d(s);
        d.Tick("box.ost");
        d.dlg.m_editSubject->setText("item");
        d.dlg.OnFind();
        s.notifier->answers << NoticeAnswer::Yes;
        d.dlg.OnStopSearch();
        QVERIFY(!s.app->IsProcessRunning());
        // The worker may still be in the engine and handing rows over: the dialog stays
        // until it has ended, then closes by itself.
        d.dlg.close();
        QVERIFY(d.dlg.isVisible());
        QVERIFY(QTest::qWaitFor([&] { return !d.dlg.isVisible(); }, 60000));
        QVERIFY(!d.dlg.IsSearching());
        QVERIFY(!s.app->Jobs().IsActive());
        QCOMPARE(s.notifier->Texts(), QStringList({"Are you sure to stop the search process?"}));
        QVERIFY(d.dlg.Results()->RowCount() <= 400);
        QCOMPARE(d.dlg.m_staticStatus->text(), kItemsFound + QString::number(d.dlg.Results()->RowCount()));
    }

    void closeRefusedWhileSearching() {
        Started s;
        QVERIFY(s.Open(Mails(5), kModeStandard));
        Dialog d(s);
        d.Tick("Inbox");
        d.dlg.m_editSubject->setText("item");
        d.dlg.OnFind();
        d.dlg.close();
        QCOMPARE(s.notifier->Texts(), QStringList({"Please stop the running process to close the search dialog."}));
        QVERIFY(d.Wait());
        QVERIFY(d.dlg.isVisible());
        QCOMPARE(d.dlg.Results()->RowCount(), 5);
        // Escape closes nothing; the close box does once the search has ended.
        QTest::keyClick(&d.dlg, Qt::Key_Escape);
        QVERIFY(d.dlg.isVisible());
        d.dlg.close();
        QVERIFY(!d.dlg.isVisible());
    }

    void stopAnsweredNoGoesOn() {
        Started s;
        QVERIFY(s.Open(Mails(20), kModeStandard));
        Dialog d(s);
        d.dlg.OnStopSearch();  // idle: nothing is asked
        QVERIFY(s.notifier->Texts().isEmpty());
        d.Tick("Inbox");
        d.dlg.m_editSubject->setText("item");
        d.dlg.OnFind();
        s.notifier->answers << NoticeAnswer::No;
        d.dlg.OnStopSearch();
        QCOMPARE(s.notifier->Texts(), QStringList({"Are you sure to stop the search process?"}));
        QVERIFY(d.Wait());
        QCOMPARE(d.dlg.Results()->RowCount(), 20);
    }

    void doubleClickPreviews() {
        Started s;
        QVERIFY(s.Open(Mails(2), kModeStandard));
        Dialog d(s);
        d.Tick("Sent");
        d.dlg.m_editSubject->setText("sent");
        d.dlg.OnFind();
        QVERIFY(d.Wait());
        QCOMPARE(d.dlg.Results()->RowCount(), 1);
        QTableView* list = d.dlg.m_listResults;
        const QRect cell = list->visualRect(list->model()->index(0, 4));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(int(d.previewed.size()), 1);
        QCOMPARE(d.previewed[0].cells[kColSubject].text, QString("sent one"));
        QCOMPARE(d.previewed[0].datum, d.dlg.Results()->Row(0)->item.datum);
        // While a job runs the preview is refused as the grid's is.
        QVERIFY(s.app->Jobs().Begin());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        s.app->Jobs().End();
        QCOMPARE(int(d.previewed.size()), 1);
        QCOMPARE(s.notifier->Texts(), QStringList({kStopToContinue}));
    }

    void rightClickOffersTheRowMenu() {
        Started s;
        QVERIFY(s.Open(Mails(2), kModeStandard));
        Dialog d(s);
        std::vector<std::pair<qint64, qint64>> asked;  // datum, number
        d.dlg.SetRowMenu([&](const CGridRow& row, std::int64_t number, const QPoint&) { asked.push_back({row.datum, number}); });
        d.Tick("Inbox");
        d.dlg.m_editSubject->setText("item");
        d.dlg.OnFind();
        QVERIFY(d.Wait());
        QTableView* list = d.dlg.m_listResults;
        const QRect second = list->visualRect(list->model()->index(1, 3));
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, second.center());
        QCOMPARE(int(asked.size()), 1);
        QCOMPARE(asked[0].first, d.dlg.Results()->Row(1)->item.datum);
        QCOMPARE(asked[0].second, qint64(2));
        QCOMPARE(list->selectionModel()->selectedRows().value(0).row(), 1);
        // Beside the rows nothing is offered.
        QTest::mouseClick(list->viewport(), Qt::RightButton, {}, QPoint(5, list->viewport()->height() - 5));
        QCOMPARE(int(asked.size()), 1);
    }

    // The bar counts the items of every ticked folder together and reaches its end once,
    // at the end of the search; it never starts again on the way.
    void progressCountsTheWholeSearch() {
        Started s;
        QVERIFY(s.Open(Mails(30), kModeStandard));
        Dialog d(s);
        std::vector<std::pair<int, int>> seen;  // value, maximum
        connect(d.dlg.m_progress, &QProgressBar::valueChanged, this,
                [&](int value) { seen.push_back({value, d.dlg.m_progress->maximum()}); });
        d.Tick("box.ost");
        d.dlg.m_editSubject->setText("o");
        d.dlg.OnFind();
        QVERIFY(d.Wait());
        QVERIFY(!seen.empty());
        const int total = seen.back().second;
        QVERIFY2(total >= 31, qPrintable(QString::number(total)));  // both folders' items at least
        QCOMPARE(seen.back().first, total);
        int atEnd = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].second == total && seen[i].first == total) ++atEnd;
            if (i > 0 && seen[i - 1].second == total) QVERIFY(seen[i].first >= seen[i - 1].first);
        }
        QCOMPARE(atEnd, 1);
    }

    // The dialog can be made larger: the tree, the fields and the result list grow with
    // it, the buttons keep to its right edge and the status line to its bottom; every
    // column of the list, Date/Time and Folder included, is in sight.
    void resizableWithColumnsInSight() {
        Started s;
        QVERIFY(s.Open(Mails(2), kModeStandard));
        Dialog d(s);
        QVERIFY(QTest::qWaitForWindowExposed(&d.dlg));
        QVERIFY(!d.dlg.isModal());
        const QSize first = d.dlg.size();
        QCOMPARE(d.dlg.minimumSize(), first);
        QVERIFY(d.dlg.maximumSize().width() > first.width());
        QTableView* list = d.dlg.m_listResults;
        auto inSight = [list] {
            for (int c = 0; c < kSearchColumnCount; ++c) {
                const int right = list->horizontalHeader()->sectionViewportPosition(c) +
                                  list->horizontalHeader()->sectionSize(c);
                if (right > list->viewport()->width() + 1 || list->horizontalHeader()->sectionSize(c) < 20)
                    return false;
            }
            return true;
        };
        QVERIFY(inSight());
        const QRect tree = d.dlg.m_tree->geometry(), listRect = list->geometry(), find = d.dlg.m_btnFind->geometry(),
                    status = d.dlg.m_staticStatus->geometry(), from = d.dlg.m_editFrom->geometry();
        d.dlg.resize(first + QSize(200, 150));
        QCOMPARE(d.dlg.m_tree->geometry(), tree.adjusted(0, 0, 0, 150));
        QCOMPARE(list->geometry(), listRect.adjusted(0, 0, 200, 150));
        QCOMPARE(d.dlg.m_btnFind->geometry(), find.translated(200, 0));
        QCOMPARE(d.dlg.m_staticStatus->geometry(), status.translated(0, 150).adjusted(0, 0, 200, 0));
        QCOMPARE(d.dlg.m_editFrom->geometry(), from.adjusted(0, 0, 200, 0));
        QTRY_VERIFY_WITH_TIMEOUT(inSight(), 60000);
        QVERIFY(list->horizontalHeader()->sectionSize(kSearchColSubject) > 200);
        // A picture with rows, for people to look at.
        d.Tick("box.ost");
        d.dlg.m_editSubject->setText("e");
        d.dlg.OnFind();
        QVERIFY(d.Wait());
        QVERIFY(d.dlg.grab().save(QStringLiteral(QV_BUILD_DIR) + "/quelvar-search.png"));
    }

    // The command opens the dialog beside the main window, one at a time; a new scan
    // closes it, since its tree and rows belong to the old result.
    void oneDialogBesideTheWindowClosedByANewScan() {
        Started s;
        QVERIFY(s.Open(Mails(2), kModeStandard));
        CSearchCommand command(*s.frame, {});
        int runs = 0;
        command.m_fnRunDialog = [&](CCorvaneSearchMessageDlg& dlg) {
            ++runs;
            dlg.show();
        };
        command.OnSearchMessages();
        QPointer<CCorvaneSearchMessageDlg> dlg = command.Dialog();
        QVERIFY(dlg && dlg->isVisible() && !dlg->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        command.OnSearchMessages();
        QCOMPARE(runs, 1);
        QCOMPARE(command.Dialog(), dlg.data());
        QVERIFY(s.Open(Mails(3), kModeStandard));
        QTRY_VERIFY_WITH_TIMEOUT(!dlg, 60000);
        command.OnSearchMessages();
        QCOMPARE(runs, 2);
        QVERIFY(command.Dialog() && command.Dialog()->isVisible());
    }

    void deepSearch() {
        Started s;
        QVERIFY(s.Open(Mails(3), kModeDeep));
        Dialog d(s);
        d.dlg.m_editSubject->setText("item");
        d.Tick("Lost & Found");  // the root follows: its only child is ticked
        d.dlg.OnFind();
        QVERIFY(d.Wait());
        QCOMPARE(d.Subjects(), QStringList({"item 0", "item 1", "item 2"}));
        QCOMPARE(d.dlg.Results()->Row(0)->strFolder, QString("Lost & Found"));
        QCOMPARE(d.dlg.m_staticStatus->text(), kItemsFound + "3");
    }
};

QTEST_MAIN(SearchDialogTest)
#include "search_dialog_test.moc"
