#pragma once
// A large body that the item's read left in the file (qv::PstClass::m_bLeaveLargeBodies),
// made into the UTF-8 text of a message part while it is written: its blocks are read in
// order and converted piece by piece, never held whole, into the same text as the writers
// make of a held copy (RecordText or the HTML's code page, then UTF-8).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv {
class PstClass;
}

namespace qv::wr {

// How a body's bytes are text: UTF-16LE up to its first zero unit (a Unicode file's plain
// text), or 8-bit text of a code page up to its first zero byte (an ANSI file's plain
// text, HTML of either file).
struct BodyTextForm {
    bool bUtf16 = true;
    unsigned codePage = 1252;
};

// Whether 8-bit text of the code page converts piece by piece into what the whole gives:
// UTF-8, and code pages of one byte a character (and 0, the process's 1252 table).
bool ConvertsInPieces(unsigned codePage);

// The UTF-8 of a body's bytes given in pieces: a surrogate pair or an odd byte cut between
// two pieces waits for the next; the text ends at its first zero character.
class Utf8BodyText {
public:
    explicit Utf8BodyText(BodyTextForm form) : m_form(form) {}
    // Appends the UTF-8 of the piece to out (nothing once the text has ended).
    void Add(const std::uint8_t* p, std::size_t cb, std::string& out);
    // Appends what waits after the last piece.
    void Finish(std::string& out);
    bool Ended() const { return m_bEnded; }

private:
    BodyTextForm m_form;
    bool m_bEnded = false;
    bool m_bOdd = false;              // a byte of a unit waits for its second
    std::uint8_t m_oddByte = 0;
    char16_t m_high = 0;              // a high surrogate waits for its partner
    std::u16string m_units;
    std::string m_pending;            // UTF-8 bytes of a character cut between pieces
};

// What the text of a left body is, read once through.
struct LeftBodyText {
    const char* pszEncoding = nullptr;  // eml::TextTransferEncoding of the whole text
    std::uint64_t cbUtf8 = 0;
    bool bBlank = true;                 // nothing but spaces, tabs, CR and LF
};

// The body's blocks (bid, cb bytes) read through once; nullopt when they do not read
// whole (the text must then be had another way).
std::optional<LeftBodyText> ScanLeftBody(PstClass& e, std::uint64_t bid, std::uint64_t cb, BodyTextForm form);

// A part's content source (CMimeBody::SetContentSource) of the body's UTF-8 text; false
// when the blocks do not read whole.
std::function<bool(const std::function<bool(const char*, std::size_t)>&)> LeftBodySource(PstClass& e,
                                                                                          std::uint64_t bid,
                                                                                          std::uint64_t cb,
                                                                                          BodyTextForm form);

}  // namespace qv::wr
