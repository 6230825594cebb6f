// Room app/search/: the Search Messages dialog, its result list and its two workers.
#include "app/search/search_message_dlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QResizeEvent>
#include <QTreeWidget>
#include <algorithm>
#include <limits>

#include "app/search/search_scope.h"
#include "app/search/search_worker.h"
#include "app/shell/dialog_units.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/scan_settings.h"

namespace qv::ui {
namespace {

const QString kCheckFolders = QStringLiteral("Please check folders in tree to search the items.");
const QString kEnterCriteria = QStringLiteral("Please enter search criteria to find messages.");
const QString kStopToCloseSearch = QStringLiteral("Please stop the running process to close the search dialog.");
// The same text is the key EndSearch passes to Withdraw, so this text and that call must stay the
// same.
const QString kAskStopSearch = QStringLiteral("Are you sure to stop the search process?");
const QString kItemsFound = QStringLiteral("Total number of items found: ");


// The program around a search job: the running flag, and the dialog that takes the rows.
// The dialog outlives the job (it closes only once the job has ended), so the rows are
// handed to it by queued calls without further checks.
class CDialogSearchHost : public ISearchHost {
public:
    // The host only points at the app and the dialog. It is built inside the job, one per search.
    CDialogSearchHost(CHalberdApp& app, CCorvaneSearchMessageDlg* dlg) : m_app(app), m_dlg(dlg) {}
    bool IsProcessRunning() const override { return m_app.IsProcessRunning() != 0; }
    // The worker calls this on its own thread. The queued call moves the rows into the dialog's
    // model on the dialog's thread, so the worker never touches a widget.
    void AppendRows(std::vector<CSearchRow> rows) override {
        CCorvaneSearchMessageDlg* dlg = m_dlg;
        QMetaObject::invokeMethod(
            dlg, [dlg, rows = std::move(rows)]() mutable { dlg->AppendRows(std::move(rows)); },
            Qt::QueuedConnection);
    }
    // done and total are copied by value into the queued call. OnSearchProgress drops them once
    // the search has ended.
    void Progress(std::int64_t done, std::int64_t total) override {
        CCorvaneSearchMessageDlg* dlg = m_dlg;
        QMetaObject::invokeMethod(
            dlg, [dlg, done, total] { dlg->OnSearchProgress(done, total); }, Qt::QueuedConnection);
    }

private:
    CHalberdApp& m_app;
    CCorvaneSearchMessageDlg* m_dlg;
};

}  // namespace

// CreateControls must run first, because OnInitDialog uses the tree, the progress bar and the Stop
// button that it creates.
CCorvaneSearchMessageDlg::CCorvaneSearchMessageDlg(CMainFrame& frame, PreviewFn preview, QWidget* parent)
    : CCorvaneDialog(parent), m_pMainFrame(frame), m_fnPreview(std::move(preview)) {
    setWindowTitle(QStringLiteral("Search Messages"));
    setObjectName(QStringLiteral("SearchMessagesDialog"));
    setModal(false);
    setSizeGripEnabled(true);
    CreateControls();
    OnInitDialog();
}

CCorvaneSearchMessageDlg::~CCorvaneSearchMessageDlg() {
    // Only a window torn down from outside gets here with the search on: its worker is
    // stopped and waited for, since it hands its rows to this dialog.
    if (m_bSearching) {
        // Cleared so that an EndSearch reached from the loop below does not call done() on a
        // dialog that is being destroyed.
        m_bClosePending = false;
        CJobState& jobs = m_pMainFrame.App().Jobs();
        jobs.RequestStop();
        // The loop takes no user input and waits up to 20 ms per round. It keeps delivering the
        // queued rows and the jobs' Idle signal, and OnJobIdle then clears m_bSearching.
        while (m_bSearching && jobs.IsActive())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents, 20);
    }
}

