/*
 * Builds, renders and parses MIME header fields and whole headers, and makes multipart boundaries.
 * A CMimeField holds a name, an unencoded value and a charset. Render passes the value through the
 * codec from CreateFieldCodec, then through MimeSplitLongEncodedWords, MimeSanitizeFieldValue and
 * MimeFoldFieldLine, and both GetLength and Serialize call it, so counted and written bytes come
 * from the same text. CMimeHeader keeps its fields in order in a vector and finds them by
 * case-insensitive name, and its Content-Type helpers edit parameters through FindParameter and
 * SetParameter. Boundaries come from a thread-local splitmix64 state while a
 * ScopedMimeBoundarySeed lives on the thread, and otherwise from one shared, mutex-guarded
 * Mersenne twister seeded lazily.
 */
#include "writers/mime/mime_header.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "writers/mime/mime_chars.h"
#include "writers/mime/mime_codes.h"

namespace {
bool IsWsp(char c) { return c == ' ' || c == '\t'; }
bool IsLineBreakByte(char c) { return c == '\r' || c == '\n'; }

std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && IsSpaceChar(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpaceChar(s.back()))
        s.remove_suffix(1);
    return s;
}

// Bytes allowed in a field name: printable ASCII without ":".
std::string SanitizeFieldName(std::string_view name) {
    std::string out;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // The unsigned cast makes bytes 0x80 and above compare above 0x7F, so they are dropped
        // rather than read as negative. Offending bytes are removed, not rejected: "Sub ject:"
        // becomes "Subject".
        if (b > 0x20 && b < 0x7F && c != ':')
            out += c;
    }
    return out;
}

// Parameter names are tokens: anything else would change how the value parses.
std::string SanitizeParamName(std::string_view name) {
    std::string out;
    for (char c : name)
        if (IsTokenChar(c) && !IsNonAsciiChar(c) && c != 0x7F && c != '/' && c != '?')
            out += c;
    return out;
}

// A quoted string whose quotes are balanced and whose content holds no bare
// quote and no line break, so it can be written as it stands.
bool IsWellFormedQuotedString(std::string_view v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"')
        return false;
    // Only the inner bytes are checked, since the first and last bytes are already known to be
    // quotes.
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
        const char c = v[i];
        if (c == '\r' || c == '\n' || c == '\0' || c == '"')
            return false;
        if (c == '\\') {
            if (i + 2 >= v.size())
                return false;  // the backslash would escape the closing quote
            // Skips the escaped byte, so in "a\"b" wrapped in quotes the inner quote is accepted.
            ++i;
            if (v[i] == '\r' || v[i] == '\n' || v[i] == '\0')
                return false;
        }
    }
    return true;
}

