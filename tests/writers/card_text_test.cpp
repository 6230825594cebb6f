// A card's long text made of a body's bytes given in pieces, escaped and folded as it
// comes: the same content line as the writers make of the text held whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "writers/card_text.h"
#include "writers/writer_util.h"

namespace qv::wr {
// Named, not anonymous: a batched build compiles this file with others.
namespace card_text_test {

// The line the writers make of a held copy: its text (UTF-16LE up to the first zero unit,
// an odd last byte padded with a zero, or 8-bit text up to the first zero byte), escaped,
// after the label, folded.
std::string HeldLine(std::string_view label, const std::string& bytes, BodyTextForm form) {
    std::u16string units;
    if (form.bUtf16) {
        const std::string padded = bytes + std::string(3, '\0');
        units = text::FromUtf16Le(padded.data(), padded.size() & ~std::size_t{1}, true);
    } else {
        units = text::Decode(std::string(bytes.c_str()), form.codePage);
    }
    std::string out;
    AppendLine(out, std::string(label) + EscapeText(units));
    return out;
}

std::string InPieces(std::string_view label, const std::string& bytes, BodyTextForm form,
                     const std::vector<std::size_t>& cuts) {
    std::string out;
    CardTextLine line(label, form, out);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        line.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, cut - at, out);
        at = cut;
    }
    line.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at, out);
    line.Finish(out);
    return out;
}

std::string Utf16(std::u16string_view s) { return text::ToUtf16Le(s); }

// Characters of one to four UTF-8 bytes after a lead of n ASCII characters, so that the
// folds fall before, inside and after characters of each length.
std::u16string Mixed(std::size_t nLead, std::size_t nRepeat) {
    std::u16string s(nLead, u'x');
    for (std::size_t i = 0; i < nRepeat; ++i) s += u"a\u00E9\u65E5\U0001F600";
    return s;
}

TEST(CardTextLine, EveryCutGivesTheLineOfTheWholeText) {
    struct Case {
        const char* name;
        std::string bytes;
        BodyTextForm form;
    };
    const std::vector<Case> cases = {
        {"escapes and line breaks", Utf16(u"a\\b;c,d\r\ne\rf\ng\r\r\nh\ti\x01j\x7Fk\n\r"), {true, 1252}},
        {"a pair whose halves a dropped control character parts",
         Utf16(u"a") + std::string("\x3D\xD8\x01\x00\x00\xDE", 6) + Utf16(u"b"), {true, 1252}},
        {"a lone high surrogate before an escape", std::string("\x3D\xD8;\0\r\0\n\0", 8), {true, 1252}},
        {"a lone high surrogate at the end", Utf16(u"ab") + std::string("\x3D\xD8", 2), {true, 1252}},
        {"a lone low surrogate", std::string("\x00\xDE,\0", 4), {true, 1252}},
        {"odd last byte", Utf16(u"ab;") + "A", {true, 1252}},
        {"zero unit inside", Utf16(u"ab") + std::string(2, '\0') + Utf16(u"cd"), {true, 1252}},
        {"every UTF-8 length across folds", Utf16(Mixed(0, 12)), {true, 1252}},
        {"every UTF-8 length across folds, shifted by one", Utf16(Mixed(1, 12)), {true, 1252}},
        {"every UTF-8 length across folds, shifted by three", Utf16(Mixed(3, 12)), {true, 1252}},
        {"escapes at the fold", Utf16(std::u16string(68, u'x') + u";;;,,,\\\\\\\r\n\r\n" + std::u16string(70, u'y')),
         {true, 1252}},
        {"1252 with a NUL", std::string("caf\xE9,\x80;\x81\r\n \0after", 17), {false, 1252}},
        {"1252 across folds", [] {
             std::string s(73, 'x');
             s += "\xE9\x80\xE9\x80";
             s.append(70, 'y');
             return s + "\xE9\x80";
         }(), {false, 1252}},
        {"UTF-8 of every length", text::ToUtf8(Mixed(2, 10)), {false, 65001}},
        {"UTF-8 cut short and bad", "\xE6\x97x;\xF0\x9F\x98\xC3\x80\r\xED\xA0\x80\xF0\x9F", {false, 65001}},
    };
    for (const char* label : {"NOTE:", "DESCRIPTION:"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << label << " " << c.name);
            const std::string want = HeldLine(label, c.bytes, c.form);
            EXPECT_EQ(InPieces(label, c.bytes, c.form, {}), want);
            for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut)
                for (std::size_t cut2 = cut; cut2 <= c.bytes.size(); ++cut2)
                    ASSERT_EQ(InPieces(label, c.bytes, c.form, {cut, cut2}), want) << cut << ", " << cut2;
        }
    }
}

TEST(CardTextLine, EmptyTextIsTheLabelAlone) {
    for (const std::string& bytes : {std::string(), std::string(4, '\0')}) {
        std::string out;
        CardTextLine line("NOTE:", {true, 1252}, out);
        line.Add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
        line.Finish(out);
        EXPECT_EQ(out, "NOTE:\r\n");
    }
}

}  // namespace
}  // namespace qv::wr
