// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_worker.h"

#include <system_error>
#include <utility>

namespace qv::ui {

namespace scan_text {

QString StoppedFolders(std::int64_t folders) {
    if (folders <= 0) return kStoppedNothing;
    return QStringLiteral(
               "Scanning process stopped for selected OST file before it was complete, %1 "
               "folder(s) recovered so far, click on folder to see recovered email items.")
        .arg(folders);
}

QString StoppedItems(std::int64_t items) {
    if (items <= 0) return kStoppedNothing;
    return QStringLiteral(
               "Scanning process stopped for selected OST file before it was complete, %1 email "
               "item(s) recovered so far.")
        .arg(items);
}

}  // namespace scan_text

namespace {

bool IsRoot(const NodeRecord& r) { return (r.nid >> 32) == 0 && r.nid == r.nidParent; }

}  // namespace

std::int64_t FindRootRecord(const std::vector<NodeRecord>& nodes, bool bNeedChild,
                            const IScanHost& host) {
    for (std::size_t i = 0; i < nodes.size() && host.IsProcessRunning(); ++i) {
        const NodeRecord& r = nodes[i];
        if (!IsRoot(r) || r.nid == 0) continue;
        if (bNeedChild && r.iFirstChild == kNoLink) continue;
        return static_cast<std::int64_t>(i);
    }
    return -1;
}

std::int64_t FindSelfParentRecord(const std::vector<NodeRecord>& nodes, const IScanHost& host) {
    for (std::size_t i = 0; i < nodes.size() && host.IsProcessRunning(); ++i)
        if (IsRoot(nodes[i])) return static_cast<std::int64_t>(i);
    return -1;
}

CScanWorker::CScanWorker(IScanEngine& engine, IScanViews& views, IScanHost& host,
                         CScanSettings settings)
    : m_engine(engine), m_views(views), m_host(host), m_settings(std::move(settings)) {}

bool CScanWorker::OpenTempFile(const char* name) {
    const QString folder = m_host.WorkFolder();
    if (folder.isEmpty()) return false;
    m_tempPath = std::filesystem::path((folder + QString::fromLatin1(name)).toStdString());
    if (!m_engine.OpenTempFile(m_tempPath)) return false;
    m_bTempOpen = true;
    // The engine reads it for as long as the result is shown.
    m_host.HoldWorkFile(m_tempPath);
    return true;
}

int CScanWorker::FailStep(bool bCloseFile, bool bDeleteTemp) {
    if (bCloseFile) m_engine.CloseFile();
    if (m_bTempOpen) {
        m_engine.CloseTempFile();
        m_bTempOpen = false;
        m_host.ReleaseWorkFile(m_tempPath);
    }
    if (bDeleteTemp && !m_tempPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_tempPath, ec);  // absent already: nothing to do
    }
    m_engine.Discard();
    return 0;
}

int CScanWorker::FinishFailed(const QString& failure) {
    m_host.HideProgress();
    // Stopped by the user during the steps: say so rather than blame the file.
    const QString text = m_host.IsStopRequested() ? scan_text::kStoppedNothing
                         : failure.isEmpty()      ? scan_text::kAborted
                                                  : failure;
    m_host.Log(text);
    m_host.ScanFinished(ScanOutcome::Failed);
    m_host.Notice(text);
    return 0;
}

int CScanWorker::FinishTree(std::int64_t progressEnd) {
    m_host.SetProgressPos(progressEnd);
    m_host.HideProgress();
    const bool bStopped = m_host.IsStopRequested();
    const std::int64_t folders = m_views.FolderItemCount();
    if (!bStopped || folders > 0) m_host.Status(scan_text::kClickFolder);
    const QString text = bStopped ? scan_text::StoppedFolders(folders) : scan_text::kCompleted;
    m_host.Log(text);
    m_host.ScanFinished(bStopped ? ScanOutcome::Stopped : ScanOutcome::Completed);
    m_host.Notice(text);
    return 1;
}

}  // namespace qv::ui