std::string QuoteParameterValue(std::string_view v) {
    // A value that is already quoted is kept as it stands, so quoting it again does not double its
    // escapes; a"b becomes "a\"b" with its quotes added.
    if (IsWellFormedQuotedString(v))
        return std::string(v);
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r' || c == '\n' || c == '\0') {
            out += ' ';
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// nMediaType is an index into kMediaTypes: 1 image, 2 audio, 3 video, 4 application.
struct ExtensionRow {
    int nMediaType;
    const char* pszSubtype;
    const char* pszExtension;
};

// The order must match the MediaType enum, because GetMediaTypeIndex returns these indices and
// uses MEDIA_UNKNOWN (7) as the count.
constexpr const char* kMediaTypes[] = {"text", "image", "audio", "video",
                                       "application", "multipart", "message"};

// Scanned in order and the first match wins; both "jpg" and "jpeg" give image/jpeg.
constexpr ExtensionRow kExtensions[] = {
    {4, "xml", "xml"},           {4, "msword", "doc"},
    {4, "rtf", "rtf"},           {4, "vnd.ms-excel", "xls"},
    {4, "vnd.ms-powerpoint", "ppt"}, {4, "pdf", "pdf"},
    {4, "zip", "zip"},           {1, "jpeg", "jpeg"},
    {1, "jpeg", "jpg"},          {1, "gif", "gif"},
    {1, "tiff", "tif"},          {1, "tiff", "tiff"},
    {2, "basic", "wav"},         {2, "basic", "mp3"},
    {3, "mpeg", "mpg"},          {3, "mpeg", "mpeg"},
};

// The boundary generator: private, so tests can seed it, and locked, because
// several writers may run on different threads.
struct BoundaryGenerator {
    std::mutex mutex;
    std::mt19937 rng;
    bool bSeeded = false;
    int nCounter = 0;
};

BoundaryGenerator& Generator() {
    // A function-local static is built on first use, and that construction is thread-safe in
    // C++11.
    static BoundaryGenerator s_generator;
    return s_generator;
}

// A scoped generator belongs to one thread and draws from splitmix64: seeding a
// Mersenne twister for every item of an export would cost more than a small item.
using ScopedGenerator = ScopedMimeBoundarySeed::State;

std::uint32_t NextDraw(ScopedGenerator& g) {
    // One splitmix64 step: the state advances by the constant and the mixed value's upper 32 bits
    // are returned.
    std::uint64_t z = (g.nState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

// The generator of the innermost ScopedMimeBoundarySeed alive on this thread, if any.
thread_local ScopedGenerator* t_pScopedGenerator = nullptr;

// "__=_Part_Boundary_%03d_%06d.%06d": a counter running 1..9 and two draws.
template <class Draw>
std::string FormatBoundary(int& nCounter, Draw draw) {
    // The counter is raised before it is printed, so a fresh counter gives 001. Once it reaches 9
    // it goes back to 0, and the next boundary is 001 again.
    ++nCounter;
    // The top 15 bits give 0..32767, which always fits the six-digit fields; the second draw is
    // printed first.
    const unsigned r1 = draw() >> 17;  // 0..32767
    const unsigned r2 = draw() >> 17;
    char text[48];
    std::snprintf(text, sizeof text, "__=_Part_Boundary_%03d_%06u.%06u", nCounter, r2, r1);
    if (nCounter >= 9)
        nCounter = 0;
    return text;
}

std::string GenerateBoundary(const void* pOwner) {
    // A scoped state belongs to this thread alone, so it is used without the lock and leaves the
    // shared generator untouched.
    if (ScopedGenerator* p = t_pScopedGenerator)
        return FormatBoundary(p->nCounter, [p] { return NextDraw(*p); });
    BoundaryGenerator& g = Generator();
    std::lock_guard lock(g.mutex);
    if (!g.bSeeded) {
        std::uint32_t nSeed = 0;
        // std::random_device may throw; the seed then rests on the clock and the owner address
        // alone.
        try {
            std::random_device rd;
            nSeed = rd();
        } catch (...) {
        }
        nSeed ^= static_cast<std::uint32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        // XORing in the address of the requesting header makes two processes started at the same
        // tick less likely to share a seed.
        nSeed ^= static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pOwner));
        g.rng.seed(nSeed);
        g.bSeeded = true;
    }
    return FormatBoundary(g.nCounter,
                          [&g] { return static_cast<std::uint32_t>(g.rng()); });
}
}  // namespace

// Pushes this scope onto the thread's stack; State's defaults start the counter at 0.
ScopedMimeBoundarySeed::ScopedMimeBoundarySeed(std::uint32_t nSeed) {
    m_state.nState = nSeed;
    m_state.pOuter = t_pScopedGenerator;
    t_pScopedGenerator = &m_state;
}

// Restores the enclosing scope, so scopes on one thread must end in the reverse order of their
// creation, as block scoping gives.
ScopedMimeBoundarySeed::~ScopedMimeBoundarySeed() { t_pScopedGenerator = m_state.pOuter; }

