// Room tests/writers/save/: tests of the save job.
// The rows a save lists give back every node and subject as they were added, folder by
// folder, whether the subjects went to the spool file (past its first write) or stayed in
// memory because no spool could be made; read in order, again from the start, or the same
// row twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "writers/save/listed_rows.h"

namespace {

// Subjects of every length the spool meets: empty, short, long, outside the BMP.
std::u16string SubjectOf(std::size_t k) {
    switch (k % 5) {
        case 0: return u"";
        case 1: return u"Re: budget " + std::u16string(k % 40, u'x');
        case 2: return std::u16string(300 + k % 7, u'\u00e9');
        case 3: return u"\U0001F600 smile";
        default: return u"Message " + std::u16string(1, static_cast<char16_t>(u'A' + k % 26));
    }
}

TEST(ListedRows, GiveBackEveryRowWithOrWithoutTheSpool) {
    const std::filesystem::path work = std::filesystem::path(testing::TempDir()) / "qv_listed_rows";
    std::filesystem::create_directories(work);
    const std::size_t sizes[] = {20000, 0, 7};  // the first spills the spool more than once
    for (const std::filesystem::path& folder : {work, work / "missing" / "folder"}) {
        SCOPED_TRACE(folder.string());
        qv::save::CListedRows rows(folder);
        for (std::size_t f = 0; f < std::size(sizes); ++f) {
            ASSERT_EQ(rows.AddFolder(), f);
            for (std::size_t k = 0; k < sizes[f]; ++k)
                rows.Add(static_cast<std::int64_t>(f * 100000 + k), SubjectOf(f + k));
        }
        // The last folder first, then the long one in order, then some of it again.
        for (std::size_t f : {std::size_t{2}, std::size_t{0}, std::size_t{1}}) {
            ASSERT_EQ(rows.Count(f), sizes[f]);
            for (std::size_t k = 0; k < sizes[f]; ++k) {
                ASSERT_EQ(rows.Node(f, k), static_cast<std::int64_t>(f * 100000 + k));
                ASSERT_EQ(rows.Subject(f, k), SubjectOf(f + k)) << f << ' ' << k;
            }
        }
        for (std::size_t k : {std::size_t{5}, std::size_t{5}, std::size_t{3}, std::size_t{19999}})
            EXPECT_EQ(rows.Subject(0, k), SubjectOf(k)) << k;
        rows.Release(0);
        EXPECT_EQ(rows.Count(0), 0u);
        EXPECT_EQ(rows.Subject(2, 6), SubjectOf(8));
    }
    // Nothing of the spool is left in the work folder.
    EXPECT_TRUE(std::filesystem::is_empty(work));
    std::filesystem::remove_all(work);
}

}  // namespace
