// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Compressed RTF, FILETIME conversion and base64.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "reader/PstClass.h"
#include "reader/messaging/time_convert.h"
#include "tests/fixtures/ost_builder.h"

namespace {

using qv::PstClass;
using Bytes = std::vector<std::uint8_t>;

struct Decoded {
    bool bNull = true;
    std::string text;     // up to the answered length
    std::size_t cbText = 0;
    std::size_t cbStrlen = 0;
};

Decoded Decompress(const Bytes& stream) {
    // An exact-size copy: any read past the property shows under the address sanitizer.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[stream.size() ? stream.size() : 1]);
    if (!stream.empty()) std::memcpy(copy.get(), stream.data(), stream.size());
    Decoded d;
    std::size_t cb = 0;
    char* p = PstClass::DecompressRtf(copy.get(), stream.size(), &cb);
    if (!p) return d;
    d.bNull = false;
    d.cbText = cb;
    d.cbStrlen = std::strlen(p);
    d.text.assign(p, cb);
    std::free(p);
    return d;
}

Bytes Hex(const char* s) {
    Bytes b;
    for (const char* p = s; *p;) {
        while (*p == ' ') ++p;
        if (!*p) break;
        b.push_back(static_cast<std::uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return b;
}

void PutU32(Bytes& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A stream with the given header fields and content.
Bytes Stream(std::uint32_t cbRaw, const char* type, const Bytes& content) {
    Bytes b(16, 0);
    PutU32(b, 0, static_cast<std::uint32_t>(content.size() + 12));
    PutU32(b, 4, cbRaw);
    std::memcpy(&b[8], type, 4);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

// The two example streams published with the compressed-RTF format description.
const char* const kSimpleHex =
    "2d 00 00 00 2b 00 00 00 4c 5a 46 75 f1 c5 c7 a7 03 00 0a 00 72 63 70 67 31 32 35 42 32 0a "
    "f3 20 68 65 6c 09 00 20 62 77 05 b0 6c 64 7d 0a 80 0f a0";
const char* const kSimpleText = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";
const char* const kWrapHex =
    "1a 00 00 00 1c 00 00 00 4c 5a 46 75 e2 d4 4b 51 41 00 04 20 57 58 59 5a 0d 6e 7d 01 0e b0";
const char* const kWrapText = "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}";

struct RtfCase {
    std::string name;
    Bytes stream;
    std::string expected;
};

class RtfExact : public ::testing::TestWithParam<RtfCase> {};

TEST_P(RtfExact, DecodesToTheExpectedText) {
    const RtfCase& c = GetParam();
    Decoded d = Decompress(c.stream);
    ASSERT_FALSE(d.bNull);
    EXPECT_EQ(d.text, c.expected);
    EXPECT_EQ(d.cbStrlen, d.cbText);  // zero-terminated right after the text
}

std::vector<RtfCase> ExactCases() {
    std::vector<RtfCase> v;
    v.push_back({"published_simple", Hex(kSimpleHex), kSimpleText});
    v.push_back({"published_ring_wrap", Hex(kWrapHex), kWrapText});
    // A reference to offset 0, length 4, right at the start: the ring's first bytes.
    // Then the end reference (offset 211, the write position).
    v.push_back({"reference_offset0_len4", Stream(4, "LZFu", {0x03, 0x00, 0x02, 0x0D, 0x30}),
                 "{\\rt"});
    // The same without an end reference: the input ends exactly at RAWSIZE.
    v.push_back({"no_end_reference", Stream(4, "LZFu", {0x01, 0x00, 0x02}), "{\\rt"});
    // The end reference alone: an empty text, and no braces appended to it.
    v.push_back({"empty", Stream(0, "LZFu", {0x01, 0x0C, 0xF0}), ""});
    // Stored uncompressed: copied as it is, not decoded.
    const std::string plain = "{\\rtf1\\ansi plain {\\b text}}";
    v.push_back({"uncompressed", Stream(static_cast<std::uint32_t>(plain.size()), "MELA",
                                        Bytes(plain.begin(), plain.end())),
                 plain});
    // A lying COMPSIZE far beyond the property: the property's own end bounds the read.
    Bytes lying = Hex(kSimpleHex);
    PutU32(lying, 0, 0xFFFFFFF0u);
    v.push_back({"compsize_beyond_property", lying, kSimpleText});
    // Streams from the test-file builder's own compressor, in both forms.
    const std::string texts[] = {
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hello, world.\\par}",
        std::string("{\\rtf1 ") + std::string(5000, 'a') + "}",
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag64 <html>}}",
    };
    int i = 0;
    for (const std::string& t : texts) {
        const auto n = std::to_string(i++);
        v.push_back({"builder_lzfu_" + n, qvfix::CompressRtf(t, true), t});
        v.push_back({"builder_mela_" + n, qvfix::CompressRtf(t, false), t});
    }
    return v;
}


INSTANTIATE_TEST_SUITE_P(Streams, RtfExact, ::testing::ValuesIn(ExactCases()),
                         [](const auto& info) {
                             return info.param.name;
                         });

TEST(RtfLimits, RawSizeAboveThirtyMebibytesIsRefused) {
    Bytes s = Hex(kSimpleHex);
    PutU32(s, 4, 31457281u);
    EXPECT_TRUE(Decompress(s).bNull);
    PutU32(s, 4, 31457280u);
    Decoded d = Decompress(s);
    ASSERT_FALSE(d.bNull);
    EXPECT_EQ(d.text, kSimpleText);  // the end reference ends it, whatever RAWSIZE says
}

TEST(RtfLimits, NoHeaderNoText) {
    EXPECT_TRUE(Decompress({}).bNull);
    EXPECT_TRUE(Decompress(Bytes(15, 0)).bNull);
    EXPECT_EQ(PstClass::DecompressRtf(nullptr, 100), nullptr);
}

// Every prefix of a stream: the text stays within RAWSIZE + 20 bytes, is what the
// prefix holds (a prefix of the full text), and a cut one closes its open groups.
TEST(RtfDamage, EveryTruncationStaysInBounds) {
    for (const char* hex : {kSimpleHex, kWrapHex}) {
        const Bytes full = Hex(hex);
        const std::string expected = hex == kSimpleHex ? kSimpleText : kWrapText;
        const std::size_t cbRaw = expected.size();
        for (std::size_t n = 16; n < full.size(); ++n) {
            Decoded d = Decompress(Bytes(full.begin(), full.begin() + n));
            ASSERT_FALSE(d.bNull) << n;
            EXPECT_LE(d.cbText + 1, cbRaw + 20) << n;
            EXPECT_EQ(d.cbStrlen, d.cbText) << n;
            std::size_t body = d.text.find_last_not_of('}');
            body = body == std::string::npos ? 0 : body + 1;
            EXPECT_EQ(d.text.substr(0, body), expected.substr(0, body)) << n;
        }
    }
    // Cut in the middle of "hello": one group open, one brace closes it.
    const Bytes full = Hex(kSimpleHex);
    Decoded d = Decompress(Bytes(full.begin(), full.begin() + 36));
    EXPECT_EQ(d.text, "{\\rtf1\\ansi\\ansicpg1252\\pard hel}");
}

TEST(RtfDamage, SmallRawSizeBoundsTheOutput) {
    Bytes s = Hex(kSimpleHex);
    PutU32(s, 4, 10);
    Decoded d = Decompress(s);
    ASSERT_FALSE(d.bNull);
    // Ten bytes, then the brace that closes the one open group.
    EXPECT_EQ(d.text, "{\\rtf1\\ans}");
    // A run far longer than RAWSIZE + 20 (references to what was just written).
    Bytes run = Stream(3, "LZFu", {0xFE, 'x', 0x0C, 0xFF, 0x0C, 0xFF, 0x0C, 0xFF, 0x0C, 0xFF,
                                   0x0C, 0xFF, 0x0C, 0xFF, 0x0C, 0xFF});
    d = Decompress(run);
    ASSERT_FALSE(d.bNull);
    EXPECT_LE(d.cbText, 3u + 19u);
    EXPECT_EQ(d.text.substr(0, 3), "xxx");
}

TEST(RtfDamage, RandomStreamsStayInBounds) {
    std::srand(7);
    for (int round = 0; round < 300; ++round) {
        Bytes content(static_cast<std::size_t>(std::rand() % 200));
        for (auto& c : content) c = static_cast<std::uint8_t>(std::rand());
        const auto cbRaw = static_cast<std::uint32_t>(std::rand() % 300);
        Bytes s = Stream(cbRaw, round % 3 ? "LZFu" : "XXXX", content);
        if (round % 5 == 0) PutU32(s, 0, static_cast<std::uint32_t>(std::rand()));
        Decoded d = Decompress(s);
        ASSERT_FALSE(d.bNull);
        EXPECT_LE(d.cbText + 1, std::size_t{cbRaw} + 20);
    }
}

// ---- Time -----------------------------------------------------------------------------

class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        m_bHad = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (m_bHad)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_bHad = false;
    std::string m_old;
};

struct TimeCase {
    const char* name;
    std::uint64_t ft;
    std::int64_t expected;  // Unix seconds
    int nBerlinHour, nNewYorkHour;  // local hour, -1: not checked
};

class FileTimeConversion : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FileTimeConversion, KeepsTheMomentInEveryZone) {
    const TimeCase& c = GetParam();
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        ZoneGuard guard(zone);
        std::int64_t t = 12345;
        EXPECT_EQ(qv::FileTimeToCTimeSafe(t, c.ft), c.expected) << zone;
        EXPECT_EQ(t, c.expected) << zone;
        const int nHour = zone[0] == 'E' ? c.nBerlinHour : c.nNewYorkHour;
        if (nHour < 0) continue;
        std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        ASSERT_NE(localtime_r(&tt, &tm), nullptr);
        EXPECT_EQ(tm.tm_hour, nHour) << zone;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Times, FileTimeConversion,
    ::testing::Values(
        TimeCase{"zero_is_no_time", 0, 0, -1, -1},
        // Before 1970: the real date, not the start of 1970 (Berlin kept no summer time then).
        TimeCase{"year_1965", qvfix::FileTimeFromUnix(-140875200), -140875200, 13, 8},
        TimeCase{"summer_2020", qvfix::FileTimeFromUnix(1591012800), 1591012800, 14, 8},
        TimeCase{"winter_2020", qvfix::FileTimeFromUnix(1579521600), 1579521600, 13, 7},
        TimeCase{"first_tick_after_1601", 10000000ULL, -11644473599LL, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Base64 ---------------------------------------------------------------------------

TEST(Base64, Table) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},        {"a", "YQ=="},   {"ab", "YWI="},          {"abc", "YWJj"},
        {"Man", "TWFu"}, {"Ma", "TWE="},  {"hello world", "aGVsbG8gd29ybGQ="},
        {std::string("\xff\xfe\xfd\x00\x01", 5), "//79AAE="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PstClass::Base64Encode(reinterpret_cast<const std::uint8_t*>(c.in.data()),
                                         c.in.size()),
                  c.out)
            << c.in;
    EXPECT_EQ(PstClass::Base64Encode(nullptr, 3), "");
    // No line breaks however long.
    std::string big(3000, 'x');
    std::string enc =
        PstClass::Base64Encode(reinterpret_cast<const std::uint8_t*>(big.data()), big.size());
    EXPECT_EQ(enc.size(), 4000u);
    EXPECT_EQ(enc.find('\n'), std::string::npos);
}

}  // namespace
