// Room tests/reader/ndb/: tests of the node and block layer.
// The adjustment factor measured from the map pages' own offsets: exact for shifts by
// whole sectors and by odd amounts, in both directions, in every layout; never a false
// shift on a healthy file whose page after the first maps is no B-tree page; and the
// automatic detection finding a header that moved with the content.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "reader/ndb/alignment.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

qvfix::Model SmallModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 6; ++i)
        inbox.messages.push_back(qvfix::Mail(u"Note " + qv::text::FromUtf8(std::to_string(i)), u"x"));
    return m;
}

// The measured factor of a file in memory, for one layout.
std::optional<std::int64_t> Measure(qvfix::Layout layout, const Bytes& b) {
    TempDir dir;
    WriteBytes(dir.Path() / "f.ost", b);
    qv::File f;
    if (!f.Open(dir.Path() / "f.ost", qv::File::Mode::ReadOnly)) return std::nullopt;
    switch (layout) {
    case qvfix::Layout::Ansi: return qv::MeasureAdjustmentAs<qv::AnsiLayout>(f, f.Length());
    case qvfix::Layout::Unicode4K: return qv::MeasureAdjustmentAs<qv::Unicode4KLayout>(f, f.Length());
    default: return qv::MeasureAdjustmentAs<qv::UnicodeLayout>(f, f.Length());
    }
}

class Alignment : public ::testing::TestWithParam<qvfix::Layout> {};

TEST_P(Alignment, ShiftsAreMeasuredExactly) {
    const qvfix::Layout layout = GetParam();
    const qvfix::BuiltFile f = qvfix::Build(SmallModel(), {.layout = layout});
    for (std::int64_t shift : {0, 512, -512, 13, -13, 4096 + 7}) {
        SCOPED_TRACE(shift);
        const Bytes b = qvfix::Shift(f.bytes, shift, 0x5A);
        EXPECT_EQ(Measure(layout, b), shift);
        if (layout == qvfix::Layout::Ansi) continue;  // the ANSI engine has its own slot
        ScanEngine s;
        ASSERT_TRUE(s.Write(b));
        s.e.m_nCryptSetting = SettingOf(layout, qvfix::Encoding::None);
        EXPECT_EQ(s.e.FindAdjustmentFactor(), shift);
        EXPECT_EQ(s.e.m_llAdjustment, shift);
    }
    // A zeroed header cannot confirm the factor, nor refute it.
    qvfix::BuiltFile z = f;
    qvfix::ZeroRange(z.bytes, 0, 512);
    EXPECT_EQ(Measure(layout, qvfix::Shift(z.bytes, 512)), 512);
}

// The search reads the file a chunk at a time: a map page that starts near the end of a
// chunk, or whose type bytes lie in the next one, is measured all the same, whatever the
// chunk size (down to one page).
TEST_P(Alignment, ShiftsAreMeasuredTheSameInAnyChunkSize) {
    const qvfix::Layout layout = GetParam();
    const qvfix::BuiltFile f = qvfix::Build(SmallModel(), {.layout = layout});
    const std::size_t cbPage = layout == qvfix::Layout::Unicode4K ? 4096 : 512;
    struct Restore {
        std::size_t cb = qv::align_detail::g_cbMeasureChunk;
        ~Restore() { qv::align_detail::g_cbMeasureChunk = cb; }
    } restore;
    for (std::size_t cbChunk : {cbPage, cbPage + 1, 3 * cbPage - 7, std::size_t{1} << 20}) {
        qv::align_detail::g_cbMeasureChunk = cbChunk;
        for (std::int64_t shift : {0, 512, -512, 13, -13, 4096 + 7}) {
            SCOPED_TRACE(testing::Message() << "chunk " << cbChunk << " shift " << shift);
            EXPECT_EQ(Measure(layout, qvfix::Shift(f.bytes, shift, 0x5A)), shift);
        }
    }
}

