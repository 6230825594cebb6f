// Room tests/app/preview/: tests of the output pane and previews.
// The RTF reader of the preview: what a reader of the rich-text view sees for each construct,
// the unwrapping of HTML and text bodies, and survival of damaged input.
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>
#include <random>

#include "items/rtf/rtf_reader.h"

using qv::rtf::ReadRtf;
using qv::rtf::RtfKind;

namespace {

QString Content(const qv::rtf::RtfDisplay& d) { return QString::fromStdU16String(d.strContent); }

// The text a reader sees: HTML rendered by Qt's own document, paragraphs and line breaks as
// newlines, no-break spaces kept.
QString Visible(const QByteArray& rtf) {
    // Text-kind results are returned untouched; HTML results are laid out by QTextDocument.
    // toRawText is used because, unlike toPlainText, it keeps U+00A0. Its U+2029 and U+2028
    // separators are turned into '\n' so that rows can be written with plain newlines.
    const auto d = ReadRtf(std::string_view(rtf.constData(), rtf.size()));
    if (d.kind == RtfKind::Text) return Content(d);
    QTextDocument doc;
    doc.setHtml(Content(d));
    QString s = doc.toRawText();
    s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    s.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return s;
}

// A cursor's charFormat is the format of the character before its position. Placing the cursor at
// selectionStart()+1 therefore reads the word's first character. If the word is missing, a default
// format is returned, with no bold, italic or underline.
QTextCharFormat FormatOf(QTextDocument& doc, const QString& word) {
    const QTextCursor found = doc.find(word);
    if (found.isNull()) return {};
    QTextCursor c(&doc);
    c.setPosition(found.selectionStart() + 1);
    return c.charFormat();
}

}  // namespace

class RtfReaderTest : public QObject {
    Q_OBJECT
private slots:
    void visibleText_data();
    void visibleText();
    void formatting();
    void unwrapsHtml();
    void unwrapsText();
    void notRtfIsText();
    void deepNestingEnds();
    void outputStaysBounded();
    void damagedInputNeverCrashes();
};

