// Room tests/reader/ndb/: tests of the node and block layer.
// Both B-trees of every Unicode sample file load without a failure notice.
#include <gtest/gtest.h>

#include "tests/reader/util/corpus_util.h"
#include "tests/reader/disk/page_image.h"

namespace {

using namespace qvtest;

TEST(BTreeCorpus, EveryUnicodeFileLoadsBothTrees) {
    auto files = UnicodeCorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    for (const auto& f : files) {
        SCOPED_TRACE(f.path.string());
        TempDir dir;
        qv::PlainAppServices services;
        qv::PstClass e;
        e.m_pServices = &services;
        ASSERT_EQ(e.OpenFile(f.path), 1);
        ASSERT_EQ(e.ReadHeader(e.DetectCryptMethod(1)), 1);
        ASSERT_EQ(e.LoadNodeBTree(), 1);
        ASSERT_TRUE(e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite));
        if (!f.peerError.empty()) {
            // Refused by both peer readers (its block-tree root names pages far beyond the
            // file): the load fails cleanly, with its notice.
            EXPECT_EQ(e.LoadBlockBTree(), 0);
            EXPECT_EQ(services.m_notices.size(), 1u);
            continue;
        }
        ASSERT_EQ(e.LoadBlockBTree(), 1);
        EXPECT_TRUE(services.m_notices.empty());
        // Every item pffexport finds is a node; folders and the store's own nodes come on top.
        EXPECT_GE(e.m_llNodeCount, f.nPffItems + 2);
        EXPECT_EQ(static_cast<std::int64_t>(e.m_fileTemp.Length()),
                  (e.m_llBlockRecordCount - 1) * 24);
        EXPECT_GT(e.m_llBlockRecordCount, 1);
    }
}

}  // namespace
