// Room writers/: one writer per output format, and the runner that writes many items.
#include "writers/item_export.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "reader/ansi/Pst32Class.h"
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

unsigned ThreadCount(const ItemRunOptions& options, std::size_t cItems) {
    unsigned nThreads = options.nThreads ? options.nThreads : std::thread::hardware_concurrency();
    if (nThreads == 0) nThreads = 1;
    if (cItems < nThreads) nThreads = static_cast<unsigned>(cItems ? cItems : 1);
    return nThreads;
}

// The readers of the further threads; too few file handles or too little memory means
// fewer threads, never a failed run. Fewer than two: the source reads for itself.
std::vector<std::unique_ptr<PstClass>> AttachReaders(PstClass& source, unsigned nThreads,
                                                     const ItemRunOptions& options) {
    std::vector<std::unique_ptr<PstClass>> readers;
    if (nThreads < 2) return readers;
    source.PrepareSharedReads();
    for (unsigned t = 0; t < nThreads; ++t) {
        try {
            std::unique_ptr<PstClass> r;
            if (options.makeReader)
                r = options.makeReader();
            else if (source.HasAnsiText())
                r = std::make_unique<Pst32Class>(PstClass::AttachedReaderTag{});
            else
                r = std::make_unique<PstClass>(PstClass::AttachedReaderTag{});
            if (!r || !r->AttachToSource(source)) break;
            readers.push_back(std::move(r));
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    if (readers.size() < 2) readers.clear();
    return readers;
}

// The engines a run of cItems reads with: those given (as many as it has threads), else
// its own, attached now and held in *pOwn. None (a null pReaders): the source reads for
// itself.
struct RunSetup {
    ItemReaders* pReaders = nullptr;
    std::size_t nThreads = 0;
};

RunSetup RunReaders(PstClass& source, std::size_t cItems, const ItemRunOptions& options,
                    std::unique_ptr<ItemReaders>* pOwn) {
    const unsigned nThreads = ThreadCount(options, cItems);
    if (nThreads < 2) return {};
    ItemReaders* pReaders = options.pReaders;
    if (!pReaders || &pReaders->Source() != &source) {
        ItemRunOptions own = options;
        own.nThreads = nThreads;
        *pOwn = std::make_unique<ItemReaders>(source, own);
        pReaders = pOwn->get();
    }
    const std::size_t n = std::min<std::size_t>(pReaders->Count(), nThreads);
    if (n < 2) return {};
    return {pReaders, n};
}

}  // namespace

struct ItemReaders::Pool {
    std::mutex mutex;
    std::condition_variable cvStart, cvDone;
    std::vector<std::thread> threads;  // thread t reads with engine t
    const std::function<void(PstClass&)>* pWork = nullptr;
    std::uint64_t generation = 0;  // counts the runs started
    std::size_t nActive = 0;       // threads that take the current run
    std::size_t nRunning = 0;      // of them, those still in it
    bool bQuit = false;

    // A thread's life: each run it takes part in, then the end of the readers.
    void Serve(std::size_t t, PstClass& engine, std::uint64_t seen) {
        std::unique_lock lock(mutex);
        for (;;) {
            cvStart.wait(lock, [&] { return bQuit || generation != seen; });
            if (bQuit) return;
            seen = generation;
            if (t >= nActive) continue;
            const std::function<void(PstClass&)>& work = *pWork;
            lock.unlock();
            work(engine);
            lock.lock();
            if (--nRunning == 0) cvDone.notify_all();
        }
    }
};

ItemReaders::ItemReaders(PstClass& source, const ItemRunOptions& options)
    : m_source(source), m_engines(AttachReaders(source, ThreadCount(options, SIZE_MAX), options)) {}

ItemReaders::~ItemReaders() {
    if (!m_pool) return;
    {
        std::lock_guard lock(m_pool->mutex);
        m_pool->bQuit = true;
    }
    m_pool->cvStart.notify_all();
    for (std::thread& t : m_pool->threads) t.join();
}

std::size_t ItemReaders::Start(std::size_t n, const std::function<void(PstClass&)>& work) {
    n = std::min(n, m_engines.size());
    if (n == 0) return 0;
    if (!m_pool) {
        m_pool = std::make_unique<Pool>();
        m_pool->threads.reserve(m_engines.size());  // no reallocation while threads start
    }
    Pool& pool = *m_pool;
    std::size_t nStarted = 0;
    {
        std::lock_guard lock(pool.mutex);
        while (pool.threads.size() < n) {
            const std::size_t t = pool.threads.size();
            try {
                // It starts from this run's generation, so it takes only runs from here on.
                pool.threads.emplace_back(&Pool::Serve, &pool, t, std::ref(*m_engines[t]), pool.generation);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: those started share the work
            }
        }
        nStarted = std::min(n, pool.threads.size());
        if (nStarted == 0) return 0;
        pool.pWork = &work;
        pool.nActive = nStarted;
        pool.nRunning = nStarted;
        ++pool.generation;
    }
    pool.cvStart.notify_all();
    return nStarted;
}

void ItemReaders::Wait() {
    if (!m_pool) return;
    std::unique_lock lock(m_pool->mutex);
    m_pool->cvDone.wait(lock, [&] { return m_pool->nRunning == 0; });
}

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
    std::unique_ptr<ItemReaders> own;
    const RunSetup run = RunReaders(source, cItems, options, &own);
    if (!run.pReaders) {
        // One thread: the source reads for itself.
        for (std::size_t i = 0; i < cItems && services.IsProcessRunning(); ++i)
            outcomes[i] = RunOne(source, i, options.nBoundarySeed, job);
        return outcomes;
    }

    // Items go out one at a time from a shared counter, so a few large items do not leave
    // the other threads idle at the end.
    std::atomic<std::size_t> next{0};
    const std::function<void(PstClass&)> work = [&](PstClass& engine) {
        while (services.IsProcessRunning()) {
            const std::size_t i = next.fetch_add(1);
            if (i >= cItems) break;
            outcomes[i] = RunOne(engine, i, options.nBoundarySeed, job);
        }
    };
    if (run.pReaders->Start(run.nThreads, work) == 0) work(run.pReaders->Engine(0));
    run.pReaders->Wait();
    return outcomes;
}