// Each row pairs raw RTF bytes with the text Visible must produce. Raw C strings are used, so
// every row except the last ends at its first NUL.
void RtfReaderTest::visibleText_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, const QByteArray& rtf, const QString& text) {
        QTest::newRow(name) << rtf << text;
    };
    row("plain", "{\\rtf1\\ansi Hello world}", "Hello world");
    // A \par yields one newline each, and \pard adds none, so two \par give exactly two breaks.
    row("paragraphs", "{\\rtf1 one\\par two\\par\\pard three}", "one\ntwo\nthree");
    row("empty paragraph kept", "{\\rtf1 a\\par\\par b}", "a\n\nb");
    row("section and page breaks", "{\\rtf1 a\\sect b\\page c}", "a\nb\nc");
    row("line break", "{\\rtf1 a\\line b}", "a\nb");
    row("tab", "{\\rtf1 a\\tab b}", "a\tb");
    // Raw CR and LF bytes in the source are formatting of the file, not content.
    row("source line ends are not text", "{\\rtf1 a\r\nb\n}", "ab");
    row("escaped specials", "{\\rtf1 \\{x\\} \\\\ y}", "{x} \\ y");
    row("html specials stay text", "{\\rtf1 a<b>&amp;\"c\"}", "a<b>&amp;\"c\"");
    row("hex in 1252", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", QString::fromUtf8("café €"));
    row("hex in document code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}",
        QString::fromUtf8("При"));
    // The same byte \'c0 decodes differently per font: fcharset0 gives À and fcharset204 gives А.
    // Under fcharset161, \'c1 gives Α. Each \fN switch changes the code page used for the
    // following hex escapes.
    row("font charset picks the code page",
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
        "{\\f1\\fnil\\fcharset204 Cyr;}{\\f2\\fnil\\fcharset161 Gr;}}"
        "\\f0\\'c0 \\f1\\'c0 \\f2\\'c1}",
        QString::fromUtf8("À А Α"));
    row("font cpg overrides charset",
        "{\\rtf1\\ansi{\\fonttbl{\\f3\\fcharset0\\cpg1250 X;}}\\f3\\'8a}", QString::fromUtf8("Š"));
    row("default font from deff",
        "{\\rtf1\\ansi\\deff1{\\fonttbl{\\f1\\fcharset204 C;}}\\'c0}", QString::fromUtf8("А"));
    // Under fcharset128, the two hex bytes 82 a0 form one double-byte character rather than two.
    row("double-byte pair", "{\\rtf1\\ansi{\\fonttbl{\\f2\\fcharset128 M;}}\\f2\\'82\\'a0}",
        QString::fromUtf8("あ"));
    // \plain drops \f1 and returns to the \deff0 font, so the second \'c0 decodes as À.
    row("plain restores default font",
        "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset204 C;}}\\deff0\\f1\\'c0\\plain\\'c0}",
        QString::fromUtf8("АÀ"));
    row("unicode with fallback", "{\\rtf1 \\u1041?\\u1042?}", QString::fromUtf8("БВ"));
    row("uc0 has no fallback", "{\\rtf1\\uc0\\u1041 x}", QString::fromUtf8("Бx"));
    row("uc2 skips hex fallback", "{\\rtf1\\uc2\\u1041\\'3f\\'3fz}", QString::fromUtf8("Бz"));
    row("negative unicode and surrogates", "{\\rtf1 \\u-10179?\\u-8957?}",
        QString(QChar(0xD83D)) + QChar(0xDD03));
    row("uc is scoped to its group", "{\\rtf1 {\\uc0\\u1041}\\u1042?}", QString::fromUtf8("БВ"));
    // uc3 would skip three characters, but the closing brace ends the skip after the a, so b is
    // shown.
    row("fallback ends at group end", "{\\rtf1\\uc3 {\\u1041 a}b}", QString::fromUtf8("Бb"));
    // \v hides text until \v0, \plain or the end of its group; d and f are visible, while secret,
    // c and e are not.
    row("hidden text", "{\\rtf1 a{\\v secret}b\\v c\\v0 d\\v e\\plain f}", "abdf");
    row("ignorable destination", "{\\rtf1 a{\\*\\unknownthing hidden}b}", "ab");
    row("ignorable known word", "{\\rtf1 a{\\*\\generator Writer;}b}", "ab");
    row("unknown word is ignored", "{\\rtf1 a\\foobar12 b}", "ab");
    row("header tables hidden",
        "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
        "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}body}",
        "body");
    row("field shows its result", "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}",
        "link");
    row("picture skipped", "{\\rtf1 a{\\pict\\pngblip 89504e47}b}", "ab");
    // Each \cell becomes a tab and \row a newline, giving a tab before the newline after the last
    // cell.
    row("table as text", "{\\rtf1 \\trowd\\cellx100\\cellx200 a\\cell b\\cell\\row c}", "a\tb\t\nc");
    row("special characters",
        "{\\rtf1 \\lquote x\\rquote  \\ldblquote y\\rdblquote  a\\emdash b\\endash c\\bullet}",
        QString::fromUtf8("‘x’ “y” a—b–c•"));
    row("no-break space and hyphens", "{\\rtf1 a\\~b\\_c\\-d}",
        QString("a") + QChar(0x00A0) + "b" + QChar(0x2011) + "cd");
    // \bin4 skips the four raw bytes "}}{{" without counting them as braces. The next } then
    // closes the blip group and B is shown.
    row("bin data skipped by length", "{\\rtf1 A{\\*\\blip\\bin4 }}{{}B}", "AB");
    // A length past the end swallows the rest of the input; only A, read before it, remains.
    row("bin longer than input", "{\\rtf1 A\\bin999999999 xyz}", "A");
    row("bin negative skips nothing", "{\\rtf1 A\\bin-5 B}", "AB");
    // An oversized parameter must not wrap into a real code page or character. Neither control
    // yields text, and the ? fallback is still skipped.
    row("huge parameter", "{\\rtf1\\ansicpg99999999999999999999 A\\u99999999999?B}", "AB");
    row("truncated document", "{\\rtf1 Hello \\b wor", "Hello wor");
    row("truncated hex escape", "{\\rtf1 ab\\'4", "ab");
    // Nothing after the brace that closes the outer group is shown.
    row("text after the document ends", "{\\rtf1 in}out", "in");
    // The explicit length 12 keeps the three NULs in the array; the reader must stop at the
    // closing brace.
    row("nul padding", QByteArray("{\\rtf1 x}\0\0\0", 12), "x");
}

void RtfReaderTest::visibleText() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    QCOMPARE(Visible(rtf), text);
}