void CCorvaneSearchMessageDlg::CreateControls() {
    DialogUnits du(font());
    const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
    du.Fit(QStringLiteral("Subject:"), 36, 0);
    du.Fit(QStringLiteral("Message has attachments"), 99, box);
    du.Fit(QStringLiteral("Received Before"), 78, box);
    du.Fit(QStringLiteral("Received After"), 78, box);
    // The Fit calls come before the first conversion to pixels. The base size is also the minimum,
    // so resizeEvent never sees the dialog smaller than the rectangles below.
    m_baseSize = QSize(du.X(535), du.Y(291));
    resize(m_baseSize);
    setMinimumSize(m_baseSize);

    // Where a control goes at the first size and how it follows a larger one.
    enum Follow { Stays = 0, GrowX = 1, GrowY = 2, MoveX = 4, MoveY = 8 };
    // Each placed control is recorded with its first rectangle and its flags. resizeEvent
    // recomputes every position from that rectangle, never from the current one.
    auto place = [&](QWidget* w, QRect r, int follow) {
        w->setGeometry(r);
        m_anchors.push_back({w, r, (follow & GrowX) != 0, (follow & GrowY) != 0, (follow & MoveX) != 0,
                             (follow & MoveY) != 0});
    };
    auto group = [&](const QString& title, QRect r, int follow) {
        auto* g = new QGroupBox(title, this);
        place(g, r, follow);
        return g;
    };
    auto label = [&](const QString& text, QRect r, int follow = Stays) {
        auto* l = new QLabel(text, this);
        place(l, r, follow);
        return l;
    };
    auto button = [&](const QString& text, QRect r) {
        auto* b = new QPushButton(text, this);
        place(b, r, MoveX);
        return b;
    };
    auto edit = [&](QRect r) {
        auto* e = new QLineEdit(this);
        place(e, r, GrowX);
        return e;
    };
    // Check boxes are not anchored: they keep their first place, and their height is at least 12
    // dialog units so the box is not cut off.
    auto check = [&](const QString& text, QRect r) {
        auto* c = new QCheckBox(text, this);
        c->setGeometry(r.x(), r.y(), r.width(), std::max(r.height(), du.Y(12)));
        return c;
    };
    auto date = [&](QRect r) {
        auto* d = new QDateEdit(this);
        d->setGeometry(r);
        d->setCalendarPopup(true);
        d->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        // Both date boxes start at today, and they count only once their check box is ticked.
        d->setDate(QDate::currentDate());
        return d;
    };

    group(QStringLiteral("Select Folder"), du.Rect(6, 3, 154, 283), GrowY);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("SearchFolderTree"));
    place(m_tree, du.Rect(13, 15, 140, 264), GrowY);
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setRootIsDecorated(true);
    m_tree->setIconSize(QSize(16, 16));
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    group(QStringLiteral("Select Search Filter"), du.Rect(165, 3, 364, 283), GrowX | GrowY);
    label(QStringLiteral("From:"), du.Rect(171, 18, 36, 12));
    m_editFrom = edit(du.Rect(208, 17, 254, 15));
    m_btnFind = button(QStringLiteral("Find"), du.Rect(467, 15, 55, 18));
    label(QStringLiteral("To:"), du.Rect(171, 41, 36, 12));
    m_editTo = edit(du.Rect(208, 39, 254, 15));
    m_btnClear = button(QStringLiteral("Clear"), du.Rect(467, 37, 55, 18));
    label(QStringLiteral("Subject:"), du.Rect(171, 63, 36, 12));
    m_editSubject = edit(du.Rect(208, 61, 254, 15));
    m_btnStop = button(QStringLiteral("Stop"), du.Rect(467, 58, 55, 18));
    group(QStringLiteral("Select Time Filter"), du.Rect(173, 80, 193, 51), Stays);
    m_chkAttachments = check(QStringLiteral("Message has attachments"), du.Rect(372, 85, 150, 10));
    m_chkReceivedBefore = check(QStringLiteral("Received Before"), du.Rect(180, 93, 78, 10));
    m_dtBefore = date(du.Rect(260, 91, 100, 15));
    m_chkReceivedAfter = check(QStringLiteral("Received After"), du.Rect(180, 111, 78, 10));
    m_dtAfter = date(du.Rect(260, 110, 100, 15));

    m_model = new CSearchResultModel(this);
    m_listResults = new CCorvaneSearchListCtrl(this);
    place(m_listResults, du.Rect(171, 136, 352, 130), GrowX | GrowY);
    m_listResults->SetResultModel(m_model);
    // The status label and the progress bar share one spot. The bar is shown only while a search
    // runs, and the count appears in the label once it ends.
    m_staticStatus = label(QString(), du.Rect(172, 269, 348, 12), GrowX | MoveY);
    m_staticStatus->setObjectName(QStringLiteral("SearchStatus"));
    m_progress = new QProgressBar(this);
    place(m_progress, du.Rect(172, 270, 351, 11), GrowX | MoveY);
    m_progress->setTextVisible(false);
    connect(m_btnFind, &QPushButton::clicked, this, &CCorvaneSearchMessageDlg::OnFind);
    connect(m_btnClear, &QPushButton::clicked, this, &CCorvaneSearchMessageDlg::OnClearCriteria);
    connect(m_btnStop, &QPushButton::clicked, this, &CCorvaneSearchMessageDlg::OnStopSearch);
    connect(m_listResults, &CCorvaneSearchListCtrl::SearchItemDoubleClick, this,
            &CCorvaneSearchMessageDlg::OnRowDoubleClick);
    connect(m_listResults, &CCorvaneSearchListCtrl::SearchItemRightClick, this,
            &CCorvaneSearchMessageDlg::OnRowRightClick);
    // This is the path that ends a running search. When the jobs go idle, OnJobIdle calls
    // EndSearch.
    connect(&m_pMainFrame.App().Jobs(), &CJobState::Idle, this, &CCorvaneSearchMessageDlg::OnJobIdle);
}

