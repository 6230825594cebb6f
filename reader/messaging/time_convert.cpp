// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/time_convert.h"

#include "platform/filetime.h"

namespace qv {

std::int64_t FileTimeToCTimeSafe(std::int64_t& tOut, std::uint64_t ft) {
    tOut = 0;
    if (ft == 0) return tOut;
    if (!FileTimeToLocalTm(ft)) return tOut;
    tOut = FileTimeToUnixSeconds(ft);
    return tOut;
}

}  // namespace qv
