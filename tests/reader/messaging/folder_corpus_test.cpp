// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Folder tree, names and summaries over every Unicode sample file.
#include <gtest/gtest.h>

#include "tests/reader/util/corpus_util.h"
#include "tests/reader/disk/page_image.h"

namespace {

using namespace qvtest;

// Opens each Unicode sample file that the other readers accept, then loads it in order: the file,
// the header with its detected crypt method, the node B-tree, a temporary file, the block B-tree
// and the name-to-id map. It then links the folder tree. Every linked folder node (type 2) must
// have a non-empty name. Every linked message node (type 4) must have a summary whose class and
// creation time are not the failure values. Over the whole corpus, more than 100 of each must be
// counted.
TEST(FolderCorpus, EveryMessageNodeHasASummaryAndEveryFolderAName) {
    auto files = UnicodeCorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    std::size_t cMessages = 0, cFolders = 0;
    for (const auto& f : files) {
        if (!f.peerError.empty()) continue;  // refused by the other readers too
        TempDir dir;
        qv::PlainAppServices services;
        qv::PstClass e;
        e.m_pServices = &services;
        e.m_nFileType = 2;
        ASSERT_TRUE(e.OpenFile(f.path)) << f.path;
        ASSERT_TRUE(e.ReadHeader(e.DetectCryptMethod(1))) << f.path;
        ASSERT_EQ(e.LoadNodeBTree(), 1) << f.path;
        ASSERT_TRUE(e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite));
        ASSERT_EQ(e.LoadBlockBTree(), 1) << f.path;
        ASSERT_NE(e.LoadNameToIdMap(), -1) << f.path;
        e.m_vecNodes = e.BuildFolderTree();
        EXPECT_FALSE(e.m_storeRecordKey.empty()) << f.path;
        for (const auto& n : e.m_vecNodes) {
            const int type = qv::PstClass::GetNidType(n.nid);
            // An iParent above 0 counts only nodes linked under a real parent: orphans hang under
            // the placeholder record 0 and are left out.
            if (type == 2 && n.iParent > 0) {
                ++cFolders;
                EXPECT_NE(e.GetFolderName(n.nid), u"") << f.path << " folder " << std::hex << n.nid;
            } else if (type == 4 && n.iParent > 0) {
                ++cMessages;
                const qv::MessageSummary* s = e.GetMessageSummary(n.nid);
                EXPECT_NE(s->m_strMessageClass, u"unknown") << f.path << " message " << std::hex << n.nid;
                EXPECT_NE(s->m_strCreationTime, u"Invalid DateTime") << f.path;
            }
        }
    }
    EXPECT_GT(cMessages, 100u);
    EXPECT_GT(cFolders, 100u);
}

}  // namespace
