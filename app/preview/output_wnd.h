#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// The output pane along the bottom of the main window: a tab window with the "Log Window"
// (one row per step of every job) and the "File Viewer" (the item preview). The main window
// puts it into a QDockWidget; it shows no context menus.
#include <QListWidget>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>
#include <ctime>

#include "app/shell/log_time.h"
#include "app/shell/output_pane.h"

namespace qv::ui {

class CCorvaneStaticViewer;

class CTabWnd : public QTabWidget {
    Q_OBJECT
public:
    explicit CTabWnd(QWidget* parent = nullptr);
};

class CCorvaneListCtrl : public QListWidget {
    Q_OBJECT
public:
    explicit CCorvaneListCtrl(QWidget* parent = nullptr);
};

class COutputWnd : public QWidget, public IOutputPane {
    Q_OBJECT
public:
    enum Tab { kLogTab = 0, kViewerTab = 1 };

    explicit COutputWnd(QWidget* parent = nullptr);

    // What the main frame calls (CMainFrame::SetOutputWnd docks the pane).
    QWidget* PaneWidget() override { return this; }
    int LogRowCount() const override;
    // Shows a preview file or address in the viewer's browser and repaints the viewer.
    void ShowPreviewFile(const QString& strPathOrUrl) override;
    // The browser shows files from this folder only (the program's work folder).
    void SetWorkFolder(const QString& strFolder) override;

    CTabWnd* GetTabWnd() const { return m_wndTabs; }
    CCorvaneListCtrl* GetLogList() const { return m_wndLogList; }
    CCorvaneStaticViewer* GetFileViewer() const { return m_wndViewer; }

    // Adds a row at the end of the log; an empty line adds nothing. While the list shows
    // its end it follows the new rows; scrolled up to read older ones, it stays there.
    Q_INVOKABLE void AppendLogLine(const QString& strLine) override;
    Q_INVOKABLE void ClearLog();
    QStringList LogLines() const override;
    // Makes tab 0 ("Log Window") or 1 ("File Viewer") the active one.
    Q_INVOKABLE void ActivateTab(int nTab) override;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    CTabWnd* m_wndTabs = nullptr;
    CCorvaneListCtrl* m_wndLogList = nullptr;
    CCorvaneStaticViewer* m_wndViewer = nullptr;
    // A scroll to the end is queued: the rows added meanwhile follow it. A scan adds rows
    // in bursts; one scroll after the burst lays the list out once, not once per row.
    bool m_bFollowPending = false;
};


}  // namespace qv::ui
