// Room tests/reader/recovery/: tests of the recovery scans.
// Files whose header names the wrong encoding or type (its byte changed, with the CRC left
// failing, or recomputed so that only the blocks tell): Auto Detect takes the type and the
// encoding from the pages and says so, a Standard scan with what it found reads every
// message whole, and the scan's facts keep what the pages show. A 4 KB file's encoding byte
// decides nothing, so changing it alone contradicts nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/recovery/layout_detect.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/recovery/scan_util.h"

using namespace qv;
using qvfix::Encoding;
using qvfix::Layout;
using qvtest::Bytes;

namespace {

qvfix::Model HeaderContradictedMailModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 5; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'A' + i));
        inbox.messages.push_back(qvfix::Mail(u"Subject " + n, u"Body of message " + n + u"."));
    }
    m.AddFolder(u"Sent Items").messages.push_back(qvfix::Mail(u"Sent one", u"A sent body."));
    return m;
}

// The header's CRCs made to match its bytes again (partial, and full for Unicode).
void RecomputeCrcs(Bytes& b, Layout l) {
    PutLe<std::uint32_t>(b.data() + 4, qvfix::Crc32(b.data() + 8, 471));
    if (l != Layout::Ansi) PutLe<std::uint32_t>(b.data() + 524, qvfix::Crc32(b.data() + 8, 516));
}

struct HeaderContradictedCase {
    const char* name;
    Layout layout;
    Encoding encoding;
    std::size_t offset;  // the byte changed
    std::uint8_t value;
    bool bCrcRecomputed;
    bool bContradicted;  // what Auto Detect is to find
};

const HeaderContradictedCase kHeaderContradictedCases[] = {
    {"ansi_encoding_byte", Layout::Ansi, Encoding::Permute, 461, 2, false, true},
    {"ansi_encoding_byte_crc_kept", Layout::Ansi, Encoding::Cyclic, 461, 0, true, true},
    // The header's detection finds ANSI pages where a Unicode header's would lie four bytes
    // earlier and takes the file as ANSI: nothing left to contradict.
    {"ansi_type_byte_names_unicode", Layout::Ansi, Encoding::Permute, 10, 23, false, false},
    {"unicode512_encoding_byte", Layout::Unicode512, Encoding::Permute, 513, 0, false, true},
    {"unicode512_encoding_byte_crc_kept", Layout::Unicode512, Encoding::None, 513, 1, true, true},
    {"unicode512_type_byte_names_ansi", Layout::Unicode512, Encoding::Cyclic, 10, 14, false, true},
    {"unicode4k_encoding_byte", Layout::Unicode4K, Encoding::None, 513, 1, false, false},
    {"unicode4k_type_byte_names_ansi", Layout::Unicode4K, Encoding::None, 10, 14, false, true},
    {"unicode4k_type_byte_names_512", Layout::Unicode4K, Encoding::None, 10, 23, false, true},
};

class ContradictedHeader : public testing::TestWithParam<HeaderContradictedCase> {};

}  // namespace

TEST_P(ContradictedHeader, DetectedFromThePagesAndReadWhole) {
    const HeaderContradictedCase c = GetParam();
    const qvfix::BuiltFile built = qvfix::Build(HeaderContradictedMailModel(), {.layout = c.layout, .encoding = c.encoding});
    const std::uint8_t setting = qvtest::SettingOf(c.layout, c.encoding);
    const int nType = c.layout == Layout::Ansi ? 1 : 2;

    qvtest::ScanEngine healthy(c.layout == Layout::Ansi);
    ASSERT_TRUE(healthy.Standard(built.bytes, setting));
    const auto want = qvtest::WholeMessages(healthy.e);
    ASSERT_EQ(want.size(), 6u);
    for (const auto& [subject, body] : want) EXPECT_FALSE(body.empty()) << qv::text::ToUtf8(subject);

    Bytes damaged = built.bytes;
    ASSERT_NE(damaged[c.offset], c.value);
    damaged[c.offset] = c.value;
    if (c.bCrcRecomputed) RecomputeCrcs(damaged, c.layout);
    qvtest::TempDir dir;
    qvtest::WriteBytes(dir.Path() / "box.ost", damaged);
    const FileDetection d = DetectFileSettings(dir.Path() / "box.ost");
    ASSERT_EQ(d.status, FileDetection::Status::Ok);
    EXPECT_EQ(d.nFileType, nType);
    EXPECT_EQ(d.nCryptSetting, setting);
    EXPECT_EQ(d.llAdjustment, 0);
    EXPECT_EQ(d.bHeaderContradicted, c.bContradicted);
    EXPECT_EQ(d.bFromPages, c.bContradicted);
    EXPECT_FALSE(d.bHeaderMissing);

    // The Standard scan with what Auto Detect found reads every message whole; its facts say
    // whether the header was contradicted and what the pages show.
    qvtest::ScanEngine scan(d.nFileType == 1);
    ASSERT_TRUE(scan.Standard(damaged, static_cast<std::uint8_t>(d.nCryptSetting)));
    NoteHeaderFacts(scan.e, scan.dir.Path() / "file.ost");
    EXPECT_EQ(qvtest::WholeMessages(scan.e), want);
    const ScanFacts& f = scan.e.m_scanFacts;
    EXPECT_EQ(f.bHeaderContradicted, c.bContradicted);
    EXPECT_EQ(f.nPagesFileType, c.bContradicted ? nType : 0);
    EXPECT_EQ(f.nPagesCryptSetting, c.bContradicted ? int(setting) : -1);
    EXPECT_EQ(f.Whole(), !c.bContradicted);
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, ContradictedHeader, testing::ValuesIn(kHeaderContradictedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A healthy header stands whatever its encoding: its blocks agree with it, so the pages are
// not asked, and the scan's facts hold nothing.
TEST(ContradictedHeader, HealthyHeaderStands) {
    qvtest::TempDir dir;
    for (Layout l : {Layout::Ansi, Layout::Unicode512})
        for (Encoding enc : {Encoding::None, Encoding::Permute, Encoding::Cyclic}) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(l)) + " " + qvfix::EncodingName(enc));
            const qvfix::BuiltFile built = qvfix::Build(HeaderContradictedMailModel(), {.layout = l, .encoding = enc});
            ASSERT_TRUE(built.Write(dir.Path() / "box.ost"));
            const FileDetection d = DetectFileSettings(dir.Path() / "box.ost");
            EXPECT_EQ(d.status, FileDetection::Status::Ok);
            EXPECT_EQ(d.nCryptSetting, static_cast<int>(enc));
            EXPECT_FALSE(d.bHeaderContradicted);
            EXPECT_FALSE(d.bFromPages);
            qvtest::ScanEngine scan(l == Layout::Ansi);
            ASSERT_TRUE(scan.Standard(built.bytes, static_cast<std::uint8_t>(enc)));
            NoteHeaderFacts(scan.e, dir.Path() / "box.ost");
            EXPECT_TRUE(scan.e.m_scanFacts.Whole());
        }
}
