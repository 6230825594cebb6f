#pragma once
// What workers and the engine send to the user interface. Every call may come from any
// thread; the values travel in signals, which Qt queues to the UI thread when the sender
// runs elsewhere, so no widget is touched off the UI thread and no text member is shared.
// It is also the engine's AppServices: the process-running flag, progress and notices.
#include <QObject>
#include <QString>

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
    void ProgressRange(qint64 lower, qint64 upper);
    void ProgressPos(qint64 pos);
    void ProgressShown(bool visible);
    void MarqueeWanted();

private:
    CJobState& m_jobs;
    CNotifier& m_notifier;
};

}  // namespace qv::ui
