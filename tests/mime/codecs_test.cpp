// Transfer codecs, encoded words, field codecs and the registries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <typeinfo>

#include "tests/mime/python_oracle.h"
#include "writers/mime/mime.h"

namespace {

// The codec's whole output for the input, encoding or decoding; never longer than the
// bound the codec gave beforehand.
std::string RunCodec(CMimeCodeBase& codec, const std::string& in, bool bEncode) {
    // SetInput fixes both the input and the direction, so the bound from GetOutputLength is read
    // only after it. The buffer is sized to that bound and then cut to the count GetOutput
    // reports. A count above the bound is recorded as a failure, but the string is still resized
    // to it.
    codec.SetInput(in.data(), in.size(), bEncode);
    const std::size_t nBound = codec.GetOutputLength();
    std::string out(nBound, '\0');
    const std::size_t n = codec.GetOutput(out.data(), out.size());
    EXPECT_LE(n, nBound);
    out.resize(n);
    return out;
}

// Both wrappers reuse the caller's codec, so one object can encode and then decode in a test. Each
// call resets input and direction through SetInput.
std::string EncodeWith(CMimeCodeBase& codec, const std::string& in) { return RunCodec(codec, in, true); }

std::string DecodeWith(CMimeCodeBase& codec, const std::string& in) { return RunCodec(codec, in, false); }

// Gives n bytes: in text mode each is drawn from a small pool, otherwise any value from 0 to 255.
std::string RandomBytes(std::mt19937& rng, std::size_t n, bool bText) {
    std::string s(n, '\0');
    for (auto& c : s) {
        if (bText) {
            // Mostly text, with line ends, spaces before them, dots and high bytes.
            static const char kPool[] = "abc XYZ..=\t\r\n\r\n\x80\xff-~";
            // Subtracting one from sizeof leaves out the array's terminating NUL, so only the
            // pool's visible characters are drawn. CR and LF are picked one at a time, so bare CRs
            // and LFs turn up as well as pairs.
            c = kPool[rng() % (sizeof kPool - 1)];
        } else {
            // Masking to eight bits allows every byte value, NUL and bytes above 0x7F included.
            c = static_cast<char>(rng() & 0xFF);
        }
    }
    return s;
}

// Length of the longest stretch between CR LF pairs, not counting the pair itself; a bare CR or LF
// counts as an ordinary character. For "ab\r\ncde" the stretches are 2 and 3, giving 3; an empty
// string gives 0.
std::size_t LongestLine(const std::string& s) {
    std::size_t nMax = 0, nStart = 0;
    for (;;) {
        const std::size_t n = s.find("\r\n", nStart);
        const std::size_t nEnd = n == std::string::npos ? s.size() : n;
        nMax = std::max(nMax, nEnd - nStart);
        if (n == std::string::npos)
            return nMax;
        // Skips both bytes of the pair, so the next stretch starts after the LF.
        nStart = n + 2;
    }
}

// ---------------------------------------------------------------- quoted-printable

struct CodecCase {
    // Becomes the test's name suffix through the naming lambda, so each case needs a distinct name
    // made of letters, digits and underscores.
    const char* pszName;
    std::string in;
    std::string out;
};

class QuotedPrintableEncode : public testing::TestWithParam<CodecCase> {};

// Checks the exact encoded text, then decodes that text with the same codec, so every case is also
// a round trip.
TEST_P(QuotedPrintableEncode, GivesExpectedText) {
    CMimeCodeQP codec;
    const std::string out = EncodeWith(codec, GetParam().in);
    EXPECT_EQ(out, GetParam().out);
    EXPECT_EQ(DecodeWith(codec, out), GetParam().in);
}

// A blank is escaped only before a line end or the text's end. A line of letters breaks at 75
// characters, and the "=" marker makes 76. A dot that would stand alone on a line becomes =2E. A
// bare CR or LF is escaped, so only CR LF pairs end lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintableEncode,
    testing::Values(
        CodecCase{"SpaceBetweenLetters", "a b", "a b"},
        CodecCase{"SpaceAtEnd", "a ", "a=20"},
        CodecCase{"TabBeforeLineEnd", "a\t\r\nb", "a=09\r\nb"},
        CodecCase{"EqualsSign", "x=1", "x=3D1"},
        CodecCase{"LongLineOfLetters", std::string(100, 'a'),
                  std::string(75, 'a') + "=\r\n" + std::string(25, 'a')},
        CodecCase{"LongLineBreaksAfterLastSpace",
                  [] { std::string s; for (int i = 0; i < 20; ++i) s += "word "; return s; }(),
                  [] { std::string s; for (int i = 0; i < 15; ++i) s += "word ";
                       // Twenty "word " give 100 characters. Fifteen of them fill 75 columns
                       // ending in a space, so the soft break falls after that space. The last
                       // word ends the text, so its trailing space becomes =20.
                       s += "=\r\n"; for (int i = 0; i < 4; ++i) s += "word "; return s + "word=20"; }()},
        CodecCase{"DotAloneOnLine", "a\r\n.\r\nb", "a\r\n=2E\r\nb"},
        CodecCase{"DotInText", "a.b\r\n.x", "a.b\r\n.x"},
        CodecCase{"DotMovedToALineOfItsOwnBySoftBreak", std::string(75, 'a') + ".\r\nb",
                  std::string(75, 'a') + "=\r\n=2E\r\nb"},
        CodecCase{"DotAtStartAndEnd", ".", "=2E"},
        CodecCase{"HighBytes", "\x80\xff\xc3\xa9", "=80=FF=C3=A9"},
        CodecCase{"BareCarriageReturn", "a\rb", "a=0Db"},
        CodecCase{"BareLineFeed", "a\nb", "a=0Ab"},
        CodecCase{"LineFeedThenCrLf", "a\n\r\nb", "a=0A\r\nb"},
        CodecCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(QuotedPrintable, EncodedBytesNearTheLineEndNeverPassColumn76) {
    // 74 letters then encoded bytes: the escape must move to the next line whole.
    CMimeCodeQP codec;
    // 74 letters plus the three-character "=E9" would reach 77 columns. The escape is not split,
    // so the break comes after the letters.
    const std::string out = EncodeWith(codec, std::string(74, 'a') + "\xe9\xe9\xe9");
    EXPECT_EQ(out, std::string(74, 'a') + "=\r\n=E9=E9=E9");
    // A space early in a full line would leave too long a rest after the break.
    const std::string in = "a " + std::string(73, 'b') + "\xe9";
    // Breaking after the early space leaves 73 letters plus a three-character escape, which still
    // reaches 76, so a second break is needed. This case therefore checks only line length and the
    // round trip, not where the breaks fall.
    const std::string out2 = EncodeWith(codec, in);
    EXPECT_LE(LongestLine(out2), 76u) << out2;
    EXPECT_EQ(DecodeWith(codec, out2), in);
}

TEST(QuotedPrintable, RandomDataRoundTripsWithShortLinesAndExactLength) {
    // A fixed seed makes a failure repeatable. Even rounds use text-like input and odd rounds use
    // any bytes, with lengths from 0 to 699.
    std::mt19937 rng(20261212);
    CMimeCodeQP codec;
    for (int i = 0; i < 300; ++i) {
        const std::string in = RandomBytes(rng, rng() % 700, i % 2 == 0);
        codec.SetInput(in.data(), in.size(), true);
        // Here the length reported after SetInput must equal the output's size exactly, not just
        // bound it.
        const std::size_t nBound = codec.GetEncodedLength();
        const std::string out = EncodeWith(codec, in);
        ASSERT_EQ(out.size(), nBound);
        ASSERT_LE(LongestLine(out), 76u) << out;
        // Wrapping the output in CR LF on both sides lets the search also find a lone-dot line at
        // the output's very start or end.
        ASSERT_EQ(("\r\n" + out + "\r\n").find("\r\n.\r\n"), std::string::npos) << out;
        for (std::size_t k = 0; k < out.size(); ++k) {
            const char c = out[k];
            // Only CR LF pairs: a bare CR or LF would be rewritten in transport.
            if (c == '\r') {
                ASSERT_EQ(out[k + 1], '\n');
            }
            if (c == '\n') {
                ASSERT_EQ(out[k - 1], '\r');
            }
            // Every output byte must be 7-bit.
            ASSERT_FALSE(static_cast<unsigned char>(c) >= 0x80);
        }
        ASSERT_EQ(DecodeWith(codec, out), in);
    }
}

TEST(QuotedPrintable, DecoderKeepsMalformedEscapesAndAcceptsLowerCase) {
    CMimeCodeQP codec;
    // Hex digits are accepted in lower case too: "=3d" gives "=" and "=e9" gives one high byte.
    EXPECT_EQ(DecodeWith(codec, "a=3d=e9"), "a=\xe9");
    // An escape whose digits are not hex, or one cut short by the end of the text, is kept as
    // written.
    EXPECT_EQ(DecodeWith(codec, "a=G1b"), "a=G1b");
    EXPECT_EQ(DecodeWith(codec, "a=4"), "a=4");
    // A soft break is removed whether it ends in CR LF or a bare LF. A final "=" with nothing
    // after it is kept.
    EXPECT_EQ(DecodeWith(codec, "soft=\r\nbreak=\nend="), "softbreakend=");
}

TEST(Codecs, OutputNeverPassesTheGivenSize) {
    const std::string in(500, '\xe9');
    CMimeCodeQP qp;
    CMimeCodeBase64 b64;
    for (CMimeCodeBase* codec : {static_cast<CMimeCodeBase*>(&qp), static_cast<CMimeCodeBase*>(&b64)}) {
        codec->SetInput(in.data(), in.size(), true);
        // The sizes include ones too small for one escape or base64 quad, and sizes around a
        // 76-character line plus CR LF. Only the count written is bounded, not which bytes come
        // out.
        for (std::size_t nSize : {0u, 1u, 2u, 3u, 77u, 79u, 100u}) {
            // Eight '#' guard bytes past nSize must stay untouched, showing Encode writes nowhere
            // beyond the size it is given.
            std::string buf(nSize + 8, '#');
            const std::size_t n = codec->Encode(buf.data(), nSize);
            EXPECT_LE(n, nSize);
            EXPECT_EQ(buf.substr(nSize), std::string(8, '#'));
        }
    }
}

// ---------------------------------------------------------------- base64

class Base64Encode : public testing::TestWithParam<CodecCase> {};

TEST_P(Base64Encode, GivesExpectedText) {
    CMimeCodeBase64 codec;
    EXPECT_EQ(EncodeWith(codec, GetParam().in), GetParam().out);
}

// With default settings every non-empty output ends in CR LF, even after a short last line. 57
// bytes are 19 groups, or 76 characters, which is one full line. A 58th byte starts a second line
// holding "AA==".
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Encode,
    testing::Values(CodecCase{"Empty", "", ""}, CodecCase{"OneByte", "f", "Zg==\r\n"},
                    CodecCase{"TwoBytes", "fo", "Zm8=\r\n"}, CodecCase{"ThreeBytes", "foo", "Zm9v\r\n"},
                    CodecCase{"FiftySevenBytesMakeOneFullLine", std::string(57, '\0'),
                              std::string(76, 'A') + "\r\n"},
                    CodecCase{"FiftyEightBytesStartASecondLine", std::string(58, '\0'),
                              std::string(76, 'A') + "\r\nAA==\r\n"},
                    CodecCase{"HighBytes", "\xff\xfe\xfd", "//79\r\n"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(Base64, WithoutLineBreaksAndDecoding) {
    CMimeCodeBase64 codec;
    // With line breaks off, the second line's quad follows the first line's 76 characters
    // directly.
    codec.SetLineBreaks(false);
    EXPECT_EQ(EncodeWith(codec, std::string(58, '\0')), std::string(76, 'A') + "AA==");
    EXPECT_EQ(DecodeWith(codec, "Zm9v\r\nYmFy"), "foobar");
    // The space between quads is skipped. The first "=" ends decoding, so "YmE=" yields two bytes
    // and the text after it is ignored.
    EXPECT_EQ(DecodeWith(codec, "Zm9v YmE=IGlnbm9yZWQ="), "fooba");  // stray bytes skipped, "=" ends
    // A single leftover character carries only six bits, too few for a byte, so it yields nothing.
    EXPECT_EQ(DecodeWith(codec, "Zm9vY"), "foo");
}

TEST(Base64, RandomDataRoundTripsWithExactLength) {
    std::mt19937 rng(7);
    // A fresh codec for each setting. Line length is checked only when breaks are on, while exact
    // length and the round trip are checked for both.
    for (bool bBreaks : {true, false}) {
        CMimeCodeBase64 codec;
        codec.SetLineBreaks(bBreaks);
        for (int i = 0; i < 200; ++i) {
            const std::string in = RandomBytes(rng, rng() % 400, false);
            codec.SetInput(in.data(), in.size(), true);
            const std::size_t nBound = codec.GetEncodedLength();
            const std::string out = EncodeWith(codec, in);
            ASSERT_EQ(out.size(), nBound);
            if (bBreaks) {
                ASSERT_LE(LongestLine(out), 76u);
            }
            ASSERT_EQ(DecodeWith(codec, out), in);
        }
    }
}

// Whole-buffer encoding, the piecewise append and a buffer too short by one byte (which
// takes the quad-by-quad way) must agree, across the append's piece size (64 lines).
TEST(Base64, EveryWayOfEncodingGivesTheSameBytes) {
    std::mt19937 rng(11);
    for (bool bBreaks : {true, false}) {
        CMimeCodeBase64 codec;
        codec.SetLineBreaks(bBreaks);
        // At 57 bytes per 76-character line, a 64-line piece holds 64 × 57 = 3648 bytes. So 3647
        // to 3650 straddle one piece, 7296 is exactly two pieces, and 56 to 58 straddle a single
        // line.
        for (std::size_t n : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 3647u, 3648u, 3649u, 3650u, 7296u, 7298u, 10001u}) {
            SCOPED_TRACE(testing::Message() << n << (bBreaks ? " with" : " without") << " line breaks");
            const std::string in = RandomBytes(rng, n, false);
            const std::string whole = EncodeWith(codec, in);
            ASSERT_EQ(DecodeWith(codec, whole), in);
            // The "head" prefix checks that EncodeAppend adds after what the string already holds
            // rather than replacing it.
            std::string appended = "head";
            // Needed again because the decode before this call left the codec holding the encoded
            // text in decode mode.
            codec.SetInput(in.data(), in.size(), true);
            codec.EncodeAppend(appended);
            EXPECT_EQ(appended, "head" + whole);
            // An empty output has no buffer one byte shorter to try.
            if (whole.empty())
                continue;
            // One byte short of the full output: Encode writes only what fits, and the string is
            // cut to the count it returns.
            std::string shortBuffer(whole.size() - 1, '#');
            shortBuffer.resize(codec.Encode(shortBuffer.data(), shortBuffer.size()));
            EXPECT_EQ(shortBuffer, whole.substr(0, shortBuffer.size()));
            // At most six bytes may be missing: one four-character quad plus its CR LF.
            EXPECT_GE(shortBuffer.size() + 6, whole.size());  // only the last piece is missing
        }
    }
}

// ---------------------------------------------------------------- against plain encoders

// Quoted-printable written a character at a time, plainly: a CR LF pair ends a line; a
// byte outside visible ASCII, "=", and white space before a line end (or the text's end)
// become "=XX"; a line reaching 76 characters with what comes next breaks softly after
// its last white space (not one at the line's start), else where it stands; a dot alone
// on a line, or last at a line's start, becomes "=2E".
std::string PlainQp(std::string_view in) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out, line;
    std::size_t nLastSpace = std::string::npos;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto b = static_cast<unsigned char>(in[i]);
        // A CR LF pair is a hard line end: the line is flushed and the remembered blank is
        // forgotten. A bare CR or LF falls through and is escaped, since it is below 0x21.
        if (b == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
            out += line + "\r\n";
            line.clear();
            nLastSpace = std::string::npos;
            ++i;
            continue;
        }
        const bool bBlank = b == ' ' || b == '\t';
        // A bare CR or LF after a blank also counts as a line end, so that blank is escaped too.
        const bool bBeforeEnd = i + 1 == in.size() || in[i + 1] == '\r' || in[i + 1] == '\n';
        const bool bEncode = bBlank ? bBeforeEnd : (b < 0x21 || b > 0x7E || b == '=');
        std::string token = bEncode ? std::string{'=', kHex[b >> 4], kHex[b & 15]} : std::string(1, static_cast<char>(b));
        // Testing with >= 76 leaves one column for the "=" marker. It loops because the rest after
        // a break at a blank, plus the token, can still reach 76. For "a " followed by 73 letters
        // and an escape, it breaks after the blank and then again after the letters.
        while (line.size() + token.size() >= 76) {
            const std::size_t at =
                nLastSpace != std::string::npos && nLastSpace > 0 && nLastSpace <= line.size() ? nLastSpace : line.size();
            out += line.substr(0, at) + "=\r\n";
            line.erase(0, at);
            nLastSpace = std::string::npos;
        }
        // This check comes after the breaks, so a dot pushed onto a fresh line by a soft break is
        // still caught. It applies when the dot ends the text or is followed by CR LF.
        if (b == '.' && line.empty() &&
            (i + 1 == in.size() || (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n')))
            token = "=2E";
        line += token;
        // Records the position just after a literal blank, but not one that is the line's first
        // character.
        if (bBlank && !bEncode && line.size() > 1) nLastSpace = line.size();
    }
    return out + line;
}

// Base64 a group of three bytes at a time, CR LF after every 76 characters and after a
// shorter last line.
std::string PlainBase64(std::string_view in, bool bBreaks) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t nColumn = 0;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (i + k < in.size() ? static_cast<unsigned char>(in[i + k]) : 0);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= in.size() - i ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
        nColumn += 4;
        // Nineteen quads make the 76 columns of a full line.
        if (bBreaks && nColumn == 76) {
            out += "\r\n";
            nColumn = 0;
        }
    }
    // A full last line already ended with CR LF, so a pair is added only after a shorter one.
    if (bBreaks && nColumn > 0) out += "\r\n";
    return out;
}

// Text in the shapes the encoders take eight bytes at a time: runs of letters of every
// length, single and double white space, white space before every kind of line end, dots
// and "=" at line starts, long lines, bytes above 0x7F; or any bytes.
std::string ShapedText(std::mt19937& rng, std::size_t n, bool bText) {
    // Outside text mode the shapes do not matter, and any bytes are used.
    if (!bText) return RandomBytes(rng, n, false);
    // CR LF is listed twice, so drawing one of the nine entries picks it twice as often as the
    // others.
    static const char* const kBreaks[] = {"\r\n", "\r\n", "\r", "\n", " \r\n", "\t\r\n", "\r\n.\r\n", "\r\n.", "="};
    std::string s;
    while (s.size() < n) {
        // Cases 0, 1 and 2 each come up one time in eight. The remaining five in eight add a run
        // of letters and a space.
        switch (rng() % 8) {
            case 0: s += kBreaks[rng() % 9]; break;
            case 1: s += rng() % 2 ? "\xC3\xA9" : "\x80"; break;
            case 2: s += rng() % 2 ? "  " : "\t"; break;
            default: {
                // One run in three may reach 89 letters, longer than a line; others are up to 11.
                // A zero-length run adds just the space.
                const std::size_t len = rng() % 3 == 0 ? rng() % 90 : rng() % 12;
                for (std::size_t k = 0; k < len; ++k) s += static_cast<char>('a' + rng() % 26);
                s += ' ';
            }
        }
    }
    // Cutting to n can split a multi-byte sequence or a CR LF pair at the end, and the encoders
    // must handle that too.
    s.resize(n);
    return s;
}

// The quoted-printable and base64 encoders give the plain encoders' bytes for texts of
// every shape, encoded whole and (quoted-printable) handed over in pieces cut anywhere.
TEST(Codecs, EncodersGiveThePlainEncodersBytes) {
    std::mt19937 rng(20261217);
    for (int n = 0; n < 600; ++n) {
        // Every tenth input may be up to 2999 bytes, and the rest up to 299. Three in four are
        // shaped text; every fourth is any bytes.
        const std::string in = ShapedText(rng, rng() % (n % 10 == 0 ? 3000 : 300), n % 4 != 0);
        SCOPED_TRACE(testing::PrintToString(in));
        const std::string want = PlainQp(in);
        CMimeCodeQP qp;
        ASSERT_EQ(EncodeWith(qp, in), want);
        // The streaming encoder is fed pieces. The count it returns is erased from the front of
        // pending, so the unconsumed tail waits for more bytes. The final call, with true, flushes
        // whatever is left.
        MimeQpEncoder encoder;
        std::string got, pending;
        MimeSink sink = MimeSink::Appender(got);
        for (std::size_t at = 0; at < in.size();) {
            // One piece in three is 0 to 3 bytes, zero-length pieces included; the others are up
            // to 39 bytes.
            const std::size_t cb = std::min<std::size_t>(in.size() - at, rng() % 3 == 0 ? rng() % 4 : rng() % 40);
            pending.append(in, at, cb);
            at += cb;
            pending.erase(0, encoder.Encode(pending, false, sink));
        }
        encoder.Encode(pending, true, sink);
        ASSERT_EQ(got, want);
        for (bool bBreaks : {true, false}) {
            CMimeCodeBase64 b64;
            b64.SetLineBreaks(bBreaks);
            ASSERT_EQ(EncodeWith(b64, in), PlainBase64(in, bBreaks)) << bBreaks;
        }
    }
}

// ---------------------------------------------------------------- encoded words

std::string EncodeWords(const std::string& in, char cLetter, const std::string& charset) {
    CMimeEncodedWord codec;
    codec.SetEncoding(cLetter, charset);
    return EncodeWith(codec, in);
}

// Splits on every single space while i <= s.size(). So "a b" gives "a" and "b", "a " gives "a" and
// an empty word, and an empty string gives one empty word.
std::vector<std::string> SplitOnSpace(const std::string& s) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i <= s.size()) {
        const std::size_t j = std::min(s.find(' ', i), s.size());
        words.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return words;
}

TEST(EncodedWord, WordsStayWithin75CharactersAndKeepUtf8CharactersWhole) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "Grüße, 東京 ";
    for (char cLetter : {'B', 'Q'}) {
        // The decoder below must give back the text and report the charset. Each word must be at
        // most 75 characters and start with the charset prefix.
        const std::string out = EncodeWords(text, cLetter, "utf-8");
        CMimeEncodedWord decoder;
        EXPECT_EQ(DecodeWith(decoder, out), text);
        EXPECT_EQ(decoder.GetCharset(), "utf-8");
        for (const std::string& word : SplitOnSpace(out)) {
            ASSERT_LE(word.size(), 75u) << word;
            ASSERT_EQ(word.rfind("=?utf-8?", 0), 0u) << word;
            // Each word alone must decode to whole UTF-8 characters.
            CMimeEncodedWord one;
            const std::string piece = DecodeWith(one, word);
            // An empty piece would come from a doubled, leading or trailing space in the output,
            // so this also rules those out.
            ASSERT_FALSE(piece.empty());
            // The first decoded byte must not be a UTF-8 continuation byte (10xxxxxx), so no word
            // begins inside a character.
            ASSERT_NE(static_cast<unsigned char>(piece.front()) & 0xC0, 0x80) << word;
        }
    }
}

