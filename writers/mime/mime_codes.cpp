/*
 * Implements the identity, quoted-printable and base64 transfer codecs, RFC 2047 encoded words,
 * the header field codecs, and the name registries that create them. Every codec writes through a
 * MimeSink. A counting sink measures the output, a bounded sink fills a caller's buffer, and an
 * appending sink grows a string. For quoted-printable, encoded words and fields, the length and
 * the bytes therefore come from the same routine. Field codecs split a value into words and hand
 * words with non-ASCII bytes to the encoded-word encoder, and base64 and Q decoding also serve
 * encoded words. Lookups in the registries ignore case, run under a shared mutex, and fall back to
 * the identity codec or a plain body.
 */
#include "writers/mime/mime_codes.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "writers/mime/byte_lanes.h"
#include "writers/mime/mime_body.h"
#include "writers/mime/mime_chars.h"

// ---------------------------------------------------------------- sink

bool MimeSink::PutBounded(std::string_view s) {
    // The check compares the remaining room with the size, so nWritten + size cannot overflow. It
    // assumes nWritten <= nCapacity. A string that does not fit is refused whole, and nothing of
    // it is written or counted.
    if (nCapacity - nWritten < s.size())
        return false;
    // Without a buffer the sink only counts, which is how lengths are measured.
    if (pBuffer && !s.empty())
        std::memcpy(pBuffer + nWritten, s.data(), s.size());
    nWritten += s.size();
    return true;
}

namespace {
constexpr char kHexUpper[] = "0123456789ABCDEF";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

template <class Fn>
std::size_t RunInto(char* pOutput, std::size_t nMaxSize, Fn&& fn) {
    // A null output gets capacity 0, so a caller that passes no buffer cannot be written into.
    MimeSink sink{pOutput, pOutput ? nMaxSize : 0, 0};
    fn(sink);
    return sink.nWritten;
}

template <class Fn>
std::size_t Count(Fn&& fn) {
    MimeSink sink = MimeSink::Counter();
    fn(sink);
    return sink.nWritten;
}
}  // namespace

// ---------------------------------------------------------------- identity

void CMimeCodeBase::SetInput(const char* pInput, std::size_t nLength, bool bEncoding) {
    m_pInput = pInput;
    // A null input counts as empty, whatever length was passed.
    m_nInputLength = pInput ? nLength : 0;
    m_bIsEncoding = bEncoding;
}

std::size_t CMimeCodeBase::GetOutputLength() const {
    return m_bIsEncoding ? GetEncodedLength() : GetDecodedLength();
}

std::size_t CMimeCodeBase::GetOutput(char* pOutput, std::size_t nMaxSize) {
    return m_bIsEncoding ? Encode(pOutput, nMaxSize) : Decode(pOutput, nMaxSize);
}

std::string CMimeCodeBase::GetOutputString() {
    // The string is sized by GetOutputLength and then cut to what GetOutput wrote. For base64
    // decoding that length is only an upper bound.
    std::string out(GetOutputLength(), '\0');
    out.resize(GetOutput(out.data(), out.size()));
    return out;
}

std::size_t CMimeCodeBase::GetEncodedLength() const { return m_nInputLength; }
std::size_t CMimeCodeBase::GetDecodedLength() const { return m_nInputLength; }

std::size_t CMimeCodeBase::Encode(char* pOutput, std::size_t nMaxSize) const {
    // The identity copy is cut to nMaxSize. A null output writes nothing and returns 0.
    const std::size_t n = pOutput ? std::min(nMaxSize, m_nInputLength) : 0;
    if (n)
        std::memcpy(pOutput, m_pInput, n);
    return n;
}

std::size_t CMimeCodeBase::Decode(char* pOutput, std::size_t nMaxSize) {
    // The qualified call keeps a derived class's Encode out of this path, so the base Decode is
    // always a plain copy.
    return CMimeCodeBase::Encode(pOutput, nMaxSize);
}

void CMimeCodeBase::EncodeAppend(std::string& out) const {
    // Codecs whose length is known without encoding: measure, then write in place.
    const std::size_t at = out.size();
    // This sizes the string to the promised length and then trims it to what Encode actually
    // wrote.
    out.resize(at + GetEncodedLength());
    out.resize(at + Encode(out.data() + at, out.size() - at));
}

// ---------------------------------------------------------------- quoted-printable

namespace {
// The bytes that quoted-printable writes as they are wherever they stand: visible ASCII
// but "=" (the escape) and "." (which may need quoting at a line's start).
struct QpPlainTable {
    bool b[256];
};
constexpr QpPlainTable MakeQpPlain() {
    // The zero-initialised table leaves controls, space, DEL and bytes with bit 7 set marked as
    // not plain.
    QpPlainTable t{};
    for (int c = 0x21; c <= 0x7E; ++c)
        t.b[c] = c != '=' && c != '.';
    return t;
}
constexpr QpPlainTable kQpPlainTable = MakeQpPlain();
constexpr const bool* kQpPlain = kQpPlainTable.b;
}  // namespace

