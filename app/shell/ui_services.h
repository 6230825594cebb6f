#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// What workers and the engine send to the user interface. Every call may come from any
// thread; the values travel in signals, which Qt queues to the UI thread when the sender
// runs elsewhere, so no widget is touched off the UI thread and no text member is shared.
// It is also the engine's AppServices: the process-running flag, progress and notices.
#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

#include "platform/app_services.h"

namespace qv::ui {

class CJobState;
class CNotifier;

class CUiServices : public QObject, public qv::AppServices {
    Q_OBJECT
public:
    CUiServices(CJobState& jobs, CNotifier& notifier, QObject* parent = nullptr);

    // AppServices, for the engine.
    int IsProcessRunning() const override;
    bool IsStopRequested() const override;
    void SetProgressRange(std::int64_t lower, std::int64_t upper) override;
    void SetProgressPos(std::int64_t pos) override;
    void Notice(qv::NoticeKind kind, const std::u16string& text) override;

    // For the workers.
    void Status(const QString& text) { emit StatusText(text); }
    void Log(const QString& line) { emit LogLine(line); }
    void PreviewFile(const QString& pathOrUrl) { emit PreviewFileReady(pathOrUrl); }
    void OutputTab(int index) { emit OutputTabWanted(index); }
    void ProgressVisible(bool visible) { emit ProgressShown(visible); }
    // Shows the bar as a marquee that steps every 100 ms until a real range arrives.
    void ProgressMarquee() { emit MarqueeWanted(); }

    CNotifier& Notifier() { return m_notifier; }
    CJobState& Jobs() { return m_jobs; }

signals:
    void StatusText(const QString& text);
    void LogLine(const QString& line);
    void PreviewFileReady(const QString& pathOrUrl);
    void OutputTabWanted(int index);
    // The progress as it stands after the latest range and position calls. A job may
    // send millions of positions (one per page of a large file); they are folded into
    // one pending update, so the UI thread sees the latest state, never a backlog.
    // sequence grows with every range call: a new value means "new range, start over".
    void ProgressState(qint64 lower, qint64 upper, qint64 pos, quint64 sequence);
    void ProgressShown(bool visible);
    void MarqueeWanted();

private:
    void PostProgress();
    void EmitProgress();

    std::mutex m_progressMutex;
    std::int64_t m_lower = 0, m_upper = 0, m_pos = 0;
    std::uint64_t m_sequence = 0;
    std::atomic<bool> m_progressPosted{false};
    CJobState& m_jobs;
    CNotifier& m_notifier;
};

}  // namespace qv::ui
