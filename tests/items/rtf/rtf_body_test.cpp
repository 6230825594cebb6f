// A body kept only as RTF as the text of a mail's body part: the HTML it wraps, the text it
// wraps, or the visible text of plain RTF, with CR LF line ends; cut-off and damaged RTF
// still gives what it holds.
#include <gtest/gtest.h>

#include <string>

#include "items/rtf/rtf_reader.h"

namespace {

struct BodyCase {
    const char* name;
    std::string rtf;
    bool bHtml;
    std::u16string text;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

const BodyCase kRtfCases[] = {
    {"WrappedHtml",
     "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
     "{\\*\\htmltag19 <html><body>}\\htmlrtf {\\b bold}\\htmlrtf0 Caf\\'e9 {\\*\\htmltag84 </body></html>}}",
     true, u"<html><body>Caf\u00e9 </body></html>"},
    {"WrappedText", "{\\rtf1\\ansi\\fromtext \\deff0{\\fonttbl{\\f0 Arial;}}one\\par two\\par}", false,
     u"one\r\ntwo\r\n"},
    {"PlainParagraphsLinesTabs", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 First\\par Second\\line third\\tab x\\par}",
     false, u"First\r\nSecond\r\nthird\tx\r\n"},
    {"HiddenTextAndSkippedGroupsLeftOut",
     "{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue0;}{\\info{\\title T}}a{\\v hidden}b{\\*\\generator W;}c}", false,
     u"abc"},
    {"FormattingIsDropped", "{\\rtf1\\ansi {\\b bold} {\\i it} {\\ul u}}", false, u"bold it u"},
    {"UnicodeEscapesAndFontCodePages",
     "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Cyr;}}\\uc1\\u8364?\\f1 \\'cf\\f0 \\'e9}", false,
     u"\u20ac\u041f\u00e9"},
    {"TableCellsAsTabs", "{\\rtf1\\ansi\\trowd a\\cell b\\cell\\row c}", false, u"a\tb\t\r\nc"},
    {"NotRtfIsText", "just text", false, u"just text"},
    {"CutOffKeepsWhatItHolds", "{\\rtf1\\ansi Hello\\par wor", false, u"Hello\r\nwor"},
    {"CutOffEscape", "{\\rtf1\\ansi ab\\'4", false, u"ab"},
    {"NulPadding", std::string("{\\rtf1 x}\0\0\0", 12), false, u"x"},
};

class RtfBodyText : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RtfBodyText, GivesTheBodyAMailShows) {
    const BodyCase& c = GetParam();
    const qv::rtf::RtfBody body = qv::rtf::ReadRtfBody(c.rtf, 1252);
    EXPECT_EQ(body.bHtml, c.bHtml);
    EXPECT_EQ(body.strText, c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtfBodyText, ::testing::ValuesIn(kRtfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The preview's form of the same RTF is unchanged: plain RTF still becomes HTML for the view.
TEST(RtfBodyText, ThePreviewStillGetsHtml) {
    const qv::rtf::RtfDisplay d = qv::rtf::ReadRtf("{\\rtf1\\ansi First\\par Second}", 1252);
    EXPECT_EQ(d.kind, qv::rtf::RtfKind::Html);
    EXPECT_NE(d.strContent.find(u"First</p>"), std::u16string::npos);
}

}  // namespace
