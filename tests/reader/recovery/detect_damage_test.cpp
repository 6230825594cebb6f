// Room tests/reader/recovery/: tests of the recovery scans.
// Files whose header is damaged or whose content is shifted: detection gives the layout and
// encoding from the pages where the header cannot tell, and a page scan with the detected
// settings and the shift measured in the file (no choice of the user's) reads every message
// as the undamaged file gives it. Built files of every layout and encoding with the header
// zeroed, the first 512 bytes cut and 512 bytes prepended.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "items/message_record.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/recovery/layout_detect.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/recovery/scan_util.h"

using namespace qv;
using qvfix::Encoding;
using qvfix::Layout;
using qvtest::Bytes;

namespace {

enum class HeaderDamage { ZeroHeader, Cut512, Prepend512 };

const char* DamageName(HeaderDamage d) {
    switch (d) {
    case HeaderDamage::ZeroHeader: return "header zeroed";
    case HeaderDamage::Cut512: return "first 512 bytes cut";
    case HeaderDamage::Prepend512: return "512 bytes prepended";
    }
    return "?";
}

qvfix::Model MailModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 6; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'A' + i));
        inbox.messages.push_back(qvfix::Mail(u"Subject " + n, u"Body of message " + n + u", read whole."));
    }
    m.AddFolder(u"Sent Items").messages.push_back(qvfix::Mail(u"Sent one", u"A sent body."));
    return m;
}

Bytes Damaged(const Bytes& b, HeaderDamage d) {
    switch (d) {
    case HeaderDamage::ZeroHeader: {
        Bytes out = b;
        qvfix::ZeroRange(out, 0, kHeaderSize);
        return out;
    }
    case HeaderDamage::Cut512: return qvfix::Shift(b, -512);
    case HeaderDamage::Prepend512: return qvfix::Shift(b, 512);
    }
    return b;
}

// The scan the program runs with what detection found and nothing chosen by hand: an
// engine of the detected type and encoding, the shift measured in the file, the page scan.
bool ScanAsDetected(qvtest::ScanEngine& s, const Bytes& bytes, const FileDetection& d) {
    if (!s.Write(bytes)) return false;
    PstClass& e = s.e;
    e.m_nCryptSetting = d.nCryptSetting;
    e.m_llAdjustment = MeasureShift(e).value_or(0);
    if (!s.OpenTemp("AdvTmp.txt") || e.ScanAllPages(static_cast<std::uint8_t>(d.nCryptSetting)) != 1 ||
        e.LoadNameToIdMap() == -1)
        return false;
    e.m_vecNodes = e.BuildFolderTree();
    return true;
}

struct DetectDamageCase {
    Layout layout;
    Encoding encoding;
    HeaderDamage damage;
};

std::string CaseName(const testing::TestParamInfo<DetectDamageCase>& info) {
    std::string s = std::string(qvfix::LayoutName(info.param.layout)) + "_" +
                    qvfix::EncodingName(info.param.encoding) + "_" + DamageName(info.param.damage);
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

class DamagedHeader : public testing::TestWithParam<DetectDamageCase> {};

}  // namespace

