// Room tests/reader/ndb/: tests of the node and block layer.
// Block lookups read records through a mapping of the block-record file: what is written
// to the file afterwards, a file opened again and a file cut short must all show as the
// file says, never as the mapping remembered it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/reader/disk/page_image.h"

namespace {

using namespace qvtest;
using qv::BbtRecord;
using qv::PstClass;

void PutRecord(qv::File& f, std::int64_t n, const BbtRecord& r) {
    std::uint8_t buf[BbtRecord::kDiskSize];
    r.Write(buf);
    f.WriteAt(static_cast<std::uint64_t>(n - 1) * BbtRecord::kDiskSize, buf, sizeof buf);
}

// An engine whose index names blocks 4, 8, ... as records 1, 2, ...
struct Indexed {
    OpenedEngine o;
    PstClass& e = o.engine;
    bool Make(Image& img, int cRecords) {
        if (!o.Open(img.bytes, 0)) return false;
        for (int n = 1; n <= cRecords; ++n) {
            PutRecord(e.m_fileTemp, n, BbtRecord{4u * n, 0x1000u + 0x40u * n, 16, 1, 0});
            e.m_mapBlockIndex[4u * n] = static_cast<std::uint64_t>(n);
        }
        e.m_llBlockRecordCount = cRecords + 1;
        return true;
    }
};

TEST(BlockRecordView, LookupsFollowTheFile) {
    Image img(false, 0);
    Indexed x;
    ASSERT_TRUE(x.Make(img, 1000));
    PstClass& e = x.e;
    ASSERT_NE(e.LookupBlock(8), nullptr);
    EXPECT_EQ(e.LookupBlock(8)->ib, 0x1080u);

    // A record rewritten after the file was mapped.
    PutRecord(e.m_fileTemp, 2, BbtRecord{8, 0x7000, 32, 2, 0});
    EXPECT_EQ(e.LookupBlock(8)->ib, 0x7000u);
    EXPECT_EQ(e.LookupBlock(8)->cb, 32u);

    // Records appended one at a time, then many: each is found at once.
    for (int n = 1001; n <= 3000; ++n) {
        PutRecord(e.m_fileTemp, n, BbtRecord{4u * n, 0x2000u + n, 8, 1, 0});
        e.m_mapBlockIndex[4u * n] = static_cast<std::uint64_t>(n);
        e.m_llBlockRecordCount = n + 1;
        if (n % 500 == 1) {
            ASSERT_NE(e.LookupBlock(4u * n), nullptr) << n;
            EXPECT_EQ(e.LookupBlock(4u * n)->ib, 0x2000u + n);
        }
    }
    EXPECT_EQ(e.LookupBlock(4u * 3000)->ib, 0x2000u + 3000);

    // The same name opened again holds other records: the old mapping is not used.
    const auto path = e.m_fileTemp.Path();
    ASSERT_TRUE(e.m_fileTemp.Open(path, qv::File::Mode::CreateReadWrite));
    PutRecord(e.m_fileTemp, 2, BbtRecord{8, 0x9000, 8, 1, 0});
    EXPECT_EQ(e.LookupBlock(8)->ib, 0x9000u);
    // Records the shorter file no longer holds read as zeros, as before (no fault).
    EXPECT_EQ(e.LookupBlock(4u * 2500)->ib, 0u);

    // Cut short in place: the mapping past the new end is never touched.
    ASSERT_EQ(e.LookupBlock(8)->ib, 0x9000u);
    e.m_fileTemp.Truncate(0);
    EXPECT_EQ(e.LookupBlock(8)->ib, 0u);
    e.m_fileTemp.Close();
    EXPECT_EQ(e.ReadBlockRecord(2).ib, 0u);
}

TEST(BlockRecordView, FileGenerationChangesWithEveryOpenCloseAndTruncate) {
    TempDir dir;
    qv::File f;
    const std::uint64_t g0 = f.Generation();
    ASSERT_TRUE(f.Open(dir.Path() / "a", qv::File::Mode::CreateReadWrite));
    const std::uint64_t g1 = f.Generation();
    EXPECT_NE(g1, g0);
    f.Truncate(0);
    const std::uint64_t g2 = f.Generation();
    EXPECT_NE(g2, g1);
    qv::File moved(std::move(f));
    EXPECT_EQ(moved.Generation(), g2);
    EXPECT_NE(f.Generation(), g2);
    moved.Close();
    EXPECT_NE(moved.Generation(), g2);
}

// Several threads read through the mapping at once: every lookup, on every thread,
// answers the record the file holds, and a record rewritten afterwards shows its new bytes.
TEST(BlockRecordView, RecordsStayRightOnSeveralThreads) {
    TempDir dir;
    qv::File f;
    ASSERT_TRUE(f.Open(dir.Path() / "records", qv::File::Mode::CreateReadWrite));
    constexpr std::int64_t kRecords = 40000;  // about 940 KB: many pages, mapped whole
    for (std::int64_t n = 1; n <= kRecords; ++n)
        PutRecord(f, n, BbtRecord{4u * static_cast<std::uint64_t>(n), 0x10000u + 64u * static_cast<std::uint64_t>(n), 16, 1, 0});
    qv::BlockRecordView view;
    view.Follow(f, kRecords);
    ASSERT_TRUE(view.Record(f, kRecords).has_value());

    std::atomic<int> cWrong{0};
    auto reader = [&](std::int64_t step) {
        for (int pass = 0; pass < 3; ++pass)
            for (std::int64_t k = 0; k < kRecords; ++k) {
                const std::int64_t n = 1 + (k * step) % kRecords;
                const auto r = view.Record(f, n);
                if (!r || r->bid != 4u * static_cast<std::uint64_t>(n) || r->ib != 0x10000u + 64u * static_cast<std::uint64_t>(n))
                    ++cWrong;
            }
    };
    std::vector<std::thread> threads;
    for (std::int64_t step : {1, 7, 4099, 39989}) threads.emplace_back(reader, step);
    for (auto& t : threads) t.join();
    EXPECT_EQ(cWrong.load(), 0);

    PutRecord(f, 12345, BbtRecord{4u * 12345, 0x55AA00, 32, 2, 0});
    ASSERT_TRUE(view.Record(f, 12345).has_value());
    EXPECT_EQ(view.Record(f, 12345)->ib, 0x55AA00u);
    EXPECT_EQ(view.Record(f, 12345)->cb, 32u);
}

// A record file larger than the view keeps mapped is not mapped at all (a large file's
// records would become resident page by page): the view covers nothing, and the engine's
// lookups read every record from the file, also after the file grew into that size and
// after it was cut back under it.
TEST(BlockRecordView, LargeRecordFilesAreReadNotMapped) {
    TempDir dir;
    qv::File f;
    ASSERT_TRUE(f.Open(dir.Path() / "records", qv::File::Mode::CreateReadWrite));
    constexpr std::int64_t kRecords = 40000;
    for (std::int64_t n = 1; n <= kRecords; ++n)
        PutRecord(f, n, BbtRecord{4u * static_cast<std::uint64_t>(n), 0x100u * static_cast<std::uint64_t>(n), 8, 1, 0});
    qv::BlockRecordView view(std::size_t{256} << 10);
    view.Follow(f, kRecords / 10);
    EXPECT_FALSE(view.Record(f, kRecords / 10).has_value());
    view.Follow(f, kRecords);
    EXPECT_FALSE(view.Record(f, kRecords).has_value());
    f.Truncate(BbtRecord::kDiskSize * 8000);  // about 190 KB: mapped again
    view.Follow(f, 8000);
    ASSERT_TRUE(view.Record(f, 8000).has_value());
    EXPECT_EQ(view.Record(f, 8000)->ib, 0x100u * 8000);

    // Through an engine: records read right across a file far past the size kept mapped.
    Image img(false, 0);
    Indexed x;
    constexpr int kEngineRecords = static_cast<int>((qv::BlockRecordView::kKeptWhole / BbtRecord::kDiskSize) + 1000);
    ASSERT_TRUE(x.Make(img, 0));
    {
        std::vector<std::uint8_t> all(static_cast<std::size_t>(kEngineRecords) * BbtRecord::kDiskSize);
        for (int n = 1; n <= kEngineRecords; ++n) {
            BbtRecord{4u * n, 0x1000u + 0x40u * n, 16, 1, 0}.Write(all.data() + static_cast<std::size_t>(n - 1) * BbtRecord::kDiskSize);
            x.e.m_mapBlockIndex.try_emplace(4u * n, static_cast<std::uint32_t>(n));
        }
        x.e.m_fileTemp.WriteAt(0, all.data(), all.size());
        x.e.m_llBlockRecordCount = kEngineRecords + 1;
    }
    for (int n : {1, 2, 5000, kEngineRecords / 2, kEngineRecords - 1, kEngineRecords}) {
        ASSERT_NE(x.e.LookupBlock(4u * n), nullptr) << n;
        EXPECT_EQ(x.e.LookupBlock(4u * n)->ib, 0x1000u + 0x40u * n) << n;
    }
    EXPECT_FALSE(x.e.m_blockRecordView.Record(x.e.m_fileTemp, kEngineRecords).has_value());
    PutRecord(x.e.m_fileTemp, 5000, BbtRecord{4u * 5000, 0x4242, 8, 1, 0});
    EXPECT_EQ(x.e.LookupBlock(4u * 5000)->ib, 0x4242u);
}

}  // namespace

