// Room tests/reader/recovery/: tests of the recovery scans.
// The page scan reads its chunks on helper threads and enters them on its own: on a file
// of several chunks, any number of helpers gives what reading on the scan's thread gives,
// down to the node order and the block-record file, also when a leaf in the last chunk is
// damaged, when a read fails part way (what was read before is kept, the error reaches
// the caller) and when the scan is stopped part way.
#include <gtest/gtest.h>

#include <atomic>

#include "reader/recovery/scans.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;
namespace sd = qv::scan_detail;

constexpr std::uint64_t kScanThreadsChunk = sd::kScanChunk;

// Several chunks of messages whose bodies often hold the bytes of a B-tree page type where
// a page keeps it, so the scan meets many pages that only look like leaves.
qvfix::BuiltFile BuildLarge(qvfix::Layout layout) {
    qvfix::Model m;
    std::u16string body;
    for (int i = 0; i < 4000; ++i) body += static_cast<char16_t>(0x8081 + (i % 3) * 0x100 + i % 7);
    int n = 0;
    for (const char16_t* name : {u"Inbox", u"Other"}) {
        auto& folder = m.AddFolder(name);
        for (int i = 0; i < 650; ++i, ++n) {
            body[static_cast<std::size_t>(n) % body.size()] = u'x';
            folder.messages.push_back(
                qvfix::Mail(u"Message " + qv::text::FromUtf8(std::to_string(n)), body));
        }
    }
    qvfix::Options opt;
    opt.layout = layout;
    opt.btreeFanout = 7;
    opt.compress = false;
    opt.sparePages = 8;
    qvfix::BuiltFile f = qvfix::Build(m, opt);
    // Copies of a few leaves in the spare pages near the start, so that the first chunks
    // hold leaves too (the builder writes the B-trees last).
    std::vector<qvfix::PageInfo> leaves;
    int cBlockLeaves = 0, cNodeLeaves = 0;
    for (const qvfix::PageInfo& p : f.map.pages) {
        if (p.level != 0 || p.offset < f.map.sparePages.back()) continue;
        int& c = p.nbt ? cNodeLeaves : cBlockLeaves;
        if (c < (p.nbt ? 2 : 3)) {
            ++c;
            leaves.push_back(p);
        }
    }
    for (const qvfix::PageInfo& p : leaves) {
        qvfix::PageInfo copy = p;
        copy.offset = qvfix::AddStaleLeafCopy(f, p.offset, false);
        EXPECT_NE(copy.offset, 0u);
        f.map.pages.push_back(copy);
    }
    // The end of the file cuts a page: the last chunk is not whole.
    f.bytes.resize(f.bytes.size() + 700, 0);
    return f;
}

std::atomic<std::uint64_t> g_failAt{UINT64_MAX};
void FailReadsFrom(std::uint64_t pos) {
    if (pos >= g_failAt.load()) throw qv::FileError("read: injected failure");
}

// Answers "running" a given number of times, then "stopped".
struct StoppingServices : qv::PlainAppServices {
    mutable std::atomic<int> cLeft{1 << 30};
    int IsProcessRunning() const override { return cLeft.fetch_sub(1) > 0 ? 1 : 0; }
};

struct Outcome : EnteredIndexes {
    bool bThrew = false;
    std::int64_t cRecords = 0;
};

enum class Run { Whole, ReadFails, Stopped };

Outcome Scan(const Bytes& b, std::uint8_t setting, unsigned helpers, Run run,
             std::size_t cbDamagedKept) {
    ScanEngine adv;
    StoppingServices stopping;
    EXPECT_TRUE(adv.Write(b));
    EXPECT_TRUE(adv.OpenTemp("AdvTmp.txt"));
    if (run == Run::Stopped) {
        stopping.cLeft = 2;  // two chunks, then the stop
        adv.e.m_pServices = &stopping;
    }
    const unsigned cDefaultHelpers = sd::g_cPageScanHelpers;
    const std::size_t cbDefaultKept = sd::g_cbDamagedBytesKept;
    sd::g_cPageScanHelpers = helpers;
    sd::g_cbDamagedBytesKept = cbDamagedKept;
    g_failAt = run == Run::ReadFails ? 2 * kScanThreadsChunk : UINT64_MAX;
    sd::g_pfnBeforePageScanRead = FailReadsFrom;
    Outcome o;
    try {
        EXPECT_EQ(adv.e.ScanAllPages(setting), 1);
    } catch (const qv::FileError& e) {
        o.bThrew = true;
        EXPECT_STREQ(e.what(), "read: injected failure");
    }
    sd::g_pfnBeforePageScanRead = nullptr;
    sd::g_cPageScanHelpers = cDefaultHelpers;
    sd::g_cbDamagedBytesKept = cbDefaultKept;
    static_cast<EnteredIndexes&>(o) = IndexesOf(adv.e);
    o.cRecords = adv.e.m_llBlockRecordCount;
    return o;
}

