// Times the recovery scans against a plain sequential read of the same file, in one run.
//
//   qvbenchscans FILE [setting]     setting: 0 none, 1 permute (default: the header's)
//
// Prints, per phase, seconds, MB/s and the ratio to the sequential read (1.0 = as fast as
// reading the file), the processor time of the first page scan (its helper threads
// included), then the largest resident set of the process. The file is read once
// before timing so that every phase meets the same page cache, and each phase runs three
// times, the fastest counting, so that other work on the machine weighs less.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/bench_util.h"
#include "platform/app_services.h"
#include "platform/file.h"
#include "reader/PstClass.h"

using qvbench::Since;

namespace {

double ReadWhole(const std::filesystem::path& path, std::uint64_t& cb) {
    qv::File f;
    if (!f.Open(path, qv::File::Mode::ReadOnly)) return -1;
    std::vector<std::uint8_t> buf(std::size_t{4} << 20);
    const std::uint64_t len = f.Length();
    std::uint64_t sum = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t pos = 0; pos < len; pos += buf.size()) {
        f.ReadAt(pos, buf.data(), buf.size());
        sum += buf[0];
    }
    const double t = Since(t0);
    cb = len + (sum & 0);
    return t;
}


// Processor time of every thread of the process so far, user and system.
double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto sec = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return sec(ru.ru_utime) + sec(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvbenchscans FILE [setting]\n");
        return 2;
    }
    const std::filesystem::path path = argv[1];
    std::uint64_t cbFile = 0;
    if (ReadWhole(path, cbFile) < 0) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    double tRead = ReadWhole(path, cbFile);
    for (int i = 0; i < 2; ++i) tRead = std::min(tRead, ReadWhole(path, cbFile));
    const double mb = static_cast<double>(cbFile) / (1 << 20);
    auto report = [&](const char* phase, double t) {
        std::printf("%-14s %8.3f s %9.1f MB/s  ratio %.2f\n", phase, t, mb / t, tRead / t);
    };
    report("read", tRead);

    qv::PlainAppServices services;
    std::uint8_t setting = 0;
    {
        qv::PstClass probe;
        if (!probe.OpenFile(path)) return 1;
        setting =
            static_cast<std::uint8_t>(argc > 2 ? std::atoi(argv[2]) : probe.DetectCryptMethod(1));
    }

    constexpr int kRuns = 3;
    const qvbench::TempPath temp("qvbenchscans");
    std::unique_ptr<qv::PstClass> pAdv;
    // The first run is what the user waits for: its index is allocated and faulted in
    // afresh. Later runs reuse the memory the earlier ones freed and look faster.
    double tBest = 1e30, tFirst = 0, cpuFirst = 0;
    for (int i = 0; i < kRuns; ++i) {
        pAdv = std::make_unique<qv::PstClass>();
        pAdv->m_pServices = &services;
        pAdv->m_nFileType = 2;
        if (!pAdv->OpenFile(path) || temp.path.empty() ||
            !pAdv->m_fileTemp.Open(temp.path, qv::File::Mode::CreateReadWrite))
            return 1;
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        pAdv->ScanAllPages(setting);
        const double t = Since(t0);
        if (i == 0) {
            tFirst = t;
            cpuFirst = CpuSeconds() - cpu0;
        }
        tBest = std::min(tBest, t);
    }
    qv::PstClass& adv = *pAdv;
    report("page scan", tFirst);
    // The scan reads on helper threads: the wall time is what the user waits for, the
    // processor time (all threads) what it costs the machine.
    std::printf("  cpu          %8.3f s\n", cpuFirst);
    report("  best rerun", tBest);
    std::printf("               nodes %zu, blocks %lld\n", adv.m_vecNodes.size() - 1,
                static_cast<long long>(adv.m_llBlockRecordCount - 1));

    // The missing-block search over the whole file: a thousand message blocks taken out
    // of the index, and one block that is nowhere, so that the search cannot stop early.
    std::vector<std::uint64_t> taken;
    for (const qv::NodeRecord& n : adv.m_vecNodes) {
        if (qv::PstClass::GetNidType(n.nid) != 4 || taken.size() >= 1000) continue;
        if (adv.m_mapBlockIndex.erase(qv::PstClass::BlockKey(n.bidData))) {
            adv.m_mapMissingBlocks.emplace(n.bidData, 1);
            taken.push_back(n.bidData);
        }
    }
    tBest = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        // Each run looks for the same blocks: a found one is taken out again.
        for (std::uint64_t bid : taken) {
            adv.m_mapBlockIndex.erase(qv::PstClass::BlockKey(bid));
            adv.m_mapMissingBlocks.emplace(bid, 1);
        }
        adv.m_mapBlockIndex.erase(qv::PstClass::kIndexSentinel);
        adv.m_mapMissingBlocks.emplace(0x7FFFFFFFFFFFFFF0ULL, 1);
        const auto t0 = std::chrono::steady_clock::now();
        adv.ScanForMissingBlocks();
        tBest = std::min(tBest, Since(t0));
    }
    report("missing blocks", tBest);
    std::size_t cFound = 0;
    for (std::uint64_t bid : taken) cFound += adv.LookupBlock(bid) ? 1 : 0;
    std::printf("               found %zu of %zu\n", cFound, taken.size());

    std::vector<qv::DeepScanHit> hits;
    tBest = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        qv::PstClass deep;
        deep.m_pServices = &services;
        if (!deep.OpenFile(path)) return 1;
        const auto t0 = std::chrono::steady_clock::now();
        hits = deep.CarvePropertyContexts(setting);
        tBest = std::min(tBest, Since(t0));
    }
    report("carving", tBest);
    std::printf("               heaps %zu\n", hits.size());

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("max resident   %.1f MB\n", static_cast<double>(ru.ru_maxrss) / 1024);
    return 0;
}
