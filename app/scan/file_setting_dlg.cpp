// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/file_setting_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "app/shell/dialog_units.h"
#include "app/shell/app_texts.h"
#include "app/shell/halberd_app.h"
#include "app/scan/ost_detect.h"
#include "app/scan/ost_path_check.h"
#include "app/scan/scan_worker.h"
#include "platform/temp_folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace qv::ui {
namespace {

const QString kTipFinder = QStringLiteral("Search file(s)...");
const QString kTipAutoDetect = QStringLiteral(
    "Select this option if you do not know the file format of selected OST file. Software "
    "will detect it automatically.");
const QString kTipNonEnglish =
    QStringLiteral("Support Non-English characters while recovering corrupt OST file.");
const QString kTipModeInit = QStringLiteral(
    "Standard Recovery Mode:(Fastest mode), Advanced Mode:(Handle moderate corruption.),Deep "
    "Mode:(Handle severely corrupt OST files)");
const QString kTipModeClick = QStringLiteral(
    "Standard Recovery Mode(Fastest mode), Advanced Mode(Handle moderate corruption), Deep "
    "Mode(Handle severely corrupt OST files)");
const QString kTipAlignment = QStringLiteral(
    "Helps in recovering data from OST files which are recovered after media corruption.");
const QString kTipFileType = QStringLiteral("Select OST file as ANSI or UNICODE.");
const QString kTipEncryption = QStringLiteral("Select OST file encryption.");

const QString kBadOstPath =
    QStringLiteral("Please select valid OST file path to continue the recovery process.");
const QString kBadFinderPath =
    QStringLiteral("Please select valid file path to continue the recovery process.");
const QString kBadWorkFolder = QStringLiteral("Please select valid folder path.");
const QString kBadTempPath = QStringLiteral(
    "Please select valid temporary folder path to create temporary files during recovery "
    "process.");
const QString kCheckDetails = QStringLiteral(
    "Make sure that file details you select are correct, this setting helps in file recovery "
    "process.");
const QString kDeepHigh = QStringLiteral(
    "Deep mode recovery does not support high encryption type, please select another "
    "encryption type to continue the process.");


bool PathExists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

// The refusal of a temporary path that does not exist, then the folder named and why, as
// its lookup says (missing, under a plain file, not to be entered by this user).
QString BadTempPathText(const QString& path) {
    if (path.isEmpty()) return kBadTempPath;
    const std::string folder = QDir::cleanPath(QDir::fromNativeSeparators(path)).toStdString();
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return kBadTempPath;
    const int err = errno;
    return kBadTempPath + QLatin1Char(' ') + scan_text::TempFolderFault(folder, err) + QLatin1Char('.');
}

// The folder the temporary box starts with: the system's temporary folder as the scans
// take it when none is chosen ($TMPDIR or /tmp), named as given, with its trailing
// separator. Not resolved: a TMPDIR that is no folder is shown and refused as such, never
// replaced by another folder.
QString SystemTempFolderText() {
    QString folder = QDir::cleanPath(QString::fromStdString(qv::SystemTempFolder().string()));
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return QDir::toNativeSeparators(folder);
}

}  // namespace

CCorvaneFileSettingDlg::CCorvaneFileSettingDlg(CHalberdApp& app, QWidget* parent)
    : CCorvaneDialog(parent), m_app(app) {
    setWindowTitle(QStringLiteral("Select Corrupted OST file"));
    setModal(true);
    CreateControls();
    OnInitDialog();

    m_fnChooseOstFile = [this] {
        // The name box starts empty, and a renamed or copied mailbox can still be picked.
        return QFileDialog::getOpenFileName(this, QString(), QString(),
                                            QStringLiteral("OST and PST Files (*.ost *.OST *.pst *.PST);;All Files (*)"));
    };
    m_fnChooseTempFolder = [this] {
        return QFileDialog::getExistingDirectory(
            this, QStringLiteral("Select location to select OST file(s)."));
    };
}