TEST(EncodedWord, CharsetsThatCannotFormAWordLeaveTheTextAsItIs) {
    // 64 bytes or more used to divide by zero or a negative count.
    for (std::size_t n : {59u, 60u, 61u, 64u, 65u, 200u}) {
        const std::string charset(n, 'x');
        const std::string out = EncodeWords("h\xe9llo", 'B', charset);
        // Charset names are tried just around kMaxCharsetLength. Up to it, words must still fit in
        // 75 characters; past it, the text is returned unchanged.
        if (n <= CMimeEncodedWord::kMaxCharsetLength) {
            for (const std::string& word : SplitOnSpace(out))
                EXPECT_LE(word.size(), 75u);
        } else {
            EXPECT_EQ(out, "h\xe9llo");
        }
    }
    // A charset containing "?" or a space cannot sit inside a word, so the text is left as it is.
    EXPECT_EQ(EncodeWords("h\xe9", 'Q', "utf?8"), "h\xe9");
    EXPECT_EQ(EncodeWords("h\xe9", 'Q', "utf 8"), "h\xe9");
}

TEST(EncodedWord, DecodingFollowsTheWordRules) {
    CMimeEncodedWord codec;
    // Underscore is a space in Q words; white space between two words is dropped
    // but kept between text and a word.
    EXPECT_EQ(DecodeWith(codec, "=?iso-8859-1?q?a_b?= =?iso-8859-1?Q?c?= and =?x?B?Zm9v?= end"),
              "a bc and foo end");
    // The later word names charset x, yet iso-8859-1 is reported, so this is not the last word's
    // charset.
    EXPECT_EQ(codec.GetCharset(), "iso-8859-1");
    EXPECT_EQ(DecodeWith(codec, "Hello =?utf-8?Q?W=C3=B6rld?="), "Hello W\xc3\xb6rld");
    // Not words: copied as they stand.
    EXPECT_EQ(DecodeWith(codec, "=?utf-8?X?abc?= =?utf-8?B?unclosed"), "=?utf-8?X?abc?= =?utf-8?B?unclosed");
    // A charset field containing "*" still lets the word decode.
    EXPECT_EQ(DecodeWith(codec, "=?en*utf-8?Q?a?="), "a");
}

