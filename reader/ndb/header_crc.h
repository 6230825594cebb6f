#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// The header's own CRCs. Both variants keep a partial CRC (offset 4) over the 471 bytes
// from offset 8, which hold the version and the ANSI encoding byte; Unicode headers add a
// full CRC (offset 524) over the 516 bytes from offset 8, which hold the Unicode encoding
// byte too. A header whose CRC fails has changed since it was written, so the type and
// encoding it names may be wrong.
#include <cstddef>
#include <cstdint>

#include "platform/byte_reader.h"
#include "reader/disk/disk_trailers.h"

namespace qv {

namespace header_crc_detail {
inline constexpr std::size_t kPartialCrc = 4, kFullCrc = 524, kCrcFrom = 8;
inline constexpr std::size_t kPartialBytes = 471, kFullBytes = 516;
}  // namespace header_crc_detail

// The partial CRC alone, kept by both variants: it vouches for the version and the ROOT
// (end of file, last map page), though not for the Unicode encoding byte.
inline bool PartialHeaderCrcHolds(const std::uint8_t* h, std::size_t cb) {
    using namespace header_crc_detail;
    if (cb < kPartialCrc + 4 || cb < kCrcFrom + kPartialBytes) return false;
    return FormatCrc(h + kCrcFrom, kPartialBytes) == GetLe<std::uint32_t>(h + kPartialCrc);
}

// h holds cb bytes of a header that starts with the magic. Its version (offset 10) says
// which CRCs it keeps: 14 and 15 the ANSI one, any other both.
inline bool HeaderCrcHolds(const std::uint8_t* h, std::size_t cb) {
    using namespace header_crc_detail;
    if (!PartialHeaderCrcHolds(h, cb)) return false;
    const std::uint16_t wVer = GetLe<std::uint16_t>(h + 10);
    if (wVer == 14 || wVer == 15) return true;
    if (cb < kFullCrc + 4) return false;
    return FormatCrc(h + kCrcFrom, kFullBytes) == GetLe<std::uint32_t>(h + kFullCrc);
}

}  // namespace qv
