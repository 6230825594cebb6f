// Room items/rtf/: reading an RTF body.
#include "items/rtf/rtf_reader.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace qv::rtf {

unsigned CodePageForCharset(int nCharset) {
    switch (nCharset) {
        case 0: return 1252;    // ANSI
        case 2: return 1252;    // Symbol: glyph mapping is lost, the bytes still read
        case 77: return 10000;  // Mac Roman
        case 128: return 932;   // Shift JIS
        case 129: return 949;   // Hangul
        case 130: return 1361;  // Johab
        case 134: return 936;   // GB2312
        case 136: return 950;   // Big5
        case 161: return 1253;  // Greek
        case 162: return 1254;  // Turkish
        case 163: return 1258;  // Vietnamese
        case 177: return 1255;  // Hebrew
        case 178: return 1256;  // Arabic
        case 186: return 1257;  // Baltic
        case 204: return 1251;  // Cyrillic
        case 222: return 874;   // Thai
        case 238: return 1250;  // Eastern Europe
        case 254: return 437;   // PC 437
        case 255: return 850;   // OEM
        default: return 0;      // 1 (default) and unknown: the document's code page
    }
}

namespace {

enum class Dest : std::uint8_t { Normal, Skip, FontTable, HtmlTag };
enum class Mode : std::uint8_t { Rtf, Html, Text };

// Control words the reader acts on; everything else is ignored.
enum class Kw : std::uint8_t {
    Ansi, Mac, Pc, Pca, AnsiCpg, Deff, FromHtml, FromText, FontTbl, F, FCharset, Cpg, Uc, U,
    Par, Line, Tab, Cell, Row, B, I, Ul, UlNone, Hidden, Plain, HtmlRtf, HtmlTag, Bin, SkipDest,
    Char,
};

struct KwInfo {
    Kw kw;
    char16_t ch = 0;  // for Kw::Char
};

const std::unordered_map<std::string_view, KwInfo>& Keywords() {
    static const std::unordered_map<std::string_view, KwInfo> map = [] {
        std::unordered_map<std::string_view, KwInfo> m{
            {"ansi", {Kw::Ansi}}, {"mac", {Kw::Mac}}, {"pc", {Kw::Pc}}, {"pca", {Kw::Pca}},
            {"ansicpg", {Kw::AnsiCpg}}, {"deff", {Kw::Deff}}, {"fromhtml", {Kw::FromHtml}},
            {"fromtext", {Kw::FromText}}, {"fonttbl", {Kw::FontTbl}}, {"f", {Kw::F}},
            {"fcharset", {Kw::FCharset}}, {"cpg", {Kw::Cpg}}, {"uc", {Kw::Uc}}, {"u", {Kw::U}},
            {"par", {Kw::Par}}, {"sect", {Kw::Par}}, {"page", {Kw::Par}}, {"line", {Kw::Line}},
            {"tab", {Kw::Tab}}, {"cell", {Kw::Cell}}, {"nestcell", {Kw::Cell}},
            {"row", {Kw::Row}}, {"nestrow", {Kw::Row}}, {"b", {Kw::B}}, {"i", {Kw::I}},
            {"ulnone", {Kw::UlNone}}, {"v", {Kw::Hidden}}, {"plain", {Kw::Plain}}, {"htmlrtf", {Kw::HtmlRtf}},
            {"htmltag", {Kw::HtmlTag}}, {"bin", {Kw::Bin}},
            {"emdash", {Kw::Char, 0x2014}}, {"endash", {Kw::Char, 0x2013}},
            {"emspace", {Kw::Char, 0x2003}}, {"enspace", {Kw::Char, 0x2002}},
            {"qmspace", {Kw::Char, 0x2005}}, {"bullet", {Kw::Char, 0x2022}},
            {"lquote", {Kw::Char, 0x2018}}, {"rquote", {Kw::Char, 0x2019}},
            {"ldblquote", {Kw::Char, 0x201C}}, {"rdblquote", {Kw::Char, 0x201D}},
            {"zwj", {Kw::Char, 0x200D}}, {"zwnj", {Kw::Char, 0x200C}},
            {"ltrmark", {Kw::Char, 0x200E}}, {"rtlmark", {Kw::Char, 0x200F}},
        };
        // Every underline style switches underline on (or off with parameter 0).
        for (std::string_view w :
             {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash",
              "ulth", "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash",
              "ululdbwave", "ulw", "ulwave"})
            m.emplace(w, KwInfo{Kw::Ul});
        // Destinations whose content is not body text.
        for (std::string_view w :
             {"colortbl", "stylesheet", "info", "pict", "nonshppict", "fldinst", "header",
              "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf",
              "footnote", "xe", "tc", "txe", "rxe", "filetbl", "listtable",
              "listoverridetable", "revtbl", "rsidtbl", "template", "pntxta", "pntxtb",
              "objdata", "objclass", "themedata", "colorschememapping", "latentstyles",
              "datastore", "xmlnstbl", "generator", "mhtmltag"})
            m.emplace(w, KwInfo{Kw::SkipDest});
        return m;
    }();
    return map;
}

struct GroupState {
    Dest dest = Dest::Normal;
    int nUc = 1;           // fallback characters after \u
    int nFont = -1;        // -1: the document's default font
    int nTableFont = -1;   // font being defined inside the font table
    bool bBold = false, bItalic = false, bUnderline = false;
    bool bHidden = false;  // \v: hidden text is not shown
    bool bHtmlRtf = false; // RTF-only rendering inside a wrapped HTML or text body
};

struct FontInfo {
    unsigned nCharsetCodePage = 0;
    unsigned nCpg = 0;
};

struct Format {
    bool bBold = false, bItalic = false, bUnderline = false;
    bool operator==(const Format&) const = default;
};

// Simple HTML for RTF that wraps nothing.
class HtmlBuilder {
public:
    void Text(std::u16string_view s, Format fmt) {
        if (s.empty()) return;
        OpenPara();
        if (fmt != m_emitted) {
            CloseFormat();
            if (fmt.bBold) m_out += u"<b>";
            if (fmt.bItalic) m_out += u"<i>";
            if (fmt.bUnderline) m_out += u"<u>";
            m_emitted = fmt;
        }
        for (char16_t c : s) {
            switch (c) {
                case u'&': m_out += u"&amp;"; break;
                case u'<': m_out += u"&lt;"; break;
                case u'>': m_out += u"&gt;"; break;
                case u'"': m_out += u"&quot;"; break;
                case u'\t': m_out += c; break;
                default:
                    if (c >= 0x20) m_out += c;  // other control characters are dropped
            }
        }
    }
    void LineBreak() {
        OpenPara();
        m_out += u"<br>";
    }
    void Paragraph() {
        if (!m_bPara) {
            // Qt drops an empty <p>; this form keeps the blank line.
            m_out += u"<p style=\"-qt-paragraph-type:empty; margin-top:0; margin-bottom:0\"><br></p>\n";
            return;
        }
        ClosePara();
    }
    std::size_t Size() const { return m_out.size(); }
    std::u16string Finish() {
        if (m_bPara) ClosePara();
        return u"<html><body>" + m_out + u"</body></html>";
    }

private:
    void OpenPara() {
        if (m_bPara) return;
        m_out += u"<p style=\"margin-top:0; margin-bottom:0; white-space:pre-wrap\">";
        m_bPara = true;
    }
    void ClosePara() {
        CloseFormat();
        m_out += u"</p>\n";
        m_bPara = false;
    }
    void CloseFormat() {
        if (m_emitted.bUnderline) m_out += u"</u>";
        if (m_emitted.bItalic) m_out += u"</i>";
        if (m_emitted.bBold) m_out += u"</b>";
        m_emitted = Format{};
    }