TEST(EncodedWord, PythonDecodesTheWords) {
    // Python's email package serves as an independent decoder; the test is skipped where the
    // interpreter is absent.
    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    const std::string text = "Réunion à 10h: ordre du jour, 東京, \"quoted\" ? = _ and more words to pass one word";
    std::string data;
    for (char cLetter : {'B', 'Q'})
        data += EncodeWords(text, cLetter, "utf-8") + "\n";
    data += EncodeWords("Gr\xfc\xdf" "e", 'Q', "iso-8859-1") + "\n";
    // The script decodes its data file as ASCII, so any non-ASCII byte in the encoded words makes
    // it fail. Each line is decoded with decode_header and rebuilt with make_header, and the
    // ISO-8859-1 line must print as the expected UTF-8 text.
    const auto r = mime_test::RunPython(R"PY(
import sys
from email.header import decode_header, make_header
for line in open(sys.argv[1], 'rb').read().decode('ascii').splitlines():
    print(str(make_header(decode_header(line))))
)PY", data);
    EXPECT_EQ(r.nExitCode, 0) << r.strOutput;
    EXPECT_EQ(r.strOutput, text + "\n" + text + "\n" + "Grüße\n");
}

// ---------------------------------------------------------------- field codecs

std::string EncodeField(const char* pszName, const std::string& value, const std::string& charset) {
    // The codec is chosen by field name, and the charset is set before encoding.
    auto codec = CreateFieldCodec(pszName);
    codec->SetCharset(charset);
    return EncodeWith(*codec, value);
}

