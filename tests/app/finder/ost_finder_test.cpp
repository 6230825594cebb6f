// Room tests/app/finder/: tests of the OST file finder.
// The OST file finder: which names a walk lists (case, dots, FIFOs, links, exact paths),
// that link loops and pseudo file systems end the walk at once, Stop keeping the rows
// found so far, the refusals, OK taking only a selected row, and a Cancel that changes
// nothing in the settings dialog or the application.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <sys/stat.h>
#include <thread>

#include "app/finder/ost_file_walk.h"
#include "app/finder/search_pst_file_dlg.h"
#include "app/scan/file_setting_dlg.h"
#include "app/shell/app_texts.h"
#include "app/shell/halberd_app.h"
#include "tests/app/util/test_notifier.h"

using namespace qv::ui;

namespace {

// Each test builds its own Fixture, so every test gets a fresh temporary folder and a new app. The
// notifier pointer is taken before the unique_ptr is moved into the app, because n is empty after
// the move; tests read the shown texts through it while the app lives.
struct Fixture {
    QTemporaryDir dir;
    CTestNotifier* notifier = nullptr;
    std::unique_ptr<CHalberdApp> app;
    Fixture() {
        auto n = std::make_unique<CTestNotifier>();
        notifier = n.get();
        app = std::make_unique<CHalberdApp>(std::move(n));
    }
    // Joins with "/", so rel may name subfolders, as in "sub/deeper/inner.Ost".
    QString Path(const QString& rel) const { return dir.path() + "/" + rel; }
    // Creates any missing parent folders first, then an empty file. A failed QVERIFY here returns
    // only from this helper, but it still marks the test as failed.
    void File(const QString& rel) const {
        QDir().mkpath(QFileInfo(Path(rel)).path());
        QFile f(Path(rel));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The target is stored as given, so a relative target resolves against the link's own folder.
    // For example, Link("MAILBOX.OST", "linked.ost") points at the sibling file, and Link("..",
    // "up") points at the temporary folder's parent.
    void Link(const QString& target, const QString& rel) const {
        QVERIFY(::symlink(target.toUtf8().constData(), Path(rel).toUtf8().constData()) == 0);
    }
    void Fifo(const QString& rel) const { QVERIFY(::mkfifo(Path(rel).toUtf8().constData(), 0600) == 0); }
};

struct Walked {
    QStringList found, entries;
};

// Runs the walk on this thread and returns only after it ends, so callbacks that capture w by
// reference never outlive it. When a stop predicate is given, it sees the paths collected so far
// on each ask; without one, fnStopRequested is left as COstWalk sets it.
Walked Walk(const QString& folder, std::function<bool(const Walked&)> stop = {}) {
    Walked w;
    COstWalk walk;
    walk.fnFound = [&w](const QString& p) { w.found << p; };
    walk.fnEntry = [&w](const QString& p) { w.entries << p; };
    if (stop) walk.fnStopRequested = [&w, stop] { return stop(w); };
    FindOstFilesInFolder(folder, walk);
    return w;
}

// Reads column 0 of each row in table order, so tests can check the order in which rows were
// added.
QStringList Rows(const CCorvaneSearchPSTFileDlg& dlg) {
    QStringList rows;
    for (int r = 0; r < dlg.m_listFiles->rowCount(); ++r) rows << dlg.m_listFiles->item(r, 0)->text();
    return rows;
}

// The spy exists before OnStartSearch, so a WalkFinished emitted early is still counted. If the
// dialog refused to start, IsWalking is false and the && returns false without waiting; otherwise
// wait runs the event loop for up to 60 s.
bool Search(CCorvaneSearchPSTFileDlg& dlg, const QString& folder) {
    dlg.m_editFolder->setText(folder);
    QSignalSpy finished(&dlg, &CCorvaneSearchPSTFileDlg::WalkFinished);
    dlg.OnStartSearch();
    return dlg.IsWalking() && finished.wait(60000);
}

}  // namespace

class OstFinderTest : public QObject {
    Q_OBJECT
private slots:
    // The extension must be exactly the last suffix and compares without regard to case. ".ost"
    // alone counts, while "box.ost." fails because its last suffix is empty.
    void extensionTest_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listed");
        QTest::newRow("upper") << "MAILBOX.OST" << true;
        QTest::newRow("mixed") << "archive.Ost" << true;
        QTest::newRow("dot only") << ".ost" << true;
        QTest::newRow("two dots") << "a.b.ost" << true;
        QTest::newRow("later extension") << "x.ost.bak" << false;
        QTest::newRow("no dot") << "ost" << false;
        QTest::newRow("longer") << "box.ostx" << false;
        QTest::newRow("pst") << "box.pst" << false;
        QTest::newRow("trailing dot") << "box.ost." << false;
    }
    void extensionTest() {
        QFETCH(QString, name);
        QFETCH(bool, listed);
        QCOMPARE(HasOstExtension(name), listed);
    }

