#pragma once
// Room writers/: one writer per output format, and the runner that writes many items.
// Exports and saves write items in parallel: items are independent, so each thread reads
// and writes its share with an engine of its own, attached to the engine that scanned the
// file (its file handle and buffers are its own; the indexes are the source's, read only).
// What each item becomes depends only on the item: its boundaries are seeded from its
// position, so any number of threads gives the same bytes as one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "reader/PstClass.h"

namespace qv {

class ItemReaders;

struct ItemRunOptions {
    // Threads to use; 0: one per core. One thread runs on the source engine itself.
    unsigned nThreads = 0;
    // Engines attached before to this run's source, for several runs in turn; null: the
    // run makes its own (makeReader) and lets go of them at its end. A run uses no more of
    // them than it has threads.
    ItemReaders* pReaders = nullptr;
    // Makes the engine of each further thread (then attached to the source); empty: one of
    // the source's kind (the ANSI engine beside an ANSI source).
    std::function<std::unique_ptr<PstClass>()> makeReader;
    // Mixed with each item's index into the seed of that item's boundaries.
    std::uint32_t nBoundarySeed = 0;
    // RunItemsInOrder only: asked on the calling thread before each item is taken and while
    // it waits for one; false stops the run. Empty: the source's services. It need not be
    // safe to call from other threads.
    std::function<bool()> keepRunning;
    // RunItemsInOrder only: how many items may be read ahead of the one taken next (the
    // results held at once); 0: kDefaultWindow.
    std::size_t nWindow = 0;
    static constexpr std::size_t kDefaultWindow = 4096;
};

// Engines attached to a source, made once for several runs (a save runs one per folder),
// each with a thread of its own that waits between runs: opening the file, setting up an
// engine and starting a thread per reader are then paid once, not per run.
// The source must outlive them and must not change while they are held. Fewer than two
// (one thread, or too few file handles): none, and the runs read with the source itself.
class ItemReaders {
public:
    ItemReaders(PstClass& source, const ItemRunOptions& options);
    ~ItemReaders();
    ItemReaders(const ItemReaders&) = delete;
    ItemReaders& operator=(const ItemReaders&) = delete;

    PstClass& Source() const { return m_source; }
    std::size_t Count() const { return m_engines.size(); }
    PstClass& Engine(std::size_t i) const { return *m_engines[i]; }

    // Runs work(Engine(t)) on the threads of the first n engines (started when first
    // needed) and returns at once; Wait returns once each has returned. Answers how many
    // threads took the work: fewer when no more threads could be started, 0 when none.
    // One run at a time; work must not throw.
    std::size_t Start(std::size_t n, const std::function<void(PstClass&)>& work);
    void Wait();

private:
    struct Pool;
    PstClass& m_source;
    std::vector<std::unique_ptr<PstClass>> m_engines;
    std::unique_ptr<Pool> m_pool;
};

enum class ItemOutcome : std::int8_t { NotRun = -1, Failed = 0, Done = 1 };

// Calls job(engine, i) once for each i in 0 .. cItems-1, spread over the threads, each
// call with the boundary generator seeded for item i. A job answering false, or raising
// FileError or bad_alloc, counts as failed. Once the source's services report the job
// stopped no further item starts; those under way finish, so no output is left half
// written. Answers the outcome of every item, in item order. The source must not be
// changed while this runs.
std::vector<ItemOutcome> RunItemsInParallel(PstClass& source, std::size_t cItems,
                                            const std::function<bool(PstClass&, std::size_t)>& job,
                                            const ItemRunOptions& options = {});

// Reads items on every core and takes them in item order on the calling thread, as they
// come: a list shown or written while it is read keeps the one-thread order, and its first
// items are there at once. read(engine, i, result) runs on the threads (as job does above:
// an exception other than FileError or bad_alloc must not leave it); take(i, result,
// outcome) then runs on the calling thread for i = 0, 1, ... in turn, result being what
// read left (a default T when it failed). take answering false, or keepRunning turning
// false, stops the run: no further item starts or is taken, those under way finish and
// are dropped. An exception from take stops the run likewise and goes on to the caller.
template <class T>
void RunItemsInOrder(PstClass& source, std::size_t cItems,
                     const std::function<void(PstClass&, std::size_t, T&)>& read,
                     const std::function<bool(std::size_t, T&, ItemOutcome)>& take,
                     const ItemRunOptions& options = {});

// The seed of item i's boundaries.
std::uint32_t ItemBoundarySeed(std::uint32_t nBase, std::size_t i);

namespace item_run_detail {
// RunItemsInOrder without the result type: the results live in cSlots slots owned by the
// caller, item i's in slot i % cSlots.
void RunInOrder(PstClass& source, std::size_t cItems, std::size_t cSlots,
                const std::function<bool(PstClass&, std::size_t, std::size_t)>& read,
                const std::function<bool(std::size_t, std::size_t, ItemOutcome)>& take,
                const ItemRunOptions& options);
}  // namespace item_run_detail

template <class T>
void RunItemsInOrder(PstClass& source, std::size_t cItems,
                     const std::function<void(PstClass&, std::size_t, T&)>& read,
                     const std::function<bool(std::size_t, T&, ItemOutcome)>& take,
                     const ItemRunOptions& options) {
    std::vector<T> results(std::min(cItems, options.nWindow ? options.nWindow : ItemRunOptions::kDefaultWindow));
    item_run_detail::RunInOrder(
        source, cItems, results.size(),
        [&](PstClass& engine, std::size_t i, std::size_t slot) {
            read(engine, i, results[slot]);
            return true;
        },
        [&](std::size_t i, std::size_t slot, ItemOutcome outcome) {
            if (outcome != ItemOutcome::Done) results[slot] = T{};
            const bool bGoOn = take(i, results[slot], outcome);
            results[slot] = T{};  // what was taken is let go of before the slot is read into again
            return bGoOn;
        },
        options);
}

}  // namespace qv