// This is a streaming encoder whose open output line, last break point and failure flag persist in
// the members between calls. The state is copied into locals and stored back at the end. The
// result is the count of input bytes consumed. The caller passes the rest again, ahead of later
// input, and sets bLast on the final call, which flushes the line without a trailing CRLF. After a
// sink failure the result is n, so a caller's loop still ends.
std::size_t MimeQpEncoder::Encode(std::string_view in, bool bLast, MimeSink& sink) {
    char* const line = m_line;
    std::size_t nLine = m_nLine;
    std::size_t nLastSpace = m_nLastSpace;
    bool bOk = m_bOk;

    auto softBreak = [&](std::size_t nAt) {
        // Once bOk is false, the && keeps any further Put from running. The line is still shifted,
        // so the state stays consistent.
        bOk = bOk && sink.Put(std::string_view(line, nAt)) && sink.Put("=\r\n");
        // The bytes after the break move to the front and begin the next output line.
        std::memmove(line, line + nAt, nLine - nAt);
        nLine -= nAt;
        nLastSpace = std::string::npos;
    };

    const std::size_t n = in.size();
    // Short of the end, a byte is encoded only with the two after it at hand.
    const std::size_t nEnd = bLast ? n : (n > 2 ? n - 2 : 0);
    std::size_t i = 0;
    for (; i < nEnd && bOk; ++i) {
        // The common case first: a run of characters that stand for themselves (spaces and
        // tabs inside a line among them) while the line has room, eight bytes a step.
        while (nLine + 1 < kMaxLine && nEnd - i > 8) {
            using namespace mime_lanes;
            const std::uint64_t x = Load8(in.data() + i);
            const std::uint64_t blank = EqualLanes(x, ' ') | EqualLanes(x, '\t');
            // Special lanes are bytes of 0x7F or above, control bytes other than TAB, "=" and ".".
            // r counts the run of ordinary bytes before the first of them.
            const std::uint64_t special = AtLeast7FLanes(x) | (BelowLanes(x, 0x20) & ~EqualLanes(x, '\t')) |
                                          EqualLanes(x, '=') | EqualLanes(x, '.');
            std::size_t r = FirstLane(special);
            // White space before a line end is encoded: it would be stripped in transport.
            const char next = in[i + r];
            // Only the run's last blank is withheld. It then reaches the byte-by-byte path, which
            // encodes a blank that precedes a line end.
            if (r > 0 && (next == '\r' || next == '\n') && (in[i + r - 1] == ' ' || in[i + r - 1] == '\t'))
                --r;
            // The run is capped so that one column stays free for a soft-break "=".
            r = std::min(r, kMaxLine - 1 - nLine);
            if (r == 0)
                break;
            // All eight bytes are copied, but only r of them are counted. The extra bytes are
            // overwritten later.
            std::memcpy(line + nLine, in.data() + i, 8);  // the line has room for eight past its end
            // A space at the line's start is no place for a soft break.
            if (const std::uint64_t b = FirstLanes(blank, r); b && nLine + LastLane(b) > 0)
                nLastSpace = nLine + LastLane(b) + 1;
            nLine += r;
            i += r;
            // A short run means a special byte or the line limit stopped it, so the loop hands
            // over to the byte-by-byte path.
            if (r < 8)
                break;
        }
        while (i < nEnd && nLine + 1 < kMaxLine && kQpPlain[static_cast<unsigned char>(in[i])])
            line[nLine++] = in[i++];
        // The bytes left before n are held for the next call, or there are none.
        if (i == nEnd)
            break;
        const char c = in[i];
        const auto b = static_cast<unsigned char>(c);
        // A blank followed by another ordinary byte is written as it is and becomes a break point.
        // The check i + 1 < n sends a blank that ends the last chunk to the encoding path.
        if ((c == ' ' || c == '\t') && nLine + 1 < kMaxLine && i + 1 < n && in[i + 1] != '\r' &&
            in[i + 1] != '\n') {
            line[nLine++] = c;
            if (nLine > 1)
                nLastSpace = nLine;
            continue;
        }
        // A CR LF pair is a hard line break: the line is written out and a fresh one starts. The
        // ++i skips the LF.
        if (c == '\r' && i + 1 < n && in[i + 1] == '\n') {
            bOk = sink.Put(std::string_view(line, nLine)) && sink.Put("\r\n");
            nLine = 0;
            nLastSpace = std::string::npos;
            ++i;
            continue;
        }
        bool bEncode;
        bool bSpace = false;
        if (c == ' ' || c == '\t') {
            // White space at a line end would be stripped in transport.
            bEncode = i + 1 == n || in[i + 1] == '\r' || in[i + 1] == '\n';
            bSpace = !bEncode;
        } else if (c == '.') {
            bEncode = false;  // decided below, once the output column is known
        } else {
            // Bare CR and LF are content, not line ends: they are encoded too.
            bEncode = b < 0x21 || b > 0x7E || c == '=';
        }
        char token[3] = {c, 0, 0};
        std::size_t nToken = 1;
        if (bEncode) {
            token[0] = '=';
            token[1] = kHexUpper[b >> 4];
            token[2] = kHexUpper[b & 0x0F];
            nToken = 3;
        }
        // A token must leave room for the soft-break "=" (76 with it).
        while (nLine + nToken >= kMaxLine && bOk) {
            if (nLastSpace != std::string::npos && nLastSpace > 0 && nLastSpace <= nLine)
                softBreak(nLastSpace);
            else
                softBreak(nLine);
        }
        // Only a dot at column 0 that ends the input or precedes CR LF is escaped. A dot at the
        // start of a longer line stays literal.
        if (c == '.' && nLine == 0 && (i + 1 == n || (i + 2 < n && in[i + 1] == '\r' && in[i + 2] == '\n'))) {
            // A dot alone on an output line would end an SMTP message; this also
            // covers a dot that a soft break moved to the start of a line.
            token[0] = '=';
            token[1] = '2';
            token[2] = 'E';
            nToken = 3;
        }
        std::memcpy(line + nLine, token, nToken);
        nLine += nToken;
        if (bSpace && nLine > 1)
            nLastSpace = nLine;
    }
    // The final flush leaves the last line without CRLF, so the encoded text ends where the input
    // ended.
    if (bOk && bLast) {
        sink.Put(std::string_view(line, nLine));
        nLine = 0;
        nLastSpace = std::string::npos;
    }
    m_nLine = nLine;
    m_nLastSpace = nLastSpace;
    m_bOk = bOk;
    // Skipping the LF of a CR LF pair can move i one past nEnd, and the min keeps the count within
    // n.
    return bOk ? std::min(i, n) : n;
}

