/*
 * Converts UTF-16LE bytes to UTF-8 in one pass, straight into the caller's string. The string is
 * first grown to a worst-case size, and at the end it is cut back to the bytes actually written. A
 * high surrogate that ends one piece is carried in the caller's high variable, so the next call
 * can pair it with its first unit.
 */
#include "writers/utf16_pieces.h"

#include "writers/mime/byte_lanes.h"

namespace qv::wr {
namespace {

constexpr bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

inline char16_t UnitAt(const std::uint8_t* p, std::size_t i) {
    // Builds each unit from its two bytes in little-endian order, so p need not be aligned for
    // char16_t.
    return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

inline unsigned char* PutThree(unsigned char* q, char32_t c) {
    q[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    q[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    q[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return q + 3;
}

inline unsigned char* PutPair(unsigned char* q, char16_t hi, char16_t lo) {
    // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written as
    // F0 9F 98 80.
    const char32_t c = 0x10000 + ((char32_t{hi} - 0xD800) << 10) + (char32_t{lo} - 0xDC00);
    q[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    q[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    q[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    q[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return q + 4;
}

}  // namespace

std::size_t AppendUtf16LeAsUtf8(const std::uint8_t* p, std::size_t nUnits, char16_t& high, std::string& out) {
    if (nUnits == 0) return 0;
    // At most three bytes a unit, and the waiting high surrogate's (four with its partner).
    const std::size_t at = out.size();
    // The worst case is three bytes for each unit. The extra three cover a carried high surrogate
    // paired with unit 0 (four bytes for one unit) or replaced by U+FFFD.
    out.resize(at + 3 * nUnits + 3);
    auto* const base = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* q = base + at;
    std::size_t i = 0;
    std::size_t nEnd = nUnits;
    if (high) {
        const char16_t u = UnitAt(p, 0);
        if (IsLow(u)) {
            q = PutPair(q, high, u);
            i = 1;
        } else {
            // The unit at index 0 is not consumed here: i stays 0, so the loop below converts it
            // on its own.
            q = PutThree(q, 0xFFFD);
        }
        high = 0;
    }
    while (i < nUnits) {
        // Text is mostly ASCII: four units at a time while none is above 0x7F or zero.
        while (nUnits - i >= 4) {
            const std::uint64_t v = mime_lanes::Load8(p + 2 * i);
            // The first test rejects any unit above 0x7F. The second flags a zero unit, which must
            // reach the slow path so that it ends the text.
            if ((v & 0xFF80FF80FF80FF80ull) != 0 ||
                ((v - 0x0001000100010001ull) & ~v & 0x8000800080008000ull) != 0)
                break;
            // The units are known to be ASCII, so each low byte is already its UTF-8 byte.
            q[0] = static_cast<unsigned char>(p[2 * i]);
            q[1] = static_cast<unsigned char>(p[2 * i + 2]);
            q[2] = static_cast<unsigned char>(p[2 * i + 4]);
            q[3] = static_cast<unsigned char>(p[2 * i + 6]);
            q += 4;
            i += 4;
        }
        if (i == nUnits) break;
        const char16_t u = UnitAt(p, i);
        if (u == 0) {
            nEnd = i;
            break;
        }
        if (u < 0x80) {
            *q++ = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            q[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
            q[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            q += 2;
        } else if (IsHigh(u)) {
            if (i + 1 == nUnits) {
                high = u;  // its partner may open the next piece
                break;
            }
            const char16_t lo = UnitAt(p, i + 1);
            if (IsLow(lo)) {
                q = PutPair(q, u, lo);
                ++i;
            } else {
                q = PutThree(q, 0xFFFD);
            }
        } else {
            // A low surrogate with no high before it becomes U+FFFD.
            q = PutThree(q, IsLow(u) ? 0xFFFD : u);
        }
        ++i;
    }
    out.resize(static_cast<std::size_t>(q - base));
    return nEnd;
}

}  // namespace qv::wr
