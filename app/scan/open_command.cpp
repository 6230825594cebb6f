// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/open_command.h"

#include <filesystem>

#include <QFileInfo>
#include <QThread>
#include <ctime>

#include "app/scan/file_setting_dlg.h"
#include "app/scan/ost_path_check.h"
#include "app/shell/halberd_app.h"
#include "app/shell/log_time.h"
#include "app/shell/main_frame.h"
#include "app/scan/scan_engine.h"
#include "app/scan/scan_worker_advanced.h"
#include "app/scan/scan_worker_deep.h"
#include "app/scan/scan_worker_standard.h"
#include "reader/ansi/Pst32Class.h"

namespace qv::ui {

// ---- Host -------------------------------------------------------------------------------

bool CAppScanHost::IsProcessRunning() const { return m_app.IsProcessRunning() != 0; }
bool CAppScanHost::IsStopRequested() const { return m_app.Jobs().IsStopRequested(); }
void CAppScanHost::Log(const QString& line) { m_app.Services().Log(line); }
void CAppScanHost::Status(const QString& text) { m_app.Services().Status(text); }
void CAppScanHost::Notice(const QString& text) { m_app.Notifier().Notice(text); }
void CAppScanHost::SetProgressRange(std::int64_t lower, std::int64_t upper) {
    m_app.Services().SetProgressRange(lower, upper);
}
void CAppScanHost::SetProgressPos(std::int64_t pos) { m_app.Services().SetProgressPos(pos); }
void CAppScanHost::HideProgress() { m_app.Services().ProgressVisible(false); }
QString CAppScanHost::WorkFolder() { return m_app.GetTempWorkFolder(); }
void CAppScanHost::HoldWorkFile(const std::filesystem::path& path) { m_app.HoldWorkFile(path); }
void CAppScanHost::ReleaseWorkFile(const std::filesystem::path& path) { m_app.ReleaseWorkFile(path); }

void CAppScanHost::ScanFinished(ScanOutcome outcome) {
    // Only the box that tells how the scan ended is left: Stop has nothing to stop.
    m_app.Jobs().MarkEnding();
    CMainFrame* frame = &m_frame;
    QMetaObject::invokeMethod(frame, [frame, outcome] { frame->SetScanOutcome(outcome); },
                              Qt::QueuedConnection);
}

// ---- Command ----------------------------------------------------------------------------

COpenCommand::COpenCommand(CHalberdApp& app, CMainFrame& frame, IScanViews& views)
    : m_app(app), m_frame(frame), m_views(views) {
    m_fnRunDialog = [this] {
        // Owned by the main window, as a dialog without a parent is on the desktop this
        // program was first made for: it stays in front of the window, never behind it.
        CCorvaneFileSettingDlg dlg(m_app, &m_frame);
        if (m_fnFindOstFiles) dlg.m_fnFindOstFiles = [this, &dlg] { return m_fnFindOstFiles(&dlg); };
        return dlg.exec() == QDialog::Accepted;
    };
}

std::unique_ptr<qv::PstClass> COpenCommand::MakeEngine(int nFileType) {
    if (nFileType == kFileAnsi) return std::make_unique<qv::Pst32Class>();
    return std::make_unique<qv::PstClass>();
}

void COpenCommand::OnOpenOstFile() {
    if (m_frame.RefuseWhileJobActive()) return;
    // Cancelled: the views, the log and the engine stay as they were.
    if (!m_fnRunDialog || !m_fnRunDialog()) return;

    const CScanSettings settings = CScanSettings::FromApp(m_app);
    const QString path = settings.strOstFilePath;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        m_app.Notifier().Notice(kNoOstFile);
        return;
    }
    // What is wrong with the file itself is said once, before a scan that could only fail.
    if (const PathProblem problem = CheckOstFile(path); problem != PathProblem::None) {
        m_app.Notifier().Notice(PathProblemMessage(problem));
        return;
    }
    if (settings.nRecoveryMode == kModeDeep) {
        if (settings.nEncryptionType == kEncHigh) {
            m_app.Notifier().Notice(kDeepNoHigh);
            return;
        }
        if (settings.nEncryptionType == kEncDeflect) {
            m_app.Notifier().Notice(kDeepNoDeflect);
            return;
        }
    }

    m_views.ClearViews();
    // The old engine goes before the work folder is emptied, so that the block-record
    // file it held goes with the rest.
    m_frame.DeleteEngine();
    m_app.CleanTempWorkFolder();
    CUiServices& services = m_app.Services();
    services.OutputTab(0);
    services.Status(path);
    services.Log(path + QStringLiteral(" File is selected for recovery...."));
    services.Log(QStringLiteral("Corvane OST file Recovery process starts.  ") +
                 FormatLogTime(std::time(nullptr)));

    std::unique_ptr<qv::PstClass> engine = MakeEngine(settings.nOstFileType);
    engine->m_nFileType = settings.nOstFileType;
    engine->m_bNonEnglishSupport = settings.bNonEnglishChars;
    engine->m_nCryptSetting = settings.nEncryptionType;
    // The EML writers read these two: the leading plain-text part, and where embedded
    // items are written for a moment while their parent is written.
    engine->m_bEmlPlainTextBody = settings.bEmlPlainTextBody;
    engine->m_pathWorkFolder = std::filesystem::path(m_app.GetTempWorkFolder().toStdU16String());
    qv::PstClass* pEngine = engine.get();
    m_frame.SetEngine(std::move(engine));
    m_frame.SetScanSettings(settings);
    m_frame.SetScanOutcome(ScanOutcome::Running);
    services.ProgressMarquee();

    CHalberdApp* app = &m_app;
    CMainFrame* frame = &m_frame;
    IScanViews* views = &m_views;
    const bool started = m_frame.StartJob([app, frame, views, pEngine, settings] {
        // A failed scan hands the engine back to the frame, which deletes it on the UI
        // thread; the worker makes no further call on it.
        CPstScanEngine scanEngine(*pEngine, [frame] {
            if (QThread::currentThread() == frame->thread())
                frame->DeleteEngine();
            else
                QMetaObject::invokeMethod(frame, [frame] { frame->DeleteEngine(); },
                                          Qt::BlockingQueuedConnection);
        });
        CAppScanHost host(*app, *frame);
        std::unique_ptr<CScanWorker> worker;
        switch (settings.nRecoveryMode) {
            case kModeAdvanced:
                worker = std::make_unique<CAdvancedScanWorker>(scanEngine, *views, host, settings);
                break;
            case kModeDeep:
                worker = std::make_unique<CDeepScanWorker>(scanEngine, *views, host, settings);
                break;
            default:
                worker = std::make_unique<CStandardScanWorker>(scanEngine, *views, host, settings);
                break;
        }
        worker->Run();
    });
    if (!started) {
        services.ProgressVisible(false);
        m_frame.DeleteEngine();
    }
}

}  // namespace qv::ui
