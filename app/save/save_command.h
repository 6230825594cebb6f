#pragma once
// Room app/save/: saving recovered items.
// The ribbon's Save command: the folders fully checked in the folder tree (a partly
// checked folder is descended, not saved itself), each with the rows its listing shows,
// are saved by the save job on a job's thread in the format the "Select Output Type"
// dialog names. In Deep mode a checked "Lost & Found" saves every row of the grid.
#include <QDateTime>
#include <QObject>
#include <functional>
#include <optional>
#include <vector>

#include "app/save/save_options_dlg.h"
#include "writers/save/save_job.h"

class QTreeWidget;

namespace qv::ui {

class CMainFrame;

class CSaveCommand : public QObject {
    Q_OBJECT
public:
    // Creates the command as a child of the frame and makes it the Save handler.
    static CSaveCommand* Install(CMainFrame& frame);

    // The ribbon's Save, once the frame has checked that no job runs.
    void OnSave();

    // The folders to save from the tree's check marks, in tree order; Deep rows from the
    // grid. Empty when nothing is checked.
    std::vector<qv::save::SaveFolder> CheckedFolders() const;

    // What the dialog answers (tests replace it); nullopt when cancelled.
    std::function<std::optional<CSaveChoice>()> m_fnAskChoice;
    // The time that names the output folder (tests pin it).
    std::function<QDateTime()> m_fnNow = [] { return QDateTime::currentDateTime(); };

private:
    explicit CSaveCommand(CMainFrame& frame);
    CMainFrame& m_frame;
    CSaveChoice m_lastChoice;  // the dialog starts with the last choice
};

// The request for a choice and folders: the output folder, the dates as local-day
// instants, the mailbox name from the shown file's path.
qv::save::SaveRequest MakeSaveRequest(const CSaveChoice& choice, const QString& mailboxPath,
                                      const QDateTime& now, std::vector<qv::save::SaveFolder> folders);

}  // namespace qv::ui