// Has no effect on boundaries made while a scoped seed lives on the calling thread, since
// GenerateBoundary checks that first.
void SeedMimeBoundaryGenerator(std::uint32_t nSeed) {
    BoundaryGenerator& g = Generator();
    std::lock_guard lock(g.mutex);
    g.rng.seed(nSeed);
    g.bSeeded = true;
    g.nCounter = 0;
}

std::string MimeContentTypeForFileName(std::string_view name) {
    // The last dot is used, so "a.tar.zip" gives "zip"; "file." gives an empty extension, which
    // matches no row. Case is ignored, so "x.PDF" gives application/pdf.
    const std::size_t nDot = name.rfind('.');
    if (nDot != std::string_view::npos) {
        const std::string_view ext = name.substr(nDot + 1);
        for (const ExtensionRow& row : kExtensions)
            if (MimeEqualNoCase(ext, row.pszExtension))
                return std::string(kMediaTypes[row.nMediaType]) + "/" + row.pszSubtype;
    }
    return "application/octet-stream";
}

// ---------------------------------------------------------------- line safety

std::string MimeSanitizeFieldValue(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    bool bHasText = false;
    std::size_t i = 0;
    while (i < v.size()) {
        // A run of ordinary bytes goes out whole.
        std::size_t j = i;
        // Stops at the first NUL or line-break byte; when v[i] is one of these, j stays at i and
        // the block below is skipped.
        while (j < v.size() && v[j] != '\0' && !IsLineBreakByte(v[j]))
            ++j;
        if (j > i) {
            const std::string_view run = v.substr(i, j - i);
            out.append(run);
            // Only a run holding something other than spaces and tabs counts as text, so breaks
            // after leading blanks are dropped rather than folded.
            bHasText = bHasText || run.find_first_not_of(" \t") != std::string_view::npos;
            i = j;
            if (i >= v.size())
                break;
        }
        // A NUL is removed and the bytes on either side join: "a\0b" gives "ab".
        if (v[i] == '\0') {
            ++i;
            continue;
        }
        // A run of line breaks, with lines of white space alone, is one fold.
        std::size_t nWsStart = i, nWsEnd = i;
        for (;;) {
            // Here j equals i. Each pass skips breaks and NULs, then the blanks of the next line;
            // a blank-only line followed by another break loops again, so "a\n \nb" yields one
            // fold, "a\r\n b".
            while (j < v.size() && (IsLineBreakByte(v[j]) || v[j] == '\0'))
                ++j;
            nWsStart = j;
            while (j < v.size() && IsWsp(v[j]))
                ++j;
            nWsEnd = j;
            if (j < v.size() && (IsLineBreakByte(v[j]) || v[j] == '\0'))
                continue;
            break;
        }
        // Trailing breaks and blanks are dropped whole.
        if (j >= v.size())
            break;  // nothing but white space follows
        // Breaks before any text are dropped. Because i jumps to j, the blanks after them are
        // dropped as well.
        if (bHasText) {
            out += "\r\n";
            // The last line's own blanks become the fold's white space; with none, one space is
            // added, because a continuation line must start with a space or tab.
            if (nWsEnd > nWsStart)
                out.append(v.substr(nWsStart, nWsEnd - nWsStart));
            else
                out += ' ';
        }
        i = j;
    }
    return out;
}