void CCorvaneFileSettingDlg::CreateControls() {
    DialogUnits du(font());
    // Labels, check boxes (box and gap before the text) and combo boxes (arrow).
    const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
    du.Fit(QStringLiteral("Select OST File:"), 60, 0);
    du.Fit(QStringLiteral("Select temp path:"), 64, 0);
    du.Fit(QStringLiteral("Select Recovery Mode:"), 92, 0);
    du.Fit(QStringLiteral("Select OST File Type:"), 92, 0);
    du.Fit(QStringLiteral("Select OST File Encryption:"), 94, 0);
    du.Fit(QStringLiteral("Handle Alignment errors in OST files"), 130, box);
    du.Fit(QStringLiteral("Auto Detect"), 58, box);
    du.Fit(QStringLiteral("Support Non-english characters"), 118, box);
    du.Fit(QStringLiteral("Compressible Encryption"), 105, 30);
    du.Fit(QStringLiteral("64-bit-version[UNICODE]"), 105, 30);
    setFixedSize(du.X(387), du.Y(205));
    const QIcon info = style()->standardIcon(QStyle::SP_MessageBoxInformation);

    auto group = [&](const char* text, QRect r) {
        auto* box = new QGroupBox(QString::fromLatin1(text), this);
        box->setGeometry(r);
        box->lower();  // controls over it stay reachable
    };
    auto label = [&](const char* text, QRect r) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setGeometry(r);
    };
    auto button = [&](const QString& text, QRect r, int id) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(r);
        b->setObjectName(QStringLiteral("ctl%1").arg(id));
        return b;
    };
    auto infoButton = [&](QRect r, int id) {
        QPushButton* b = button(QString(), r, id);
        b->setIcon(info);
        b->setFlat(true);
        return b;
    };
    auto check = [&](const char* text, QRect r, int id) {
        auto* c = new QCheckBox(QString::fromLatin1(text), this);
        c->setGeometry(r);
        c->setObjectName(QStringLiteral("ctl%1").arg(id));
        return c;
    };
    auto combo = [&](QRect r, int id) {
        auto* c = new QComboBox(this);
        // The template's height includes the drop-down list; the box is one line high.
        c->setGeometry(r.x(), r.y(), r.width(), du.Y(14));
        c->setObjectName(QStringLiteral("ctl%1").arg(id));
        return c;
    };
    auto edit = [&](QRect r, int id) {
        auto* e = new QLineEdit(this);
        e->setGeometry(r);
        e->setObjectName(QStringLiteral("ctl%1").arg(id));
        return e;
    };

    group("Select required files:", du.Rect(5, 6, 377, 54));
    group("Recovery Settings:", du.Rect(5, 65, 377, 52));
    group("OST File Details:", du.Rect(5, 122, 376, 58));

    label("Select OST File:", du.Rect(10, 21, 60, 8));
    m_editOstPath = edit(du.Rect(75, 18, 242, 15), 1000);
    m_btnBrowseOst = button(QStringLiteral("..."), du.Rect(321, 17, 25, 16), 1001);
    m_btnFindOst = button(QString(), du.Rect(351, 16, 25, 21), 1003);
    m_btnFindOst->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    label("Select temp path:", du.Rect(10, 40, 64, 8));
    m_editTempPath = edit(du.Rect(75, 38, 242, 14), 1004);
    m_btnBrowseTemp = button(QStringLiteral("..."), du.Rect(321, 38, 25, 16), 1006);

    label("Select Recovery Mode:", du.Rect(11, 79, 92, 8));
    m_cmbRecoveryMode = combo(du.Rect(106, 78, 105, 34), 1046);
    m_btnInfoMode = infoButton(du.Rect(239, 76, 16, 16), 1052);
    m_chkAlignment = check("Handle Alignment errors in OST files", du.Rect(106, 99, 130, 10), 1037);
    m_btnInfoAlignment = infoButton(du.Rect(239, 97, 16, 16), 1045);

    label("Select OST File Type:", du.Rect(10, 136, 92, 8));
    m_cmbFileType = combo(du.Rect(105, 136, 105, 34), 1047);
    m_btnInfoFileType = infoButton(du.Rect(215, 135, 16, 16), 1048);
    m_chkAutoDetect = check("Auto Detect", du.Rect(241, 138, 58, 10), 1038);
    m_btnInfoAutoDetect = infoButton(du.Rect(302, 135, 16, 16), 1005);
    label("Select OST File Encryption:", du.Rect(10, 158, 94, 8));
    m_cmbEncryption = combo(du.Rect(105, 155, 105, 43), 1050);
    m_btnInfoEncryption = infoButton(du.Rect(215, 154, 16, 16), 1049);
    m_chkNonEnglish = check("Support Non-english characters", du.Rect(240, 159, 118, 10), 1054);
    m_btnInfoNonEnglish = infoButton(du.Rect(360, 155, 16, 16), 1010);

    m_btnOk = button(QStringLiteral("OK"), du.Rect(133, 186, 55, 16), 3);
    m_btnCancel = button(QStringLiteral("Cancel"), du.Rect(191, 186, 55, 16), 4);

    connect(m_btnBrowseOst, &QPushButton::clicked, this, [this] { OnBrowseOstFile(); });
    connect(m_btnFindOst, &QPushButton::clicked, this, [this] { OnFindOstFiles(); });
    // Every click runs detection, whether it ticks or unticks the box.
    connect(m_chkAutoDetect, &QCheckBox::clicked, this, [this] { OnAutoDetect(); });
    connect(m_btnBrowseTemp, &QPushButton::clicked, this, [this] { OnBrowseTempFolder(); });
    connect(m_btnInfoMode, &QPushButton::clicked, this, [this] { OnInfoRecoveryMode(); });
    connect(m_btnInfoAlignment, &QPushButton::clicked, this, [this] { OnInfoAlignment(); });
    connect(m_btnInfoFileType, &QPushButton::clicked, this, [this] { OnInfoFileType(); });
    connect(m_btnInfoEncryption, &QPushButton::clicked, this, [this] { OnInfoEncryption(); });
    connect(m_btnInfoAutoDetect, &QPushButton::clicked, this, [this] { OnInfoAutoDetect(); });
    connect(m_btnInfoNonEnglish, &QPushButton::clicked, this, [this] { OnInfoNonEnglish(); });
    connect(m_btnOk, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
}

