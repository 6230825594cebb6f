// Room tests/app/shell/: tests of the application shell.
// The work folder lives in a shared temporary place: these tests plant links, files and
// foreign folders under its name and check that nothing outside it is ever touched.
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "app/shell/halberd_app.h"
#include "app/shell/work_folder.h"
#include "tests/app/util/test_notifier.h"

namespace fs = std::filesystem;
using qv::ui::CWorkFolder;
using qv::ui::WorkFolderStatus;

// Lets the status enum travel through QTest data columns and QFETCH in plantedNamesAreRefused.
Q_DECLARE_METATYPE(WorkFolderStatus)

namespace {

// The stream is a temporary, so the file is closed and complete by the end of the statement,
// before the next line looks at it. A failed open is not reported.
void WriteFile(const fs::path& path, const std::string& text = "data") {
    std::ofstream(path) << text;
}

// lstat reports on a link itself, not its target. The mask keeps the permission, setuid, setgid
// and sticky bits and drops the file-type bits. If lstat fails, the zeroed struct gives 0.
mode_t ModeOf(const fs::path& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

class WorkFolderTest : public QObject {
    Q_OBJECT
private:
    // init creates it before each test function (and each data row) and cleanup deletes it
    // afterwards, so anything planted under Root() is gone before the next test.
    std::unique_ptr<QTemporaryDir> m_tmp;  // a fresh one for each test
    fs::path Root() const { return fs::path(m_tmp->path().toStdString()); }

private slots:
    void init() {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
    }
    void cleanup() { m_tmp.reset(); }

    void pathUnderTemporaryPath_data() {
        QTest::addColumn<QString>("tempPath");
        QTest::addColumn<QString>("expected");
        QTest::newRow("chosen path") << "/work/data" << "/work/data/CorvaneQuelvarTmpv6";
        QTest::newRow("chosen path with slash") << "/work/data/" << "/work/data/CorvaneQuelvarTmpv6";
        QTest::newRow("root") << "/" << "/CorvaneQuelvarTmpv6";
        // An empty path makes the folder fall back to TMPDIR, which the test sets to /var/qvtmp
        // just before building the CWorkFolder.
        QTest::newRow("empty: TMPDIR") << "" << "/var/qvtmp/CorvaneQuelvarTmpv6";
    }
    void pathUnderTemporaryPath() {
        QFETCH(QString, tempPath);
        QFETCH(QString, expected);
        qputenv("TMPDIR", "/var/qvtmp");
        // Path() only computes the name; lexically_normal lets "/work/data/" and "/work/data" give
        // the same expected text.
        QCOMPARE(QString::fromStdString(CWorkFolder(tempPath.toStdString()).Path().lexically_normal().string()),
                 expected);
        qunsetenv("TMPDIR");
    }

    void createdPrivateAndTightened() {
        // With a zero umask the process mask narrows nothing, so a 0700 result can only come from
        // CWorkFolder. The old mask is restored before any check can return early.
        const mode_t oldMask = ::umask(0);
        CWorkFolder folder(Root());
        auto result = folder.Get();
        ::umask(oldMask);
        QVERIFY(result.ok());
        QCOMPARE(ModeOf(result.folder), mode_t(0700));
        ::chmod(result.folder.c_str(), 0777);
        QVERIFY(folder.Get().ok());
        QCOMPARE(ModeOf(result.folder), mode_t(0700));
    }

    void cleanRemovesNestedContentAndFolder() {
        CWorkFolder folder(Root());
        fs::path work = folder.Get().folder;
        fs::create_directories(work / "a" / "b" / "c");
        WriteFile(work / "stdTmp.txt");
        WriteFile(work / "a" / "Tmp1.mht");
        WriteFile(work / "a" / "b" / "c" / "deep.rtf");
        QVERIFY(folder.Clean().ok());
        QVERIFY(!fs::exists(work));
        // Cleaning a missing folder is no error and creates nothing.
        QVERIFY(folder.Clean().ok());
        QVERIFY(!fs::exists(work));
    }

    // Links inside the folder are removed themselves; what they point at stays whole.
    void linksInsideAreNotFollowed() {
        fs::path outside = Root() / "precious";
        fs::create_directories(outside / "sub");
        WriteFile(outside / "sub" / "letter.txt");
        WriteFile(Root() / "single.txt");
        CWorkFolder folder(Root());
        fs::path work = folder.Get().folder;
        fs::create_directories(work / "nested");
        fs::create_directory_symlink(outside, work / "dirlink");
        fs::create_directory_symlink(outside / "sub", work / "nested" / "sublink");
        fs::create_symlink(Root() / "single.txt", work / "filelink");
        // A dangling link has no target, so following it would fail rather than remove anything.
        fs::create_symlink(Root() / "nowhere", work / "dangling");
        QVERIFY(folder.Clean().ok());
        // symlink_status is used because exists(work) would follow a leftover link and could
        // report a target instead of the name itself.
        QVERIFY(!fs::exists(fs::symlink_status(work)));
        QVERIFY(fs::exists(outside / "sub" / "letter.txt"));
        QVERIFY(fs::exists(Root() / "single.txt"));
    }

    void plantedNamesAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<WorkFolderStatus>("status");
        QTest::newRow("link to a folder") << "dirlink" << WorkFolderStatus::IsLink;
        QTest::newRow("dangling link") << "dangling" << WorkFolderStatus::IsLink;
        QTest::newRow("file") << "file" << WorkFolderStatus::NotADirectory;
        QTest::newRow("folder of another user") << "foreign" << WorkFolderStatus::NotOurs;
        QTest::newRow("folder given to nobody") << "chowned" << WorkFolderStatus::NotOurs;
    }
    void plantedNamesAreRefused() {
        QFETCH(QString, kind);
        QFETCH(WorkFolderStatus, status);
        fs::path target = Root() / "target";
        fs::create_directories(target);
        WriteFile(target / "keep.txt");
        // Only the name is computed here; each kind then plants something at that name before the
        // CWorkFolder under test is built.
        fs::path work = CWorkFolder(Root()).Path();
        uid_t owner = ::geteuid();
        if (kind == "dirlink") fs::create_directory_symlink(target, work);
        if (kind == "dangling") fs::create_symlink(Root() / "later", work);
        if (kind == "file") WriteFile(work);
        if (kind == "foreign") {
            fs::create_directory(work);
            WriteFile(work / "theirs.txt");
            // The folder really belongs to this user, so passing geteuid()+1 as the owner makes it
            // count as someone else's.
            owner = owner + 1;  // the folder is ours, so it is foreign to this owner
        }
        if (kind == "chowned") {
            if (::geteuid() != 0) QSKIP("only root can give a folder away");
            fs::create_directory(work);
            WriteFile(work / "theirs.txt");
            QCOMPARE(::chown(work.c_str(), 65534, 65534), 0);
        }
        CWorkFolder folder(Root(), owner);
        // Get and Clean must both refuse with the same status, and the refusal must have a text to
        // show.
        QCOMPARE(folder.Get().status, status);
        QCOMPARE(folder.Clean().status, status);
        QVERIFY(!qv::ui::DescribeRefusal(folder.Clean()).empty());
        // Nothing was removed, followed or created.
        QVERIFY(fs::exists(target / "keep.txt"));
        if (kind == "dangling") QVERIFY(!fs::exists(Root() / "later"));
        // symlink_status checks the planted file itself and confirms it was not replaced by a
        // folder.
        if (kind == "file") QVERIFY(fs::is_regular_file(fs::symlink_status(work)));
        if (kind == "foreign" || kind == "chowned") QVERIFY(fs::exists(work / "theirs.txt"));
    }

    void heldFilesStay() {
        CWorkFolder folder(Root());
        fs::path work = folder.Get().folder;
        WriteFile(work / "stdTmp.txt");
        WriteFile(work / "Tmp2.mht");
        // Clean asks the predicate about each path. A kept file survives, and the folder with it,
        // since the folder is then not empty.
        auto keep = [&](const fs::path& p) { return p == work / "stdTmp.txt"; };
        QVERIFY(folder.Clean(keep).ok());
        QVERIFY(fs::exists(work / "stdTmp.txt"));
        QVERIFY(!fs::exists(work / "Tmp2.mht"));
    }

    // A tree deeper than anything we write is cut short, not walked without end.
    void veryDeepTreeEndsCleanly() {
        CWorkFolder folder(Root());
        fs::path work = folder.Get().folder;
        fs::path p = work;
        // Builds 100 nested "d" folders. The test only requires Clean to return ok and still
        // remove the top file, not to reach the bottom of the tree.
        for (int i = 0; i < 100; ++i) p /= "d";
        fs::create_directories(p);
        WriteFile(work / "top.txt");
        QVERIFY(folder.Clean().ok());
        QVERIFY(!fs::exists(work / "top.txt"));
    }

    // Through the application: a refused folder gives a warning and no path; held files
    // of an engine survive the cleaning.
    void applicationUsesTheRules() {
        auto notifier = std::make_unique<CTestNotifier>();
        CTestNotifier* n = notifier.get();
        qv::ui::CHalberdApp app(std::move(notifier));
        // The temporary path is set directly, so the work folder is made under this test's folder.
        // The returned string ends with a slash.
        app.m_strTempPath = m_tmp->path();
        const QString work = app.GetTempWorkFolder();
        QCOMPARE(work, m_tmp->path() + "/CorvaneQuelvarTmpv6/");
        WriteFile(fs::path(work.toStdString()) / "stdTmp.txt");
        WriteFile(fs::path(work.toStdString()) / "Tmp.html");
        // A held file survives CleanTempWorkFolder; once it is released, the next clean removes
        // the whole folder.
        app.HoldWorkFile(fs::path(work.toStdString()) / "stdTmp.txt");
        app.CleanTempWorkFolder();
        QVERIFY(fs::exists(fs::path(work.toStdString()) / "stdTmp.txt"));
        QVERIFY(!fs::exists(fs::path(work.toStdString()) / "Tmp.html"));
        app.ReleaseWorkFile(fs::path(work.toStdString()) / "stdTmp.txt");
        app.CleanTempWorkFolder();
        QVERIFY(!fs::exists(fs::path(work.toStdString())));
        // Normal cleaning must raise no notice.
        QVERIFY(n->requests.isEmpty());

        // work ends with a slash, so parent_path() is the work folder's own name. A link is
        // planted there, pointing at Root(), and the application must refuse it.
        fs::create_directory_symlink(Root(), fs::path(work.toStdString()).parent_path());
        QVERIFY(app.GetTempWorkFolder().isEmpty());
        QCOMPARE(n->requests.size(), 1);
        QCOMPARE(n->requests[0].icon, qv::ui::NoticeIcon::Warning);
        QVERIFY(n->requests[0].text.contains("symbolic link"));
    }
};

QTEST_MAIN(WorkFolderTest)
#include "work_folder_test.moc"