    // Expected: regular files and links to regular files whose names end in .ost. Mail.ost and
    // mail.ost are both kept, and files inside a folder named dir.ost are listed. The FIFO, the
    // link to it and the dangling dead.ost are left out.
    void walkListsRegularOstFilesOnly() {
        Fixture f;
        f.File("MAILBOX.OST");
        f.File("Mail.ost");
        f.File("mail.ost");
        f.File(".ost");
        f.File("x.ost.bak");
        f.File("ost");
        f.File("sub/deeper/inner.Ost");
        f.File("dir.ost/in.ost");
        f.Fifo("pipe.ost");
        f.Link("MAILBOX.OST", "linked.ost");
        f.Link("pipe.ost", "fifolink.ost");
        f.Link("nowhere", "dead.ost");
        // Links to folders, two of them forming loops: never followed.
        f.Link(".", "self");
        f.Link("..", "up");
        f.Link(f.Path("sub"), "sublink");

        // The walk's order is not fixed, so found and expected are both sorted before the compare.
        const Walked w = Walk(f.dir.path());
        QStringList found = w.found;
        found.sort();
        QStringList expected;
        for (const char* rel : {".ost", "MAILBOX.OST", "Mail.ost", "dir.ost/in.ost", "linked.ost", "mail.ost",
                                "sub/deeper/inner.Ost"})
            expected << f.Path(rel);
        expected.sort();
        QCOMPARE(found, expected);
        // Folder links are reported as entries but never entered, so no entry path runs through
        // them.
        for (const QString& entry : w.entries)
            QVERIFY2(!entry.contains("/self/") && !entry.contains("/up/") && !entry.contains("/sublink/"),
                     qPrintable(entry));
        // The 18 entries are the 15 names in the root, deeper and deeper/inner.Ost under sub, and
        // in.ost under dir.ost. The root itself is not an entry.
        QCOMPARE(w.entries.size(), 18);
    }

    void walkEndsOnLoopsAndPseudoFileSystems() {
        // A loop made of links only: the walk sees three entries and ends.
        Fixture f;
        QDir().mkpath(f.Path("a/b"));
        f.Link("../..", "a/b/back");
        f.Link("../a", "a/again");
        // The four entries are a, a/again, a/b and a/b/back; neither link is entered, so the loop
        // cannot repeat.
        QCOMPARE(Walk(f.dir.path()).entries.size(), 4);
        // The root may be a link the user chose; below it nothing is followed.
        f.File("a/b/box.ost");
        f.Link(f.Path("a"), "chosen");
        // The found path keeps the chosen link's prefix rather than the resolved path a/b/box.ost.
        QCOMPARE(Walk(f.Path("chosen")).found, QStringList{f.Path("chosen/b/box.ost")});
        // Kernel file systems hold no mailboxes; their walk would never end.
        QCOMPARE(Walk("/proc").entries.size(), 0);
        QCOMPARE(Walk("/sys").entries.size(), 0);
        QVERIFY(IsPseudoFileSystem(0x9FA0) && !IsPseudoFileSystem(0xEF53) && !IsPseudoFileSystem(0x01021994));
    }

    // Each file sits in its own folder. The predicate turns true at three found, and the walk
    // reports no fourth path after that.
    void walkStopsAtOnce() {
        Fixture f;
        for (int i = 0; i < 20; ++i) f.File(QStringLiteral("d%1/box%1.ost").arg(i));
        const Walked w = Walk(f.dir.path(), [](const Walked& w) { return w.found.size() >= 3; });
        QCOMPARE(w.found.size(), 3);
    }

