// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
#include "app/snapshot/snapshot_load_command.h"

#include <QFileInfo>
#include <QThread>
#include <ctime>

#include "app/browse/file_view.h"
#include "app/browse/grid_ctrl.h"
#include "app/preview/file_viewer.h"
#include "app/preview/output_wnd.h"
#include "app/preview/preview_files.h"
#include "app/scan/open_command.h"
#include "app/scan/scan_engine.h"
#include "app/scan/scan_tree.h"
#include "app/scan/scan_worker.h"
#include "app/shell/halberd_app.h"
#include "app/shell/log_time.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/scan_settings.h"
#include "app/shell/work_folder.h"
#include "app/snapshot/snapshot_dialogs.h"
#include "app/snapshot/snapshot_head.h"
#include "app/snapshot/snapshot_texts.h"
#include "platform/file.h"
#include "platform/temp_folder.h"
#include "reader/PstClass.h"
#include "reader/snapshot/snapshot_reader.h"
#include "reader/snapshot/snapshot_restore.h"

namespace qv::ui {
namespace {

using namespace snapshot_text;
namespace snap = qv::snapshot;

// The UI thread does f; the calling job waits until it is done.
void OnUiThread(CMainFrame& frame, const std::function<void()>& f) {
    if (QThread::currentThread() == frame.thread())
        f();
    else
        QMetaObject::invokeMethod(&frame, f, Qt::BlockingQueuedConnection);
}

// The tree or the item list of the loaded result, through the scans' own code.
void ShowResult(CMainFrame& frame, CAppScanHost& host, const CScanSettings& settings) {
    CHalberdApp& app = frame.App();
    IScanViews& views = frame.ScanViews();
    qv::PstClass& engine = *frame.Engine();
    views.ResetFolderCounters();
    // Unlike a scan, the load ticks no item and scrolls nothing into view.
    const CTreeStyle style{false, false};
    if (settings.nRecoveryMode == kModeDeep) {
        CPstScanEngine scanEngine(engine, {});
        const std::int64_t cRows =
            ListCarvedItems(scanEngine, views, host, engine.m_vecCarvedHeaps.size(), false);
        if (cRows > 0) {
            host.Status(QStringLiteral("%1 [%2]").arg(kTotalItems).arg(cRows));
            InsertCarvedTree(views, settings.strOstFilePath, cRows);
            views.ShowTree();
        }
        return;
    }
    host.SetProgressRange(0, 100);
    app.Services().Log(kDisplayingTree);
    if (settings.nRecoveryMode == kModeAdvanced)
        BuildAdvancedTree(views, host, engine.m_vecNodes, settings.strOstFilePath, style);
    else
        BuildStandardTree(views, host, engine.m_vecNodes, settings.strOstFilePath, style);
    views.ShowTree();
    host.SetProgressPos(100);
    // The caption ends as a scan's does: the folders are there to be clicked.
    if (!app.Jobs().IsStopRequested() || views.FolderItemCount() > 0) host.Status(scan_text::kClickFolder);
}

// The temporary folder that could not take the block-record file (err from making or
// writing it in the work folder), named with its fault; the snapshot is not blamed.
QString TempFolderRefusal(std::filesystem::path workFolder, int err) {
    if (!workFolder.has_filename()) workFolder = workFolder.parent_path();  // "…/CorvaneQuelvarTmpv6/"
    const int nErrno = WorkFolderErrno(workFolder, err);
    const std::filesystem::path temp = workFolder.parent_path();
    const bool bNoRoom = qv::FolderFaultOf(temp, nErrno) == qv::FolderFault::NoRoom;
    return scan_text::TempFolderFault(temp, nErrno) +
           (bNoRoom ? QStringLiteral("; the snapshot is not at fault: free some space there or select another "
                                     "temporary folder, and load it again.")
                    : QStringLiteral("; the snapshot is not at fault: select another temporary folder and load it "
                                     "again."));
}

}  // namespace

void CSnapshotLoadCommand::Install(CMainFrame& frame) {
    auto command = std::make_shared<CSnapshotLoadCommand>(frame);
    frame.SetCommandHandler(kCmdSnapshotLoad, [c = command.get()] { c->OnLoadSnapshot(); });
    frame.KeepAlive(command);
}

CSnapshotLoadCommand::CSnapshotLoadCommand(CMainFrame& frame) : m_frame(frame) {
    m_fnAskPath = [this] { return AskSnapshotLoadPath(&m_frame); };
}

void CSnapshotLoadCommand::OnLoadSnapshot() {
    if (m_frame.RefuseWhileJobActive()) return;
    const QString path = m_fnAskPath ? m_fnAskPath() : QString();
    if (path.isEmpty()) return;  // cancelled: nothing said, nothing changed
    CMainFrame* frame = &m_frame;
    m_frame.StartJob([frame, path] { LoadSnapshot(*frame, path); });
}

void InstallLoadedEngine(CMainFrame& frame, std::unique_ptr<qv::PstClass> engine,
                         const std::filesystem::path& blockRecordFile, const CScanSettings& settings) {
    CHalberdApp& app = frame.App();
    if (CFileView* pane = FileView(frame)) pane->Clear();
    if (CCorvaneGridCtrl* grid = ItemGrid(frame)) grid->RemoveAll();
    if (auto* output = dynamic_cast<COutputWnd*>(frame.GetOutputWnd()))
        if (CCorvaneStaticViewer* viewer = output->GetFileViewer()) viewer->ResetView();
    // The old engine goes first, so that its block-record file goes with the work
    // folder's other files; the new one is held and stays.
    frame.DeleteEngine();
    if (!blockRecordFile.empty()) app.HoldWorkFile(blockRecordFile);
    app.CleanTempWorkFolder();
    frame.OnShowPreviewFile(qv::preview::CreateBlankPreviewPage(app.GetTempWorkFolder()));
    frame.OnActivateOutputTab(COutputWnd::kLogTab);
    // The caption names the loaded mailbox, as a new scan's does, not the folder that the
    // old result showed.
    frame.OnUpdateStatusText(settings.strOstFilePath);
    frame.SetEngine(std::move(engine));
    frame.SetScanSettings(settings);
    frame.SetScanOutcome(ScanOutcome::Running);
    settings.CommitTo(app);
    // The one setting the dialog has no control for: only a snapshot sets it.
    app.m_bEmlPlainTextBody = settings.bEmlPlainTextBody;
}

int LoadSnapshot(CMainFrame& frame, const QString& path) {
    CHalberdApp& app = frame.App();
    CUiServices& services = app.Services();
    CAppScanHost host(app, frame);
    services.Log(path + kSelected + FormatLogTime(std::time(nullptr)));
    // The box says why as the log does: a refusal without its reason leaves the user
    // nothing to act on. Only the log keeps the detail of a file that is no snapshot.
    auto refuseWith = [&](const QString& logged, const QString& reason, const QString& text) {
        services.ProgressVisible(false);
        if (!logged.isEmpty()) services.Log(logged);
        services.Log(text);
        app.Jobs().MarkEnding();
        app.Notifier().Notice(reason.isEmpty() ? text : text + QLatin1Char(' ') + reason);
        return 0;
    };
    auto refuse = [&](const std::string& why, const QString& text) {
        const QString reason = why.empty() ? QString() : kLoadWhy + QString::fromStdString(why) + QStringLiteral(".");
        return refuseWith(reason, reason, text);
    };

    // Read-only: loading never changes the snapshot.
    qv::File file;
    if (!file.Open(std::filesystem::path(path.toStdString()), qv::File::Mode::ReadOnly))
        return refuse({}, kOpenFailed);
    services.OutputTab(COutputWnd::kLogTab);
    services.Log(kOpening);
    services.Log(kReading);
    const snap::FileSource source(file);
    snap::ParseResult parsed = snap::Parse(source);
    if (!parsed.ok() && parsed.notSnapshot) {
        const QString reason = NotSnapshotText(QFileInfo(path).fileName());
        return refuseWith(reason.chopped(1) + QStringLiteral(" (%1).").arg(QString::fromStdString(parsed.reason)),
                          reason, kLoadFailed);
    }
    if (!parsed.ok()) return refuse(parsed.reason, kLoadFailed);
    const snap::Content& content = *parsed.content;
    services.Log(kGettingSettings);
    const CScanSettings settings = SettingsOf(content.head, app.m_strTempPath);
    services.Log(kDetectingType);
    // The bar starts empty, not where the last job left it, until the load's range comes.
    services.SetProgressRange(0, 1);
    services.ProgressVisible(true);

    const QString folder = app.GetTempWorkFolder();
    if (folder.isEmpty()) return refuse("the work folder cannot be used", kLoadFailed);
    snap::RestoreOptions options;
    options.workFolder = std::filesystem::path(folder.toStdString());
    options.services = &services;
    options.onPhase = [&services](snap::RestorePhase phase) {
        services.Log(phase == snap::RestorePhase::OpeningOst ? kOpenForScanning : kLoadingAttributes);
    };
    snap::RestoreResult restored = snap::Restore(content, source, options);
    switch (restored.status) {
        case snap::RestoreStatus::Ok:
            break;
        case snap::RestoreStatus::OstNotOpened:
            return refuse({}, settings.strOstFilePath + kOstNotFound);
        case snap::RestoreStatus::Stopped:
            return refuse({}, kLoadStopped);
        case snap::RestoreStatus::TempFileFailed:
            if (restored.nTempErrno != 0) {
                // The temporary folder failed, as a scan's would: named, with its fault; the
                // work folder made in it for this load is not left behind (only when empty).
                const QString why = TempFolderRefusal(options.workFolder, restored.nTempErrno);
                std::error_code ec;
                std::filesystem::remove(options.workFolder.has_filename() ? options.workFolder
                                                                          : options.workFolder.parent_path(),
                                        ec);
                return refuseWith(why, why, kLoadFailed);
            }
            return refuse(restored.reason, kLoadFailed);
        default:
            return refuse(restored.reason, kLoadFailed);
    }

    // Everything is read and checked: only now does the shown result change.
    std::unique_ptr<qv::PstClass> engine = std::move(restored.engine);
    const std::filesystem::path blockRecordFile = restored.blockRecordFile;
    OnUiThread(frame, [&] { InstallLoadedEngine(frame, std::move(engine), blockRecordFile, settings); });
    ShowResult(frame, host, settings);

    services.ProgressVisible(false);
    const bool bStopped = app.Jobs().IsStopRequested();
    host.ScanFinished(bStopped ? ScanOutcome::Stopped : ScanOutcome::Completed);
    const QString text = bStopped ? kLoadStopped : kLoadDone;
    services.Log(text);
    app.Notifier().Notice(text);
    return 1;
}

}  // namespace qv::ui
