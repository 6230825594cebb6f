// Room tests/reader/ndb/: tests of the node and block layer.
// A block-record file that cannot be written (no room in the temporary folder, shown here
// by a file-size limit; or any other write error, shown by a file open for reading only):
// the Standard block load and the Advanced page scan fail with the write's errno in the
// scan's facts, and say nothing of the mailbox file: no index page counted as failed, no
// notice. A load whose first write comes in the middle of the walk (a large index) is
// caught there, as one whose only write comes at the end.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/platform/file_size_limit.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

enum class Fault { SizeLimit, ReadOnly };

struct Case {
    const char* name;
    qvfix::Layout layout;
    int cMails;  // 2,000: the first write of the block load comes in the middle of its walk
    Fault fault;
};

const Case kCases[] = {
    {"ansi_small_limit", qvfix::Layout::Ansi, 40, Fault::SizeLimit},
    {"unicode512_small_limit", qvfix::Layout::Unicode512, 40, Fault::SizeLimit},
    {"unicode4k_small_limit", qvfix::Layout::Unicode4K, 40, Fault::SizeLimit},
    {"unicode512_large_limit", qvfix::Layout::Unicode512, 2000, Fault::SizeLimit},
    {"ansi_large_limit", qvfix::Layout::Ansi, 2000, Fault::SizeLimit},
    {"unicode512_small_read_only", qvfix::Layout::Unicode512, 40, Fault::ReadOnly},
    {"unicode4k_large_read_only", qvfix::Layout::Unicode4K, 2000, Fault::ReadOnly},
};

constexpr rlim_t kLimit = 1024;  // below what the smallest file writes

// Opens the block-record file so that its writes fail as the case says; runs step with it.
template <class Step>
void WithFailingWrites(ScanEngine& s, Fault fault, Step&& step) {
    if (fault == Fault::ReadOnly) {
        WriteBytes(s.dir.Path() / "records", {});
        ASSERT_TRUE(s.e.m_fileTemp.Open(s.dir.Path() / "records", qv::File::Mode::ReadOnly));
        step();
        return;
    }
    ASSERT_TRUE(s.OpenTemp("records"));
    FileSizeLimit limit(kLimit);
    ASSERT_TRUE(limit.Set());
    step();
}

int ErrnoOf(Fault fault) { return fault == Fault::ReadOnly ? EBADF : EFBIG; }

class WorkFileFull : public ::testing::TestWithParam<Case> {};

TEST_P(WorkFileFull, StandardBlockLoadFailsForTheTemporaryFolderNotTheFile) {
    const Case& c = GetParam();
    qvfix::Options opt;
    opt.layout = c.layout;
    const qvfix::BuiltFile f = qvfix::Build(InboxOfMails(c.cMails), opt);
    const bool bAnsi = c.layout == qvfix::Layout::Ansi;
    {
        // The healthy load writes more than the limit lets through.
        ScanEngine whole(bAnsi);
        ASSERT_TRUE(whole.Standard(f.bytes, SettingOf(c.layout, opt.encoding)));
        ASSERT_GT(whole.e.m_fileTemp.Length(), kLimit);
        EXPECT_EQ(whole.e.m_scanFacts.nWorkFileErrno, 0);
    }
    ScanEngine s(bAnsi);
    ASSERT_TRUE(s.Write(f.bytes));
    ASSERT_EQ(s.e.ReadHeader(SettingOf(c.layout, opt.encoding)), 1);
    ASSERT_EQ(s.e.LoadNodeBTree(), 1);
    int result = -2;
    WithFailingWrites(s, c.fault, [&] { result = s.e.LoadBlockBTree(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s.e.m_scanFacts.nWorkFileErrno, ErrnoOf(c.fault));
    EXPECT_EQ(s.e.m_scanFacts.cBadIndexPages, 0u);
    EXPECT_TRUE(s.services.m_notices.empty());
}

TEST_P(WorkFileFull, AdvancedPageScanFailsForTheTemporaryFolderNotTheFile) {
    const Case& c = GetParam();
    qvfix::Options opt;
    opt.layout = c.layout;
    const qvfix::BuiltFile f = qvfix::Build(InboxOfMails(c.cMails), opt);
    ScanEngine s(c.layout == qvfix::Layout::Ansi);
    ASSERT_TRUE(s.Write(f.bytes));
    bool bThrown = false;
    WithFailingWrites(s, c.fault, [&] {
        try {
            s.e.ScanAllPages(SettingOf(c.layout, opt.encoding));
        } catch (const qv::WriteError&) {
            bThrown = true;
        }
    });
    EXPECT_TRUE(bThrown);
    EXPECT_EQ(s.e.m_scanFacts.nWorkFileErrno, ErrnoOf(c.fault));
    EXPECT_EQ(s.e.m_scanFacts.cBadIndexPages, 0u);
    EXPECT_TRUE(s.services.m_notices.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkFileFull, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
