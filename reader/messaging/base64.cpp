// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Base64 (RFC 4648 alphabet, "=" padding) without line breaks.
#include "reader/PstClass.h"

namespace qv {

// Packs each three bytes, first byte highest, into a 24-bit value and emits its four 6-bit
// indices; a one- or two-byte tail is zero-filled and padded with "=", so the length is always a
// multiple of four; null or empty input gives "".
std::string PstClass::Base64Encode(const std::uint8_t* p, std::size_t cb) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (!p || cb == 0) return out;
    // Exact final size: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
    out.reserve((cb + 2) / 3 * 4);
    std::size_t i = 0;
    // i never passes cb, so the unsigned difference cannot wrap.
    for (; cb - i >= 3; i += 3) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // Example: tail byte 0x4D gives v = 0x4D0000, indices 19 and 16, "TQ==".
    if (cb - i == 1) {
        const std::uint32_t v = std::uint32_t{p[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (cb - i == 2) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

}  // namespace qv
