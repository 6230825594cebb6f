#pragma once
// Room app/search/: the Search Messages dialog, its result list and its two workers.
// The "Search Messages" dialog over a finished scan, beside the main window rather than
// in front of it (a double-clicked result is previewed there) and resizable: the tree,
// the fields and the result list grow with it. A copy of the folder tree, ticked as the
// folder pane is, in which the user ticks the folders to search, From, To and Subject texts, "Received
// Before" and "Received After" dates and "Message has attachments"; Find runs the search
// as a job of the main window, Stop asks it to end, and the rows found stay in the list.
//
// Everything a search needs is read from the controls at Find, on the UI thread; the job
// gets values and hands rows back by queued calls. The search ends, controls and status
// included, once its job has really ended. The dialog never closes while its search's
// worker is still on: the close box is refused while the search runs, and after Stop a
// close waits until the worker has ended. A new scan result in the main window closes the
// dialog, whose tree and rows belong to the old one. The progress bar counts the items
// of the whole search.
#include <QPointer>
#include <functional>
#include <vector>

#include "app/search/search_criteria.h"
#include "app/search/search_list_ctrl.h"
#include "app/search/search_result_model.h"
#include "app/shell/corvane_dialog.h"
#include "app/shell/grid_row.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace qv::ui {

class CMainFrame;

class CCorvaneSearchMessageDlg : public CCorvaneDialog {
    Q_OBJECT
public:
    // preview: shows an item in the main window (the frame has checked that no job runs).
    using PreviewFn = std::function<void(const CGridRow&)>;
    // What a right click on a result row offers (the grid rows' menu); none by default.
    // number: the row's place in the list, from 1.
    using RowMenuFn = std::function<void(const CGridRow&, std::int64_t number, const QPoint& globalPos)>;

    CCorvaneSearchMessageDlg(CMainFrame& frame, PreviewFn preview, QWidget* parent = nullptr);
    ~CCorvaneSearchMessageDlg() override;

    void SetRowMenu(RowMenuFn fn) { m_fnRowMenu = std::move(fn); }

    // Handlers of the buttons and of the search's progress (public so that tests can
    // drive them).
    void OnFind();
    void OnClearCriteria();
    void OnStopSearch();
    void OnSearchProgress(qint64 done, qint64 total);
    // Enables From, To, Subject, Find, Clear, the tree, the three check boxes and both
    // dates together, and Stop by itself.
    void EnableSearchControls(bool bCriteria, bool bStop);

    // The criteria the controls hold now.
    CSearchCriteria ReadCriteria() const;
    // A search of this dialog is on (from Find until its job has ended).
    bool IsSearching() const { return m_bSearching; }
    CSearchResultModel* Results() const { return m_model; }
    // Rows found by the search's job, on the UI thread.
    void AppendRows(std::vector<CSearchRow> rows);

    // Closing goes through here: refused while a job runs, put off until the search's
    // worker has ended after Stop.
    void done(int result) override;

    // The controls, named as in the dialog's template.
    QTreeWidget* m_tree = nullptr;             // 1005
    QLineEdit* m_editFrom = nullptr;           // 1013
    QLineEdit* m_editTo = nullptr;             // 1006
    QLineEdit* m_editSubject = nullptr;        // 1007
    QPushButton* m_btnFind = nullptr;          // 1014
    QPushButton* m_btnClear = nullptr;         // 1016
    QPushButton* m_btnStop = nullptr;          // 1010
    QCheckBox* m_chkAttachments = nullptr;     // 1009
    QCheckBox* m_chkReceivedBefore = nullptr;  // 1017
    QCheckBox* m_chkReceivedAfter = nullptr;   // 1008
    QDateEdit* m_dtAfter = nullptr;            // 1012
    QDateEdit* m_dtBefore = nullptr;           // 1011
    CCorvaneSearchListCtrl* m_listResults = nullptr;  // 1018
    QLabel* m_staticStatus = nullptr;          // 1036
    QProgressBar* m_progress = nullptr;        // 1037

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // How a control follows the dialog's size: its place at the first size, and whether
    // it grows with the width and height or moves with them.
    struct Anchor {
        QPointer<QWidget> widget;
        QRect base;
        bool growX, growY, moveX, moveY;
    };
    void CreateControls();
    void OnMainTreeChanged();
    void OnInitDialog();
    void OnJobIdle();
    void EndSearch();
    void OnRowDoubleClick(int row);
    void OnRowRightClick(int row, const QPoint& globalPos);

    CMainFrame& m_pMainFrame;
    PreviewFn m_fnPreview;
    RowMenuFn m_fnRowMenu;
    CSearchResultModel* m_model = nullptr;
    std::vector<Anchor> m_anchors;
    QSize m_baseSize;
    bool m_bSearching = false;
    bool m_bClosePending = false;
    int m_nCloseResult = 0;
};

}  // namespace qv::ui