// Auto Detect on a copy with bytes in front: the header is found where the content
// moved to, and variant and encoding are read from it.
TEST_P(Alignment, DetectionFindsAShiftedHeader) {
    const qvfix::Layout layout = GetParam();
    for (qvfix::Encoding enc : {qvfix::Encoding::None, qvfix::Encoding::Cyclic}) {
        if (layout == qvfix::Layout::Unicode4K && enc != qvfix::Encoding::None) continue;  // no such file
        const qvfix::BuiltFile f = qvfix::Build(SmallModel(), {.layout = layout, .encoding = enc});
        for (std::int64_t shift : {512, 13}) {
            SCOPED_TRACE(shift);
            ScanEngine s;
            ASSERT_TRUE(s.Write(qvfix::Shift(f.bytes, shift, 0xFF)));
            ASSERT_EQ(s.e.IsValidHeader(), 1);
            EXPECT_EQ(s.e.m_llAdjustment, shift);
            const int version = s.e.DetectFileVersion();
            EXPECT_EQ(version, layout == qvfix::Layout::Ansi ? 0 : 1);
            const std::uint8_t want =
                layout == qvfix::Layout::Unicode4K ? 3 : static_cast<std::uint8_t>(enc);
            EXPECT_EQ(s.e.DetectCryptMethod(version), want);
        }
    }
    // Bytes cut from the start take the header with them: nothing to report.
    ScanEngine cut;
    ASSERT_TRUE(cut.Write(qvfix::Shift(qvfix::Build(SmallModel(), {.layout = layout}).bytes, -512)));
    EXPECT_EQ(cut.e.IsValidHeader(), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Alignment,
                         ::testing::Values(qvfix::Layout::Ansi, qvfix::Layout::Unicode512,
                                           qvfix::Layout::Unicode4K),
                         [](const auto& i) { return std::string(qvfix::LayoutName(i.param)); });

std::size_t MessageCount(PstClass& e) {
    std::size_t n = 0;
    for (const qv::NodeRecord& r : e.m_vecNodes)
        if (PstClass::GetNidType(r.nid) == 4) ++n;
    return n;
}

// The real OST file whose page after the first maps is no B-tree page: with alignment
// handling on, Standard reads what it reads without; a copy with a sector in front reads
// the same with the factor measured, and Auto Detect reports it as Unicode, permute.
TEST(AlignmentCorpus, SampleOstFileHasNoFalseShift) {
    const auto path = CorpusDir() / "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/SampleOstFile.ost";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample files";
    const Bytes bytes = ReadAll(path);
    ScanEngine plain;
    ASSERT_TRUE(plain.Standard(bytes, 1));
    const std::size_t cMessages = MessageCount(plain.e);
    EXPECT_GE(cMessages, 92u);

    for (std::int64_t shift : {0, 512}) {
        SCOPED_TRACE(shift);
        const Bytes b = qvfix::Shift(bytes, shift);
        ScanEngine aligned;
        ASSERT_TRUE(aligned.Write(b));
        aligned.e.m_nCryptSetting = 1;
        EXPECT_EQ(aligned.e.FindAdjustmentFactor(), shift);
        ScanEngine std_;
        ASSERT_TRUE(std_.Standard(b, 1, aligned.e.m_llAdjustment));
        EXPECT_EQ(MessageCount(std_.e), cMessages);
        ScanEngine adv;
        ASSERT_TRUE(adv.Advanced(b, 1, aligned.e.m_llAdjustment));
        EXPECT_GE(MessageCount(adv.e), cMessages);

        ScanEngine detect;
        ASSERT_TRUE(detect.Write(b));
        ASSERT_EQ(detect.e.IsValidHeader(), 1);
        ASSERT_EQ(detect.e.DetectFileVersion(), 1);
        EXPECT_EQ(detect.e.DetectCryptMethod(1), 1);
        EXPECT_EQ(detect.e.m_llAdjustment, shift);
    }
}

}  // namespace
