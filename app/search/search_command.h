#pragma once
// Room app/search/: the Search Messages dialog, its result list and its two workers.
// The ribbon's Search command: refused while a job runs (the frame answers that) and
// while no scan result is shown; otherwise the log tab comes to the front and the
// "Search Messages" dialog opens beside the main window over the shown result. One such
// dialog at a time: Search again brings the open one to the front.
#include <QPointer>
#include <functional>

#include "app/search/search_message_dlg.h"

namespace qv::ui {

class CMainFrame;

class CSearchCommand {
public:
    CSearchCommand(CMainFrame& frame, CCorvaneSearchMessageDlg::PreviewFn preview,
                   CCorvaneSearchMessageDlg::RowMenuFn rowMenu = {});

    // Creates the command and makes it the frame's handler of Search.
    static void Install(CMainFrame& frame, CCorvaneSearchMessageDlg::PreviewFn preview,
                        CCorvaneSearchMessageDlg::RowMenuFn rowMenu = {});

    void OnSearchMessages();

    // How the dialog is shown; show() unless a test puts its own here.
    std::function<void(CCorvaneSearchMessageDlg&)> m_fnRunDialog;
    // The open dialog, if any.
    CCorvaneSearchMessageDlg* Dialog() const { return m_dlg; }

private:
    QPointer<CCorvaneSearchMessageDlg> m_dlg;
    CMainFrame& m_frame;
    CCorvaneSearchMessageDlg::PreviewFn m_fnPreview;
    CCorvaneSearchMessageDlg::RowMenuFn m_fnRowMenu;
};

}  // namespace qv::ui
