/*
 * Carries the scan engine's view calls over to the UI thread and keeps the folder tree's items
 * behind integer handles. Each call wraps its work in OnUi, which runs it at once on the frame's
 * thread or blocks the caller until the frame's thread has run it, so a job's thread only ever
 * holds handle numbers, never item pointers. Handles map to items in a hash that only the UI
 * thread touches; the folder and row counters are atomics, read from any thread. Grid and
 * folder-pane work goes through optional callbacks that those panes fill in.
 */
#include "app/frame_scan_views.h"

#include <QThread>
#include <QTreeWidget>

#include "app/file_viewer.h"
#include "app/main_frame.h"
#include "app/output_wnd.h"

namespace qv::ui {

// Both values go on column 0: the kind as an int, the node index as a qint64.
void SetTreeItemData(QTreeWidgetItem* item, const CTreeItemData& data) {
    item->setData(0, kTreeRoleKind, static_cast<int>(data.kind));
    item->setData(0, kTreeRoleNode, QVariant::fromValue<qint64>(data.node));
}

// A null item, or one that never got a kind role, answers a default-constructed CTreeItemData.
CTreeItemData GetTreeItemData(const QTreeWidgetItem* item) {
    CTreeItemData data;
    if (!item) return data;
    const QVariant kind = item->data(0, kTreeRoleKind);
    if (!kind.isValid()) return data;
    data.kind = static_cast<CTreeItemData::Kind>(kind.toInt());
    data.node = item->data(0, kTreeRoleNode).toLongLong();
    return data;
}

CFrameScanViews::CFrameScanViews(CMainFrame& frame) : m_frame(frame) {}

// A blocking queued call made from the UI thread itself would wait on its own thread forever,
// hence the direct call there. Because the caller always waits, the callers' lambdas may capture
// locals by reference.
void CFrameScanViews::OnUi(const std::function<void()>& f) {
    if (QThread::currentThread() == m_frame.thread())
        f();
    else
        QMetaObject::invokeMethod(&m_frame, f, Qt::BlockingQueuedConnection);
}

// Handles start at 1 and only count up, so none is reused and 0 can mean "no item"; a null item
// gets 0 and is not stored.
ScanTreeItem CFrameScanViews::Keep(QTreeWidgetItem* item) {
    if (!item) return 0;
    const ScanTreeItem handle = m_nextHandle++;
    m_items.insert(handle, item);
    return handle;
}

// Emptying the hash together with the tree makes every earlier handle map to null, so later calls
// with an old handle do nothing instead of reaching a deleted item.
void CFrameScanViews::ClearViews() {
    OnUi([this] {
        m_items.clear();
        if (QTreeWidget* tree = m_frame.GetFolderTree()) tree->clear();
        if (m_fnClearGrid) m_fnClearGrid();
        m_cRows = 0;
        m_cFolders = 0;
        if (auto* pane = dynamic_cast<COutputWnd*>(m_frame.GetOutputWnd())) {
            pane->ClearLog();
            if (CCorvaneStaticViewer* viewer = pane->GetFileViewer()) viewer->ResetView();
        }
    });
}

// Runs on the caller's thread; only the atomic counter and the pane's callback are touched.
void CFrameScanViews::ResetFolderCounters() {
    m_cFolders = 0;
    if (m_fnResetFolderCounters) m_fnResetFolderCounters();
}

// Answers 0 when the frame has no folder tree.
ScanTreeItem CFrameScanViews::InsertTopItem(const QString& text, CTreeItemData data, bool checked) {
    ScanTreeItem handle = 0;
    OnUi([&] {
        QTreeWidget* tree = m_frame.GetFolderTree();
        if (!tree) return;
        auto* item = new QTreeWidgetItem(QStringList{text});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        SetTreeItemData(item, data);
        tree->addTopLevelItem(item);
        handle = Keep(item);
    });
    return handle;
}

// The new child goes in at index 0, so children inserted one after another show newest first; an
// unknown parent handle answers 0.
ScanTreeItem CFrameScanViews::InsertFirstChild(ScanTreeItem parent, const QString& text,
                                               CTreeItemData data, bool checked, bool bold) {
    ScanTreeItem handle = 0;
    OnUi([&] {
        QTreeWidgetItem* p = Item(parent);
        if (!p) return;
        auto* item = new QTreeWidgetItem(QStringList{text});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        if (bold) {
            QFont f = item->font(0);
            f.setBold(true);
            item->setFont(0, f);
        }
        SetTreeItemData(item, data);
        p->insertChild(0, item);
        handle = Keep(item);
    });
    return handle;
}

// Only the handle lookup goes to the UI thread; the callback runs on the caller's thread. Two
// calls inserting 3 and 5 folder items leave FolderItemCount at 8.
void CFrameScanViews::AddFolderSubtree(ScanTreeItem handle, std::int64_t node) {
    if (!m_fnAddFolderSubtree) return;
    QTreeWidgetItem* item = nullptr;
    OnUi([&] { item = Item(handle); });
    if (!item) return;
    m_cFolders += m_fnAddFolderSubtree(item, node);
}

void CFrameScanViews::ExpandItem(ScanTreeItem handle) {
    OnUi([&] {
        if (QTreeWidgetItem* item = Item(handle)) item->setExpanded(true);
    });
}

void CFrameScanViews::EnsureVisible(ScanTreeItem handle) {
    OnUi([&] {
        QTreeWidgetItem* item = Item(handle);
        if (item && item->treeWidget()) item->treeWidget()->scrollToItem(item);
    });
}

// The row count grows by rows.size() whether or not a grid callback is set.
void CFrameScanViews::AppendCarvedRows(const std::vector<CCarvedRow>& rows) {
    OnUi([&] {
        if (m_fnAppendCarvedRows) m_fnAppendCarvedRows(rows);
    });
    m_cRows += static_cast<std::int64_t>(rows.size());
}

}  // namespace qv::ui
