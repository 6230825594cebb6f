#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The time stamp of log lines, shared by every room that writes to the log.
#include <QString>
#include <ctime>

namespace qv::ui {

// A time as the log writes it, "%b-%d-%Y(%I-%M-%S-%p)" in local time with English month
// names and AM/PM whatever the user's locale, e.g. "Dec-12-2026(06-45-03-PM)".
QString FormatLogTime(std::time_t t);

}  // namespace qv::ui
