// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QSplashScreen>
#include <QStatusBar>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "app/shell/app_texts.h"
#include "app/shell/frame_layout.h"
#include "app/shell/output_pane.h"
#include "app/shell/halberd_app.h"
#include "app/shell/halberd_view.h"
#include "app/shell/notifier.h"
#include "app/shell/ribbon_bar.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/ribbon_icons.h"
#include "reader/PstClass.h"

namespace qv::ui {
namespace {

// Commands that would start a job or read the engine's result: refused while a job is
// active. Save (315) belongs here too: saving reads the engine a scan is still filling.
bool IsRefusedWhileActive(int id) {
    switch (id) {
        case kCmdOpen: case kCmdSave: case kCmdSearch: case kCmdExport: case kCmdLog:
        case kCmdSnapshotLoad: case kCmdSnapshotSave:
            return true;
        default:
            return false;
    }
}

}  // namespace

CMainFrame::CMainFrame(CHalberdApp& app) : m_app(app) {
    setWindowTitle(kCaption);
    setWindowIcon(ApplicationIcon());
    m_app.m_nAppLook = m_app.ReadAppLook();

    SetAppLook(m_app.m_nAppLook);
    CreateRibbon();
    CreateStatusBar();
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks);
    CreateDockingWindows();
    m_view = new CHalberdView(this);
    setCentralWidget(m_view);
    // The panes, views and commands of the rooms above the shell.
    ComposeFrame(*this);
    resizeDocks({m_folderDock}, {240}, Qt::Horizontal);
    // The output pane's height follows the window (and is kept between runs).
    m_layout = new CFrameLayout(*this, *m_outputDock);
    m_layout->RestoreState();
    CreateCaptionBar();
    CreateLookActions();
    CreateShortcuts();
    ConnectServices();
    m_progress->hide();
    UpdateCommandStates();
    m_app.CleanTempWorkFolder();
    // Narrower than the ribbon, its buttons would lie over one another.
    setMinimumWidth(std::max(kMinimumWidth, menuWidget()->minimumSizeHint().width()));
    resize(1200, 800);
}

bool CMainFrame::RestoreGeometry() { return m_layout->RestoreGeometry(); }

void CMainFrame::ShowSplash() {
    // Shown over the frame once the frame is on screen, so that it is not covered by it.
    auto* splash = new QSplashScreen(SplashPixmap(), Qt::WindowStaysOnTopHint);
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    splash->raise();
    QTimer::singleShot(2000, splash, &QWidget::close);
}