    std::u16string m_out;
    bool m_bPara = false;
    Format m_emitted;
};

class Reader {
public:
    // bBody: plain RTF gives its visible text (ReadRtfBody), not HTML for the view, and
    // every line ends in CR LF. fnText, when given, takes the body's text as it is made,
    // which then is not kept.
    Reader(unsigned nCodePage, bool bBody, std::function<void(std::u16string_view)> fnText = {})
        : m_nDocCodePage(nCodePage), m_bBody(bBody), m_fnText(std::move(fnText)) {}

    // The document's next bytes, from its first brace on; a control word, escape or \bin
    // cut between two pieces goes on in the next.
    void Add(std::string_view in) {
        for (char ch : in) {
            if (m_bDone) break;
            Feed(static_cast<unsigned char>(ch));
        }
        HandOn();
    }

    // After the last piece: what the end leaves open is ended as the input's end ends it.
    void Finish() {
        switch (m_lex) {
            case Lex::Word: case Lex::Digits: EndWord(); break;
            case Lex::Minus:
                EndWord();
                Feed('-');
                break;
            case Lex::Hex1: case Lex::Hex2: m_lex = Lex::Top; m_bStarPending = false; break;
            default: break;
        }
        Flush();
        HandOn();
    }

    bool Html() const { return m_mode == Mode::Html; }

