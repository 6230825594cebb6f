/*
 * Forwards engine and worker calls to the UI: progress becomes signal emissions, the running flag
 * is read from the job state, and notices go to the notifier.
 */
#include "app/ui_services.h"

#include "app/job_state.h"
#include "app/notifier.h"

namespace qv::ui {

CUiServices::CUiServices(CJobState& jobs, CNotifier& notifier, QObject* parent)
    : QObject(parent), m_jobs(jobs), m_notifier(notifier) {}

int CUiServices::IsProcessRunning() const { return m_jobs.IsProcessRunning(); }

void CUiServices::SetProgressRange(std::int64_t lower, std::int64_t upper) {
    emit ProgressRange(lower, upper);
}

void CUiServices::SetProgressPos(std::int64_t pos) { emit ProgressPos(pos); }

void CUiServices::Notice(qv::NoticeKind kind, const std::u16string& text) {
    // Any kind other than Warning is shown with the information icon.
    m_notifier.Notice(QString::fromStdU16String(text),
                      kind == qv::NoticeKind::Warning ? NoticeIcon::Warning
                                                      : NoticeIcon::Information);
}

}  // namespace qv::ui
