// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/single_instance.h"

#include <QDir>
#include <QStandardPaths>

namespace qv::ui {

CSingleInstanceMutex::CSingleInstanceMutex(const QString& folder) {
    QString dir = folder;
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    m_path = QDir(dir).filePath(QStringLiteral("CORVANEQUELVARV3.0_EXE_RUNNING1.lock"));
    m_lock = std::make_unique<QLockFile>(m_path);
    // Never stale by age: a long scan may hold it for hours. A lock left by a process
    // that no longer exists is still taken over.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0))
        m_anotherRunning = m_lock->error() == QLockFile::LockFailedError;
}

CSingleInstanceMutex::~CSingleInstanceMutex() = default;

}  // namespace qv::ui