    RtfDisplay Result() {
        RtfDisplay out;
        switch (m_mode) {
            case Mode::Html: out.kind = RtfKind::Html; out.strContent = std::move(m_raw); break;
            case Mode::Text: out.kind = RtfKind::Text; out.strContent = std::move(m_raw); break;
            case Mode::Rtf:
                if (m_bBody) {
                    out.kind = RtfKind::Text;
                    out.strContent = std::move(m_raw);
                } else {
                    out.kind = RtfKind::Html;
                    out.strContent = m_html.Finish();
                }
                break;
        }
        return out;
    }

private:
    // Where the bytes stand between two bytes: at the top, or inside a control sequence
    // (after its backslash, in its word, after a minus sign, in its number, in a hex
    // escape), or inside \bin data.
    enum class Lex : std::uint8_t { Top, Backslash, Word, Minus, Digits, Hex1, Hex2, Bin };

    void Feed(unsigned char c) {
        for (;;) {
            switch (m_lex) {
                case Lex::Top:
                    if (m_bDone) return;
                    if (OutputSize() - m_nEarly > kMaxOutputChars) {
                        m_bDone = true;
                        return;
                    }
                    switch (c) {
                        case '{': OpenGroup(); break;
                        case '}': CloseGroup(); break;
                        case '\\': m_lex = Lex::Backslash; break;
                        case '\r': case '\n': case '\0': break;  // not text in RTF
                        case '\t': Tab(); break;
                        default: Byte(c); break;
                    }
                    return;
                case Lex::Backslash:
                    if (IsLetter(c)) {
                        m_word.assign(1, static_cast<char>(c));
                        m_bLongWord = false;
                        m_bHasParam = false;
                        m_bNegative = false;
                        m_nParam = 0;
                        m_lex = Lex::Word;
                        return;
                    }
                    m_lex = Lex::Top;
                    ControlSymbol(c);
                    return;
                case Lex::Word:
                    if (IsLetter(c)) {
                        // Real control words are at most 32 letters; a longer run is no word we know.
                        if (m_word.size() < kMaxWordLetters)
                            m_word += static_cast<char>(c);
                        else
                            m_bLongWord = true;
                        return;
                    }
                    if (c == '-') {
                        m_lex = Lex::Minus;
                        return;
                    }
                    if (IsDigit(c)) {
                        m_lex = Lex::Digits;
                        continue;
                    }
                    EndWord();
                    if (c == ' ') return;  // the delimiting space
                    continue;
                case Lex::Minus:
                    if (IsDigit(c)) {
                        m_bNegative = true;
                        m_lex = Lex::Digits;
                        continue;
                    }
                    // A minus sign not followed by a digit is text after the word.
                    EndWord();
                    Feed('-');
                    continue;
                case Lex::Digits:
                    if (IsDigit(c)) {
                        m_bHasParam = true;
                        if (m_nParam < 100000000000LL) m_nParam = m_nParam * 10 + (c - '0');
                        return;
                    }
                    EndWord();
                    if (c == ' ') return;
                    continue;
                case Lex::Hex1: {
                    const int hi = HexValue(static_cast<char>(c));
                    if (hi < 0) {
                        m_lex = Lex::Top;
                        m_bStarPending = false;
                        continue;
                    }
                    m_hexHigh = hi;
                    m_lex = Lex::Hex2;
                    return;
                }
                case Lex::Hex2: {
                    const int lo = HexValue(static_cast<char>(c));
                    m_lex = Lex::Top;
                    m_bStarPending = false;
                    if (lo < 0) continue;  // a cut-off escape: dropped
                    Byte(static_cast<unsigned char>(m_hexHigh * 16 + lo));
                    m_bStarPending = false;
                    return;
                }
                case Lex::Bin:
                    if (--m_nBinLeft == 0) m_lex = Lex::Top;
                    return;
            }
        }
    }

