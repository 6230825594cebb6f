// Room tests/reader/recovery/: tests of the recovery scans.
// What a scan of part of a file knows about the part it could not read: a file cut short
// (the bytes missing, and the items whose blocks survive but whose nodes do not), items
// listed that cannot be read, a scan that found nothing, and a file that holds no mailbox
// data at all. A whole file gives none of these.
#include <gtest/gtest.h>

#include "reader/ndb/file_end.h"
#include "reader/recovery/layout_detect.h"
#include "reader/recovery/nothing_found.h"
#include "reader/recovery/unlisted_items.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

struct ScanPartialShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

// Messages enough that half the file holds many of their blocks and leaf pages.
qvfix::Model ScanPartialManyMessages() {
    qvfix::Model m;
    m.AddFolder(u"Inbox");
    m.AddFolder(u"Sent Items");  // (a second folder moves the first: fill them after)
    for (int i = 0; i < 60; ++i) {
        const std::u16string n = qv::text::FromUtf8(std::to_string(i));
        m.folders[static_cast<std::size_t>(i % 2)].messages.push_back(
            qvfix::Mail(u"Message " + n, u"Body of message " + n + std::u16string(400, u'x')));
    }
    return m;
}

qvfix::BuiltFile BuildShape(const ScanPartialShape& s, const qvfix::Model& m) {
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    return qvfix::Build(m, opt);
}

class PartialScan : public ::testing::TestWithParam<ScanPartialShape> {};

// The whole file: nothing to say in any mode.
TEST_P(PartialScan, WholeFileHasNoWarning) {
    const ScanPartialShape& s = GetParam();
    const qvfix::BuiltFile f = BuildShape(s, ScanPartialManyMessages());
    const std::uint8_t setting = SettingOf(s.layout, s.encoding);
    const bool bAnsi = s.layout == qvfix::Layout::Ansi;
    {
        ScanEngine x(bAnsi);
        ASSERT_TRUE(x.Standard(f.bytes, setting));
        EXPECT_TRUE(x.e.m_scanFacts.Whole());
    }
    {
        ScanEngine x(bAnsi);
        ASSERT_TRUE(x.Advanced(f.bytes, setting));
        EXPECT_TRUE(qv::FoundNodesReadable(x.e));
        EXPECT_TRUE(x.e.m_scanFacts.Whole());
        EXPECT_EQ(x.e.m_scanFacts.cUnlistedItems, 0u);
    }
    {
        ScanEngine x(bAnsi);
        ASSERT_TRUE(x.Write(f.bytes));
        EXPECT_FALSE(x.e.CarvePropertyContexts(setting).empty());
        EXPECT_TRUE(x.e.m_scanFacts.Whole());
    }
}

