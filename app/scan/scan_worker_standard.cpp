// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_worker_standard.h"

#include "app/scan/scan_tree.h"
#include "app/scan/scan_warnings.h"

namespace qv::ui {

int CStandardScanWorker::RunSteps() {
    const std::filesystem::path path(m_settings.strOstFilePath.toStdString());
    m_failure = Failure::Open;
    if (Step([&] { return m_engine.OpenFile(path); }) != 1) return FailStep(false, false);
    m_failure = Failure::Index;
    m_host.Log(QStringLiteral("Checking ost file integrity...."));
    AlignmentStep(QStringLiteral("Checking adjustment factor in ost file...."));
    m_host.Log(QStringLiteral("Reading ost file header...."));
    if (Step([&] { return m_engine.ReadHeader(CryptByte()); }) == 0) return FailStep(true, false);
    // A header whose pages contradict it is said in the end notice; the check itself
    // never ends the scan.
    Step([&] {
        m_engine.NoteHeaderFacts(path);
        return 1;
    });
    m_host.Log(QStringLiteral("Creating folder structure for ost file...."));
    if (Step([&] { return m_engine.LoadNodeBTree(); }) == 0) return FailStep(true, false);
    if (!OpenTempFile("stdTmp.txt")) {
        m_failure = Failure::WorkFile;
        return FailStep(true, false);
    }
    m_host.Log(QStringLiteral("Parsing file...."));
    if (Step([&] { return m_engine.LoadBlockBTree(); }) == 0) return FailStep(true, true);
    // Pages of either index that failed their checks were passed over: their items are
    // missing, which the log records here and the end notice says.
    if (const std::uint64_t cBad = m_engine.Facts().cBadIndexPages; cBad != 0)
        m_host.Log(scan_text::BadIndexPagesLog(cBad));
    m_host.Log(QStringLiteral("Loading file attributes...."));
    // 0 (no map in the file) goes on; only -1 (corrupt) ends the scan.
    if (Step([&] { return m_engine.LoadNameToIdMap(); }) == -1) return FailStep(true, true);
    m_host.Log(QStringLiteral("Generating folder structure for corrupt ost file....."));
    if (Step([&] { m_engine.LinkFolderTree(); return 1; }) == 0) return FailStep(true, true);
    // Indexes that reach no folder have recovered nothing the user could open: that is a
    // failed scan, so the user is sent to another mode instead of shown an empty tree.
    // (The search also answers -1 when the user stops it: that is no failure.)
    const std::int64_t root = FindRootRecord(m_engine.Nodes(), false, m_host);
    if (root < 0 && m_host.IsProcessRunning()) return FailStep(true, true);
    // What the index lists against what the tree shows, for the end notice.
    if (root >= 0)
        Step([&] {
            m_engine.NoteIndexAccount(root);
            return 1;
        });
    return 1;
}

int CStandardScanWorker::Run() {
    m_host.Log(QStringLiteral("OST file recovery starts in Standard mode."));
    if (RunSteps() == 0) return FinishFailed(AbortText());
    m_views.ResetFolderCounters();
    m_host.SetProgressRange(0, 100);
    m_host.Log(scan_text::kDisplaying);
    BuildStandardTree(m_views, m_host, m_engine.Nodes(), m_settings.strOstFilePath, CTreeStyle{false, true});
    m_views.ShowTree();
    return FinishTree(100);
}

}  // namespace qv::ui