void CMimeCodeQP::EncodeTo(std::string_view in, MimeSink& sink) {
    // A fresh encoder encodes the whole input in one call, so no state is shared between Encode
    // calls.
    MimeQpEncoder encoder;
    encoder.Encode(in, true, sink);
}

std::size_t CMimeCodeQP::GetEncodedLength() const {
    // This measures by running the full encoder into a counting sink. The cost is a complete
    // encoding pass.
    return Count([&](MimeSink& s) { EncodeTo(Input(), s); });
}

std::size_t CMimeCodeQP::Encode(char* pOutput, std::size_t nMaxSize) const {
    return RunInto(pOutput, nMaxSize, [&](MimeSink& s) { EncodeTo(Input(), s); });
}

void CMimeCodeQP::EncodeAppend(std::string& out) const {
    MimeSink sink = MimeSink::Appender(out);
    EncodeTo(Input(), sink);
}

// bUnderscoreIsSpace serves Q encoded words, where "_" stands for a space. Decoding stops at the
// first byte the sink refuses.
void CMimeCodeQP::DecodeTo(std::string_view in, MimeSink& sink, bool bUnderscoreIsSpace) {
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = in[i];
        if (c == '_' && bUnderscoreIsSpace) {
            if (!sink.Put(' '))
                return;
            continue;
        }
        if (c != '=') {
            if (!sink.Put(c))
                return;
            continue;
        }
        // Soft line break: "=" CR LF, or "=" LF from a converted file.
        if (i + 2 < n && in[i + 1] == '\r' && in[i + 2] == '\n') {
            i += 2;
            continue;
        }
        if (i + 1 < n && in[i + 1] == '\n') {
            i += 1;
            continue;
        }
        // Both hex cases are accepted. For example, "=3d" and "=3D" both give "=".
        if (i + 2 < n && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
            if (!sink.Put(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]))))
                return;
            i += 2;
            continue;
        }
        // A malformed escape is kept as it stands rather than lost.
        if (!sink.Put('='))
            return;
    }
}

std::size_t CMimeCodeQP::Decode(char* pOutput, std::size_t nMaxSize) {
    return RunInto(pOutput, nMaxSize, [&](MimeSink& s) { DecodeTo(Input(), s, false); });
}

// ---------------------------------------------------------------- base64

namespace {
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: three bytes become four characters in two
// look-ups rather than four shifts and masks, which is most of an attachment's encoding.
struct Base64Pairs {
    char c[4096][2];
};
// Entry v holds the characters for v's upper and lower 6 bits. The table is 4096 × 2 bytes and is
// built at compile time.
constexpr Base64Pairs MakeBase64Pairs() {
    Base64Pairs t{};
    for (std::size_t v = 0; v < 4096; ++v) {
        t.c[v][0] = kBase64Alphabet[v >> 6];
        t.c[v][1] = kBase64Alphabet[v & 63];
    }
    return t;
}
constexpr Base64Pairs kBase64Pairs = MakeBase64Pairs();

// Three bytes at p as four characters at q.
inline void EncodeBase64Group(const unsigned char* p, char* q) {
    // For example, "Man" is 0x4D616E. Its upper 12 bits, 0x4D6, give "TW", and its lower 12 bits,
    // 0x16E, give "Fu", making "TWFu".
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    std::memcpy(q, kBase64Pairs.c[v >> 12], 2);
    std::memcpy(q + 2, kBase64Pairs.c[v & 0xFFF], 2);
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
}  // namespace

// A started group costs 4 characters, and with line breaks every started 76-character line costs a
// CR LF. For example, n = 100 gives 34 groups, which is 136 characters plus 2 line breaks, 140 in
// all. Empty input gives 0, with no line break.
std::size_t CMimeCodeBase64::EncodedLength(std::size_t n, bool bLineBreaks) {
    const std::size_t a = (n / 3 + (n % 3 ? 1 : 0)) * 4;
    if (!bLineBreaks || a == 0)
        return a;
    return a + (a / 76 + (a % 76 ? 1 : 0)) * 2;
}

void CMimeCodeBase64::EncodeTo(std::string_view in, MimeSink& sink, bool bLineBreaks) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    const std::size_t nLength = EncodedLength(n, bLineBreaks);
    // The direct path is taken only for a fixed buffer (no pGrow) with room for the whole result.
    // Otherwise each quad goes through Put.
    if (sink.pBuffer && !sink.pGrow && sink.nCapacity - sink.nWritten >= nLength) {
        // All of it fits: written straight into the buffer, not four bytes per call.
        char* q = sink.pBuffer + sink.nWritten;
        std::size_t nColumn = 0;
        std::size_t i = 0;
        if (bLineBreaks) {
            // Whole lines first: 57 bytes make 76 characters and the line break.
            constexpr std::size_t kLineBytes = 57;
            // Inside this loop i stays a multiple of 57, so the remainder after it is under 57
            // bytes and fits on one line of at most 76 characters.
            for (; n - i >= kLineBytes; i += kLineBytes) {
                for (std::size_t k = 0; k < kLineBytes; k += 3, q += 4)
                    EncodeBase64Group(p + i + k, q);
                q[0] = '\r';
                q[1] = '\n';
                q += 2;
            }
        }
        // What is left holds no line break (fewer bytes than a line), or no line breaks are asked.
        for (; i + 3 <= n; i += 3, q += 4, nColumn += 4)
            EncodeBase64Group(p + i, q);
        if (i < n) {
            const bool bTwo = n - i > 1;
            const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (bTwo ? std::uint32_t{p[i + 1]} << 8 : 0);
            q[0] = kBase64Alphabet[v >> 18];
            q[1] = kBase64Alphabet[(v >> 12) & 63];
            q[2] = bTwo ? kBase64Alphabet[(v >> 6) & 63] : '=';
            q[3] = '=';
            q += 4;
            nColumn += 4;
        }
        // Only a partly filled last line gets a CR LF. Whole lines already got theirs in the loop
        // above.
        if (bLineBreaks && nColumn > 0) {
            *q++ = '\r';
            *q++ = '\n';
        }
        // The pointer has covered exactly nLength bytes, the same formula used for the room check.
        sink.nWritten += nLength;
        return;
    }
    // On the per-quad path, a refused Put leaves partial output and returns. A quad of the final
    // group carries the "=" padding.
    std::size_t nColumn = 0;
    char quad[4];
    for (std::size_t i = 0; i < n; i += 3) {
        const std::size_t nLeft = n - i;
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) |
                                (nLeft > 1 ? std::uint32_t{p[i + 1]} << 8 : 0) |
                                (nLeft > 2 ? std::uint32_t{p[i + 2]} : 0);
        quad[0] = kBase64Alphabet[(v >> 18) & 63];
        quad[1] = kBase64Alphabet[(v >> 12) & 63];
        quad[2] = nLeft > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        quad[3] = nLeft > 2 ? kBase64Alphabet[v & 63] : '=';
        if (!sink.Put(std::string_view(quad, 4)))
            return;
        nColumn += 4;
        if (bLineBreaks && nColumn == 76) {
            if (!sink.Put("\r\n"))
                return;
            nColumn = 0;
        }
    }
    if (bLineBreaks && nColumn > 0)
        sink.Put("\r\n");
}

