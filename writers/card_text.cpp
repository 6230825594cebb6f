#include "writers/card_text.h"

#include <algorithm>

#include "items/message_record.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/item_bytes.h"

namespace qv::wr {

CardTextLine::CardTextLine(std::string_view label, BodyTextForm form, std::string& out)
    : m_form(form), m_units(form) {
    for (const char c : label) Put(&c, 1, out);
}

void CardTextLine::Add(const std::uint8_t* p, std::size_t cb, std::string& out) {
    if (m_form.bUtf16) {
        // A Unicode body's units straight from its bytes.
        m_units.Add(p, cb, [&](std::string_view le) { return LeUnits(le, out); });
        return;
    }
    m_text.clear();
    m_units.Add(p, cb, m_text);
    Units(m_text, out);
}

void CardTextLine::Finish(std::string& out) {
    if (m_form.bUtf16) {
        m_units.Finish([&](std::string_view le) { return LeUnits(le, out); });
    } else {
        m_text.clear();
        m_units.Finish(m_text);
        Units(m_text, out);
    }
    if (m_high) PutCodePoint(0xFFFD, out);
    m_high = 0;
    out += "\r\n";
}

bool CardTextLine::LeUnits(std::string_view le, std::string& out) {
    const auto* q = reinterpret_cast<const std::uint8_t*>(le.data());
    for (std::size_t i = 0; i + 1 < le.size(); i += 2) Unit(static_cast<char16_t>(q[i] | (q[i + 1] << 8)), out);
    return true;
}

void CardTextLine::OtherUnit(char16_t c, std::string& out) {
    // The break of a CR LF pair is written once, whichever pieces its units came in.
    if (m_bAfterCr) {
        m_bAfterCr = false;
        if (c == u'\n') return;
    }
    switch (c) {
        case u'\\':
        case u';':
        case u',':
            Escaped(u'\\', out);
            Escaped(c, out);
            break;
        case u'\r':
            m_bAfterCr = true;
            [[fallthrough]];
        case u'\n':
            Escaped(u'\\', out);
            Escaped(u'n', out);
            break;
        case u'\t': Escaped(c, out); break;
        default:
            if (c < 0x20 || c == 0x7F) break;  // cannot stand in a content line
            Escaped(c, out);
    }
}

// A unit of the escaped text: a surrogate pair becomes one character even where a dropped
// control character stood between its halves, as in the text escaped whole.
void CardTextLine::Escaped(char16_t c, std::string& out) {
    if (m_high) {
        const char16_t high = m_high;
        m_high = 0;
        if (c >= 0xDC00 && c <= 0xDFFF) {
            PutCodePoint(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (c - 0xDC00), out);
            return;
        }
        PutCodePoint(0xFFFD, out);
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
        m_high = c;
        return;
    }
    PutCodePoint(c >= 0xDC00 && c <= 0xDFFF ? 0xFFFD : c, out);
}

void CardTextLine::PutCodePoint(char32_t c, std::string& out) {
    char b[4];
    std::size_t n = 0;
    if (c < 0x80) {
        b[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
        b[n++] = static_cast<char>(0xC0 | (c >> 6));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        b[n++] = static_cast<char>(0xE0 | (c >> 12));
        b[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        b[n++] = static_cast<char>(0xF0 | (c >> 18));
        b[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        b[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    Put(b, n, out);
}

// One character, on the current line when it fits within the line's 75 octets, else
// after a fold: a fold never cuts a character.
void CardTextLine::Put(const char* p, std::size_t n, std::string& out) {
    if (m_nOnLine + n > m_nLimit) Fold(out);
    out.append(p, n);
    m_nOnLine += n;
}

bool ComposedCard::WriteTo(const std::function<bool(std::string_view)>& fnWrite) const {
    if (!left) return fnWrite(head);
    if (!pEngine) return false;
    std::string out = head;
    CardTextLine line(left->label, left->form, out);
    bool bTaken = true;
    std::uint64_t at = 0;
    try {
        // The bytes a held copy takes: the value's blocks up to its size.
        pEngine->StreamValueData(left->bid, [&](const std::uint8_t* p, std::size_t n) {
            const auto nTake = static_cast<std::size_t>(std::min<std::uint64_t>(n, left->cb - at));
            at += nTake;
            line.Add(p, nTake, out);
            if (out.size() >= kEmlPieceBytes) {
                bTaken = fnWrite(out);
                out.clear();
            }
            return bTaken && nTake == n && !line.Ended();
        });
    } catch (const FileError&) {
        return false;
    }
    if (!bTaken) return false;
    line.Finish(out);
    out += tail;
    return fnWrite(out);
}

std::optional<LeftCardText> LeftPlainText(PstClass& e, const MessageRecord& msg, std::string_view label) {
    const MessageEnvelope* env = msg.pEnvelope;
    if (!env || env->pPlainBody || env->llPlainBodyBid == 0) return std::nullopt;
    const BodyTextForm form{!e.HasAnsiText(), text::TextCodePage()};
    return LeftCardText{std::string(label), env->llPlainBodyBid, env->llPlainBodySize, form};
}

}  // namespace qv::wr
