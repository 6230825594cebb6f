#pragma once
// The header texts of the EML writers: encoded words, the From mailbox, Content-ID and
// attachment-name parameters, and the transfer encoding a text part needs. Values from
// a mailbox are cleaned here so that nothing in them can add a header line or end a
// part: every CR, LF and other control character is gone before a value is built.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::eml {

// How texts become bytes: the ANSI code page (English mode) or UTF-8 (non-English mode).
struct TextMode {
    bool bUtf8 = false;
    unsigned codePage = 1252;  // the ANSI code page, used when !bUtf8
};

// A text for one header line: each run of CR and LF becomes one space, other control
// characters but TAB become spaces, NUL ends the text.
std::u16string CleanHeaderText(std::u16string_view s);

// The MIME charset name of a code page ("windows-1252", "utf-8", "shift_jis", ...).
std::string CharsetForCodePage(unsigned codePage);

// The text's bytes in the mode's charset.
std::string EncodeText(std::u16string_view s, const TextMode& mode);
// The MIME charset name of the mode.
std::string ModeCharset(const TextMode& mode);

// One RFC 2047 word "=?charset?B?...?=" of the bytes.
std::string EncodedWord(std::string_view bytes, std::string_view charset);

// An unstructured header value (Subject, To, CC, BCC): in UTF-8 mode one encoded word;
// in ANSI mode the text itself when it is plain ASCII and holds nothing a reader would
// decode ("=?"), else an encoded word in the ANSI charset. The text is cleaned first;
// an empty text gives an empty value.
std::string UnstructuredValue(std::u16string_view s, const TextMode& mode);

// A display name as a phrase: an encoded word in UTF-8 mode or when it is not ASCII (or
// holds "=?"), a quoted string when it holds specials, else the words themselves. The
// name is cleaned and trimmed first; empty when nothing is left.
std::string PhraseValue(std::u16string_view name, const TextMode& mode);

// True when the text is an RFC 5322 addr-spec: a dot-atom or quoted local part, one '@'
// and a dot-atom or domain-literal domain (non-ASCII letters count as atom text).
bool IsAddrSpec(std::u16string_view address);

// An address as an addr-spec. A stored value that is none (an X.500 address of an
// Exchange sender, a bare name) is kept whole, never trimmed into a look-alike: it
// becomes a quoted local part at the domain "invalid", "/O=ORG/CN=X"@invalid, which mail
// readers accept and nobody can mistake for a deliverable address. Blanks around the
// value are dropped; empty when nothing is left.
std::string AddrSpecValue(std::u16string_view address, const TextMode& mode);

// The From value: the display name as a phrase, then " <addr-spec>" of the address. An
// address that begins with '.' is left out, as is an empty one. Empty when both are empty.
std::string MailboxValue(std::u16string_view name, std::u16string_view address,
                         const TextMode& mode);

// "<id>" from a content id: only visible ASCII is kept, angle brackets dropped; empty when
// nothing is left.
std::string ContentIdValue(std::u16string_view id);

// An attachment name safe to become part of a path: '/', '\\' and ".." become '_',
// control characters and NUL are dropped, surrounding spaces trimmed.
std::u16string CleanFileName(std::u16string_view name);

// Parameter text for a name: `name="x"` for ASCII (quotes and backslashes escaped), else
// RFC 2231 continuations `name*0*=charset''%XX...; name*1*=...` of the mode's bytes.
std::string NameParameter(std::string_view paramName, std::u16string_view name,
                          const TextMode& mode);

// "7bit" for short-lined ASCII text with CR LF line ends only, else "quoted-printable",
// or "base64" when most bytes would need quoting.
const char* TextTransferEncoding(std::string_view bytes);

// TextTransferEncoding of a text that comes in pieces, none held after its call: the same
// answer as for the whole.
class TextEncodingScan {
public:
    void Add(std::string_view bytes);
    const char* Result() const;

private:
    // What the bytes after a piece decide: a CR that ends it (a line end or a bare CR), and
    // the boundary's form cut between two pieces.
    static constexpr std::string_view kBoundaryForm = "=_Part_Boundary_";
    std::uint64_t m_nSize = 0, m_nQuoted = 0, m_nLine = 0, m_nLongest = 0;
    bool m_bBareBreak = false;
    bool m_bCrPending = false;
    bool m_bBoundaryForm = false;
    std::string m_tail;  // the last bytes, fewer than the boundary form's
};

// "7bit" or "8bit" for a nested message (the only forms that message/rfc822 allows,
// besides "binary" for NUL bytes or lines over 998 bytes).
const char* MessageTransferEncoding(std::string_view bytes);

}  // namespace qv::eml
