#include "writers/left_body.h"

#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/eml_text.h"
#include "writers/utf16_pieces.h"

namespace qv::wr {

void Utf8BodyText::Add(const std::uint8_t* p, std::size_t cb, std::string& out) {
    if (m_bUtf16) {
        // A Unicode body's units go to UTF-8 straight from its bytes, with no copy in units.
        m_units.Add(p, cb, [&](std::string_view le) { return AppendLe(le, out); });
        if (m_units.Ended()) FlushHigh(out);
        return;
    }
    m_text.clear();
    if (m_high) m_text.push_back(m_high);
    m_high = 0;
    m_units.Add(p, cb, m_text);
    AppendText(out, m_units.Ended());
}

bool Utf8BodyText::AppendLe(std::string_view le, std::string& out) {
    AppendUtf16LeAsUtf8(reinterpret_cast<const std::uint8_t*>(le.data()), le.size() / 2, m_high, out);
    return true;
}

void Utf8BodyText::FlushHigh(std::string& out) {
    // A high surrogate with no partner to come is written as the held text writes it.
    if (!m_high) return;
    const std::u16string lone(1, m_high);
    m_high = 0;
    text::AppendUtf8(out, lone);
}

void Utf8BodyText::Finish(std::string& out) {
    if (m_bUtf16) {
        m_units.Finish([&](std::string_view le) { return AppendLe(le, out); });
        FlushHigh(out);
        return;
    }
    m_text.clear();
    if (m_high) m_text.push_back(m_high);
    m_high = 0;
    m_units.Finish(m_text);
    AppendText(out, true);
}

void Utf8BodyText::AppendText(std::string& out, bool bLast) {
    // A high surrogate at the end may pair with the next piece's first unit.
    if (!bLast && !m_text.empty() && m_text.back() >= 0xD800 && m_text.back() <= 0xDBFF) {
        m_high = m_text.back();
        m_text.pop_back();
    }
    if (!m_text.empty()) text::AppendUtf8(out, m_text);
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