struct ScanThreadsCase {
    const char* name;
    qvfix::Layout layout;
    bool bDamageLastLeaf;
    Run run;
};
const ScanThreadsCase kScanThreadsCases[] = {
    {"u512_whole", qvfix::Layout::Unicode512, false, Run::Whole},
    {"u512_damaged_leaf_in_last_chunk", qvfix::Layout::Unicode512, true, Run::Whole},
    {"u512_read_fails_at_third_chunk", qvfix::Layout::Unicode512, true, Run::ReadFails},
    {"u512_stopped_after_two_chunks", qvfix::Layout::Unicode512, false, Run::Stopped},
    {"u4k_damaged_leaf_in_last_chunk", qvfix::Layout::Unicode4K, true, Run::Whole},
    {"u4k_read_fails_at_third_chunk", qvfix::Layout::Unicode4K, false, Run::ReadFails},
};

class PageScanThreads : public ::testing::TestWithParam<ScanThreadsCase> {};

TEST_P(PageScanThreads, AnyNumberOfHelpersEntersWhatOneThreadEnters) {
    const ScanThreadsCase& c = GetParam();
    qvfix::BuiltFile f = BuildLarge(c.layout);
    ASSERT_GT(f.bytes.size(), 3 * kScanThreadsChunk);
    ASSERT_NE(f.bytes.size() % kScanThreadsChunk, 0u);
    const std::size_t area = c.layout == qvfix::Layout::Unicode4K ? 4056 : 488;
    if (c.bDamageLastLeaf) {
        // A byte of the padding after the entries of the last leaf: its CRC fails, its
        // entries are still sound and are taken one by one.
        std::uint64_t last = 0;
        for (const qvfix::PageInfo& p : f.map.pages)
            if (p.level == 0 && !p.nbt) last = std::max(last, p.offset);
        ASSERT_GE(last, f.bytes.size() / kScanThreadsChunk * kScanThreadsChunk) << "the leaf is not in the last chunk";
        f.bytes[last + area - 1] ^= 0x5A;
    }
    const std::uint8_t setting = SettingOf(c.layout, qvfix::Encoding::None);

    const Outcome one = Scan(f.bytes, setting, 0, c.run, sd::g_cbDamagedBytesKept);
    switch (c.run) {
        case Run::Whole:
            EXPECT_FALSE(one.bThrew);
            EXPECT_EQ(one.cRecords - 1, static_cast<std::int64_t>(f.map.blocks.size()));
            // Every node; a page of a subnode block that reads like a damaged node leaf may
            // bring one more.
            EXPECT_GE(one.nodes.size() / qv::NodeRecord::kDiskSize, f.map.nodes.size() + 1);
            break;
        case Run::ReadFails:
        case Run::Stopped: {
            // What the leaves of the first two chunks list is kept, nothing more.
            EXPECT_EQ(one.bThrew, c.run == Run::ReadFails);
            std::int64_t cEarly = 0;
            for (const qvfix::PageInfo& p : f.map.pages) {
                ASSERT_TRUE(p.offset < kScanThreadsChunk || p.offset >= 3 * kScanThreadsChunk);
                if (p.level == 0 && !p.nbt && p.offset < kScanThreadsChunk)
                    cEarly += static_cast<std::int64_t>(p.entries);
            }
            EXPECT_GT(cEarly, 0);
            EXPECT_EQ(one.cRecords - 1, cEarly);
            break;
        }
    }
    for (unsigned helpers : {1u, 2u, 5u}) {
        // Damaged leaves read again from the file as well as kept from the first pass.
        for (std::size_t cbKept : {sd::g_cbDamagedBytesKept, std::size_t{0}}) {
            SCOPED_TRACE("helpers " + std::to_string(helpers) + " kept " + std::to_string(cbKept));
            const Outcome o = Scan(f.bytes, setting, helpers, c.run, cbKept);
            EXPECT_EQ(o.bThrew, one.bThrew);
            EXPECT_EQ(o.cRecords, one.cRecords);
            EXPECT_EQ(o.nodes, one.nodes);
            EXPECT_EQ(o.blocks, one.blocks);
            EXPECT_EQ(o.records, one.records);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PageScanThreads, ::testing::ValuesIn(kScanThreadsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
