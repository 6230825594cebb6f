// A body's bytes made into UTF-8 text piece by piece, as a body left in the file is
// written: the same text as the writers make of the body held whole.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"
#include "writers/left_body.h"

namespace qv::wr {
namespace {

// The text the writers make of a held copy: UTF-16LE up to its first zero unit (an odd
// last byte padded with a zero), or 8-bit text of the code page up to its first zero byte.
std::string HeldText(const std::string& bytes, BodyTextForm form) {
    if (!form.bUtf16) return text::ToUtf8(text::Decode(std::string(bytes.c_str()), form.codePage));
    std::string padded = bytes + std::string(3, '\0');
    return text::ToUtf8(text::FromUtf16Le(padded.data(), padded.size() & ~std::size_t{1}, true));
}

std::string InPieces(const std::string& bytes, BodyTextForm form, const std::vector<std::size_t>& cuts) {
    Utf8BodyText text(form);
    std::string out;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        text.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, cut - at, out);
        at = cut;
    }
    text.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at, out);
    text.Finish(out);
    return out;
}

TEST(Utf8BodyText, EveryCutGivesTheWholeText) {
    const std::string utf16 = text::ToUtf16Le(u"a\u00E9\u65E5\U0001F600z");  // a pair in the middle
    struct Case {
        const char* name;
        std::string bytes;
        BodyTextForm form;
    };
    const std::vector<Case> cases = {
        {"surrogate pair", utf16, {true, 1252}},
        {"odd last byte", utf16 + "A", {true, 1252}},
        {"zero unit inside", text::ToUtf16Le(u"ab") + std::string(2, '\0') + text::ToUtf16Le(u"cd"), {true, 1252}},
        {"lone high surrogate at the end", text::ToUtf16Le(u"ab") + std::string("\x3D\xD8", 2), {true, 1252}},
        {"lone high before a zero unit", std::string("\x3D\xD8\0\0x\0", 6), {true, 1252}},
        {"lone low surrogate", std::string("\x00\xDEq\0", 4), {true, 1252}},
        {"a zero unit's byte odd", std::string("a\0b", 3), {true, 1252}},
        {"1252 with a NUL", std::string("caf\xE9\x80\x81 \0after", 13), {false, 1252}},
        {"1251", "\xCF\xF0\xE8\xE2\xE5\xF2", {false, 1251}},
        {"UTF-8 of every length", "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z", {false, 65001}},
        {"UTF-8 cut short and bad", "\xE6\x97x\xF0\x9F\x98\xC3\x80\xED\xA0\x80\xF0\x9F", {false, 65001}},
        {"UTF-8 with a NUL", std::string("\xC3\xA9\0\xC3\xA9", 5), {false, 65001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string want = HeldText(c.bytes, c.form);
        EXPECT_EQ(InPieces(c.bytes, c.form, {}), want);
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
            for (std::size_t cut2 = cut; cut2 <= c.bytes.size(); ++cut2)
                ASSERT_EQ(InPieces(c.bytes, c.form, {cut, cut2}), want) << cut << ", " << cut2;
    }
}

TEST(Utf8BodyText, EndsAtTheFirstZeroCharacter) {
    Utf8BodyText text({true, 1252});
    std::string out;
    const std::string bytes = text::ToUtf16Le(u"ab") + std::string(2, '\0') + text::ToUtf16Le(u"cd");
    text.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
    EXPECT_TRUE(text.Ended());
    text.Add(reinterpret_cast<const std::uint8_t*>("x\0"), 2, out);
    text.Finish(out);
    EXPECT_EQ(out, "ab");
}

// Every code page streams: a character of several bytes, a shift sequence (ISO-2022-JP)
// or a bad byte cut between pieces gives the text of the body held.
TEST(Utf8BodyText, EveryCodePageGivesInPiecesTheTextHeld) {
    const std::u16string mixed = u"caf\u00E9 \u65E5\u672C\u8A9E \u041F\u0440\u0438 \u4E2D\uD55C \U00020000 end";
    struct Case {
        unsigned cp;
        std::string bytes;
    };
    std::vector<Case> cases;
    for (unsigned cp : {0u, 1250u, 1252u, 1258u, 28591u, 20866u, 65001u, 932u, 936u, 949u, 950u, 50220u, 51932u,
                        54936u, 1200u}) {
        const std::string encoded = text::Encode(mixed, cp);
        cases.push_back({cp, encoded});
        // Cut short in a character, with a bad byte inside, and ending at a zero byte.
        cases.push_back({cp, encoded.substr(0, encoded.size() - 5) + "\x82\x1B$" + encoded.substr(3, 6) + "\x81"});
        cases.push_back({cp, encoded.substr(0, 9) + std::string(1, '\0') + encoded});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cp << " " << testing::PrintToString(c.bytes));
        const BodyTextForm form{false, c.cp};
        const std::string want = HeldText(c.bytes, form);
        ASSERT_EQ(InPieces(c.bytes, form, {}), want);
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
            for (std::size_t cut2 = cut; cut2 <= c.bytes.size(); cut2 += 3)
                ASSERT_EQ(InPieces(c.bytes, form, {cut, cut2}), want) << cut << ", " << cut2;
    }
}

// Long UTF-16 texts (runs of ASCII of every length, which are converted four units at a
// step, between characters of two and three bytes, surrogate pairs, lone surrogates and
// zero units) cut into pieces anywhere, odd places included: the whole text's UTF-8.
TEST(Utf8BodyText, LongTextsCutAnywhereGiveTheWholeText) {
    std::mt19937 rng(1217);
    const char16_t kOthers[] = {u'\u00E9', u'\u07FF', u'\u0800', u'\u65E5', u'\uFFFD', 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0};
    for (int n = 0; n < 300; ++n) {
        std::u16string units;
        const std::size_t cUnits = rng() % 400;
        while (units.size() < cUnits) {
            if (rng() % 3 == 0) {
                const char16_t c = kOthers[rng() % (n % 5 == 0 ? 10 : 9)];  // a zero unit in some texts only
                units += c;
                if (c == 0xD83D && rng() % 4 != 0) units += char16_t{0xDE00};
            } else {
                for (std::size_t k = rng() % 13; k > 0; --k) units += static_cast<char16_t>(0x20 + rng() % 0x5F);
            }
        }
        std::string bytes = text::ToUtf16Le(units);
        if (n % 7 == 0) bytes += 'A';  // an odd last byte
        std::vector<std::size_t> cuts;
        for (std::size_t at = rng() % 20; at < bytes.size(); at += 1 + rng() % 40) cuts.push_back(at);
        ASSERT_EQ(InPieces(bytes, {true, 1252}, cuts), HeldText(bytes, {true, 1252})) << n;
    }
}

}  // namespace
}  // namespace qv::wr
