// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// The scan settings dialog: defaults, the combo boxes' values, the OK checks with their
// texts, nothing committed to the application unless OK is accepted, Auto Detect on built
// files of every layout and encoding and on real and junk files, the browse and finder
// paths, and Enter and Escape doing nothing. Message boxes are answered by a test notifier.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/scan/file_setting_dlg.h"
#include "app/shell/halberd_app.h"
#include "app/scan/ost_detect.h"
#include "app/scan/ost_path_check.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/file_dialog_probe.h"
#include "tests/app/util/test_notifier.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

const QString kBadOst = "Please select valid OST file path to continue the recovery process.";
const QString kBadTemp =
    "Please select valid temporary folder path to create temporary files during recovery process.";
const QString kCheckDetails =
    "Make sure that file details you select are correct, this setting helps in file recovery process.";
const QString kDeepHigh =
    "Deep mode recovery does not support high encryption type, please select another encryption "
    "type to continue the process.";
// A file in which neither a header nor pages of any layout are found: the text the
// detection has always given, and after it why.
const QString kNoInfo =
    "Unable to get file information. Please select it manually. Neither an OST or PST header nor "
    "pages of an OST or PST file were found in it: it may not be an OST or PST file.";
const QString kInUse = "File is already in use, please select another file to recover.";
const QString kFolder = "The selected path is a folder, not a file. Please select an OST file to recover.";
const QString kNoPermission =
    "The selected file cannot be read: you have no permission to read it. Please change its "
    "permissions or select another file to recover.";
const QString kEmpty =
    "The selected file is empty (0 bytes) and holds nothing to recover. Please select another file "
    "to recover.";

// The sample files: the build's corpus folder, or QV_CORPUS_DIR from the environment (a
// worktree lies elsewhere than the main checkout).
using qvuitest::CorpusDir;
const QString kSampleOst =
    CorpusDir() + "/aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/SampleOstFile.ost";
const QString kAnsiPst = CorpusDir() + "/emk__pstsdk/test/sample2.pst";
const QString kJunkPst = CorpusDir() +
    "/hughbe__PstReader/Tests/PstReaderTests/Resources/jashmenn/pst.rb/albert_meyers_000.pst";

struct Fixture {
    QTemporaryDir dir;
    CTestNotifier* notifier = nullptr;
    std::unique_ptr<CHalberdApp> app;

    Fixture() {
        auto n = std::make_unique<CTestNotifier>();
        notifier = n.get();
        app = std::make_unique<CHalberdApp>(std::move(n));
        // Settings as an earlier scan left them.
        app->m_strOstFilePath = "/earlier/box.ost";
        app->m_strTempPath = "/earlier/tmp";
        app->m_nRecoveryMode = 2;
        app->m_nOstFileType = 2;
        app->m_nEncryptionType = 0;
        app->m_bHandleAlignment = 1;
        app->m_bNonEnglishChars = 0;
    }
    QString Path(const QString& name) const { return dir.path() + "/" + name; }
    QString Touch(const QString& name) const {
        std::ofstream(Path(name).toStdString()) << "x";
        return Path(name);
    }
    QString Built(const QString& name, qvfix::Layout layout, qvfix::Encoding encoding) const {
        qvfix::Model m;
        m.AddFolder(u"Inbox").messages.push_back(qvfix::Mail(u"Hello", u"Body"));
        qvfix::Build(m, {.layout = layout, .encoding = encoding}).Write(Path(name).toStdString());
        return Path(name);
    }
    // The layout and block encoding a file must have for detection to choose these
    // file-type and encryption indices.
    static qvfix::Layout LayoutFor(int typeIndex, int encIndex) {
        if (typeIndex == 0) return qvfix::Layout::Ansi;
        return encIndex == 3 ? qvfix::Layout::Unicode4K : qvfix::Layout::Unicode512;
    }
    static qvfix::Encoding EncodingFor(int encIndex) {
        return encIndex == 0 ? qvfix::Encoding::Permute
               : encIndex == 1 ? qvfix::Encoding::Cyclic
                               : qvfix::Encoding::None;
    }
    // A corpus file under a name the dialog accepts; linked, never copied.
    QString Linked(const QString& target, const QString& name) const {
        QFile::link(target, Path(name));
        return Path(name);
    }
};

}  // namespace