void CCorvaneFileSettingDlg::OnInitDialog() {
    m_editTempPath->setText(SystemTempFolderText());
    m_btnFindOst->setToolTip(kTipFinder);
    m_btnInfoAutoDetect->setToolTip(kTipAutoDetect);
    m_btnInfoNonEnglish->setToolTip(kTipNonEnglish);
    m_btnInfoMode->setToolTip(kTipModeInit);
    m_btnInfoAlignment->setToolTip(kTipAlignment);
    m_btnInfoFileType->setToolTip(kTipFileType);
    m_btnInfoEncryption->setToolTip(kTipEncryption);

    m_cmbRecoveryMode->addItems({QStringLiteral("Standard Mode"), QStringLiteral("Advanced Mode"),
                                 QStringLiteral("Deep Mode")});
    for (int i = 0; i < 2; ++i) m_cmbFileType->addItem(FileTypeName(FileTypeFromIndex(i)));
    for (int i = 0; i < 4; ++i) m_cmbEncryption->addItem(EncryptionName(EncryptionFromIndex(i)));
    m_cmbRecoveryMode->setCurrentIndex(0);
    m_cmbFileType->setCurrentIndex(0);
    m_cmbEncryption->setCurrentIndex(0);

    m_chkNonEnglish->setChecked(true);
    m_chkAutoDetect->setChecked(true);
    m_chkAlignment->setChecked(false);
}

void CCorvaneFileSettingDlg::Notice(const QString& text) { m_app.Notifier().Notice(text); }

void CCorvaneFileSettingDlg::OnInfoRecoveryMode() { m_btnInfoMode->setToolTip(kTipModeClick); }
void CCorvaneFileSettingDlg::OnInfoAlignment() { m_btnInfoAlignment->setToolTip(kTipAlignment); }
void CCorvaneFileSettingDlg::OnInfoFileType() { m_btnInfoFileType->setToolTip(kTipFileType); }
void CCorvaneFileSettingDlg::OnInfoEncryption() { m_btnInfoEncryption->setToolTip(kTipEncryption); }
void CCorvaneFileSettingDlg::OnInfoAutoDetect() { m_btnInfoAutoDetect->setToolTip(kTipAutoDetect); }
void CCorvaneFileSettingDlg::OnInfoNonEnglish() { m_btnInfoNonEnglish->setToolTip(kTipNonEnglish); }

void CCorvaneFileSettingDlg::DetectAfterChoice() {
    m_bDetectFailed = 0;
    OnAutoDetect();
    if (m_bDetectFailed == 1) m_chkAutoDetect->setChecked(false);
}

void CCorvaneFileSettingDlg::OnBrowseOstFile() {
    const QString chosen = m_fnChooseOstFile ? m_fnChooseOstFile() : QString();
    if (chosen.isEmpty()) return;  // cancelled: nothing changes
    m_chkAutoDetect->setChecked(true);
    m_editOstPath->setText(chosen);
    // The probe reads the file here, on the UI thread; a slow disk shows the wait cursor
    // (restored before any message box).
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const CDetectResult result = DetectOstSettings(m_editOstPath->text());
    QApplication::restoreOverrideCursor();
    m_bDetectFailed = 0;
    ApplyDetection(result);
    if (m_bDetectFailed == 1) m_chkAutoDetect->setChecked(false);
}

void CCorvaneFileSettingDlg::OnFindOstFiles() {
    const std::optional<QString> found = m_fnFindOstFiles ? m_fnFindOstFiles() : std::nullopt;
    if (!found) return;
    m_editOstPath->setText(*found);
    if (!PathExists(*found)) {
        Notice(kBadFinderPath);
        return;
    }
    // Unlike a browse, the finder leaves "Auto Detect" as it is.
    DetectAfterChoice();
}

void CCorvaneFileSettingDlg::OnAutoDetect() { ApplyDetection(DetectOstSettings(m_editOstPath->text())); }