    void dialogListsEachPathOnce() {
        Fixture f;
        f.File("Mail.ost");
        f.File("mail.ost");
        f.File("sub/x.OST");
        f.File("sub/x.ost.bak");
        f.Fifo("sub/pipe.ost");
        CCorvaneSearchPSTFileDlg dlg(*f.app);
        QVERIFY(Search(dlg, f.Path("sub")));
        // From sub, only x.OST is listed: the .bak name and the FIFO are skipped.
        QCOMPARE(Rows(dlg), QStringList{f.Path("sub/x.OST")});
        QCOMPARE(dlg.m_staticStatus->text(), "Number of files found: 1");
        // The parent adds only what is not listed yet; a second search adds nothing.
        QVERIFY(Search(dlg, f.dir.path()));
        QStringList rows = Rows(dlg);
        // The parent search appends Mail.ost and mail.ost after the existing row. The two are
        // distinct paths, so only the exact repeat of sub/x.OST is dropped.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.first(), f.Path("sub/x.OST"));
        rows.sort();
        QCOMPARE(rows, QStringList({f.Path("Mail.ost"), f.Path("mail.ost"), f.Path("sub/x.OST")}));
        QVERIFY(Search(dlg, f.dir.path()));
        QCOMPARE(Rows(dlg).size(), 3);
        QCOMPARE(dlg.m_staticStatus->text(), "Number of files found: 3");
        // After a finished walk the progress bar is hidden and OK and Search are usable again.
        QVERIFY(!dlg.m_progress->isVisible() && dlg.m_btnOK->isEnabled() && dlg.m_btnSearch->isEnabled());
        QVERIFY(f.notifier->Texts().isEmpty());
    }

    void dialogRefusesWhatIsNoFolder() {
        Fixture f;
        f.File("box.ost");
        f.File(" blanks /inside.ost");
        CCorvaneSearchPSTFileDlg dlg(*f.app);
        dlg.show();
        // Three refusals are checked: an existing file, a path that does not exist, and an empty
        // text. Each one shows kSelectFolderToSearch and leaves the dialog idle, which gives three
        // notices in all.
        for (const QString& path : {f.Path("box.ost"), f.Path("missing"), QString()}) {
            dlg.m_editFolder->setText(path);
            dlg.OnStartSearch();
            QVERIFY(!dlg.IsWalking());
            QVERIFY(!dlg.m_progress->isVisible());
            QVERIFY(dlg.m_btnSearch->isVisible() && !dlg.m_btnStop->isVisible());
        }
        QCOMPARE(f.notifier->Texts(), QStringList(3, kSelectFolderToSearch));
        // A folder whose name begins and ends with blanks is searched as it is named.
        QVERIFY(Search(dlg, f.Path(" blanks ")));
        QCOMPARE(Rows(dlg), QStringList{f.Path(" blanks /inside.ost")});
        // Nothing found says so.
        QDir().mkpath(f.Path("empty"));
        // A fresh dialog is used so its status comes only from the empty folder's search.
        CCorvaneSearchPSTFileDlg other(*f.app);
        QVERIFY(Search(other, f.Path("empty")));
        QCOMPARE(other.m_staticStatus->text(), kNoOstFound);
    }

