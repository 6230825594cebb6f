#include "writers/body_units.h"

#include <algorithm>
#include <string_view>

namespace qv::wr {

void BodyUnits::Add(const std::uint8_t* p, std::size_t cb, std::u16string& out) {
    if (m_bEnded || cb == 0) return;
    if (!m_form.bUtf16) {
        const std::uint8_t* pEnd = std::find(p, p + cb, std::uint8_t{0});
        m_bEnded = pEnd != p + cb;
        m_decoder.Add(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(pEnd - p)), out);
        if (m_bEnded) m_decoder.Finish(out);
        return;
    }
    std::size_t i = 0;
    if (m_bOdd) {
        m_bOdd = false;
        i = 1;
        const auto u = static_cast<char16_t>(m_oddByte | (p[0] << 8));
        if (u == 0) {
            m_bEnded = true;
            return;
        }
        out.push_back(u);
    }
    // Sized once for the piece's units, then cut back to those before a zero unit.
    const std::size_t at = out.size();
    out.resize(at + (cb - i) / 2);
    char16_t* q = out.data() + at;
    for (; i + 1 < cb; i += 2) {
        const auto u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (u == 0) {
            m_bEnded = true;
            break;
        }
        *q++ = u;
    }
    out.resize(static_cast<std::size_t>(q - out.data()));
    if (!m_bEnded && i < cb) {
        m_bOdd = true;
        m_oddByte = p[i];
    }
}

void BodyUnits::Finish(std::u16string& out) {
    if (!m_form.bUtf16) {
        if (!m_bEnded) m_decoder.Finish(out);
    } else if (!m_bEnded && m_bOdd && m_oddByte != 0) {
        out.push_back(m_oddByte);
    }
    m_bOdd = false;
    m_bEnded = true;
}

}  // namespace qv::wr
