#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// The scan settings dialog "Select Corrupted OST file" that the Open command shows before
// every scan: the OST file, the temporary folder, the recovery mode, the file type, the
// encryption and two options, with Auto Detect of type and encryption from the file.
//
// Nothing is written to the application while the dialog is open: Auto Detect sets the
// combo boxes only, and an accepted OK commits every setting at once. A refused OK or a
// Cancel leaves the application's settings as they were.
#include <QString>
#include <functional>
#include <optional>

#include "app/shell/corvane_dialog.h"
#include "app/shell/scan_settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace qv::ui {

class CHalberdApp;
struct CDetectResult;

class CCorvaneFileSettingDlg : public CCorvaneDialog {
    Q_OBJECT
public:
    explicit CCorvaneFileSettingDlg(CHalberdApp& app, QWidget* parent = nullptr);

    // The settings of the accepted OK (also committed to the application then).
    const CScanSettings& Result() const { return m_result; }

    // How the dialog asks the user for a file or folder and runs the OST file finder. The
    // defaults show the desktop's dialogs; tests put their own answers here. An empty
    // string, or no value from the finder, means cancelled.
    std::function<QString()> m_fnChooseOstFile;
    std::function<QString()> m_fnChooseTempFolder;
    std::function<std::optional<QString>()> m_fnFindOstFiles;

    // Handlers of the buttons (public so that the Open command's tests can drive them).
    void OnBrowseOstFile();
    void OnFindOstFiles();
    void OnAutoDetect();
    void OnBrowseTempFolder();
    void OnInfoRecoveryMode();
    void OnInfoAlignment();
    void OnInfoFileType();
    void OnInfoEncryption();
    void OnInfoAutoDetect();
    void OnInfoNonEnglish();
    void OnOK();
    void OnCancel();

    // 1 when the last Auto Detect run ended with a message.
    int m_bDetectFailed = 0;

    // The controls, named as in the dialog's template.
    QLineEdit* m_editOstPath = nullptr;      // 1000
    QCheckBox* m_chkAutoDetect = nullptr;    // 1038
    QLineEdit* m_editTempPath = nullptr;     // 1004
    QPushButton* m_btnInfoMode = nullptr;    // 1052
    QPushButton* m_btnFindOst = nullptr;     // 1003
    QComboBox* m_cmbRecoveryMode = nullptr;  // 1046
    QPushButton* m_btnInfoAlignment = nullptr;  // 1045
    QComboBox* m_cmbFileType = nullptr;      // 1047
    QPushButton* m_btnInfoFileType = nullptr;   // 1048
    QComboBox* m_cmbEncryption = nullptr;    // 1050
    QPushButton* m_btnInfoEncryption = nullptr;  // 1049
    QPushButton* m_btnInfoNonEnglish = nullptr;  // 1010
    QPushButton* m_btnInfoAutoDetect = nullptr;  // 1005
    QCheckBox* m_chkNonEnglish = nullptr;    // 1054
    QCheckBox* m_chkAlignment = nullptr;     // 1037
    QPushButton* m_btnBrowseOst = nullptr;   // 1001 "..."
    QPushButton* m_btnBrowseTemp = nullptr;  // 1006 "..."
    QPushButton* m_btnOk = nullptr;          // 3
    QPushButton* m_btnCancel = nullptr;      // 4

private:
    void OnInitDialog();
    void CreateControls();
    void Notice(const QString& text);
    // Auto Detect after a browse or the finder: unticks the box when detection failed.
    void DetectAfterChoice();
    // Sets the combo boxes from a detection, or shows why it failed.
    void ApplyDetection(const CDetectResult& result);

    CHalberdApp& m_app;
    CScanSettings m_result;
    // The path in the box when Auto Detect last succeeded; OK detects any other path.
    QString m_strDetectedPath;
};

}  // namespace qv::ui
