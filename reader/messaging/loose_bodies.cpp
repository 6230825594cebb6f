// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/loose_bodies.h"

#include <algorithm>
#include <string>

#include "platform/byte_reader.h"

namespace qv {
namespace {

constexpr std::uint32_t kCompressedRtf = 0x75465A4C;  // "LZFu"
constexpr std::uint32_t kUncompressedRtf = 0x414C454D;  // "MELA"
// Characters looked at: enough to tell the kinds apart, however large the value.
constexpr std::size_t kSample = 4096;

bool IsRtf(const std::uint8_t* p, std::size_t cb, std::uint64_t cbTotal) {
    if (cb < 16) return false;
    // COMPSIZE counts the bytes after itself.
    const std::uint32_t cbComp = GetLe<std::uint32_t>(p);
    const std::uint32_t type = GetLe<std::uint32_t>(p + 8);
    return (type == kCompressedRtf || type == kUncompressedRtf) && std::uint64_t{cbComp} + 4 == cbTotal;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool IsHtml(const std::uint8_t* p, std::size_t cb) {
    std::size_t i = 0;
    if (cb >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
    while (i < cb && i < 256 && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
    if (i >= cb || p[i] != '<') return false;
    std::string head;
    for (std::size_t n = std::min(cb, i + kSample); i < n; ++i) head += Lower(static_cast<char>(p[i]));
    for (const char* tag : {"<html", "<!doctype html", "<head", "<body"})
        if (head.find(tag) != std::string::npos) return true;
    // A fragment without the document's frame still opens with a tag of HTML's own (Outlook
    // starts many with its <meta http-equiv>); a list of <message-id>s opens with no tag name.
    for (const char* tag : {"<meta", "<style", "<title", "<div", "<p", "<table", "<span", "<font", "<base", "<link"}) {
        const std::size_t n = std::char_traits<char>::length(tag);
        if (head.compare(0, n, tag) == 0 && head.size() > n &&
            (head[n] == ' ' || head[n] == '>' || head[n] == '/' || head[n] == '\t' || head[n] == '\r' || head[n] == '\n'))
            return true;
    }
    return false;
}

// The first characters of a text, as code points below 0x10000 (enough to judge it).
std::u16string Sample(const std::uint8_t* p, std::size_t cb, bool bUnicodeText) {
    std::u16string s;
    if (bUnicodeText) {
        for (std::size_t i = 0; i + 1 < cb && s.size() < kSample; i += 2) s += static_cast<char16_t>(GetLe<std::uint16_t>(p + i));
    } else {
        for (std::size_t i = 0; i < cb && s.size() < kSample; ++i) s += static_cast<char16_t>(p[i]);
    }
    // A terminator after the text is allowed.
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

// No control character but tab and line ends; in UTF-16 no C1 control and no half of a
// surrogate pair (8-bit code pages put letters at 0x80..0x9F): a binary value read as text
// fails within its first few hundred characters.
bool IsText(const std::u16string& s, bool bUnicodeText) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') return false;
        if (!bUnicodeText) continue;
        if (c >= 0x80 && c <= 0x9F) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            if (i + 1 < s.size()) return false;  // a pair cut by the sample's end is fine
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// "Name: " with a name of letters, digits and hyphens.
bool IsHeaderLine(std::u16string_view line) {
    std::size_t n = 0;
    while (n < line.size() && ((line[n] >= u'A' && line[n] <= u'Z') || (line[n] >= u'a' && line[n] <= u'z') ||
                               (line[n] >= u'0' && line[n] <= u'9') || line[n] == u'-'))
        ++n;
    return n > 0 && n + 1 < line.size() && line[n] == u':' && (line[n + 1] == u' ' || line[n + 1] == u'\t');
}

// Transport headers: a header field, then another one or its folded continuation.
bool IsHeaderBlock(const std::u16string& s) {
    const std::size_t eol = s.find(u'\n');
    if (eol == std::u16string::npos || !IsHeaderLine(std::u16string_view(s).substr(0, eol))) return false;
    const std::u16string_view next = std::u16string_view(s).substr(eol + 1);
    return !next.empty() && (next[0] == u' ' || next[0] == u'\t' || IsHeaderLine(next));
}

// 8-bit text read two bytes at a time is text in UTF-16 too (CJK characters, mostly); UTF-16
// text of any script has bytes below 0x20 (the zero high byte of Latin letters, the low
// bytes of other scripts' letters), so a value without one is not UTF-16.
bool IsEightBitText(const std::uint8_t* p, std::size_t cb) {
    for (std::size_t i = 0; i < cb && i < 2 * kSample; ++i)
        if (p[i] < 0x20 && p[i] != '\t' && p[i] != '\r' && p[i] != '\n') return false;
    return true;
}

// The names of a display list ("Ann Reader; Bob Copy; ..."): one line of short pieces
// joined by "; ". bCut: the sample ends inside the value, so its last piece may be cut.
bool IsDisplayList(const std::u16string& s, bool bCut) {
    if (s.find_first_of(u"\r\n") != std::u16string::npos) return false;
    constexpr std::size_t kMaxName = 256;
    std::size_t cPieces = 0, at = 0;
    // The sample may end just after a separator.
    while (at < s.size()) {
        const std::size_t next = s.find(u"; ", at);
        const std::size_t cch = (next == std::u16string::npos ? s.size() : next) - at;
        if (cch == 0 || (cch > kMaxName && !(bCut && next == std::u16string::npos))) return false;
        ++cPieces;
        if (next == std::u16string::npos) break;
        at = next + 2;
    }
    return cPieces >= 2;
}

// A list of message ids ("<a@b> <c@d>", the References or In-Reply-To header's text):
// tokens in angle brackets, apart by white space.
bool IsMessageIdList(const std::u16string& s, bool bCut) {
    std::size_t at = 0, cTokens = 0;
    const auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (at < s.size()) {
        while (at < s.size() && space(s[at])) ++at;
        if (at == s.size()) break;
        std::size_t end = at;
        while (end < s.size() && !space(s[end])) ++end;
        const bool bLast = end == s.size();
        if (s[at] != u'<' || (s[end - 1] != u'>' && !(bLast && bCut))) return false;
        ++cTokens;
        at = end;
    }
    return cTokens > 0;
}

}  // namespace

LooseBodyKind LooseBodyKindOf(const std::uint8_t* p, std::size_t cb, std::uint64_t cbTotal, bool bUnicodeText) {
    if (!p || cb == 0 || cbTotal < cb) return LooseBodyKind::None;
    if (IsRtf(p, cb, cbTotal)) return LooseBodyKind::Rtf;
    if (IsHtml(p, cb)) return LooseBodyKind::Html;
    if (bUnicodeText && (cbTotal % 2 != 0 || IsEightBitText(p, cb))) return LooseBodyKind::None;
    const std::u16string s = Sample(p, cb, bUnicodeText);
    if (!IsText(s, bUnicodeText) || IsHeaderBlock(s)) return LooseBodyKind::None;
    // The sample ends inside the value: it holds more than the characters looked at.
    const bool bCut = cbTotal > (bUnicodeText ? 2 * s.size() : s.size()) + (bUnicodeText ? 2 : 1);
    if (IsDisplayList(s, bCut) || IsMessageIdList(s, bCut)) return LooseBodyKind::None;
    return LooseBodyKind::Plain;
}

}  // namespace qv