    std::size_t OutputSize() const { return m_nRawGiven + m_raw.size() + m_html.Size(); }

    // Code pages whose bytes decode one by one, so a run decodes the same cut anywhere.
    static bool OneBytePerChar(unsigned cp) {
        return cp == 0 || (cp >= 1250 && cp <= 1258) || cp == 874 || cp == 437 || cp == 850 ||
               (cp >= 28591 && cp <= 28599) || cp == 20866 || cp == 21866;
    }

    // The text made so far to fnText.
    void HandOn() {
        if (!m_fnText || m_raw.empty()) return;
        m_nRawGiven += m_raw.size();
        m_fnText(m_raw);
        m_raw.clear();
    }

    bool Skipping() const { return m_nOverflow > 0 || m_st.dest == Dest::Skip; }

    void OpenGroup() {
        Flush();
        m_nUcSkip = 0;
        m_bStarPending = false;
        if (m_nOverflow > 0 || m_stack.size() >= kMaxGroupDepth) {
            ++m_nOverflow;  // too deep: this group is skipped whole
            return;
        }
        m_stack.push_back(m_st);
    }

    void CloseGroup() {
        Flush();
        m_nUcSkip = 0;
        m_bStarPending = false;
        if (m_nOverflow > 0) {
            --m_nOverflow;
            return;
        }
        if (m_stack.size() <= 1) {
            m_bDone = true;  // the document's own group has ended
            return;
        }
        m_st = m_stack.back();
        m_stack.pop_back();
    }

    // A control word ended (by its delimiter or the input's end): acted on.
    void EndWord() {
        m_lex = Lex::Top;
        std::int64_t nParam = m_bNegative ? -m_nParam : m_nParam;
        if (nParam > std::numeric_limits<std::int32_t>::max()) nParam = std::numeric_limits<std::int32_t>::max();
        if (nParam < std::numeric_limits<std::int32_t>::min()) nParam = std::numeric_limits<std::int32_t>::min();
        ControlWord(m_bLongWord ? std::string_view() : std::string_view(m_word), m_bHasParam,
                    static_cast<std::int32_t>(nParam));
    }

    // After a backslash, a character that is not a letter.
    void ControlSymbol(unsigned char uc) {
        const char c = static_cast<char>(uc);
        switch (c) {
            case '\\': case '{': case '}': Byte(uc); break;
            case '\'': m_lex = Lex::Hex1; return;
            case '~': Char(0x00A0); break;
            case '_': Char(0x2011); break;
            case '-': SkipOneFallback(); break;  // optional hyphen: nothing to show
            case '*':
                if (!Skipping()) {
                    Flush();
                    m_st.dest = Dest::Skip;
                    m_bStarPending = true;
                }
                return;
            case '\r': case '\n': Paragraph(); break;
            case '\t': Tab(); break;
            default: SkipOneFallback(); break;
        }
        m_bStarPending = false;
    }

