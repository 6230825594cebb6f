// Room app/compose/: where the program is put together from its rooms.
// Where the program is put together: the shell's main frame gets the output pane, the
// folder pane, the item grid, the scan views and the commands of the rooms.
#include <QCursor>
#include <memory>

#include "app/about/about_dlg.h"
#include "app/browse/file_view.h"
#include "app/browse/grid_ctrl.h"
#include "app/finder/search_pst_file_dlg.h"
#include "app/compose/frame_scan_views.h"
#include "app/compose/item_commands.h"
#include "app/preview/attachment_actions.h"
#include "app/preview/output_wnd.h"
#include "app/report/report_commands.h"
#include "app/save/item_save_menu.h"
#include "app/save/save_command.h"
#include "app/scan/open_command.h"
#include "app/search/search_command.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_commands.h"
#include "app/snapshot/snapshot_load_command.h"
#include "app/snapshot/snapshot_save_command.h"

namespace qv::ui {

void ComposeFrame(CMainFrame& frame) {
    frame.SetOutputWnd(new COutputWnd);
    CFileView::Install(frame);
    CCorvaneGridCtrl* grid = CCorvaneGridCtrl::Install(frame);
    frame.SetScanViews(std::make_unique<CFrameScanViews>(frame));
    auto open = std::make_shared<COpenCommand>(frame.App(), frame, frame.ScanViews());
    frame.SetCommandHandler(kCmdOpen, [cmd = open.get()] { cmd->OnOpenOstFile(); });
    open->m_fnFindOstFiles = [&app = frame.App()](QWidget* owner) { return RunOstFinder(app, owner); };
    frame.KeepAlive(open);
    CItemCommands* items = CItemCommands::Install(frame);
    // A found row offers what a grid row offers: its preview (in its folder, as its row
    // of the grid), and saving it.
    CSearchCommand::Install(
        frame, [items](const CGridRow& row) { items->OpenFoundItem(row); },
        [&frame](const CGridRow& row, std::int64_t number, const QPoint& globalPos) {
            ShowItemSaveMenu(frame, SaveItemOfRow(frame, row, number), globalPos);
        });
    CReportCommands::Install(frame);
    CCorvaneAboutDlg::Install(frame);
    CSnapshotSaveCommand::Install(frame);
    CSnapshotLoadCommand::Install(frame);
    CSaveCommand::Install(frame);
    CItemSaveMenu* saveMenu = CItemSaveMenu::Install(frame);
    // A save picked while the right-clicked row's preview still runs follows that preview.
    saveMenu->m_fnWhenFree = [items](std::function<void()> save) { items->RunAfterBrowsing(std::move(save)); };
    CAttachmentActions::Install(frame);
    // The right-clicked row becomes the selected one, and the preview follows it before
    // the menu offers to save it: what is selected, shown and saved is one item.
    QObject::connect(grid, &CCorvaneGridCtrl::ItemRightClick, &frame, [&frame, grid, items](int rowId) {
        const CGridRow* row = grid->GetRowById(rowId);
        if (!row) return;
        const qv::save::SaveItem item = SaveItemOfRow(frame, *row, rowId + 1);
        if (items->OnRowRightClicked(rowId)) ShowItemSaveMenu(frame, item, QCursor::pos());
    });
}

}  // namespace qv::ui