// A record file of a few thousand blocks is read with positioned reads, not mapped: the
// view covers nothing until the file passes the mapping threshold, and the engine's
// lookups give the same records either way.
TEST(BlockRecordView, SmallRecordFilesAreNotMapped) {
    TempDir dir;
    qv::File f;
    ASSERT_TRUE(f.Open(dir.Path() / "records", qv::File::Mode::CreateReadWrite));
    const std::int64_t cSmall = static_cast<std::int64_t>(qv::BlockRecordView::kMinMapped / BbtRecord::kDiskSize) - 1;
    for (std::int64_t n = 1; n <= cSmall; ++n)
        PutRecord(f, n, BbtRecord{4u * static_cast<std::uint64_t>(n), 0x100u * static_cast<std::uint64_t>(n), 8, 1, 0});
    qv::BlockRecordView view;
    view.Follow(f, cSmall);
    EXPECT_FALSE(view.Record(f, 1).has_value());
    for (std::int64_t n = cSmall + 1; n <= 2 * cSmall; ++n)
        PutRecord(f, n, BbtRecord{4u * static_cast<std::uint64_t>(n), 0x100u * static_cast<std::uint64_t>(n), 8, 1, 0});
    view.Follow(f, 2 * cSmall);
    ASSERT_TRUE(view.Record(f, 2 * cSmall).has_value());
    EXPECT_EQ(view.Record(f, 2 * cSmall)->ib, 0x200u * static_cast<std::uint64_t>(cSmall));

    // Through an engine: the same records below and above the threshold.
    Image img(false, 0);
    Indexed x;
    ASSERT_TRUE(x.Make(img, 10));
    EXPECT_EQ(x.e.LookupBlock(4 * 7)->ib, 0x1000u + 0x40u * 7);
}

