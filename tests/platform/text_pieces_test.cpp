// 8-bit text decoded in pieces gives what the whole text decodes to, wherever it is cut:
// multi-byte characters, shift sequences and bad bytes across the cut included.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text.h"

namespace qv::text {
// Named, not anonymous: a batched build compiles this file with others.
namespace text_pieces_test {

std::u16string InPieces(std::string_view bytes, unsigned cp, bool bKeepBytes, const std::vector<std::size_t>& cuts) {
    PieceDecoder decoder(cp, bKeepBytes);
    std::u16string out;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        decoder.Add(bytes.substr(at, cut - at), out);
        at = cut;
    }
    decoder.Add(bytes.substr(at), out);
    decoder.Finish(out);
    return out;
}

// Every code page the program decodes by name, 1252 and UTF-8 of its own, a Windows one
// iconv knows by number, and one iconv does not know (decoded by the 1252 table).
constexpr unsigned kCodePages[] = {1252, 65001, 932, 936, 949, 950, 20127, 28591, 28592, 28595,
                                   20866, 50220, 51932, 54936, 1251, 874, 1200, 59999};

// Texts of the code page: valid ones (what it can hold of a mixed text), cut short, with
// bad and incomplete sequences inside and at the end, and random bytes.
std::vector<std::string> Inputs(unsigned cp) {
    const std::string valid = Encode(u"ab \u65E5\u672C\u8A9E \u30C6\u30AD\u30B9\u30C8 \u041F\u0440\u0438 caf\u00E9 "
                                     u"\u4E2D\u6587 \uD55C\uAD6D\uC5B4 \u20AC\U00020000z",
                                     cp);
    std::vector<std::string> inputs = {valid, valid.substr(0, valid.size() - 1), valid.substr(0, valid.size() / 2)};
    // Lead bytes without their trail, trails without a lead, shift sequences cut short or
    // unknown, a four-byte GB18030 form broken in its middle.
    const char* const kBad[] = {"\x82", "\x82\x20", "\x81\x30\x81", "\x84\x31\xA4", "\x8E", "\x8F\xA1",
                                "\xFF\xFE\x80", "\x1B", "\x1B$", "\x1B$B\x30", "\x1B(J\x5C", "\x1B$B\x30\x21\x1B(B",
                                "\x1B$@\x7F", "\xA1", "\xC3\x28", "\xE6\x97", "\xF0\x9F\x98"};
    std::string mixed;
    for (const char* bad : kBad) {
        inputs.push_back(valid.substr(0, 7) + bad);                  // at the end
        mixed += bad + valid.substr(0, 5);
    }
    inputs.push_back(mixed);
    std::mt19937 rng(cp);
    for (int k = 0; k < 4; ++k) {
        std::string random(40, '\0');
        for (char& c : random) {
            const unsigned r = rng() % 8;
            c = static_cast<char>(r == 0 ? 0x1B : r < 3 ? 0x20 + rng() % 0x60 : 0x80 + rng() % 0x80);
        }
        inputs.push_back(random);
    }
    return inputs;
}

TEST(PieceDecoder, EveryCutGivesWhatTheWholeTextDecodesTo) {
    for (const unsigned cp : kCodePages) {
        for (const std::string& bytes : Inputs(cp)) {
            for (const bool bKeepBytes : {false, true}) {
                SCOPED_TRACE(testing::Message() << cp << (bKeepBytes ? " keeping bytes " : " ") << testing::PrintToString(bytes));
                const std::u16string want = bKeepBytes ? DecodeKeepingBytes(bytes, cp) : Decode(bytes, cp);
                ASSERT_EQ(InPieces(bytes, cp, bKeepBytes, {}), want);
                for (std::size_t cut = 0; cut <= bytes.size(); ++cut)
                    for (std::size_t cut2 = cut; cut2 <= bytes.size(); ++cut2)
                        ASSERT_EQ(InPieces(bytes, cp, bKeepBytes, {cut, cut2}), want) << cut << ", " << cut2;
                std::vector<std::size_t> everyByte;
                for (std::size_t cut = 1; cut < bytes.size(); ++cut) everyByte.push_back(cut);
                ASSERT_EQ(InPieces(bytes, cp, bKeepBytes, everyByte), want);
            }
        }
    }
}

// The cases the cuts above turn on, decoded as a reader would see them.
TEST(PieceDecoder, CharactersAndShiftsCutBetweenPieces) {
    struct Case {
        const char* name;
        unsigned cp;
        std::string bytes;
        std::size_t cut;
        std::u16string text;
    } const kCases[] = {
        {"Shift-JIS lead byte", 932, "\x93\xFA\x96\x7B", 1, u"\u65E5\u672C"},
        {"GB18030 four bytes", 54936, "\x95\x32\x82\x36", 2, u"\U00020000"},
        {"ISO-2022-JP escape", 50220, "\x1B$B\x46\x7C\x1B(Ba", 2, u"\u65E5a"},
        {"ISO-2022-JP shift kept", 50220, "\x1B$B\x46\x7C\x4B\x5C\x1B(B", 5, u"\u65E5\u672C"},
        {"lead byte at the end", 932, "x\x82", 1, u"x\uFFFD"},
        {"UTF-8", 65001, "\xE6\x97\xA5", 2, u"\u65E5"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(c.bytes, c.cp), c.text);
        EXPECT_EQ(InPieces(c.bytes, c.cp, false, {c.cut}), c.text);
    }
}

}  // namespace
}  // namespace qv::text
