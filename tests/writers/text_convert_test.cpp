// The writers' conversions: base64 without line breaks, code-page text to UTF-16 and UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"

namespace qv {
namespace {

struct Base64Case {
    std::string in;
    std::string out;
};

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

// Both encoders get the same input: Base64EncodeToString returns the length and leaves the text in
// m_strBase64, while Base64EncodeAlloc returns the length and hands back a block the caller frees
// with std::free.
TEST_P(Base64Test, BothEncodersAgree) {
    const auto& c = GetParam();
    PstClass e;
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.in.data());
    EXPECT_EQ(e.Base64EncodeToString(p, static_cast<std::uint32_t>(c.in.size())),
              static_cast<int>(c.out.size()));
    EXPECT_EQ(e.m_strBase64, c.out);

    std::uint8_t* pBlock = nullptr;
    EXPECT_EQ(e.Base64EncodeAlloc(&pBlock, p, static_cast<std::uint32_t>(c.in.size())),
              static_cast<int>(c.out.size()));
    ASSERT_NE(pBlock, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pBlock)), c.out);
    // The text must be followed by two zero bytes, so both bytes past its end are read.
    EXPECT_EQ(pBlock[c.out.size()], 0);
    EXPECT_EQ(pBlock[c.out.size() + 1], 0);
    std::free(pBlock);
}

// 57 bytes are 19 groups of three, so they encode to 76 characters with no padding; i * 37 keeps
// only its low 8 bits as a char.
std::string Bytes57() {
    std::string s;
    for (int i = 0; i < 57; ++i) s += static_cast<char>(i * 37);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Test,
    ::testing::Values(
        Base64Case{"abc", "YWJj"}, Base64Case{"ab", "YWI="}, Base64Case{"a", "YQ=="},
        Base64Case{"", ""}, Base64Case{std::string("\xFF\xFE\x00", 3), "//4A"},
        Base64Case{
            Bytes57(),
            "ACVKb5S53gMoTXKXvOEGK1B1mr/kCS5TeJ3C5wwxVnugxeoPNFl+o8jtEjdcgabL8BU6X4SpzvMY"}));

// 76 characters is a MIME line's length, yet the encoding must still hold no CR or LF.
TEST(Base64, FiftySevenBytesGiveOneLineOfSeventySix) {
    PstClass e;
    const std::string in = Bytes57();
    EXPECT_EQ(e.Base64EncodeToString(reinterpret_cast<const std::uint8_t*>(in.data()), 57), 76);
    EXPECT_EQ(e.m_strBase64.find_first_of("\r\n"), std::string::npos);
}

// The second call's "YQ==" must replace the first call's eight characters, not follow them.
TEST(Base64, EachCallReplacesTheMemberString) {
    PstClass e;
    e.Base64EncodeToString(reinterpret_cast<const std::uint8_t*>("abcdef"), 6);
    e.Base64EncodeToString(reinterpret_cast<const std::uint8_t*>("a"), 1);
    EXPECT_EQ(e.m_strBase64, "YQ==");
}

// ConvertToUtf8 returns a malloc'd buffer, freed with std::free, that ends in two zero bytes; the
// cases cover empty input, code page 0 and UTF-8 passed through.
TEST(ConvertToUtf8, CodePagesToUtf8WithTwoZeroBytes) {
    struct Case {
        unsigned cp;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {1252, "\xE9", "\xC3\xA9"},
        {1252, "", ""},
        {0, "\x80", "\xE2\x82\xAC"},  // 0 is the ANSI code page (1252 here)
        {65001, "\xC3\xA9", "\xC3\xA9"},
        {28592, "\xB1", "\xC4\x85"},  // iso-8859-2: a with ogonek
        {1252, "caf\xE9 <b>", "caf\xC3\xA9 <b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The input goes in through c_str, so it ends at its first zero byte.
        std::uint8_t* p = PstClass::ConvertToUtf8(c.cp, c.in.c_str());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(p)), c.out);
        EXPECT_EQ(p[c.out.size()], 0);
        EXPECT_EQ(p[c.out.size() + 1], 0);
        std::free(p);
    }
}

TEST(MultiByteToCString, KnownAndUnknownCodePages) {
    EXPECT_EQ(PstClass::MultiByteToCString(1252, "caf\xE9"), u"caf\u00E9");
    EXPECT_EQ(PstClass::MultiByteToCString(65001, "\xE2\x82\xAC"), u"\u20AC");
    // A code page the platform cannot use still gives the text.
    EXPECT_EQ(PstClass::MultiByteToCString(59999, "abc"), u"abc");
    // A null input gives empty text rather than a failure.
    EXPECT_EQ(PstClass::MultiByteToCString(1252, nullptr), u"");
}

// RecordText stops at the first zero character: PstClass reads UTF-16, so the 0,0 pair ends the
// text before 'x', while Pst32Class reads 8-bit bytes.
TEST(RecordText, UnicodeAndAnsiEngines) {
    PstClass e;
    const std::uint8_t utf16[] = {'A', 0, 0xE9, 0, 0, 0, 'x', 0};
    EXPECT_EQ(e.RecordText(utf16), u"A\u00E9");
    Pst32Class a;  // the ANSI engine's record texts are 8-bit
    const std::uint8_t ansi[] = {'A', 0xE9, 0, 0};
    EXPECT_EQ(a.RecordText(ansi), u"A\u00E9");
    EXPECT_EQ(a.RecordText(nullptr), u"");
    // The file-type setting copied in by the application does not change the width.
    e.m_nFileType = 1;
    EXPECT_EQ(e.RecordText(utf16), u"A\u00E9");
    a.m_nFileType = 2;
    EXPECT_EQ(a.RecordText(ansi), u"A\u00E9");
}

}  // namespace
}  // namespace qv