// A small record file is copied after a few lookups in a row went to it, and the copy is
// dropped by any write: a rewritten record, an appended one, a truncation and a reopening
// each show at once, through the view and through an engine's lookups.
TEST(BlockRecordView, SmallRecordFilesAreCopiedUntilWrittenTo) {
    TempDir dir;
    qv::File f;
    ASSERT_TRUE(f.Open(dir.Path() / "records", qv::File::Mode::CreateReadWrite));
    for (std::uint64_t n = 1; n <= 100; ++n)
        PutRecord(f, static_cast<std::int64_t>(n), BbtRecord{4 * n, 0x100 * n, 8, 1, 0});
    qv::BlockRecordView view;
    auto lookups = [&](std::int64_t n, std::uint32_t c) {
        for (std::uint32_t i = 0; i < c; ++i) view.Follow(f, n);
    };
    lookups(5, qv::BlockRecordView::kCopyAfter - 1);
    EXPECT_FALSE(view.Record(f, 5).has_value());  // still read from the file
    lookups(5, 1);
    ASSERT_TRUE(view.Record(f, 5).has_value());
    EXPECT_EQ(view.Record(f, 100)->ib, 0x6400u);
    EXPECT_FALSE(view.Record(f, 101).has_value());

    PutRecord(f, 5, BbtRecord{20, 0x7777, 8, 1, 0});
    EXPECT_FALSE(view.Record(f, 5).has_value());
    lookups(5, qv::BlockRecordView::kCopyAfter);
    EXPECT_EQ(view.Record(f, 5)->ib, 0x7777u);

    PutRecord(f, 101, BbtRecord{404, 0x6500, 8, 1, 0});
    lookups(101, qv::BlockRecordView::kCopyAfter);
    EXPECT_EQ(view.Record(f, 101)->ib, 0x6500u);

    f.Truncate(24 * 10);
    EXPECT_FALSE(view.Record(f, 5).has_value());
    lookups(5, qv::BlockRecordView::kCopyAfter);
    EXPECT_EQ(view.Record(f, 5)->ib, 0x7777u);
    EXPECT_FALSE(view.Record(f, 11).has_value());

    // Readers on other threads are about to use the view: the copy is taken at once.
    qv::BlockRecordView shared;
    shared.Follow(f, 10, true);
    ASSERT_TRUE(shared.Record(f, 3).has_value());
    EXPECT_EQ(shared.Record(f, 3)->ib, 0x300u);

    // Through an engine: many lookups, then a record rewritten, then the file reopened.
    Image img(false, 0);
    Indexed x;
    ASSERT_TRUE(x.Make(img, 50));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(x.e.LookupBlock(4 * 7)->ib, 0x1000u + 0x40u * 7);
    PutRecord(x.e.m_fileTemp, 7, BbtRecord{28, 0x5000, 8, 1, 0});
    EXPECT_EQ(x.e.LookupBlock(4 * 7)->ib, 0x5000u);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(x.e.LookupBlock(4 * 7)->ib, 0x5000u);
    const auto path = x.e.m_fileTemp.Path();
    ASSERT_TRUE(x.e.m_fileTemp.Open(path, qv::File::Mode::CreateReadWrite));
    PutRecord(x.e.m_fileTemp, 7, BbtRecord{28, 0x6000, 8, 1, 0});
    EXPECT_EQ(x.e.LookupBlock(4 * 7)->ib, 0x6000u);
}