TEST_P(DamagedHeader, DetectedSettingsReadEveryMessageWhole) {
    const DetectDamageCase c = GetParam();
    const qvfix::BuiltFile built = qvfix::Build(MailModel(), {.layout = c.layout, .encoding = c.encoding});

    // The undamaged file, read as it always was.
    qvtest::ScanEngine healthy(c.layout == Layout::Ansi);
    ASSERT_TRUE(healthy.Advanced(built.bytes, qvtest::SettingOf(c.layout, c.encoding)));
    const auto want = qvtest::WholeMessages(healthy.e);
    ASSERT_EQ(want.size(), 7u);
    for (const auto& [subject, body] : want) {
        EXPECT_TRUE(subject.starts_with(u"Subject ") || subject == u"Sent one");
        EXPECT_FALSE(body.empty());
    }

    qvtest::TempDir dir;
    const Bytes damaged = Damaged(built.bytes, c.damage);
    qvtest::WriteBytes(dir.Path() / "box.ost", damaged);
    const FileDetection d = DetectFileSettings(dir.Path() / "box.ost");
    ASSERT_EQ(d.status, FileDetection::Status::Ok);
    EXPECT_EQ(d.nFileType, c.layout == Layout::Ansi ? 1 : 2);
    EXPECT_EQ(d.nCryptSetting, qvtest::SettingOf(c.layout, c.encoding));
    // A prepended file keeps its header, found where the content moved; the others lost it.
    EXPECT_EQ(d.bFromPages, c.damage != HeaderDamage::Prepend512);
    EXPECT_EQ(d.bHeaderMissing, c.damage != HeaderDamage::Prepend512);
    EXPECT_EQ(d.llAdjustment, c.damage == HeaderDamage::Cut512 ? -512 : c.damage == HeaderDamage::Prepend512 ? 512 : 0);

    qvtest::ScanEngine scan(d.nFileType == 1);
    ASSERT_TRUE(ScanAsDetected(scan, damaged, d));
    EXPECT_EQ(qvtest::WholeMessages(scan.e), want);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLayoutAndEncoding, DamagedHeader,
    testing::ValuesIn([] {
        std::vector<DetectDamageCase> cases;
        for (Layout l : {Layout::Ansi, Layout::Unicode512, Layout::Unicode4K})
            for (Encoding e : {Encoding::None, Encoding::Permute, Encoding::Cyclic})
                // The 4 KB layout has no encoding: the builder writes no such file.
                if (qvfix::OptionsProblem({.layout = l, .encoding = e}).empty())
                    for (HeaderDamage d : {HeaderDamage::ZeroHeader, HeaderDamage::Cut512, HeaderDamage::Prepend512})
                        cases.push_back({l, e, d});
        return cases;
    }()),
    CaseName);

// What the pages alone tell, and what they never claim: a file with no page of any layout
// is not recognised, and an undamaged file's header answers before any page is read.
TEST(DetectFromPages, NothingRecognisedInAFileWithoutPages) {
    qvtest::TempDir dir;
    Bytes junk(256 * 1024);
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    qvtest::WriteBytes(dir.Path() / "junk.ost", junk);
    const FileDetection d = DetectFileSettings(dir.Path() / "junk.ost");
    EXPECT_EQ(d.status, FileDetection::Status::NoHeader);
    EXPECT_EQ(d.nFileType, 0);
    EXPECT_FALSE(d.bFromPages);
}

TEST(DetectFromPages, AnUndamagedFileIsDetectedFromItsHeader) {
    qvtest::TempDir dir;
    for (Layout l : {Layout::Ansi, Layout::Unicode512, Layout::Unicode4K}) {
        SCOPED_TRACE(qvfix::LayoutName(l));
        const Encoding enc = l == Layout::Unicode4K ? Encoding::None : Encoding::Permute;
        qvfix::Build(MailModel(), {.layout = l, .encoding = enc}).Write(dir.Path() / "box.ost");
        const FileDetection d = DetectFileSettings(dir.Path() / "box.ost");
        EXPECT_EQ(d.status, FileDetection::Status::Ok);
        EXPECT_FALSE(d.bFromPages);
        EXPECT_EQ(d.llAdjustment, 0);
        // The measured shift of an unshifted file is 0 for every engine that may read it.
        for (bool bAnsi : {false, true}) {
            auto e = qvtest::MakeEngine(bAnsi);
            ASSERT_EQ(e->OpenFile(dir.Path() / "box.ost"), 1);
            e->m_nCryptSetting = l == Layout::Unicode4K ? 3 : 1;
            EXPECT_EQ(MeasureShift(*e).value_or(0), 0);
        }
    }
}
