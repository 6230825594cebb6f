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

std::multiset<std::u16string> TrailerDeepSubjects(PstClass& e) {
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

// Twelve mails whose heaps span several 700-byte blocks, the subject named by prefix and
// number; their class and subject come last in the heap, so they lie in a later block.
qvfix::BuiltFile MultiBlockHeaps(const std::u16string& prefix, qvfix::Options opt,
                                 std::multiset<std::u16string>* pSubjects = nullptr) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 12; ++i) {
        const std::u16string subject = prefix + qv::text::FromUtf8(std::to_string(i));
        auto mail = qvfix::Mail(subject, std::u16string(30 + 150 * i, u'q'));
        mail.props.push_back(qvfix::PString(0x0037, subject));
        inbox.messages.push_back(mail);
        if (pSubjects) pSubjects->insert(subject);
    }
    opt.maxHeapBlock = 700;
    return qvfix::Build(m, opt);
}

TEST_P(DeepTrailers, EveryMessageCarvedAndReadWhole) {
    const DeepCase c = GetParam();
    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    std::multiset<std::u16string> want;
    const qvfix::BuiltFile f = MultiBlockHeaps(u"Carved ", opt, &want);
    const std::uint8_t setting = SettingOf(c.layout, c.encoding);

    ScanEngine deep;
    ASSERT_TRUE(deep.Write(f.bytes));
    deep.e.CarvePropertyContexts(setting);
    EXPECT_EQ(TrailerDeepSubjects(deep.e), want);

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
    EXPECT_EQ(TrailerDeepSubjects(restored.e), want);
}

// The subjects read from hits by an engine that need not be the one that carved them.
std::multiset<std::u16string> SubjectsRead(PstClass& reader, const std::vector<qv::DeepScanHit>& hits) {
    std::multiset<std::u16string> out;
    for (const qv::DeepScanHit& h : hits) {
        const qv::MessageSummary* s = reader.ReadSummaryAt(h.ib, h.cb);
        if (s && !s->m_strMessageClass.empty() && s->m_strMessageClass != u"IPF.Note")
            out.insert(s->m_strSubject);
    }
    return out;
}

// Readers beside an engine (a parallel list, summaries or export) need the data blocks of
// every carved XBLOCK in that engine's map before they start. When the carving found them
// all, nothing reads the hits again for them; a hit list restored without the carving (as
// a snapshot load gives it) is searched once, before the readers start, and the readers
// then read every heap over several blocks whole.
TEST_P(DeepTrailers, ReadersBesideTheEngineFindEveryXBlocksDataBlocks) {
    const DeepCase c = GetParam();
    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    std::multiset<std::u16string> want;
    const qvfix::BuiltFile f = MultiBlockHeaps(u"Beside ", opt, &want);
    const std::uint8_t setting = SettingOf(c.layout, c.encoding);

    ScanEngine deep;
    ASSERT_TRUE(deep.Write(f.bytes));
    deep.e.CarvePropertyContexts(setting);
    EXPECT_EQ(deep.e.m_bCarvedBlocksSearched, 1);  // the carving found every data block
    deep.e.PrepareSharedReads();
    {
        PstClass reader;
        ASSERT_TRUE(reader.AttachToSource(deep.e));
        EXPECT_EQ(SubjectsRead(reader, deep.e.m_vecCarvedHeaps), want);
    }
    EXPECT_EQ(deep.e.m_cCarvedBlockSearches, 0u);

    ScanEngine restored;
    ASSERT_TRUE(restored.Write(f.bytes));
    restored.e.m_vecCarvedHeaps = deep.e.m_vecCarvedHeaps;
    restored.e.SetCryptMethod(setting);
    restored.e.m_b4KPages = c.layout == qvfix::Layout::Unicode4K;
    EXPECT_EQ(restored.e.m_bCarvedBlocksSearched, 0);
    restored.e.PrepareSharedReads();
    EXPECT_EQ(restored.e.m_cCarvedBlockSearches, 1u);
    EXPECT_EQ(restored.e.m_mapCarvedBlocks, deep.e.m_mapCarvedBlocks);
    for (int k = 0; k < 2; ++k) {  // the search is made once, whatever reads follow
        PstClass reader;
        ASSERT_TRUE(reader.AttachToSource(restored.e));
        EXPECT_EQ(SubjectsRead(reader, restored.e.m_vecCarvedHeaps), want);
        restored.e.PrepareSharedReads();
    }
    EXPECT_EQ(restored.e.m_cCarvedBlockSearches, 1u);
}

