#include "writers/left_body.h"

#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/eml_text.h"

namespace qv::wr {
namespace {
}  // namespace

bool ConvertsInPieces(unsigned codePage) {
    // A multi-byte code page can cut a character between pieces; UTF-8 waits for the rest.
    return codePage == 0 || codePage == text::kCodePageUtf8 || (codePage >= 1250 && codePage <= 1258) || codePage == 874 ||
           (codePage >= 28591 && codePage <= 28599) || codePage == 28603 || codePage == 28605 ||
           codePage == 20866 || codePage == 21866;
}

void Utf8BodyText::Add(const std::uint8_t* p, std::size_t cb, std::string& out) {
    if (m_bEnded || cb == 0) return;
    if (!m_form.bUtf16) {
        std::size_t n = 0;
        while (n < cb && p[n] != 0) ++n;
        m_bEnded = n < cb;
        const std::string_view bytes(reinterpret_cast<const char*>(p), n);
        if (m_form.codePage != text::kCodePageUtf8) {
            text::AppendUtf8(out, text::Decode(bytes, m_form.codePage));
            return;
        }
        // A character cut by the piece's end waits for the rest of its bytes.
        m_pending.append(bytes);
        std::size_t nUsed = 0;
        text::AppendUtf8(out, text::FromUtf8Piece(m_pending, !m_bEnded, &nUsed));
        m_pending.erase(0, nUsed);
        return;
    }
    m_units.clear();
    m_units.reserve(cb / 2 + 2);
    if (m_high) {
        m_units.push_back(m_high);
        m_high = 0;
    }
    std::size_t i = 0;
    if (m_bOdd) {
        m_bOdd = false;
        const auto u = static_cast<char16_t>(m_oddByte | (p[0] << 8));
        i = 1;
        if (u == 0) m_bEnded = true;
        else m_units.push_back(u);
    }
    for (; !m_bEnded && i + 1 < cb; i += 2) {
        const auto u = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (u == 0) {
            m_bEnded = true;
            break;
        }
        m_units.push_back(u);
    }
    if (!m_bEnded && i < cb) {
        m_bOdd = true;
        m_oddByte = p[i];
    }
    // A high surrogate at the end may pair with the next piece's first unit.
    if (!m_bEnded && !m_units.empty() && m_units.back() >= 0xD800 && m_units.back() <= 0xDBFF) {
        m_high = m_units.back();
        m_units.pop_back();
    }
    text::AppendUtf8(out, m_units);
}

void Utf8BodyText::Finish(std::string& out) {
    if (!m_form.bUtf16) {
        if (!m_pending.empty()) text::AppendUtf8(out, text::FromUtf8(m_pending));
        m_pending.clear();
        m_bEnded = true;
        return;
    }
    m_units.clear();
    if (m_high) m_units.push_back(m_high);
    m_high = 0;
    // A held copy pads an odd byte with a zero: the last unit is that byte.
    if (!m_bEnded && m_bOdd && m_oddByte != 0) m_units.push_back(m_oddByte);
    m_bOdd = false;
    m_bEnded = true;
    if (!m_units.empty()) text::AppendUtf8(out, m_units);
}

namespace {

// The body's UTF-8 text to fnPiece in pieces of about a block's text; true when its
// blocks read whole (up to where the text ends) and fnPiece took every piece.
bool WalkText(PstClass& e, std::uint64_t bid, std::uint64_t cb, BodyTextForm form,
              const std::function<bool(std::string_view)>& fnPiece) {
    Utf8BodyText text(form);
    std::string out;
    bool bTaken = true;
    std::int64_t nRead = -1;
    try {
        nRead = e.StreamValueData(bid, [&](const std::uint8_t* p, std::size_t n) {
            out.clear();
            text.Add(p, n, out);
            if (!out.empty() && !fnPiece(out)) bTaken = false;
            return bTaken && !text.Ended();
        });
    } catch (const FileError&) {
        return false;
    }
    if (!bTaken) return false;
    if (!text.Ended() && (nRead < 0 || static_cast<std::uint64_t>(nRead) != cb)) return false;
    out.clear();
    text.Finish(out);
    return out.empty() || fnPiece(out);
}

}  // namespace

std::optional<LeftBodyText> ScanLeftBody(PstClass& e, std::uint64_t bid, std::uint64_t cb, BodyTextForm form) {
    LeftBodyText result;
    eml::TextEncodingScan scan;
    const bool bWhole = WalkText(e, bid, cb, form, [&](std::string_view s) {
        scan.Add(s);
        result.cbUtf8 += s.size();
        if (result.bBlank) result.bBlank = s.find_first_not_of(" \t\r\n") == std::string_view::npos;
        return true;
    });
    if (!bWhole) return std::nullopt;
    result.pszEncoding = scan.Result();
    return result;
}

std::function<bool(const std::function<bool(const char*, std::size_t)>&)> LeftBodySource(PstClass& e,
                                                                                          std::uint64_t bid,
                                                                                          std::uint64_t cb,
                                                                                          BodyTextForm form) {
    return [&e, bid, cb, form](const std::function<bool(const char*, std::size_t)>& fnPiece) {
        return WalkText(e, bid, cb, form, [&](std::string_view s) { return fnPiece(s.data(), s.size()); });
    };
}

}  // namespace qv::wr
