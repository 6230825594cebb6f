// Room tests/app/shell/: tests of the application shell.
// The main window as the user and the workers meet it: the ribbon's commands, what is
// refused while a job runs, Stop and Close with their questions, the progress bar, the
// log and the status text. Message boxes are answered by a test notifier.
#include <QDockWidget>
#include <QMouseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/shell/app_texts.h"
#include "app/shell/frame_layout.h"
#include "reader/PstClass.h"
#include "app/shell/halberd_app.h"
#include "app/preview/log_pane.h"
#include "app/preview/output_wnd.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_bar.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/single_instance.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/test_notifier.h"

using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

// One started program: its own temporary path, lock folder and settings.
struct Started : qvuitest::StartedApp {
    explicit Started(const QVariant& storedLook = {})
        : StartedApp([&storedLook] {
              QSettings::setDefaultFormat(QSettings::NativeFormat);
              if (storedLook.isValid()) {
                  QSettings settings("Corvane", "Quelvar");
                  settings.setValue("ApplicationLook", storedLook);
              }
          }) {}
    CJobState& Jobs() { return app->Jobs(); }
    bool StopEnabled() const { return frame->Ribbon()->Action(kCmdStop)->isEnabled(); }
};

// A worker that polls the running flag as the engine's loops do, until told to finish.
struct PollingWork {
    std::atomic<bool> sawStop{false};
    std::atomic<bool> release{false};
    std::atomic<bool> ended{false};
    std::function<void()> Body(CHalberdApp& app) {
        return [this, &app] {
            while (!release.load()) {
                if (!app.IsProcessRunning()) sawStop = true;
                QThread::msleep(2);
            }
            ended = true;
        };
    }
};

const int kRefusedCommands[] = {kCmdOpen, kCmdSave, kCmdSearch, kCmdExport,
                                kCmdLog, kCmdSnapshotLoad, kCmdSnapshotSave};

}  // namespace

class MainFrameTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithCaptionPanesAndStatus() {
        Started s;
        QVERIFY(s.frame);
        QCOMPARE(s.frame->windowTitle(), kCaption);
        QCOMPARE(s.frame->CaptionBar()->text(), QString("Corvane Quelvar"));
        QCOMPARE(s.frame->FolderDock()->windowTitle(), QString("Folder List"));
        QCOMPARE(s.frame->dockWidgetArea(s.frame->FolderDock()), Qt::LeftDockWidgetArea);
        QCOMPARE(s.frame->dockWidgetArea(s.frame->OutputDock()), Qt::BottomDockWidgetArea);
        QVERIFY(s.frame->GetOutputWnd());
        // The folder pane has put itself and its tree into the left dock.
        QVERIFY(s.frame->GetFolderTree());
        QCOMPARE(s.frame->FolderDock()->widget(), s.frame->GetFileView());
        QVERIFY(s.frame->ProgressBar()->isHidden());
        QVERIFY(s.notifier->requests.isEmpty());
    }

    void ribbonCommandTable() {
        Started s;
        const QList<std::tuple<int, QString, QString, QString>> expected{
            {313, "Corvane Quelvar", "Open", "Select OST file to recover."},
            {314, "Corvane Quelvar", "Stop", "Stop the process."},
            {315, "Corvane Quelvar", "Save", "Select folders to save data."},
            {316, "Corvane Quelvar", "Search", "Search messages."},
            {343, "Corvane Quelvar", "Export", "Save list data to HTML file.."},
            {317, "Corvane Quelvar", "Log", "Save log file for the recovery process."},
            {318, "Recovery Snapshots", "Load", "Load Quelvar Snapshot."},
            {319, "Recovery Snapshots", "Save", "Save Quelvar Snapshot."},
            {322, "About Quelvar", "Help", "Help for Quelvar."},
            {323, "About Quelvar", "About", "About Quelvar."},
        };
        QCOMPARE(qsizetype(RibbonCommands().size()), expected.size());
        s.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.frame));
        int x = -1;
        for (const auto& [id, panel, label, tooltip] : expected) {
            QToolButton* button = s.frame->Ribbon()->Button(id);
            QVERIFY2(button, qPrintable(label));
            QCOMPARE(button->text(), label);
            QCOMPARE(button->toolTip(), tooltip);
            QCOMPARE(button->parentWidget()->objectName(), panel);
            QVERIFY(!button->icon().isNull());
            // Buttons stand left to right in table order.
            const int bx = button->mapTo(s.frame->Ribbon(), QPoint(0, 0)).x();
            QVERIFY2(bx > x, qPrintable(label));
            x = bx;
            // Only Stop waits for a job.
            QCOMPARE(button->isEnabled(), id != kCmdStop);
        }
        QCOMPARE(s.frame->Ribbon()->MainButton()->toolTip(), QString("Corvane Quelvar"));
    }

    void stopEnabledOnlyWhileJobRuns() {
        Started s;
        QVERIFY(!s.StopEnabled());
        QVERIFY(s.Jobs().Begin());
        QVERIFY(s.StopEnabled());
        s.Jobs().RequestStop();
        QVERIFY(!s.StopEnabled());  // nothing more to stop, though the job is still active
        QVERIFY(s.Jobs().IsActive());
        s.Jobs().End();
        QVERIFY(!s.StopEnabled());
        QVERIFY(!s.Jobs().IsActive());
    }

    // Every command that would touch the engine is refused while a job is active, also
    // after Stop until the worker is gone; Help and About stay available.
    void commandsRefusedWhileJobActive_data() {
        QTest::addColumn<bool>("stopRequested");
        QTest::newRow("running") << false;
        QTest::newRow("stop requested, worker not ended") << true;
    }
    void commandsRefusedWhileJobActive() {
        QFETCH(bool, stopRequested);
        Started s;
        QList<int> ran;
        for (const RibbonCommand& c : RibbonCommands()) {
            const int id = c.id;
            if (id != kCmdStop) s.frame->SetCommandHandler(id, [&ran, id] { ran << id; });
        }
        QVERIFY(s.Jobs().Begin());
        if (stopRequested) s.Jobs().RequestStop();
        for (int id : kRefusedCommands) {
            s.notifier->Clear();
            s.frame->Ribbon()->Button(id)->click();
            QCOMPARE(s.notifier->Texts(), QStringList{kStopToContinue});
            QCOMPARE(s.notifier->requests[0].icon, NoticeIcon::Information);
        }
        QVERIFY(ran.isEmpty());
        // A folder click and a preview request are refused the same way.
        QSignalSpy reselect(s.frame, &CMainFrame::FolderSelectionRefused);
        bool listed = false, previewed = false;
        s.frame->SetFolderSelectedHandler([&](QTreeWidgetItem*) { listed = true; });
        s.frame->SetPreviewHandler([&](int) { previewed = true; });
        s.notifier->Clear();
        s.frame->OnFolderSelected(nullptr);
        s.frame->OnPreviewItem(3);
        QCOMPARE(s.notifier->Texts(), (QStringList{kStopToContinue, kStopToContinue}));
        QCOMPARE(reselect.size(), 1);
        QVERIFY(!listed && !previewed);
        s.notifier->Clear();
        s.frame->RunCommand(kCmdAbout);
        s.frame->RunCommand(kCmdHelp);
        QCOMPARE(ran, QList<int>{kCmdAbout});
        QCOMPARE(s.notifier->urls, QList<QUrl>{QUrl(kHelpUrl)});
        QVERIFY(s.notifier->requests.isEmpty());

        s.Jobs().End();
        ran.clear();
        for (int id : kRefusedCommands) s.frame->RunCommand(id);
        QCOMPARE(ran.size(), qsizetype(std::size(kRefusedCommands)));
        s.frame->OnFolderSelected(nullptr);
        s.frame->OnPreviewItem(3);
        QVERIFY(listed && previewed);
        QVERIFY(s.notifier->requests.isEmpty());
    }

    // Help on a machine without a web browser says so, with the address to open, also
    // while a job runs; with a browser it shows no box.
    void helpWithoutABrowserSaysWhereItIs() {
        Started s;
        s.notifier->urlsOpen = false;
        QToolButton* help = s.frame->Ribbon()->Button(kCmdHelp);
        QVERIFY(help);
        help->click();
        QCOMPARE(s.notifier->urls, QList<QUrl>{QUrl(kHelpUrl)});
        QCOMPARE(s.notifier->Texts(), QStringList{HelpNotOpenedText()});
        QVERIFY(s.notifier->requests[0].text.contains(kHelpUrl));
        s.notifier->Clear();
        QVERIFY(s.Jobs().Begin());
        help->click();
        QCOMPARE(s.notifier->Texts(), QStringList{HelpNotOpenedText()});
        s.Jobs().End();
        s.notifier->Clear();
        s.notifier->urlsOpen = true;
        help->click();
        QCOMPARE(s.notifier->urls, QList<QUrl>{QUrl(kHelpUrl)});
        QVERIFY(s.notifier->requests.isEmpty());
    }

    void stopQuestion_data() {
        QTest::addColumn<bool>("jobRunning");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("expectAsked");
        QTest::addColumn<bool>("expectRunning");
        QTest::newRow("no job: nothing") << false << int(NoticeAnswer::Yes) << false << false;
        QTest::newRow("No keeps the job") << true << int(NoticeAnswer::No) << true << true;
        QTest::newRow("Yes asks the job to stop") << true << int(NoticeAnswer::Yes) << true << false;
    }
    void stopQuestion() {
        QFETCH(bool, jobRunning);
        QFETCH(int, answer);
        QFETCH(bool, expectAsked);
        QFETCH(bool, expectRunning);
        Started s;
        if (jobRunning) QVERIFY(s.Jobs().Begin());
        s.notifier->answers << NoticeAnswer(answer);
        s.frame->RunCommand(kCmdStop);
        QCOMPARE(s.notifier->Texts(), expectAsked ? QStringList{kAskStop} : QStringList{});
        if (expectAsked) {
            QCOMPARE(s.notifier->requests[0].buttons, NoticeButtons::YesNo);
            QCOMPARE(s.notifier->requests[0].icon, NoticeIcon::Information);
        }
        QCOMPARE(s.app->IsProcessRunning() != 0, expectRunning);
        // The engine's long reads end on a stop; with no job under way (a preview) none is asked.
        QCOMPARE(s.app->Services().IsStopRequested(), jobRunning && !expectRunning);
        // Yes only asks: the job stays active until its worker ends.
        QCOMPARE(s.Jobs().IsActive(), jobRunning);
    }

    // A real worker: it sees the stop at its next poll, the job stays active while it is
    // still on its way out, and no new job can start until it has ended.
    void stopWithRealWorker() {
        Started s;
        PollingWork work;
        QSignalSpy idle(&s.Jobs(), &CJobState::Idle);
        QVERIFY(s.frame->StartJob(work.Body(*s.app)));
        QVERIFY(s.StopEnabled());
        QVERIFY(!s.frame->StartJob([] {}));
        QCOMPARE(s.notifier->Texts(), QStringList{kStopToContinue});

        s.notifier->Clear();
        s.notifier->answers << NoticeAnswer::Yes;
        s.frame->RunCommand(kCmdStop);
        QTRY_VERIFY_WITH_TIMEOUT(work.sawStop.load(), 60000);
        QVERIFY(s.Jobs().IsActive());
        QVERIFY(!s.frame->StartJob([] {}));
        s.frame->RunCommand(kCmdOpen);
        QCOMPARE(s.notifier->Texts(), (QStringList{kAskStop, kStopToContinue, kStopToContinue}));

        work.release = true;
        QVERIFY(idle.wait(60000));
        QVERIFY(work.ended.load());
        QVERIFY(!s.Jobs().IsActive());
        QVERIFY(!s.StopEnabled());
    }

    // The job ends while Stop's question, or the notice that a close must wait for the
    // job, is up (a real box with its own loop): the box closes by itself (the question
    // answered No: nothing is asked to stop), and Stop is disabled while the box that
    // tells how the job ended is up. The same when the job ends without one.
    void stopQuestionClosesWhenTheJobEnds_data() {
        QTest::addColumn<bool>("endBox");
        QTest::addColumn<bool>("close");
        QTest::newRow("Stop, job ends with its box") << true << false;
        QTest::newRow("Stop, job ends without a box") << false << false;
        QTest::newRow("Close, job ends with its box") << true << true;
        QTest::newRow("Close, job ends without a box") << false << true;
    }
    void stopQuestionClosesWhenTheJobEnds() {
        QFETCH(bool, endBox);
        QFETCH(bool, close);
        Started s;
        const QString done = "Scanning process completed for selected OST file, click on folder to see "
                             "recovered email items.";
        const QString box = close ? kStopToClose : kAskStop;
        s.notifier->shownForReal << box;
        std::atomic<bool> asked{false};
        int stopEnabledAtEnd = -1;
        s.notifier->onPresent = [&](const NoticeRequest& r) {
            if (r.text == box) asked = true;
            if (r.text == done) stopEnabledAtEnd = s.StopEnabled() ? 1 : 0;
        };
        CHalberdApp* app = s.app.get();
        QVERIFY(s.frame->StartJob([app, &asked, endBox, done] {
            // The job's work ends while the box is on screen.
            while (!asked.load()) QThread::msleep(2);
            QThread::msleep(50);
            if (!endBox) return;
            app->Jobs().MarkEnding();
            app->Notifier().Notice(done);
        }));
        // A box left up would wait for ever: the test closes it after a while.
        bool bLeftUp = false;
        QTimer::singleShot(60000, s.frame, [&] {
            bLeftUp = true;
            s.notifier->Withdraw(box);
        });
        // Returns once the box has closed.
        if (close)
            QVERIFY(!s.frame->close());
        else
            s.frame->RunCommand(kCmdStop);
        QVERIFY(!bLeftUp);
        QVERIFY(!s.Jobs().IsStopRequested());
        QTRY_VERIFY_WITH_TIMEOUT(!s.Jobs().IsActive(), 60000);
        QCOMPARE(s.notifier->Texts(), endBox ? QStringList({box, done}) : QStringList{box});
        if (endBox) QCOMPARE(stopEnabledAtEnd, 0);
        QVERIFY(!s.StopEnabled());
        QVERIFY(!s.frame->IsClosePending());
        // The next job's Stop asks again, and its Yes stops it.
        PollingWork work;
        QVERIFY(s.frame->StartJob(work.Body(*s.app)));
        QVERIFY(s.StopEnabled());
        s.notifier->shownForReal.clear();
        s.notifier->answers << NoticeAnswer::Yes;
        s.frame->RunCommand(kCmdStop);
        QTRY_VERIFY_WITH_TIMEOUT(work.sawStop.load(), 60000);
        work.release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!s.Jobs().IsActive(), 60000);
    }

    // A job that fails still ends: the next job can start.
    void failingJobEnds() {
        Started s;
        QSignalSpy idle(&s.Jobs(), &CJobState::Idle);
        QVERIFY(s.frame->StartJob([] { throw std::runtime_error("disk gone"); }));
        QVERIFY(idle.wait(60000));
        QVERIFY(!s.Jobs().IsActive());
        QTRY_COMPARE_WITH_TIMEOUT(s.frame->GetOutputWnd()->LogRowCount(), 1, 60000);
        QVERIFY(s.frame->StartJob([] {}));
        QVERIFY(idle.wait(60000));
    }

    void guardClearsOnEveryPath() {
        Started s;
        {
            CJobGuard guard(s.Jobs());
            QVERIFY(bool(guard));
            CJobGuard second(s.Jobs());
            QVERIFY(!bool(second));  // a second job is refused, and ending it ends nothing
        }
        QVERIFY(!s.Jobs().IsActive());
        try {
            CJobGuard guard(s.Jobs());
            throw std::runtime_error("snapshot unreadable");
        } catch (const std::runtime_error&) {
        }
        QVERIFY(!s.Jobs().IsActive());
    }

    // What a worker sends from its thread arrives on the UI thread in order.
    void workerReportsArrive() {
        Started s;
        QSignalSpy idle(&s.Jobs(), &CJobState::Idle);
        CUiServices& services = s.app->Services();
        QVERIFY(s.frame->StartJob([&services] {
            services.Status("Scanning /data/mail.ost");
            services.Log("first");
            services.Log("");
            services.Log("second");
            services.ProgressVisible(true);
            services.SetProgressRange(0, 200);
            services.SetProgressPos(50);
            services.Notice(qv::NoticeKind::Warning, u"This file is Corrupted");
        }));
        QVERIFY(idle.wait(60000));
        QCOMPARE(s.frame->CaptionBar()->text(), QString("Scanning /data/mail.ost"));
        auto* log = dynamic_cast<COutputWnd*>(s.frame->GetOutputWnd());
        QVERIFY(log);
        QCOMPARE(log->LogLines(), (QStringList{"first", "second"}));
        QVERIFY(s.frame->ProgressBar()->isVisibleTo(s.frame));
        QCOMPARE(s.frame->ProgressBar()->maximum(), 200);
        QCOMPARE(s.frame->ProgressBar()->value(), 50);
        QCOMPARE(s.notifier->Texts(), QStringList{"This file is Corrupted"});
        QCOMPARE(s.notifier->requests[0].icon, NoticeIcon::Warning);
    }

    void emptyLogLineAddsNoRow() {
        Started s;
        s.frame->OnAppendLogLine("");
        QCOMPARE(s.frame->GetOutputWnd()->LogRowCount(), 0);
        s.frame->OnAppendLogLine("Scanning process started");
        s.frame->OnAppendLogLine("");
        QCOMPARE(s.frame->GetOutputWnd()->LogRowCount(), 1);
    }

    // Close: refused while a job runs; asks otherwise; after Stop it waits for the worker.
    void closeFlow_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("exits");
        QTest::newRow("job running") << "running" << int(NoticeAnswer::Yes)
                                     << QStringList{kStopToClose} << false;
        QTest::newRow("idle, No") << "idle" << int(NoticeAnswer::No) << QStringList{kAskClose} << false;
        QTest::newRow("idle, Yes") << "idle" << int(NoticeAnswer::Yes) << QStringList{kAskClose} << true;
    }
    void closeFlow() {
        QFETCH(QString, state);
        QFETCH(int, answer);
        QFETCH(QStringList, texts);
        QFETCH(bool, exits);
        Started s;
        QSignalSpy exit(s.app.get(), &CHalberdApp::ExitRequested);
        const fs::path work = s.app->GetTempWorkFolder().toStdString();
        std::ofstream(work / "Tmp1.mht") << "x";
        if (state == "running") QVERIFY(s.Jobs().Begin());
        s.frame->SetEngine(std::make_unique<qv::PstClass>());
        s.notifier->answers << NoticeAnswer(answer);
        QVERIFY(!s.frame->close());  // the window never closes by itself
        QCOMPARE(s.frame->Engine() == nullptr, exits);
        QCOMPARE(s.notifier->Texts(), texts);
        if (texts[0] == kAskClose) QCOMPARE(s.notifier->requests[0].icon, NoticeIcon::Question);
        QCOMPARE(exit.size(), exits ? 1 : 0);
        QCOMPARE(fs::exists(work), !exits);
        QCOMPARE(s.notifier->urls.size(), exits ? 1 : 0);
        if (state == "running") s.Jobs().End();
    }

    void closeWaitsForStoppingWorker() {
        Started s;
        PollingWork work;
        QSignalSpy exit(s.app.get(), &CHalberdApp::ExitRequested);
        QSignalSpy idle(&s.Jobs(), &CJobState::Idle);
        s.frame->SetEngine(std::make_unique<qv::PstClass>());
        QCOMPARE(s.frame->Engine()->m_pServices, static_cast<qv::AppServices*>(&s.app->Services()));
        QVERIFY(s.frame->StartJob(work.Body(*s.app)));
        s.notifier->answers << NoticeAnswer::Yes << NoticeAnswer::Yes;
        s.frame->RunCommand(kCmdStop);
        s.frame->RequestClose();
        QCOMPARE(s.notifier->Texts(), (QStringList{kAskStop, kAskClose}));
        QVERIFY(s.frame->IsClosePending());
        QTest::qWait(100);
        QCOMPARE(exit.size(), 0);  // the worker is still inside: nothing is torn down
        QVERIFY(s.frame->Engine() != nullptr);
        QVERIFY(!work.ended.load());
        work.release = true;
        QVERIFY(exit.wait(60000));
        QVERIFY(work.ended.load());
        QCOMPARE(exit.at(0).at(0).toInt(), 0);
        QVERIFY(s.frame->Engine() == nullptr);
    }

    // Tearing the window down under a running job stops the job and waits for it, so
    // the engine is never deleted under a worker.
    void teardownWaitsForWorker() {
        auto s = std::make_unique<Started>();
        std::atomic<bool> ended{false};
        CHalberdApp* app = s->app.get();
        QVERIFY(s->frame->StartJob([app, &ended] {
            while (app->IsProcessRunning()) QThread::msleep(2);
            ended = true;
        }));
        s->app.reset();
        QVERIFY(ended.load());
    }

    void progressRules_data() {
        QTest::addColumn<QList<qint64>>("ops");  // triples: kind (0 range, 1 pos), a, b
        QTest::addColumn<qint64>("lower");
        QTest::addColumn<qint64>("upper");
        QTest::addColumn<qint64>("pos");
        QTest::newRow("position set") << QList<qint64>{0, 0, 100, 1, 40, 0} << 0LL << 100LL << 40LL;
        QTest::newRow("zero ignored") << QList<qint64>{0, 0, 100, 1, 40, 0, 1, 0, 0} << 0LL << 100LL << 40LL;
        QTest::newRow("negative ignored") << QList<qint64>{0, 0, 100, 1, 40, 0, 1, -7, 0} << 0LL << 100LL << 40LL;
        QTest::newRow("new range resets") << QList<qint64>{0, 0, 100, 1, 40, 0, 0, 0, 500} << 0LL << 500LL << 0LL;
        QTest::newRow("large file") << QList<qint64>{0, 0, 6000000000LL, 1, 3000000000LL, 0}
                                    << 0LL << 6000000000LL << 3000000000LL;
    }
    void progressRules() {
        QFETCH(QList<qint64>, ops);
        QFETCH(qint64, lower);
        QFETCH(qint64, upper);
        QFETCH(qint64, pos);
        Started s;
        for (qsizetype i = 0; i + 2 < ops.size(); i += 3) {
            if (ops[i] == 0) s.frame->OnSetProgressRange(ops[i + 1], ops[i + 2]);
            else s.frame->OnSetProgressPos(ops[i + 1]);
        }
        QCOMPARE(s.frame->Progress().Lower(), lower);
        QCOMPARE(s.frame->Progress().Upper(), upper);
        QCOMPARE(s.frame->Progress().Pos(), pos);
        // The bar shows the same fraction, whatever the range's size.
        QProgressBar* bar = s.frame->ProgressBar();
        const double shown = double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
        QVERIFY(qAbs(shown - double(pos - lower) / double(upper - lower)) < 1e-6);
    }

    // A worker sending a flood of positions: the bar ends at the last state, in order,
    // and the UI thread gets far fewer updates than calls.
    void progressFromWorkerIsFoldedInOrder() {
        Started s;
        QSignalSpy idle(&s.Jobs(), &CJobState::Idle);
        QSignalSpy updates(&s.app->Services(), &CUiServices::ProgressState);
        qv::AppServices* engine = &s.app->Services();
        constexpr int kCalls = 1000000;
        QVERIFY(s.frame->StartJob([engine] {
            engine->SetProgressRange(0, 100);
            engine->SetProgressPos(50);
            engine->SetProgressRange(0, kCalls);  // a new range starts over
            for (int i = 1; i <= kCalls; ++i) engine->SetProgressPos(i);
            engine->SetProgressPos(0);            // ignored
            engine->SetProgressRange(0, 10);
            engine->SetProgressPos(-1);           // ignored
        }));
        QVERIFY(idle.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(s.frame->Progress().Upper(), qint64(10), 60000);
        QCOMPARE(s.frame->Progress().Pos(), qint64(0));
        QVERIFY2(updates.size() < kCalls / 10, qPrintable(QString::number(updates.size())));

        QVERIFY(s.frame->StartJob([engine] {
            engine->SetProgressPos(7);
            engine->SetProgressRange(0, 20);
            engine->SetProgressPos(9);
        }));
        QVERIFY(idle.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(s.frame->Progress().Upper(), qint64(20), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(s.frame->Progress().Pos(), qint64(9), 60000);
    }

    void marqueeWrapsAndStopsOnRealRange() {
        Started s;
        s.frame->OnStartMarquee();
        QVERIFY(s.frame->ProgressBar()->isVisibleTo(s.frame));
        for (int i = 0; i < 1000; ++i) s.frame->OnMarqueeTick();
        QCOMPARE(s.frame->ProgressBar()->value(), 1000);
        s.frame->OnMarqueeTick();
        QCOMPARE(s.frame->ProgressBar()->value(), 0);
        QCOMPARE(s.frame->ProgressBar()->maximum(), 1000);
        s.frame->OnMarqueeTick();
        QCOMPARE(s.frame->ProgressBar()->value(), 1);
        // The timer steps the bar by itself ...
        QTRY_VERIFY_WITH_TIMEOUT(s.frame->ProgressBar()->value() > 2, 60000);
        // ... until a worker sets the real range.
        s.frame->OnSetProgressRange(0, 30);
        QTest::qWait(350);
        QCOMPARE(s.frame->ProgressBar()->value(), 0);
        QCOMPARE(s.frame->ProgressBar()->maximum(), 30);
    }

    // Whatever the setting holds, the look is the same and the id goes back unchanged.
    void visualStyleSetting_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("look");
        QTest::newRow("none") << QVariant() << 215;
        QTest::newRow("212") << QVariant(212) << 212;
        QTest::newRow("out of range") << QVariant(999) << 999;
        QTest::newRow("not a number") << QVariant("blue") << 215;
    }
    void visualStyleSetting() {
        QFETCH(QVariant, stored);
        QFETCH(int, look);
        Started s(stored);
        QCOMPARE(s.app->m_nAppLook, look);
        QCOMPARE(QSettings("Corvane", "Quelvar").value("ApplicationLook").toInt(), look);
        s.frame->SetAppLook(211);
        QCOMPARE(QSettings("Corvane", "Quelvar").value("ApplicationLook").toInt(), 211);
    }

    // The output pane opens with its share of the height, keeps the share the user drags
    // it to when the window is resized, and the window's size and that share are kept
    // for the next run.
    void paneShareAndGeometryKeptBetweenRuns() {
        Started first;
        QWidget* central = first.frame->centralWidget();
        QDockWidget* dock = first.frame->OutputDock();
        auto share = [&] { return double(dock->height()) / (dock->height() + central->height()); };
        first.frame->resize(1100, 760);
        first.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(first.frame));
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(share() - CFrameLayout::kDefaultOutputShare) < 0.02, qPrintable(QString::number(share())), 60000);

        // A drag of the pane's edge, 120 pixels up.
        const int x = central->geometry().center().x();
        const QPoint from(x, (central->geometry().bottom() + dock->geometry().top()) / 2);
        const QPoint to = from - QPoint(0, 120);
        const int before = dock->height();
        QVERIFY(!first.frame->childAt(from));  // on the window's own separator
        QWindow* window = first.frame->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        QTest::mouseMove(window, from - QPoint(0, 60));
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        QTRY_VERIFY2_WITH_TIMEOUT(dock->height() > before + 60, qPrintable(QString("%1 -> %2").arg(before).arg(dock->height())), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(first.frame->Layout().OutputShare() - share()) < 0.01, 60000);
        const double dragged = first.frame->Layout().OutputShare();
        QVERIFY(dragged > CFrameLayout::kDefaultOutputShare + 0.05);

        first.frame->resize(1300, 900);
        QTRY_COMPARE_WITH_TIMEOUT(first.frame->size(), QSize(1300, 900), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(std::abs(share() - dragged) < 0.02, qPrintable(QString::number(share())), 60000);

        first.notifier->answers << NoticeAnswer::Yes;
        first.frame->RequestClose();
        QVERIFY(first.frame->Engine() == nullptr);

        qvuitest::StartedApp second([&first] { qvuitest::KeepSettingsIn(first.dir); });
        QVERIFY(second.frame);
        QCOMPARE(second.frame->Layout().OutputShare(), dragged);
        QVERIFY(second.frame->RestoreGeometry());
        QCOMPARE(second.frame->size(), QSize(1300, 900));
        // A first run has nothing to restore.
        Started fresh;
        QVERIFY(!fresh.frame->RestoreGeometry());
        QCOMPARE(fresh.frame->Layout().OutputShare(), CFrameLayout::kDefaultOutputShare);
    }

    // Ctrl+O is the Open command, with the Open command's rule while a job runs.
    void ctrlOOpens() {
        Started s;
        int opened = 0;
        s.frame->SetCommandHandler(kCmdOpen, [&opened] { ++opened; });
        s.frame->show();
        s.frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.frame));
        QTest::keyClick(s.frame, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(opened, 1);
        QVERIFY(s.Jobs().Begin());
        QTest::keyClick(s.frame, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(opened, 1);
        QCOMPARE(s.notifier->Texts(), QStringList{kStopToContinue});
        s.Jobs().End();
    }

    // The window cannot be made narrower than its ribbon; there every ribbon button keeps
    // its full size, apart from the others and inside the ribbon.
    void ribbonReadableAtTheMinimumWidth() {
        Started s;
        s.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.frame));
        s.frame->resize(200, 700);
        QTRY_COMPARE_WITH_TIMEOUT(s.frame->width(), s.frame->minimumWidth(), 60000);
        QVERIFY(s.frame->minimumWidth() >= CMainFrame::kMinimumWidth);
        CRibbonBar* ribbon = s.frame->Ribbon();
        QTRY_VERIFY_WITH_TIMEOUT(ribbon->width() >= ribbon->minimumSizeHint().width(), 60000);
        QList<QRect> placed;
        for (QToolButton* button : ribbon->findChildren<QToolButton*>()) {
            const QRect r(button->mapTo(ribbon, QPoint(0, 0)), button->size());
            QVERIFY2(button->width() >= std::min(button->sizeHint().width(), button->maximumWidth()),
                     qPrintable(button->objectName()));
            QVERIFY2(ribbon->rect().contains(r), qPrintable(button->objectName()));
            for (const QRect& other : placed) QVERIFY2(!r.intersects(other), qPrintable(button->objectName()));
            placed << r;
        }
        QCOMPARE(placed.size(), 11);  // the application button and the ten commands
    }

    void outputPaneCanBeReplaced() {
        Started s;
        auto* pane = new CLogPane;
        s.frame->SetOutputWnd(pane);
        QCOMPARE(s.frame->GetOutputWnd(), static_cast<IOutputPane*>(pane));
        QCOMPARE(s.frame->OutputDock()->widget(), static_cast<QWidget*>(pane));
        s.frame->OnAppendLogLine("into the new pane");
        QCOMPARE(pane->count(), 1);
    }
};

QTEST_MAIN(MainFrameTest)
#include "main_frame_test.moc"
