#include "platform/text.h"

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

namespace qv::text {
namespace {

std::atomic<unsigned> g_ansiCodePage{1252};
thread_local unsigned t_itemCodePage = 0;  // 0: no item scope, the process setting applies

// Windows-1252 0x80..0x9F. The five holes map to the C1 controls of the same value,
// as Windows' own conversion does.
constexpr char16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Appends the text of s to out; with bMore, the last bytes that may belong to a character
// cut by the end of s are left, and *pUsed gets the bytes decoded.
void DecodeUtf8(std::string_view s, bool bShowBad, std::u16string& out, bool bMore = false,
                std::size_t* pUsed = nullptr);

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

// A byte the code page has no character for: U+FFFD, or with bShow its value as "%XX".
void AppendBadByte(std::u16string& out, unsigned char b, bool bShow) {
    if (!bShow) {
        out += u'\uFFFD';
        return;
    }
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    out += u'%';
    out += kHex[b >> 4];
    out += kHex[b & 15];
}

void Decode1252(std::string_view bytes, bool bShowBad, std::u16string& out) {
    if (out.empty()) out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80 || b >= 0xA0) {
            out += static_cast<char16_t>(b);
            continue;
        }
        const char16_t c = k1252High[b - 0x80];
        if (bShowBad && c < 0xA0)
            AppendBadByte(out, b, true);  // a hole: its control character would not show
        else
            out += c;
    }
}

std::u16string Decode1252(std::string_view bytes, bool bShowBad = false) {
    std::u16string out;
    Decode1252(bytes, bShowBad, out);
    return out;
}

std::string Encode1252(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char mapped = '?';
        for (int k = 0; k < 32; ++k)
            if (k1252High[k] == c) { mapped = static_cast<char>(0x80 + k); break; }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
            ++i;  // one '?' for a whole surrogate pair
        out += mapped;
    }
    return out;
}

// A conversion through iconv with UTF-32LE on the wide side. Bad input bytes are
// replaced one at a time so that the rest still decodes.
class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv() { if (Ok()) iconv_close(m_cd); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }
private:
    iconv_t m_cd;
};

std::string CodePageName(unsigned cp) {
    switch (cp) {
        case 932: return "CP932";
        case 936: return "CP936";
        case 949: return "CP949";
        case 950: return "CP950";
        case 20127: return "ASCII";
        case 28591: return "ISO-8859-1";
        case 28592: return "ISO-8859-2";
        case 28595: return "ISO-8859-5";
        case 20866: return "KOI8-R";
        case 50220: return "ISO-2022-JP";
        case 51932: return "EUC-JP";
        case 54936: return "GB18030";
        default: return "CP" + std::to_string(cp);
    }
}

// At most this many bytes wait at a piece's end for the next piece: more than the longest
// character (or shift sequence) of any code page, so a conversion that stops within them
// may only lack the bytes that follow.
constexpr std::size_t kMaxWaiting = 16;

// Appends the text of bytes through the converter; a bad byte is replaced, the rest still
// decodes from the initial shift state. With bMore, a conversion that stops within the last
// kMaxWaiting bytes (a character or shift sequence the next piece may complete) leaves them;
// answers how many bytes were used.
std::size_t DecodeIconvInto(iconv_t cd, std::string_view bytes, bool bShowBad, bool bMore, std::u16string& out) {
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char buf[8192];
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        for (char* q = buf; q + 4 <= o; q += 4) {
            char32_t c = static_cast<unsigned char>(q[0]) | (static_cast<unsigned char>(q[1]) << 8) |
                         (static_cast<unsigned char>(q[2]) << 16) |
                         (static_cast<char32_t>(static_cast<unsigned char>(q[3])) << 24);
            AppendUtf16(out, c);
        }
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            if (bMore && inLeft <= kMaxWaiting) break;
            AppendBadByte(out, static_cast<unsigned char>(*in), bShowBad);  // EILSEQ or EINVAL: skip one byte and go on
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return bytes.size() - inLeft;
}

std::u16string DecodeWhole(std::string_view bytes, unsigned cp, bool bShowBad) {
    std::u16string out;
    out.reserve(bytes.size());
    PieceDecoder decoder(cp, bShowBad);
    decoder.Add(bytes, out);
    decoder.Finish(out);
    return out;
}

