// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_worker_advanced.h"

#include "app/scan/scan_tree.h"

namespace qv::ui {

int CAdvancedScanWorker::RunSteps() {
    const std::filesystem::path path(m_settings.strOstFilePath.toStdString());
    if (Step([&] { return m_engine.OpenFile(path); }) != 1) return FailStep(false, false);
    m_host.Log(QStringLiteral("Checking OST file integrity...."));
    if (m_settings.bHandleAlignment == 1) {
        m_host.Log(QStringLiteral("Checking adjustment factor in OST file...."));
        Step([&] { return static_cast<int>(m_engine.ApplyAdjustmentFactor() != 0); });
    }
    m_host.Log(QStringLiteral("Scanning OST file...."));
    if (!OpenTempFile("AdvTmp.txt")) return FailStep(true, false);
    m_host.Log(QStringLiteral("Parsing file...."));
    if (Step([&] { return m_engine.ScanAllPages(CryptByte()); }) == 0) return FailStep(true, true);
    m_host.Log(QStringLiteral("Loading file attributes ...."));
    if (Step([&] { return m_engine.LoadNameToIdMap(); }) == -1) return FailStep(true, true);
    m_host.Log(QStringLiteral("Creating internal tree structure of file.."));
    if (Step([&] { m_engine.LinkFolderTree(); return 1; }) == 0) return FailStep(true, true);
    m_host.Log(QStringLiteral("Scanning Deleted Items in OST file....."));
    if (Step([&] { return m_engine.MarkMissingBlocks(); }) == 0) return FailStep(true, true);
    m_host.Log(scan_text::kDisplaying);
    if (Step([&] { return m_engine.ScanForMissingBlocks(); }) == 0) return FailStep(true, true);
    return 1;
}

namespace {

// The page scan entered a record besides the placeholder 0.
bool FoundAnyNode(const std::vector<NodeRecord>& nodes) {
    for (const NodeRecord& n : nodes)
        if (n.nid != 0) return true;
    return false;
}

}  // namespace

int CAdvancedScanWorker::Run() {
    m_host.Log(QStringLiteral("OST file recovery starts in Advanced mode."));
    if (RunSteps() == 0) return FinishFailed();
    // No page of either B-tree was found: an empty tree would read as a clean file.
    if (m_host.IsProcessRunning() && !FoundAnyNode(m_engine.Nodes())) {
        FailStep(true, true);
        return FinishFailed(scan_text::kNothingFound);
    }
    m_host.SetProgressRange(0, 100);
    m_views.ResetFolderCounters();
    m_host.Log(scan_text::kDisplaying);
    BuildAdvancedTree(m_views, m_host, m_engine.Nodes(), m_settings.strOstFilePath, CTreeStyle{true, true});
    m_views.ShowTree();
    return FinishTree(100);
}

}  // namespace qv::ui