std::string MimeSplitLongEncodedWords(std::string_view v) {
    constexpr std::size_t kMaxWord = 75;
    // Text without "=?" can hold no encoded word and is returned unchanged.
    if (v.find("=?") == std::string_view::npos)
        return std::string(v);
    std::string out;
    out.reserve(v.size() + v.size() / 16);
    MimeEncodedWordScanner scanner(v);
    std::size_t i = 0;
    while (i < v.size()) {
        // Only a "=" can start a word: the bytes before the next one go out whole.
        const std::size_t nEq = v.find('=', i);
        if (nEq == std::string_view::npos) {
            out.append(v.substr(i));
            break;
        }
        out.append(v.substr(i, nEq - i));
        i = nEq;
        std::size_t nEnd = 0;
        std::string_view charset, text;
        char cEncoding = 0;
        // When the scanner accepts a word at i, it reports where the word ends and its charset,
        // encoding letter and encoded text.
        if (scanner.Parse(i, nEnd, charset, cEncoding, text)) {
            // Only words longer than 75 characters and in a usable charset are rebuilt; any other
            // word is copied byte for byte.
            if (nEnd - i > kMaxWord && CMimeEncodedWord::IsUsableCharset(charset)) {
                // Neither Base64 nor quoted-printable decoding yields more bytes than its input,
                // so the text's size is enough; the buffer is then cut to what was written.
                std::string decoded(text.size(), '\0');
                MimeSink sink{decoded.data(), decoded.size(), 0};
                if (cEncoding == 'B')
                    CMimeCodeBase64::DecodeTo(text, sink);
                else
                    CMimeCodeQP::DecodeTo(text, sink, true);
                decoded.resize(sink.nWritten);
                MimeSink words = MimeSink::Appender(out);
                // EncodeTo writes the decoded bytes back in the same encoding and charset,
                // appending straight to out.
                CMimeEncodedWord::EncodeTo(decoded, cEncoding, charset, words);
            } else {
                out.append(v.substr(i, nEnd - i));
            }
            i = nEnd;
            continue;
        }
        // A "=" that starts no word is copied, and scanning resumes at the next byte, so "==?..."
        // still finds a word at the second "=".
        out += '=';
        ++i;
    }
    return out;
}

std::string MimeFoldFieldLine(std::string_view line, std::size_t nNameLength) {
    constexpr std::size_t kSoftLimit = 78;   // characters before CR LF, as recommended
    constexpr std::size_t kHardLimit = 998;  // characters before CR LF, as required
    std::string out;
    out.reserve(line.size() + line.size() / 32);
    bool bFirst = true;
    std::size_t nStart = 0;
    // Each CR LF already in the line, as left by MimeSanitizeFieldValue, ends a segment. Segments
    // are folded on their own and the CR LF is kept between them.
    while (nStart <= line.size()) {
        std::size_t nBreak = line.find("\r\n", nStart);
        if (nBreak == std::string_view::npos)
            nBreak = line.size();
        // The rest of the segment still to write: a SPACE put before the text where a
        // token was cut, then line[nPos, nBreak). Folding moves nPos on; the text
        // itself is never moved.
        bool bSpace = false;
        std::size_t nPos = nStart;
        auto size = [&] { return nBreak - nPos + (bSpace ? 1 : 0); };
        auto at = [&](std::size_t k) { return bSpace ? (k == 0 ? ' ' : line[nPos + k - 1]) : line[nPos + k]; };
        auto appendFront = [&](std::size_t n) {  // the first n characters of the rest
            if (bSpace) {
                out += ' ';
                out.append(line.substr(nPos, n - 1));
            } else {
                out.append(line.substr(nPos, n));
            }
        };
        auto dropFront = [&](std::size_t n) {
            nPos += bSpace ? n - 1 : n;
            bSpace = false;
        };
        // On the first segment, no fold may fall within the name or its ": ", so the name always
        // stays on the first line.
        std::size_t nMin = bFirst ? std::min(nNameLength + 2, size()) : 0;
        while (size() > kSoftLimit) {
            // White space past the hard limit changes nothing below: stop counting there.
            std::size_t nLead = nMin;
            // Blanks right after nMin are skipped, so a fold never leaves a line that holds only
            // white space.
            while (nLead < size() && nLead < kHardLimit && IsWsp(at(nLead)))
                ++nLead;
            std::size_t nAt = std::string::npos;
            // Folds before the last blank at or below position 78. With blanks at 70 and 85 in a
            // 100-character rest, 70 characters are written, and the next line starts with the
            // space and holds 30.
            for (std::size_t p = std::min(kSoftLimit, size() - 1); p > nLead; --p)
                if (IsWsp(at(p))) {
                    nAt = p;
                    break;
                }
            // With no blank that early, the first blank past 78 but before 998 is used: the line
            // is longer than recommended but within the limit.
            if (nAt == std::string::npos)
                for (std::size_t p = std::max(nLead + 1, kSoftLimit + 1); p < size() && p < kHardLimit; ++p)
                    if (IsWsp(at(p))) {
                        nAt = p;
                        break;
                    }
            if (nAt != std::string::npos) {
                appendFront(nAt);
                out += "\r\n";
                dropFront(nAt);
            } else if (size() > kHardLimit) {
                // A token longer than a line may be: cut it, the only way to
                // keep the line within the limit.
                appendFront(kHardLimit - 1);
                out += "\r\n";
                dropFront(kHardLimit - 1);
                bSpace = true;
            } else {
                break;
            }
            // Only the first line carries the name.
            nMin = 0;
        }
        appendFront(size());
        bFirst = false;
        if (nBreak >= line.size())
            break;
        out += "\r\n";
        nStart = nBreak + 2;
    }
    return out;
}

