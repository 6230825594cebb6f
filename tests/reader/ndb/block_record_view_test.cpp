// Room tests/reader/ndb/: tests of the node and block layer.
// Block lookups read records through a mapping of the block-record file: what is written
// to the file afterwards, a file opened again and a file cut short must all show as the
// file says, never as the mapping remembered it.
#include <gtest/gtest.h>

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

}  // namespace