// Each character adds 6 bits, and a byte is emitted whenever 8 are held, so nBits stays below 8
// afterwards. Bits shifted past 32 wrap away harmlessly, because only the low 14 bits are ever
// read. Leftover bits under 8 are dropped.
void CMimeCodeBase64::DecodeTo(std::string_view in, MimeSink& sink) {
    std::uint32_t nAccum = 0;
    int nBits = 0;
    for (char c : in) {
        if (c == '=')
            break;  // padding: the data has ended
        const int v = Base64Value(c);
        if (v < 0)
            continue;  // line breaks and stray bytes carry no data
        nAccum = (nAccum << 6) | static_cast<std::uint32_t>(v);
        nBits += 6;
        if (nBits >= 8) {
            nBits -= 8;
            if (!sink.Put(static_cast<char>((nAccum >> nBits) & 0xFF)))
                return;
        }
    }
}

std::size_t CMimeCodeBase64::GetEncodedLength() const {
    return EncodedLength(m_nInputLength, m_bLineBreaks);
}

// This is an upper bound. For example, 8 characters give 9, while at most 6 bytes can come out.
std::size_t CMimeCodeBase64::GetDecodedLength() const { return m_nInputLength / 4 * 3 + 3; }

std::size_t CMimeCodeBase64::Encode(char* pOutput, std::size_t nMaxSize) const {
    return RunInto(pOutput, nMaxSize, [&](MimeSink& s) { EncodeTo(Input(), s, m_bLineBreaks); });
}

// Each chunk is at most 64 × 57 = 3648 input bytes. With line breaks that is exactly 64 lines of
// 78 bytes, the size of the buffer. 3648 is a multiple of 3, so no padding appears before the last
// chunk.
void CMimeCodeBase64::EncodeAppend(std::string& out) const {
    // Encoded a few thousand bytes at a time through a buffer of whole lines, so the
    // output is not first filled with zeros; each piece is whole lines (or whole groups
    // of three bytes), so the pieces join into the bytes of one pass.
    constexpr std::size_t kLineBytes = 57;  // the input of one 76-character line
    constexpr std::size_t kLines = 64;
    char buffer[kLines * 78];
    // This is reserved from m_nInputLength, so the per-chunk appends do not reallocate.
    out.reserve(out.size() + GetEncodedLength());
    std::string_view in = Input();
    while (!in.empty()) {
        const std::size_t n = std::min(in.size(), kLines * kLineBytes);
        MimeSink sink{buffer, sizeof buffer, 0};
        EncodeTo(in.substr(0, n), sink, m_bLineBreaks);
        out.append(buffer, sink.nWritten);
        in.remove_prefix(n);
    }
}

std::size_t CMimeCodeBase64::Decode(char* pOutput, std::size_t nMaxSize) {
    return RunInto(pOutput, nMaxSize, [&](MimeSink& s) { DecodeTo(Input(), s); });
}

// ---------------------------------------------------------------- encoded words

void CMimeEncodedWord::SetEncoding(char cEncoding, std::string_view charset) {
    m_cEncoding = cEncoding;
    m_strCharset = charset;
}

