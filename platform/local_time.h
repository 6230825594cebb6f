#pragma once
// Local calendar time for many threads at once. localtime_r takes the C library's one time
// lock on every call; item lists and saving convert several times per message on every core
// and queued on it. Each thread learns from the library where the zone's offset changes
// in the years it meets, so that conversions are plain arithmetic.
#include <cstdint>
#include <ctime>
#include <optional>

namespace qv {

// What localtime_r gives for the Unix time t (every field, the zone's name included), or
// nullopt where it fails. Follows TZ when it changes (as localtime_r does after tzset).
std::optional<std::tm> UnixSecondsToLocalTm(std::int64_t t);

}  // namespace qv
