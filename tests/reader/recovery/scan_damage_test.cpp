// Room tests/reader/recovery/: tests of the recovery scans.
// The recovery scans on files damaged at random, and stopped half-way: each run ends with a
// defined result and everything it lists can be read without a fault (run in the
// sanitizer build as well).
#include <gtest/gtest.h>

#include <random>

#include "reader/recovery/scans.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

qvfix::Model SweepModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 30; ++i) {
        auto mail = qvfix::Mail(u"Message " + qv::text::FromUtf8(std::to_string(i)),
                                std::u16string(50 + 40 * i, u'b'));
        if (i % 5 == 0) {
            qvfix::Attachment a;
            a.fileName = u"a.bin";
            a.data.assign(300, 0x5A);
            mail.attachments.push_back(a);
        }
        inbox.messages.push_back(mail);
    }
    m.deletedItems.messages.push_back(qvfix::Mail(u"Deleted", u"gone"));
    return m;
}

struct SweepCase {
    const char* name;
    qvfix::Encoding encoding;
    std::uint32_t seed;
    std::size_t cFlips;
    bool bSomeLeft;  // light damage leaves intact leaf pages; heavy damage may leave none
};
const SweepCase kSweeps[] = {
    {"none_light", qvfix::Encoding::None, 1, 50, true},
    {"none_heavy", qvfix::Encoding::None, 2, 2000, false},
    {"permute_light", qvfix::Encoding::Permute, 3, 50, true},
    {"permute_heavy", qvfix::Encoding::Permute, 4, 2000, false},
    {"cyclic_heavy", qvfix::Encoding::Cyclic, 5, 2000, false},
};

class ScanSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(ScanSweep, EveryModeEndsAndWhatItListsReads) {
    const SweepCase& c = GetParam();
    qvfix::Options opt;
    opt.encoding = c.encoding;
    opt.btreeFanout = 4;
    qvfix::BuiltFile f = qvfix::Build(SweepModel(), opt);
    // Deleted items whose blocks no leaf lists, so the missing-block search has work.
    std::vector<std::uint64_t> gone;
    for (const qvfix::NodeInfo& n : f.map.nodes)
        if (n.nidParent == 0x8062) gone.push_back(n.bidData);
    qvfix::RemoveBbtEntries(f, gone);
    Bytes b = f.bytes;
    qvfix::FlipBytes(b, c.seed, c.cFlips, 0x4400);
    const auto setting = static_cast<std::uint8_t>(c.encoding);

    ScanEngine adv;
    ASSERT_TRUE(adv.Advanced(b, setting));
    std::size_t cRead = 0;
    for (const qv::NodeRecord& n : adv.e.m_vecNodes) {
        if (PstClass::GetNidType(n.nid) == 4) {
            ASSERT_NE(adv.e.GetMessageSummary(n.nid), nullptr);
            ++cRead;
        } else if (PstClass::GetNidType(n.nid) == 2) {
            adv.e.GetFolderName(n.nid);
        }
    }
    if (c.bSomeLeft) { EXPECT_GT(cRead, 0u); }

    ScanEngine deep;
    ASSERT_TRUE(deep.Write(b));
    const auto hits = deep.e.CarvePropertyContexts(setting);
    for (const qv::DeepScanHit& h : hits) {
        EXPECT_LE(h.ib + h.cb, b.size());
        deep.e.ReadSummaryAt(h.ib, h.cb);
    }
    EXPECT_EQ(deep.services.m_pos.load(), 10000);
}

INSTANTIATE_TEST_SUITE_P(Damage, ScanSweep, ::testing::ValuesIn(kSweeps),
                         [](const auto& info) { return std::string(info.param.name); });

// Services that stop the job at the first real progress position.
class StopAtFirstProgress : public qv::PlainAppServices {
public:
    void SetProgressPos(std::int64_t pos) override {
        qv::PlainAppServices::SetProgressPos(pos);
        if (pos > 0 && pos < m_rangeUpper.load()) Stop();
    }
};

// A file of noise three buffers long with one heap at the start of each buffer.
Bytes ThreeBuffersOfHeaps(std::vector<std::uint64_t>& at) {
    qvfix::BuiltFile f = qvfix::Build(SweepModel());
    const qvfix::NodeInfo* n = BuiltNode(f, f.map.messageNids.front());
    const qvfix::BlockInfo* blk = BuiltBlock(f, n->bidData);
    const Bytes heap(f.bytes.begin() + static_cast<std::ptrdiff_t>(blk->offset),
                     f.bytes.begin() + static_cast<std::ptrdiff_t>(blk->offset + blk->rawSize));
    constexpr std::size_t kChunk = qv::scan_detail::kScanChunk;
    std::mt19937 rng(11);
    Bytes b(3 * kChunk);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    at = {100, kChunk + 100, 2 * kChunk + 100};
    for (std::uint64_t p : at)
        std::copy(heap.begin(), heap.end(), b.begin() + static_cast<std::ptrdiff_t>(p));
    return b;
}

TEST(ScanStop, CarvingStoppedAfterTheFirstBufferKeepsItsHitsAndEnds) {
    std::vector<std::uint64_t> at;
    const Bytes b = ThreeBuffersOfHeaps(at);
    ScanEngine deep;
    StopAtFirstProgress services;
    ASSERT_TRUE(deep.Write(b));
    deep.e.m_pServices = &services;
    const auto hits = deep.e.CarvePropertyContexts(0);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].ib, at[0]);
    EXPECT_EQ(services.m_pos.load(), 10000);  // the bar still ends
}

TEST(ScanStop, WholeCarvingFindsEveryBuffersHeap) {
    std::vector<std::uint64_t> at;
    const Bytes b = ThreeBuffersOfHeaps(at);
    ScanEngine deep;
    ASSERT_TRUE(deep.Write(b));
    const auto hits = deep.e.CarvePropertyContexts(0);
    ASSERT_EQ(hits.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(hits[i].ib, at[i]);
    // One position per buffer and the start: the shown value changes each time.
    EXPECT_EQ(deep.services.m_posCalls.load(), 4);
}

TEST(ScanStop, PageScanStoppedHalfWayKeepsWhatItRead) {
    // Enough messages that the file spans several buffers.
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 400; ++i)
        inbox.messages.push_back(qvfix::Mail(u"Big", std::u16string(4000, u'c')));
    qvfix::BuiltFile f = qvfix::Build(m);
    ASSERT_GT(f.bytes.size(), 2 * qv::scan_detail::kScanChunk);
    ScanEngine adv;
    StopAtFirstProgress services;
    ASSERT_TRUE(adv.Write(f.bytes) && adv.OpenTemp("AdvTmp.txt"));
    adv.e.m_pServices = &services;
    EXPECT_EQ(adv.e.ScanAllPages(0), 1);
    EXPECT_LT(adv.e.m_vecNodes.size(), f.map.nodes.size() + 1);
    EXPECT_EQ(adv.e.m_mapNodeIndex.count(PstClass::kIndexSentinel), 1u);
    // What was entered is whole: every indexed block reads back as the builder wrote it.
    for (const auto& [key, n] : adv.e.m_mapBlockIndex) {
        const qv::BlockRecord* r = adv.e.LookupBlock(key);
        ASSERT_NE(r, nullptr);
        const qvfix::BlockInfo* built = BuiltBlock(f, key);
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(r->ib, built->offset);
    }
}

}  // namespace
