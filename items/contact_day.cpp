#include "items/contact_day.h"

#include "platform/byte_reader.h"
#include "platform/filetime.h"

namespace qv {

std::optional<std::tm> ContactDay(const std::uint8_t* pLocalDay, const std::uint8_t* pStored) {
    for (const std::uint8_t* p : {pLocalDay, pStored}) {
        if (!p) continue;
        // The decoder's time copies hold at least 8 bytes, zero-filled past a short value.
        const std::uint64_t ft = ByteReader(p, 8).LeOr<std::uint64_t>(0);
        if (ft == 0) continue;
        const std::optional<std::tm> tm = FileTimeToUtcTm(ft);
        if (tm && tm->tm_year + 1900 >= 1 && tm->tm_year + 1900 <= 9999) return tm;
    }
    return std::nullopt;
}

}  // namespace qv