TEST(FieldCodec, WithoutCharsetTheValueIsCopied) {
    // With no charset the value is copied byte for byte: non-ASCII bytes and doubled spaces stay.
    EXPECT_EQ(EncodeField("Subject", "Gr\xc3\xbc\xc3\x9f" "e, all", ""), "Gr\xc3\xbc\xc3\x9f" "e, all");
    EXPECT_EQ(EncodeField("To", "a@x,  b@y", ""), "a@x,  b@y");
}

TEST(FieldCodec, SubjectWithFewNonAsciiBytesUsesQWords) {
    // One non-ASCII byte among eleven gives a single Q word holding the whole value.
    const std::string out = EncodeField("Subject", "abcde\xe9" "fghij", "iso-8859-1");
    EXPECT_EQ(out, "=?iso-8859-1?Q?abcde=E9fghij?=");
}

TEST(FieldCodec, SubjectOfMostlyNonAsciiBytesUsesBWords) {
    // Ninety non-ASCII bytes make B words, split so that each stays within 75 characters and
    // together they decode back to the value.
    const std::string value(90, '\xe9');
    const std::string out = EncodeField("Subject", value, "iso-8859-1");
    EXPECT_EQ(out.rfind("=?iso-8859-1?B?", 0), 0u);
    for (const std::string& word : SplitOnSpace(out))
        EXPECT_LE(word.size(), 75u);
    CMimeEncodedWord decoder;
    EXPECT_EQ(DecodeWith(decoder, out), value);
}

