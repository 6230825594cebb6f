// Room tests/reader/recovery/: tests of the recovery scans.
// The recovery scans on the real sample files: Advanced mode keeps every message Standard
// mode finds, the trailer search finds real blocks where the index has them, and Deep
// mode carves the heap of every message stored in one block.
#include <gtest/gtest.h>

#include <set>

#include "tests/reader/util/corpus_util.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

std::uint8_t CorpusSetting(const CorpusFile& f) {
    if (f.crypt == "none") return 0;
    if (f.crypt == "cyclic") return 2;
    return 1;
}

std::set<std::uint64_t> MessageNids(const PstClass& e) {
    std::set<std::uint64_t> out;
    for (const qv::NodeRecord& n : e.m_vecNodes)
        if (PstClass::GetNidType(n.nid) == 4) out.insert(n.nid);
    return out;
}

TEST(ScanCorpus, RecoveryModesKeepWhatStandardFinds) {
    const auto files = UnicodeCorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    int cChecked = 0;
    for (const CorpusFile& cf : files) {
        SCOPED_TRACE(cf.path.string());
        const Bytes bytes = ReadAll(cf.path);
        const std::uint8_t setting = CorpusSetting(cf);
        ScanEngine std_;
        if (!std_.Standard(bytes, setting)) continue;  // a file Standard mode refuses
        ++cChecked;
        const auto standard = MessageNids(std_.e);

        ScanEngine adv;
        ASSERT_TRUE(adv.Advanced(bytes, setting));
        const auto advanced = MessageNids(adv.e);
        EXPECT_TRUE(
            std::includes(advanced.begin(), advanced.end(), standard.begin(), standard.end()));

        // Every message's data block taken out of the index is found again where it was.
        std::vector<qv::BlockRecord> blocks;
        for (const qv::NodeRecord& n : std_.e.m_vecNodes) {
            if (PstClass::GetNidType(n.nid) != 4) continue;
            if (const qv::BlockRecord* r = std_.e.LookupBlock(n.bidData)) blocks.push_back(*r);
        }
        for (const qv::BlockRecord& r : blocks) {
            std_.e.m_mapBlockIndex.erase(PstClass::BlockKey(r.bid));
            std_.e.m_mapMissingBlocks.emplace(r.bid, 1);
        }
        ASSERT_EQ(std_.e.ScanForMissingBlocks(), 1);
        for (const qv::BlockRecord& r : blocks) {
            const qv::BlockRecord* found = std_.e.LookupBlock(r.bid);
            ASSERT_NE(found, nullptr) << std::hex << r.bid;
            EXPECT_EQ(found->ib, r.ib);
            EXPECT_EQ(found->cb, r.cb);
        }

        // Deep mode: the heap of every message kept in a single block is a hit.
        if (setting > 1) continue;
        ScanEngine deep;
        ASSERT_TRUE(deep.Write(bytes));
        const auto hits = deep.e.CarvePropertyContexts(setting);
        std::set<std::uint64_t> starts;
        for (const qv::DeepScanHit& h : hits) starts.insert(h.ib);
        for (const qv::BlockRecord& r : blocks)
            if (!(r.bid & 2)) { EXPECT_EQ(starts.count(r.ib), 1u) << std::hex << r.ib; }
    }
    EXPECT_GT(cChecked, 40);
}

}  // namespace