// A data block of an XBLOCK that the carving cannot find (its trailer damaged): the
// carving claims nothing, so the search is made before readers start, as a lone engine
// makes it on its first miss, and the readers beside the engine read what the lone engine
// reads.
TEST(DeepTrailersDamaged, AnXBlockMissingABlockIsSearchedBeforeTheReaders) {
    // Unicode512, no encoding: 64-byte units, 16-byte trailers.
    qvfix::BuiltFile f = MultiBlockHeaps(u"Torn ", qvfix::Options{});
    // The last data block of the last message's XBLOCK: CRC and signature broken.
    const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.back());
    ASSERT_NE(node, nullptr);
    const qvfix::BlockInfo* x = f.map.FindBlock(node->bidData);
    ASSERT_TRUE(x && x->internal);
    const std::uint16_t cEnt = static_cast<std::uint16_t>(f.bytes[x->offset + 2] | f.bytes[x->offset + 3] << 8);
    ASSERT_GE(cEnt, 2);
    std::uint64_t bidLast = 0;
    for (int k = 0; k < 8; ++k) bidLast |= std::uint64_t{f.bytes[x->offset + 8 + 8 * (cEnt - 1) + k]} << (8 * k);
    const qvfix::BlockInfo* last = f.map.FindBlock(bidLast);
    ASSERT_NE(last, nullptr);
    const std::uint64_t trailer = last->offset + (last->storedSize + 16 + 63) / 64 * 64 - 16;
    for (int k = 2; k < 8; ++k) f.bytes[trailer + k] ^= 0xFF;

    ScanEngine alone;
    ASSERT_TRUE(alone.Write(f.bytes));
    alone.e.CarvePropertyContexts(0);
    const std::multiset<std::u16string> lone = TrailerDeepSubjects(alone.e);
    EXPECT_EQ(alone.e.m_cCarvedBlockSearches, 1u);  // on its first miss
    EXPECT_EQ(lone.size(), 11u);                    // the torn message has no class left

    ScanEngine deep;
    ASSERT_TRUE(deep.Write(f.bytes));
    deep.e.CarvePropertyContexts(0);
    EXPECT_EQ(deep.e.m_bCarvedBlocksSearched, 0);
    deep.e.PrepareSharedReads();
    EXPECT_EQ(deep.e.m_cCarvedBlockSearches, 1u);
    PstClass reader;
    ASSERT_TRUE(reader.AttachToSource(deep.e));
    EXPECT_EQ(SubjectsRead(reader, deep.e.m_vecCarvedHeaps), lone);
    EXPECT_EQ(deep.e.m_cCarvedBlockSearches, 1u);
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