void CCorvaneFileSettingDlg::ApplyDetection(const CDetectResult& result) {
    m_strDetectedPath = result.status == DetectStatus::Ok ? m_editOstPath->text() : QString();
    if (result.nFileType != 0) m_cmbFileType->setCurrentIndex(FileTypeIndex(result.nFileType));
    if (result.status == DetectStatus::NoVersion) m_cmbFileType->setCurrentIndex(0);
    if (result.nEncryption >= 0) m_cmbEncryption->setCurrentIndex(EncryptionIndex(result.nEncryption));
    if (result.status == DetectStatus::NoEncryption)
        m_cmbEncryption->setCurrentIndex(EncryptionIndex(kEncNone));
    if (result.status != DetectStatus::Ok) {
        m_bDetectFailed = 1;
        Notice(DetectMessage(result.status));
        return;
    }
    // A header found away from the start: the scan must handle the shift to read the file.
    // Said, as a damaged header is, so that the ticked box does not change unexplained.
    if (result.llHeaderOffset != 0) {
        m_chkAlignment->setChecked(true);
        Notice(ShiftMessage(result.llHeaderOffset));
    }
    if (result.bFromPages) {
        // Standard mode reads the header; without one only the page scan can read the file.
        const bool bModeChanged = result.bHeaderMissing &&
                                  m_cmbRecoveryMode->currentIndex() == RecoveryModeIndex(kModeStandard);
        if (bModeChanged) m_cmbRecoveryMode->setCurrentIndex(RecoveryModeIndex(kModeAdvanced));
        Notice(FromPagesMessage(result.bHeaderMissing, bModeChanged));
    }
}

void CCorvaneFileSettingDlg::OnBrowseTempFolder() {
    const QString chosen = (m_fnChooseTempFolder ? m_fnChooseTempFolder() : QString()).trimmed();
    if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) {
        Notice(kBadWorkFolder);
        return;
    }
    m_editTempPath->setText(chosen);
}

void CCorvaneFileSettingDlg::OnOK() {
    // Built up step by step and committed only when every check has passed, so a refused
    // OK, and a Cancel after it, change nothing in the application.
    CScanSettings s = CScanSettings::FromApp(m_app);
    const QString ostPath = m_editOstPath->text();
    if (!PathExists(ostPath)) {
        Notice(kBadOstPath);
        return;
    }
    // A folder, an unreadable or an empty file cannot be scanned in any mode: said once,
    // here, with its own reason, whatever its name.
    if (const PathProblem problem = CheckOstFile(ostPath); problem != PathProblem::None) {
        Notice(PathProblemMessage(problem));
        return;
    }
    // The content decides: a mailbox is taken under any name.
    if (!IsOstPathAcceptable(ostPath)) {
        Notice(kBadOstPath);
        return;
    }
    s.strOstFilePath = ostPath;
    const QString tempPath = m_editTempPath->text();
    if (!PathExists(tempPath)) {
        Notice(BadTempPathText(tempPath));
        return;
    }
    s.strTempPath = tempPath;
    // A combo box without a selection leaves its setting as it was.
    if (int mode = RecoveryModeFromIndex(m_cmbRecoveryMode->currentIndex()); mode > 0)
        s.nRecoveryMode = mode;
    s.bHandleAlignment = m_chkAlignment->isChecked() ? 1 : 0;
    if (!m_chkAutoDetect->isChecked()) {
        Notice(kCheckDetails);
    } else if (ostPath != m_strDetectedPath) {
        // A path typed or pasted into the box was never detected: with "Auto Detect"
        // ticked, the file type and encryption of this file are found now, or the user
        // chooses them (the box is unticked, as after a browse whose detection failed).
        m_bDetectFailed = 0;
        OnAutoDetect();
        if (m_bDetectFailed == 1) {
            m_chkAutoDetect->setChecked(false);
            return;
        }
    }
    if (int type = FileTypeFromIndex(m_cmbFileType->currentIndex()); type > 0) s.nOstFileType = type;
    if (int enc = EncryptionFromIndex(m_cmbEncryption->currentIndex()); enc >= 0)
        s.nEncryptionType = enc;
    if (m_cmbEncryption->currentIndex() == EncryptionIndex(kEncHigh) &&
        m_cmbRecoveryMode->currentIndex() == RecoveryModeIndex(kModeDeep)) {
        Notice(kDeepHigh);
        return;
    }
    s.bNonEnglishChars = m_chkNonEnglish->isChecked() ? 1 : 0;
    m_result = s;
    m_result.CommitTo(m_app);
    accept();
}

void CCorvaneFileSettingDlg::OnCancel() { reject(); }

}  // namespace qv::ui
