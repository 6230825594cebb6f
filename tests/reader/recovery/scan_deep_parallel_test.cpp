// Room tests/reader/recovery/: tests of the recovery scans.
// Deep carving on several threads: the file is cut into ranges (forced small here, so that
// heaps, blocks and the data blocks of one XBLOCK fall on both sides of a range's edge and
// a heap is longer than a range), and the hits, the carved block map and the claim that
// the map is complete are those of one scan over the whole file on one thread; also when
// the job is stopped at any of its checks, and when a read fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "reader/recovery/scans.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;
using qv::DeepScanHit;

constexpr std::uint64_t kWholeFile = ~std::uint64_t{0};

// The range size of the carving's walks for one scope.
class CarveRange {
public:
    explicit CarveRange(std::uint64_t cb) : m_saved(qv::scan_detail::g_cbCarveRange) {
        qv::scan_detail::g_cbCarveRange = cb;
    }
    ~CarveRange() { qv::scan_detail::g_cbCarveRange = m_saved; }

private:
    std::uint64_t m_saved;
};

// Services that call a hook at every check of the running flag (counted from 1) and stop
// the job at the given one.
class CountingServices : public qv::PlainAppServices {
public:
    int IsProcessRunning() const override {
        const int n = ++m_cCalls;
        if (onCall) onCall(n);
        if (n == nStopAt) const_cast<CountingServices*>(this)->Stop();
        return qv::PlainAppServices::IsProcessRunning();
    }
    int nStopAt = 0;
    std::function<void(int)> onCall;
    mutable std::atomic<int> m_cCalls{0};
};

struct Carved {
    std::vector<DeepScanHit> hits;
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint16_t>> blocks;
    std::uint8_t bSearched = 0;
    int cChecks = 0;  // checks of the running flag
    bool bReadFailed = false;
};

void ScanDeepParallelExpectSame(const Carved& got, const Carved& want) {
    ASSERT_EQ(got.hits.size(), want.hits.size());
    for (std::size_t i = 0; i < want.hits.size(); ++i) {
        ASSERT_EQ(got.hits[i].ib, want.hits[i].ib) << "hit " << i;
        ASSERT_EQ(got.hits[i].cb, want.hits[i].cb) << "hit " << i;
    }
    EXPECT_EQ(got.blocks, want.blocks);
    EXPECT_EQ(got.bSearched, want.bSearched);
    EXPECT_EQ(got.bReadFailed, want.bReadFailed);
}

