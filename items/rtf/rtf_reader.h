#pragma once
// Room items/rtf/: reading an RTF body, for the preview's rich-text view and for the
// writers that give an item kept only as RTF a text body. RTF bodies come out of damaged
// mailboxes, so the input is untrusted: the reader never recurses, caps group nesting,
// checks every \bin length against what is left, and always ends.
//
// Mail programs often store an HTML or plain-text body wrapped in RTF (\fromhtml1,
// \fromtext); such a body is unwrapped to the original HTML or text. Any other RTF becomes
// simple HTML: paragraphs, line breaks, tabs, bold, italic and underline, with 8-bit text
// decoded by the font's code page and table cells shown as tab-separated text.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::rtf {

enum class RtfKind { Html, Text };

struct RtfDisplay {
    RtfKind kind = RtfKind::Text;
    std::u16string strContent;
};

// Groups nested deeper than this are skipped whole; no real document comes near it.
inline constexpr std::size_t kMaxGroupDepth = 256;

// Output stops growing past this many characters: a small document of empty paragraphs
// must not turn into gigabytes of markup. The rest of such a body is not shown.
inline constexpr std::size_t kMaxOutputChars = 16u << 20;

// Reads an RTF document. Input that does not start like RTF comes back as text, decoded in
// nFallbackCodePage (also the document's code page when it names none).
RtfDisplay ReadRtf(std::string_view rtf, unsigned nFallbackCodePage = 1252);

// A body kept only as RTF as the text of a mail's body part: the HTML it wraps
// (\fromhtml), else its plain text (the text it wraps with \fromtext, or the visible text
// of any other RTF: paragraphs and line breaks as CR LF, table cells separated by tabs,
// hidden text left out). Input that does not start like RTF is text, as for ReadRtf.
struct RtfBody {
    bool bHtml = false;
    std::u16string strText;
};
RtfBody ReadRtfBody(std::string_view rtf, unsigned nFallbackCodePage = 1252);

// ReadRtfBody of a document whose bytes come in pieces of any size (a decompressed RTF
// read from its blocks): the same text, handed to fnText in pieces as it is made, never
// held whole. Input that does not start like RTF gives no text here (IsRtf is false; the
// whole input is then to be read with ReadRtfBody).
class RtfBodyReader {
public:
    RtfBodyReader(unsigned nFallbackCodePage, std::function<void(std::u16string_view)> fnText);
    ~RtfBodyReader();
    RtfBodyReader(const RtfBodyReader&) = delete;
    RtfBodyReader& operator=(const RtfBodyReader&) = delete;

    void Add(std::string_view piece);
    // After the last piece.
    void Finish();
    // After Finish: whether the input started like RTF, and whether its text is HTML.
    bool IsRtf() const { return m_head == Head::Rtf; }
    bool Html() const;

private:
    class Impl;
    enum class Head : std::uint8_t { Space, Open, Rtf, NotRtf };
    Head m_head = Head::Space;
    std::size_t m_nOpen = 0;  // bytes of "{\rtf" seen
    unsigned m_nCodePage;
    std::function<void(std::u16string_view)> m_fnText;
    std::unique_ptr<Impl> m_pImpl;
};

// The Windows code page for an RTF \fcharset value, or 0 when the value names none.
unsigned CodePageForCharset(int nCharset);

}  // namespace qv::rtf
