/*
 * Turns UTF-16 mailbox texts into header bytes for the EML writers. Each value builder first
 * passes its text through CleanHeaderText, then encodes it through EncodeText in the TextMode's
 * charset, and then chooses between the bare ASCII text, a quoted form and an RFC 2047 encoded
 * word. NameParameter switches to RFC 2231 percent-encoded continuations when the encoded bytes
 * are not ASCII. TextEncodingScan carries its counters, a pending CR and a short tail from one Add
 * call to the next, so a text fed in pieces gets the same transfer encoding as the whole text, and
 * Result may be asked for after any number of pieces.
 */
#include "writers/eml_text.h"

#include <algorithm>

#include "platform/text.h"
#include "writers/mime/byte_lanes.h"
#include "writers/mime/mime_codes.h"

namespace qv::eml {
namespace {

// An empty text counts as ASCII.
bool IsAsciiText(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// atext of RFC 5322, plus the space between words of a phrase.
bool IsAtext(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// The buffer is sized up front by EncodedLength and then cut back to the count the sink reports as
// written.
std::string Base64(std::string_view bytes) {
    std::string out(CMimeCodeBase64::EncodedLength(bytes.size(), false), '\0');
    MimeSink sink{out.data(), out.size(), 0};
    CMimeCodeBase64::EncodeTo(bytes, sink, false);
    out.resize(sink.nWritten);
    return out;
}

// attribute-char of RFC 2231: visible ASCII but specials, space, '*', '\'' and '%'.
bool IsAttributeChar(unsigned char c) {
    // Every byte at 0x7F or above fails this test, so each byte of a multibyte character is
    // percent-encoded.
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::string_view("*'%()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) ==
           std::string_view::npos;
}

// Only U+0020 is trimmed, not tabs; a text of nothing but spaces gives an empty string.
std::u16string Trim(std::u16string s) {
    const auto b = s.find_first_not_of(u' ');
    if (b == std::u16string::npos) return {};
    const auto e = s.find_last_not_of(u' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

// Example: u"a\r\n\r\nb\x01c" gives "a b c", because the CR LF run becomes one space and \x01
// becomes another. A trailing break leaves a trailing space, so "a\r\n" gives "a ".
std::u16string CleanHeaderText(std::u16string_view s) {
    std::u16string out;
    out.reserve(s.size());
    auto isControl = [](char16_t c) { return (c < 0x20 && c != u'\t') || c == 0x7F; };
    std::size_t i = 0;
    while (i < s.size()) {
        // The text up to the next control character goes out whole.
        std::size_t j = i;
        while (j < s.size() && !isControl(s[j])) ++j;
        out.append(s.substr(i, j - i));
        // A NUL stops the text without adding a space, and so does reaching the end.
        if (j >= s.size() || s[j] == 0) break;
        if (s[j] == u'\r' || s[j] == u'\n') {
            while (j < s.size() && (s[j] == u'\r' || s[j] == u'\n')) ++j;
        } else {
            ++j;
        }
        out += u' ';  // a run of line breaks, or one other control character
        i = j;
    }
    return out;
}

std::string CharsetForCodePage(unsigned codePage) {
    struct Name {
        unsigned codePage;
        const char* pszCharset;
    };
    static constexpr Name kNames[] = {
        {0, "windows-1252"},      {1252, "windows-1252"}, {text::kCodePageUtf8, "utf-8"},
        {932, "shift_jis"},       {936, "gbk"},           {949, "euc-kr"},
        {950, "big5"},            {20127, "us-ascii"},    {20866, "koi8-r"},
        {28591, "iso-8859-1"},    {28592, "iso-8859-2"},  {28595, "iso-8859-5"},
        {50220, "iso-2022-jp"},   {51932, "euc-jp"},      {54936, "gb18030"},
    };
    for (const Name& n : kNames)
        if (n.codePage == codePage) return n.pszCharset;
    // A code page missing from the table is named by its number, so 874 gives "windows-874".
    return "windows-" + std::to_string(codePage);
}

std::string EncodeText(std::u16string_view s, const TextMode& mode) {
    return mode.bUtf8 ? text::ToUtf8(s) : text::Encode(s, mode.codePage);
}

std::string ModeCharset(const TextMode& mode) {
    return mode.bUtf8 ? std::string("utf-8") : CharsetForCodePage(mode.codePage);
}

std::string EncodedWord(std::string_view bytes, std::string_view charset) {
    std::string out = "=?";
    out += charset;
    out += "?B?";
    out += Base64(bytes);
    out += "?=";
    return out;
}

std::string UnstructuredValue(std::u16string_view s, const TextMode& mode) {
    const std::u16string clean = CleanHeaderText(s);
    if (clean.empty()) return {};
    const std::string bytes = EncodeText(clean, mode);
    // However long the text, it becomes one encoded word with no splitting. For example, "a=?b" is
    // encoded even though it is plain ASCII.
    if (!mode.bUtf8 && IsAsciiText(bytes) && bytes.find("=?") == std::string::npos) return bytes;
    return EncodedWord(bytes, ModeCharset(mode));
}

std::string PhraseValue(std::u16string_view name, const TextMode& mode) {
    const std::u16string cleanName = Trim(CleanHeaderText(name));
    if (cleanName.empty()) return {};
    const std::string bytes = EncodeText(cleanName, mode);
    if (mode.bUtf8 || !IsAsciiText(bytes) || bytes.find("=?") != std::string::npos)
        return EncodedWord(bytes, ModeCharset(mode));
    // A run of two spaces forces quoting, and so does any byte that is not atext. For example,
    // "Doe, John" becomes "\"Doe, John\"" because of the comma.
    bool bQuote = bytes.find("  ") != std::string::npos;
    for (char c : bytes)
        if (c != ' ' && !IsAtext(c)) bQuote = true;
    if (!bQuote) return bytes;
    std::string phrase = "\"";
    for (char c : bytes) {
        if (c == '"' || c == '\\') phrase += '\\';
        phrase += c;
    }
    return phrase + '"';
}

bool IsAddrSpec(std::u16string_view a) {
    // Every code unit at 0x80 or above counts as atom text, surrogates included.
    auto atext = [](char16_t c) { return c >= 0x80 || (c < 0x80 && IsAtext(static_cast<char>(c))); };
    // dot-atom: atext runs joined by single dots.
    auto dotAtom = [&](std::u16string_view s) {
        if (s.empty() || s.front() == u'.' || s.back() == u'.') return false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == u'.') {
                // s[i - 1] exists here because the text was checked not to start with a dot.
                if (s[i - 1] == u'.') return false;
            } else if (!atext(s[i])) {
                return false;
            }
        }
        return true;
    };
    auto quoted = [](std::u16string_view s) {
        if (s.size() < 2 || s.front() != u'"' || s.back() != u'"') return false;
        for (std::size_t i = 1; i + 1 < s.size(); ++i) {
            const char16_t c = s[i];
            if (c < 0x20 || c == 0x7F) return false;
            if (c == u'"') return false;
            // A backslash takes the next character with it; an escape that would swallow the
            // closing quote fails, as in "a\" followed by the closing quote.
            if (c == u'\\' && ++i + 1 >= s.size()) return false;
        }
        return true;
    };
    auto literal = [](std::u16string_view s) {
        if (s.size() < 2 || s.front() != u'[' || s.back() != u']') return false;
        for (std::size_t i = 1; i + 1 < s.size(); ++i) {
            const char16_t c = s[i];
            if (c <= 0x20 || c == 0x7F || c == u'[' || c == u']' || c == u'\\') return false;
        }
        return true;
    };
    // The split is at the last '@', so a quoted local part may hold '@' itself.
    const std::size_t at = a.rfind(u'@');
    if (at == std::u16string_view::npos) return false;
    const std::u16string_view local = a.substr(0, at), domain = a.substr(at + 1);
    return (dotAtom(local) || quoted(local)) && (dotAtom(domain) || literal(domain));
}

std::string AddrSpecValue(std::u16string_view address, const TextMode& mode) {
    std::u16string clean = CleanHeaderText(address);
    const auto b = clean.find_first_not_of(u" \t");
    if (b == std::u16string::npos) return {};
    // CleanHeaderText keeps tabs, so tabs are trimmed here along with spaces.
    clean = clean.substr(b, clean.find_last_not_of(u" \t") - b + 1);
    if (IsAddrSpec(clean)) return EncodeText(clean, mode);
    std::u16string quotedLocal = u"\"";
    for (char16_t c : clean) {
        if (c == u'"' || c == u'\\') quotedLocal += u'\\';
        quotedLocal += c;
    }
    // For example, "John Doe" fails IsAddrSpec because of its space, and becomes "\"John
    // Doe\"@invalid".
    quotedLocal += u"\"@invalid";
    return EncodeText(quotedLocal, mode);
}

std::string MailboxValue(std::u16string_view name, std::u16string_view address,
                         const TextMode& mode) {
    const std::string phrase = PhraseValue(name, mode);
    const std::u16string cleanAddress = CleanHeaderText(address);
    const auto b = cleanAddress.find_first_not_of(u" \t");
    // The test runs on the cleaned text, so an address made only of blanks or control characters
    // gives the phrase alone.
    if (b == std::u16string::npos || cleanAddress[b] == u'.') return phrase;
    const std::string addr = "<" + AddrSpecValue(cleanAddress, mode) + ">";
    return phrase.empty() ? addr : phrase + " " + addr;
}

// Spaces, control characters and non-ASCII are dropped as well, and a NUL ends the id. For
// example, u"<img 1@x>" gives "<img1@x>".
std::string ContentIdValue(std::u16string_view id) {
    std::string out;
    for (char16_t c : id) {
        if (c == 0) break;
        if (c > 0x20 && c < 0x7F && c != u'<' && c != u'>') out += static_cast<char>(c);
    }
    return out.empty() ? out : "<" + out + ">";
}

std::u16string CleanFileName(std::u16string_view name) {
    std::u16string out;
    out.reserve(name.size());
    for (char16_t c : name) {
        if (c == 0) break;
        if (c < 0x20 || c == 0x7F) continue;
        if (c == u'/' || c == u'\\') c = u'_';
        // A dot that follows a dot turns the earlier one into '_' and is itself dropped. So ".."
        // gives "_", "..." gives "_.", and "../x" gives "__x".
        if (c == u'.' && !out.empty() && out.back() == u'.') {
            out.back() = u'_';
            continue;
        }
        out += c;
    }
    return Trim(std::move(out));
}

std::string NameParameter(std::string_view paramName, std::u16string_view name,
                          const TextMode& mode) {
    const std::string bytes = EncodeText(CleanHeaderText(name), mode);
    std::string out;
    // The test is on the encoded bytes, so in UTF-8 mode an ASCII name still takes the plain
    // quoted form.
    if (IsAsciiText(bytes)) {
        out.append(paramName).append("=\"");
        for (char c : bytes) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
        return out;
    }
    // Continuations keep each piece short, so the line can fold between them. A piece
    // ends only between characters: readers decode each piece on its own, and the bytes
    // of one character split over two pieces would become two replacement characters.
    constexpr std::size_t kPiece = 45;
    // The first piece starts with the charset and an empty language, and that prefix counts toward
    // kPiece.
    std::string piece = ModeCharset(mode) + "''";
    int nIndex = 0;
    auto flush = [&]() {
        if (!out.empty()) out += "; ";
        out.append(paramName).append("*").append(std::to_string(nIndex++)).append("*=");
        out += piece;
        piece.clear();
    };
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::u16string clean = CleanHeaderText(name);
    for (std::size_t i = 0; i < clean.size();) {
        // One character: a surrogate pair stays together.
        std::size_t n = 1;
        // Only a high surrogate followed by a low one is kept as a pair; a lone surrogate is
        // encoded on its own.
        if (clean[i] >= 0xD800 && clean[i] < 0xDC00 && i + 1 < clean.size() &&
            clean[i + 1] >= 0xDC00 && clean[i + 1] < 0xE000)
            n = 2;
        std::string quoted;
        for (unsigned char c : EncodeText(std::u16string_view(clean).substr(i, n), mode)) {
            if (IsAttributeChar(c)) {
                quoted += static_cast<char>(c);
            } else {
                quoted += '%';
                quoted += kHex[c >> 4];
                quoted += kHex[c & 15];
            }
        }
        i += n;
        // Example: a UTF-8 CJK character becomes nine characters such as "%E4%B8%AD". The first
        // piece holds "utf-8''" plus four of them (43 characters), and each later piece holds five
        // (45). A character wider than kPiece still goes into a fresh piece by itself.
        if (!piece.empty() && piece.size() + quoted.size() > kPiece) flush();
        piece += quoted;
    }
    if (!piece.empty() || nIndex == 0) flush();
    return out;
}

const char* TextTransferEncoding(std::string_view bytes) {
    TextEncodingScan scan;
    scan.Add(bytes);
    return scan.Result();
}

void TextEncodingScan::Add(std::string_view bytes) {
    if (bytes.empty()) return;
    // m_nSize counts every byte and is the denominator of Result's base64 test. The counters are
    // copied into locals for the loop.
    m_nSize += bytes.size();
    std::uint64_t nQuoted = m_nQuoted, nLine = m_nLine, nLongest = m_nLongest;
    std::size_t i = 0;
    // A CR that ended the last piece is a line end when this piece begins with LF; otherwise it is
    // a bare CR.
    if (m_bCrPending) {
        m_bCrPending = false;
        if (bytes[0] == '\n') {
            nLongest = std::max(nLongest, nLine);
            nLine = 0;
            i = 1;
        } else {
            ++nLine;  // a bare CR: content to be quoted
            ++nQuoted;
            m_bBareBreak = true;
        }
    }
    for (; i < bytes.size(); ++i) {
        // Eight printable ASCII bytes at a time: no byte below 0x20, none at 0x7F or above.
        while (bytes.size() - i >= 8) {
            const std::uint64_t x = mime_lanes::Load8(bytes.data() + i);
            if (mime_lanes::BelowLanes(x, 0x20) | mime_lanes::AtLeast7FLanes(x)) break;
            nLine += 8;
            i += 8;
        }
        if (i == bytes.size()) break;
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            ++nLine;  // the common case: printable ASCII, which needs no quoting
            continue;
        }
        // A CR as the last byte cannot be judged yet, so it waits for the next piece or for
        // Result.
        if (c == '\r' && i + 1 == bytes.size()) {
            m_bCrPending = true;  // the next piece tells a line end from a bare CR
            break;
        }
        // bytes[i + 1] is in range because the previous check handled a CR in the last position.
        if (c == '\r' && bytes[i + 1] == '\n') {
            nLongest = std::max(nLongest, nLine);
            nLine = 0;
            ++i;
            continue;
        }
        ++nLine;
        if (c == '\r' || c == '\n') m_bBareBreak = true;
        // TAB lengthens the line without needing quoting; a bare CR or LF both needs quoting and
        // sets m_bBareBreak.
        if (c >= 0x80 || (c < 0x20 && c != '\t') || c == 0x7F) ++nQuoted;
    }
    m_nQuoted = nQuoted;
    m_nLine = nLine;
    m_nLongest = nLongest;
    // The boundary's form, also where it runs from the last piece into this one.
    if (!m_bBoundaryForm) {
        if (!m_tail.empty()) {
            std::string joint = m_tail;
            // kBoundaryForm is 16 bytes and nKeep is 15. The kept tail plus the first 15 bytes of
            // this piece catch a form split as "=_Part_" and "Boundary_".
            joint.append(bytes.substr(0, std::min(bytes.size(), kBoundaryForm.size() - 1)));
            m_bBoundaryForm = joint.find(kBoundaryForm) != std::string::npos;
        }
        m_bBoundaryForm = m_bBoundaryForm || bytes.find(kBoundaryForm) != std::string_view::npos;
        const std::size_t nKeep = kBoundaryForm.size() - 1;
        // A short piece is appended to the tail, which is then cut back to its last 15 bytes.
        if (bytes.size() >= nKeep) {
            m_tail.assign(bytes.substr(bytes.size() - nKeep));
        } else {
            m_tail.append(bytes);
            if (m_tail.size() > nKeep) m_tail.erase(0, m_tail.size() - nKeep);
        }
    }
}

const char* TextEncodingScan::Result() const {
    std::uint64_t nQuoted = m_nQuoted, nLine = m_nLine;
    bool bBareBreak = m_bBareBreak;
    // The pending CR is counted only in locals, so Result stays const and later Add calls are
    // unaffected.
    if (m_bCrPending) {  // a CR that ends the text is a bare one
        ++nQuoted;
        ++nLine;
        bBareBreak = true;
    }
    const std::uint64_t nLongest = std::max(m_nLongest, nLine);
    // Base64 costs a third more; quoted-printable three bytes per quoted byte.
    if (nQuoted * 2 > m_nSize) return "base64";
    // A text that holds the generated boundary's form would need it unique; quoting hides it.
    if (nQuoted == 0 && !bBareBreak && nLongest <= 998 && !m_bBoundaryForm) return "7bit";
    return "quoted-printable";
}

const char* MessageTransferEncoding(std::string_view bytes) {
    bool b8bit = false;
    std::size_t nLine = 0;
    // Lines are split at LF alone, so a CR counts toward the line length. A single NUL gives
    // "binary" at once.
    for (unsigned char c : bytes) {
        if (c == 0) return "binary";
        if (c == '\n') {
            nLine = 0;
            continue;
        }
        if (++nLine > 998) return "binary";
        if (c >= 0x80) b8bit = true;
    }
    return b8bit ? "8bit" : "7bit";
}

}  // namespace qv::eml
