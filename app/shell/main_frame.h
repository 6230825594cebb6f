#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The main window: ribbon, caption bar with the status text, folder-list pane on the left,
// output pane at the bottom, the item view in the centre, and the status bar with the
// progress bar. It owns the engine, routes the ribbon commands, and receives what the
// workers and the engine report (through CUiServices, always on the UI thread).
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>

#include "app/shell/progress_model.h"
#include "app/shell/scan_settings.h"
#include "app/shell/scan_views.h"

class QActionGroup;
class QDockWidget;
class QLabel;
class QProgressBar;
class QTimer;
#include <QTreeWidget>

namespace qv {
class PstClass;
}

namespace qv::ui {

class CHalberdApp;
class CFrameLayout;
class CHalberdView;
class CRibbonBar;
class IOutputPane;

class CMainFrame;

// Puts the rooms above the shell into a new frame: output pane, folder pane, item grid,
// the scan views and the commands. Defined where the program is put together, so the
// shell itself includes none of them.
void ComposeFrame(CMainFrame& frame);

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(CHalberdApp& app);
    ~CMainFrame() override;

    CHalberdApp& App() { return m_app; }
    // The narrowest the window may be made (the ribbon may ask for more).
    static constexpr int kMinimumWidth = 640;
    // Applies the window geometry kept from the last run; false when there is none.
    bool RestoreGeometry();
    CFrameLayout& Layout() const { return *m_layout; }
    // The splash picture for two seconds over the window.
    void ShowSplash();

    // ---- Panes. The folder-list pane and the output pane are docks created empty (the
    // output dock holds a plain log until SetOutputWnd); their own code puts itself in.
    QDockWidget* FolderDock() const { return m_folderDock; }
    QDockWidget* OutputDock() const { return m_outputDock; }
    CMainFrame& SetFileView(QWidget* pane);
    QWidget* GetFileView() const { return m_fileView; }
    CMainFrame& SetFolderTree(QTreeWidget* tree);
    QTreeWidget* GetFolderTree() const { return m_folderTree; }
    // Takes the pane over; its widget becomes the bottom dock's content.
    CMainFrame& SetOutputWnd(IOutputPane* pane);
    IOutputPane* GetOutputWnd() const { return m_outputPane; }
    CMainFrame& SetGridView(CHalberdView* view);
    CHalberdView* GetGridView() const { return m_view; }
    CRibbonBar* Ribbon() const { return m_ribbon; }
    QLabel* CaptionBar() const { return m_captionBar; }
    QProgressBar* ProgressBar() const { return m_progress; }
    const CProgressModel& Progress() const { return m_progressModel; }

    // ---- The engine: one at a time, replaced only while no job is active. SetEngine
    // connects it to the application's services (running flag, progress, notices).
    qv::PstClass* Engine() const { return m_pOstEngine.get(); }
    void SetEngine(std::unique_ptr<qv::PstClass> engine);
    // Deletes the engine, lets the work folder's cleaning take the files it held, and
    // forgets the settings and outcome of its scan.
    void DeleteEngine();
    // The settings the engine's result was scanned (or loaded) with, and how its scan
    // ended. Whatever reads the shown result (listing, preview, search, snapshot) takes
    // the mode, file type and encoding from here, not from the application's settings,
    // which the settings dialog may have changed since.
    void SetScanSettings(const CScanSettings& settings) { m_scanSettings = settings; }
    const CScanSettings& ScanSettings() const { return m_scanSettings; }
    void SetScanOutcome(ScanOutcome outcome) { m_scanOutcome = outcome; }
    ScanOutcome GetScanOutcome() const { return m_scanOutcome; }
    // What the scans fill (the folder tree and the item grid); the frame's own by default.
    IScanViews& ScanViews() { return *m_scanViews; }
    void SetScanViews(std::unique_ptr<IScanViews> views);
    // Keeps an object of a room (a command) alive as long as the frame.
    void KeepAlive(std::shared_ptr<void> object);