// ---------------------------------------------------------------- CMimeField

void CMimeField::Clear() {
    m_strName.clear();
    m_strValue.clear();
    m_strCharset.clear();
}

std::string CMimeField::GetMainValue() const {
    std::string_view v = m_strValue;
    // With no ";", find returns npos and the whole value is kept; leading white space is not
    // trimmed.
    v = v.substr(0, v.find(';'));
    while (!v.empty() && IsSpaceChar(v.back()))
        v.remove_suffix(1);
    return std::string(v);
}

bool CMimeField::FindParameter(std::string_view name, std::size_t& nPos, std::size_t& nLength) const {
    // The value is only read up to its first NUL.
    const std::string_view v(m_strValue.data(), std::min(m_strValue.size(), m_strValue.find('\0')));
    const std::size_t n = v.size();
    // Parameters only start after the first ";", so a main value like "a=b" can never match.
    std::size_t i = v.find(';');
    if (i == std::string_view::npos || name.empty())
        return false;
    for (;;) {
        while (i < n && (IsSpaceChar(v[i]) || v[i] == ';'))
            ++i;
        // The candidate name is v[i, nEq). Each round moves i past that "=", so the loop always
        // ends.
        const std::size_t nEq = v.find('=', i);
        if (nEq == std::string_view::npos)
            return false;
        std::size_t p = nEq + 1;
        while (p < n && (v[p] == ' ' || v[p] == '\t' || v[p] == '\r' || v[p] == '\n'))
            ++p;
        std::size_t nLen = 0;
        // A quoted value is read with its backslash escapes, and its length counts both quotes. An
        // unclosed quote gives length 0.
        if (p < n && v[p] == '"') {
            std::size_t k = p + 1;
            while (k < n && v[k] != '"') {
                if (v[k] == '\\' && k + 1 < n)
                    ++k;
                ++k;
            }
            nLen = k < n ? k - p + 1 : 0;  // an unclosed quote gives no value
        } else {
            std::size_t k = p;
            // A token value may hold dots as well as token characters, and it ends at the first
            // other byte.
            while (k < n && (v[k] == '.' || IsTokenChar(v[k])))
                ++k;
            nLen = k - p;
        }
        // nAfter ≤ nEq < n keeps v[nAfter] in range. The following space or "=" stops "char" from
        // matching "charset=".
        const std::size_t nAfter = i + name.size();
        if (nAfter <= nEq && MimeStartsWithNoCase(v.substr(i), name) &&
            (IsSpaceChar(v[nAfter]) || v[nAfter] == '=')) {
            nPos = p;
            nLength = nLen;
            return true;
        }
        i = p + nLen;
    }
}

