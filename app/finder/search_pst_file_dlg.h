#pragma once
// Room app/finder/: the OST file finder.
// The "Search OST files" dialog that the scan settings dialog opens from its finder
// button: the user picks a folder, a worker walks it for OST files, every file found
// appears in the list, and OK hands the chosen file's path back to the caller.
//
// Only the UI thread touches the widgets: it reads the folder box and disables the
// controls before the walk starts, and the worker reports files and status texts by
// queued calls. The dialog cannot end while its walk runs; a Cancel changes nothing
// outside the dialog.
#include <QSet>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

#include "app/finder/ost_file_walk.h"
#include "app/shell/corvane_dialog.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QThread;
class QTimer;

namespace qv::ui {

class CHalberdApp;

inline const QString kSelectFolderToSearch =
    QStringLiteral("Please select folder path to search the files.");
inline const QString kSearchOstFirst =
    QStringLiteral("Please search OST file to continue the recovery process.");
inline const QString kSelectOstFile = QStringLiteral("Please select OST file to continue the process.");
inline const QString kNoOstFound =
    QStringLiteral("No ost file found. Please select another path to search ost files.");

class CCorvaneSearchPSTFileDlg : public CCorvaneDialog {
    Q_OBJECT
public:
    explicit CCorvaneSearchPSTFileDlg(CHalberdApp& app, QWidget* parent = nullptr);
    // A walk still running is stopped and waited for: its reports go to this dialog.
    ~CCorvaneSearchPSTFileDlg() override;

    // The file chosen by an accepted OK.
    std::optional<QString> ChosenPath() const { return m_chosen; }
    bool IsWalking() const { return m_walker != nullptr; }

    // The folder browser (an empty answer means cancelled) and the walk itself; tests put
    // their own here.
    std::function<QString()> m_fnChooseFolder;
    std::function<void(const QString& folder, const COstWalk& walk)> m_fnWalk;

    // Handlers of the buttons.
    void OnBrowseFolder();
    void OnStartSearch();
    void OnStopSearch();
    void OnOK();
    void OnCancel();

    // The controls, named as in the dialog's template.
    QTableWidget* m_listFiles = nullptr;  // 1015, column "File Name"
    QProgressBar* m_progress = nullptr;   // 1037
    QPushButton* m_btnStop = nullptr;     // 1016
    QPushButton* m_btnSearch = nullptr;   // 1013
    QPushButton* m_btnBrowse = nullptr;   // 1019 "..."
    QPushButton* m_btnOK = nullptr;       // 1
    QPushButton* m_btnCancel = nullptr;   // 2
    QLineEdit* m_editFolder = nullptr;    // 1029
    QLabel* m_staticStatus = nullptr;     // 1036

signals:
    // The walk has ended (finished or stopped) and the dialog is idle again.
    void WalkFinished();

public slots:
    // The close box ends the dialog as Cancel does, but never during a walk.
    void reject() override;

private:
    void CreateControls();
    void SetWalking(bool bWalking);
    void OnFound(const QString& path);
    void OnWalkEnded();
    void OnTimer();

    CHalberdApp& m_app;
    QTimer* m_timer = nullptr;
    QThread* m_walker = nullptr;
    std::atomic<bool> m_bStopRequested{false};
    QSet<QString> m_listed;  // exact paths in the list: Mail.ost and mail.ost are two files
    std::optional<QString> m_chosen;
};

// Runs the finder modally over owner; the chosen path after OK, nothing after Cancel.
std::optional<QString> RunOstFinder(CHalberdApp& app, QWidget* owner);

}  // namespace qv::ui
