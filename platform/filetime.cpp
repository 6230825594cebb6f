#include "platform/filetime.h"

#include <array>

#include "platform/local_time.h"

namespace qv {

std::optional<std::tm> FileTimeToLocalTm(std::uint64_t ft) {
    return UnixSecondsToLocalTm(FileTimeToUnixSeconds(ft));
}

std::optional<std::tm> FileTimeToUtcTm(std::uint64_t ft) {
    // Every FILETIME lies in years 1601-60056, which fit.
    return UnixSecondsToUtcTm(FileTimeToUnixSeconds(ft));
}

std::tm UnixSecondsToUtcTm(std::int64_t t) {
    // Computed, not asked of gmtime_r: the C library's time functions share one lock,
    // which threads writing items side by side would otherwise queue on.
    std::int64_t days = t / 86400;
    std::int64_t secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01, in 400-year eras that start on 1 March.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;                                    // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11], March first
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;                         // [1, 12]
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const bool bLeap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    std::tm tm{};
    tm.tm_year = static_cast<int>(year - 1900);
    tm.tm_mon = static_cast<int>(month - 1);
    tm.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    tm.tm_hour = static_cast<int>(secs / 3600);
    tm.tm_min = static_cast<int>(secs / 60 % 60);
    tm.tm_sec = static_cast<int>(secs % 60);
    tm.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
    tm.tm_yday = kDaysBefore[tm.tm_mon] + tm.tm_mday - 1 + (bLeap && month > 2 ? 1 : 0);
    tm.tm_isdst = 0;
    tm.tm_gmtoff = 0;
    tm.tm_zone = "GMT";
    return tm;
}

std::string FormatTm(const std::tm& tm, const char* fmt) {
    std::array<char, 256> buf{};
    std::size_t n = std::strftime(buf.data(), buf.size(), fmt, &tm);
    return std::string(buf.data(), n);
}

}  // namespace qv
