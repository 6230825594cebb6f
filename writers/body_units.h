#pragma once
// The text of a body whose bytes come in pieces (a large body read from its blocks), as the
// writers read a held copy of it: UTF-16LE up to its first zero unit, or 8-bit text of a
// code page up to its first zero byte. Whatever the cuts, the pieces give the units the
// held copy gives.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace qv::wr {

// How a body's bytes are text: UTF-16LE up to its first zero unit (a Unicode file's plain
// text), or 8-bit text of a code page up to its first zero byte (an ANSI file's plain
// text, HTML of either file).
struct BodyTextForm {
    bool bUtf16 = true;
    unsigned codePage = 1252;
};

class BodyUnits {
public:
    // Takes the text as UTF-16LE bytes (an even count; a Unicode body's own bytes where
    // they can be); false refuses them.
    using Sink = std::function<bool(std::string_view)>;

    explicit BodyUnits(BodyTextForm form) : m_form(form), m_decoder(form.bUtf16 ? 1252 : form.codePage) {}
    // Hands the text of the piece to fnText (nothing once the text has ended). A unit's
    // byte or a character's bytes cut by the piece's end wait for the next. False when
    // fnText refused a piece.
    bool Add(const std::uint8_t* p, std::size_t cb, const Sink& fnText);
    // Hands over what waits after the last piece: a held copy is padded with zero bytes,
    // so an odd last byte of UTF-16 is a unit of its own.
    bool Finish(const Sink& fnText);
    // The same appended to out as units (8-bit text decoded straight into it).
    void Add(const std::uint8_t* p, std::size_t cb, std::u16string& out);
    void Finish(std::u16string& out);
    bool Ended() const { return m_bEnded; }

private:
    void Decode(const std::uint8_t* p, std::size_t cb, std::u16string& out);
    void DecodeWaiting(std::u16string& out);
    bool HandDecoded(const Sink& fnText);

    BodyTextForm m_form;
    text::PieceDecoder m_decoder;  // 8-bit text
    std::u16string m_decoded;      // its text of the piece
    std::string m_le;              // that text as UTF-16LE where the machine's order is not
    bool m_bEnded = false;
    bool m_bOdd = false;           // UTF-16: a byte of a unit waits for its second
    std::uint8_t m_oddByte = 0;
};

// Appends UTF-16LE bytes (an even count) to a text as its units.
void AppendUtf16LeUnits(std::u16string& out, std::string_view bytes);

}  // namespace qv::wr