// IsTokenChar admits bytes with bit 7 set and DEL, so those are refused separately. "?" would end
// the word's charset field, and "*" would start a language suffix.
bool CMimeEncodedWord::IsUsableCharset(std::string_view charset) {
    if (charset.empty() || charset.size() > kMaxCharsetLength)
        return false;
    for (char c : charset) {
        if (!IsTokenChar(c) || IsNonAsciiChar(c) || c == '?' || c == '*' || c == 0x7F ||
            c == '/' || c == '[' || c == ']')
            return false;
    }
    return true;
}

bool CMimeEncodedWord::IsUtf8Charset(std::string_view charset) {
    // Only these two spellings, ignoring case, make words split on UTF-8 character bounds.
    return MimeEqualNoCase(charset, "utf-8") || MimeEqualNoCase(charset, "utf8");
}

namespace {
// Byte length of the character that starts at p[i]: a UTF-8 sequence in a
// UTF-8 charset (malformed sequences count byte by byte), else one byte.
std::size_t CharLength(std::string_view s, std::size_t i, bool bUtf8) {
    if (!bUtf8)
        return 1;
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte decides the length. A truncated sequence or a bad continuation byte counts as
    // one byte, so the scan always advances.
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (i + n > s.size())
        return 1;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    return n;
}

// Bytes written literally in a Q word: safe in every header context (text,
// comment and phrase), so no special needs to be thought about.
bool IsQLiteral(char c) {
    return IsAlnumChar(c) || c == '!' || c == '*' || c == '+' || c == '-' || c == '/';
}
}  // namespace

// An unusable charset writes the input unchanged, and empty input writes nothing. Longer input
// becomes several words joined by single spaces.
void CMimeEncodedWord::EncodeTo(std::string_view in, char cEncoding, std::string_view charset,
                                MimeSink& sink) {
    if (!IsUsableCharset(charset)) {
        sink.Put(in);
        return;
    }
    if (in.empty())
        return;
    const bool bUtf8 = IsUtf8Charset(charset);
    const bool bBase64 = cEncoding == 'B' || cEncoding == 'b';
    const std::size_t c = charset.size();
    // "=?" charset "?X?" text "?=" is at most 75 characters.
    const std::size_t nMaxText = 75 - 7 - c;
    std::string prefix = "=?" + std::string(charset) + (bBase64 ? "?B?" : "?Q?");
    bool bFirst = true;
    std::size_t i = 0;
    std::string text;  // one word's encoded text, at most 75 characters
    text.reserve(80);
    while (i < in.size()) {
        text.clear();
        if (bBase64) {
            const std::size_t nMaxBytes = nMaxText / 4 * 3;
            std::size_t j = i;
            // Whole characters are added while they fit, so a UTF-8 sequence is never split across
            // two words.
            while (j < in.size()) {
                const std::size_t k = CharLength(in, j, bUtf8);
                if (j + k - i > nMaxBytes)
                    break;
                j += k;
            }
            if (j == i)  // a character longer than a word holds: split it after all
                j = std::min(in.size(), i + nMaxBytes);
            text.resize(CMimeCodeBase64::EncodedLength(j - i, false));
            MimeSink textSink{text.data(), text.size(), 0};
            CMimeCodeBase64::EncodeTo(in.substr(i, j - i), textSink, false);
            i = j;
        } else {
            // The Q text also grows by whole characters. A character that does not fit starts the
            // next word, but the first character of a word is always taken, so the loop advances.
            while (i < in.size()) {
                const std::size_t k = CharLength(in, i, bUtf8);
                char form[12];  // a character of at most 4 bytes, each at most "=XX"
                std::size_t nForm = 0;
                for (std::size_t m = 0; m < k; ++m) {
                    const char ch = in[i + m];
                    // "_" and "=" are not literal, so they are escaped and cannot be confused with
                    // a space or an escape.
                    if (ch == ' ') {
                        form[nForm++] = '_';
                    } else if (IsQLiteral(ch)) {
                        form[nForm++] = ch;
                    } else {
                        const auto b = static_cast<unsigned char>(ch);
                        form[nForm++] = '=';
                        form[nForm++] = kHexUpper[b >> 4];
                        form[nForm++] = kHexUpper[b & 0x0F];
                    }
                }
                if (text.size() + nForm > nMaxText && !text.empty())
                    break;
                text.append(form, nForm);
                i += k;
            }
        }
        // Output stops at the first refused Put, leaving only the words written so far.
        if ((!bFirst && !sink.Put(' ')) || !sink.Put(prefix) || !sink.Put(text) || !sink.Put("?="))
            return;
        bFirst = false;
    }
}

std::size_t CMimeEncodedWord::GetEncodedLength() const {
    return Count([&](MimeSink& s) { EncodeTo(Input(), m_cEncoding, m_strCharset, s); });
}

std::size_t CMimeEncodedWord::Encode(char* pOutput, std::size_t nMaxSize) const {
    return RunInto(pOutput, nMaxSize,
                   [&](MimeSink& s) { EncodeTo(Input(), m_cEncoding, m_strCharset, s); });
}

// The search result is cached per kind. A cached npos stays valid for any later start, since
// nothing was found from an earlier one. Scanning forward through a header then costs one search
// per kind instead of one per position.
template <class Search>
std::size_t MimeEncodedWordScanner::FindFrom(Found& f, std::size_t nFrom, Search search) {
    // The first hit at or after an earlier start is still the first one after nFrom
    // unless it lies before nFrom.
    if (!f.bValid || nFrom < f.nFrom || (f.nAt != std::string_view::npos && f.nAt < nFrom)) {
        f.nAt = search(nFrom);
        f.nFrom = nFrom;
        f.bValid = true;
    }
    return f.nAt;
}

