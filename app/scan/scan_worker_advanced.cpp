// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_worker_advanced.h"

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

void CAdvancedScanWorker::BuildTree() {
    const auto& nodes = m_engine.Nodes();
    const std::int64_t root = FindRootRecord(nodes, true, m_host);
    if (root >= 0) {
        const ScanTreeItem top =
            m_views.InsertTopItem(m_settings.strOstFilePath, CTreeItemData::Node(root), true);
        m_views.EnsureVisible(top);
        m_views.AddFolderSubtree(top, root);
        m_views.ExpandItem(top);
        // Record 0 is the placeholder under which the linking put every record whose
        // parent was not found: the orphaned folders.
        const ScanTreeItem lost = m_views.InsertFirstChild(top, scan_text::kLostAndFound,
                                                           CTreeItemData::Node(0), true, false);
        m_views.ExpandItem(top);
        m_views.EnsureVisible(lost);
        m_views.AddFolderSubtree(lost, 0);
        return;
    }
    if (!m_host.IsProcessRunning()) return;
    // No root with children: everything that was found hangs under "Lost & Found".
    const std::int64_t self = FindSelfParentRecord(nodes, m_host);
    if (self < 0) return;
    const ScanTreeItem top =
        m_views.InsertTopItem(m_settings.strOstFilePath, CTreeItemData::Node(self), true);
    m_views.EnsureVisible(top);
    const ScanTreeItem lost = m_views.InsertFirstChild(top, scan_text::kLostAndFound,
                                                       CTreeItemData::Node(self), true, false);
    m_views.ExpandItem(top);
    m_views.EnsureVisible(lost);
    m_views.AddFolderSubtree(lost, self);
    m_views.ExpandItem(top);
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
    BuildTree();
    m_views.ShowTree();
    return FinishTree(100);
}

}  // namespace qv::ui
