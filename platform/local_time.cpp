#include "platform/local_time.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/filetime.h"

namespace qv {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The zone's state over one whole UTC day.
struct DayZone {
    std::int64_t day = 0;
    bool bKnown = false;
    long gmtoff = 0;
    int isdst = 0;
    const char* zone = nullptr;
};

struct ZoneCache {
    bool bStarted = false;
    bool bHasTz = false;
    std::string tz;  // TZ as it was when the days below were learnt
    std::array<DayZone, 256> days{};
};

thread_local ZoneCache t_cache;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}

bool SameZone(const std::tm& a, const std::tm& b) {
    return a.tm_gmtoff == b.tm_gmtoff && a.tm_isdst == b.tm_isdst &&
           (a.tm_zone == b.tm_zone ||
            (a.tm_zone && b.tm_zone && std::strcmp(a.tm_zone, b.tm_zone) == 0));
}

bool SameFields(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec &&
           a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && SameZone(a, b);
}

std::tm Shifted(std::int64_t t, const DayZone& z) {
    std::tm tm = UnixSecondsToUtcTm(t + z.gmtoff);
    tm.tm_isdst = z.isdst;
    tm.tm_gmtoff = z.gmtoff;
    tm.tm_zone = z.zone;
    return tm;
}

std::optional<std::tm> LibraryLocalTm(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return std::nullopt;
    return tm;
}

// The days learnt hold only for the TZ they were learnt under.
void ForgetDaysIfTzChanged(ZoneCache& c) {
    const char* tz = std::getenv("TZ");
    if (c.bStarted && (tz != nullptr) == c.bHasTz && (!tz || c.tz == tz)) return;
    c.bStarted = true;
    c.bHasTz = tz != nullptr;
    c.tz = tz ? tz : "";
    for (DayZone& d : c.days) d.bKnown = false;
}

}  // namespace

std::optional<std::tm> UnixSecondsToLocalTm(std::int64_t t) {
    // Times whose day (or shifted day) might not fit the arithmetic go to the library.
    constexpr std::int64_t kLimit = std::int64_t{1} << 50;
    if (t <= -kLimit || t >= kLimit) return LibraryLocalTm(t);
    ZoneCache& c = t_cache;
    ForgetDaysIfTzChanged(c);
    const std::int64_t day = FloorDiv(t, kSecondsPerDay);
    DayZone& slot = c.days[static_cast<std::size_t>(day) & (c.days.size() - 1)];
    if (slot.bKnown && slot.day == day) return Shifted(t, slot);
    const std::optional<std::tm> tm = LibraryLocalTm(t);
    if (!tm) return tm;
    // The day is learnt when the zone is the same at its first and last second and the
    // arithmetic gives the library's fields at both. No zone's rules go to another offset
    // and back within one day (the shortest such round trip in the zone database is four
    // days), so the state at both ends holds in between. Zones counting leap seconds
    // fail the check and are always asked of the library.
    const std::int64_t first = day * kSecondsPerDay;
    const std::int64_t last = first + kSecondsPerDay - 1;
    const std::optional<std::tm> a = LibraryLocalTm(first);
    const std::optional<std::tm> b = LibraryLocalTm(last);
    if (!a || !b || !SameZone(*a, *tm) || !SameZone(*b, *tm)) return tm;
    DayZone z{day, true, tm->tm_gmtoff, tm->tm_isdst, tm->tm_zone};
    if (!SameFields(Shifted(first, z), *a) || !SameFields(Shifted(last, z), *b) ||
        !SameFields(Shifted(t, z), *tm))
        return tm;
    slot = z;
    return tm;
}

}  // namespace qv
