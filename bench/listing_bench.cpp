// The item grid's listings without the window: every folder of a file listed as the
// Standard and Advanced results list a clicked folder, and Deep mode's list of carved
// items, each on one thread and on several; the rows of both runs are compared.
//
//   qvbenchlisting FILE [--threads N] [--runs R] [--deep]
//
// Prints, per listing, the best wall time of R runs on one thread and on N (default:
// every core), the ratio, the rows listed and whether both gave the same rows; with --deep
// also whether the carving found every XBLOCK's data blocks, how many times the hits
// were searched for them, and how long that search takes after a snapshot load.
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "app/browse/folder_listing_worker.h"
#include "app/scan/scan_engine.h"
#include "app/scan/scan_tree.h"
#include "bench/bench_util.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"

using namespace qv;
using namespace qv::ui;

namespace {

// FNV-1a over everything a row shows, in row order.
struct RowHash {
    std::uint64_t h = 1469598103934665603ULL;
    std::int64_t cRows = 0;
    void Add(std::uint64_t v) { h = (h ^ v) * 1099511628211ULL; }
    void Add(const QString& s) {
        for (QChar c : s) Add(c.unicode());
        Add(0x10000);
    }
    void Add(const CGridRow& r) {
        for (const CGridCell& c : r.cells) {
            Add(c.text);
            Add(static_cast<std::uint64_t>(c.icon));
        }
        Add(static_cast<std::uint64_t>(r.datum));
        Add(static_cast<std::uint64_t>(r.timeKey));
        ++cRows;
    }
};

class CountingHost : public IListingHost {
public:
    explicit CountingHost(RowHash& hash) : m_hash(hash) {}
    bool IsProcessRunning() const override { return true; }
    void Status(const QString&) override {}
    void Log(const QString&) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
    void ShowProgress(bool) override {}
    void AppendRows(std::vector<CGridRow> rows) override {
        for (const CGridRow& r : rows) m_hash.Add(r);
    }
    CShownRows ShownRows() override { return {}; }
    void PreviewFirstRow(const CGridRow&, int) override {}

private:
    RowHash& m_hash;
};

class DeepHost : public IScanHost {
public:
    bool IsProcessRunning() const override { return true; }
    bool IsStopRequested() const override { return false; }
    void Log(const QString&) override {}
    void Status(const QString&) override {}
    void Notice(const QString&) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
    void HideProgress() override {}
    QString WorkFolder() override { return {}; }
    void HoldWorkFile(const std::filesystem::path&) override {}
    void ReleaseWorkFile(const std::filesystem::path&) override {}
    void ScanFinished(ScanOutcome) override {}
};

class DeepViews : public IScanViews {
public:
    explicit DeepViews(RowHash& hash) : m_hash(hash) {}
    void ClearViews() override {}
    void ResetFolderCounters() override {}
    ScanTreeItem InsertTopItem(const QString&, CTreeItemData, bool) override { return 1; }
    ScanTreeItem InsertFirstChild(ScanTreeItem, const QString&, CTreeItemData, bool, bool) override { return 2; }
    void AddFolderSubtree(ScanTreeItem, std::int64_t) override {}
    void ExpandItem(ScanTreeItem) override {}
    void ShowTree() override {}
    void EnsureVisible(ScanTreeItem) override {}
    std::int64_t FolderItemCount() override { return 0; }
    void AppendCarvedRows(const std::vector<CCarvedRow>& rows) override {
        // The grid makes its rows from the summaries as the listing does.
        for (const CCarvedRow& r : rows) m_hash.Add(MakeGridRow(r.summary, r.hitIndex));
    }
    std::int64_t ItemRowCount() override { return m_hash.cRows; }

private:
    RowHash& m_hash;
};

struct Timed {
    double best = 1e100;
    RowHash hash;
};

// Runs list(threads, hash) R times and keeps the best time and the first run's rows.
Timed Measure(int nRuns, unsigned nThreads, const std::function<void(unsigned, RowHash&)>& list) {
    Timed t;
    for (int r = 0; r < nRuns; ++r) {
        RowHash hash;
        const auto t0 = std::chrono::steady_clock::now();
        list(nThreads, hash);
        t.best = std::min(t.best, qvbench::Since(t0));
        if (r == 0) t.hash = hash;
    }
    return t;
}

void Report(const char* what, const Timed& one, const Timed& many, unsigned nThreads) {
    std::printf("%-18s 1 thread %7.3f s   %2u threads %7.3f s   x%.2f   rows %lld  %s\n", what, one.best,
                nThreads, many.best, one.best / many.best, static_cast<long long>(one.hash.cRows),
                one.hash.h == many.hash.h && one.hash.cRows == many.hash.cRows ? "same rows" : "ROWS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvbenchlisting FILE [--threads N] [--runs R] [--deep]\n");
        return 2;
    }
    unsigned nThreads = std::thread::hardware_concurrency();
    int nRuns = 3;
    bool bDeep = false;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            nThreads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            nRuns = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--deep"))
            bDeep = true;
    }
    PlainAppServices services;
    PstClass e;
    e.m_pServices = &services;
    e.m_nFileType = 2;
    char* openArgs[] = {argv[0], argv[1]};
    if (!qvbench::OpenWithSetting(e, 2, openArgs)) return 1;

    if (bDeep) {
        CPstScanEngine scan(e, {});
        const auto t0 = std::chrono::steady_clock::now();
        const std::size_t cHits = scan.CarveItemHeaps(e.m_nCryptSetting);
        std::printf("deep: %zu hits carved in %.3f s%s\n", cHits, qvbench::Since(t0),
                    e.m_bCarvedBlocksSearched ? "; every XBLOCK's data blocks found" : "");
        auto list = [&](unsigned n, RowHash& hash) {
            CPstScanEngine reading(e, {});
            reading.SetReadThreads(n);
            DeepHost host;
            DeepViews views(hash);
            ListCarvedItems(reading, views, host, cHits, true);
        };
        Report("deep list", Measure(nRuns, 1, list), Measure(nRuns, nThreads, list), nThreads);
        // Each search reads every hit once more before the readers start.
        std::printf("searches for XBLOCK data blocks: %u\n", e.m_cCarvedBlockSearches);
        // A Deep result loaded from a snapshot has the hits but not the carving's map of
        // XBLOCK data blocks: its first parallel list makes the search first.
        PstClass restored;
        restored.m_pServices = &services;
        restored.m_nFileType = 2;
        if (!restored.OpenFile(argv[1])) return 1;
        restored.m_llFileSize = e.m_llFileSize;
        restored.m_b4KPages = e.m_b4KPages;
        restored.SetCryptMethod(e.CryptMethod());
        restored.m_vecCarvedHeaps = e.m_vecCarvedHeaps;
        const auto t1 = std::chrono::steady_clock::now();
        restored.SearchCarvedBlocks();
        std::printf("search after a snapshot load: %.3f s, %zu data blocks found (the carving: %zu)\n",
                    qvbench::Since(t1), restored.m_mapCarvedBlocks.size(), e.m_mapCarvedBlocks.size());
        return 0;
    }

    qvbench::TempPath records;
    if (records.path.empty() || !e.m_fileTemp.Open(records.path, File::Mode::CreateReadWrite) ||
        e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) {
        std::fprintf(stderr, "the file's indexes cannot be loaded\n");
        return 1;
    }
    e.m_vecNodes = e.BuildFolderTree();
    std::vector<std::int64_t> folders;
    for (std::size_t i = 0; i < e.m_vecNodes.size(); ++i)
        if (PstClass::GetNidType(e.m_vecNodes[i].nid) == 2) folders.push_back(static_cast<std::int64_t>(i));
    std::printf("standard: %zu folder records\n", folders.size());
    auto list = [&](unsigned n, RowHash& hash) {
        for (std::int64_t f : folders) {
            CountingHost host(hash);
            CFolderListingWorker worker(e, host, QStringLiteral("F"), f, 0);
            worker.SetThreads(n);
            worker.Run();
        }
    };
    Report("folder listings", Measure(nRuns, 1, list), Measure(nRuns, nThreads, list), nThreads);
    return 0;
}
