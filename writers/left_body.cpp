#include "writers/left_body.h"

#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/eml_text.h"
#include "writers/utf16_pieces.h"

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
    std::size_t i = 0;
    if (m_bOdd) {
        m_bOdd = false;
        const std::uint8_t unit[2] = {m_oddByte, p[0]};
        i = 1;
        m_bEnded = AppendUtf16LeAsUtf8(unit, 1, m_high, out) == 0;
    }
    if (!m_bEnded) {
        const std::size_t nUnits = (cb - i) / 2;
        m_bEnded = AppendUtf16LeAsUtf8(p + i, nUnits, m_high, out) < nUnits;
        i += 2 * nUnits;
    }
    if (!m_bEnded && i < cb) {
        m_bOdd = true;
        m_oddByte = p[i];
    }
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