class FileSettingDlgTest : public QObject {
    Q_OBJECT
private slots:
    void defaults() {
        Fixture f;
        // The system's temporary folder as the scans take it: /tmp without TMPDIR (TMPDIR
        // as given: the work folder test).
        const QByteArray tmpdir = qgetenv("TMPDIR");
        qunsetenv("TMPDIR");
        CCorvaneFileSettingDlg dlg(*f.app);
        if (!tmpdir.isNull()) qputenv("TMPDIR", tmpdir);
        QCOMPARE(dlg.windowTitle(), QString("Select Corrupted OST file"));
        QVERIFY(dlg.m_editOstPath->text().isEmpty());
        QCOMPARE(dlg.m_editTempPath->text(), QString("/tmp/"));
        auto items = [](QComboBox* c) {
            QStringList l;
            for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
            return l;
        };
        QCOMPARE(items(dlg.m_cmbRecoveryMode),
                 (QStringList{"Standard Mode", "Advanced Mode", "Deep Mode"}));
        QCOMPARE(items(dlg.m_cmbFileType),
                 (QStringList{"32-bit-version[ANSI]", "64-bit-version[UNICODE]"}));
        QCOMPARE(items(dlg.m_cmbEncryption),
                 (QStringList{"Compressible Encryption", "High Encryption", "No Encryption",
                              "Deflect Encryption"}));
        for (QComboBox* c : {dlg.m_cmbRecoveryMode, dlg.m_cmbFileType, dlg.m_cmbEncryption})
            QCOMPARE(c->currentIndex(), 0);
        QVERIFY(dlg.m_chkAutoDetect->isChecked());
        QVERIFY(dlg.m_chkNonEnglish->isChecked());
        QVERIFY(!dlg.m_chkAlignment->isChecked());
        QCOMPARE(dlg.m_chkAlignment->text(), QString("Handle Alignment errors in OST files"));
        QCOMPARE(dlg.m_chkNonEnglish->text(), QString("Support Non-english characters"));
        QCOMPARE(dlg.m_btnFindOst->toolTip(), QString("Search file(s)..."));
        QCOMPARE(dlg.m_btnInfoFileType->toolTip(), QString("Select OST file as ANSI or UNICODE."));
        QCOMPARE(dlg.m_btnInfoEncryption->toolTip(), QString("Select OST file encryption."));
        QVERIFY(dlg.m_btnInfoMode->toolTip().startsWith("Standard Recovery Mode:(Fastest mode)"));
        // The recovery-mode info button's click sets its other wording.
        dlg.m_btnInfoMode->click();
        QCOMPARE(dlg.m_btnInfoMode->toolTip(),
                 QString("Standard Recovery Mode(Fastest mode), Advanced Mode(Handle moderate "
                         "corruption), Deep Mode(Handle severely corrupt OST files)"));
        QVERIFY(f.notifier->requests.isEmpty());
    }

    // The Open dialog's name box starts empty and "All Files" lets a renamed mailbox be
    // picked; the filters read as file dialogs' filters do.
    void openDialogFilters() {
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        const qvuitest::SeenFileDialog seen = qvuitest::ProbeFileDialog([&dlg] { dlg.m_fnChooseOstFile(); });
        QVERIFY(seen.bFound);
        QCOMPARE(seen.filters, QStringList({"OST and PST Files (*.ost *.OST *.pst *.PST)", "All Files (*)"}));
        QCOMPARE(seen.name, QString());
    }

    void comboIndexToValue() {
        // The encryption list is not in value order: index 2 is "no encryption" (0).
        QCOMPARE((QList<int>{EncryptionFromIndex(0), EncryptionFromIndex(1), EncryptionFromIndex(2),
                             EncryptionFromIndex(3), EncryptionFromIndex(4), EncryptionFromIndex(-1)}),
                 (QList<int>{1, 2, 0, 3, -1, -1}));
        for (int v = 0; v <= 3; ++v) QCOMPARE(EncryptionFromIndex(EncryptionIndex(v)), v);
        QCOMPARE((QList<int>{RecoveryModeFromIndex(0), RecoveryModeFromIndex(1),
                             RecoveryModeFromIndex(2), RecoveryModeFromIndex(3)}),
                 (QList<int>{1, 2, 3, -1}));
        QCOMPARE((QList<int>{FileTypeFromIndex(0), FileTypeFromIndex(1), FileTypeFromIndex(2)}),
                 (QList<int>{1, 2, -1}));
        QCOMPARE(FileTypeIndex(2), 1);
        QCOMPARE(RecoveryModeIndex(3), 2);
    }