    void stopKeepsTheRowsFound() {
        Fixture f;
        CCorvaneSearchPSTFileDlg dlg(*f.app);
        dlg.show();
        // A walk that finds two files, then goes on until it is told to stop.
        std::atomic<bool> sawStop{false};
        // m_fnWalk replaces the real walk. It reports two files, then sends entries every 2 ms
        // until asked to stop. At most 30000 rounds, about 60 s, matching the waits, so the walk
        // ends even if no stop arrives. sawStop is atomic because it is written inside the walk
        // and read here after WalkFinished.
        dlg.m_fnWalk = [&sawStop](const QString& folder, const COstWalk& walk) {
            walk.fnFound(folder + "/one.ost");
            walk.fnFound(folder + "/two.ost");
            for (int i = 0; i < 30000 && !walk.fnStopRequested(); ++i) {
                walk.fnEntry(folder + "/busy");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            sawStop = walk.fnStopRequested();
        };
        dlg.m_editFolder->setText(f.dir.path());
        QSignalSpy finished(&dlg, &CCorvaneSearchPSTFileDlg::WalkFinished);
        dlg.OnStartSearch();
        // Rows appear while the walk is still running; QTRY keeps the event loop turning until
        // both show up.
        QTRY_COMPARE_WITH_TIMEOUT(Rows(dlg).size(), 2, 60000);
        // While the walk runs nothing can end the dialog.
        QVERIFY(dlg.IsWalking());
        QVERIFY(!dlg.m_btnOK->isEnabled() && !dlg.m_btnCancel->isEnabled() && !dlg.m_editFolder->isEnabled() &&
                !dlg.m_btnBrowse->isEnabled());
        QVERIFY(dlg.m_btnStop->isVisible() && !dlg.m_btnSearch->isVisible() && dlg.m_progress->isVisible());
        // Rejecting during a walk leaves the dialog open.
        dlg.reject();
        QVERIFY(dlg.isVisible());
        // Stop answered No goes on; Yes stops.
        dlg.OnStopSearch();
        QTest::qWait(50);
        QVERIFY(dlg.IsWalking());
        // The queued Yes answers the second ask. The walk sees fnStopRequested turn true, leaves
        // its loop and records that in sawStop.
        f.notifier->answers << NoticeAnswer::Yes;
        dlg.OnStopSearch();
        QVERIFY(finished.wait(60000));
        QVERIFY(sawStop);
        QCOMPARE(f.notifier->Texts(), QStringList({kAskStop, kAskStop}));
        QCOMPARE(Rows(dlg), QStringList({f.Path("one.ost"), f.Path("two.ost")}));
        QCOMPARE(dlg.m_staticStatus->text(), "Number of files found: 2");
        QVERIFY(dlg.m_btnOK->isEnabled() && dlg.m_btnSearch->isVisible() && !dlg.m_progress->isVisible());
    }

    void okTakesTheSelectedRow() {
        Fixture f;
        f.File("a.ost");
        f.File("b.ost");
        CCorvaneSearchPSTFileDlg dlg(*f.app);
        dlg.show();
        // OK before any search is refused with kSearchOstFirst.
        dlg.OnOK();
        QCOMPARE(f.notifier->Texts(), QStringList{kSearchOstFirst});
        QVERIFY(Search(dlg, f.dir.path()));
        // The focus frame on a row that is not selected is no choice.
        dlg.m_listFiles->clearSelection();
        dlg.m_listFiles->selectionModel()->setCurrentIndex(dlg.m_listFiles->model()->index(1, 0),
                                                           QItemSelectionModel::NoUpdate);
        dlg.OnOK();
        QCOMPARE(f.notifier->Texts(), QStringList({kSearchOstFirst, kSelectOstFile}));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.m_listFiles->selectionMode(), QAbstractItemView::SingleSelection);
        dlg.m_listFiles->selectRow(0);
        // Enter and Escape neither take the row nor cancel, wherever the focus is.
        for (QWidget* target : {static_cast<QWidget*>(dlg.m_listFiles), static_cast<QWidget*>(dlg.m_editFolder),
                                static_cast<QWidget*>(dlg.m_btnOK)}) {
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Escape);
            QVERIFY(dlg.isVisible());
        }
        QVERIFY(!dlg.ChosenPath());
        const QString chosen = Rows(dlg).at(0);
        dlg.OnOK();
        // Only OnOK with a selected row accepts; ChosenPath then holds that row's text.
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.ChosenPath(), std::optional<QString>(chosen));
        QVERIFY(f.app->m_strOstFilePath.isEmpty());  // the caller takes the path
    }

    void cancelChangesNothingOutside() {
        Fixture f;
        f.app->m_strOstFilePath = "/earlier/box.ost";
        CCorvaneFileSettingDlg settings(*f.app);
        settings.m_editOstPath->setText("/typed/box.ost");
        // The settings dialog's finder hook is set to run the real finder dialog with the settings
        // dialog as its parent.
        settings.m_fnFindOstFiles = [&] { return RunOstFinder(*f.app, &settings); };
        bool seen = false;
        // With a 0 ms delay the timer fires only once OnFindOstFiles has entered the finder's
        // modal loop. It then finds the finder as the active modal widget and clicks Cancel; seen
        // proves the finder was shown.
        QTimer::singleShot(0, [&seen] {
            auto* finder = qobject_cast<CCorvaneSearchPSTFileDlg*>(QApplication::activeModalWidget());
            if (!finder) return;
            seen = true;
            finder->m_btnCancel->click();
        });
        settings.OnFindOstFiles();
        QVERIFY(seen);
        // After Cancel, both the typed path and the app's stored path keep their earlier values,
        // and no notice is shown.
        QCOMPARE(settings.m_editOstPath->text(), "/typed/box.ost");
        QCOMPARE(f.app->m_strOstFilePath, "/earlier/box.ost");
        QVERIFY(f.notifier->Texts().isEmpty());
    }
};

QTEST_MAIN(OstFinderTest)
#include "ost_finder_test.moc"
