// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_worker_deep.h"

#include "app/scan/scan_tree.h"

namespace qv::ui {

int CDeepScanWorker::PrepareDeepScan() {
    const std::filesystem::path path(m_settings.strOstFilePath.toStdString());
    if (Step([&] { return m_engine.OpenFile(path); }) != 1) return FailStep(false, false);
    return 1;
}

int CDeepScanWorker::Run() {
    m_host.Log(QStringLiteral("OST file recovery starts in Deep mode."));
    if (PrepareDeepScan() == 0) return FinishFailed();
    m_host.Log(QStringLiteral("Checking OST file integrity...."));
    // The Open command refuses Deep mode with the high and the 4 KB encodings.
    std::size_t cHits = 0;
    try {
        cHits = m_engine.CarveItemHeaps(CryptByte());
    } catch (const std::exception&) {
        // A read error ends the carving; whatever it kept is listed.
        cHits = 0;
    }
    m_host.SetProgressRange(0, static_cast<std::int64_t>(cHits));
    m_host.Log(scan_text::kDisplaying);

    std::vector<bool> listed, lost;
    ListCarvedItems(m_engine, m_views, m_host, cHits, true, &listed, &lost);

    const std::int64_t cRows = m_views.ItemRowCount();
    if (cRows > 0) {
        m_host.Status(QStringLiteral("%1 [%2]").arg(scan_text::kTotalItems).arg(cRows));
        InsertCarvedTree(m_views, m_settings.strOstFilePath, cRows);
        m_views.ShowTree();
    }
    m_host.SetProgressPos(static_cast<std::int64_t>(cHits));
    m_host.HideProgress();
    const bool bStopped = m_host.IsStopRequested();
    QString text = bStopped ? scan_text::StoppedItems(cRows) : scan_text::kDeepCompleted;
    if (!bStopped) {
        // No heap at all (an empty mailbox still has its folders' heaps): nothing was found,
        // and the notice says whether the file holds mailbox data at all.
        if (cHits == 0) m_engine.NoteNothingFound();
        else m_engine.NoteDeepListing(listed, lost);
        const QString warning = FactsWarning();
        if (!warning.isEmpty()) text += QLatin1Char(' ') + warning;
    }
    m_host.Log(text);
    m_host.ScanFinished(bStopped ? ScanOutcome::Stopped : ScanOutcome::Completed);
    m_host.Notice(text);
    return 1;
}

}  // namespace qv::ui
