// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// A temporary folder without room for the scan's block-record file (shown by a file-size
// limit, under which every write past it fails with EFBIG as on a full disk): the Standard
// and Advanced scans of a healthy builder file end with the abort text and then the
// temporary folder named, its lack of room and what to do, and nothing about the file (no
// index pages failed, no other mode or file type proposed). ostscan on the same file with
// the same limit fails with status 5, names the folder, and prints no warning line. With
// room again, the same scans complete. A temporary folder that cannot be written (a
// read-only folder, or a path under a plain file, which fails as root too) is said the
// same way, in its own sentence, with status 5 from ostscan; no work folder is left
// behind by such a scan, nor by one the full folder ended.
#include <QProcess>
#include <QtTest>
#include <unistd.h>

#include "app/preview/output_wnd.h"
#include "app/scan/scan_worker.h"
#include "app/shell/work_folder.h"
#include "tests/app/util/scan_notice_util.h"
#include "tests/platform/file_size_limit.h"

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

    void aTemporaryFolderThatCannotBeWrittenIsSaidAsSuch_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("readOnly");  // else a path under a plain file
        for (const auto& [name, mode] : {std::pair{"standard", kModeStandard}, std::pair{"advanced", kModeAdvanced}}) {
            QTest::addRow("%s under a file", name) << int(mode) << false;
            QTest::addRow("%s read-only", name) << int(mode) << true;
        }
    }
    void aTemporaryFolderThatCannotBeWrittenIsSaidAsSuch() {
        QFETCH(int, mode);
        QFETCH(bool, readOnly);
        // Root writes into a read-only folder all the same.
        if (readOnly && ::geteuid() == 0) QSKIP("root ignores a folder's permissions");
        ScanNoticeProgram p;
        const QString file = p.Path("box.ost");
        const auto l = qvfix::Layout::Unicode512;
        QVERIFY(qvfix::Build(InboxModel(40), {.layout = l, .encoding = EncodingFor(l)}).Write(file.toStdString()));
        QString folder = p.Path("temp");
        if (readOnly) {
            QVERIFY(QDir().mkdir(folder));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else {
            QFile plain(p.Path("plain"));
            QVERIFY(plain.open(QIODevice::WriteOnly));
            folder = p.Path("plain/temp");
        }
        p.next.strTempPath = folder;
        QVERIFY(p.Scan(file, mode, TypeOf(l), SettingOf(l)));
        QCOMPARE(p.notifier->Texts().size(), 1);
        const QString notice = p.notifier->Texts().front();
        const QString lead = scan_text::kAborted + " The scan's temporary files could not be written in the temporary folder \"" +
                             folder + "\" (";
        QVERIFY2(notice.startsWith(lead), qPrintable(notice));
        QVERIFY2(notice.endsWith("); the OST file is not at fault: select another temporary folder and scan again."),
                 qPrintable(notice));
        const QString advice = notice.mid(scan_text::kAborted.size());
        for (const QString& word : kAboutTheFile) QVERIFY2(!advice.contains(word), qPrintable(notice));
        QVERIFY(p.frame->Engine() == nullptr);
        if (readOnly) QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});

        const QString program = QStringLiteral(QV_OSTSCAN);
        if (program.isEmpty()) QSKIP("scan driver not built");
        QProcess driver;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", folder);
        driver.setProcessEnvironment(env);
        driver.start(program, {"--mode", mode == kModeStandard ? "standard" : "advanced", file});
        QVERIFY(driver.waitForFinished(60000));
        const QString out = QString::fromUtf8(driver.readAllStandardOutput());
        const QString err = QString::fromUtf8(driver.readAllStandardError());
        QCOMPARE(driver.exitCode(), 5);
        QVERIFY2(!out.contains("warning\t"), qPrintable(out));
        QVERIFY2(err.contains("ostscan: the scan's temporary files could not be written in the temporary folder " + folder +
                              " ("),
                 qPrintable(err));
        QVERIFY2(err.contains("the OST file is not at fault"), qPrintable(err));
        QVERIFY2(!err.contains("Scanning process aborted") && !err.contains("block-record"), qPrintable(err));
        if (readOnly) QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

QTEST_MAIN(WorkFolderFullTest)
#include "work_folder_full_test.moc"