TEST(FieldCodec, AddressFoldsAfterCommaAndDropsTheSpaces) {
    // Only the display name is encoded. The address keeps its angle brackets, and the spaces after
    // the comma become a fold of CR LF and a tab.
    EXPECT_EQ(EncodeField("To", "J\xc3\xb6rg <a@x>,   Bob <b@y>", "utf-8"),
              "=?utf-8?B?SsO2cmc=?= <a@x>,\r\n\tBob <b@y>");
    // A quoted display name with non-ASCII becomes words without the quotes.
    EXPECT_EQ(EncodeField("From", "\"M\xc3\xbcller, Anna\" <a@x>", "utf-8"),
              "=?utf-8?Q?M=C3=BCller=2C_Anna?= <a@x>");
    // Plain ASCII quoted names stay quoted.
    EXPECT_EQ(EncodeField("From", "\"Doe, J\" <j@x>", "utf-8"), "\"Doe, J\" <j@x>");
}

TEST(FieldCodec, ChooseWordEncodingAndScanWord) {
    EXPECT_EQ(CFieldCodeBase::ChooseWordEncoding(11, 1), 'Q');
    EXPECT_EQ(CFieldCodeBase::ChooseWordEncoding(10, 10), 'B');
    int nState = 0;
    std::size_t nNonAscii = 0;
    const std::string v = "ab\xe9 cd";
    // From 0 it returns 3, the index of the space ending the first word, and counts the one
    // non-ASCII byte it passed.
    EXPECT_EQ(CFieldCodeBase::ScanWord(v, 0, nState, nNonAscii), 3u);
    EXPECT_EQ(nNonAscii, 1u);
    // With nState set to 255 the scan does not stop at the space and runs to the end of the value.
    nState = 255;
    EXPECT_EQ(CFieldCodeBase::ScanWord(v, 0, nState, nNonAscii), v.size());
    nState = 0;
    // Starting on "(" it returns 0 and leaves nState set to ")".
    EXPECT_EQ(CFieldCodeBase::ScanWord("(x y) z", 0, nState, nNonAscii), 0u);
    EXPECT_EQ(nState, ')');
    // A CR LF followed by white space collapses, with that white space, to one space; the CR LF
    // before "c" also becomes a space.
    EXPECT_EQ(CFieldCodeBase::UnfoldLines("a\r\n\t b\r\nc"), "a b c");
}

