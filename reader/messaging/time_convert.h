#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// FILETIME of an item to the moment the writers and the preview show in local time.
#include <cstdint>

namespace qv {

// Seconds since 1970-01-01 00:00 UTC (negative before 1970) of a FILETIME, stored in
// tOut and answered. The zero FILETIME (a time property that was never set) and a time
// that the C library cannot show as a local date give 0. The moment itself is kept: it
// is never moved through local wall-clock time, so the hour that repeats when clocks go
// back cannot shift it.
std::int64_t FileTimeToCTimeSafe(std::int64_t& tOut, std::uint64_t ft);

}  // namespace qv