std::string EncodeIconv(std::u16string_view text, unsigned cp) {
    Iconv cd(CodePageName(cp).c_str(), "UTF-32LE");
    if (!cd.Ok()) return Encode1252(text);
    std::string out;
    std::vector<char> buf(16);
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = text[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
        char in4[4] = {static_cast<char>(c), static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                       static_cast<char>(c >> 24)};
        char* in = in4;
        std::size_t inLeft = 4;
        char* o = buf.data();
        std::size_t oLeft = buf.size();
        if (iconv(cd.Get(), &in, &inLeft, &o, &oLeft) == static_cast<std::size_t>(-1)) {
            out += '?';
            iconv(cd.Get(), nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        out.append(buf.data(), o);
    }
    // Flush any shift state (stateful encodings such as ISO-2022-JP).
    char* o = buf.data();
    std::size_t oLeft = buf.size();
    iconv(cd.Get(), nullptr, nullptr, &o, &oLeft);
    out.append(buf.data(), o);
    return out;
}

}  // namespace

void SetAnsiCodePage(unsigned codePage) { g_ansiCodePage.store(codePage ? codePage : 1252); }
unsigned AnsiCodePage() { return g_ansiCodePage.load(); }

unsigned WindowsCodePageFor(unsigned codePage) {
    unsigned cp = codePage;
    switch (codePage) {
        case 50220: case 50221: case 50222: case 51932: case 20932: cp = 932; break;  // Japanese
        case 50225: case 51949: cp = 949; break;                                       // Korean
        case 52936: case 20936: cp = 936; break;                     // simplified Chinese
        case 51950: cp = 950; break;                                 // traditional Chinese
        case 20127: case 28591: case 28605: cp = 1252; break;        // Western
        case 28592: cp = 1250; break;
        case 28595: case 20866: case 21866: cp = 1251; break;        // Cyrillic
        case 28597: cp = 1253; break;
        case 28599: cp = 1254; break;
        case 28598: case 38598: cp = 1255; break;
        case 28596: cp = 1256; break;
        case 28594: case 28603: cp = 1257; break;
        default: break;
    }
    if (cp == 1252 || cp == kCodePageUtf8) return cp;
    // UTF-16 and UTF-32 hold no 8-bit text; 0 and 1..3 are the system defaults of the
    // writing machine, which the file does not record.
    if (cp < 37 || cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001 || cp > 65535) return 0;
    Iconv cd("UTF-32LE", CodePageName(cp).c_str());
    return cd.Ok() ? cp : 0;
}

unsigned TextCodePage() { return t_itemCodePage ? t_itemCodePage : AnsiCodePage(); }

ItemCodePageScope::ItemCodePageScope(unsigned codePage) : m_nPrevious(t_itemCodePage) {
    if (codePage) t_itemCodePage = codePage;
}

ItemCodePageScope::~ItemCodePageScope() { t_itemCodePage = m_nPrevious; }

std::u16string Decode(std::string_view bytes, unsigned codePage) {
    if (codePage == kCodePageUtf8) return FromUtf8(bytes);
    if (codePage == 1252 || codePage == 0) return Decode1252(bytes);
    return DecodeWhole(bytes, codePage, false);
}

std::u16string DecodeKeepingBytes(std::string_view bytes, unsigned codePage) {
    if (codePage == kCodePageUtf8) {
        std::u16string out;
        DecodeUtf8(bytes, true, out);
        return out;
    }
    if (codePage == 1252 || codePage == 0) return Decode1252(bytes, true);
    return DecodeWhole(bytes, codePage, true);
}

struct PieceDecoder::Converter {
    explicit Converter(unsigned cp) : cd("UTF-32LE", CodePageName(cp).c_str()) {}
    Iconv cd;
};

PieceDecoder::PieceDecoder(unsigned codePage, bool bKeepBytes) : m_codePage(codePage), m_bKeepBytes(bKeepBytes) {
    if (codePage == 0 || codePage == 1252 || codePage == kCodePageUtf8) return;
    m_pConverter = std::make_unique<Converter>(codePage);
    if (m_pConverter->cd.Ok()) return;
    // A code page iconv does not know decodes by the 1252 table, as the whole text would.
    m_pConverter.reset();
    m_codePage = 1252;
}

PieceDecoder::~PieceDecoder() = default;

void PieceDecoder::Add(std::string_view bytes, std::u16string& out) {
    if (m_pending.empty()) {
        Convert(bytes, true, out);
        return;
    }
    // The waiting bytes go first, joined to the piece so that a character cut between
    // them decodes whole.
    std::string joined;
    joined.reserve(m_pending.size() + bytes.size());
    joined.append(m_pending).append(bytes);
    m_pending.clear();
    Convert(joined, true, out);
}

void PieceDecoder::Finish(std::u16string& out) {
    const std::string waiting = std::move(m_pending);
    m_pending.clear();
    if (!waiting.empty()) Convert(waiting, false, out);
}

void PieceDecoder::Convert(std::string_view bytes, bool bMore, std::u16string& out) {
    std::size_t nUsed = bytes.size();
    if (m_pConverter)
        nUsed = DecodeIconvInto(m_pConverter->cd.Get(), bytes, m_bKeepBytes, bMore, out);
    else if (m_codePage == kCodePageUtf8)
        DecodeUtf8(bytes, m_bKeepBytes, out, bMore, &nUsed);
    else
        Decode1252(bytes, m_bKeepBytes, out);
    m_pending.assign(bytes.substr(nUsed));
}

std::string Encode(std::u16string_view text, unsigned codePage) {
    if (codePage == kCodePageUtf8) return ToUtf8(text);
    if (codePage == 1252 || codePage == 0) return Encode1252(text);
    return EncodeIconv(text, codePage);
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    AppendUtf8(out, text);
    return out;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
    // Measured first, then written in place: the string grows once, not per character.
    const std::size_t n = text.size();
    auto pairAt = [&](std::size_t i) {
        return text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF;
    };
    std::size_t cb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            cb += 1;
        } else if (c < 0x800) {
            cb += 2;
        } else if (pairAt(i)) {
            cb += 4;
            ++i;
        } else {
            cb += 3;  // the character, or U+FFFD for a surrogate without its partner
        }
    }
    const std::size_t at = out.size();
    out.resize(at + cb);
    auto* q = reinterpret_cast<unsigned char*>(out.data() + at);
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = text[i];
        if (c < 0x80) {
            *q++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *q++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (pairAt(i)) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
            *q++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *q++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            *q++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
}

