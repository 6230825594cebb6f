// Room tests/reader/recovery/: tests of the recovery scans.
// Deep carving by block trailers: heaps are found and read in every encoding (each block
// decoded with its own key) and layout, a heap over several blocks is read whole through
// its XBLOCK, also from a hit list restored without the carving; and on the real sample
// files Deep lists every message that Standard lists.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "items/message_record.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

std::multiset<std::u16string> DeepSubjects(PstClass& e) {
    std::multiset<std::u16string> out;
    for (const qv::DeepScanHit& h : std::vector<qv::DeepScanHit>(e.m_vecCarvedHeaps)) {
        const qv::MessageSummary* s = e.ReadSummaryAt(h.ib, h.cb);
        if (s && !s->m_strMessageClass.empty() && s->m_strMessageClass != u"IPF.Note")
            out.insert(s->m_strSubject);
    }
    return out;
}

struct DeepCase {
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

class DeepTrailers : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepTrailers, EveryMessageCarvedAndReadWhole) {
    const DeepCase c = GetParam();
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    std::multiset<std::u16string> want;
    for (int i = 0; i < 12; ++i) {
        const std::u16string subject = u"Carved " + qv::text::FromUtf8(std::to_string(i));
        auto mail = qvfix::Mail(subject, std::u16string(30 + 150 * i, u'q'));
        // The class and subject come last in the heap: in a heap over several blocks they
        // lie in a later block.
        mail.props.push_back(qvfix::PString(0x0037, subject));
        inbox.messages.push_back(mail);
        want.insert(subject);
    }
    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    opt.maxHeapBlock = 700;
    const qvfix::BuiltFile f = qvfix::Build(m, opt);
    const std::uint8_t setting = SettingOf(c.layout, c.encoding);

    ScanEngine deep;
    ASSERT_TRUE(deep.Write(f.bytes));
    deep.e.CarvePropertyContexts(setting);
    EXPECT_EQ(DeepSubjects(deep.e), want);

    // Whole items from the same extents: the subject and the body read back.
    std::size_t cRead = 0;
    for (const qv::DeepScanHit& h : deep.e.m_vecCarvedHeaps) {
        qv::MessageRecord* pMsg = deep.e.ReadMessageAt(h.ib, h.cb);
        if (pMsg && pMsg->pEnvelope && pMsg->pEnvelope->pSubject &&
            deep.e.RecordText(pMsg->pEnvelope->pSubject->pText).starts_with(u"Carved"))
            ++cRead;
        deep.e.FreeMessage(pMsg);
    }
    EXPECT_EQ(cRead, want.size());

    // A hit list restored into a fresh engine (as a snapshot load does) reads the same:
    // the data blocks of heaps over several blocks are found again by their trailers.
    ScanEngine restored;
    ASSERT_TRUE(restored.Write(f.bytes));
    restored.e.m_vecCarvedHeaps = deep.e.m_vecCarvedHeaps;
    restored.e.SetCryptMethod(setting);
    restored.e.m_b4KPages = c.layout == qvfix::Layout::Unicode4K;
    EXPECT_EQ(DeepSubjects(restored.e), want);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DeepTrailers,
    ::testing::Values(DeepCase{qvfix::Layout::Unicode512, qvfix::Encoding::None},
                      DeepCase{qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
                      DeepCase{qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
                      DeepCase{qvfix::Layout::Unicode4K, qvfix::Encoding::None}),
    [](const auto& i) {
        return std::string(qvfix::LayoutName(i.param.layout)) + "_" +
               qvfix::EncodingName(i.param.encoding);
    });

Bytes ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The samples whose messages Deep missed: three with the cyclic encoding, three whose
// heaps span several blocks.
TEST(DeepCorpus, DeepListsEveryMessageStandardLists) {
    const char* kFiles[] = {
        "simiden__pst2john/samples/2003_high-encryption_quickquick (from .pst.xz).pst",
        "simiden__pst2john/samples/2003_high-encryption_quickquick.pst",
        "simiden__pst2john/samples/2003_outlook-high-encryption_cheechNchong.pst",
        "hughbe__PstReader/Tests/PstReaderTests/Resources/hughbe/backup.pst",
        "hughbe__PstReader/Tests/PstReaderTests/Resources/hughbe/backup_with_rules.pst",
        "simiden__pst2john/samples/2003_compressable-encryption_quickquick.pst",
    };
    int cChecked = 0;
    for (const char* name : kFiles) {
        const auto path = CorpusDir() / name;
        if (!std::filesystem::exists(path)) continue;
        SCOPED_TRACE(name);
        ++cChecked;
        const Bytes bytes = ReadAll(path);
        const std::uint8_t setting = std::string(name).find("high") != std::string::npos ? 2 : 1;
        ScanEngine std_;
        ASSERT_TRUE(std_.Standard(bytes, setting));
        // One entry per heap: nodes that share a data block are one heap on disk.
        std::multiset<std::u16string> standard;
        std::set<std::uint64_t> heaps;
        for (const qv::NodeRecord& n : std_.e.m_vecNodes)
            if (PstClass::GetNidType(n.nid) == 4 && heaps.insert(PstClass::BlockKey(n.bidData)).second)
                standard.insert(std_.e.GetMessageSummary(n.nid)->m_strSubject);
        ASSERT_FALSE(standard.empty());

        ScanEngine deep;
        ASSERT_TRUE(deep.Write(bytes));
        deep.e.CarvePropertyContexts(setting);
        std::multiset<std::u16string> carved;
        for (const qv::DeepScanHit& h : std::vector<qv::DeepScanHit>(deep.e.m_vecCarvedHeaps))
            if (const qv::MessageSummary* s = deep.e.ReadSummaryAt(h.ib, h.cb)) carved.insert(s->m_strSubject);
        for (auto it = standard.begin(); it != standard.end(); it = standard.upper_bound(*it))
            EXPECT_GE(carved.count(*it), standard.count(*it)) << qv::text::ToUtf8(*it);
    }
    if (cChecked == 0) GTEST_SKIP() << "no sample files";
}

}  // namespace
