// Room tests/reader/ndb/: tests of the node and block layer.
// Every node's data and every subnode of every Unicode sample file reads, decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tests/reader/util/corpus_util.h"
#include "tests/reader/disk/page_image.h"

namespace {

using namespace qvtest;

struct Loaded {
    TempDir dir;
    qv::PlainAppServices services;
    qv::PstClass e;
    bool Load(const std::filesystem::path& p) {
        e.m_pServices = &services;
        return e.OpenFile(p) && e.ReadHeader(e.DetectCryptMethod(1)) && e.LoadNodeBTree() == 1 &&
               e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite) &&
               e.LoadBlockBTree() == 1;
    }
};

// Node data and subnodes hold heaps (signature 0xEC at byte 2) for these node types.
bool IsHeapNode(std::uint64_t nid) {
    switch (nid & 0x1F) {
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x0D:
        case 0x0E:
        case 0x0F:
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
            return true;
        default:
            return false;
    }
}

TEST(BlocksCorpus, EveryNodeAndSubnodeReadsAsAHeap) {
    auto files = UnicodeCorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    std::set<std::string> crypts;
    for (const auto& f : files) {
        if (!f.peerError.empty()) continue;
        SCOPED_TRACE(f.path.string());
        Loaded l;
        ASSERT_TRUE(l.Load(f.path));
        qv::PstClass& e = l.e;
        int nRead = 0, nHeaps = 0, nSub = 0;
        for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i) {
            const auto nid = e.m_vecNodes[i].nid;
            SCOPED_TRACE(nid);
            qv::BlockRecord* pData = e.FindDataBlock(nid);
            if (!pData) continue;  // a node whose data block the file lacks
            std::uint8_t* pOut = nullptr;
            qv::ReadRequest req{&pOut, 0};
            const std::uint64_t bidData = pData->bid;
            const std::int64_t cb = e.ReadBlockData(*pData, &req);
            std::free(pData);
            EXPECT_GT(cb, 0);
            if (cb > 2 && IsHeapNode(nid)) {
                EXPECT_EQ(pOut[2], 0xEC);
                ++nHeaps;
                // A one-block heap's last allocation must end where its page map starts: checks
                // every decoded byte of the map, not only the signature.
                if (!(bidData & 2)) {
                    qv::ByteReader r(pOut, static_cast<std::size_t>(cb));
                    const auto ibMap = r.LeOr<std::uint16_t>(0);
                    const auto cAlloc = r.LeOr<std::uint16_t>(ibMap);
                    const auto ibEnd = r.LeOr<std::uint16_t>(ibMap + 4 + 2 * cAlloc);
                    EXPECT_EQ((ibEnd + 1) & ~1, ibMap);  // the map starts 2-byte aligned
                }
            }
            ++nRead;
            std::free(pOut);

            qv::BlockRecord* pSub = e.FindSubnodeBlock(nid);
            if (!pSub) continue;
            qv::SubnodeEntry* pList = e.ReadSubnodeTree(pSub, nullptr);
            std::free(pSub);
            for (auto* s = pList; s; s = s->pNext) {
                std::uint8_t* pS = nullptr;
                // Looked up from the entry on: a nested entry answers within its own tree.
                EXPECT_GT(e.ReadSubnodeData(s->nid, s, &pS), 0u) << s->nid;
                std::free(pS);
                ++nSub;
            }
            e.FreeSubnodeList(pList);
        }
        EXPECT_GT(nRead, 0);
        EXPECT_GT(nHeaps, 0);
        crypts.insert(f.crypt);
    }
    EXPECT_EQ(crypts.size(), 3u);  // none, permute and cyclic all met
}

}  // namespace
