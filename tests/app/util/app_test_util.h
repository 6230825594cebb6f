#pragma once
// Room tests/app/util/: helpers shared by the UI tests.
// Pieces many UI tests share: the program started as in real use but offscreen, with a
// test notifier and its own temporary path, lock folder and settings; and an engine with
// a file's trees loaded as the Standard scan leaves them.
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/shell/halberd_app.h"
#include "app/shell/job_state.h"
#include "app/shell/main_frame.h"
#include "app/shell/single_instance.h"
#include "platform/app_services.h"
#include "platform/file.h"
#include "platform/filetime.h"
#include "reader/PstClass.h"
#include "tests/app/util/test_notifier.h"

namespace qvuitest {

// The settings of this process are kept below dir, never in the user's own.
inline void KeepSettingsIn(const QTemporaryDir& dir) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/config");
}

// One started program: its own temporary path, lock folder and settings. frame is null
// when the start failed.
struct StartedApp {
    QTemporaryDir dir;
    CTestNotifier* notifier = nullptr;
    std::unique_ptr<qv::ui::CSingleInstanceMutex> lock;
    std::unique_ptr<qv::ui::CHalberdApp> app;
    qv::ui::CMainFrame* frame = nullptr;

    StartedApp() : StartedApp(std::function<void()>{}) {}
    // beforeStart runs once the settings are kept below dir, before the program starts.
    explicit StartedApp(const std::function<void()>& beforeStart) {
        KeepSettingsIn(dir);
        if (beforeStart) beforeStart();
        auto n = std::make_unique<CTestNotifier>();
        notifier = n.get();
        app = std::make_unique<qv::ui::CHalberdApp>(std::move(n));
        app->m_strTempPath = dir.path();
        lock = std::make_unique<qv::ui::CSingleInstanceMutex>(dir.path());
        qv::ui::CStartOptions options;
        options.splash = false;
        options.showWindow = false;
        if (app->InitInstance(*lock, options)) frame = app->MainFrame();
    }
    StartedApp(const StartedApp&) = delete;
    StartedApp& operator=(const StartedApp&) = delete;
};

// Opens the file at path with the setting it detects, loads both B-trees (block records
// in tempFile) and the name map, and builds the folder tree, as the Standard scan does.
// False at the first step that fails.
inline bool LoadTrees(qv::PstClass& engine, qv::PlainAppServices& services, const std::filesystem::path& path,
                      const std::filesystem::path& tempFile) {
    engine.m_pServices = &services;
    engine.m_nFileType = engine.HasAnsiText() ? 1 : 2;  // the engine's class says which
    if (!engine.OpenFile(path)) return false;
    if (!engine.ReadHeader(engine.DetectCryptMethod(engine.HasAnsiText() ? 0 : 1))) return false;
    if (engine.LoadNodeBTree() != 1) return false;
    if (!engine.m_fileTemp.Open(tempFile, qv::File::Mode::CreateReadWrite)) return false;
    if (engine.LoadBlockBTree() != 1) return false;
    if (engine.LoadNameToIdMap() == -1) return false;
    engine.m_vecNodes = engine.BuildFolderTree();
    return true;
}

#ifdef QV_CORPUS_DIR
// The folder of the real sample files: QV_CORPUS_DIR of the environment, else the one
// beside the source tree.
inline QString CorpusDir() {
    const QString env = qEnvironmentVariable("QV_CORPUS_DIR");
    return env.isEmpty() ? QStringLiteral(QV_CORPUS_DIR) : env;
}
#endif

// Runs the event loop until the program's job has ended (true) or ms have passed (false).
// Unlike QTest::qWaitFor it does not nap 10 ms between passes: a sweep of a thousand
// previews would otherwise spend most of its time asleep.
inline bool WaitForIdle(qv::ui::CHalberdApp& app, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (app.Jobs().IsActive()) {
        if (deadline.hasExpired()) return false;
        // The job's end reaches this thread as an event: none can slip in between the check
        // above and the loop below.
        QEventLoop loop;
        QObject::connect(&app.Jobs(), &qv::ui::CJobState::Idle, &loop, &QEventLoop::quit);
        QTimer::singleShot(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The block-record file of an engine loaded by a test: "stdTmp.txt" in dir.
inline std::filesystem::path TempRecordFile(const QTemporaryDir& dir) {
    return dir.filePath("stdTmp.txt").toStdString();
}

// The FILETIME of a UTC calendar time.
inline std::uint64_t Utc(int y, int mo, int d, int h, int mi, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return qv::UnixSecondsToFileTime(timegm(&tm));
}

}  // namespace qvuitest
