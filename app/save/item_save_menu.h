#pragma once
// Room app/save/: saving recovered items.
// The context menu of one item row, the item grid's and the search results': "Save as
// EML" and "Save as MSG" (when this build writes it). The chosen command asks for the
// file name with a save dialog and saves the item on a job's thread.
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

#include "app/shell/grid_row.h"
#include "writers/save/save_job.h"

class QMenu;
class QWidget;

namespace qv::ui {

class CMainFrame;

class CItemSaveMenu : public QObject {
    Q_OBJECT
public:
    // Creates the menu's owner as a child of the frame; the grid's right click shows it.
    static CItemSaveMenu* Install(CMainFrame& frame);
    // The installed one, or null.
    static CItemSaveMenu* Of(const CMainFrame& frame);

    // The menu for an item, its actions connected; the caller shows it (exec or popup).
    std::unique_ptr<QMenu> MakeMenu(const qv::save::SaveItem& item, QWidget* parent = nullptr);
    // Asks for the path and saves the item in the format.
    void SaveItemAs(const qv::save::SaveItem& item, qv::save::Format format);

    // The save dialog (tests replace it): the path chosen, empty when cancelled.
    std::function<QString(const QString& suggestedName, const QString& filter)> m_fnAskPath;
    // Runs the chosen save once the window is free for it: a right click starts the
    // preview of its row, which the save waits for rather than being refused by it. Unset:
    // at once.
    std::function<void(std::function<void()> save)> m_fnWhenFree;

private:
    explicit CItemSaveMenu(CMainFrame& frame);
    CMainFrame& m_frame;
    QString m_strLastFolder;
};

// The item of a grid row, by the mode of the shown result: its node, or in Deep mode its
// hit. number: the row's S.No.
qv::save::SaveItem SaveItemOfRow(const CMainFrame& frame, const CGridRow& row, std::int64_t number);

// Shows the item's context menu at a screen point (the search results call this for
// their rows) and runs what the user picks.
void ShowItemSaveMenu(CMainFrame& frame, const qv::save::SaveItem& item, const QPoint& globalPos);

}  // namespace qv::ui