    // OK: each refusal keeps the dialog open and commits nothing; an accepted OK commits
    // every setting, from the combo indices.
    void okTable_data() {
        QTest::addColumn<QString>("ostPath");   // a name under the fixture folder
        QTest::addColumn<bool>("ostExists");
        QTest::addColumn<bool>("tempExists");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("enc");
        QTest::addColumn<bool>("autoDetect");
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<int>>("values");  // mode, type, encryption after OK
        QTest::newRow("empty path") << "" << false << true << 0 << 0 << 0 << true
                                    << QStringList{kBadOst} << false << QList<int>{};
        // The content decides, not the name (files that are no mailbox: contentDecides).
        QTest::newRow("a mailbox named .pst") << "box.pst" << true << true << 0 << 0 << 0 << true
                                              << QStringList{} << true << QList<int>{1, 1, 1};
        QTest::newRow("a mailbox named .os") << "box.os" << true << true << 1 << 1 << 2 << true
                                             << QStringList{} << true << QList<int>{2, 2, 0};
        QTest::newRow("missing file") << "gone.ost" << false << true << 0 << 0 << 0 << true
                                      << QStringList{kBadOst} << false << QList<int>{};
        QTest::newRow("missing temp folder") << "box.ost" << true << false << 0 << 0 << 0 << true
                                             << QStringList{kBadTemp + " The temporary folder \"%1\" does not "
                                                                           "exist (No such file or directory)."}
                                             << false << QList<int>{};
        QTest::newRow("deep with high") << "box.ost" << true << true << 2 << 1 << 1 << true
                                        << QStringList{kDeepHigh} << false << QList<int>{};
        QTest::newRow("deep with high, no auto detect")
            << "box.ost" << true << true << 2 << 1 << 1 << false
            << QStringList{kCheckDetails, kDeepHigh} << false << QList<int>{};
        QTest::newRow("standard ansi compressible") << "box.ost" << true << true << 0 << 0 << 0 << true
                                                    << QStringList{} << true << QList<int>{1, 1, 1};
        QTest::newRow("advanced unicode none") << "BOX.OST" << true << true << 1 << 1 << 2 << true
                                               << QStringList{} << true << QList<int>{2, 2, 0};
        QTest::newRow("deep with deflect passes here")
            << "box.ost.bak" << true << true << 2 << 1 << 3 << true << QStringList{} << true
            << QList<int>{3, 2, 3};
        QTest::newRow("no auto detect warns and goes on")
            << "box.ost" << true << true << 0 << 1 << 1 << false << QStringList{kCheckDetails}
            << true << QList<int>{1, 2, 2};
    }
    void okTable() {
        QFETCH(QString, ostPath);
        QFETCH(bool, ostExists);
        QFETCH(bool, tempExists);
        QFETCH(int, mode);
        QFETCH(int, type);
        QFETCH(int, enc);
        QFETCH(bool, autoDetect);
        QFETCH(QStringList, notices);
        QFETCH(bool, accepted);
        QFETCH(QList<int>, values);
        Fixture f;
        const CScanSettings before = CScanSettings::FromApp(*f.app);
        CCorvaneFileSettingDlg dlg(*f.app);
        const QString path = ostPath.isEmpty() ? QString() : f.Path(ostPath);
        // A file of the layout the row chooses: with "Auto Detect" ticked, OK detects the
        // typed path and finds the same choice.
        if (ostExists) f.Built(ostPath, Fixture::LayoutFor(type, enc), Fixture::EncodingFor(enc));
        dlg.m_editOstPath->setText(path);
        dlg.m_editTempPath->setText(tempExists ? f.dir.path() : f.Path("no-such-folder"));
        dlg.m_cmbRecoveryMode->setCurrentIndex(mode);
        dlg.m_cmbFileType->setCurrentIndex(type);
        dlg.m_cmbEncryption->setCurrentIndex(enc);
        dlg.m_chkAutoDetect->setChecked(autoDetect);
        dlg.m_chkAlignment->setChecked(true);
        dlg.m_chkNonEnglish->setChecked(false);
        dlg.m_btnOk->click();
        // A missing temporary folder is named: %1.
        for (QString& notice : notices) notice.replace("%1", f.Path("no-such-folder"));
        QCOMPARE(f.notifier->Texts(), notices);
        QCOMPARE(dlg.result() == QDialog::Accepted, accepted);
        if (!accepted) {
            QVERIFY(CScanSettings::FromApp(*f.app) == before);
            return;
        }
        QCOMPARE(f.app->m_strOstFilePath, path);
        QCOMPARE(f.app->m_strTempPath, f.dir.path());
        QCOMPARE((QList<int>{f.app->m_nRecoveryMode, f.app->m_nOstFileType, f.app->m_nEncryptionType}),
                 values);
        QCOMPARE(f.app->m_bHandleAlignment, 1);
        QCOMPARE(f.app->m_bNonEnglishChars, 0);
        QVERIFY(dlg.Result() == CScanSettings::FromApp(*f.app));
    }

    // A folder whose name holds ".ost" passes the name test, as any existing path does.
    void ostInFolderNamePasses() {
        Fixture f;
        QVERIFY(QDir(f.dir.path()).mkpath("my.ost"));
        std::ofstream((f.Path("my.ost") + "/box.pst").toStdString()) << "x";
        QVERIFY(IsOstPathAcceptable(f.Path("my.ost") + "/box.pst"));
        QVERIFY(!IsOstPathAcceptable(f.Path("my.ost") + "/gone.pst"));
    }

