// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/log_time.h"

#include <cstdio>

namespace qv::ui {

QString FormatLogTime(std::time_t t) {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    int hour12 = tm.tm_hour % 12;
    if (hour12 == 0) hour12 = 12;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%02d-%04d(%02d-%02d-%02d-%s)", kMonths[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_year + 1900, hour12, tm.tm_min, tm.tm_sec,
                  tm.tm_hour < 12 ? "AM" : "PM");
    return QString::fromLatin1(buf);
}

}  // namespace qv::ui