// A false trailer in an attachment's data whose stored size reaches back to the start of
// a message's heap: the carving then finds two "heaps" at that position, the real block
// (its CRC and signature both hold) and the false one (only the signature, made to
// match). The real block's extent wins for every message, whatever order the false
// ones come in, and every message reads.
TEST(DeepTrailersFalse, AFalseTrailerOnAHeapStartGivesWayToTheRealBlock) {
    constexpr int kMessages = 16;
    auto model = [](const std::vector<Bytes>& data) {
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        for (int i = 0; i < kMessages; ++i) {
            auto mail = qvfix::Mail(u"Shadowed " + qv::text::FromUtf8(std::to_string(i)), u"body");
            mail.attachments.push_back({u"a.bin", data[i], {}, {}, {}, {}});
            inbox.messages.push_back(mail);
        }
        return m;
    };
    std::vector<Bytes> data;
    for (int i = 0; i < kMessages; ++i) data.push_back(Bytes(6000 + i, 0x11));
    qvfix::Options opt;  // Unicode512, no encoding: 64-byte block units
    const qvfix::BuiltFile plain = qvfix::Build(model(data), opt);

    struct Shadow {
        std::uint64_t pos;   // the message heap's block
        std::uint32_t cb;    // its stored size
    };
    std::vector<Shadow> shadows;
    for (int i = 0; i < kMessages; ++i) {
        const qvfix::NodeInfo* node = plain.map.FindNode(plain.map.messageNids[i]);
        ASSERT_NE(node, nullptr);
        const qvfix::BlockInfo* heap = plain.map.FindBlock(node->bidData);
        ASSERT_NE(heap, nullptr);
        const qvfix::BlockInfo* att = nullptr;
        for (const auto& b : plain.map.blocks)
            if (!b.internal && b.rawSize == 6000u + i) att = &b;
        ASSERT_NE(att, nullptr);
        ASSERT_GT(att->offset, heap->offset);
        // The first unit end whose trailer lies inside the attachment's data.
        std::uint64_t end = (att->offset + 16 + 63) / 64 * 64;
        ASSERT_LE(end - heap->offset, 8192u) << i;
        ASSERT_LE(end, att->offset + att->storedSize);
        const std::uint64_t cbFalse = end - heap->offset - 16;
        const std::uint64_t bidFalse = 0x7000000000000000ull + 0x40ull * i;
        const std::uint64_t x = heap->offset ^ bidFalse;
        std::uint8_t* t = data[i].data() + (end - 16 - att->offset);
        t[0] = static_cast<std::uint8_t>(cbFalse);
        t[1] = static_cast<std::uint8_t>(cbFalse >> 8);
        const std::uint16_t sig = static_cast<std::uint16_t>((x >> 16) ^ x);
        t[2] = static_cast<std::uint8_t>(sig);
        t[3] = static_cast<std::uint8_t>(sig >> 8);
        for (int k = 0; k < 4; ++k) t[4 + k] = 0;  // a CRC that does not hold
        for (int k = 0; k < 8; ++k) t[8 + k] = static_cast<std::uint8_t>(bidFalse >> (8 * k));
        shadows.push_back({heap->offset, heap->storedSize});
    }
    const qvfix::BuiltFile f = qvfix::Build(model(data), opt);
    ASSERT_EQ(f.bytes.size(), plain.bytes.size());
    for (int i = 0; i < kMessages; ++i)  // the same layout: only attachment bytes changed
        ASSERT_EQ(f.map.FindBlock(f.map.FindNode(f.map.messageNids[i])->bidData)->offset, shadows[i].pos);

    ScanEngine deep;
    ASSERT_TRUE(deep.Write(f.bytes));
    deep.e.CarvePropertyContexts(SettingOf(opt.layout, opt.encoding));
    for (const Shadow& s : shadows) {
        std::size_t cAt = 0;
        for (const qv::DeepScanHit& h : deep.e.m_vecCarvedHeaps)
            if (h.ib == s.pos) {
                ++cAt;
                EXPECT_EQ(h.cb, s.cb) << s.pos;
            }
        EXPECT_EQ(cAt, 1u) << s.pos;
    }
    std::multiset<std::u16string> want;
    for (int i = 0; i < kMessages; ++i) want.insert(u"Shadowed " + qv::text::FromUtf8(std::to_string(i)));
    EXPECT_EQ(TrailerDeepSubjects(deep.e), want);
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

// Where the carving says it found every data block of its XBLOCKs, the search it spares
// would have found nothing more: carved in every encoding setting (a setting other than
// the file's own makes the raw carving find heaps the trailer walk does not), each sample
// file's block map stays as it is when the search is made all the same.
TEST(DeepCorpus, TheSearchTheCarvingSparesWouldFindNothing) {
    int cFiles = 0, cSpared = 0;
    for (const char* variant : {"Unicode", "ANSI"}) {
        for (const CorpusFile& file : CorpusFiles(variant)) {
            const Bytes bytes = ReadAll(file.path);
            for (std::uint8_t setting : {0, 1, 2}) {
                SCOPED_TRACE(file.path.string() + " setting " + std::to_string(setting));
                ScanEngine deep(file.variant == "ANSI");
                ASSERT_TRUE(deep.Write(bytes));
                deep.e.CarvePropertyContexts(setting);
                if (!deep.e.m_bCarvedBlocksSearched) continue;
                ++cSpared;
                const auto carved = deep.e.m_mapCarvedBlocks;
                deep.e.m_bCarvedBlocksSearched = 0;
                deep.e.SearchCarvedBlocks();
                EXPECT_EQ(deep.e.m_cCarvedBlockSearches, deep.e.m_vecCarvedHeaps.empty() ? 0u : 1u);
                EXPECT_EQ(deep.e.m_mapCarvedBlocks, carved);
            }
            ++cFiles;
        }
    }
    if (cFiles == 0) GTEST_SKIP() << "no sample files";
    EXPECT_GT(cSpared, cFiles);  // most carvings need no search
}

}  // namespace
