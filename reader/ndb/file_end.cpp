// Room reader/ndb/: file and header, variant detection, B-trees, blocks.
#include "reader/ndb/file_end.h"

#include <algorithm>
#include <array>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/ndb/header_crc.h"

namespace qv {

namespace {

constexpr std::size_t kVersionAt = 10;
// ROOT.ibFileEof and ROOT.ibAMapLast: 64-bit in Unicode files, 32-bit in ANSI files.
constexpr std::size_t kUnicodeFileEof = 184, kUnicodeAMapLast = 192;
constexpr std::size_t kAnsiFileEof = 168, kAnsiAMapLast = 172;
// Beyond any real file: a value this large is no end of file, whatever the CRC says.
constexpr std::uint64_t kMaxFileEnd = std::uint64_t{1} << 50;

}  // namespace

std::uint64_t MissingBytesAtEnd(const File& f, std::uint64_t len, std::int64_t llAdjustment) {
    // The header as far as its partial CRC reaches, which covers the fields read here.
    std::array<std::uint8_t, header_crc_detail::kCrcFrom + header_crc_detail::kPartialBytes> h{};
    const std::uint64_t at = llAdjustment > 0 ? static_cast<std::uint64_t>(llAdjustment) : 0;
    if (at >= len || len - at < h.size()) return 0;
    if (f.ReadAt(at, h.data(), h.size()) != h.size()) return 0;
    const ByteReader r(h.data(), h.size());
    if (r.U32(0).value_or(0) != kHeaderMagic) return 0;
    if (!PartialHeaderCrcHolds(h.data(), h.size())) return 0;
    const std::uint16_t wVer = r.U16(kVersionAt).value_or(0);
    const bool bAnsi = wVer == 14 || wVer == 15;
    const std::uint64_t ibEof = bAnsi ? r.U32(kAnsiFileEof).value_or(0) : r.U64(kUnicodeFileEof).value_or(0);
    const std::uint64_t ibAMap = bAnsi ? r.U32(kAnsiAMapLast).value_or(0) : r.U64(kUnicodeAMapLast).value_or(0);
    const std::uint64_t cbPage = wVer >= 36 ? 4096 : 512;
    if (ibEof > kMaxFileEnd || ibAMap > kMaxFileEnd) return 0;
    // The last map page lies wholly in the file, whatever the end of file says.
    const std::uint64_t ibEnd = std::max(ibEof, ibAMap == 0 ? 0 : ibAMap + cbPage);
    // Where the content is shifted, its end is shifted with it.
    const __int128 end = static_cast<__int128>(ibEnd) + llAdjustment;
    if (end <= static_cast<__int128>(len)) return 0;
    return static_cast<std::uint64_t>(end - static_cast<__int128>(len));
}

}  // namespace qv