    // The content decides, not the name: a mailbox under any name is taken (detected at
    // Auto Detect, accepted at OK); a file that is no mailbox and whose name does not say
    // OST keeps the text such a path always got, at Auto Detect and at OK.
    void contentDecides_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("mailbox");
        for (const char* name : {"Outlook.pst", "renamed", "backup.dat"}) {
            QTest::addRow("mailbox %s", name) << QString(name) << true;
            QTest::addRow("no mailbox %s", name) << QString(name) << false;
        }
    }
    void contentDecides() {
        QFETCH(QString, name);
        QFETCH(bool, mailbox);
        Fixture f;
        const QString path = mailbox ? f.Built(name, qvfix::Layout::Ansi, qvfix::Encoding::Cyclic) : f.Path(name);
        if (!mailbox) std::ofstream(path.toStdString()) << "<html><body>not a mailbox</body></html>";
        QCOMPARE(IsRecognisedMailbox(path), mailbox);
        QCOMPARE(IsOstPathAcceptable(path), mailbox);
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_editTempPath->setText(f.dir.path());
        dlg.m_fnChooseOstFile = [&] { return path; };
        dlg.m_btnBrowseOst->click();
        if (mailbox) {
            QVERIFY2(f.notifier->requests.isEmpty(), qPrintable(f.notifier->Texts().join('|')));
            QCOMPARE(dlg.m_cmbFileType->currentIndex(), 0);
            QCOMPARE(dlg.m_cmbEncryption->currentIndex(), 1);
        } else {
            QCOMPARE(f.notifier->Texts(), QStringList{kBadOst});
        }
        f.notifier->Clear();
        dlg.m_chkAutoDetect->setChecked(true);
        dlg.m_btnOk->click();
        QCOMPARE(dlg.result() == QDialog::Accepted, mailbox);
        QCOMPARE(f.notifier->Texts(), mailbox ? QStringList{} : QStringList{kBadOst});
        if (mailbox) QCOMPARE(f.app->m_strOstFilePath, path);
    }

    // A refused OK followed by Cancel: the application keeps the settings it had.
    void refusedOkThenCancelCommitsNothing() {
        Fixture f;
        const CScanSettings before = CScanSettings::FromApp(*f.app);
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_editOstPath->setText(f.Built("box.ost", qvfix::Layout::Ansi, qvfix::Encoding::None));
        dlg.m_editTempPath->setText(f.dir.path());
        dlg.OnAutoDetect();  // detection changes the boxes only
        QCOMPARE(dlg.m_cmbFileType->currentIndex(), 0);
        QCOMPARE(dlg.m_cmbEncryption->currentIndex(), 2);
        dlg.m_cmbRecoveryMode->setCurrentIndex(2);
        dlg.m_cmbEncryption->setCurrentIndex(1);
        dlg.m_btnOk->click();
        QCOMPARE(f.notifier->Texts(), QStringList{kDeepHigh});
        QVERIFY(CScanSettings::FromApp(*f.app) == before);
        dlg.m_btnCancel->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(CScanSettings::FromApp(*f.app) == before);
    }

    void autoDetectBuiltFiles_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<int>("encIndex");
        using L = qvfix::Layout;
        using E = qvfix::Encoding;
        const struct {
            L layout;
            E enc;
            int type, encIndex;
        } cases[] = {
            {L::Ansi, E::None, 0, 2},       {L::Ansi, E::Permute, 0, 0},
            {L::Ansi, E::Cyclic, 0, 1},     {L::Unicode512, E::None, 1, 2},
            {L::Unicode512, E::Permute, 1, 0}, {L::Unicode512, E::Cyclic, 1, 1},
            // The 4 KB layout is its own setting (it has no block encoding; a stray
            // encoding byte in its header is the header tests' case).
            {L::Unicode4K, E::None, 1, 3},
        };
        for (const auto& c : cases)
            QTest::addRow("%s %s", qvfix::LayoutName(c.layout), qvfix::EncodingName(c.enc))
                << int(c.layout) << int(c.enc) << c.type << c.encIndex;
    }
    void autoDetectBuiltFiles() {
        QFETCH(int, layout);
        QFETCH(int, encoding);
        QFETCH(int, typeIndex);
        QFETCH(int, encIndex);
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        // Start from the other choices, so that detection has to change them.
        dlg.m_cmbFileType->setCurrentIndex(1 - typeIndex);
        dlg.m_cmbEncryption->setCurrentIndex((encIndex + 1) % 4);
        dlg.m_editOstPath->setText(
            f.Built("box.ost", qvfix::Layout(layout), qvfix::Encoding(encoding)));
        dlg.OnAutoDetect();
        QVERIFY2(f.notifier->requests.isEmpty(), qPrintable(f.notifier->Texts().join('|')));
        QCOMPARE(dlg.m_bDetectFailed, 0);
        QCOMPARE(dlg.m_cmbFileType->currentIndex(), typeIndex);
        QCOMPARE(dlg.m_cmbEncryption->currentIndex(), encIndex);
    }

    void autoDetectRealAndJunkFiles_data() {
        QTest::addColumn<QString>("target");  // empty: made by the test
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<int>("encIndex");
        QTest::addColumn<QString>("message");
        QTest::newRow("real Unicode OST") << kSampleOst << "" << 1 << 0 << "";
        QTest::newRow("real ANSI file") << kAnsiPst << "ansi.ost" << 0 << 0 << "";
        QTest::newRow("HTML page") << kJunkPst << "junk.ost" << -1 << -1 << kNoInfo;
        QTest::newRow("empty file") << "" << "empty.ost" << -1 << -1 << kEmpty;
        QTest::newRow("folder") << "" << "folder.ost" << -1 << -1 << kFolder;
        QTest::newRow("no .ost") << "" << "box.pst" << -1 << -1 << kBadOst;
        QTest::newRow("missing") << "" << "gone.ost" << -1 << -1 << kBadOst;
    }
    void autoDetectRealAndJunkFiles() {
        QFETCH(QString, target);
        QFETCH(QString, name);
        QFETCH(int, typeIndex);
        QFETCH(int, encIndex);
        QFETCH(QString, message);
        if (!target.isEmpty() && !QFileInfo::exists(target)) QSKIP("sample files not present");
        Fixture f;
        QString path = target;
        if (!name.isEmpty()) {
            if (!target.isEmpty())
                path = f.Linked(target, name);
            else if (name == "folder.ost")
                path = (QDir(f.dir.path()).mkpath(name), f.Path(name));
            else if (name == "empty.ost")
                path = (std::ofstream(f.Path(name).toStdString()), f.Path(name));
            else if (name == "box.pst")
                path = f.Touch(name);  // a file that is no mailbox
            else
                path = f.Path(name);
        }
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_cmbFileType->setCurrentIndex(1);
        dlg.m_cmbEncryption->setCurrentIndex(1);
        dlg.m_editOstPath->setText(path);
        dlg.OnAutoDetect();
        if (message.isEmpty()) {
            QVERIFY2(f.notifier->requests.isEmpty(), qPrintable(f.notifier->Texts().join('|')));
            QCOMPARE(dlg.m_cmbFileType->currentIndex(), typeIndex);
            QCOMPARE(dlg.m_cmbEncryption->currentIndex(), encIndex);
        } else {
            QCOMPARE(f.notifier->Texts(), QStringList{message});
            QCOMPARE(dlg.m_bDetectFailed, 1);
            // Nothing found: the boxes keep the user's choice.
            QCOMPARE(dlg.m_cmbFileType->currentIndex(), 1);
            QCOMPARE(dlg.m_cmbEncryption->currentIndex(), 1);
        }
        // Detection never writes the application's settings.
        QCOMPARE(f.app->m_nOstFileType, 2);
        QCOMPARE(f.app->m_nEncryptionType, 0);
    }

    // A header zeroed or cut away: the pages give type and encryption, the dialog says
    // so, and Standard mode (which reads the header) gives way to Advanced. A file with 512
    // bytes before it keeps its header, found where the content moved.
    void autoDetectDamagedHeaders_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("damage");  // 0 header zeroed, 1 first 512 bytes cut, 2 512 prepended
        QTest::addColumn<int>("typeIndex");
        QTest::addColumn<int>("encIndex");
        using L = qvfix::Layout;
        using E = qvfix::Encoding;
        const struct {
            L layout;
            E enc;
            int type, encIndex;
        } files[] = {
            {L::Ansi, E::Cyclic, 0, 1},
            {L::Unicode512, E::Permute, 1, 0},
            {L::Unicode512, E::None, 1, 2},
            {L::Unicode4K, E::None, 1, 3},
        };
        for (const auto& f : files)
            for (int damage : {0, 1, 2})
                QTest::addRow("%s %s %s", qvfix::LayoutName(f.layout), qvfix::EncodingName(f.enc),
                              damage == 0 ? "zeroed" : damage == 1 ? "cut" : "prepended")
                    << int(f.layout) << int(f.enc) << damage << f.type << f.encIndex;
    }
    void autoDetectDamagedHeaders() {
        QFETCH(int, layout);
        QFETCH(int, encoding);
        QFETCH(int, damage);
        QFETCH(int, typeIndex);
        QFETCH(int, encIndex);
        Fixture f;
        qvfix::Model m;
        m.AddFolder(u"Inbox").messages.push_back(qvfix::Mail(u"Hello", u"Body"));
        qvfix::Bytes bytes = qvfix::Build(m, {.layout = qvfix::Layout(layout), .encoding = qvfix::Encoding(encoding)}).bytes;
        if (damage == 0) qvfix::ZeroRange(bytes, 0, 564);
        if (damage > 0) bytes = qvfix::Shift(bytes, damage == 1 ? -512 : 512);
        QVERIFY(qvfix::WriteFile(f.Path("box.ost").toStdString(), bytes));
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_cmbFileType->setCurrentIndex(1 - typeIndex);
        dlg.m_cmbEncryption->setCurrentIndex((encIndex + 1) % 4);
        dlg.m_fnChooseOstFile = [&] { return f.Path("box.ost"); };
        dlg.m_btnBrowseOst->click();
        QCOMPARE(dlg.m_bDetectFailed, 0);
        QVERIFY(dlg.m_chkAutoDetect->isChecked());
        QCOMPARE(dlg.m_cmbFileType->currentIndex(), typeIndex);
        QCOMPARE(dlg.m_cmbEncryption->currentIndex(), encIndex);
        if (damage == 2) {
            // Read with the shift, and said so: the ticked box does not change unexplained.
            QCOMPARE(f.notifier->Texts(), QStringList{ShiftMessage(512)});
            QVERIFY(f.notifier->Texts().first().contains("shifted by 512 bytes"));
            QVERIFY(dlg.m_chkAlignment->isChecked());
            QCOMPARE(dlg.m_cmbRecoveryMode->currentIndex(), 0);
            // OK takes the file with the adjustment.
            f.notifier->Clear();
            dlg.m_editTempPath->setText(f.dir.path());
            dlg.m_btnOk->click();
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            QVERIFY(f.notifier->requests.isEmpty());
            QCOMPARE(f.app->m_bHandleAlignment, 1);
            return;
        }
        QCOMPARE(f.notifier->Texts(),
                 QStringList{"The header of this file is damaged or missing: its file type and "
                             "encryption were found from its pages. Standard Mode needs the header, so "
                             "Advanced Mode, which rebuilds the folders from the pages, is selected."});
        QCOMPARE(dlg.m_cmbRecoveryMode->currentIndex(), 1);
        // Deep mode chosen before is left as it is.
        f.notifier->Clear();
        dlg.m_cmbRecoveryMode->setCurrentIndex(2);
        dlg.OnAutoDetect();
        QCOMPARE(dlg.m_cmbRecoveryMode->currentIndex(), 2);
        QCOMPARE(f.notifier->Texts(),
                 QStringList{"The header of this file is damaged or missing: its file type and "
                             "encryption were found from its pages."});
    }

    // Each kind of bad path gets its one true text, once: at Auto Detect after a browse,
    // and again only at an OK pressed on it, which keeps the dialog open. No "Make sure..."
    // follows and nothing is committed.
    void badPathKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("folder") << "folder" << kFolder;
        QTest::newRow("no permission") << "permission" << kNoPermission;
        QTest::newRow("empty file") << "empty" << kEmpty;
        QTest::newRow("opened elsewhere") << "busy" << kInUse;
    }
    void badPathKinds() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        Fixture f;
        const CScanSettings before = CScanSettings::FromApp(*f.app);
        QString path;
        if (kind == "folder") {
            QVERIFY(QDir(f.dir.path()).mkpath("box.ost"));
            path = f.Path("box.ost");
        } else if (kind == "empty") {
            path = (std::ofstream(f.Path("box.ost").toStdString()), f.Path("box.ost"));
        } else {
            path = f.Built("box.ost", qvfix::Layout::Unicode512, qvfix::Encoding::None);
        }
        // The tests run as root, whom no file mode keeps out: the open answers as for
        // another user.
        const int err = kind == "permission" ? EACCES : kind == "busy" ? ETXTBSY : 0;
        static int s_err = 0;
        s_err = err;
        auto* saved = g_pfnOpenForReading;
        if (err) g_pfnOpenForReading = [](const char*) { return s_err; };
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_editTempPath->setText(f.dir.path());
        dlg.m_fnChooseOstFile = [&] { return path; };
        dlg.m_btnBrowseOst->click();
        QCOMPARE(f.notifier->Texts(), QStringList{text});
        QVERIFY(!dlg.m_chkAutoDetect->isChecked());
        f.notifier->Clear();
        dlg.m_btnOk->click();
        QCOMPARE(f.notifier->Texts(), QStringList{text});
        QCOMPARE(dlg.result(), 0);
        QVERIFY(CScanSettings::FromApp(*f.app) == before);
        g_pfnOpenForReading = saved;
    }

    // A path typed or pasted into the box, with "Auto Detect" ticked: OK detects that
    // file before it accepts, whatever the combo boxes said.
    void okDetectsATypedPath_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QList<int>>("values");  // file type, encryption after OK
        using L = qvfix::Layout;
        using E = qvfix::Encoding;
        QTest::newRow("ANSI") << int(L::Ansi) << int(E::Permute) << QList<int>{1, 1};
        QTest::newRow("Unicode 512") << int(L::Unicode512) << int(E::None) << QList<int>{2, 0};
        QTest::newRow("Unicode 4 KB") << int(L::Unicode4K) << int(E::None) << QList<int>{2, 3};
    }
    void okDetectsATypedPath() {
        QFETCH(int, layout);
        QFETCH(int, encoding);
        QFETCH(QList<int>, values);
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_editTempPath->setText(f.dir.path());
        // A file detected earlier leaves its choice in the boxes...
        dlg.m_editOstPath->setText(f.Built("first.ost", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic));
        dlg.OnAutoDetect();
        QCOMPARE(dlg.m_cmbEncryption->currentIndex(), 1);
        // ...then another path is typed over it.
        dlg.m_editOstPath->setText(
            f.Built("typed.ost", qvfix::Layout(layout), qvfix::Encoding(encoding)));
        dlg.m_btnOk->click();
        QVERIFY2(f.notifier->requests.isEmpty(), qPrintable(f.notifier->Texts().join('|')));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE((QList<int>{f.app->m_nOstFileType, f.app->m_nEncryptionType}), values);
    }

    // A typed path that cannot be detected keeps the dialog open with the reason and
    // unticks "Auto Detect"; the next OK goes on with the user's own choice. A path
    // detected already is not read again, so a choice made after its detection stands.
    void okWithATypedPathThatCannotBeDetected() {
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_editTempPath->setText(f.dir.path());
        dlg.m_editOstPath->setText(f.Touch("junk.ost"));
        dlg.m_cmbFileType->setCurrentIndex(1);
        dlg.m_cmbEncryption->setCurrentIndex(2);
        dlg.m_btnOk->click();
        QCOMPARE(f.notifier->Texts(), QStringList{kNoInfo});
        QCOMPARE(dlg.result(), 0);
        QVERIFY(!dlg.m_chkAutoDetect->isChecked());
        QCOMPARE(f.app->m_strOstFilePath, QString("/earlier/box.ost"));
        dlg.m_btnOk->click();
        QCOMPARE(f.notifier->Texts(), (QStringList{kNoInfo, kCheckDetails}));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE((QList<int>{f.app->m_nOstFileType, f.app->m_nEncryptionType}), (QList<int>{2, 0}));

        Fixture g;
        CCorvaneFileSettingDlg again(*g.app);
        again.m_editTempPath->setText(g.dir.path());
        again.m_editOstPath->setText(g.Built("box.ost", qvfix::Layout::Ansi, qvfix::Encoding::None));
        again.OnAutoDetect();
        again.m_cmbEncryption->setCurrentIndex(0);  // the user's own choice after detection
        again.m_btnOk->click();
        QVERIFY(g.notifier->requests.isEmpty());
        QCOMPARE((QList<int>{g.app->m_nOstFileType, g.app->m_nEncryptionType}), (QList<int>{1, 1}));
    }

    // The dialog's boxes belong to the dialog while it is open, so they come up over it.
    void noticesBelongToTheOpenDialog() {
        Fixture f;
        QWidget window;
        window.show();
        CCorvaneFileSettingDlg dlg(*f.app, &window);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.m_editOstPath->setText(f.Path("gone.ost"));
        dlg.m_btnOk->click();
        QCOMPARE(f.notifier->Texts(), QStringList{kBadOst});
        QCOMPARE(f.notifier->owners, QList<QWidget*>{&dlg});
        dlg.close();
        // With no dialog open, a box belongs to the window the application names.
        f.notifier->SetOwner(&window);
        f.notifier->Notice("after");
        QCOMPARE(f.notifier->owners.last(), &window);
    }

    void browseRunsDetection() {
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        const QString good = f.Built("good.ost", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic);
        const QString junk = f.Touch("junk.ost");
        QString answer;
        dlg.m_fnChooseOstFile = [&] { return answer; };

        dlg.m_chkAutoDetect->setChecked(false);
        answer = good;
        dlg.m_btnBrowseOst->click();
        QCOMPARE(dlg.m_editOstPath->text(), good);
        QVERIFY(dlg.m_chkAutoDetect->isChecked());  // the browse ticks it
        QCOMPARE(dlg.m_cmbFileType->currentIndex(), 1);
        QCOMPARE(dlg.m_cmbEncryption->currentIndex(), 1);

        answer = junk;
        dlg.m_btnBrowseOst->click();
        QCOMPARE(f.notifier->Texts(), QStringList{kNoInfo});
        QVERIFY(!dlg.m_chkAutoDetect->isChecked());  // unticked after a failed detection

        answer.clear();  // cancelled: nothing changes
        dlg.m_btnBrowseOst->click();
        QCOMPARE(dlg.m_editOstPath->text(), junk);
        QCOMPARE(f.notifier->requests.size(), 1);
    }

    // A click on "Auto Detect" runs detection whether it ticks or unticks the box, and
    // the box keeps the state the click gave it.
    void autoDetectBoxClick() {
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.m_editOstPath->setText(f.Touch("junk.ost"));
        QTest::mouseClick(dlg.m_chkAutoDetect, Qt::LeftButton, {}, QPoint(5, dlg.m_chkAutoDetect->height() / 2));
        QVERIFY(!dlg.m_chkAutoDetect->isChecked());
        QCOMPARE(f.notifier->Texts(), QStringList{kNoInfo});
        dlg.m_editOstPath->setText(f.Built("box.ost", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic));
        QTest::mouseClick(dlg.m_chkAutoDetect, Qt::LeftButton, {}, QPoint(5, dlg.m_chkAutoDetect->height() / 2));
        QVERIFY(dlg.m_chkAutoDetect->isChecked());
        QCOMPARE(dlg.m_cmbEncryption->currentIndex(), 1);
        QCOMPARE(f.notifier->requests.size(), 1);
    }

    void finderPaths() {
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        std::optional<QString> answer;
        dlg.m_fnFindOstFiles = [&] { return answer; };
        dlg.m_btnFindOst->click();  // finder cancelled
        QVERIFY(dlg.m_editOstPath->text().isEmpty());

        answer = f.Path("gone.ost");
        dlg.m_btnFindOst->click();
        QCOMPARE(dlg.m_editOstPath->text(), f.Path("gone.ost"));
        QCOMPARE(f.notifier->Texts(),
                 QStringList{"Please select valid file path to continue the recovery process."});
        QVERIFY(dlg.m_chkAutoDetect->isChecked());

        // Unlike the browse, the finder leaves the box unticked when detection works.
        f.notifier->Clear();
        dlg.m_chkAutoDetect->setChecked(false);
        answer = f.Built("found.ost", qvfix::Layout::Ansi, qvfix::Encoding::None);
        dlg.m_btnFindOst->click();
        QVERIFY(f.notifier->requests.isEmpty());
        QVERIFY(!dlg.m_chkAutoDetect->isChecked());
        QCOMPARE(dlg.m_cmbEncryption->currentIndex(), 2);
    }

    void tempFolderBrowse() {
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        const QString original = dlg.m_editTempPath->text();
        QString answer;
        dlg.m_fnChooseTempFolder = [&] { return answer; };
        dlg.m_btnBrowseTemp->click();  // cancelled
        QCOMPARE(f.notifier->Texts(), QStringList{"Please select valid folder path."});
        answer = f.Touch("a-file");
        dlg.m_btnBrowseTemp->click();  // not a folder
        QCOMPARE(f.notifier->requests.size(), 2);
        QCOMPARE(dlg.m_editTempPath->text(), original);
        answer = "  " + f.dir.path() + " ";
        dlg.m_btnBrowseTemp->click();
        QCOMPARE(f.notifier->requests.size(), 2);  // no message for a folder taken
        QCOMPARE(dlg.m_editTempPath->text(), f.dir.path());
    }

    void enterAndEscapeDoNothing() {
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_editOstPath->setText(f.Built("box.ost", qvfix::Layout::Ansi, qvfix::Encoding::None));
        dlg.m_editTempPath->setText(f.dir.path());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        for (QWidget* w : QList<QWidget*>{dlg.m_editOstPath, dlg.m_cmbRecoveryMode,
                                          dlg.m_chkNonEnglish, dlg.m_btnOk, dlg.m_btnCancel, &dlg}) {
            w->setFocus();
            for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(w, Qt::Key(key));
        }
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QVERIFY(f.notifier->requests.isEmpty());
        QCOMPARE(f.app->m_strOstFilePath, QString("/earlier/box.ost"));
        // The close box ends it as Cancel does.
        dlg.close();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(f.app->m_strOstFilePath, QString("/earlier/box.ost"));
    }

    // A picture of the dialog in the build folder, for people to look at.
    void picture() {
        Fixture f;
        CCorvaneFileSettingDlg dlg(*f.app);
        dlg.m_editOstPath->setText("/home/user/mail/outlook.ost");
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.grab().save(QStringLiteral(QV_BUILD_DIR) + "/quelvar-settings-dialog.png"));
    }
};

QTEST_MAIN(FileSettingDlgTest)
#include "file_setting_dlg_test.moc"
