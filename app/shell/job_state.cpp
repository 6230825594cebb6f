// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/job_state.h"

#include <QThread>

namespace qv::ui {

// compare_exchange lets only one of two concurrent Begin calls win.
bool CJobState::Begin() {
    bool expected = false;
    if (!m_active.compare_exchange_strong(expected, true)) return false;
    m_stopRequested.store(false);
    m_ending.store(false);
    Notify(false);
    return true;
}

void CJobState::RequestStop() {
    // exchange lets only the first request notify; without an active job nothing changes.
    if (!m_active.load() || m_stopRequested.exchange(true)) return;
    Notify(false);
}

void CJobState::MarkEnding() {
    if (!m_active.load() || m_ending.exchange(true)) return;
    Notify(false);
}

void CJobState::End() {
    // An End with no active job does nothing, so Idle is never emitted twice.
    if (!m_active.exchange(false)) return;
    m_stopRequested.store(false);
    m_ending.store(false);
    Notify(true);
}

void CJobState::Notify(bool idle) {
    auto send = [this, idle] {
        emit Changed();
        if (idle) emit Idle();
    };
    // On the object's thread the signals go out directly; from any other thread they are queued to
    // it.
    if (QThread::currentThread() == thread())
        send();
    else
        QMetaObject::invokeMethod(this, send, Qt::QueuedConnection);
}

}  // namespace qv::ui