void CMimeField::SetParameter(std::string_view name, std::string_view value) {
    const std::string strName = SanitizeParamName(name);
    if (strName.empty())
        return;
    const std::string quoted = QuoteParameterValue(value);
    std::size_t nPos = 0, nLen = 0;
    if (FindParameter(strName, nPos, nLen)) {
        // An unclosed quote gave no length, so the replacement runs to the end of the value.
        if (nLen == 0 && nPos < m_strValue.size() && m_strValue[nPos] == '"')
            nLen = m_strValue.size() - nPos;  // an unclosed quote ran to the end
        m_strValue.replace(nPos, nLen, quoted);
    } else {
        // Example: "text/plain" with charset utf-8 becomes text/plain; charset="utf-8".
        m_strValue += "; ";
        m_strValue += strName;
        m_strValue += '=';
        m_strValue += quoted;
    }
}

bool CMimeField::GetParameter(std::string_view name, std::string& value) const {
    value.clear();
    std::size_t nPos = 0, nLen = 0;
    if (!FindParameter(name, nPos, nLen))
        return false;
    std::string_view raw = std::string_view(m_strValue).substr(nPos, nLen);
    // Removes the quotes and one level of escapes, so a quoted a\"b gives a"b.
    if (!raw.empty() && raw.front() == '"') {
        raw.remove_prefix(1);
        if (!raw.empty() && raw.back() == '"')
            raw.remove_suffix(1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size())
                ++i;
            value += raw[i];
        }
    } else {
        value = raw;
    }
    return true;
}

std::string CMimeField::Render() const {
    const std::string name = SanitizeFieldName(m_strName);
    if (name.empty())
        return {};
    // The sanitized name picks the codec, and the steps run in this order: encode, split the
    // encoder's long words, turn breaks into folds, then fold the line with the name. This way the
    // fold step sees the sanitizer's CR LF as its segment ends.
    auto codec = CreateFieldCodec(name);
    codec->SetCharset(m_strCharset);
    codec->SetInput(m_strValue.data(), m_strValue.size(), true);
    std::string encoded = codec->GetOutputString();
    encoded = MimeSanitizeFieldValue(MimeSplitLongEncodedWords(encoded));
    std::string line = MimeFoldFieldLine(name + ": " + encoded, name.size());
    line += "\r\n";
    return line;
}