namespace item_run_detail {

void RunInOrder(PstClass& source, std::size_t cItems, std::size_t cSlots,
                const std::function<bool(PstClass&, std::size_t, std::size_t)>& read,
                const std::function<bool(std::size_t, std::size_t, ItemOutcome)>& take,
                const ItemRunOptions& options) {
    const AppServices* pServices = source.m_pServices;
    auto running = [&] {
        if (options.keepRunning) return options.keepRunning();
        return !pServices || pServices->IsProcessRunning() != 0;
    };
    auto readOne = [&](PstClass& engine, std::size_t i) {
        return RunOne(engine, i, options.nBoundarySeed,
                      [&](PstClass& e, std::size_t item) { return read(e, item, item % cSlots); });
    };
    if (cItems == 0 || cSlots == 0) return;
    std::unique_ptr<ItemReaders> own;
    const RunSetup run = RunReaders(source, cItems, options, &own);

    // The threads read items from a shared counter, never more than cSlots ahead of the
    // item to be taken next; this thread takes them in order as they are ready.
    struct Shared {
        std::mutex mutex;
        std::condition_variable cvRead, cvTaken;
        std::size_t next = 0;   // the next item to read
        std::size_t taken = 0;  // items taken so far
        std::size_t awaited = SIZE_MAX;  // the item the taking sleeps for
        std::size_t wakeAt = 0;          // and the later one it would rather wake with
        std::size_t cReadersWaiting = 0;  // threads waiting for room in the window
        bool bStop = false;
        std::vector<ItemOutcome> outcomes;  // per slot; NotRun while not ready
    } sh;
    sh.outcomes.assign(cSlots, ItemOutcome::NotRun);
    // How many items a sleeping side waits for before it is woken: the taking, about one
    // per thread; the readers, once the window is full, a quarter of it. When the taking
    // is the slower side (writing an mbox file, say) the readers then sleep through many
    // items instead of being woken, all of them, every few items taken.
    const std::size_t burst = std::clamp<std::size_t>(run.nThreads, 1, std::max<std::size_t>(1, cSlots / 2));
    const std::size_t refill = std::max(burst, cSlots / 4);
    const std::function<void(PstClass&)> work = [&](PstClass& engine) {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(sh.mutex);
                if (!sh.bStop && sh.next < cItems && sh.next >= sh.taken + cSlots) {
                    // The window is full: wait until a part of it is free again, so the
                    // taking wakes the readers now and then, not once per item.
                    ++sh.cReadersWaiting;
                    sh.cvRead.wait(lock, [&] {
                        return sh.bStop || sh.next >= cItems || sh.next + refill <= sh.taken + cSlots;
                    });
                    --sh.cReadersWaiting;
                }
                if (sh.bStop || sh.next >= cItems) return;
                i = sh.next++;
            }
            const ItemOutcome outcome = readOne(engine, i);
            bool bWake = false;
            {
                std::lock_guard lock(sh.mutex);
                sh.outcomes[i % cSlots] = outcome;
                bWake = sh.awaited != SIZE_MAX && (i == sh.awaited || i == sh.wakeAt) &&
                        sh.outcomes[sh.awaited % cSlots] != ItemOutcome::NotRun &&
                        sh.outcomes[sh.wakeAt % cSlots] != ItemOutcome::NotRun;
            }
            // The taking is woken once the item it waits for and the one a thread's share
            // further on are both read, not for every item: a sleep and a wake per item
            // cost more than reading a summary.
            if (bWake) sh.cvTaken.notify_one();
        }
    };
    // Whatever ends the taking (the end, a stop, an exception from take), no thread reads on.
    struct Joiner {
        Shared& sh;
        ItemReaders* pReaders = nullptr;  // set once its threads have the work
        ~Joiner() {
            {
                std::lock_guard lock(sh.mutex);
                sh.bStop = true;
            }
            sh.cvRead.notify_all();
            if (pReaders) pReaders->Wait();
        }
    } joiner{sh};
    if (run.pReaders && run.pReaders->Start(run.nThreads, work) > 0) joiner.pReaders = run.pReaders;
    if (!joiner.pReaders) {
        // One thread: the source reads for itself, each item just before it is taken.
        for (std::size_t i = 0; i < cItems && running(); ++i) {
            const ItemOutcome outcome = readOne(source, i);
            // A stop during the read may have cut it short: the item is dropped, as those
            // the threads were reading are.
            if (!running() || !take(i, i % cSlots, outcome)) return;
        }
        return;
    }

    // A stop while the next item is still being read is seen within this time.
    constexpr auto kPoll = std::chrono::milliseconds(20);
    for (std::size_t i = 0; i < cItems; ++i) {
        const std::size_t slot = i % cSlots;
        ItemOutcome outcome = ItemOutcome::NotRun;
        for (;;) {
            if (!running()) return;
            std::unique_lock lock(sh.mutex);
            sh.awaited = i;
            sh.wakeAt = std::min({i + burst, cItems - 1, i + cSlots - 1});
            const bool bReady =
                sh.cvTaken.wait_for(lock, kPoll, [&] { return sh.outcomes[slot] != ItemOutcome::NotRun; });
            sh.awaited = SIZE_MAX;
            if (bReady) {
                outcome = sh.outcomes[slot];
                break;
            }
        }
        if (!running()) return;
        if (!take(i, slot, outcome)) return;
        bool bWakeReaders = false;
        {
            std::lock_guard lock(sh.mutex);
            sh.outcomes[slot] = ItemOutcome::NotRun;
            sh.taken = i + 1;
            bWakeReaders = sh.cReadersWaiting > 0 && sh.next + refill <= sh.taken + cSlots;
        }
        if (bWakeReaders) sh.cvRead.notify_all();
    }
}

}  // namespace item_run_detail

}  // namespace qv