// ---------------------------------------------------------------- registries

TEST(Registry, TransferCodecsByNameIgnoringCase) {
    // Lookup ignores case. Unknown names, "7bit", "8bit" and the empty name all give the base
    // class itself; typeid requires the exact dynamic type, so a subclass fails.
    EXPECT_NE(dynamic_cast<CMimeCodeBase64*>(CreateTransferCodec("BASE64").get()), nullptr);
    EXPECT_NE(dynamic_cast<CMimeCodeQP*>(CreateTransferCodec("Quoted-Printable").get()), nullptr);
    for (const char* pszName : {"", "7bit", "8bit", "x-unknown"}) {
        auto codec = CreateTransferCodec(pszName);
        EXPECT_EQ(typeid(*codec), typeid(CMimeCodeBase)) << pszName;
    }
    // The base64 codec made by the registry breaks lines.
    auto codec = CreateTransferCodec("base64");
    // The trailing CR LF shows the registry's base64 codec has line breaks on.
    EXPECT_EQ(EncodeWith(*codec, "foo"), "Zm9v\r\n");
}

TEST(Registry, FieldCodecsByNameIgnoringCase) {
    struct Case { const char* pszName; const std::type_info& type; };
    const Case cases[] = {
        {"from", typeid(CFieldCodeAddress)},   {"TO", typeid(CFieldCodeAddress)},
        {"CC", typeid(CFieldCodeAddress)},     {"BCC", typeid(CFieldCodeAddress)},
        {"Resent-Reply-To", typeid(CFieldCodeAddress)}, {"subject", typeid(CFieldCodeText)},
        {"Comments", typeid(CFieldCodeText)},  {"content-type", typeid(CFieldCodeParameter)},
        {"Content-Disposition", typeid(CFieldCodeParameter)}, {"Date", typeid(CFieldCodeBase)},
        {"Content-Transfer-Encoding", typeid(CFieldCodeBase)}, {"Content-ID", typeid(CFieldCodeBase)},
    };
    for (const Case& c : cases) {
        auto codec = CreateFieldCodec(c.pszName);
        // typeid on the dereferenced pointer compares exact dynamic types, so a subclass of the
        // expected codec would fail.
        EXPECT_EQ(typeid(*codec), c.type) << c.pszName;
    }
}

