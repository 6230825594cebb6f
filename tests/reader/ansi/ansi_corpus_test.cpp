// Room tests/reader/ansi/: tests of the ANSI engine.
// Every ANSI sample file through the ANSI engine in Standard mode: both B-trees load,
// every message reads, and the attachments' bytes are those Debian's pffexport writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "reader/ansi/Pst32Class.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/util/corpus_util.h"

namespace {

namespace fs = std::filesystem;
using qv::MessageRecord;

struct AnsiScanned {
    qvtest::TempDir dir;
    qv::PlainAppServices services;
    qv::Pst32Class e;
    bool Standard(const fs::path& file) {
        e.m_pServices = &services;
        if (e.OpenFile(file) != 1) return false;
        // The ANSI header keeps its encoding at byte 461.
        if (e.ReadHeader(e.DetectCryptMethod(0)) != 1 || e.LoadNodeBTree() != 1) return false;
        if (!e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite))
            return false;
        if (e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
};

// The bytes of every file attachment of the messages themselves, sorted.
std::vector<std::string> OurAttachments(qv::PstClass& e, std::size_t& cFailed,
                                        std::size_t& cMessages) {
    std::vector<std::string> out;
    for (const qv::NodeRecord& n : e.m_vecNodes) {
        if (qv::PstClass::GetNidType(n.nid) != 4 || n.iParent <= 0) continue;
        ++cMessages;
        MessageRecord* m = e.ReadMessageWithEntryId(n.nid);
        if (!m) {
            ++cFailed;
            continue;
        }
        for (qv::AttachmentRecord* a = m->pAttachments; a; a = a->pNext) {
            if (a->nAttachMethod == 5) continue;  // an embedded item is no file
            std::string bytes;
            if (a->pData) {
                bytes.assign(reinterpret_cast<const char*>(a->pData),
                             static_cast<std::size_t>(a->llDataSize));
            } else if (e.StreamAttachmentData(a, [&](const std::uint8_t* p, std::size_t cb) {
                           bytes.append(reinterpret_cast<const char*>(p), cb);
                           return true;
                       }) < 0) {
                ++cFailed;
            }
            out.push_back(std::move(bytes));
        }
        e.FreeMessage(m);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool HavePffExport() { return std::system("pffexport -h >/dev/null 2>&1") != 127 * 256; }

// The files pffexport writes into the Attachments folder of each item of a folder (not
// those of items embedded in attachments), sorted.
std::vector<std::string> PffAttachments(const fs::path& file, const fs::path& work) {
    const fs::path target = work / "pff";
    const std::string cmd =
        "pffexport -q -t '" + target.string() + "' '" + file.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::string> out;
    const fs::path root = target.string() + ".export";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        if (it->is_directory() && p.filename() == "Attachments" &&
            p.parent_path().parent_path().filename() == "Attachments")
            it.disable_recursion_pending();  // an embedded item's own attachments
        if (!it->is_regular_file() || p.parent_path().filename() != "Attachments") continue;
        std::ifstream in(p, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AnsiCorpus, EveryMessageReadsAndAttachmentsMatchPffexport) {
    const auto files = qvtest::AnsiCorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    const bool bPff = HavePffExport();
    std::size_t cMessages = 0, cAttachments = 0;
    for (const auto& cf : files) {
        SCOPED_TRACE(cf.path.string());
        AnsiScanned s;
        ASSERT_TRUE(s.Standard(cf.path));
        EXPECT_TRUE(s.services.m_notices.empty());
        EXPECT_FALSE(s.e.m_storeRecordKey.empty());
        std::size_t cFailed = 0;
        const auto ours = OurAttachments(s.e, cFailed, cMessages);
        EXPECT_EQ(cFailed, 0u);
        cAttachments += ours.size();
        if (!bPff) continue;
        qvtest::TempDir work;
        const auto theirs = PffAttachments(cf.path, work.Path());
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs) << "attachment bytes differ from pffexport's files";
    }
    // 548 messages and 585 attachment files over the nine files (pffexport's counts).
    EXPECT_GE(cMessages, 548u);
    EXPECT_EQ(cAttachments, 585u);
}

}  // namespace

namespace {

// Where the store names its wastebasket, that folder is Deleted Items: in several of these
// files it is node 0x8042, and 0x8062 is the search root.
TEST(AnsiCorpus, DeletedItemsIsTheFolderTheStoreNames) {
    const auto files = qvtest::AnsiCorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    int cAt8042 = 0;
    for (const auto& cf : files) {
        SCOPED_TRACE(cf.path.string());
        AnsiScanned s;
        ASSERT_TRUE(s.Standard(cf.path));
        if (s.e.m_nidStoreWastebasket == 0) continue;
        ASSERT_GT(s.e.m_llDeletedItemsIndex, 0);
        const qv::NodeRecord& n = s.e.m_vecNodes[static_cast<std::size_t>(s.e.m_llDeletedItemsIndex)];
        EXPECT_EQ(n.nid, s.e.m_nidStoreWastebasket);
        // Not the search root that 0x8062 is in some of them.
        EXPECT_NE(s.e.GetFolderName(n.nid), u"Search Root");
        if (n.nid == 0x8042) ++cAt8042;
    }
    EXPECT_EQ(cAt8042, 5);  // five of the nine files
}

}  // namespace
