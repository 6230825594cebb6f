#pragma once
// FILETIME (100 ns ticks since 1601-01-01 UTC) to calendar time. Local time follows the
// zone rules in force on that date (localtime_r), and dates before 1970 work.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qv {

inline constexpr std::int64_t kFileTimeUnixEpochTicks = 116444736000000000LL;

// Seconds since the Unix epoch; negative before 1970.
inline std::int64_t FileTimeToUnixSeconds(std::uint64_t ft) {
    // Floor division so that times before 1970 round towards the past.
    std::int64_t t = static_cast<std::int64_t>(ft / 10000000ULL);
    return t - kFileTimeUnixEpochTicks / 10000000LL;
}

inline std::uint64_t UnixSecondsToFileTime(std::int64_t s) {
    return static_cast<std::uint64_t>(s + kFileTimeUnixEpochTicks / 10000000LL) * 10000000ULL;
}

// Broken-down local time, or nullopt when the C library cannot represent it.
std::optional<std::tm> FileTimeToLocalTm(std::uint64_t ft);
std::optional<std::tm> FileTimeToUtcTm(std::uint64_t ft);

// Calendar fields of a Unix time in UTC, for any time whose year fits an int (what gmtime_r
// gives, without its lock).
std::tm UnixSecondsToUtcTm(std::int64_t t);

// strftime into a std::string.
std::string FormatTm(const std::tm& tm, const char* fmt);

}  // namespace qv