    void ControlWord(std::string_view word, bool bHasParam, std::int32_t nParam) {
        const auto& map = Keywords();
        auto it = word.empty() ? map.end() : map.find(word);
        const Kw kw = it == map.end() ? Kw::SkipDest : it->second.kw;
        const bool bKnown = it != map.end();
        if (bKnown && kw == Kw::Bin) {
            // Binary data: skipped for exactly its length, or to the end of the input.
            Flush();
            if (bHasParam && nParam > 0) {
                m_nBinLeft = static_cast<std::uint32_t>(nParam);
                m_lex = Lex::Bin;
            }
            m_bStarPending = false;
            return;
        }
        if (m_bStarPending) {
            // An ignorable destination: skipped unless it is an HTML tag we unwrap.
            m_bStarPending = false;
            if (bKnown && kw == Kw::HtmlTag && m_mode == Mode::Html) {
                Flush();
                m_st.dest = Dest::HtmlTag;
            }
            return;
        }
        if (Skipping()) return;
        if (!bKnown) {
            SkipOneFallback();
            return;
        }
        if (m_nUcSkip > 0 && kw != Kw::Uc) {
            --m_nUcSkip;  // a control word counts as one fallback character
            return;
        }
        const bool bOn = !bHasParam || nParam != 0;
        switch (kw) {
            case Kw::Ansi: m_nDocCodePage = 1252; break;
            case Kw::Mac: m_nDocCodePage = 10000; break;
            case Kw::Pc: m_nDocCodePage = 437; break;
            case Kw::Pca: m_nDocCodePage = 850; break;
            case Kw::AnsiCpg:
                if (nParam > 0 && nParam < 65536) m_nDocCodePage = static_cast<unsigned>(nParam);
                break;
            case Kw::Deff: m_nDefaultFont = nParam; break;
            case Kw::FromHtml: if (bOn) m_mode = Mode::Html; break;
            case Kw::FromText: if (bOn && m_mode == Mode::Rtf) m_mode = Mode::Text; break;
            case Kw::FontTbl: Flush(); m_st.dest = Dest::FontTable; break;
            case Kw::F:
                if (m_st.dest == Dest::FontTable) {
                    m_st.nTableFont = nParam;
                    if (m_fonts.size() < kMaxFonts || m_fonts.count(nParam)) m_fonts[nParam];
                } else {
                    m_st.nFont = nParam;
                }
                break;
            case Kw::FCharset:
                if (m_st.dest == Dest::FontTable) {
                    if (auto f = m_fonts.find(m_st.nTableFont); f != m_fonts.end())
                        f->second.nCharsetCodePage = CodePageForCharset(nParam);
                }
                break;
            case Kw::Cpg:
                if (m_st.dest == Dest::FontTable && nParam > 0 && nParam < 65536) {
                    if (auto f = m_fonts.find(m_st.nTableFont); f != m_fonts.end())
                        f->second.nCpg = static_cast<unsigned>(nParam);
                }
                break;
            case Kw::Uc: m_st.nUc = nParam < 0 ? 0 : nParam; break;
            case Kw::U: {
                const std::int32_t v = nParam < 0 ? nParam + 65536 : nParam;
                if (v > 0 && v <= 0xFFFF) Char(static_cast<char16_t>(v));
                m_nUcSkip = m_st.nUc;
                break;
            }
            case Kw::Par: case Kw::Row: Paragraph(); break;
            case Kw::Line: LineBreak(); break;
            case Kw::Tab: case Kw::Cell: Tab(); break;
            case Kw::B: Flush(); m_st.bBold = bOn; break;
            case Kw::I: Flush(); m_st.bItalic = bOn; break;
            case Kw::Ul: Flush(); m_st.bUnderline = bOn; break;
            case Kw::UlNone: Flush(); m_st.bUnderline = false; break;
            case Kw::Hidden: Flush(); m_st.bHidden = bOn; break;
            case Kw::Plain:
                Flush();
                m_st.bBold = m_st.bItalic = m_st.bUnderline = m_st.bHidden = false;
                m_st.nFont = -1;
                break;
            case Kw::HtmlRtf: Flush(); m_st.bHtmlRtf = bOn; break;
            case Kw::HtmlTag: break;  // only meaningful after \*
            case Kw::SkipDest: Flush(); m_st.dest = Dest::Skip; break;
            case Kw::Char: Char(it->second.ch); break;
            case Kw::Bin: break;  // handled above
        }
    }

    // --- text ---

    void SkipOneFallback() {
        if (m_nUcSkip > 0) --m_nUcSkip;
    }