bool MimeEncodedWordScanner::Parse(std::size_t i, std::size_t& nEnd, std::string_view& charset,
                                   char& cEncoding, std::string_view& text) {
    const std::string_view s = m_s;
    if (i >= s.size() || s.compare(i, 2, "=?") != 0)
        return false;
    // No '?' lies between i + 2 and q1, so a walk forward never reads these bytes twice.
    const std::size_t q1 = s.find('?', i + 2);
    // The form must be "=?" charset "?" e "?", with a non-empty charset. The charset cannot
    // contain "?", because q1 is the first one.
    if (q1 == std::string_view::npos || q1 == i + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?')
        return false;
    const char e = s[q1 + 1];
    if (e != 'B' && e != 'b' && e != 'Q' && e != 'q')
        return false;
    const std::size_t nTextStart = q1 + 3;
    // The close is searched from the text's start, so "?" inside the text is allowed. For example,
    // "=?utf-8?Q?a?b?=" has the text "a?b".
    const std::size_t nClose =
        FindFrom(m_close, nTextStart, [s](std::size_t n) { return s.find("?=", n); });
    if (nClose == std::string_view::npos)
        return false;
    std::string_view cs = s.substr(i + 2, q1 - i - 2);
    for (char c : cs)
        if (IsSpaceChar(c) || c == '\0')
            return false;
    const std::size_t nStop = FindFrom(m_stop, nTextStart, [s](std::size_t n) {
        while (n < s.size() && !IsSpaceChar(s[n]) && s[n] != '\0')
            ++n;
        return n < s.size() ? n : std::string_view::npos;
    });
    // White space or NUL before the "?=" means the word is not one token, and the match is
    // rejected.
    if (nStop < nClose)
        return false;
    // An RFC 2231 language suffix is not part of the charset name.
    if (const auto star = cs.find('*'); star != std::string_view::npos)
        cs = cs.substr(0, star);
    nEnd = nClose + 2;
    charset = cs;
    // Clearing bit 5 turns "b" and "q" into upper case.
    cEncoding = static_cast<char>(e & ~0x20);
    text = s.substr(nTextStart, nClose - nTextStart);
    return true;
}

namespace {
struct ParsedWord {
    std::size_t nEnd = 0;  // index after "?="
    std::string_view charset;
    char cEncoding = 0;
    std::string_view text;
};

bool ParseEncodedWord(MimeEncodedWordScanner& scanner, std::size_t i, ParsedWord& w) {
    return scanner.Parse(i, w.nEnd, w.charset, w.cEncoding, w.text);
}
}  // namespace

bool MimeParseEncodedWord(std::string_view s, std::size_t nPos, std::size_t& nEnd,
                          std::string_view& charset, char& cEncoding, std::string_view& text) {
    // A one-off scanner has nothing cached to reuse.
    return MimeEncodedWordScanner(s).Parse(nPos, nEnd, charset, cEncoding, text);
}

// Encoded words are decoded into the sink as bytes in their own charset, with no conversion. Other
// text is copied. The result is the charset of the first word, or empty when there are none. For
// example, "=?utf-8?Q?x?= =?utf-8?Q?y?=" gives "xy", because white space between two words is
// dropped.
std::string CMimeEncodedWord::DecodeTo(std::string_view in, MimeSink& sink) {
    std::string charset;
    bool bFoundAny = false;
    MimeEncodedWordScanner scanner(in);
    std::size_t i = 0;
    bool bAfterWord = false;
    while (i < in.size()) {
        // White space that only separates two encoded words is dropped.
        if (bAfterWord && IsSpaceChar(in[i])) {
            std::size_t j = i;
            while (j < in.size() && IsSpaceChar(in[j]))
                ++j;
            ParsedWord w;
            // This word is parsed again on the next iteration. The scanner's cached finds keep
            // that second parse cheap.
            if (j < in.size() && ParseEncodedWord(scanner, j, w)) {
                i = j;
                continue;
            }
        }
        ParsedWord w;
        if (in[i] == '=' && ParseEncodedWord(scanner, i, w)) {
            if (!bFoundAny) {
                charset = std::string(w.charset);
                bFoundAny = true;
            }
            if (w.cEncoding == 'B')
                CMimeCodeBase64::DecodeTo(w.text, sink);
            else
                CMimeCodeQP::DecodeTo(w.text, sink, true);
            i = w.nEnd;
            bAfterWord = true;
            continue;
        }
        if (!sink.Put(in[i]))
            break;
        bAfterWord = false;
        ++i;
    }
    return charset;
}

std::size_t CMimeEncodedWord::Decode(char* pOutput, std::size_t nMaxSize) {
    MimeSink sink{pOutput, pOutput ? nMaxSize : 0, 0};
    std::string charset = DecodeTo(Input(), sink);
    // A value without encoded words keeps the charset set earlier.
    if (!charset.empty())
        m_strCharset = std::move(charset);
    return sink.nWritten;
}

// ---------------------------------------------------------------- field codecs

bool GetMimeEncodeFlag() { return false; }

// With this empty default, a field codec that has no charset of its own writes values unchanged,
// since an empty name is never usable.
const std::string& GetMimeDefaultCharset() {
    static const std::string s_empty;
    return s_empty;
}

char CFieldCodeBase::ChooseWordEncoding(std::size_t nLength, std::size_t nNonAscii) {
    const std::size_t nBase64 = (nLength + 2) / 3 * 4;
    // Q costs about two extra bytes per non-ASCII byte, and B is chosen when it is shorter and
    // more than a fifth of the bytes are non-ASCII. For example, 6 bytes that are all non-ASCII
    // give 8 < 18 and 6 < 30, so B. Ten bytes with one non-ASCII byte give 16 ≥ 12, so Q.
    return (nBase64 < nLength + 2 * nNonAscii && nLength < 5 * nNonAscii) ? 'B' : 'Q';
}

// The result is the length up to the first delimiter outside quotes, or up to the closing
// character inside them. nQuoteState holds 0 or that closing character. An opening '"', "(" or "<"
// sets the state and is left out of the length. A closing character clears the state. Backslash
// escapes only inside '"'. Non-ASCII bytes are counted in any state.
std::size_t CFieldCodeBase::ScanWord(std::string_view value, std::size_t nPos, int& nQuoteState,
                                     std::size_t& nNonAscii) {
    nNonAscii = 0;
    std::size_t i = nPos;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (IsNonAsciiChar(c)) {
            ++nNonAscii;
            continue;
        }
        if (nQuoteState != 0) {
            if (c == nQuoteState) {
                nQuoteState = 0;
                break;
            }
            // A backslash inside quotes escapes the next byte.
            if (nQuoteState == '"' && c == '\\' && i + 1 < value.size())
                ++i;
            continue;
        }
        if (!IsDelimiterChar(c))
            continue;
        if (c == '"')
            nQuoteState = '"';
        else if (c == '(')
            nQuoteState = ')';
        else if (c == '<')
            nQuoteState = '>';
        break;
    }
    return i - nPos;
}

