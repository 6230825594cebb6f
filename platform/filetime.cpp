#include "platform/filetime.h"

#include <array>

namespace qv {

std::optional<std::tm> FileTimeToLocalTm(std::uint64_t ft) {
    std::time_t t = static_cast<std::time_t>(FileTimeToUnixSeconds(ft));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    return tm;
}

std::optional<std::tm> FileTimeToUtcTm(std::uint64_t ft) {
    std::time_t t = static_cast<std::time_t>(FileTimeToUnixSeconds(ft));
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::nullopt;
    return tm;
}

std::string FormatTm(const std::tm& tm, const char* fmt) {
    std::array<char, 256> buf{};
    std::size_t n = std::strftime(buf.data(), buf.size(), fmt, &tm);
    return std::string(buf.data(), n);
}

}  // namespace qv
