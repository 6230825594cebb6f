// Room app/search/: the Search Messages dialog, its result list and its two workers.
#include "app/search/search_command.h"

#include <QTreeWidget>
#include <memory>

#include "app/preview/output_wnd.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_commands.h"

namespace qv::ui {
namespace {

const QString kSelectOstToSearch = QStringLiteral("Please select OST file to recover data.");

}  // namespace

CSearchCommand::CSearchCommand(CMainFrame& frame, CCorvaneSearchMessageDlg::PreviewFn preview,
                               CCorvaneSearchMessageDlg::RowMenuFn rowMenu)
    : m_fnRunDialog([](CCorvaneSearchMessageDlg& dlg) {
          dlg.show();
          dlg.raise();
          dlg.activateWindow();
      }),
      m_frame(frame),
      m_fnPreview(std::move(preview)), m_fnRowMenu(std::move(rowMenu)) {}

void CSearchCommand::Install(CMainFrame& frame, CCorvaneSearchMessageDlg::PreviewFn preview,
                             CCorvaneSearchMessageDlg::RowMenuFn rowMenu) {
    auto command = std::make_shared<CSearchCommand>(frame, std::move(preview), std::move(rowMenu));
    frame.SetCommandHandler(kCmdSearch, [cmd = command.get()] { cmd->OnSearchMessages(); });
    frame.KeepAlive(command);
}

void CSearchCommand::OnSearchMessages() {
    // A running job was refused by the frame before this handler is called; the check
    // stays here too, since the dialog reads the engine the job would be using.
    if (m_frame.RefuseWhileJobActive()) return;
    const QTreeWidget* tree = m_frame.GetFolderTree();
    if (!tree || tree->topLevelItemCount() == 0) {
        m_frame.App().Notifier().Notice(kSelectOstToSearch);
        return;
    }
    if (m_dlg) {
        m_dlg->show();
        m_dlg->raise();
        m_dlg->activateWindow();
        return;
    }
    m_frame.OnActivateOutputTab(COutputWnd::kLogTab);
    // Owned by the frame and gone when closed; the frame's end takes it with it.
    m_dlg = new CCorvaneSearchMessageDlg(m_frame, m_fnPreview, &m_frame);
    m_dlg->setAttribute(Qt::WA_DeleteOnClose);
    m_dlg->SetRowMenu(m_fnRowMenu);
    m_fnRunDialog(*m_dlg);
}

}  // namespace qv::ui