void CCorvaneSearchMessageDlg::OnInitDialog() {
    m_progress->hide();
    // Without a folder tree in the frame the copy stays empty, and Find then refuses with
    // kCheckFolders.
    if (const QTreeWidget* main = m_pMainFrame.GetFolderTree()) {
        CopyFolderTree(*main, *m_tree);
        // A new scan or a loaded snapshot replaces the tree the copy was made from.
        const QAbstractItemModel* model = main->model();
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &CCorvaneSearchMessageDlg::OnMainTreeChanged);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex& parent) {
                    // Only rows removed at the top level count as a replaced tree. Removals deeper
                    // down leave the dialog open.
                    if (!parent.isValid()) OnMainTreeChanged();
                });
    }
    m_btnStop->setEnabled(false);
}

void CCorvaneSearchMessageDlg::OnMainTreeChanged() {
    // A search holds a job, and no scan starts while one runs; a stale idle dialog goes.
    if (!m_bSearching) CCorvaneDialog::done(QDialog::Rejected);
}

void CCorvaneSearchMessageDlg::resizeEvent(QResizeEvent* event) {
    CCorvaneDialog::resizeEvent(event);
    // Example: a dialog 100 px wider than its base size moves Find, Clear and Stop 100 px right
    // and makes the From, To and Subject edits 100 px wider.
    const int dx = std::max(0, width() - m_baseSize.width());
    const int dy = std::max(0, height() - m_baseSize.height());
    for (const Anchor& a : m_anchors) {
        if (!a.widget) continue;
        QRect r = a.base;
        if (a.moveX) r.translate(dx, 0);
        if (a.moveY) r.translate(0, dy);
        if (a.growX) r.setWidth(r.width() + dx);
        if (a.growY) r.setHeight(r.height() + dy);
        a.widget->setGeometry(r);
    }
}

void CCorvaneSearchMessageDlg::EnableSearchControls(bool bCriteria, bool bStop) {
    // The date boxes are disabled along with everything else, so no criterion can change while a
    // search runs.
    for (QWidget* w : std::initializer_list<QWidget*>{m_editFrom, m_editTo, m_editSubject, m_btnFind, m_btnClear,
                                                      m_tree, m_chkAttachments, m_chkReceivedBefore,
                                                      m_chkReceivedAfter, m_dtAfter, m_dtBefore})
        w->setEnabled(bCriteria);
    m_btnStop->setEnabled(bStop);
}

CSearchCriteria CCorvaneSearchMessageDlg::ReadCriteria() const {
    std::optional<QDate> before, after;
    if (m_chkReceivedBefore->isChecked()) before = m_dtBefore->date();
    if (m_chkReceivedAfter->isChecked()) after = m_dtAfter->date();
    return MakeSearchCriteria(m_editFrom->text(), m_editTo->text(), m_editSubject->text(),
                              m_chkAttachments->isChecked(), before, after);
}

void CCorvaneSearchMessageDlg::OnFind() {
    if (m_bSearching) return;
    CHalberdApp& app = m_pMainFrame.App();
    // Checked folders are tested before the criteria, so with both missing the user is told about
    // the folders first.
    if (CheckedItems(*m_tree).empty()) {
        app.Notifier().Notice(kCheckFolders);
        return;
    }
    CSearchCriteria criteria = ReadCriteria();
    if (criteria.IsEmpty()) {
        app.Notifier().Notice(kEnterCriteria);
        return;
    }
    // The mode the shown result was scanned with, not the one the settings dialog holds now.
    CSearchScope scope = MakeSearchScope(*m_tree, m_pMainFrame.ScanSettings().nRecoveryMode == kModeDeep);

    m_model->RemoveAll();
    m_staticStatus->clear();
    // The range 0..1 at value 0 shows an empty bar until the worker's first progress report sets
    // the real count.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->show();
    m_progress->raise();
    EnableSearchControls(false, true);
    // This is set before the job starts, because a job that ends at once sends Idle, and OnJobIdle
    // ends the search only while this flag is set.
    m_bSearching = true;

    qv::PstClass* engine = m_pMainFrame.Engine();
    CCorvaneSearchMessageDlg* dlg = this;
    CHalberdApp* pApp = &app;
    // The scope and the criteria are moved into the job, so the worker never reads a control. A
    // missing engine counts as a job that did not start.
    const bool bStarted =
        engine && m_pMainFrame.StartJob([engine, pApp, dlg, scope = std::move(scope), criteria = std::move(criteria)] {
            CDialogSearchHost host(*pApp, dlg);
            CSearchWorker worker(*engine, host, scope, criteria);
            worker.Run();
        });
    // Without a job the search ends at once, with what it found: nothing.
    if (!bStarted) EndSearch();
}