// The carving of bytes in ranges of cbRange on nThreads threads, the job stopped at the
// nStopAt-th check of its running flag (0: never) and, from the nFailAt-th check on (0:
// never), every read of the file failing.
Carved ScanDeepParallelCarve(const Bytes& bytes, bool bAnsi, std::uint8_t setting, std::uint64_t cbRange, unsigned nThreads,
             int nStopAt = 0, int nFailAt = 0) {
    CarveRange range(cbRange);
    ScanEngine deep(bAnsi);
    EXPECT_TRUE(deep.Write(bytes));
    CountingServices services;
    services.nStopAt = nStopAt;
    services.onCall = [&](int n) {
        if (n != nFailAt) return;
        // The file's descriptor now names a folder: every later read fails.
        const int fd = ::open(deep.dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_GE(::dup2(fd, deep.e.m_fileOst.Descriptor()), 0);
        ::close(fd);
    };
    deep.e.m_pServices = &services;
    deep.e.m_nCarveThreads = nThreads;
    Carved c;
    try {
        deep.e.CarvePropertyContexts(setting);
    } catch (const qv::FileError&) {
        c.bReadFailed = true;
    }
    c.hits = deep.e.m_vecCarvedHeaps;
    c.blocks = deep.e.m_mapCarvedBlocks;
    c.bSearched = deep.e.m_bCarvedBlocksSearched;
    c.cChecks = services.m_cCalls.load();
    EXPECT_EQ(services.m_pos.load(), c.bReadFailed ? services.m_pos.load() : 10000);
    return c;
}

// Whether a hit runs over an edge between two ranges of cb.
bool SomeHitStraddles(const std::vector<DeepScanHit>& hits, std::uint64_t cb) {
    return std::any_of(hits.begin(), hits.end(),
                       [cb](const DeepScanHit& h) { return h.ib / cb != (h.ib + h.cb - 1) / cb; });
}

struct BuiltCase {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;  // 0: heaps in one block
    bool bDamaged;
};

// Mails whose heaps grow from a few hundred bytes to several kilobytes, some with an
// attachment.
qvfix::BuiltFile ScanDeepParallelBuildCase(const BuiltCase& c) {
    qvfix::Model m;
    std::vector<qvfix::Message> inbox, archive;
    for (int i = 0; i < 48; ++i) {
        const std::u16string subject = u"Ranged " + qv::text::FromUtf8(std::to_string(i));
        auto mail = qvfix::Mail(subject, std::u16string(20 + 61 * i, u'r'));
        mail.props.push_back(qvfix::PString(0x0037, subject));
        if (i % 5 == 0) mail.attachments.push_back({u"a.bin", Bytes(300 + 40 * i, 0x5A), {}, {}, {}, {}});
        (i % 3 ? inbox : archive).push_back(mail);
    }
    m.AddFolder(u"Inbox").messages = std::move(inbox);
    m.AddFolder(u"Archive").messages = std::move(archive);
    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    opt.maxHeapBlock = c.maxHeapBlock;
    qvfix::BuiltFile f = qvfix::Build(m, opt);
    if (c.bDamaged) {
        // Some blocks' stored bytes changed (their CRC fails, the signature may still
        // hold), and noise over the rest of the file.
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < f.map.blocks.size(); i += 4) {
            const qvfix::BlockInfo& b = f.map.blocks[i];
            if (b.storedSize > 8) f.bytes[b.offset + rng() % b.storedSize] ^= 0x41;
        }
        for (int k = 0; k < 64; ++k) f.bytes[0x4800 + rng() % (f.bytes.size() - 0x4800)] ^= 0xA5;
    }
    return f;
}

class DeepParallel : public ::testing::TestWithParam<BuiltCase> {};

// Ranges of 192 bytes (under a 4 KB layout's block unit, so its walk takes one unit),
// 1,000 (no multiple of a unit) and 4 KB, on 1, 3 and 8 threads.
TEST_P(DeepParallel, EveryRangeSizeAndThreadCountCarvesAsOneScan) {
    const BuiltCase& c = GetParam();
    const qvfix::BuiltFile f = ScanDeepParallelBuildCase(c);
    const bool bAnsi = c.layout == qvfix::Layout::Ansi;
    const std::uint8_t setting = SettingOf(c.layout, c.encoding);
    const Carved whole = ScanDeepParallelCarve(f.bytes, bAnsi, setting, kWholeFile, 1);
    ASSERT_GT(whole.hits.size(), 48u);
    ASSERT_TRUE(SomeHitStraddles(whole.hits, 1000));
    if (c.maxHeapBlock) {
        ASSERT_FALSE(whole.blocks.empty());
    }
    for (std::uint64_t cbRange : {192, 1000, 4096})
        for (unsigned nThreads : {1u, 3u, 8u}) {
            SCOPED_TRACE("range " + std::to_string(cbRange) + ", threads " + std::to_string(nThreads));
            ScanDeepParallelExpectSame(ScanDeepParallelCarve(f.bytes, bAnsi, setting, cbRange, nThreads), whole);
        }
}

