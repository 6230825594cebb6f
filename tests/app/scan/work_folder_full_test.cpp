// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// A temporary folder without room for the scan's block-record file (shown by a file-size
// limit, under which every write past it fails with EFBIG as on a full disk): the Standard
// and Advanced scans of a healthy builder file end with the abort text and then the
// temporary folder named, its lack of room and what to do, and nothing about the file (no
// index pages failed, no other mode or file type proposed). ostscan on the same file with
// the same limit fails with status 5, names the folder, and prints no warning line. With
// room again, the same scans complete. A temporary folder that cannot be written is said
// by its fault (under a plain file, not to be written by this user, read-only, full), the
// folder chosen or TMPDIR alike, with status 5 from ostscan's scan and snapshot load; no
// work folder is left behind by such a scan, nor by one the full folder ended.
#include <QProcess>
#include <QtTest>
#include <unistd.h>

#include "app/preview/output_wnd.h"
#include "app/scan/file_setting_dlg.h"
#include "app/scan/scan_worker.h"
#include "app/shell/work_folder.h"
#include "app/snapshot/snapshot_load_command.h"
#include "app/snapshot/snapshot_texts.h"
#include "tests/app/util/scan_notice_util.h"
#include "tests/platform/file_size_limit.h"
#include "tests/platform/tmpfs_mount.h"

using namespace qv::ui;
using namespace qvuitest;

namespace {

// Below what the block-record file of the file below takes (several KB in every layout).
constexpr rlim_t kLimit = 1024;

// What the notice and ostscan may not say of a file that is not at fault.
const QStringList kAboutTheFile = {"index", "page", "file type", "Advanced Mode", "Deep Mode", "damaged", "cut"};

}  // namespace

