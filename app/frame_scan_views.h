#pragma once
// The scan views of the main window: the folder tree of the folder pane and the item
// grid. Calls from a job's thread are carried out on the UI thread, one at a time, and
// return when done.
#include <QHash>
#include <QTreeWidgetItem>
#include <atomic>
#include <functional>

#include "app/scan_views.h"

namespace qv::ui {

class CMainFrame;

// Item-data roles of the folder tree's items: what the item stands for
// (CTreeItemData::Kind) and, for a folder, the index of its record in the engine's node
// vector. Pointers are never stored.
inline constexpr int kTreeRoleKind = Qt::UserRole;
inline constexpr int kTreeRoleNode = Qt::UserRole + 1;

class CFrameScanViews : public IScanViews {
public:
    explicit CFrameScanViews(CMainFrame& frame);

    void ClearViews() override;
    void ResetFolderCounters() override;
    ScanTreeItem InsertTopItem(const QString& text, CTreeItemData data, bool checked) override;
    ScanTreeItem InsertFirstChild(ScanTreeItem parent, const QString& text, CTreeItemData data,
                                  bool checked, bool bold) override;
    void AddFolderSubtree(ScanTreeItem item, std::int64_t node) override;
    void ExpandItem(ScanTreeItem item) override;
    void EnsureVisible(ScanTreeItem item) override;
    std::int64_t FolderItemCount() override { return m_cFolders.load(); }
    void AppendCarvedRows(const std::vector<CCarvedRow>& rows) override;
    std::int64_t ItemRowCount() override { return m_cRows.load(); }

    // The tree item behind a handle (UI thread; null once the tree was emptied).
    QTreeWidgetItem* Item(ScanTreeItem handle) const { return m_items.value(handle, nullptr); }

    // Filled in by the folder pane and the item grid when they are there.
    // Called on the job's thread with the tree item (to be touched on the UI thread only)
    // and the folder's node index; answers the number of folder items it inserted.
    std::function<std::int64_t(QTreeWidgetItem*, std::int64_t)> m_fnAddFolderSubtree;
    std::function<void()> m_fnResetFolderCounters;
    // Called on the UI thread.
    std::function<void(const std::vector<CCarvedRow>&)> m_fnAppendCarvedRows;
    std::function<void()> m_fnClearGrid;

private:
    void OnUi(const std::function<void()>& f);
    ScanTreeItem Keep(QTreeWidgetItem* item);

    CMainFrame& m_frame;
    QHash<ScanTreeItem, QTreeWidgetItem*> m_items;  // UI thread only
    ScanTreeItem m_nextHandle = 1;
    std::atomic<std::int64_t> m_cFolders{0};
    std::atomic<std::int64_t> m_cRows{0};
};

// Puts a scan's item data on a tree item and reads it back.
void SetTreeItemData(QTreeWidgetItem* item, const CTreeItemData& data);
CTreeItemData GetTreeItemData(const QTreeWidgetItem* item);

}  // namespace qv::ui
