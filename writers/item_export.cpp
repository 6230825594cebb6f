// Room writers/: one writer per output format, and the runner that writes many items.
#include "writers/item_export.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "writers/mime/mime_header.h"

namespace qv {
namespace {

ItemOutcome RunOne(PstClass& engine, std::size_t i, std::uint32_t nBase,
                   const std::function<bool(PstClass&, std::size_t)>& job) {
    ScopedMimeBoundarySeed seed(ItemBoundarySeed(nBase, i));
    try {
        return job(engine, i) ? ItemOutcome::Done : ItemOutcome::Failed;
    } catch (const FileError&) {
        return ItemOutcome::Failed;
    } catch (const std::bad_alloc&) {
        return ItemOutcome::Failed;
    }
}

}  // namespace

std::uint32_t ItemBoundarySeed(std::uint32_t nBase, std::size_t i) {
    // splitmix64 of base and index: neighbouring items get unrelated seeds.
    std::uint64_t z = (static_cast<std::uint64_t>(nBase) << 32) ^ static_cast<std::uint64_t>(i);
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
}

std::vector<ItemOutcome> RunItemsInParallel(PstClass& source, std::size_t cItems,
                                            const std::function<bool(PstClass&, std::size_t)>& job,
                                            const ItemRunOptions& options) {
    std::vector<ItemOutcome> outcomes(cItems, ItemOutcome::NotRun);
    AppServices& services = *source.m_pServices;
    unsigned nThreads = options.nThreads ? options.nThreads : std::thread::hardware_concurrency();
    if (nThreads == 0) nThreads = 1;
    if (cItems < nThreads) nThreads = static_cast<unsigned>(cItems ? cItems : 1);

    // The readers of the further threads; too few file handles or too little memory
    // means fewer threads, never a failed run.
    std::vector<std::unique_ptr<PstClass>> readers;
    if (nThreads > 1) {
        source.PrepareSharedReads();
        for (unsigned t = 0; t < nThreads; ++t) {
            try {
                std::unique_ptr<PstClass> r =
                    options.makeReader ? options.makeReader() : std::make_unique<PstClass>();
                if (!r || !r->AttachToSource(source)) break;
                readers.push_back(std::move(r));
            } catch (const std::bad_alloc&) {
                break;
            }
        }
    }
    if (readers.size() < 2) {
        // One thread: the source reads for itself.
        for (std::size_t i = 0; i < cItems && services.IsProcessRunning(); ++i)
            outcomes[i] = RunOne(source, i, options.nBoundarySeed, job);
        return outcomes;
    }

    // Items go out one at a time from a shared counter, so a few large items do not leave
    // the other threads idle at the end.
    std::atomic<std::size_t> next{0};
    auto work = [&](PstClass& engine) {
        while (services.IsProcessRunning()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= cItems) break;
            outcomes[i] = RunOne(engine, i, options.nBoundarySeed, job);
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(readers.size());
    try {
        for (auto& r : readers) threads.emplace_back(work, std::ref(*r));
    } catch (const std::system_error&) {
        // No more threads to be had: those started share the work.
    }
    if (threads.empty()) work(*readers.front());
    for (std::thread& t : threads) t.join();
    return outcomes;
}

}  // namespace qv