    // ---- Commands. A handler runs when its ribbon button is clicked and the command is
    // allowed: Open, Save, Search, Export, Log and the two snapshot commands are refused
    // with a notice while a job is active.
    void SetCommandHandler(int id, std::function<void()> handler);
    void RunCommand(int id);
    // Shows "Please stop the running process to continue the process." and returns true
    // while a job is active (also after Stop, until its worker has ended).
    bool RefuseWhileJobActive();
    // Starts a job: marks it active, runs work on its own thread, and ends the job when
    // that thread has finished, whatever way work returns. False (after the refusal
    // notice) when a job is already active.
    bool StartJob(std::function<void()> work);
    // Hands waiting events to their handlers, so a display just started shows at once.
    static void PumpMessages();

    // A click on a folder of the tree and on a row of the item grid. While a job is
    // active they are refused with the notice; a refused folder click emits
    // FolderSelectionRefused so that the tree can select the previous folder again, a
    // refused row PreviewRefused so that the grid can select the previewed row again.
    void SetFolderSelectedHandler(std::function<void(QTreeWidgetItem*)> handler);
    void SetPreviewHandler(std::function<void(int row)> handler);
    void OnFolderSelected(QTreeWidgetItem* item);
    void OnPreviewItem(int row);

    // Stop and Close as the user gives them.
    void OnStopProcess();
    void RequestClose();
    bool IsClosePending() const { return m_closePending; }

signals:
    void FolderSelectionRefused();
    // A preview request was refused: the grid's selection goes back to the item shown.
    void PreviewRefused();

public slots:
    void OnUpdateStatusText(const QString& text);
    void OnAppendLogLine(const QString& line);
    void OnShowPreviewFile(const QString& pathOrUrl);
    void OnActivateOutputTab(int index);
    void OnSetProgressRange(qint64 lower, qint64 upper);
    void OnSetProgressPos(qint64 pos);
    void OnShowProgress(bool visible);
    // The folded progress of a job (CUiServices::ProgressState).
    void OnProgressState(qint64 lower, qint64 upper, qint64 pos, quint64 sequence);
    // Shows the bar with range 0..1000 stepping every 100 ms until a range arrives.
    void OnStartMarquee();
    void OnMarqueeTick();
    void SetAppLook(int look);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateRibbon();
    void CreateStatusBar();
    void CreateDockingWindows();
    void CreateCaptionBar();
    void CreateLookActions();
    void CreateShortcuts();
    void ConnectServices();
    void UpdateCommandStates();
    void FinishClose();
    void ApplyProgress();

    CHalberdApp& m_app;
    CRibbonBar* m_ribbon = nullptr;
    CFrameLayout* m_layout = nullptr;
    QLabel* m_captionBar = nullptr;
    QLabel* m_statusPane = nullptr;
    QProgressBar* m_progress = nullptr;
    QTimer* m_marquee = nullptr;
    QDockWidget* m_folderDock = nullptr;
    QDockWidget* m_outputDock = nullptr;
    QActionGroup* m_lookGroup = nullptr;
    QPointer<QWidget> m_fileView;
    QPointer<QTreeWidget> m_folderTree;
    IOutputPane* m_outputPane = nullptr;
    CHalberdView* m_view = nullptr;
    QPointer<QThread> m_worker;  // the running job's thread, if any
    CProgressModel m_progressModel;
    std::unique_ptr<qv::PstClass> m_pOstEngine;
    QHash<int, std::function<void()>> m_handlers;
    std::function<void(QTreeWidgetItem*)> m_folderHandler;
    std::function<void(int)> m_previewHandler;
    bool m_closePending = false;
    quint64 m_progressSequence = 0;  // the last range applied from the services
    CScanSettings m_scanSettings;
    ScanOutcome m_scanOutcome = ScanOutcome::None;
    std::unique_ptr<IScanViews> m_scanViews;
    // Objects of the rooms that live as long as the frame (the Open command); the last
    // member, so they go before everything they may use.
    std::vector<std::shared_ptr<void>> m_kept;
};

}  // namespace qv::ui