std::size_t CMimeField::GetLength() const {
    try {
        // The length is found by rendering the whole line, so each call does the full work of
        // Render. Running out of memory gives 0.
        return Render().size();
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::size_t CMimeField::Serialize(char* pBuffer, std::size_t nSize) const {
    try {
        const std::string line = Render();
        // Nothing is written when the line does not fit, so no partial line is left.
        if (!pBuffer || line.size() > nSize)
            return 0;
        std::memcpy(pBuffer, line.data(), line.size());
        return line.size();
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::size_t CMimeField::Parse(const char* pText, std::size_t nSize) {
    Clear();
    if (!pText)
        return 0;
    const std::string_view t(pText, nSize);
    std::size_t i = 0;
    // Stray continuation lines before a field belong to nothing: skip them.
    for (;;) {
        // An empty line (starting with CR) or the end of the text means there is no field.
        if (i >= t.size() || t[i] == '\r')
            return 0;
        // Lines that start with a blank are skipped up to and through their LF.
        if (!IsWsp(t[i]))
            break;
        const std::size_t nLf = t.find('\n', i);
        if (nLf == std::string_view::npos)
            return 0;
        i = nLf + 1;
    }
    std::size_t j = i;
    while (j < t.size() && t[j] != ':' && t[j] != '\r' && t[j] != '\n' && t[j] != '\0')
        ++j;
    std::size_t v = i;
    // A line with no ":" keeps an empty name, and its whole text becomes the value; Render later
    // writes nothing for it.
    if (j < t.size() && t[j] == ':') {
        m_strName = t.substr(i, j - i);
        v = j + 1;
        while (v < t.size() && IsWsp(t[v]))
            ++v;
    }
    std::size_t e = v;
    std::size_t nCrLf;
    for (;;) {
        nCrLf = t.find("\r\n", e);
        // A field is only accepted once it is ended by CR LF; a bare LF does not end it.
        if (nCrLf == std::string_view::npos)
            return 0;
        // A CR LF followed by a space or tab is a continuation, so the value handed to the codec
        // keeps those inner folds.
        if (nCrLf + 2 < t.size() && IsWsp(t[nCrLf + 2])) {
            e = nCrLf + 2;
            continue;
        }
        break;
    }
    auto codec = CreateFieldCodec(m_strName);
    codec->SetInput(t.data() + v, nCrLf - v, false);
    m_strValue = codec->GetOutputString();
    m_strCharset = codec->GetCharset();
    // The count is measured from pText, so skipped stray lines are included.
    return nCrLf + 2;
}

// ---------------------------------------------------------------- CMimeHeader

void CMimeHeader::SetField(const CMimeField& field) {
    // Only the first field with that name is replaced; duplicates added by Parse are kept.
    if (CMimeField* p = FindField(field.GetName()))
        *p = field;
    else
        m_fields.push_back(field);
}

std::size_t CMimeHeader::FindFieldPos(std::string_view name) const {
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (MimeEqualNoCase(m_fields[i].GetName(), name))
            return i;
    return m_fields.size();
}

const CMimeField* CMimeHeader::GetField(std::string_view name) const {
    const std::size_t i = FindFieldPos(name);
    return i < m_fields.size() ? &m_fields[i] : nullptr;
}

CMimeField* CMimeHeader::FindField(std::string_view name) {
    const std::size_t i = FindFieldPos(name);
    return i < m_fields.size() ? &m_fields[i] : nullptr;
}

void CMimeHeader::SetFieldValue(std::string_view name, std::string_view value, std::string_view charset) {
    // The new field replaces the old one whole, so its parameters and charset are not carried
    // over.
    CMimeField field;
    field.SetName(name);
    field.SetValue(value);
    field.SetCharset(charset);
    SetField(field);
}

const std::string* CMimeHeader::GetFieldValue(std::string_view name) const {
    const CMimeField* p = GetField(name);
    return p ? &p->GetValue() : nullptr;
}

std::string CMimeHeader::GetParameter(std::string_view fieldName, std::string_view paramName) const {
    std::string value;
    // Returns empty both when the field or parameter is missing and when the value is empty.
    if (const CMimeField* p = GetField(fieldName))
        p->GetParameter(paramName, value);
    return value;
}

void CMimeHeader::SetContentType(std::string_view value, std::string_view charset) {
    SetFieldValue(GetContentTypeFieldName(), value, charset);
}

const std::string* CMimeHeader::GetContentType() const {
    return GetFieldValue(GetContentTypeFieldName());
}

void CMimeHeader::SetTransferEncoding(std::string_view value) {
    SetFieldValue(GetTransferEncodingFieldName(), value);
}

const std::string* CMimeHeader::GetTransferEncoding() const {
    return GetFieldValue(GetTransferEncodingFieldName());
}

void CMimeHeader::SetContentId(std::string_view value) { SetFieldValue(GetContentIdFieldName(), value); }

void CMimeHeader::SetCharset(std::string_view charset) {
    if (CMimeField* p = FindField(GetContentTypeFieldName())) {
        p->SetParameter(GetCharsetParamName(), charset);
        return;
    }
    CMimeField field;
    field.SetName(GetContentTypeFieldName());
    // A missing Content-Type is created as text/plain.
    field.SetValue("text/plain");
    field.SetParameter(GetCharsetParamName(), charset);
    m_fields.push_back(field);
}

void CMimeHeader::SetAttachmentName(std::string_view name) {
    if (CMimeField* p = FindField(GetContentTypeFieldName())) {
        p->SetParameter(GetNameParamName(), name);
        return;
    }
    CMimeField field;
    field.SetName(GetContentTypeFieldName());
    // The type comes from the extension: "report.PDF" gives application/pdf with
    // name="report.PDF".
    field.SetValue(MimeContentTypeForFileName(name));
    field.SetParameter(GetNameParamName(), name);
    m_fields.push_back(field);
}

void CMimeHeader::SetBoundary(std::string_view boundary) {
    // A generated boundary passes this header's address to the first seeding.
    const std::string strBoundary = boundary.empty() ? GenerateBoundary(this) : std::string(boundary);
    if (CMimeField* p = FindField(GetContentTypeFieldName())) {
        std::string_view main = p->GetValue();
        // Reads the main type (the text before ";" and "/", trimmed), so "multipart/alternative"
        // is kept.
        main = TrimSpace(main.substr(0, main.find(';')));
        main = TrimSpace(main.substr(0, main.find('/')));
        if (!MimeEqualNoCase(main, "multipart"))
            p->SetValue("multipart/mixed");
        p->SetParameter(GetBoundaryParamName(), strBoundary);
        return;
    }
    CMimeField field;
    field.SetName(GetContentTypeFieldName());
    field.SetValue("multipart/mixed");
    field.SetParameter(GetBoundaryParamName(), strBoundary);
    m_fields.push_back(field);
}

std::string CMimeHeader::GetBoundary() const {
    return GetParameter(GetContentTypeFieldName(), GetBoundaryParamName());
}

std::string CMimeHeader::GetMainType() const {
    const std::string* pType = GetContentType();
    // A header with no Content-Type counts as text; the type is returned as written, not
    // lowercased.
    if (!pType)
        return "text";
    std::string_view v = *pType;
    v = TrimSpace(v.substr(0, v.find(';')));
    return std::string(TrimSpace(v.substr(0, v.find('/'))));
}

int CMimeHeader::GetMediaTypeIndex() const {
    const std::string main = GetMainType();
    for (int i = 0; i < MEDIA_UNKNOWN; ++i)
        if (MimeEqualNoCase(main, kMediaTypes[i]))
            return i;
    return MEDIA_UNKNOWN;
}

void CMimeHeader::Clear() { m_fields.clear(); }

std::size_t CMimeHeader::GetLength() const {
    // The 2 is the CR LF of the empty line ending the header. Fields with unusable names render
    // empty and add nothing.
    std::size_t n = 2;
    for (const CMimeField& f : m_fields)
        n += f.GetLength();
    return n;
}

std::size_t CMimeHeader::Serialize(char* pBuffer, std::size_t nSize) const {
    if (!pBuffer)
        return 0;
    std::size_t n = 0;
    try {
        for (const CMimeField& f : m_fields) {
            const std::string line = f.Render();
            // The check keeps n ≤ nSize, so nSize - n cannot wrap. Fields copied before a failure
            // stay in the buffer, though 0 is returned.
            if (line.size() > nSize - n)
                return 0;
            std::memcpy(pBuffer + n, line.data(), line.size());
            n += line.size();
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (nSize - n < 2)
        return 0;
    pBuffer[n++] = '\r';
    pBuffer[n++] = '\n';
    return n;
}

void CMimeHeader::AppendHeaderTo(std::string& out) const {
    // Unlike Serialize, this lets an allocation failure propagate.
    for (const CMimeField& f : m_fields)
        out += f.Render();
    out += "\r\n";
}

std::size_t CMimeHeader::Parse(const char* pText, std::size_t nSize) {
    if (!pText)
        return 0;
    std::size_t i = 0;
    try {
        // Fields are added after any already held, since the header is not cleared first; parsing
        // stops at an empty line, a NUL or the end.
        while (i < nSize && pText[i] != '\0' && pText[i] != '\r') {
            CMimeField field;
            const std::size_t n = field.Parse(pText + i, nSize - i);
            // Fields parsed before the malformed one stay in m_fields.
            if (n == 0)
                return 0;
            m_fields.push_back(std::move(field));
            i += n;
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (i < nSize && pText[i] == '\r')
        return std::min(i + 2, nSize);
    // Stopped at a NUL or at the end: only the field bytes are counted.
    return i;
}
