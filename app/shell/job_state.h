#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The state of the one long job that may run at a time. Two facts are kept apart:
// "job active" lasts until the job's worker has really finished (only then may another
// job, Open, snapshot Load or Close touch the engine), and "stop requested" is what Stop
// sets and what the loops poll. The process-running flag that the engine and the workers
// poll is "active and not stopping".
#include <QObject>
#include <atomic>

namespace qv::ui {

class CJobState : public QObject {
    Q_OBJECT
public:
    explicit CJobState(QObject* parent = nullptr) : QObject(parent) {}

    // Any thread.
    bool IsActive() const { return m_active.load(); }
    bool IsStopRequested() const { return m_stopRequested.load(); }
    int IsProcessRunning() const { return IsActive() && !IsStopRequested() ? 1 : 0; }

    // UI thread: marks a job active; false (and no change) when one already is.
    bool Begin();
    // Any thread: asks the running job to stop; the job stays active until End().
    void RequestStop();
    // Any thread: the job's work is done and only its closing words are left (the box
    // that tells how it ended): Stop has nothing left to stop. Cleared by Begin and End.
    void MarkEnding();
    bool IsEnding() const { return m_ending.load(); }
    // Any thread: the job's work is over. Emits Idle on the UI thread.
    void End();

signals:
    void Changed();  // active, stop-requested or ending changed; queued to the UI thread
    void Idle();     // the active job has ended

private:
    void Notify(bool idle);
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_ending{false};
};

// Holds a job active for one scope: a job that ends by an error or an early return still
// clears the state. For work done on the UI thread (snapshot, report, log); worker jobs
// end when their thread finishes (CMainFrame::StartJob).
class CJobGuard {
public:
    explicit CJobGuard(CJobState& state) : m_state(state), m_owned(state.Begin()) {}
    ~CJobGuard() { if (m_owned) m_state.End(); }
    CJobGuard(const CJobGuard&) = delete;
    CJobGuard& operator=(const CJobGuard&) = delete;
    // False when another job was active: the guard holds nothing.
    explicit operator bool() const { return m_owned; }

private:
    CJobState& m_state;
    bool m_owned;
};

}  // namespace qv::ui
