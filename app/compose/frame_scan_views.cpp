/*
 * Carries a scan's folder tree and carved rows from the scan job to the main frame's widgets. The
 * job adds entries to a CFolderTreeBuilder made over the engine's node records, and the
 * ScanTreeItem handles it gets back are entry index plus one, so zero means no item. ShowTree
 * takes the finished tree, marks the bold entries, stores folder counts in the engine and hands
 * the tree to the folder pane. AppendCarvedRows builds grid rows on the job's thread and appends
 * them on the UI thread. Every widget call goes through OnUi, and ClearViews drops the builder, so
 * the next insert starts a fresh one.
 */
#include "app/compose/frame_scan_views.h"

#include <QThread>

#include "app/browse/file_view.h"
#include "app/preview/file_viewer.h"
#include "app/browse/grid_ctrl.h"
#include "app/browse/grid_model.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/preview/output_wnd.h"
#include "reader/PstClass.h"

namespace qv::ui {
namespace {

// The UI thread does f; the calling job waits until it is done.
void OnUi(CMainFrame& frame, const std::function<void()>& f) {
    // On the UI thread f runs directly, because a blocking queued call to its own thread would
    // wait on itself forever.
    if (QThread::currentThread() == frame.thread())
        f();
    else
        QMetaObject::invokeMethod(&frame, f, Qt::BlockingQueuedConnection);
}

// The builder's node source when no engine is open; it is static because the builder keeps
// referring to it.
const std::vector<NodeRecord> kNoNodes;

}  // namespace

CFrameScanViews::CFrameScanViews(CMainFrame& frame) : m_frame(frame) {}
CFrameScanViews::~CFrameScanViews() = default;

std::int64_t CFrameScanViews::NodeOf(const CTreeItemData& data) {
    // Only node items carry a node number; every other kind is stored as kNoTreeNode.
    return data.kind == CTreeItemData::kNode ? data.node : kNoTreeNode;
}

void CFrameScanViews::ClearViews() {
    OnUi(m_frame, [this] {
        if (CFileView* pane = FileView(m_frame)) pane->Clear();
        if (CCorvaneGridCtrl* grid = ItemGrid(m_frame)) {
            grid->RemoveAll();
            // A filter typed for the last file's items would hide the new file's.
            grid->ClearFilters();
        }
        if (auto* output = dynamic_cast<COutputWnd*>(m_frame.GetOutputWnd())) {
            output->ClearLog();
            if (CCorvaneStaticViewer* viewer = output->GetFileViewer()) viewer->ResetView();
        }
    });
    m_builder.reset();
    m_boldEntries.clear();
    m_cFolders = 0;
    m_cRows = 0;
}

void CFrameScanViews::ResetFolderCounters() {
    // The job owns the engine while it runs: its node vector stays as it is until the
    // tree is shown, and the folder names are read here, on the job's thread.
    qv::PstClass* engine = m_frame.Engine();
    if (engine) {
        m_builder = std::make_unique<CFolderTreeBuilder>(
            engine->m_vecNodes, [engine](std::uint64_t nid) { return engine->GetFolderName(nid); });
    } else {
        m_builder = std::make_unique<CFolderTreeBuilder>(kNoNodes, [](std::uint64_t) {
            return std::u16string();
        });
    }
    CHalberdApp* app = &m_frame.App();
    m_builder->SetRunningCheck([app] { return app->IsProcessRunning() != 0; });
    m_builder->SetProgress([app](std::int64_t percent) { app->Services().SetProgressPos(percent); });
    m_boldEntries.clear();
    m_cFolders = 0;
}

CFolderTreeBuilder& CFrameScanViews::Builder() {
    // The builder is made lazily, so inserts made before any ResetFolderCounters still get one.
    if (!m_builder) ResetFolderCounters();
    return *m_builder;
}

ScanTreeItem CFrameScanViews::InsertTopItem(const QString& text, CTreeItemData data, bool checked) {
    CFolderTreeBuilder& b = Builder();
    const int entry = b.AddTopItem(text.toStdU16String(), kFolderImageTop, NodeOf(data));
    // A negative entry becomes handle 0; otherwise entry 4 is returned as handle 5.
    if (entry < 0) return 0;
    b.SetChecked(entry, checked);
    return entry + 1;
}

ScanTreeItem CFrameScanViews::InsertFirstChild(ScanTreeItem parent, const QString& text,
                                               CTreeItemData data, bool checked, bool bold) {
    // Handle 0 or less names no item; parent handle 5 is builder entry 4.
    if (parent <= 0) return 0;
    CFolderTreeBuilder& b = Builder();
    const int entry = b.AddTopItem(text.toStdU16String(), kFolderImageTop, NodeOf(data),
                                   static_cast<int>(parent - 1));
    if (entry < 0) return 0;
    b.SetChecked(entry, checked);
    // Bold is set on the finished tree in ShowTree, after Take, rather than through the builder.
    if (bold) m_boldEntries.push_back(entry);
    return entry + 1;
}

void CFrameScanViews::AddFolderSubtree(ScanTreeItem item, std::int64_t node) {
    if (item <= 0) return;
    CFolderTreeBuilder& b = Builder();
    const std::size_t before = b.Tree().entries.size();
    b.AddFolderSubtree(static_cast<int>(item - 1), node);
    // Counts only the entries this subtree added: 40 entries before and 52 after adds 12 folders.
    m_cFolders += static_cast<std::int64_t>(b.Tree().entries.size() - before);
}

void CFrameScanViews::ExpandItem(ScanTreeItem item) {
    if (item > 0) Builder().SetExpanded(static_cast<int>(item - 1));
}

void CFrameScanViews::ShowTree() {
    if (!m_builder) return;
    CFolderTree tree = m_builder->Take();
    // Dropping the builder means a later insert starts a new tree instead of adding to the one
    // shown.
    m_builder.reset();
    for (int entry : m_boldEntries)
        if (entry >= 0 && static_cast<std::size_t>(entry) < tree.entries.size())
            tree.entries[static_cast<std::size_t>(entry)].bold = true;
    m_boldEntries.clear();
    // The message counts go to the engine, for the folder listing's progress.
    if (qv::PstClass* engine = m_frame.Engine()) StoreFolderCounts(tree, engine->m_mapTreeItemNode);
    // The counts are stored even for an empty tree; only the pane update is skipped.
    if (tree.entries.empty()) return;
    // Capturing tree by reference holds because OnUi does not return until the UI thread has run
    // the lambda.
    OnUi(m_frame, [this, &tree] {
        if (CFileView* pane = FileView(m_frame)) pane->ShowFolderTree(tree);
    });
}

void CFrameScanViews::AppendCarvedRows(const std::vector<CCarvedRow>& rows) {
    // The rows are made here, on the job's thread; the grid only appends them.
    std::vector<CGridRow> gridRows;
    gridRows.reserve(rows.size());
    for (const CCarvedRow& row : rows) gridRows.push_back(MakeGridRow(row.summary, row.hitIndex));
    OnUi(m_frame, [this, &gridRows] {
        if (CCorvaneGridCtrl* grid = ItemGrid(m_frame)) grid->AddRows(std::move(gridRows));
    });
    // Counts the carved rows handed over, not the rows the grid shows through its filters.
    m_cRows += static_cast<std::int64_t>(rows.size());
}

}  // namespace qv::ui
