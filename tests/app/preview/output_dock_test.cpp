// Room tests/app/preview/: tests of the output pane and previews.
// The output pane docked in the real main window: log lines, tab switches and preview
// files that workers report reach the pane.
#include <QDockWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "app/preview/file_viewer.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/preview/output_wnd.h"
#include "app/preview/preview_files.h"
#include "app/shell/single_instance.h"
#include "app/shell/ui_services.h"
#include "app/preview/web_browser.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/test_notifier.h"

using namespace qv::ui;

class OutputDockTest : public QObject {
    Q_OBJECT
private slots:
    void workersReachTheDockedPane();
};

void OutputDockTest::workersReachTheDockedPane() {
    qvuitest::StartedApp started;
    QVERIFY(started.dir.isValid());
    QVERIFY(started.frame);  // the program started
    CHalberdApp& app = *started.app;
    CMainFrame* frame = started.frame;

    auto* pane = new COutputWnd;
    const QString work = app.GetTempWorkFolder();
    pane->SetWorkFolder(work);
    frame->SetOutputWnd(pane);
    QCOMPARE(frame->OutputDock()->widget(), static_cast<QWidget*>(pane));
    frame->resize(1000, 700);
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame));

    // Through the services, as a worker reports.
    CUiServices& services = app.Services();
    services.Log("Scan started at " + FormatLogTime(0));
    services.Log("");
    services.Log("Scan completed");
    QTRY_COMPARE_WITH_TIMEOUT(pane->LogRowCount(), 2, 60000);
    QCOMPARE(pane->LogLines().at(1), QStringLiteral("Scan completed"));

    frame->OnActivateOutputTab(1);
    QCOMPARE(pane->GetTabWnd()->currentIndex(), 1);

    // A blank preview page from the work folder loads in the viewer's browser.
    CCorvaneStaticViewer* viewer = pane->GetFileViewer();
    viewer->ResetView();
    const QString page = qv::preview::CreateBlankPreviewPage(work);
    QVERIFY(!page.isEmpty());
    QSignalSpy loaded(viewer->Browser(), &QWebEngineView::loadFinished);
    frame->OnShowPreviewFile(page);
    QVERIFY(loaded.wait(60000));
    QVERIFY(loaded.last().at(0).toBool());
    QCOMPARE(viewer->Browser()->url(), QUrl::fromLocalFile(page));

    const QByteArray shots = qgetenv("QV_SHOT_DIR");
    if (!shots.isEmpty()) {
        viewer->SetHeaderTexts("Quarterly figures", "Ann Example", "Bob Builder", "", "12/12/2026");
        frame->OnActivateOutputTab(1);
        QTest::qWait(200);
        frame->grab().save(QString::fromLocal8Bit(shots) + "/main_window_pane.png");
    }
    frame->hide();
}

QTEST_MAIN(OutputDockTest)
#include "output_dock_test.moc"