void RtfReaderTest::formatting() {
    const QByteArray rtf =
        "{\\rtf1 n1 {\\b b1} n2 \\i i1\\i0  n3 \\ul u1\\ulnone  n4 \\uldb u2\\ul0  n5 "
        "{\\b\\i\\ul all}{\\b x\\plain n6}}";
    const auto d = ReadRtf(std::string_view(rtf.constData(), rtf.size()));
    QCOMPARE(d.kind, RtfKind::Html);
    QTextDocument doc;
    doc.setHtml(Content(d));
    struct Case {
        const char* word;
        bool bold, italic, underline;
    };
    const Case cases[] = {{"n1", false, false, false}, {"b1", true, false, false},
                          {"n2", false, false, false}, {"i1", false, true, false},
                          {"n3", false, false, false}, {"u1", false, false, true},
                          {"n4", false, false, false}, {"u2", false, false, true},
                          {"n5", false, false, false}, {"all", true, true, true},
                          {"n6", false, false, false}};
    for (const Case& c : cases) {
        const QTextCharFormat f = FormatOf(doc, QString::fromLatin1(c.word));
        // Checked separately because FormatOf returns a default format for a missing word. That
        // default would pass the all-false cases unnoticed.
        QVERIFY2(!doc.find(QString::fromLatin1(c.word)).isNull(), c.word);
        // Weight is compared with >= because the HTML may give a heavier weight than exactly Bold.
        QCOMPARE(f.fontWeight() >= QFont::Bold, c.bold);
        QCOMPARE(f.fontItalic(), c.italic);
        QCOMPARE(f.fontUnderline(), c.underline);
    }
}

// Text between \htmlrtf and \htmlrtf0 is dropped, including "RTF only" and the Cyrillic \'c0. The
// \mhtmltag img is dropped in favour of the \htmltag one, while \par outside \htmlrtf comes out as
// CR LF.
void RtfReaderTest::unwrapsHtml() {
    // A body the mail program wrapped: tags in \*\htmltag groups, RTF-only text inside
    // \htmlrtf, the original HTML text outside it.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}"
        "{\\f1\\fcharset204 Cyr;}}\r\n"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag161 <style>}"
        "p \\{ color: red; \\}{\\*\\htmltag169 </style>}{\\*\\htmltag41 </head>}\r\n"
        "{\\*\\htmltag50 <body>}\\htmlrtf {\\b RTF only\\par}\\htmlrtf0 \r\n"
        "{\\*\\htmltag84 <b>}\\htmlrtf {\\b \\htmlrtf0 caf\\'e9 &amp; more\\htmlrtf }\\htmlrtf0 "
        "{\\*\\htmltag92 </b>}\\par\r\n"
        "{\\*\\mhtmltag84 <img src=\"cid:x\">}{\\*\\htmltag84 <img src=\"x.png\">}"
        "\\htmlrtf {\\f1\\'c0}\\htmlrtf0 \\u1041?\\tab end"
        "{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}";
    const auto d = ReadRtf(std::string_view(rtf.constData(), rtf.size()));
    QCOMPARE(d.kind, RtfKind::Html);
    QCOMPARE(Content(d),
             QString::fromUtf8("<html><head><style>p { color: red; }</style></head>"
                               "<body><b>café &amp; more</b>\r\n"
                               "<img src=\"x.png\">Б\tend</body></html>"));
}

// \fromtext yields Text kind: angle brackets and & stay literal, \'e9 decodes through 1252, and
// \par becomes '\n'.
void RtfReaderTest::unwrapsText() {
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl{\\f0 Courier;}}\r\n"
        "\\htmlrtf{\\b}\\htmlrtf0 Hello <you> & \\'e9\\par\r\nsecond\\tab line}";
    const auto d = ReadRtf(std::string_view(rtf.constData(), rtf.size()));
    QCOMPARE(d.kind, RtfKind::Text);
    QCOMPARE(Content(d), QString::fromUtf8("Hello <you> & é\nsecond\tline"));
}

// Input without an {\rtf header is returned as Text, including the empty string. A lone byte e9 is
// shown as é.
void RtfReaderTest::notRtfIsText() {
    const struct {
        QByteArray in;
        QString text;
    } cases[] = {
        {"", ""},
        {"just text", "just text"},
        {"caf\xe9", QString::fromUtf8("café")},
        {"{\\notrtf x}", "{\\notrtf x}"},
    };
    for (const auto& c : cases) {
        const auto d = ReadRtf(std::string_view(c.in.constData(), c.in.size()));
        QCOMPARE(d.kind, RtfKind::Text);
        QCOMPARE(Content(d), c.text);
    }
}

// 200000 opening braces, far past the reader's nesting limit. The groups past the limit lose their
// text, but the braces still balance, so " after" is shown.
void RtfReaderTest::deepNestingEnds() {
    // Nesting far past the limit: the deep part is dropped, what follows it still shows.
    const int depth = 200000;
    QByteArray rtf = "{\\rtf1 before";
    rtf += QByteArray(depth, '{');
    rtf += "deep";
    rtf += QByteArray(depth, '}');
    rtf += " after}";
    QCOMPARE(Visible(rtf), QStringLiteral("before after"));
    // Within the limit, nesting keeps its text.
    QByteArray shallow = "{\\rtf1 " + QByteArray(100, '{') + "mid" + QByteArray(100, '}') + "}";
    QCOMPARE(Visible(shallow), QStringLiteral("mid"));
    // Unclosed groups to the end of input.
    QVERIFY(Visible("{\\rtf1 x" + QByteArray(depth, '{')).startsWith(QLatin1String("x")));
}

