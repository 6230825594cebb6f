// Local times converted side by side on many threads must be exactly what localtime_r gives,
// in every zone, at every transition, and after TZ changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/local_time.h"
#include "tests/platform/tz_scope.h"

namespace qv {
namespace {

using qvtest::TzScope;

std::tm Library(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    EXPECT_TRUE(localtime_r(&tt, &tm)) << t;
    return tm;
}

auto Fields(const std::tm& tm) {
    return std::make_tuple(tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                           tm.tm_wday, tm.tm_yday, tm.tm_isdst, tm.tm_gmtoff,
                           std::string(tm.tm_zone ? tm.tm_zone : ""));
}

// True when ours equals the library's at t; adds a failure naming the zone otherwise.
bool Agrees(const char* zone, std::int64_t t) {
    const std::optional<std::tm> got = UnixSecondsToLocalTm(t);
    if (!got) {
        ADD_FAILURE() << zone << " " << t << ": no answer";
        return false;
    }
    const auto want = Fields(Library(t));
    if (Fields(*got) == want) return true;
    char gotText[64], wantText[64];
    const std::tm w = Library(t);
    std::strftime(gotText, sizeof gotText, "%F %T %z %Z", &*got);
    std::strftime(wantText, sizeof wantText, "%F %T %z %Z", &w);
    ADD_FAILURE() << zone << " at " << t << ": " << gotText << ", library " << wantText;
    return false;
}

bool ZoneAvailable(const std::string& zone) {
    if (zone.find('/') == std::string::npos && zone.find(',') != std::string::npos) return true;
    return std::filesystem::exists("/usr/share/zoneinfo/" + zone);
}

// Zones with half- and quarter-hour offsets, 30-minute daylight saving, a skipped day,
// daylight saving suspended for a month, many historical changes, changes four days
// apart (Freetown 1939), a change of name and daylight flag alone (Cambridge Bay 2000),
// leap seconds, and a rule given as a POSIX string.
const char* const kZones[] = {
    "UTC",           "Europe/Berlin",      "America/New_York", "Australia/Lord_Howe",
    "Asia/Kathmandu", "Pacific/Chatham",   "Africa/Casablanca", "Pacific/Apia",
    "Europe/Moscow", "America/St_Johns",   "Africa/Freetown",  "America/Cambridge_Bay",
    "right/Europe/Berlin",
    "EST5EDT,M3.2.0,M11.1.0"};

TEST(LocalTime, EqualsTheLibraryInEveryZoneAndAtEveryTransition) {
    constexpr std::int64_t kFrom = -2208988800;  // 1900
    constexpr std::int64_t kTo = 2524608000;     // 2050
    constexpr std::int64_t kStep = 7 * 3600 + 13 * 60 + 11;
    for (const char* zone : kZones) {
        if (!ZoneAvailable(zone)) continue;
        SCOPED_TRACE(zone);
        TzScope scope(zone);
        int cFailed = 0;
        std::vector<std::int64_t> transitions;
        std::tm before = Library(kFrom);
        for (std::int64_t t = kFrom; t < kTo && cFailed < 5; t += kStep) {
            if (!Agrees(zone, t)) ++cFailed;
            const std::tm now = Library(t);
            if (now.tm_gmtoff != before.tm_gmtoff || now.tm_isdst != before.tm_isdst) {
                // The exact second the zone changed, between the last two samples.
                std::int64_t lo = t - kStep, hi = t;
                while (hi - lo > 1) {
                    const std::int64_t mid = lo + (hi - lo) / 2;
                    (Library(mid).tm_gmtoff == before.tm_gmtoff ? lo : hi) = mid;
                }
                transitions.push_back(hi);
            }
            before = now;
        }
        // Around each change: first a time earlier that day (which might teach the day),
        // then the seconds on both sides, the day's ends, and the same in reverse.
        for (const std::int64_t c : transitions) {
            const std::int64_t day = (c >= 0 ? c : c - 86399) / 86400 * 86400;
            for (const std::int64_t t : {day + 1, c - 3600, c - 1, c, c + 1, day + 86399,
                                         day + 86400, c + 3600, c - 1, day}) {
                if (!Agrees(zone, t) && ++cFailed >= 5) break;
            }
        }
        if (std::string(zone) != "UTC") { EXPECT_FALSE(transitions.empty()); }
    }
}

TEST(LocalTime, FollowsTzWhenItChanges) {
    const std::int64_t summer = 1625140800;  // 2021-07-01 12:00 UTC
    {
        TzScope berlin("Europe/Berlin");
        ASSERT_TRUE(Agrees("Europe/Berlin", summer));
        EXPECT_EQ(UnixSecondsToLocalTm(summer)->tm_hour, 14);
        TzScope york("America/New_York");
        ASSERT_TRUE(Agrees("America/New_York", summer));
        EXPECT_EQ(UnixSecondsToLocalTm(summer)->tm_hour, 8);
        TzScope posix("XXX-3");
        EXPECT_EQ(UnixSecondsToLocalTm(summer)->tm_hour, 15);
    }
    EXPECT_TRUE(Agrees("restored", summer));
}

TEST(LocalTime, ThreadsSideBySideGetTheLibrarysAnswers) {
    TzScope zone("Europe/Berlin");
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([k, &wrong] {
            for (std::int64_t i = 0; i < 20000; ++i) {
                // Times ten minutes apart, each thread in its own order over the same years.
                const std::int64_t t = 1500000000 + ((i * (2 * k + 1)) % 20000) * 600 + k;
                const std::optional<std::tm> got = UnixSecondsToLocalTm(t);
                const std::time_t tt = static_cast<std::time_t>(t);
                std::tm want{};
                localtime_r(&tt, &want);
                if (!got || Fields(*got) != Fields(want)) ++wrong[k];
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(LocalTime, TimesOutsideTheCalendarAreThoseOfTheLibrary) {
    TzScope zone("Europe/Berlin");
    for (const std::int64_t t : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-62135596800},
                                 std::int64_t{1} << 50, (std::int64_t{1} << 50) - 1,
                                 -(std::int64_t{1} << 50), std::int64_t{253402300799}}) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm want{};
        const bool bLibrary = localtime_r(&tt, &want) != nullptr;
        const std::optional<std::tm> got = UnixSecondsToLocalTm(t);
        ASSERT_EQ(got.has_value(), bLibrary) << t;
        if (bLibrary) {
            EXPECT_EQ(Fields(*got), Fields(want)) << t;
        }
    }
}

}  // namespace
}  // namespace qv