std::string CFieldCodeBase::UnfoldLines(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Only CR LF folds. For example, "a\r\n\tb" becomes "a b", while a bare CR or LF is
        // copied.
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            i += 2;
            while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
                ++i;
            // The loop's ++i would skip the first byte after the blanks, and this step undoes
            // that.
            --i;
            out += ' ';
            continue;
        }
        out += value[i];
    }
    return out;
}

void CFieldCodeBase::EncodeTo(MimeSink& sink) const {
    const std::string_view value = Input();
    const std::string& charset = m_strCharset.empty() ? GetMimeDefaultCharset() : m_strCharset;
    if (!CMimeEncodedWord::IsUsableCharset(charset)) {
        sink.Put(value);
        return;
    }
    // A word with non-ASCII bytes is encoded twice: once to count its length, then into a string
    // of exactly that size.
    auto writeWord = [&](std::string_view word, std::size_t nNonAscii) {
        if (nNonAscii == 0)
            return sink.Put(word);
        const char cEncoding = ChooseWordEncoding(word.size(), nNonAscii);
        MimeSink counter = MimeSink::Counter();
        CMimeEncodedWord::EncodeTo(word, cEncoding, charset, counter);
        std::string words(counter.nWritten, '\0');
        MimeSink wordSink{words.data(), words.size(), 0};
        CMimeEncodedWord::EncodeTo(word, cEncoding, charset, wordSink);
        return sink.Put(words);
    };
    int nState = GetInitialQuoteState();
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t nNonAscii = 0;
        const std::size_t nLen = ScanWord(value, i, nState, nNonAscii);
        if (!writeWord(value.substr(i, nLen), nNonAscii))
            return;
        i += nLen;
        if (i >= value.size())
            break;
        const char cEnd = value[i++];
        // A '"' delimiter with the state at '"' is an opening quote. A closing quote leaves the
        // state at 0.
        if (cEnd == '"' && nState == '"' && EncodesQuotedStringAsWords()) {
            // Look ahead: a quoted string with non-ASCII bytes becomes encoded
            // words without its quotes.
            int nInner = nState;
            std::size_t nInnerNonAscii = 0;
            const std::size_t nInnerLen = ScanWord(value, i, nInner, nInnerNonAscii);
            // nInner == 0 means the closing quote was found. An unterminated or all-ASCII quoted
            // string is written with its quotes, as it stands.
            if (nInnerNonAscii > 0 && nInner == 0) {
                std::string unescaped;
                for (std::size_t k = i; k < i + nInnerLen; ++k) {
                    if (value[k] == '\\' && k + 1 < i + nInnerLen)
                        ++k;
                    unescaped += value[k];
                }
                if (!writeWord(unescaped, nInnerNonAscii))
                    return;
                // The next character, the closing quote, is skipped, so the encoded words replace
                // the whole quoted string.
                i += nInnerLen + 1;  // the closing quote
                nState = 0;
                continue;
            }
        }
        if (!sink.Put(cEnd))
            return;
        // After a separator outside quotes, the white space that follows is replaced by a fold, CR
        // LF TAB. If only white space remains, it is written unchanged.
        if (IsSeparator(cEnd) && nState == 0) {
            std::size_t j = i;
            while (j < value.size() && IsSpaceChar(value[j]))
                ++j;
            if (j < value.size()) {  // no fold before an empty rest
                if (!sink.Put("\r\n\t"))
                    return;
                i = j;
            }
        }
    }
}

std::size_t CFieldCodeBase::GetEncodedLength() const {
    return Count([&](MimeSink& s) { EncodeTo(s); });
}

std::size_t CFieldCodeBase::Encode(char* pOutput, std::size_t nMaxSize) const {
    return RunInto(pOutput, nMaxSize, [&](MimeSink& s) { EncodeTo(s); });
}