// 3,000,000 × 5 bytes is 15 MB of \par. The result must stay within kMaxOutputChars plus 4096
// characters of slack, and the leading "first" must be kept.
void RtfReaderTest::outputStaysBounded() {
    // Five bytes per empty paragraph would grow into gigabytes of markup unchecked.
    QByteArray rtf = "{\\rtf1 first";
    for (int i = 0; i < 3'000'000; ++i) rtf += "\\par ";
    rtf += "last}";
    const auto d = ReadRtf(std::string_view(rtf.constData(), rtf.size()));
    QVERIFY(d.strContent.size() <= qv::rtf::kMaxOutputChars + 4096);
    QVERIFY(Content(d).contains("first"));
    // Wrapped bodies are bounded the same way.
    QByteArray html = "{\\rtf1\\fromhtml1 ";
    // 2,000,000 tag-and-paragraph units check the same cap on the \fromhtml1 path.
    for (int i = 0; i < 2'000'000; ++i) html += "{\\*\\htmltag <p>}x\\par ";
    html += "}";
    QVERIFY(ReadRtf(std::string_view(html.constData(), html.size())).strContent.size() <=
            qv::rtf::kMaxOutputChars + 4096);
}

void RtfReaderTest::damagedInputNeverCrashes() {
    // Seeded mutations of real-looking documents: cut, flipped, duplicated and spliced
    // bytes. Run under the sanitizer build this catches over-reads; here it must just end.
    const QByteArray seeds[] = {
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fcharset204 A;}{\\f1\\fcharset128 M;}}"
        "{\\colortbl;\\red1\\green2\\blue3;}\\uc2 a\\'e0\\f1\\'82\\'a0\\u1041\\'3f\\'3f{\\b b\\i i}"
        "\\par\\trowd x\\cell y\\cell\\row{\\*\\blip\\bin6 {{{}}}}\\line\\tab end}",
        "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}\\htmlrtf {\\b x}\\htmlrtf0 t&amp;"
        "{\\*\\mhtmltag1 <a>}{\\*\\htmltag1 <b>}\\u-10179?\\u-8957?\\par{\\*\\htmltag27 </html>}}",
        "{\\rtf1\\fromtext \\htmlrtf{\\b}\\htmlrtf0 Hi\\par there{\\field{\\*\\fldinst X}"
        "{\\fldrslt Y}}\\~\\_\\-\\emdash}",
    };
    // sizeof minus one leaves out the terminating NUL, so only the listed bytes are inserted.
    const char kAlphabet[] = "{}\\'*0123456789abcdefuxbinparcell-; \r\n\xe9\x82";
    // A fixed seed makes every run apply the same mutations, so a failure can be repeated.
    std::mt19937 rng(20261212);
    std::size_t total = 0;
    // QV_FUZZ_ITERATIONS runs a longer loop by hand.
    const int iterations = qEnvironmentVariableIsSet("QV_FUZZ_ITERATIONS")
                               ? qEnvironmentVariableIntValue("QV_FUZZ_ITERATIONS")
                               : 20000;
    for (int iter = 0; iter < iterations; ++iter) {
        QByteArray s = seeds[iter % 3];
        // Between one and eight edits per document. The loop stops early once truncation or
        // removal has emptied it, since rng() % size would divide by zero.
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits && !s.isEmpty(); ++e) {
            const int pos = static_cast<int>(rng() % static_cast<unsigned>(s.size()));
            switch (rng() % 5) {
                case 0: s.truncate(pos); break;
                case 1: s[pos] = static_cast<char>(rng() & 0xFF); break;
                case 2: s.insert(pos, kAlphabet[rng() % (sizeof kAlphabet - 1)]); break;
                case 3: s.remove(pos, 1 + static_cast<int>(rng() % 16)); break;
                // Splices up to 24 bytes copied from a random place in the same document. Near the
                // end, mid returns fewer bytes.
                case 4: s.insert(pos, s.mid(static_cast<int>(rng() % s.size()), 24)); break;
            }
        }
        const auto d = ReadRtf(std::string_view(s.constData(), s.size()));
        // Output stays within a small multiple of the input (escaping, paragraph markup).
        QVERIFY(d.strContent.size() <= 64 * static_cast<std::size_t>(s.size()) + 64);
        total += d.strContent.size();
    }
    // Guards against a reader that passes every bound by returning nothing.
    QVERIFY(total > 0);
}

// QTEST_MAIN, unlike the GUI-less form used for the worker tests, creates a GUI application.
// QTextDocument's font handling needs one.
QTEST_MAIN(RtfReaderTest)
#include "rtf_reader_test.moc"
