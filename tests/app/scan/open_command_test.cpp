// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// The Open command in the real main window with the real engine: its refusals, the log of
// a scan, the folder tree or the Deep item list of built files and of the real OST
// samples in all three modes, and Stop during a scan. The settings dialog is answered by
// the test; message boxes by a test notifier.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "app/browse/file_view.h"
#include "app/browse/grid_ctrl.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_bar.h"
#include "app/shell/ribbon_commands.h"
#include "app/scan/file_setting_dlg.h"
#include "app/scan/open_command.h"
#include "app/preview/output_wnd.h"
#include "app/scan/scan_worker.h"
#include "app/shell/single_instance.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/scan_notice_util.h"
#include "tests/app/util/test_notifier.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

using qvuitest::CorpusDir;

struct Program : qvuitest::ScanNoticeProgram {
    bool dialogShown = false;

    Program() {
        open->m_fnRunDialog = [this] {
            dialogShown = true;
            next.CommitTo(*app);
            return true;
        };
    }
    QString Build(const QString& name, const qvfix::Model& m, qvfix::Layout layout,
                  qvfix::Encoding encoding = qvfix::Encoding::None) {
        const QString path = Path(name);
        qvfix::Build(m, {.layout = layout, .encoding = encoding}).Write(path.toStdString());
        return path;
    }
    bool WaitIdle(int ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (app->Jobs().IsActive() && t.elapsed() < ms) QTest::qWait(5);
        QCoreApplication::processEvents();
        return !app->Jobs().IsActive();
    }
    QStringList Log() const { return dynamic_cast<COutputWnd*>(frame->GetOutputWnd())->LogLines(); }
    QTreeWidget* Tree() const { return FileView(*frame)->GetTree(); }
    int Rows() const { return ItemGrid(*frame)->GetRowCount(); }
    // Folder texts with their message counts, depth first below an item.
    static void Walk(QTreeWidgetItem* item, const QString& prefix, QMap<QString, qint64>& out) {
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* c = item->child(i);
            const QString path = prefix + "/" + c->text(0);
            out.insert(path, CFileView::MessageCountOfItem(c));
            Walk(c, path, out);
        }
    }
    QMap<QString, qint64> Folders() const {
        QMap<QString, qint64> out;
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i) Walk(Tree()->topLevelItem(i), "", out);
        return out;
    }
    // The count of the first folder whose path ends in name, -1 when there is none.
    qint64 CountOf(const QString& name) const {
        const auto folders = Folders();
        for (auto it = folders.begin(); it != folders.end(); ++it)
            if (it.key().endsWith("/" + name)) return it.value();
        return -1;
    }
};

qvfix::Model MailModel(int inbox = 2) {
    qvfix::Model m;
    auto& in = m.AddFolder(u"Inbox");
    for (int i = 0; i < inbox; ++i)
        in.messages.push_back(qvfix::Mail(u"Mail " + std::u16string(1, char16_t(u'A' + i)), u"Body"));
    auto& sent = m.AddFolder(u"Sent Items");
    sent.messages.push_back(qvfix::Mail(u"Sent one", u"Body"));
    return m;
}

const QStringList kStandardLines{"OST file recovery starts in Standard mode.",
                                 "Checking ost file integrity....",
                                 "Reading ost file header....",
                                 "Creating folder structure for ost file....",
                                 "Parsing file....",
                                 "Loading file attributes....",
                                 "Generating folder structure for corrupt ost file.....",
                                 "Displaying folder structure in tree control....",
                                 scan_text::kCompleted};

}  // namespace

class OpenCommandTest : public QObject {
    Q_OBJECT
private slots:
    void enginesByFileType() {
        auto ansi = COpenCommand::MakeEngine(kFileAnsi);
        auto unicode = COpenCommand::MakeEngine(kFileUnicode);
        QVERIFY(dynamic_cast<qv::Pst32Class*>(ansi.get()));
        QVERIFY(!dynamic_cast<qv::Pst32Class*>(unicode.get()));
    }

