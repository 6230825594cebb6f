#pragma once
// A contact's note or an event's description that is the item's large plain body left in
// the file (qv::PstClass::m_bLeaveLargeBodies): its content line is made while the .vcf or
// .ics is written, escaped and folded from the body's blocks piece by piece, never held
// whole, into the same bytes as EscapeText and AppendLine make of the text held.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "writers/left_body.h"

namespace qv {
class PstClass;
struct MessageRecord;
}

namespace qv::wr {

// One content line "label" + value whose value is a body's text given in pieces of its
// bytes: the text as Utf8BodyText reads it (up to its first zero character), escaped as
// EscapeText does and folded as AppendLine does.
class CardTextLine {
public:
    // Appends the label to out.
    CardTextLine(std::string_view label, BodyTextForm form, std::string& out);
    CardTextLine(const CardTextLine&) = delete;
    CardTextLine& operator=(const CardTextLine&) = delete;
    // Appends what the piece makes of the line (nothing once the text has ended).
    void Add(const std::uint8_t* p, std::size_t cb, std::string& out);
    // Appends what waits after the last piece and ends the line.
    void Finish(std::string& out);
    bool Ended() const { return m_units.Ended(); }

private:
    bool LeUnits(std::string_view le, std::string& out);
    void Units(std::u16string_view units, std::string& out) {
        for (const char16_t c : units) Unit(c, out);
    }
    // One unit of the text; a printable ASCII character that needs no escape goes straight
    // to the line (most of any text).
    void Unit(char16_t c, std::string& out) {
        if (c >= 0x20 && c < 0x7F && c != u'\\' && c != u';' && c != u',' && !m_high && !m_bAfterCr) {
            if (m_nOnLine == m_nLimit) Fold(out);
            out.push_back(static_cast<char>(c));
            ++m_nOnLine;
            return;
        }
        OtherUnit(c, out);
    }
    void OtherUnit(char16_t c, std::string& out);
    void Fold(std::string& out) {
        out += "\r\n ";
        m_nOnLine = 0;
        m_nLimit = 74;
    }
    void Escaped(char16_t c, std::string& out);
    void Put(const char* p, std::size_t n, std::string& out);
    void PutCodePoint(char32_t c, std::string& out);

    BodyTextForm m_form;
    BodyUnits m_units;            // the body's pieces as its text
    std::u16string m_text;        // 8-bit text of a piece, decoded
    bool m_bAfterCr = false;      // the unit before was CR: an LF now is part of its break
    char16_t m_high = 0;          // an escaped high surrogate waits for its partner
    std::size_t m_nOnLine = 0;    // octets on the current physical line
    std::size_t m_nLimit = 75;    // a continuation line's leading blank counts
};

// A body the item's read left in the file, the value of one content line.
struct LeftCardText {
    std::string label;            // "NOTE:", "DESCRIPTION:"
    std::uint64_t bid = 0;
    std::uint64_t cb = 0;
    BodyTextForm form;
};

// A .vcf or .ics composed to be written: its lines before the left text, that text's line
// made from the blocks while it is written, and the lines after it. Without a left text,
// head is the whole file. The engine must outlive it.
struct ComposedCard {
    std::string head;
    std::optional<LeftCardText> left;
    std::string tail;
    PstClass* pEngine = nullptr;

    // For a builder: the lines made so far (out, emptied) become the head, the left text's
    // line comes next.
    void LeaveText(std::string& out, LeftCardText text, PstClass& e) {
        head = std::move(out);
        out.clear();
        left = std::move(text);
        pEngine = &e;
    }
    // For a builder: the lines made since (all of them without a left text) end the file.
    void End(std::string& out) { (left ? tail : head) = std::move(out); }

    // The file's bytes to fnWrite in order, in pieces of about kEmlPieceBytes; false as
    // soon as it refuses one, or when the body's blocks cannot be read.
    bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const;
};

// The left plain body of the item as the value of a content line, when it can be written
// in pieces (UTF-16, or a code page that converts in pieces, taken as it is in force now);
// nullopt when the item has none left or it must be held to be written.
std::optional<LeftCardText> LeftPlainText(PstClass& e, const MessageRecord& msg, std::string_view label);

}  // namespace qv::wr
