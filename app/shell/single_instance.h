#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// One running copy per user session. A lock file in the user's runtime folder stands for
// the named mutex "Global\{CORVANEQUELVARV3.0_EXE_RUNNING1}"; the lock goes with the
// process, also when it dies, because a stale lock of a dead process is taken over.
#include <QLockFile>
#include <QString>
#include <memory>

namespace qv::ui {

class CSingleInstanceMutex {
public:
    // folder empty: the runtime folder ($XDG_RUNTIME_DIR, else the temporary folder).
    explicit CSingleInstanceMutex(const QString& folder = {});
    ~CSingleInstanceMutex();
    CSingleInstanceMutex(const CSingleInstanceMutex&) = delete;
    CSingleInstanceMutex& operator=(const CSingleInstanceMutex&) = delete;

    // True exactly when another process holds the lock. Any other failure to take it (a
    // folder we cannot write) does not keep the program from running.
    bool IsAnotherInstanceRunning() const { return m_anotherRunning; }
    QString LockPath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_anotherRunning = false;
};

}  // namespace qv::ui