// A stop at any check of the running flag keeps on 8 threads what it keeps on one: the
// raw hits of the ranges before it, or, once the raw carving is done, those with what the
// trailer walks found before it.
TEST_P(DeepParallel, AStopAtAnyCheckKeepsWhatOneThreadKeeps) {
    const BuiltCase& c = GetParam();
    const qvfix::BuiltFile f = ScanDeepParallelBuildCase(c);
    const bool bAnsi = c.layout == qvfix::Layout::Ansi;
    const std::uint8_t setting = SettingOf(c.layout, c.encoding);
    constexpr std::uint64_t kRange = 4096;
    const Carved whole = ScanDeepParallelCarve(f.bytes, bAnsi, setting, kRange, 8);
    ASSERT_GT(whole.cChecks, 20);
    const int n = whole.cChecks;
    for (int nStop : {1, 2, n / 5, n / 3, n / 2, 2 * n / 3, n - 2, n - 1, n}) {
        SCOPED_TRACE("stop at check " + std::to_string(nStop) + " of " + std::to_string(n));
        const Carved one = ScanDeepParallelCarve(f.bytes, bAnsi, setting, kRange, 1, nStop);
        const Carved many = ScanDeepParallelCarve(f.bytes, bAnsi, setting, kRange, 8, nStop);
        ScanDeepParallelExpectSame(many, one);
        EXPECT_EQ(many.cChecks, one.cChecks);
        EXPECT_TRUE(std::is_sorted(one.hits.begin(), one.hits.end(),
                                   [](const DeepScanHit& a, const DeepScanHit& b) { return a.ib < b.ib; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Built, DeepParallel,
    ::testing::Values(BuiltCase{"Ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None, 0, false},
                      BuiltCase{"Ansi_permute_split", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 500, false},
                      BuiltCase{"Unicode512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None, 0, false},
                      BuiltCase{"Unicode512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, false},
                      BuiltCase{"Unicode512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 0, false},
                      BuiltCase{"Unicode512_none_split", qvfix::Layout::Unicode512, qvfix::Encoding::None, 400, false},
                      BuiltCase{"Unicode512_permute_split", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 700, false},
                      BuiltCase{"Unicode512_cyclic_split", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 400, false},
                      BuiltCase{"Unicode4K_none", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0, false},
                      BuiltCase{"Unicode4K_none_split", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 1500, false},
                      BuiltCase{"Unicode512_permute_split_damaged", qvfix::Layout::Unicode512,
                                qvfix::Encoding::Permute, 700, true},
                      BuiltCase{"Unicode512_cyclic_damaged", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 0,
                                true},
                      BuiltCase{"Unicode4K_none_split_damaged", qvfix::Layout::Unicode4K, qvfix::Encoding::None,
                                1500, true}),
    [](const auto& i) { return std::string(i.param.name); });

// A heap found in the raw bytes makes the scan skip its extent, so where a range begins
// inside such a heap its own scan may see what the whole scan skips. Here a range begins
// inside heap A, before a false heap B inside A that runs past A's end over the real heap
// C; D follows B. One scan finds A, C, D: never B. Whatever the range size, the carving
// on any number of threads finds just those.
TEST(DeepParallelRaw, AHeapRunningIntoTheNextRangeIsSkippedThereAsInOneScan) {
    // Heap bytes of extent cb: the header (bSig 0xEC, bClientSig 0xBC) and a page map of
    // one allocation at its end.
    auto put = [](Bytes& b, std::size_t at, std::size_t cb) {
        const std::size_t ibHnpm = cb - 8;
        b[at] = static_cast<std::uint8_t>(ibHnpm);
        b[at + 1] = static_cast<std::uint8_t>(ibHnpm >> 8);
        b[at + 2] = 0xEC;
        b[at + 3] = 0xBC;
        const std::uint16_t map[] = {1, 0, 12, static_cast<std::uint16_t>(ibHnpm)};
        for (std::size_t k = 0; k < 4; ++k) {
            b[at + ibHnpm + 2 * k] = static_cast<std::uint8_t>(map[k]);
            b[at + ibHnpm + 2 * k + 1] = static_cast<std::uint8_t>(map[k] >> 8);
        }
    };
    for (std::uint64_t cbRange : {256, 1000, 4096}) {
        SCOPED_TRACE("range " + std::to_string(cbRange));
        const std::size_t p = 3 * cbRange - 50;  // A starts 50 bytes before a range edge
        Bytes b(p + 3000 + 2 * cbRange);
        std::mt19937 rng(5);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 0xEC);  // no signature by chance
        put(b, p, 600);        // A: p .. p + 600
        put(b, p + 100, 800);  // B: p + 100 .. p + 900, inside A and over C
        put(b, p + 650, 200);  // C: p + 650 .. p + 850
        put(b, p + 950, 300);  // D
        const Carved whole = ScanDeepParallelCarve(b, false, 0, kWholeFile, 1);
        ASSERT_EQ(whole.hits.size(), 3u);
        EXPECT_EQ(whole.hits[0].ib, p);
        EXPECT_EQ(whole.hits[1].ib, p + 650);
        EXPECT_EQ(whole.hits[2].ib, p + 950);
        for (unsigned nThreads : {1u, 3u, 8u}) ScanDeepParallelExpectSame(ScanDeepParallelCarve(b, false, 0, cbRange, nThreads), whole);
    }
}

// A read that fails during the carving ends it with the raw hits of the ranges before the
// failure, in file order, unmerged, as on one thread: the error reaches the caller.
TEST(DeepParallelRead, AReadErrorReachesTheCallerWithTheHitsBeforeIt) {
    const qvfix::BuiltFile f = ScanDeepParallelBuildCase({"", qvfix::Layout::Unicode512, qvfix::Encoding::None, 400, false});
    constexpr std::uint64_t kRange = 1024;
    // The carving checks the flag once per range (the file's block grid starts at 0).
    const int cRanges = static_cast<int>((f.bytes.size() + kRange - 1) / kRange);
    ASSERT_GT(cRanges, 4 * 3 * 8);  // more ranges than 8 threads hold in flight
    const Carved ref = ScanDeepParallelCarve(f.bytes, false, 0, kRange, 1, 0, cRanges - 1);
    ASSERT_TRUE(ref.bReadFailed);
    ASSERT_GT(ref.hits.size(), 20u);
    for (int nFailAt : {1, cRanges / 4}) {
        // One thread keeps exactly the hits of the ranges read before the failure.
        const std::uint64_t end = static_cast<std::uint64_t>(nFailAt) * kRange;
        const std::size_t cBefore = static_cast<std::size_t>(std::count_if(
            ref.hits.begin(), ref.hits.end(), [end](const DeepScanHit& h) { return h.ib < end; }));
        for (unsigned nThreads : {1u, 8u}) {
            SCOPED_TRACE("fail at " + std::to_string(nFailAt) + ", threads " + std::to_string(nThreads));
            const Carved c = ScanDeepParallelCarve(f.bytes, false, 0, kRange, nThreads, 0, nFailAt);
            EXPECT_TRUE(c.bReadFailed);
            EXPECT_TRUE(c.blocks.empty());
            if (nThreads == 1) {
                EXPECT_EQ(c.hits.size(), cBefore);
            }
            EXPECT_GE(c.hits.size(), cBefore);
            ASSERT_LT(c.hits.size(), ref.hits.size());
            EXPECT_TRUE(std::equal(c.hits.begin(), c.hits.end(), ref.hits.begin(), [](const DeepScanHit& a, const DeepScanHit& b) {
                return a.ib == b.ib && a.cb == b.cb;
            }));
        }
    }
}

// Every sample file in every encoding setting (a setting other than the file's own makes
// the raw carving find what the trailer walk does not): small ranges on several threads
// carve what one range on one thread carves.
TEST(DeepParallelCorpus, EverySampleFileCarvesAsOneScan) {
    int cFiles = 0;
    for (const char* variant : {"Unicode", "ANSI"}) {
        for (const CorpusFile& file : CorpusFiles(variant)) {
            const Bytes bytes = ReadAll(file.path);
            const bool bAnsi = file.variant == "ANSI";
            for (std::uint8_t setting : {0, 1, 2}) {
                SCOPED_TRACE(file.path.string() + " setting " + std::to_string(setting));
                const Carved whole = ScanDeepParallelCarve(bytes, bAnsi, setting, kWholeFile, 1);
                ScanDeepParallelExpectSame(ScanDeepParallelCarve(bytes, bAnsi, setting, 4096, 8), whole);
                ScanDeepParallelExpectSame(ScanDeepParallelCarve(bytes, bAnsi, setting, 1000, 3), whole);
            }
            ++cFiles;
        }
    }
    if (cFiles == 0) GTEST_SKIP() << "no sample files";
}

}  // namespace
