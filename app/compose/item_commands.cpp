#include "app/compose/item_commands.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTreeWidgetItem>
#include <utility>

#include "app/browse/file_view.h"
#include "app/preview/file_viewer.h"
#include "app/browse/folder_listing_worker.h"
#include "app/browse/grid_ctrl.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/preview/output_wnd.h"
#include "app/preview/preview_files.h"
#include "app/preview/preview_worker.h"
#include "reader/PstClass.h"

namespace qv::ui {
namespace {

// The program around a listing job: the application's services, the frame's grid and
// the preview, all reached from the job's thread by values handed to the UI thread.
class CFrameListingHost : public IListingHost {
public:
    // shown is told, on the UI thread, which row the preview at the listing's end shows.
    CFrameListingHost(CMainFrame& frame, qv::PstClass& engine, const CPreviewSource& source,
                      std::optional<std::int64_t> wanted, std::function<void(int rowId)> shown)
        : m_frame(frame), m_app(frame.App()), m_engine(engine), m_source(source),
          m_grid(ItemGrid(frame)), m_wanted(wanted), m_fnShown(std::move(shown)) {}

    bool IsProcessRunning() const override { return m_app.IsProcessRunning() != 0; }
    void Status(const QString& text) override { m_app.Services().Status(text); }
    void Log(const QString& line) override { m_app.Services().Log(line); }
    void SetProgressRange(std::int64_t lower, std::int64_t upper) override {
        m_app.Services().SetProgressRange(lower, upper);
    }
    void SetProgressPos(std::int64_t pos) override { m_app.Services().SetProgressPos(pos); }
    void ShowProgress(bool visible) override { m_app.Services().ProgressVisible(visible); }
    void AppendRows(std::vector<CGridRow> rows) override {
        QPointer<CCorvaneGridCtrl> grid = m_grid;
        QMetaObject::invokeMethod(
            &m_frame, [grid, rows = std::move(rows)]() mutable {
                if (grid) grid->AddRows(std::move(rows));
            },
            Qt::QueuedConnection);
    }
    CShownRows ShownRows() override {
        // Queued after every batch of rows, so the grid holds them all when this runs.
        CShownRows shown;
        QPointer<CCorvaneGridCtrl> grid = m_grid;
        const std::optional<std::int64_t> wanted = m_wanted;
        QMetaObject::invokeMethod(
            &m_frame, [grid, &shown, wanted] {
                if (!grid) return;
                // The item asked for is the one previewed; a filter that would hide it
                // gives way, so that the selected row is the item on screen.
                const int wantedId = wanted ? grid->FindRowIdByDatum(*wanted) : -1;
                if (wantedId >= 0 && !grid->IsRowShown(wantedId)) grid->ClearFilters();
                shown.llShown = grid->ShownRowCount();
                shown.nFirstId = wantedId >= 0 ? wantedId : grid->FirstShownRowId();
                if (const CGridRow* row = grid->GetRowById(shown.nFirstId)) shown.first = *row;
            },
            QThread::currentThread() == m_frame.thread() ? Qt::DirectConnection
                                                         : Qt::BlockingQueuedConnection);
        return shown;
    }
    void PreviewFirstRow(const CGridRow& row, int rowId) override {
        // The previewed row is the current one, so the keyboard goes on from there.
        QPointer<CCorvaneGridCtrl> grid = m_grid;
        QMetaObject::invokeMethod(
            &m_frame, [grid, rowId, shown = m_fnShown] {
                if (grid) grid->SelectRowById(rowId);
                if (shown) shown(rowId);
            },
            Qt::QueuedConnection);
        ShowItemPreview(m_frame, m_engine, m_source, row);
    }

private:
    CMainFrame& m_frame;
    CHalberdApp& m_app;
    qv::PstClass& m_engine;
    CPreviewSource m_source;
    QPointer<CCorvaneGridCtrl> m_grid;
    std::optional<std::int64_t> m_wanted;
    std::function<void(int)> m_fnShown;
};

CCorvaneStaticViewer* Viewer(const CMainFrame& frame) {
    auto* output = dynamic_cast<COutputWnd*>(frame.GetOutputWnd());
    return output ? output->GetFileViewer() : nullptr;
}

}  // namespace

CItemCommands::CItemCommands(CMainFrame& frame) : QObject(&frame), m_frame(frame) {}

CItemCommands* CItemCommands::Install(CMainFrame& frame) {
    auto* commands = new CItemCommands(frame);
    frame.SetFolderSelectedHandler([commands](QTreeWidgetItem* item) { commands->OnFolderSelected(item); });
    frame.SetPreviewHandler([commands](int rowId) { commands->OnPreviewItem(rowId); });
    if (CCorvaneGridCtrl* grid = ItemGrid(frame)) {
        connect(grid, &CCorvaneGridCtrl::RowMovedByKey, commands, &CItemCommands::OnRowMovedByKey);
        // Emptied grids (a new listing, scan or snapshot) show no previewed row.
        connect(grid->Model(), &QAbstractItemModel::modelReset, commands, [commands] { commands->m_nShownRow = -1; });
    }
    connect(&frame, &CMainFrame::PreviewRefused, commands, &CItemCommands::SelectShownRow);
    if (CFileView* pane = FileView(frame))
        pane->SetKeyMoveWait([commands](QTreeWidgetItem* item) { return commands->WaitForListing(item); });
    connect(&frame.App().Jobs(), &CJobState::Idle, commands, &CItemCommands::OnJobEnded);
    return commands;
}

bool CItemCommands::WaitForListing(QTreeWidgetItem* item) {
    if (!m_bListingRunning || !m_frame.App().Jobs().IsActive()) return false;
    const CFileView* pane = FileView(m_frame);
    if (!pane || !item) return false;
    m_pendingFolder = QPersistentModelIndex(pane->GetTree()->indexFromItem(item, 0));
    return true;
}

void CItemCommands::OnRowMovedByKey(int rowId) {
    // Arrow keys repeat faster than a preview ends: a move while a preview runs waits
    // for it, and only the last row reached is shown. Any other job refuses the move
    // as it refuses a click.
    if (m_bPreviewRunning && m_frame.App().Jobs().IsActive()) {
        m_nPendingRow = rowId;
        return;
    }
    m_frame.OnPreviewItem(rowId);
}

bool CItemCommands::OnRowRightClicked(int rowId) {
    if (rowId == m_nShownRow) return true;
    OnRowMovedByKey(rowId);
    return rowId == m_nShownRow || rowId == m_nPendingRow;
}

bool CItemCommands::IsBrowsing() const {
    return (m_bPreviewRunning || m_bListingRunning) && m_frame.App().Jobs().IsActive();
}

void CItemCommands::RunAfterBrowsing(std::function<void()> work) {
    if (IsBrowsing()) {
        m_afterBrowsing = std::move(work);
        return;
    }
    if (work && !m_frame.IsClosePending()) work();
}

void CItemCommands::SelectShownRow() {
    CCorvaneGridCtrl* grid = ItemGrid(m_frame);
    if (!grid) return;
    if (grid->IsRowShown(m_nShownRow))
        grid->SelectRowById(m_nShownRow);
    else
        grid->View()->clearSelection();
}

void CItemCommands::OnJobEnded() {
    m_bPreviewRunning = false;
    m_bListingRunning = false;
    const int row = m_nPendingRow;
    m_nPendingRow = -1;
    const QPersistentModelIndex folder = m_pendingFolder;
    m_pendingFolder = QPersistentModelIndex();
    std::function<void()> after = std::exchange(m_afterBrowsing, {});
    if (!m_frame.App().Jobs().IsActive()) {
        // A folder reached meanwhile replaces the grid, and with it the row that was waiting.
        const CFileView* pane = FileView(m_frame);
        QTreeWidgetItem* item = folder.isValid() && pane ? pane->GetTree()->itemFromIndex(folder) : nullptr;
        if (item)
            m_frame.OnFolderSelected(item);
        else if (row >= 0)
            m_frame.OnPreviewItem(row);
    }
    // Work that waited for the browsing waits on for what was just started.
    if (after) RunAfterBrowsing(std::move(after));
}

CPreviewSource CItemCommands::SourceOf(const CMainFrame& frame) {
    const CScanSettings& s = frame.ScanSettings();
    CPreviewSource source;
    source.nRecoveryMode = s.nRecoveryMode;
    source.bEmlPlainTextBody = s.bEmlPlainTextBody;
    return source;
}

void CItemCommands::OnFolderSelected(QTreeWidgetItem* item) { ListFolder(item, std::nullopt); }

void CItemCommands::ListFolder(QTreeWidgetItem* item, std::optional<std::int64_t> wanted) {
    // In Deep mode the grid already holds every carved item: the click only moves the
    // selection, which the folder pane keeps.
    if (!item || m_frame.ScanSettings().nRecoveryMode == kModeDeep) return;
    qv::PstClass* engine = m_frame.Engine();
    if (!engine) return;
    const std::int64_t node = CFileView::NodeOfItem(item).value_or(-1);
    const QString folderText = item->text(0);
    std::int64_t total = 0;
    if (node >= 0) {
        auto it = engine->m_mapTreeItemNode.find(static_cast<std::uint64_t>(node));
        if (it != engine->m_mapTreeItemNode.end()) total = it->second;
    }
    CHalberdApp& app = m_frame.App();
    if (CCorvaneStaticViewer* viewer = Viewer(m_frame)) viewer->ResetView();
    // The last preview's files go now, before the empty page that the browser will load.
    app.CleanTempWorkFolder();
    m_frame.OnShowPreviewFile(preview::CreateBlankPreviewPage(app.GetTempWorkFolder()));
    m_frame.OnActivateOutputTab(COutputWnd::kLogTab);
    m_frame.OnUpdateStatusText(folderText);
    m_frame.OnAppendLogLine(QStringLiteral("Please wait while %1 folder is scanning....").arg(folderText));
    if (CCorvaneGridCtrl* grid = ItemGrid(m_frame)) grid->RemoveAll();

    CMainFrame* frame = &m_frame;
    const CPreviewSource source = SourceOf(m_frame);
    QPointer<CItemCommands> self(this);
    auto shown = [self](int rowId) {
        if (self) self->m_nShownRow = rowId;
    };
    // The job stays active until this thread has ended, preview of the first row included.
    m_pendingFolder = QPersistentModelIndex();
    m_bListingRunning = m_frame.StartJob([frame, engine, source, folderText, node, total, wanted, shown] {
        CFrameListingHost host(*frame, *engine, source, wanted, shown);
        CFolderListingWorker worker(*engine, host, folderText, node, total);
        worker.Run();
    });
}

void CItemCommands::OnPreviewItem(int rowId) {
    qv::PstClass* engine = m_frame.Engine();
    if (!engine) return;
    std::optional<CGridRow> row;
    if (CCorvaneGridCtrl* grid = ItemGrid(m_frame))
        if (const CGridRow* r = grid->GetRowById(rowId)) row = *r;
    if (PreviewRow(row)) m_nShownRow = rowId;
}

bool CItemCommands::PreviewRow(const std::optional<CGridRow>& row) {
    qv::PstClass* engine = m_frame.Engine();
    if (!engine) return false;
    m_frame.App().CleanTempWorkFolder();
    if (CCorvaneStaticViewer* viewer = Viewer(m_frame)) viewer->ResetView();
    CMainFrame* frame = &m_frame;
    const CPreviewSource source = SourceOf(m_frame);
    m_nPendingRow = -1;
    if (!m_frame.StartJob([frame, engine, source, row] { ShowItemPreview(*frame, *engine, source, row); }))
        return false;
    m_bPreviewRunning = true;
    return true;
}

void CItemCommands::OpenFoundItem(const CGridRow& row) {
    qv::PstClass* engine = m_frame.Engine();
    if (!engine) return;
    CCorvaneGridCtrl* grid = ItemGrid(m_frame);
    // Listed already (its folder is the one shown, or a Deep result's list): its row is
    // selected, through any filter, and previewed.
    if (const int id = grid ? grid->FindRowIdByDatum(row.datum) : -1; id >= 0) {
        if (!grid->IsRowShown(id)) grid->ClearFilters();
        grid->SelectRowById(id);
        if (PreviewRow(*grid->GetRowById(id))) m_nShownRow = id;
        return;
    }
    // Its folder is listed, with its row chosen for the preview at the listing's end.
    CFileView* pane = FileView(m_frame);
    const std::vector<NodeRecord>& nodes = engine->m_vecNodes;
    if (pane && m_frame.ScanSettings().nRecoveryMode != kModeDeep && row.datum >= 0 &&
        static_cast<std::uint64_t>(row.datum) < nodes.size()) {
        if (QTreeWidgetItem* folder = pane->FindFolderItem(nodes[static_cast<std::size_t>(row.datum)].iParent)) {
            pane->SelectFolder(folder);
            ListFolder(folder, row.datum);
            return;
        }
    }
    // No folder of the tree holds it: no row of the grid may look chosen for it.
    if (grid) grid->View()->clearSelection();
    if (PreviewRow(row)) m_nShownRow = -1;
}

}  // namespace qv::ui
