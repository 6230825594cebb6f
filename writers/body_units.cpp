/*
 * Turns a body's bytes, given in pieces, into its text up to the first zero. 8-bit text goes
 * through the code page's PieceDecoder; UTF-16LE is scanned in byte pairs, and a byte cut by a
 * piece's end waits in m_oddByte. Each Add hands its piece's text to a Sink as UTF-16LE bytes or
 * appends it to a u16string. Finish, called after the last Add, hands what still waits, and
 * m_bEnded makes later pieces give nothing.
 */
#include "writers/body_units.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv::wr {

void BodyUnits::Decode(const std::uint8_t* p, std::size_t cb, std::u16string& out) {
    if (m_bEnded || cb == 0) return;
    const std::uint8_t* pEnd = std::find(p, p + cb, std::uint8_t{0});
    m_bEnded = pEnd != p + cb;
    m_decoder.Add(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(pEnd - p)), out);
    // Finishing as soon as the zero byte is met flushes any character the decoder held back.
    if (m_bEnded) m_decoder.Finish(out);
}

void BodyUnits::DecodeWaiting(std::u16string& out) {
    if (!m_bEnded) m_decoder.Finish(out);
    m_bEnded = true;
}

void BodyUnits::Add(const std::uint8_t* p, std::size_t cb, std::u16string& out) {
    if (!m_form.bUtf16) {
        Decode(p, cb, out);
        return;
    }
    Add(p, cb, [&out](std::string_view bytes) {
        AppendUtf16LeUnits(out, bytes);
        return true;
    });
}

void BodyUnits::Finish(std::u16string& out) {
    if (!m_form.bUtf16) {
        DecodeWaiting(out);
        return;
    }
    Finish([&out](std::string_view bytes) {
        AppendUtf16LeUnits(out, bytes);
        return true;
    });
}

bool BodyUnits::Add(const std::uint8_t* p, std::size_t cb, const Sink& fnText) {
    if (!m_form.bUtf16) {
        m_decoded.clear();
        Decode(p, cb, m_decoded);
        return HandDecoded(fnText);
    }
    if (m_bEnded || cb == 0) return true;
    std::size_t i = 0;
    // The waiting byte and this piece's first byte make one unit; both zero is the ending unit, so
    // nothing is handed.
    if (m_bOdd) {
        m_bOdd = false;
        i = 1;
        if (m_oddByte == 0 && p[0] == 0) {
            m_bEnded = true;
            return true;
        }
        const char unit[2] = {static_cast<char>(m_oddByte), static_cast<char>(p[0])};
        if (!fnText(std::string_view(unit, 2))) return false;
    }
    // The units up to a zero one go as the piece holds them.
    std::size_t end = i;
    while (end + 1 < cb && (p[end] != 0 || p[end + 1] != 0)) end += 2;
    // True only when the scan stopped at a zero pair inside the piece: for the piece 41 00 42 00
    // 43 from i=0, end stops at 4, four bytes go on and 0x43 waits.
    m_bEnded = end + 1 < cb;
    if (end > i && !fnText(std::string_view(reinterpret_cast<const char*>(p + i), end - i))) return false;
    if (!m_bEnded && end < cb) {
        m_bOdd = true;
        m_oddByte = p[end];
    }
    return true;
}

bool BodyUnits::Finish(const Sink& fnText) {
    if (!m_form.bUtf16) {
        m_decoded.clear();
        DecodeWaiting(m_decoded);
        return HandDecoded(fnText);
    }
    const bool bEnded = m_bEnded;
    m_bEnded = true;
    // A held copy is padded with a zero byte: a nonzero odd byte makes a unit of its own, a zero
    // one would be the ending unit.
    const bool bUnit = !bEnded && m_bOdd && m_oddByte != 0;
    m_bOdd = false;
    if (!bUnit) return true;
    const char unit[2] = {static_cast<char>(m_oddByte), 0};
    return fnText(std::string_view(unit, 2));
}

bool BodyUnits::HandDecoded(const Sink& fnText) {
    if (m_decoded.empty()) return true;
    // On a little-endian machine a u16string's storage already is UTF-16LE bytes; elsewhere the
    // text is converted into m_le first.
    if constexpr (std::endian::native == std::endian::little)
        return fnText(std::string_view(reinterpret_cast<const char*>(m_decoded.data()), 2 * m_decoded.size()));
    m_le = text::ToUtf16Le(m_decoded);
    return fnText(m_le);
}

void AppendUtf16LeUnits(std::u16string& out, std::string_view bytes) {
    const std::size_t n = bytes.size() / 2;
    const std::size_t at = out.size();
    out.resize(at + n);
    if constexpr (std::endian::native == std::endian::little) {
        if (n) std::memcpy(out.data() + at, bytes.data(), 2 * n);
    } else {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        for (std::size_t k = 0; k < n; ++k) out[at + k] = static_cast<char16_t>(b[2 * k] | (b[2 * k + 1] << 8));
    }
}

}  // namespace qv::wr