TEST(Registry, RegisteringANullFactoryRemovesTheName) {
    // Registering null under "SUBJECT" removes the mapping for "Subject", because names match
    // regardless of case. The text codec is registered again after, since the registry outlives
    // this test.
    RegisterFieldCodec("SUBJECT", nullptr);
    auto plain = CreateFieldCodec("Subject");
    EXPECT_EQ(typeid(*plain), typeid(CFieldCodeBase));
    RegisterFieldCodec("Subject", &CreateTextFieldCodec);
    auto text = CreateFieldCodec("subject");
    EXPECT_EQ(typeid(*text), typeid(CFieldCodeText));
    EXPECT_NE(CreateBodyPart("").get(), nullptr);
    EXPECT_NE(CreateBodyPart("multipart").get(), nullptr);
}

}  // namespace

namespace {

TEST(CharacterClasses, MembersOfEachClass) {
    struct Case { char c; bool bSpace, bSpecial, bToken, bAlnum, bHex, bDelimiter; };
    // 'F' and '9' count as hex digits here but 'f' does not. '?', '/', DEL and a high byte are
    // token characters, while '=', '"' and '.' are special.
    const Case cases[] = {
        {'\t', true, false, false, false, false, true},  {'\v', true, false, false, false, false, true},
        {' ', true, false, false, false, false, true},   {'\0', false, false, false, false, false, false},
        {'\x1f', false, false, false, false, false, false}, {'=', false, true, false, false, false, true},
        {'"', false, true, false, false, false, true},   {'.', false, true, false, false, false, true},
        {'/', false, false, true, false, false, false},  {'?', false, false, true, false, false, false},
        {'\x7f', false, false, true, false, false, false}, {'\xe9', false, false, true, false, false, false},
        {'a', false, false, true, true, false, false},   {'F', false, false, true, true, true, false},
        {'f', false, false, true, true, false, false},   {'9', false, false, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(IsSpaceChar(c.c), c.bSpace);
        EXPECT_EQ(IsSpecialChar(c.c), c.bSpecial);
        EXPECT_EQ(IsTokenChar(c.c), c.bToken);
        EXPECT_EQ(IsAlnumChar(c.c), c.bAlnum);
        EXPECT_EQ(IsHexDigitChar(c.c), c.bHex);
        EXPECT_EQ(IsDelimiterChar(c.c), c.bDelimiter);
        // Non-ASCII means exactly the bytes from 0x80 up.
        EXPECT_EQ(IsNonAsciiChar(c.c), static_cast<unsigned char>(c.c) >= 0x80);
    }
    EXPECT_TRUE(MimeEqualNoCase("Content-TYPE", "content-type"));
    EXPECT_FALSE(MimeEqualNoCase("Content-Type", "Content-Typ"));
    // The two bytes differ only in bit 0x20, but only ASCII letters fold, so they do not compare
    // equal.
    EXPECT_FALSE(MimeEqualNoCase("\xc9", "\xe9"));  // only ASCII letters fold
}

}  // namespace