// Each input byte yields at most one decoded byte, so the input length bounds the output.
std::size_t CFieldCodeBase::GetDecodedLength() const { return m_nInputLength; }

std::size_t CFieldCodeBase::Decode(char* pOutput, std::size_t nMaxSize) {
    MimeSink sink{pOutput, pOutput ? nMaxSize : 0, 0};
    std::string charset = CMimeEncodedWord::DecodeTo(Input(), sink);
    if (!charset.empty())
        m_strCharset = std::move(charset);
    return sink.nWritten;
}

// ---------------------------------------------------------------- registries

std::unique_ptr<CMimeCodeBase> CreateQPCodec() { return std::make_unique<CMimeCodeQP>(); }
std::unique_ptr<CMimeCodeBase> CreateBase64Codec() {
    auto p = std::make_unique<CMimeCodeBase64>();
    // Transfer encoding breaks base64 into lines. Encoded words call EncodeTo without line breaks
    // instead.
    p->SetLineBreaks(true);
    return p;
}
std::unique_ptr<CFieldCodeBase> CreateTextFieldCodec() { return std::make_unique<CFieldCodeText>(); }
std::unique_ptr<CFieldCodeBase> CreateAddressFieldCodec() { return std::make_unique<CFieldCodeAddress>(); }
std::unique_ptr<CFieldCodeBase> CreateParameterFieldCodec() {
    return std::make_unique<CFieldCodeParameter>();
}

namespace {
template <class Factory>
using Registry = std::vector<std::pair<std::string, Factory>>;

struct MimeRegistries {
    std::shared_mutex mutex;  // writers may serialise on several threads at once
    Registry<TransferCodecFactory> transfer;
    Registry<FieldCodecFactory> field;
    Registry<BodyPartFactory> body;  // nothing registers media types: parts are plain bodies
};

// Names are matched ignoring case, so this spelling is not required of callers.
void FillDefaults(MimeRegistries& r) {
    r.transfer = {{"quoted-printable", &CreateQPCodec}, {"base64", &CreateBase64Codec}};
    for (const char* name : {"Subject", "Comments", "Content-Description"})
        r.field.emplace_back(name, &CreateTextFieldCodec);
    for (const char* name : {"From", "To", "Resent-To", "Cc", "Resent-Cc", "Bcc", "Resent-Bcc",
                             "Reply-To", "Resent-Reply-To"})
        r.field.emplace_back(name, &CreateAddressFieldCodec);
    for (const char* name : {"Content-Type", "Content-Disposition"})
        r.field.emplace_back(name, &CreateParameterFieldCodec);
}

MimeRegistries& Registries() {
    // Built on first use, so no static object of another file can find it empty.
    static MimeRegistries* s_pRegistries = [] {
        auto* p = new MimeRegistries;  // never destroyed: codecs may be made during exit
        FillDefaults(*p);
        return p;
    }();
    return *s_pRegistries;
}

template <class Factory>
void Register(Registry<Factory>& reg, std::string_view name, Factory factory) {
    // The lock is exclusive, since the vector is changed. Every entry of that name, in any case,
    // is removed first, so a name has at most one factory.
    std::unique_lock lock(Registries().mutex);
    std::erase_if(reg, [&](const auto& e) { return MimeEqualNoCase(e.first, name); });
    // A null factory only removes the name, so later lookups fall back to the defaults.
    if (factory)
        reg.emplace_back(std::string(name), factory);
}

template <class Factory>
Factory Find(Registry<Factory>& reg, std::string_view name) {
    // Readers share the lock. The first entry whose name matches wins.
    std::shared_lock lock(Registries().mutex);
    for (const auto& e : reg)
        if (MimeEqualNoCase(e.first, name))
            return e.second;
    return nullptr;
}

// Fills the registries during start-up as well; harmless if already filled.
const CMimeFactoryRegistrar s_registrar;
}  // namespace

// Calling Registries() builds and fills the table during static initialisation.
CMimeFactoryRegistrar::CMimeFactoryRegistrar() { (void)Registries(); }

void RegisterTransferCodec(std::string_view name, TransferCodecFactory factory) {
    Register(Registries().transfer, name, factory);
}

std::unique_ptr<CMimeCodeBase> CreateTransferCodec(std::string_view name) {
    // No default entry is named "7bit", so an empty name, like "8bit" or any other unknown name,
    // gets the identity codec unless one is registered.
    if (name.empty())
        name = "7bit";
    // A factory that returns null also falls back to the identity codec.
    if (auto factory = Find(Registries().transfer, name))
        if (auto p = factory())
            return p;
    return std::make_unique<CMimeCodeBase>();
}

void RegisterFieldCodec(std::string_view name, FieldCodecFactory factory) {
    Register(Registries().field, name, factory);
}

std::unique_ptr<CFieldCodeBase> CreateFieldCodec(std::string_view name) {
    if (auto factory = Find(Registries().field, name))
        if (auto p = factory())
            return p;
    // An unknown field name gets the base codec.
    return std::make_unique<CFieldCodeBase>();
}

std::unique_ptr<CMimeBody> CreateBodyPart(std::string_view mediaType) {
    // The body registry starts empty, so every media type gets a plain CMimeBody unless a factory
    // is registered.
    if (mediaType.empty())
        mediaType = "text";
    if (auto factory = Find(Registries().body, mediaType))
        if (auto p = factory())
            return p;
    return std::make_unique<CMimeBody>();
}