    unsigned CodePageOfFont(int nFont) const {
        auto f = m_fonts.find(nFont);
        if (f == m_fonts.end()) return m_nDocCodePage;
        if (f->second.nCpg) return f->second.nCpg;
        if (f->second.nCharsetCodePage == 1252) return m_nDocCodePage;  // ANSI: the document's
        return f->second.nCharsetCodePage ? f->second.nCharsetCodePage : m_nDocCodePage;
    }

    void Byte(unsigned char b) {
        m_bStarPending = false;
        if (Skipping()) return;
        if (m_nUcSkip > 0) {
            --m_nUcSkip;
            return;
        }
        if (m_st.dest == Dest::FontTable) return;
        const unsigned cp = CodePageOfFont(m_st.nFont >= 0 ? m_st.nFont : m_nDefaultFont);
        if (!m_bytes.empty() && cp != m_nBytesCodePage) Flush();
        m_nBytesCodePage = cp;
        m_bytes += static_cast<char>(b);
        if (m_bytes.size() >= kBytesPiece && OneBytePerChar(cp)) {
            // A long run of text is decoded in pieces, so text read in pieces is never held
            // whole; the cap counts the run as the whole run's decoding would, at its end.
            const std::size_t nBefore = OutputSize();
            DecodeBytes();
            m_nEarly += OutputSize() - nBefore;
        }
    }

    void Char(char16_t c) {
        m_bStarPending = false;
        if (Skipping() || m_st.dest == Dest::FontTable) return;
        if (m_nUcSkip > 0) {
            --m_nUcSkip;
            return;
        }
        Flush();
        Emit(std::u16string_view(&c, 1));
    }

    void Flush() {
        DecodeBytes();
        m_nEarly = 0;
    }

    void DecodeBytes() {
        if (m_bytes.empty()) return;
        std::u16string s = m_nBytesCodePage == 1252 || m_nBytesCodePage == 0
                               ? text::Decode(m_bytes, 1252)
                               : text::Decode(m_bytes, m_nBytesCodePage);
        m_bytes.clear();
        Emit(s);
    }

    bool RawVisible() const {
        if (m_mode == Mode::Rtf) return m_bBody && m_st.dest == Dest::Normal && !m_st.bHidden;
        if (m_st.dest == Dest::HtmlTag) return true;
        return m_st.dest == Dest::Normal && !m_st.bHtmlRtf;
    }

    void Emit(std::u16string_view s) {
        if (RawVisible()) m_raw += s;
        if (!m_bBody && m_st.dest == Dest::Normal && !m_st.bHidden)
            m_html.Text(s, Format{m_st.bBold, m_st.bItalic, m_st.bUnderline});
    }

    void Paragraph() {
        if (Skipping() || m_st.dest == Dest::FontTable) return;
        Flush();
        if (RawVisible()) m_raw += LineEnd();
        if (!m_bBody && m_st.dest == Dest::Normal) m_html.Paragraph();
    }

    void LineBreak() {
        if (Skipping() || m_st.dest == Dest::FontTable) return;
        Flush();
        if (RawVisible()) m_raw += LineEnd();
        if (!m_bBody && m_st.dest == Dest::Normal) m_html.LineBreak();
    }

    void Tab() {
        if (Skipping() || m_st.dest == Dest::FontTable) return;
        if (m_nUcSkip > 0) {
            --m_nUcSkip;
            return;
        }
        Flush();
        Emit(u"\t");
    }

    const char16_t* LineEnd() const { return m_bBody || m_mode == Mode::Html ? u"\r\n" : u"\n"; }

    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    static constexpr std::size_t kMaxFonts = 4096;

    static constexpr std::size_t kMaxWordLetters = 32;

    Lex m_lex = Lex::Top;
    std::string m_word;        // the control word's letters so far
    bool m_bLongWord = false;  // ... and more than are kept
    bool m_bHasParam = false;
    bool m_bNegative = false;
    std::int64_t m_nParam = 0;
    int m_hexHigh = 0;
    std::uint32_t m_nBinLeft = 0;
    bool m_bDone = false;
    Mode m_mode = Mode::Rtf;
    unsigned m_nDocCodePage;
    bool m_bBody;
    int m_nDefaultFont = -1;
    std::map<int, FontInfo> m_fonts;

