#pragma once
// A large body that the item's read left in the file (qv::PstClass::m_bLeaveLargeBodies),
// made into the UTF-8 text of a message part while it is written: its blocks are read in
// order and converted piece by piece, never held whole, into the same text as the writers
// make of a held copy (RecordText or the HTML's code page, then UTF-8).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "writers/body_units.h"

namespace qv {
class PstClass;
}

namespace qv::wr {

// The UTF-8 of a body's bytes given in pieces (BodyUnits): a surrogate pair cut between
// two pieces waits for the next; the text ends at its first zero character.
class Utf8BodyText {
public:
    explicit Utf8BodyText(BodyTextForm form) : m_bUtf16(form.bUtf16), m_units(form) {}
    // Appends the UTF-8 of the piece to out (nothing once the text has ended).
    void Add(const std::uint8_t* p, std::size_t cb, std::string& out);
    // Appends what waits after the last piece.
    void Finish(std::string& out);
    bool Ended() const { return m_units.Ended(); }

private:
    void AppendText(std::string& out, bool bLast);
    bool AppendLe(std::string_view le, std::string& out);
    void FlushHigh(std::string& out);

    bool m_bUtf16;
    BodyUnits m_units;
    char16_t m_high = 0;   // a high surrogate waits for its partner
    std::u16string m_text;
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
