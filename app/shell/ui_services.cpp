// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/ui_services.h"

#include <QThread>

#include "app/shell/job_state.h"
#include "app/shell/notifier.h"

namespace qv::ui {

CUiServices::CUiServices(CJobState& jobs, CNotifier& notifier, QObject* parent)
    : QObject(parent), m_jobs(jobs), m_notifier(notifier) {}

int CUiServices::IsProcessRunning() const { return m_jobs.IsProcessRunning(); }
bool CUiServices::IsStopRequested() const { return m_jobs.IsActive() && m_jobs.IsStopRequested(); }

void CUiServices::SetProgressRange(std::int64_t lower, std::int64_t upper) {
    {
        std::lock_guard lock(m_progressMutex);
        m_lower = lower;
        m_upper = upper;
        m_pos = 0;
        ++m_sequence;
    }
    PostProgress();
}

void CUiServices::SetProgressPos(std::int64_t pos) {
    if (pos <= 0) return;  // the bar ignores these anyway
    {
        std::lock_guard lock(m_progressMutex);
        m_pos = pos;
    }
    PostProgress();
}

void CUiServices::PostProgress() {
    if (QThread::currentThread() == thread()) {
        // A job on the UI thread (snapshot, report) sees its bar at once.
        EmitProgress();
        return;
    }
    if (m_progressPosted.exchange(true)) return;  // an update is on its way already
    QMetaObject::invokeMethod(this, [this] { EmitProgress(); }, Qt::QueuedConnection);
}

void CUiServices::EmitProgress() {
    // Cleared before reading: a call that comes after the read posts a new update.
    m_progressPosted.store(false);
    std::int64_t lower, upper, pos;
    std::uint64_t sequence;
    {
        std::lock_guard lock(m_progressMutex);
        lower = m_lower;
        upper = m_upper;
        pos = m_pos;
        sequence = m_sequence;
    }
    emit ProgressState(lower, upper, pos, sequence);
}

void CUiServices::Notice(qv::NoticeKind kind, const std::u16string& text) {
    m_notifier.Notice(QString::fromStdU16String(text),
                      kind == qv::NoticeKind::Warning ? NoticeIcon::Warning
                                                      : NoticeIcon::Information);
}

}  // namespace qv::ui