    // Refused before anything is cleared: the previous log, tree and engine stay.
    void refusals_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("encryption");
        QTest::addColumn<QString>("notice");
        QTest::newRow("missing file") << false << 1 << 1 << kNoOstFile;
        QTest::newRow("deep with high") << true << 3 << 2 << kDeepNoHigh;
        QTest::newRow("deep with 4 KB pages") << true << 3 << 3 << kDeepNoDeflect;
    }
    void refusals() {
        QFETCH(bool, exists);
        QFETCH(int, mode);
        QFETCH(int, encryption);
        QFETCH(QString, notice);
        Program p;
        const QString file = p.Build("box.ost", MailModel(), qvfix::Layout::Unicode512);
        QVERIFY(p.Scan(file, kModeStandard, kFileUnicode, kEncNone));
        const QStringList log = p.Log();
        qv::PstClass* engine = p.frame->Engine();
        QVERIFY(engine);
        QCOMPARE(p.Tree()->topLevelItemCount(), 1);
        p.Scan(exists ? file : p.Path("gone.ost"), mode, kFileUnicode, encryption);
        QCOMPARE(p.notifier->Texts(), QStringList{notice});
        QCOMPARE(p.Log(), log);
        QCOMPARE(p.frame->Engine(), engine);
        QCOMPARE(p.frame->ScanSettings().nRecoveryMode, int(kModeStandard));
        QCOMPARE(p.Tree()->topLevelItemCount(), 1);
    }

    // Through the real settings dialog: a mailbox is taken by its content whatever its
    // name and scanned; a file that is no mailbox is refused with the path text and
    // nothing is cleared. While the scan's closing box is up, Stop is disabled.
    void dialogTakesMailboxesByContent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("mailbox");
        QTest::newRow(".pst") << "Outlook.pst" << true;
        QTest::newRow("renamed, no extension") << "mailbox" << true;
        QTest::newRow("no mailbox") << "notes.txt" << false;
    }
    void dialogTakesMailboxesByContent() {
        QFETCH(QString, name);
        QFETCH(bool, mailbox);
        Program p;
        const QString path = mailbox ? p.Build(name, MailModel(), qvfix::Layout::Unicode512, qvfix::Encoding::Permute)
                                     : p.Path(name);
        if (!mailbox) {
            QFile junk(path);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(4096, 'x'));
        }
        p.open->m_fnRunDialog = [&] {
            CCorvaneFileSettingDlg dlg(*p.app, p.frame);
            dlg.m_editTempPath->setText(p.dir.path());
            dlg.m_fnChooseOstFile = [&] { return path; };
            dlg.m_btnBrowseOst->click();
            dlg.m_chkAutoDetect->setChecked(true);
            dlg.m_btnOk->click();
            return dlg.result() == QDialog::Accepted;
        };
        p.frame->OnAppendLogLine("earlier line");
        int stopEnabledAtEnd = -1;
        p.notifier->onPresent = [&](const NoticeRequest& r) {
            if (r.text.startsWith(scan_text::kCompleted))
                stopEnabledAtEnd = p.frame->Ribbon()->Action(kCmdStop)->isEnabled() ? 1 : 0;
        };
        p.open->OnOpenOstFile();
        QVERIFY(p.WaitIdle());
        if (!mailbox) {
            // Said at the browse's detection and again at OK.
            const QString text = "Please select valid OST file path to continue the recovery process.";
            QCOMPARE(p.notifier->Texts(), QStringList({text, text}));
            QCOMPARE(p.Log(), QStringList{"earlier line"});
            QCOMPARE(p.frame->Engine(), nullptr);
            return;
        }
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
        QCOMPARE(stopEnabledAtEnd, 0);
        QCOMPARE(p.app->m_strOstFilePath, path);
        QCOMPARE(p.app->m_nEncryptionType, int(kEncCompressible));
        QCOMPARE(p.Log().value(0), path + " File is selected for recovery....");
        QCOMPARE(p.CountOf("Inbox"), qint64(2));
        QCOMPARE(p.CountOf("Sent Items"), qint64(1));
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Completed);
    }

    // A folder or an empty file chosen for recovery: one notice with the reason, and no
    // scan that could only fail after it.
    void badPathsRefusedBeforeTheScan_data() {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("notice");
        QTest::newRow("folder") << true
            << "The selected path is a folder, not a file. Please select an OST file to recover.";
        QTest::newRow("empty file") << false
            << "The selected file is empty (0 bytes) and holds nothing to recover. Please select "
               "another file to recover.";
    }
    void badPathsRefusedBeforeTheScan() {
        QFETCH(bool, folder);
        QFETCH(QString, notice);
        Program p;
        p.frame->OnAppendLogLine("earlier line");
        const QString path = p.Path("box.ost");
        if (folder)
            QVERIFY(QDir(p.dir.path()).mkpath("box.ost"));
        else
            QVERIFY(QFile(path).open(QIODevice::WriteOnly));
        p.Scan(path, kModeStandard, kFileUnicode, kEncNone);
        QCOMPARE(p.notifier->Texts(), QStringList{notice});
        QCOMPARE(p.Log(), QStringList{"earlier line"});
        QCOMPARE(p.frame->Engine(), nullptr);
    }

    // A file whose first 512 bytes were cut away: Standard, which needs the header, fails
    // and proposes Advanced with the type found in the pages; Advanced reads it with the
    // shift measured in the file, alignment box unticked, as the whole file reads. A file
    // with 512 bytes before it reads in Standard mode too.
    void shiftedFilesReadWithTheMeasuredShift() {
        Program p;
        const qvfix::BuiltFile built = qvfix::Build(MailModel(3), {.layout = qvfix::Layout::Unicode512,
                                                                   .encoding = qvfix::Encoding::Permute});
        QVERIFY(built.Write(p.Path("whole.ost").toStdString()));
        QVERIFY(p.Scan(p.Path("whole.ost"), kModeAdvanced, kFileUnicode, kEncCompressible));
        const auto want = p.Folders();
        QVERIFY(qvfix::WriteFile(p.Path("cut.ost").toStdString(), qvfix::Shift(built.bytes, -512)));
        QVERIFY(qvfix::WriteFile(p.Path("padded.ost").toStdString(), qvfix::Shift(built.bytes, 512)));

        QVERIFY(p.Scan(p.Path("cut.ost"), kModeStandard, kFileUnicode, kEncCompressible));
        QCOMPARE(p.notifier->Texts(),
                 QStringList{scan_text::kAborted +
                             " The file's index could not be read: select Advanced Mode, which "
                             "rebuilds it from the pages of the file, with file type "
                             "64-bit-version[UNICODE] and Compressible Encryption."});
        QVERIFY(p.Scan(p.Path("cut.ost"), kModeAdvanced, kFileUnicode, kEncCompressible));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
        QVERIFY(p.Log().contains("The content of the OST file is shifted by -512 bytes: it is read "
                                 "with this adjustment factor, measured in the file."));
        QCOMPARE(p.Folders(), want);
        QVERIFY(p.Scan(p.Path("padded.ost"), kModeStandard, kFileUnicode, kEncCompressible));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
        QVERIFY(p.Log().join('|').contains("shifted by 512 bytes"));
        QCOMPARE(p.CountOf("Inbox"), 3);
    }

    void cancelledDialogChangesNothing() {
        Program p;
        p.open->m_fnRunDialog = [] { return false; };
        p.frame->OnAppendLogLine("earlier line");
        p.open->OnOpenOstFile();
        QCOMPARE(p.Log(), QStringList{"earlier line"});
        QVERIFY(p.notifier->requests.isEmpty());
        QVERIFY(!p.app->Jobs().IsActive());
    }

    // Standard over built files of both Unicode layouts and every encoding: the log, the
    // folder tree under the file's path with message counts, the settings kept with the
    // result and the block-record file kept for the listing.
    void standardScanOfBuiltFiles_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("setting");
        QTest::addColumn<bool>("align");
        QTest::newRow("512 none") << int(qvfix::Layout::Unicode512) << 0 << 0 << false;
        QTest::newRow("512 permute, alignment") << int(qvfix::Layout::Unicode512) << 1 << 1 << true;
        QTest::newRow("512 cyclic") << int(qvfix::Layout::Unicode512) << 2 << 2 << false;
        QTest::newRow("4K") << int(qvfix::Layout::Unicode4K) << 0 << 3 << false;
    }
    void standardScanOfBuiltFiles() {
        QFETCH(int, layout);
        QFETCH(int, encoding);
        QFETCH(int, setting);
        QFETCH(bool, align);
        Program p;
        const QString file =
            p.Build("box.ost", MailModel(3), qvfix::Layout(layout), qvfix::Encoding(encoding));
        p.next.bHandleAlignment = align ? 1 : 0;
        QVERIFY(p.Scan(file, kModeStandard, kFileUnicode, setting));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
        const QStringList log = p.Log();
        QVERIFY(log.size() >= 2);
        QCOMPARE(log[0], file + " File is selected for recovery....");
        QVERIFY2(QRegularExpression(R"(^Corvane OST file Recovery process starts\.  [A-Z][a-z]{2}-\d{2}-\d{4}\(\d{2}-\d{2}-\d{2}-(AM|PM)\)$)")
                     .match(log[1]).hasMatch(),
                 qPrintable(log[1]));
        QStringList expected = kStandardLines;
        if (align) expected.insert(2, "Checking adjustment factor in ost file....");
        QCOMPARE(log.mid(2), expected);

        QCOMPARE(p.Tree()->topLevelItemCount(), 1);
        QCOMPARE(p.Tree()->topLevelItem(0)->text(0), file);
        QCOMPARE(p.CountOf("Inbox"), 3);
        QCOMPARE(p.CountOf("Sent Items"), 1);
        QCOMPARE(p.frame->CaptionBar()->text(), QString("Click on folder to see recovered emails."));
        QVERIFY(p.frame->ProgressBar()->isHidden());

        QVERIFY(p.frame->Engine());
        QVERIFY(p.frame->Engine()->m_fileOst.IsOpen());
        QVERIFY(fs::exists(fs::path(p.app->GetTempWorkFolder().toStdString()) / "stdTmp.txt"));
        QCOMPARE(p.frame->ScanSettings().strOstFilePath, file);
        QCOMPARE(p.frame->ScanSettings().nEncryptionType, setting);
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Completed);
        QCOMPARE(p.frame->Engine()->m_nCryptSetting.load(), setting);
        QCOMPARE(p.frame->Engine()->m_nFileType.load(), int(kFileUnicode));
        // The EML writers of this engine write their temporary files into the work folder.
        QCOMPARE(p.frame->Engine()->m_pathWorkFolder,
                 fs::path(p.app->GetTempWorkFolder().toStdU16String()));
        QCOMPARE(p.frame->Engine()->m_bEmlPlainTextBody.load(), 0);
        // The folders' message counts went to the engine for the listing.
        QVERIFY(!p.frame->Engine()->m_mapTreeItemNode.empty());
    }

    // The block-record file of a shown result survives the emptying of the work folder
    // (as before a preview), and goes with the engine at the next Open.
    void blockRecordFileHeldWhileShown() {
        Program p;
        const QString file = p.Build("box.ost", MailModel(), qvfix::Layout::Unicode512);
        QVERIFY(p.Scan(file, kModeStandard, kFileUnicode, kEncNone));
        const fs::path temp = fs::path(p.app->GetTempWorkFolder().toStdString()) / "stdTmp.txt";
        p.app->CleanTempWorkFolder();
        QVERIFY(fs::exists(temp));
        QVERIFY(p.Scan(file, kModeAdvanced, kFileUnicode, kEncNone));
        QVERIFY(!fs::exists(temp));
        QVERIFY(fs::exists(temp.parent_path() / "AdvTmp.txt"));
    }

    // Through the window on builder files: a file cut to half says so after the end text
    // (in Advanced with the step to Deep mode, in Deep too); Deep with another encoding than
    // the file's says it found nothing and names the file's settings.
    void partialResultsAreSaid() {
        Program p;
        const QString whole = p.Build("whole.ost", MailModel(40), qvfix::Layout::Unicode512);
        const QString cut = p.Path("half.ost");
        const std::uint64_t size = fs::file_size(whole.toStdString());
        fs::copy_file(whole.toStdString(), cut.toStdString());
        fs::resize_file(cut.toStdString(), size / 2);
        const QString cutText =
            QString("The file is cut short: %1 bytes are missing from its end.").arg(size - size / 2);
        QVERIFY(p.Scan(cut, kModeAdvanced, kFileUnicode, kEncNone));
        QCOMPARE(p.notifier->Texts().size(), 1);
        const QString advanced = p.notifier->Texts().front();
        QCOMPARE(p.Log().last(), advanced);
        // The half cut off may hold the name map: said in its own sentence.
        const QString named = " " + scan_text::kNamedFieldsLost;
        QString text = advanced;
        text.remove(named);
        QVERIFY2(text.startsWith(scan_text::kCompleted + " " + cutText), qPrintable(advanced));
        QVERIFY2(text.endsWith("select Deep Mode to search the whole file for items. " + scan_text::kDeepGivesLess),
                 qPrintable(advanced));
        QVERIFY(p.Scan(cut, kModeDeep, kFileUnicode, kEncNone));
        QCOMPARE(p.notifier->Texts().size(), 1);
        text = p.notifier->Texts().front();
        text.remove(named);
        QCOMPARE(text, scan_text::kDeepCompleted + " " + cutText);
        QVERIFY(p.Scan(whole, kModeDeep, kFileUnicode, kEncCompressible));
        QCOMPARE(p.notifier->Texts(),
                 QStringList{scan_text::kDeepCompleted +
                             " Nothing was found in the file: its pages show file type "
                             "64-bit-version[UNICODE] and No Encryption, select these and scan again."});
        // The whole file: the end text alone.
        QVERIFY(p.Scan(whole, kModeDeep, kFileUnicode, kEncNone));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kDeepCompleted});
        QVERIFY(p.Scan(whole, kModeAdvanced, kFileUnicode, kEncNone));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
    }

    void failedScanDiscardsEngine() {
        Program p;
        // A Unicode file scanned with the wrong encoding setting still opens; a file that
        // is no mailbox at all fails at the header.
        const QString junk = p.Path("junk.ost");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        QVERIFY(p.Scan(junk, kModeStandard, kFileUnicode, kEncNone));
        // Nothing in it shows a header or a page: no other mode reads it either, and the
        // notice says what the file is instead of sending the user to them.
        const QString text = scan_text::kAborted +
                             " No mailbox data was found in the file: it holds neither the header nor "
                             "any page of an OST or PST file.";
        QCOMPARE(p.notifier->Texts(), QStringList{text});
        QCOMPARE(p.Log().last(), text);
        QCOMPARE(p.frame->Engine(), nullptr);
        QCOMPARE(p.frame->CaptionBar()->text(), junk);  // the status keeps the path
        QCOMPARE(p.Tree()->topLevelItemCount(), 0);
        QVERIFY(p.frame->ProgressBar()->isHidden());
    }

    void advancedScanOfBuiltFile() {
        Program p;
        const QString file =
            p.Build("box.ost", MailModel(2), qvfix::Layout::Unicode512, qvfix::Encoding::Permute);
        QVERIFY(p.Scan(file, kModeAdvanced, kFileUnicode, kEncCompressible));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
        QCOMPARE(p.Log().mid(2, 2), (QStringList{"OST file recovery starts in Advanced mode.",
                                                 "Checking OST file integrity...."}));
        QCOMPARE(p.Tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* top = p.Tree()->topLevelItem(0);
        QCOMPARE(top->text(0), file);
        QVERIFY(top->childCount() >= 1);
        QCOMPARE(top->child(0)->text(0), QString("Lost & Found"));
        QCOMPARE(top->checkState(0), Qt::Checked);
        QCOMPARE(p.CountOf("Inbox"), 2);
        QCOMPARE(p.CountOf("Sent Items"), 1);
        QCOMPARE(p.frame->ScanSettings().nRecoveryMode, int(kModeAdvanced));
    }

    void deepScanOfBuiltFile_data() {
        QTest::addColumn<int>("encoding");
        QTest::newRow("none") << 0;
        QTest::newRow("compressible") << 1;
    }
    void deepScanOfBuiltFile() {
        QFETCH(int, encoding);
        Program p;
        const QString file = p.Build("box.ost", MailModel(4), qvfix::Layout::Unicode512,
                                     qvfix::Encoding(encoding));
        QVERIFY(p.Scan(file, kModeDeep, kFileUnicode, encoding));
        QCOMPARE(p.notifier->Texts(), QStringList{"Scanning process completed for selected OST file."});
        QCOMPARE(p.Log().mid(2), (QStringList{"OST file recovery starts in Deep mode.",
                                              "Checking OST file integrity....",
                                              "Displaying folder structure in tree control....",
                                              "Scanning process completed for selected OST file."}));
        // The five mails, each listed once, with their hit index as the row datum.
        QCOMPARE(p.Rows(), 5);
        QStringList subjects;
        for (int id = 0; id < p.Rows(); ++id) {
            const CGridRow* row = ItemGrid(*p.frame)->GetRowById(id);
            QVERIFY(row);
            subjects << row->cells[kColSubject].text;
            QVERIFY(row->datum >= 0 &&
                    std::size_t(row->datum) < p.frame->Engine()->m_vecCarvedHeaps.size());
        }
        subjects.sort();
        QCOMPARE(subjects, (QStringList{"Mail A", "Mail B", "Mail C", "Mail D", "Sent one"}));
        QCOMPARE(p.frame->CaptionBar()->text(), QString("Total email items found: [5]"));
        QCOMPARE(p.Tree()->topLevelItemCount(), 1);
        QTreeWidgetItem* top = p.Tree()->topLevelItem(0);
        QCOMPARE(top->text(0), file);
        QCOMPARE(top->childCount(), 1);
        QCOMPARE(top->child(0)->text(0), QString("Lost & Found[5]"));
        QVERIFY(top->child(0)->font(0).bold());
    }

    // The two real OST files in the three modes.
    void realOstFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("mode");
        const QString aspose = "/aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/SampleOstFile.ost";
        const QString groupdocs = "/groupdocs-parser__GroupDocs.Parser-for-.NET/Examples/"
                                  "GroupDocs.Parser.Examples.CSharp/Resources/SampleFiles/sample.ost";
        for (int mode : {1, 2, 3}) {
            QTest::addRow("SampleOstFile mode %d", mode) << aspose << mode;
            QTest::addRow("sample.ost mode %d", mode) << groupdocs << mode;
        }
    }
    void realOstFiles() {
        QFETCH(QString, file);
        QFETCH(int, mode);
        const QString path = CorpusDir() + file;
        if (!QFileInfo::exists(path)) QSKIP("sample files not present");
        Program p;
        QVERIFY(p.Scan(path, mode, kFileUnicode, kEncCompressible));
        QCOMPARE(p.Tree()->topLevelItemCount(), 1);
        QCOMPARE(p.Tree()->topLevelItem(0)->text(0), path);
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Completed);
        const bool aspose = file.contains("Aspose");
        if (mode == kModeDeep) {
            QCOMPARE(p.notifier->Texts(), QStringList{"Scanning process completed for selected OST file."});
            QVERIFY(p.Rows() > 0);
            QCOMPARE(p.Tree()->topLevelItem(0)->child(0)->text(0),
                     QString("Lost & Found[%1]").arg(p.Rows()));
            return;
        }
        // Advanced may add the count of the deleted items it lists whose data is gone.
        QCOMPARE(p.notifier->Texts().size(), 1);
        const QString completed = p.notifier->Texts().front();
        QVERIFY2(completed == scan_text::kCompleted ||
                     (mode == kModeAdvanced && completed.startsWith(scan_text::kCompleted + " ") &&
                      completed.endsWith(" listed item(s) have no readable data (deleted items whose data is gone): "
                                         "their rows show no details, and they cannot be previewed or saved.")),
                 qPrintable(completed));
        if (mode == kModeAdvanced)
            QCOMPARE(p.Tree()->topLevelItem(0)->child(0)->text(0), QString("Lost & Found"));
        // Counts as the scan driver reports them for the file's own indexes; Advanced
        // finds at least as much.
        if (aspose) {
            QVERIFY(p.CountOf("Inbox") >= 12);
            QVERIFY(p.CountOf("sub2") >= 29);
            QVERIFY(p.CountOf("Sent Items") >= 6);
            if (mode == kModeStandard) {
                QCOMPARE(p.CountOf("Inbox"), 12);
                // The scan driver's 45 folders count the file's own item too.
                QCOMPARE(p.Folders().size(), 44);
            }
        } else {
            QVERIFY(p.CountOf("Inbox") >= 1);
        }
    }

    // A picture of the main window after a scan, in the build folder, for people to look at.
    void pictureAfterScan() {
        Program p;
        const QString file = p.Build("box.ost", MailModel(3), qvfix::Layout::Unicode512);
        QVERIFY(p.Scan(file, kModeAdvanced, kFileUnicode, kEncNone));
        p.frame->resize(1100, 700);
        p.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(p.frame));
        p.Tree()->expandAll();
        QVERIFY(p.frame->grab().save(QStringLiteral(QV_BUILD_DIR) + "/quelvar-after-scan.png"));
        p.frame->hide();
    }

    // Stop while a long scan runs: Open is refused meanwhile, the part found stays, and
    // the user is told that the scan was stopped.
    void stopDuringScan() {
        Program p;
        qvfix::Model m;
        auto& in = m.AddFolder(u"Inbox");
        for (int i = 0; i < 3000; ++i) in.messages.push_back(qvfix::Mail(u"Mail", u"Body"));
        const QString file = p.Build("big.ost", m, qvfix::Layout::Unicode512);
        bool stopped = false;
        QObject::connect(&p.app->Services(), &CUiServices::ProgressState, p.frame,
                         [&](qint64, qint64 upper, qint64 pos, quint64) {
                             if (!stopped && upper > 0 && pos > 0) {
                                 stopped = true;
                                 p.app->Jobs().RequestStop();
                             }
                         });
        p.next.strOstFilePath = file;
        p.next.nRecoveryMode = kModeDeep;
        p.next.nOstFileType = kFileUnicode;
        p.next.nEncryptionType = kEncNone;
        p.open->OnOpenOstFile();
        QVERIFY(p.app->Jobs().IsActive());
        p.dialogShown = false;
        p.open->OnOpenOstFile();  // a second Open while the scan runs
        QVERIFY(!p.dialogShown);
        QCOMPARE(p.notifier->Texts().first(), QString("Please stop the running process to continue the process."));
        QVERIFY(p.WaitIdle());
        QVERIFY(stopped);
        const QString last = p.notifier->Texts().last();
        QVERIFY2(last.startsWith("Scanning process stopped for selected OST file before it was complete"),
                 qPrintable(last));
        QCOMPARE(p.Log().last(), last);
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Stopped);
        QVERIFY(p.frame->Engine());  // what was found stays browsable
        QVERIFY(p.Rows() < 3000);
    }
};

QTEST_MAIN(OpenCommandTest)
#include "open_command_test.moc"
