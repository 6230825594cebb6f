// Room tests/reader/recovery/: tests of the recovery scans.
// A leaf page whose CRC fails and of which no intact copy exists: the page scan takes the
// entries that check out one by one, so Advanced mode never finds fewer messages than
// Standard mode (which does not look at CRCs) on the same file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "reader/recovery/scans.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

// Messages whose summary can be read.
std::size_t ScanDamagedLeafReadableMessages(PstClass& e) {
    std::size_t n = 0;
    for (const qv::NodeRecord& r : e.m_vecNodes)
        if (PstClass::GetNidType(r.nid) == 4 && e.GetMessageSummary(r.nid)->m_strSubject != u"unknown")
            ++n;
    return n;
}

// cEach short mails in each of the named folders.
qvfix::Model ScanDamagedLeafMails(std::initializer_list<const char16_t*> folders, int cEach) {
    qvfix::Model m;
    for (const char16_t* name : folders) {
        auto& folder = m.AddFolder(name);
        for (int i = 0; i < cEach; ++i)
            folder.messages.push_back(qvfix::Mail(u"Leaf " + qv::text::FromUtf8(std::to_string(i)), u"b"));
    }
    return m;
}

// Five entries per B-tree page: many leaves in a small file.
qvfix::Options SmallFanout(qvfix::Layout layout) {
    qvfix::Options opt;
    opt.layout = layout;
    opt.btreeFanout = 5;
    return opt;
}

TEST(DamagedLeaves, EntriesThatCheckOutAreKept) {
    const qvfix::Model m = ScanDamagedLeafMails({u"Inbox"}, 30);
    for (qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K}) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        const qvfix::Options opt = SmallFanout(layout);
        qvfix::BuiltFile f = qvfix::Build(m, opt);
        // One byte of the padding after the last entry of every leaf of both trees: each
        // leaf's CRC fails, every entry is still sound.
        const std::size_t area = layout == qvfix::Layout::Unicode4K ? 4056 : 488;
        for (const qvfix::PageInfo& p : f.map.pages)
            if (p.level == 0) f.bytes[p.offset + area - 1] ^= 0x5A;
        const std::uint8_t setting = SettingOf(layout, qvfix::Encoding::None);
        ScanEngine std_, adv;
        ASSERT_TRUE(std_.Standard(f.bytes, setting));
        ASSERT_TRUE(adv.Advanced(f.bytes, setting));
        EXPECT_EQ(ScanDamagedLeafReadableMessages(std_.e), 30u);
        EXPECT_EQ(ScanDamagedLeafReadableMessages(adv.e), 30u);
        EXPECT_EQ(adv.e.m_vecNodes.size(), f.map.nodes.size() + 1);

        // An entry that no longer checks out (its block is not where it says) is left out.
        qvfix::BuiltFile g = qvfix::Build(m, opt);
        const qvfix::PageInfo* leaf = nullptr;
        for (const qvfix::PageInfo& p : g.map.pages)
            if (!p.nbt && p.level == 0) leaf = &p;
        ASSERT_NE(leaf, nullptr);
        g.bytes[leaf->offset + 8] ^= 0x40;  // the first entry's block offset
        ScanEngine adv2;
        ASSERT_TRUE(adv2.Advanced(g.bytes, setting));
        EXPECT_EQ(adv2.e.m_llBlockRecordCount, static_cast<std::int64_t>(g.map.blocks.size()));
    }
}

// What an Advanced scan entered, and how many messages it reads.
struct Entered : EnteredIndexes {
    std::size_t cReadable = 0;
    bool operator==(const Entered&) const = default;
};

Entered ScanWithHeldLeaves(const Bytes& b, std::uint8_t setting, std::size_t cMaxHeld) {
    namespace sd = qv::scan_detail;
    const std::size_t cDefault = sd::g_cMaxDamagedLeaves;
    sd::g_cMaxDamagedLeaves = cMaxHeld;
    ScanEngine adv;
    const bool bOk = adv.Advanced(b, setting);
    sd::g_cMaxDamagedLeaves = cDefault;
    EXPECT_TRUE(bOk);
    Entered out;
    static_cast<EnteredIndexes&>(out) = IndexesOf(adv.e);
    out.cReadable = ScanDamagedLeafReadableMessages(adv.e);
    return out;
}

// A large file holds more pages that look like damaged leaves than the scan holds at once:
// those past the limit are found again for their second look, so every damaged leaf is
// still looked at, block leaves before node leaves, as when all of them fit.
TEST(DamagedLeaves, MoreThanTheScanHoldsAreAllLookedAt) {
    const qvfix::Model m = ScanDamagedLeafMails({u"Inbox", u"Other"}, 40);
    for (qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K}) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        qvfix::BuiltFile f = qvfix::Build(m, SmallFanout(layout));
        const std::size_t area = layout == qvfix::Layout::Unicode4K ? 4056 : 488;
        std::size_t cLeaves = 0;
        for (const qvfix::PageInfo& p : f.map.pages)
            if (p.level == 0) {
                f.bytes[p.offset + area - 1] ^= 0x5A;  // every leaf of both trees damaged
                ++cLeaves;
            }
        ASSERT_GT(cLeaves, 20u);
        const std::uint8_t setting = SettingOf(layout, qvfix::Encoding::None);
        const Entered all = ScanWithHeldLeaves(f.bytes, setting, std::size_t{1} << 20);
        EXPECT_EQ(all.cReadable, 80u);
        for (std::size_t cHeld : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7},
                                  cLeaves - 1}) {
            SCOPED_TRACE("held " + std::to_string(cHeld));
            EXPECT_TRUE(ScanWithHeldLeaves(f.bytes, setting, cHeld) == all);
        }
    }
}

// The real OST files with bytes flipped all over: Advanced keeps up with Standard.
TEST(DamagedLeaves, AdvancedNeverBelowStandardOnFlippedSamples) {
    const char* kFiles[] = {
        "groupdocs-parser__GroupDocs.Parser-for-.NET/Examples/GroupDocs.Parser.Examples.CSharp/"
        "Resources/SampleFiles/sample.ost",
        "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/SampleOstFile.ost",
    };
    int cChecked = 0;
    for (const char* name : kFiles) {
        const auto path = CorpusDir() / name;
        if (!std::filesystem::exists(path)) continue;
        const Bytes healthy = ReadAll(path);
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(name) + " seed " + std::to_string(seed));
            Bytes b = healthy;
            qvfix::FlipBytes(b, seed, 1000, 0x4400);
            ScanEngine std_, adv;
            if (!std_.Standard(b, 1)) continue;  // the flips hit what Standard needs
            ++cChecked;
            ASSERT_TRUE(adv.Advanced(b, 1));
            EXPECT_GE(ScanDamagedLeafReadableMessages(adv.e), ScanDamagedLeafReadableMessages(std_.e));
        }
    }
    if (cChecked == 0) GTEST_SKIP() << "no sample files, or none that Standard reads";
}

}  // namespace