CMainFrame::~CMainFrame() {
    // Close never gets here with a job active; a window torn down any other way still
    // lets its worker leave the engine before the engine goes.
    if (m_worker && m_worker->isRunning()) {
        m_app.Jobs().RequestStop();
        while (!m_worker->wait(20))
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    delete m_worker;
    m_pOstEngine.reset();
}

void CMainFrame::SetScanViews(std::unique_ptr<IScanViews> views) { m_scanViews = std::move(views); }

void CMainFrame::KeepAlive(std::shared_ptr<void> object) { m_kept.push_back(std::move(object)); }

void CMainFrame::PumpMessages() { QCoreApplication::processEvents(); }

// ---- Building ---------------------------------------------------------------------------

void CMainFrame::CreateRibbon() {
    auto* top = new QWidget(this);
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_ribbon = new CRibbonBar(top);
    column->addWidget(m_ribbon);
    m_captionBar = new QLabel(top);
    m_captionBar->setObjectName(QStringLiteral("CaptionBar"));
    column->addWidget(m_captionBar);
    setMenuWidget(top);
    connect(m_ribbon, &CRibbonBar::CommandTriggered, this, &CMainFrame::RunCommand);
}

void CMainFrame::CreateStatusBar() {
    auto* bar = statusBar();
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_statusPane = new QLabel(kCaption, bar);
    bar->addWidget(m_statusPane);
    m_progress = new QProgressBar(bar);
    m_progress->setObjectName(QStringLiteral("ProgressBar"));
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(17);
    bar->addWidget(m_progress, 1);
    m_marquee = new QTimer(this);
    m_marquee->setInterval(100);
    connect(m_marquee, &QTimer::timeout, this, &CMainFrame::OnMarqueeTick);
}

void CMainFrame::CreateDockingWindows() {
    m_folderDock = new QDockWidget(QStringLiteral("Folder List"), this);
    m_folderDock->setObjectName(QStringLiteral("FolderListPane"));
    m_folderDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_folderDock->setAllowedAreas(Qt::LeftDockWidgetArea);
    m_folderDock->setMinimumWidth(200);
    m_folderDock->setWidget(new QWidget(m_folderDock));
    addDockWidget(Qt::LeftDockWidgetArea, m_folderDock);

    m_outputDock = new QDockWidget(QStringLiteral(" "), this);
    m_outputDock->setObjectName(QStringLiteral("OutputPane"));
    m_outputDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_outputDock->setAllowedAreas(Qt::AllDockWidgetAreas);
    m_outputDock->setTitleBarWidget(new QWidget(m_outputDock));  // no caption strip
    m_outputDock->setMinimumHeight(100);
    addDockWidget(Qt::BottomDockWidgetArea, m_outputDock);
    // The bottom dock spans the whole width under the folder list, as the output
    // pane of a ribbon window does.
    setCorner(Qt::BottomLeftCorner, Qt::BottomDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
}

void CMainFrame::CreateCaptionBar() {
    m_captionBar->setFrameShape(QFrame::StyledPanel);
    m_captionBar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_captionBar->setContentsMargins(6, 3, 6, 3);
    OnUpdateStatusText(kProductName);
    auto* show = new QAction(this);
    show->setData(int(kCmdCaptionBar));
    connect(show, &QAction::triggered, m_captionBar, &QWidget::show);
    addAction(show);
    m_captionBar->show();
}

void CMainFrame::CreateLookActions() {
    // The visual-style commands have no control of their own; they stay reachable as
    // actions of the window.
    m_lookGroup = new QActionGroup(this);
    m_lookGroup->setExclusive(true);
    for (int id = kCmdLookFirst; id <= kCmdLookLast; ++id) {
        auto* action = new QAction(QStringLiteral("Style %1").arg(id), m_lookGroup);
        action->setCheckable(true);
        action->setData(id);
        action->setChecked(id == m_app.m_nAppLook);
        connect(action, &QAction::triggered, this, [this, id] { SetAppLook(id); });
        addAction(action);
    }
}

void CMainFrame::CreateShortcuts() {
    // Ctrl+O opens a file, as the standard keys of a document window have it.
    auto* open = new QAction(this);
    open->setShortcut(QKeySequence::Open);
    open->setShortcutContext(Qt::WindowShortcut);
    connect(open, &QAction::triggered, this, [this] { RunCommand(kCmdOpen); });
    addAction(open);
}

void CMainFrame::ConnectServices() {
    CUiServices& services = m_app.Services();
    connect(&services, &CUiServices::StatusText, this, &CMainFrame::OnUpdateStatusText);
    connect(&services, &CUiServices::LogLine, this, &CMainFrame::OnAppendLogLine);
    connect(&services, &CUiServices::PreviewFileReady, this, &CMainFrame::OnShowPreviewFile);
    connect(&services, &CUiServices::OutputTabWanted, this, &CMainFrame::OnActivateOutputTab);
    connect(&services, &CUiServices::ProgressState, this, &CMainFrame::OnProgressState);
    connect(&services, &CUiServices::ProgressShown, this, &CMainFrame::OnShowProgress);
    connect(&services, &CUiServices::MarqueeWanted, this, &CMainFrame::OnStartMarquee);
    CJobState& jobs = m_app.Jobs();
    connect(&jobs, &CJobState::Changed, this, &CMainFrame::UpdateCommandStates);
    // Stop's question and the notice that a close waits for the job go once the job they
    // are about has done its work: Yes could stop nothing, and neither may stay behind the
    // box that tells how the job ended.
    connect(&jobs, &CJobState::Changed, this, [this] {
        const CJobState& state = m_app.Jobs();
        if (state.IsActive() && !state.IsEnding()) return;
        m_app.Notifier().Withdraw(kAskStop);
        m_app.Notifier().Withdraw(kStopToClose);
    });
    connect(&jobs, &CJobState::Idle, this, [this] {
        if (m_closePending && !m_app.Jobs().IsActive()) FinishClose();
    });
}

// ---- Panes ------------------------------------------------------------------------------

CMainFrame& CMainFrame::SetFileView(QWidget* pane) {
    m_fileView = pane;
    if (pane) {
        QWidget* old = m_folderDock->widget();
        m_folderDock->setWidget(pane);
        if (old && old != pane) old->deleteLater();
    }
    return *this;
}

CMainFrame& CMainFrame::SetFolderTree(QTreeWidget* tree) {
    m_folderTree = tree;
    return *this;
}

CMainFrame& CMainFrame::SetOutputWnd(IOutputPane* pane) {
    if (!pane) return *this;
    QWidget* old = m_outputDock->widget();
    m_outputPane = pane;
    m_outputDock->setWidget(pane->PaneWidget());
    if (old && old != pane->PaneWidget()) old->deleteLater();
    return *this;
}

CMainFrame& CMainFrame::SetGridView(CHalberdView* view) {
    if (view && view != m_view) {
        setCentralWidget(view);  // deletes the previous view
        m_view = view;
    }
    return *this;
}

// ---- Engine -----------------------------------------------------------------------------

void CMainFrame::SetEngine(std::unique_ptr<qv::PstClass> engine) {
    // The engine reports progress, polls the running flag and shows its notices through
    // the application, from whatever thread the job runs on.
    if (engine) engine->m_pServices = &m_app.Services();
    m_pOstEngine = std::move(engine);
}

void CMainFrame::DeleteEngine() {
    if (m_pOstEngine && m_pOstEngine->m_fileTemp.IsOpen())
        m_app.ReleaseWorkFile(m_pOstEngine->m_fileTemp.Path());
    m_pOstEngine.reset();
    m_scanSettings = CScanSettings{};
    m_scanOutcome = ScanOutcome::None;
}

// ---- Commands ---------------------------------------------------------------------------

void CMainFrame::SetCommandHandler(int id, std::function<void()> handler) {
    m_handlers.insert(id, std::move(handler));
}

bool CMainFrame::RefuseWhileJobActive() {
    if (!m_app.Jobs().IsActive()) return false;
    m_app.Notifier().Notice(kStopToContinue);
    return true;
}

void CMainFrame::RunCommand(int id) {
    if (id == kCmdStop) {
        OnStopProcess();
        return;
    }
    if (id == kCmdHelp) {
        // Without a browser the page cannot open: the user is told where it is.
        m_app.Notifier().OpenUrlOrSay(QUrl(kHelpUrl), HelpNotOpenedText());
        return;
    }
    if (IsRefusedWhileActive(id) && RefuseWhileJobActive()) return;
    if (m_closePending) return;  // the window is closing once the last job ends
    auto it = m_handlers.constFind(id);
    if (it != m_handlers.constEnd() && *it) (*it)();
}

void CMainFrame::SetFolderSelectedHandler(std::function<void(QTreeWidgetItem*)> handler) {
    m_folderHandler = std::move(handler);
}

void CMainFrame::SetPreviewHandler(std::function<void(int)> handler) {
    m_previewHandler = std::move(handler);
}

void CMainFrame::OnFolderSelected(QTreeWidgetItem* item) {
    if (RefuseWhileJobActive()) {
        emit FolderSelectionRefused();
        return;
    }
    if (!m_closePending && m_folderHandler) m_folderHandler(item);
}

void CMainFrame::OnPreviewItem(int row) {
    if (RefuseWhileJobActive()) {
        emit PreviewRefused();
        return;
    }
    if (!m_closePending && m_previewHandler) m_previewHandler(row);
}

bool CMainFrame::StartJob(std::function<void()> work) {
    if (m_closePending) return false;
    if (!m_app.Jobs().Begin()) {
        m_app.Notifier().Notice(kStopToContinue);
        return false;
    }
    CUiServices* services = &m_app.Services();
    QThread* thread = QThread::create([work = std::move(work), services] {
        // An error must not take the program down nor leave the job hanging: the
        // thread's end clears the job state in any case.
        try {
            work();
        } catch (const std::exception& error) {
            services->Log(QStringLiteral("The process stopped on an error: %1")
                              .arg(QString::fromLocal8Bit(error.what())));
        }
    });
    CJobState* jobs = &m_app.Jobs();
    connect(thread, &QThread::finished, this, [this, jobs, thread] {
        if (m_worker == thread) m_worker = nullptr;
        thread->deleteLater();
        jobs->End();
    });
    m_worker = thread;
    thread->start();
    return true;
}

void CMainFrame::OnStopProcess() {
    CJobState& jobs = m_app.Jobs();
    if (!jobs.IsProcessRunning() || jobs.IsEnding()) return;
    // The question is withdrawn (answered No) if the job ends while it is up; a Yes that
    // comes after the job's work is done has nothing left to stop.
    if (m_app.Notifier().AskYesNo(kAskStop, NoticeIcon::Information) && !jobs.IsEnding())
        jobs.RequestStop();
}

void CMainFrame::UpdateCommandStates() {
    // Stop has nothing to stop once the job is only telling how it ended.
    const CJobState& jobs = m_app.Jobs();
    if (QAction* stop = m_ribbon->Action(kCmdStop))
        stop->setEnabled(jobs.IsProcessRunning() != 0 && !jobs.IsEnding());
}

// ---- Close ------------------------------------------------------------------------------

void CMainFrame::closeEvent(QCloseEvent* event) {
    // The window never closes by itself: RequestClose decides, and ends the program.
    event->ignore();
    RequestClose();
}

void CMainFrame::RequestClose() {
    if (m_closePending) return;
    if (m_app.Jobs().IsProcessRunning()) {
        m_app.Notifier().Notice(kStopToClose);
        return;
    }
    if (!m_app.Notifier().AskYesNo(kAskClose, NoticeIcon::Question)) return;
    if (m_app.Jobs().IsActive()) {
        // Stop was asked for but the worker is still on its way out: it may be inside
        // the engine, so the engine and the work folder stay until it has ended.
        m_closePending = true;
        OnUpdateStatusText(QStringLiteral("Closing when the running process has stopped..."));
        return;
    }
    FinishClose();
}

void CMainFrame::FinishClose() {
    m_closePending = false;
    m_layout->Save();
    DeleteEngine();
    m_app.CleanTempWorkFolder();
    m_app.Notifier().OpenUrl(QUrl(kProductUrl));
    emit m_app.ExitRequested(0);
}

// ---- What the workers report ------------------------------------------------------------

void CMainFrame::OnUpdateStatusText(const QString& text) {
    m_captionBar->setText(text);
}

void CMainFrame::OnAppendLogLine(const QString& line) {
    if (line.isEmpty() || !m_outputPane) return;
    m_outputPane->AppendLogLine(line);
}

void CMainFrame::OnShowPreviewFile(const QString& pathOrUrl) {
    // The viewer shows files of the current work folder only; the temporary path can
    // change with every scan, so the folder is named afresh for each preview.
    if (m_outputPane) m_outputPane->SetWorkFolder(m_app.GetTempWorkFolder());
    if (m_outputPane) m_outputPane->ShowPreviewFile(pathOrUrl);
}

void CMainFrame::OnActivateOutputTab(int index) {
    if (m_outputPane) m_outputPane->ActivateTab(index);
}

void CMainFrame::OnSetProgressRange(qint64 lower, qint64 upper) {
    // A real range ends the marquee.
    m_marquee->stop();
    m_progressModel.SetRange(lower, upper);
    ApplyProgress();
}

void CMainFrame::OnSetProgressPos(qint64 pos) {
    m_progressModel.SetPos(pos);
    ApplyProgress();
}

void CMainFrame::OnProgressState(qint64 lower, qint64 upper, qint64 pos, quint64 sequence) {
    if (sequence != m_progressSequence) {
        m_progressSequence = sequence;
        OnSetProgressRange(lower, upper);
    }
    OnSetProgressPos(pos);
}

void CMainFrame::OnShowProgress(bool visible) {
    if (!visible) m_marquee->stop();
    m_progress->setVisible(visible);
}

void CMainFrame::OnStartMarquee() {
    m_progressModel.SetRange(0, CProgressModel::kMarqueeMax);
    ApplyProgress();
    m_progress->show();
    m_marquee->start();
}

void CMainFrame::OnMarqueeTick() {
    m_progressModel.Tick();
    ApplyProgress();
}

void CMainFrame::ApplyProgress() {
    int lower = m_progressModel.WidgetLower();
    int upper = m_progressModel.WidgetUpper();
    if (upper < lower) std::swap(lower, upper);
    m_progress->setRange(lower, upper);
    m_progress->setValue(std::clamp(m_progressModel.WidgetPos(), lower, upper));
}

// ---- Visual style -----------------------------------------------------------------------

void CMainFrame::SetAppLook(int look) {
    // Every id gives the same look; the id is kept and written back as it was chosen.
    m_app.m_nAppLook = look;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    m_app.WriteAppLook(look);
    if (m_lookGroup)
        for (QAction* action : m_lookGroup->actions())
            action->setChecked(action->data().toInt() == look);
}

}  // namespace qv::ui