void CCorvaneSearchMessageDlg::AppendRows(std::vector<CSearchRow> rows) { m_model->AddRows(std::move(rows)); }

void CCorvaneSearchMessageDlg::OnJobIdle() {
    if (m_bSearching) EndSearch();
}

void CCorvaneSearchMessageDlg::EndSearch() {
    m_bSearching = false;
    // A stop question still up is about a search that is over.
    m_pMainFrame.App().Notifier().Withdraw(kAskStopSearch);
    EnableSearchControls(true, false);
    m_progress->hide();
    // The count is taken from the model after every queued row batch has arrived, including those
    // that came while stopping.
    m_staticStatus->setText(kItemsFound + QString::number(m_model->RowCount()));
    if (m_bClosePending) {
        m_bClosePending = false;
        // A close asked for during the stop is carried out only now, with the result that was
        // given then.
        CCorvaneDialog::done(m_nCloseResult);
    }
}

// The dates themselves, the folder checks and the Stop state are left as they are; only the
// results and the text criteria go.
void CCorvaneSearchMessageDlg::OnClearCriteria() {
    m_editFrom->clear();
    m_editTo->clear();
    m_editSubject->clear();
    m_chkAttachments->setChecked(false);
    m_chkReceivedBefore->setChecked(false);
    m_chkReceivedAfter->setChecked(false);
    m_model->RemoveAll();
    m_staticStatus->clear();
}

void CCorvaneSearchMessageDlg::OnStopSearch() {
    CHalberdApp& app = m_pMainFrame.App();
    if (!m_bSearching || !app.IsProcessRunning()) return;
    // The question waits for an answer, and the search may end meanwhile; m_bSearching is read
    // again so that no stop is asked for a job that is not this search.
    if (app.Notifier().AskYesNo(kAskStopSearch, NoticeIcon::Question) && m_bSearching) app.Jobs().RequestStop();
}

void CCorvaneSearchMessageDlg::OnSearchProgress(qint64 done, qint64 total) {
    if (!m_bSearching) return;
    // A search with nothing to examine is whole at once; the bar's int range holds any
    // count of nodes a file can have, but is clamped all the same.
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    // Example: total 0 gives upper 1 and value 1, a full bar. total 50 with done 60 gives value
    // 50.
    const int upper = static_cast<int>(std::clamp<qint64>(total, 1, kMax));
    const int value = total <= 0 ? upper : static_cast<int>(std::clamp<qint64>(done, 0, upper));
    if (m_progress->maximum() != upper) m_progress->setRange(0, upper);
    m_progress->setValue(value);
}

void CCorvaneSearchMessageDlg::done(int result) {
    CHalberdApp& app = m_pMainFrame.App();
    // While a job is still running, closing is refused outright; the user has to stop it first.
    if (app.IsProcessRunning()) {
        app.Notifier().Notice(kStopToCloseSearch);
        return;
    }
    // The process has stopped but the search has not ended yet: the close is kept for EndSearch.
    if (m_bSearching) {
        // Stopped, but the worker has not yet left the engine and still hands rows here.
        m_bClosePending = true;
        m_nCloseResult = result;
        return;
    }
    CCorvaneDialog::done(result);
}

void CCorvaneSearchMessageDlg::OnRowDoubleClick(int row) {
    const CSearchRow* r = m_model->Row(row);
    if (!r || !m_fnPreview) return;
    // A preview reads the engine, which a running job may be using.
    if (m_pMainFrame.RefuseWhileJobActive()) return;
    m_fnPreview(r->item);
}

void CCorvaneSearchMessageDlg::OnRowRightClick(int row, const QPoint& globalPos) {
    const CSearchRow* r = m_model->Row(row);
    if (!r || !m_fnRowMenu) return;
    // The row number passed on is one-based.
    m_fnRowMenu(r->item, static_cast<std::int64_t>(row) + 1, globalPos);
}

}  // namespace qv::ui