class WorkFolderFullTest : public QObject {
    Q_OBJECT
private slots:
    void aFullTemporaryFolderIsSaidAsSuch_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("mode");
        for (const auto& [name, l] : {std::pair{"ansi", qvfix::Layout::Ansi}, std::pair{"unicode512", qvfix::Layout::Unicode512},
                                      std::pair{"unicode4k", qvfix::Layout::Unicode4K}}) {
            QTest::addRow("%s standard", name) << int(l) << int(kModeStandard);
            QTest::addRow("%s advanced", name) << int(l) << int(kModeAdvanced);
        }
    }
    void aFullTemporaryFolderIsSaidAsSuch() {
        QFETCH(int, layout);
        QFETCH(int, mode);
        const auto l = qvfix::Layout(layout);
        ScanNoticeProgram p;
        const QString file = p.Path("box.ost");
        QVERIFY(qvfix::Build(InboxModel(40), {.layout = l, .encoding = EncodingFor(l)}).Write(file.toStdString()));
        {
            qvtest::FileSizeLimit limit(kLimit);
            QVERIFY(limit.Set());
            QVERIFY(p.Scan(file, mode, TypeOf(l), SettingOf(l)));
        }
        QCOMPARE(p.notifier->Texts().size(), 1);
        const QString notice = p.notifier->Texts().front();
        QVERIFY2(notice.startsWith(scan_text::kAborted + " The temporary folder \"" + p.dir.path() +
                                   "\" has no room left for the scan's temporary files; the OST file is not at fault: "
                                   "free some space there or select another temporary folder, and scan again."),
                 qPrintable(notice));
        const QString advice = notice.mid(scan_text::kAborted.size());
        for (const QString& word : kAboutTheFile) QVERIFY2(!advice.contains(word), qPrintable(notice));
        const QStringList log = dynamic_cast<COutputWnd*>(p.frame->GetOutputWnd())->LogLines();
        QCOMPARE(log.last(), notice);
        QVERIFY2(log.filter("failed their checks").isEmpty(), qPrintable(log.join('\n')));
        QVERIFY(p.frame->Engine() == nullptr);
        QVERIFY(!QFileInfo::exists(p.Path(kWorkFolderName)));

        // With room again the same scan completes.
        QVERIFY(p.Scan(file, mode, TypeOf(l), SettingOf(l)));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});

        // ostscan, with its temporary folder (TMPDIR) under the same limit.
        QProcess driver;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", p.dir.path());
        driver.setProcessEnvironment(env);
        driver.setChildProcessModifier([] { qvtest::LimitFileSize(kLimit); });
        const QString program = QStringLiteral(QV_OSTSCAN);
        if (program.isEmpty()) QSKIP("scan driver not built");
        driver.start(program, {"--mode", mode == kModeStandard ? "standard" : "advanced", file});
        QVERIFY(driver.waitForFinished(60000));
        const QString out = QString::fromUtf8(driver.readAllStandardOutput());
        const QString err = QString::fromUtf8(driver.readAllStandardError());
        QCOMPARE(driver.exitCode(), 5);
        QVERIFY2(!out.contains("warning\t"), qPrintable(out));
        QVERIFY2(err.contains("ostscan: the temporary folder " + p.dir.path() +
                              " has no room left for the scan's temporary files"),
                 qPrintable(err));
        QVERIFY2(err.contains("free some space there or choose another temporary folder"), qPrintable(err));
        QVERIFY2(!err.contains("Scanning process aborted"), qPrintable(err));
    }

    // A temporary folder that cannot take the scan's files, each fault said as it is: under
    // a plain file (ENOTDIR, for root too), one this user may not write (a plain user
    // only: root writes through permission bits), on a read-only file system and on a full
    // one (small tmpfs mounts: where mounting is allowed). The folder is the one chosen in
    // the settings dialog, or TMPDIR when none is chosen, which the dialog shows as it is
    // given; nothing is written anywhere else. ostscan's scan and snapshot load with that
    // TMPDIR say the same of it with status 5, and so does the window's snapshot load.
    void aTemporaryFolderThatCannotBeWrittenIsSaidAsSuch_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("kind");
        for (const auto& [name, mode] : {std::pair{"standard", kModeStandard}, std::pair{"advanced", kModeAdvanced}})
            for (const char* kind : {"under a file", "no access", "read-only", "full"})
                QTest::addRow("%s %s", name, kind) << int(mode) << QString::fromLatin1(kind);
    }
    void aTemporaryFolderThatCannotBeWrittenIsSaidAsSuch() {
        QFETCH(int, mode);
        QFETCH(QString, kind);
        const bool bRoot = ::geteuid() == 0;
        if (kind == "no access" && bRoot) QSKIP("root writes through a folder's permission bits");
        const bool bWasAtRoot = QFileInfo::exists(QStringLiteral("/") + kWorkFolderName);
        ScanNoticeProgram p;
        const QString file = p.Path("box.ost");
        const auto l = qvfix::Layout::Unicode512;
        QVERIFY(qvfix::Build(InboxModel(40), {.layout = l, .encoding = EncodingFor(l)}).Write(file.toStdString()));
        // A snapshot of the file, made with room, for the loads below.
        const QString program = QStringLiteral(QV_OSTSCAN);
        const QString snap = p.Path("box.snap");
        if (!program.isEmpty()) {
            QProcess save;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("TMPDIR", p.dir.path());
            save.setProcessEnvironment(env);
            save.start(program, {"--snapshot-save", snap, file});
            QVERIFY(save.waitForFinished(60000) && save.exitCode() == 0);
        }

        QString folder = p.Path("temp");
        QStringList kept;  // what the folder holds before the scan, and must hold after it
        std::unique_ptr<qvtest::TmpfsMount> mount;
        QString words, reason;
        if (kind == "under a file") {
            QFile plain(p.Path("plain"));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            folder = p.Path("plain/temp");
            words = "is not a folder (it, or a folder on its path, is a file)";
            reason = "Not a directory";
        } else if (kind == "no access") {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            words = "cannot be written by this user";
            reason = "Permission denied";
        } else {
            QVERIFY(QDir().mkdir(folder));
            mount = std::make_unique<qvtest::TmpfsMount>(folder.toStdString(), kind == "read-only");
            if (!mount->Mounted()) QSKIP("no tmpfs can be mounted here");
            if (kind == "full") {
                QVERIFY(mount->Fill());
                kept << "fill";
                words = "has no room left";
                reason = "No space left on device";
            } else {
                words = "is read-only";
                reason = "Read-only file system";
            }
        }
        const QString expected =
            kind == "full"
                ? scan_text::kAborted + " The temporary folder \"" + folder +
                      "\" has no room left for the scan's temporary files; the OST file is not at fault: free some "
                      "space there or select another temporary folder, and scan again."
                : scan_text::kAborted + " The temporary folder \"" + folder + "\" " + words + " (" + reason +
                      "); the OST file is not at fault: select another temporary folder and scan again.";
        auto entries = [&] { return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); };

        // Chosen in the settings dialog, then as TMPDIR with none chosen: one notice.
        qputenv("TMPDIR", folder.toLocal8Bit());
        struct Unset {
            ~Unset() { qunsetenv("TMPDIR"); }
        } unset;
        {
            CCorvaneFileSettingDlg dlg(*p.app);
            QCOMPARE(dlg.m_editTempPath->text(), folder + "/");
            if (kind == "under a file") {
                // The dialog refuses it at OK, with the folder and why, after its own text.
                dlg.m_editOstPath->setText(file);
                p.notifier->Clear();
                dlg.m_btnOk->click();
                QCOMPARE(p.notifier->Texts(),
                         QStringList{"Please select valid temporary folder path to create temporary files during "
                                     "recovery process. The temporary folder \"" + folder + "\" " + words + " (" +
                                     reason + ")."});
                QVERIFY(dlg.result() != QDialog::Accepted);
            }
        }
        for (const QString& chosen : {folder, QString()}) {
            p.next.strTempPath = chosen;
            QVERIFY(p.Scan(file, mode, TypeOf(l), SettingOf(l)));
            QCOMPARE(p.notifier->Texts(), QStringList{expected});
            QVERIFY(p.frame->Engine() == nullptr);
            if (kind != "under a file") QCOMPARE(entries(), kept);
        }
        QVERIFY(!QFileInfo::exists(p.Path(kWorkFolderName)));
        if (!bWasAtRoot) QVERIFY(!QFileInfo::exists(QStringLiteral("/") + kWorkFolderName));

        // The window's snapshot load, with the temporary folder of the same rule.
        {
            CSnapshotLoadCommand load(*p.frame);
            load.m_fnAskPath = [&] { return snap; };
            p.notifier->Clear();
            if (!program.isEmpty()) {
                load.OnLoadSnapshot();
                QVERIFY(QTest::qWaitFor([&] { return !p.app->Jobs().IsActive(); }, 60000));
                QCOMPARE(p.notifier->Texts(),
                         QStringList{snapshot_text::kLoadFailed + " The temporary folder \"" + folder + "\" " +
                                     words + " (" + reason + "); the snapshot is not at fault: " +
                                     (kind == "full" ? "free some space there or select another temporary folder, "
                                                       "and load it again."
                                                     : "select another temporary folder and load it again.")});
                if (kind != "under a file") QCOMPARE(entries(), kept);
            }
        }

        if (program.isEmpty()) QSKIP("scan driver not built");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", folder);
        for (const QStringList& args :
             {QStringList{"--mode", mode == kModeStandard ? "standard" : "advanced", file}, QStringList{"--snapshot-load", snap}}) {
            QProcess driver;
            driver.setProcessEnvironment(env);
            driver.start(program, args);
            QVERIFY(driver.waitForFinished(60000));
            const QString out = QString::fromUtf8(driver.readAllStandardOutput());
            const QString err = QString::fromUtf8(driver.readAllStandardError());
            QCOMPARE(driver.exitCode(), 5);
            QVERIFY2(!out.contains("warning\t") && !out.contains("folder\t"), qPrintable(out));
            const QString said = args.front() == "--snapshot-load"
                                     ? "ostscan: the temporary folder " + folder + " " + words + " (" + reason + ")"
                                 : kind == "full" ? "ostscan: the temporary folder " + folder +
                                                        " has no room left for the scan's temporary files (" + reason + ")"
                                                  : "ostscan: the temporary folder " + folder + " " + words + " (" +
                                                        reason + "); the OST file is not at fault";
            QVERIFY2(err.contains(said), qPrintable(err));
            QVERIFY2(!err.contains("Scanning process aborted") && !err.contains("snapshot refused"), qPrintable(err));
            if (kind != "under a file") QCOMPARE(entries(), kept);
        }
        if (!bWasAtRoot) QVERIFY(!QFileInfo::exists(QStringLiteral("/") + kWorkFolderName));
        if (kind == "no access")
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

QTEST_MAIN(WorkFolderFullTest)
#include "work_folder_full_test.moc"