// Cut to half: every mode says how many bytes are missing, and Advanced finds that what
// it lists is less than the file's pages hold (items it cannot list or cannot read), so
// that its notice proposes Deep.
TEST_P(PartialScan, CutToHalfSaysSoInEveryMode) {
    const ScanPartialShape& s = GetParam();
    const qvfix::BuiltFile f = BuildShape(s, ScanPartialManyMessages());
    Bytes cut = f.bytes;
    const std::uint64_t half = cut.size() / 2;
    qvfix::Truncate(cut, half);
    const std::uint64_t missing = f.bytes.size() - half;
    const std::uint8_t setting = SettingOf(s.layout, s.encoding);
    const bool bAnsi = s.layout == qvfix::Layout::Ansi;
    {
        ScanEngine x(bAnsi);
        ASSERT_TRUE(x.Write(cut));
        ASSERT_EQ(x.e.ReadHeader(setting), 1);
        EXPECT_EQ(x.e.m_scanFacts.cbMissing, missing);
    }
    {
        ScanEngine x(bAnsi);
        ASSERT_TRUE(x.Advanced(cut, setting));
        EXPECT_EQ(x.e.m_scanFacts.cbMissing, missing);
        const bool bReadable = qv::FoundNodesReadable(x.e);
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        // (A page scan that found no node at all fails, pointing to Deep mode as well.)
        const bool bNothing = x.e.m_vecNodes.size() <= 1;
        EXPECT_TRUE(facts.cUnlistedItems > 0 || !bReadable || bNothing)
            << "unlisted " << facts.cUnlistedItems << ", unreadable " << facts.cUnreadableItems << " of "
            << facts.cListedItems;
        if (!bReadable) {
            EXPECT_GT(facts.cUnreadableItems * 2, facts.cListedItems);
            EXPECT_LE(facts.cUnreadableItems, facts.cListedItems);
        }
    }
    {
        ScanEngine x(bAnsi);
        ASSERT_TRUE(x.Write(cut));
        x.e.CarvePropertyContexts(setting);
        EXPECT_EQ(x.e.m_scanFacts.cbMissing, missing);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PartialScan,
                         ::testing::Values(ScanPartialShape{"Ansi", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
                                           ScanPartialShape{"Unicode", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
                                           ScanPartialShape{"Unicode4K", qvfix::Layout::Unicode4K, qvfix::Encoding::None}),
                         [](const auto& info) { return std::string(info.param.name); });

// A header whose CRC fails is not believed about the file's end; a shift moves the end
// with the content; a file longer than its header says is not cut short.
TEST(CutShort, OnlyABelievedHeaderTellsTheEnd) {
    const qvfix::BuiltFile f = BuildShape({"", qvfix::Layout::Unicode512, qvfix::Encoding::None}, ScanPartialManyMessages());
    auto missing = [](const Bytes& b, std::int64_t llAdjustment) {
        ScanEngine x;
        EXPECT_TRUE(x.Write(b));
        return qv::MissingBytesAtEnd(x.e.m_fileOst, b.size(), llAdjustment);
    };
    Bytes cut = f.bytes;
    qvfix::Truncate(cut, cut.size() - 1000);
    EXPECT_EQ(missing(cut, 0), 1000u);
    Bytes badCrc = cut;
    badCrc[200] ^= 0x55;  // inside ROOT, under the partial CRC
    EXPECT_EQ(missing(badCrc, 0), 0u);
    Bytes longer = f.bytes;
    longer.resize(longer.size() + 4096, 0);
    EXPECT_EQ(missing(longer, 0), 0u);
    // 512 bytes before the content: the header and the end moved with it.
    const Bytes shifted = qvfix::Shift(cut, 512);
    EXPECT_EQ(missing(shifted, 512), 1000u);
    EXPECT_EQ(missing(Bytes(100, 0x21), 0), 0u);  // shorter than a header
}

// Of a large list, a spread sample decides, and the count is in proportion.
TEST(Readability, MostUnreadableIsCountedFromASample) {
    const ScanPartialShape s{"", qvfix::Layout::Unicode4K, qvfix::Encoding::None};
    const qvfix::BuiltFile f = BuildShape(s, ScanPartialManyMessages());
    Bytes cut = f.bytes;
    qvfix::Truncate(cut, cut.size() / 2);
    ScanEngine all;
    ASSERT_TRUE(all.Advanced(cut, 3));
    const bool bAll = qv::FoundNodesReadable(all.e);
    ScanEngine sampled;
    ASSERT_TRUE(sampled.Advanced(cut, 3));
    const bool bSampled = qv::FoundNodesReadable(sampled.e, 8);
    EXPECT_EQ(bAll, bSampled);
    if (!bAll) {
        EXPECT_EQ(sampled.e.m_scanFacts.cListedItems, all.e.m_scanFacts.cListedItems);
        const double exact = static_cast<double>(all.e.m_scanFacts.cUnreadableItems);
        EXPECT_NEAR(static_cast<double>(sampled.e.m_scanFacts.cUnreadableItems), exact,
                    exact / 4 + 1);
    }
    // Read with the wrong encoding, nothing reads: every one is counted.
    const qvfix::BuiltFile cyc = BuildShape({"", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic}, ScanPartialManyMessages());
    ScanEngine wrong;
    ASSERT_TRUE(wrong.Advanced(cyc.bytes, 0));
    EXPECT_FALSE(qv::FoundNodesReadable(wrong.e));
    EXPECT_EQ(wrong.e.m_scanFacts.cUnreadableItems, wrong.e.m_scanFacts.cListedItems);
    EXPECT_GT(wrong.e.m_scanFacts.cListedItems, 60u);
}

// Node pages gone, block pages kept: the message blocks that no listed node reaches are
// counted; with the nodes there, none is.
TEST(UnlistedItems, MessageBlocksWithoutNodesAreCounted) {
    qvfix::BuiltFile f = BuildShape({"", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic}, ScanPartialManyMessages());
    {
        ScanEngine x;
        ASSERT_TRUE(x.Advanced(f.bytes, 2));
        EXPECT_EQ(qv::CountUnlistedItemBlocks(x.e), 0u);
    }
    // Every node leaf that lists a message, zeroed.
    std::size_t cZeroed = 0;
    const std::vector<qvfix::PageInfo> pages = f.map.pages;
    for (const qvfix::PageInfo& p : pages) {
        if (!p.nbt || p.level != 0) continue;
        qvfix::ZeroPage(f, p.offset);
        ++cZeroed;
    }
    ASSERT_GT(cZeroed, 0u);
    ScanEngine x;
    ASSERT_TRUE(x.Advanced(f.bytes, 2));
    EXPECT_EQ(qv::CountUnlistedItemBlocks(x.e), 60u);
    // A sample of 7 gives the count in proportion.
    const std::uint64_t sampled = qv::CountUnlistedItemBlocks(x.e, 7);
    EXPECT_GT(sampled, 0u);
}

// Deep with another encoding than the file's finds nothing; the file still holds mailbox
// data. A file that is no mailbox at all holds none.
TEST(NothingFound, MailboxDataOrNot) {
    const qvfix::BuiltFile f = BuildShape({"", qvfix::Layout::Unicode512, qvfix::Encoding::None}, ScanPartialManyMessages());
    ScanEngine x;
    ASSERT_TRUE(x.Write(f.bytes));
    qv::NoteNothingFound(x.e);
    EXPECT_TRUE(x.e.m_scanFacts.bNothingFound);
    EXPECT_FALSE(x.e.m_scanFacts.bNoMailboxData);

    // A text file and a photo's bytes.
    Bytes text;
    for (int i = 0; i < 2000; ++i) for (char c : std::string("Dear all, the meeting is at ten. ")) text.push_back(static_cast<std::uint8_t>(c));
    Bytes photo(300000);
    std::uint32_t r = 12345;
    for (auto& b : photo) b = static_cast<std::uint8_t>((r = r * 1103515245u + 12345u) >> 24);
    photo[0] = 0xFF, photo[1] = 0xD8, photo[2] = 0xFF, photo[3] = 0xE0;
    for (const Bytes* b : {&text, &photo}) {
        ScanEngine y;
        ASSERT_TRUE(y.Write(*b));
        qv::NoteNothingFound(y.e);
        EXPECT_TRUE(y.e.m_scanFacts.bNoMailboxData);
    }
}

}  // namespace
