#pragma once
// What a click on a folder of the tree and on a row of the item grid start: the folder
// listing and the item preview, each as one job of the main frame. Both read the engine's
// result with the settings it was scanned with (CMainFrame::ScanSettings), never the
// settings the dialog holds now.
#include <QObject>
#include <QPersistentModelIndex>
#include <functional>
#include <optional>

#include "app/browse/grid_model.h"

class QTreeWidgetItem;

namespace qv::ui {

class CHalberdApp;
class CMainFrame;
struct CPreviewSource;

class CItemCommands : public QObject {
    Q_OBJECT
public:
    // Creates the commands as a child of the frame and makes them the frame's folder and
    // preview handlers.
    static CItemCommands* Install(CMainFrame& frame);

    // Handlers, on the UI thread, called once the frame has checked that no job runs.
    void OnFolderSelected(QTreeWidgetItem* item);
    void OnPreviewItem(int rowId);
    // The keyboard made another grid row the current one: it is previewed as a click
    // would have it, or, while a preview runs, once that preview has ended.
    void OnRowMovedByKey(int rowId);
    // A right click made this row the selected one: the preview follows it as it follows
    // the keyboard (the row shown already is not read again). False when the preview was
    // refused (another job runs): the selection is back on the item shown.
    bool OnRowRightClicked(int rowId);
    // Runs work now, or once the preview or folder listing started here has ended (and
    // whatever preview it left waiting): a save asked for from a row's menu is not refused
    // by the preview that the row's right click started.
    void RunAfterBrowsing(std::function<void()> work);
    // The preview of an item shown elsewhere too (a search result), as a job; false when
    // it did not start.
    bool PreviewRow(const std::optional<CGridRow>& row);
    // Opens a found item (a search result) where every command of the window reaches it:
    // its folder becomes the listed one and its row the grid's selected row, then it is
    // previewed. Saving "the selected item" can then only mean the one on screen.
    void OpenFoundItem(const CGridRow& row);

    static CPreviewSource SourceOf(const CMainFrame& frame);

private:
    explicit CItemCommands(CMainFrame& frame);
    void OnJobEnded();
    // Puts the grid's selection back on the row previewed (none when that is not shown).
    void SelectShownRow();
    bool IsBrowsing() const;
    // Lists a folder of the tree as a job; the preview at its end is of the row for the
    // item `wanted` when the listing shows it, else of the first row shown.
    void ListFolder(QTreeWidgetItem* item, std::optional<std::int64_t> wanted);
    // A folder reached by the keyboard while a listing runs waits for it to end; only
    // the last folder reached is listed. Answers whether it waits.
    bool WaitForListing(QTreeWidgetItem* item);
    CMainFrame& m_frame;
    bool m_bPreviewRunning = false;  // the active job is a preview started here
    bool m_bListingRunning = false;  // the active job is a folder listing started here
    int m_nPendingRow = -1;          // row reached by the keyboard during that preview
    int m_nShownRow = -1;            // the grid row whose item the preview shows (or will)
    std::function<void()> m_afterBrowsing;  // work waiting for the preview or listing
    QPersistentModelIndex m_pendingFolder;  // folder reached by the keyboard during a listing
};

}  // namespace qv::ui
