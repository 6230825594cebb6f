#pragma once
// The scan views of the main window: the folder pane's tree and the item grid. A scan
// puts its folder tree together as values on its own thread (CFolderTreeBuilder, with the
// folder names read from the engine there) and hands the finished tree to the folder pane
// on the UI thread; carved items go to the grid as rows in batches. Nothing here touches
// a widget from the job's thread.
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "app/browse/folder_tree_builder.h"
#include "app/shell/scan_views.h"

namespace qv::ui {

class CMainFrame;

// The node number that folder-tree items of a Deep scan carry: they stand for no node
// record (the root) or for the whole list of carved items ("Lost & Found").
inline constexpr std::int64_t kNoTreeNode = -1;

class CFrameScanViews : public IScanViews {
public:
    explicit CFrameScanViews(CMainFrame& frame);
    ~CFrameScanViews() override;

    void ClearViews() override;
    void ResetFolderCounters() override;
    ScanTreeItem InsertTopItem(const QString& text, CTreeItemData data, bool checked) override;
    ScanTreeItem InsertFirstChild(ScanTreeItem parent, const QString& text, CTreeItemData data,
                                  bool checked, bool bold) override;
    void AddFolderSubtree(ScanTreeItem item, std::int64_t node) override;
    void ExpandItem(ScanTreeItem item) override;
    void EnsureVisible(ScanTreeItem item) override {}
    std::int64_t FolderItemCount() override { return m_cFolders; }
    void ShowTree() override;
    void AppendCarvedRows(const std::vector<CCarvedRow>& rows) override;
    std::int64_t ItemRowCount() override { return m_cRows.load(); }

private:
    CFolderTreeBuilder& Builder();
    static std::int64_t NodeOf(const CTreeItemData& data);

    CMainFrame& m_frame;
    std::unique_ptr<CFolderTreeBuilder> m_builder;  // the tree being put together
    std::vector<int> m_boldEntries;                 // entries bold whatever their count
    std::int64_t m_cFolders = 0;
    std::atomic<std::int64_t> m_cRows{0};
};

}  // namespace qv::ui
