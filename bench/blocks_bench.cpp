// Times a Standard open's index loads and a read of every node's data and subnodes.
//
//   qvbenchblocks FILE [setting]     setting: 0 none, 1 permute, 2 cyclic, 3 4 KB layout
//
// With the permanent node lookup, reading all M nodes of an N-node file costs
// O(M log N); a linear scan per node would make it O(N·M).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bench/bench_util.h"
#include "reader/PstClass.h"

using qvbench::Since;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvbenchblocks FILE [setting]\n");
        return 2;
    }
    qv::PstClass e;
    if (!qvbench::OpenWithSetting(e, argc, argv)) return 1;
    const qvbench::TempPath temp;
    if (temp.path.empty()) return 1;
    auto t0 = std::chrono::steady_clock::now();
    const int nNode = e.LoadNodeBTree();
    const double tNode = Since(t0);
    if (!e.m_fileTemp.Open(temp.path, qv::File::Mode::CreateReadWrite)) return 1;
    t0 = std::chrono::steady_clock::now();
    const int nBlock = e.LoadBlockBTree();
    const double tBlock = Since(t0);

    t0 = std::chrono::steady_clock::now();
    std::uint64_t cbData = 0, cSub = 0, cFailed = 0;
    for (std::size_t i = 1; i < e.m_vecNodes.size(); ++i) {
        const std::uint64_t nid = e.m_vecNodes[i].nid;
        if (qv::BlockRecord* p = e.FindDataBlock(nid)) {
            std::uint8_t* pOut = nullptr;
            qv::ReadRequest req{&pOut, 0};
            const std::int64_t cb = e.ReadBlockData(*p, &req);
            if (cb > 0) cbData += static_cast<std::uint64_t>(cb); else ++cFailed;
            std::free(pOut);
            std::free(p);
        }
        if (qv::BlockRecord* p = e.FindSubnodeBlock(nid)) {
            qv::SubnodeEntry* pList = e.ReadSubnodeTree(p, nullptr);
            std::free(p);
            for (auto* s = pList; s; s = s->pNext) {
                std::uint8_t* pOut = nullptr;
                cbData += e.ReadSubnodeData(s->nid, pList, &pOut);
                std::free(pOut);
                ++cSub;
            }
            e.FreeSubnodeList(pList);
        }
    }
    const double tRead = Since(t0);
    std::printf("nodes %zu (load %d, %.3f s), blocks %lld (load %d, %.3f s)\n",
                e.m_vecNodes.size(), nNode, tNode,
                static_cast<long long>(e.m_llBlockRecordCount - 1), nBlock, tBlock);
    std::printf("read %llu bytes of node data and %llu subnodes in %.3f s (%llu failed)\n",
                static_cast<unsigned long long>(cbData), static_cast<unsigned long long>(cSub), tRead,
                static_cast<unsigned long long>(cFailed));
    return 0;
}