    GroupState m_st;
    std::vector<GroupState> m_stack;
    std::size_t m_nOverflow = 0;
    int m_nUcSkip = 0;
    bool m_bStarPending = false;

    static constexpr std::size_t kBytesPiece = 64u << 10;
    std::string m_bytes;  // 8-bit text waiting to be decoded in one piece (DBCS pairs)
    std::size_t m_nEarly = 0;  // output of the current run decoded before its end
    unsigned m_nBytesCodePage = 0;

    std::u16string m_raw;
    std::size_t m_nRawGiven = 0;  // text already handed to m_fnText
    std::function<void(std::u16string_view)> m_fnText;
    HtmlBuilder m_html;
};

bool LooksLikeRtf(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\r' || s[i] == '\n' || s[i] == '\t')) ++i;
    return s.substr(i, 5) == "{\\rtf";
}

RtfDisplay Read(std::string_view rtf, unsigned nFallbackCodePage, bool bBody) {
    if (nFallbackCodePage == 0) nFallbackCodePage = 1252;
    // Decompressed bodies often end in NUL padding.
    while (!rtf.empty() && rtf.back() == '\0') rtf.remove_suffix(1);
    if (!LooksLikeRtf(rtf)) {
        RtfDisplay out;
        out.kind = RtfKind::Text;
        out.strContent = text::Decode(rtf, nFallbackCodePage);
        return out;
    }
    Reader reader(nFallbackCodePage, bBody);
    reader.Add(rtf.substr(rtf.find('{')));
    reader.Finish();
    return reader.Result();
}

}  // namespace

class RtfBodyReader::Impl : public Reader {
    using Reader::Reader;
};

RtfBodyReader::RtfBodyReader(unsigned nFallbackCodePage, std::function<void(std::u16string_view)> fnText)
    : m_nCodePage(nFallbackCodePage == 0 ? 1252 : nFallbackCodePage), m_fnText(std::move(fnText)) {}

RtfBodyReader::~RtfBodyReader() = default;

void RtfBodyReader::Add(std::string_view piece) {
    // The head decides as LooksLikeRtf does: blanks, then "{\rtf", the reader taking the
    // document from its brace. Trailing zero bytes, which the whole form drops, change
    // nothing in the reader: it skips them as it skips them anywhere.
    static constexpr std::string_view kOpen = "{\\rtf";
    std::size_t i = 0;
    while (i < piece.size() && (m_head == Head::Space || m_head == Head::Open)) {
        const char c = piece[i];
        if (m_head == Head::Space && (c == ' ' || c == '\r' || c == '\n' || c == '\t')) {
            ++i;
            continue;
        }
        if (c != kOpen[m_nOpen]) {
            m_head = Head::NotRtf;
            break;
        }
        m_head = Head::Open;
        ++i;
        if (++m_nOpen == kOpen.size()) {
            m_head = Head::Rtf;
            m_pImpl = std::make_unique<Impl>(m_nCodePage, true, m_fnText);
            m_pImpl->Add(kOpen);
        }
    }
    if (m_head == Head::Rtf && i < piece.size()) m_pImpl->Add(piece.substr(i));
}

void RtfBodyReader::Finish() {
    if (m_head != Head::Rtf) {
        m_head = Head::NotRtf;
        return;
    }
    m_pImpl->Finish();
}

bool RtfBodyReader::Html() const { return m_pImpl && m_pImpl->Html(); }

RtfDisplay ReadRtf(std::string_view rtf, unsigned nFallbackCodePage) { return Read(rtf, nFallbackCodePage, false); }

RtfBody ReadRtfBody(std::string_view rtf, unsigned nFallbackCodePage) {
    RtfDisplay d = Read(rtf, nFallbackCodePage, true);
    return {d.kind == RtfKind::Html, std::move(d.strContent)};
}

}  // namespace qv::rtf
