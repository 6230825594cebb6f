// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/scan_tree.h"

#include "app/scan/scan_worker.h"
#include "app/scan/scan_worker_deep.h"

namespace qv::ui {

void BuildStandardTree(IScanViews& views, const IScanHost& host, const std::vector<NodeRecord>& nodes,
                       const QString& rootText, const CTreeStyle& style) {
    const std::int64_t root = FindRootRecord(nodes, false, host);
    if (root < 0) return;
    const ScanTreeItem item = views.InsertTopItem(rootText, CTreeItemData::Node(root), false);
    if (style.ensureVisible) views.EnsureVisible(item);
    views.AddFolderSubtree(item, root);
}

void BuildAdvancedTree(IScanViews& views, const IScanHost& host, const std::vector<NodeRecord>& nodes,
                       const QString& rootText, const CTreeStyle& style) {
    auto visible = [&](ScanTreeItem item) {
        if (style.ensureVisible) views.EnsureVisible(item);
    };
    const std::int64_t root = FindRootRecord(nodes, true, host);
    if (root >= 0) {
        const ScanTreeItem top = views.InsertTopItem(rootText, CTreeItemData::Node(root), style.checked);
        visible(top);
        views.AddFolderSubtree(top, root);
        views.ExpandItem(top);
        // Record 0 is the placeholder under which the linking put every record whose
        // parent was not found: the orphaned folders.
        const ScanTreeItem lost = views.InsertFirstChild(top, scan_text::kLostAndFound,
                                                         CTreeItemData::Node(0), style.checked, false);
        views.ExpandItem(top);
        visible(lost);
        views.AddFolderSubtree(lost, 0);
        return;
    }
    if (!host.IsProcessRunning()) return;
    // No root with children: everything that was found hangs under "Lost & Found".
    const std::int64_t self = FindSelfParentRecord(nodes, host);
    if (self < 0) return;
    // The top item stands for the file and holds nothing of its own here: with the record's
    // node it would list Lost & Found's items a second time.
    const ScanTreeItem top = views.InsertTopItem(rootText, CTreeItemData::None(), style.checked);
    visible(top);
    const ScanTreeItem lost = views.InsertFirstChild(top, scan_text::kLostAndFound,
                                                     CTreeItemData::Node(self), style.checked, false);
    views.ExpandItem(top);
    visible(lost);
    views.AddFolderSubtree(lost, self);
    views.ExpandItem(top);
}

std::int64_t ListCarvedItems(IScanEngine& engine, IScanViews& views, IScanHost& host, std::size_t cHits,
                             bool bProgress, std::vector<bool>* pListed, std::vector<bool>* pLost) {
    std::int64_t cExamined = 0, cRows = 0;
    if (pListed) pListed->assign(cHits, false);
    if (pLost) pLost->assign(cHits, false);
    std::vector<CCarvedRow> batch;
    batch.reserve(CDeepScanWorker::kRowBatch);
    auto flush = [&] {
        if (batch.empty()) return;
        cRows += static_cast<std::int64_t>(batch.size());
        views.AppendCarvedRows(batch);
        batch.clear();
    };
    engine.ReadCarvedSummaries(
        cHits,
        [&](std::size_t i, std::optional<MessageSummary>& summary) {
            if (bProgress) host.SetProgressPos(++cExamined);
            // The store's configuration items are left out by rule, not lost.
            if (pListed && i < pListed->size()) (*pListed)[i] = IsAccountedCarvedItem(summary ? &*summary : nullptr);
            if (pLost && i < pLost->size()) (*pLost)[i] = summary && summary->m_bTreeLost;
            if (!summary || IsSkippedCarvedItem(*summary)) return true;
            batch.push_back({static_cast<std::uint32_t>(i), std::move(*summary)});
            if (batch.size() >= CDeepScanWorker::kRowBatch) flush();
            return true;
        },
        [&host] { return host.IsProcessRunning(); });
    flush();
    return cRows;
}

void InsertCarvedTree(IScanViews& views, const QString& rootText, std::int64_t cRows) {
    const ScanTreeItem top = views.InsertTopItem(rootText, CTreeItemData::None(), false);
    views.InsertFirstChild(top, QStringLiteral("%1[%2]").arg(scan_text::kLostAndFound).arg(cRows),
                           CTreeItemData::CarvedHeaps(), false, true);
}

}  // namespace qv::ui