namespace {

void DecodeUtf8(std::string_view s, bool bShowBad, std::u16string& out, bool bMore, std::size_t* pUsed) {
    if (out.empty()) out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    // With more to come, a character is decoded only while all the bytes it may take are here.
    const std::size_t nEnd = !bMore ? n : n > 3 ? n - 3 : 0;
    auto cont = [&](std::size_t k) {
        return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    while (i < nEnd) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t c;
        std::size_t len;
        if (b < 0x80) { c = b; len = 1; }
        else if (b >= 0xC2 && b < 0xE0) { c = b & 0x1F; len = 2; }
        else if (b >= 0xE0 && b < 0xF0) { c = b & 0x0F; len = 3; }
        else if (b >= 0xF0 && b < 0xF5) { c = b & 0x07; len = 4; }
        else { AppendBadByte(out, b, bShowBad); ++i; continue; }
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            if (!cont(i + k)) { ok = false; break; }
            c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!ok || (len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            AppendBadByte(out, b, bShowBad);
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += len;
    }
    if (pUsed) *pUsed = i;
}

}  // namespace

std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    DecodeUtf8(s, false, out);
    return out;
}

std::u16string FromUtf8Piece(std::string_view s, bool bMore, std::size_t* pUsed) {
    std::u16string out;
    DecodeUtf8(s, false, out, bMore, pUsed);
    return out;
}

std::u16string FromUtf16Le(const void* p, std::size_t cb, bool bStopAtNul) {
    std::u16string out;
    AssignUtf16Le(out, p, cb, bStopAtNul);
    return out;
}

void AssignUtf16Le(std::u16string& out, const void* p, std::size_t cb, bool bStopAtNul) {
    out.clear();
    if (!p) return;
    const auto* b = static_cast<const unsigned char*>(p);
    std::size_t n = cb / 2;
    if (bStopAtNul)
        for (std::size_t k = 0; k < n; ++k)
            if (b[2 * k] == 0 && b[2 * k + 1] == 0) {
                n = k;
                break;
            }
    // Sized once and filled, not appended to character by character.
    out.resize(n);
    if constexpr (std::endian::native == std::endian::little) {
        if (n) std::memcpy(out.data(), b, 2 * n);
    } else {
        for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<char16_t>(b[2 * k] | (b[2 * k + 1] << 8));
    }
}

std::string ToUtf16Le(std::u16string_view text) {
    std::string out(text.size() * 2, '\0');
    char* p = out.data();
    for (char16_t c : text) {
        *p++ = static_cast<char>(c & 0xFF);
        *p++ = static_cast<char>(c >> 8);
    }
    return out;
}

}  // namespace qv::text
