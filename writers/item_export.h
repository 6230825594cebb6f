#pragma once
// Room writers/: one writer per output format, and the runner that writes many items.
// Exports and saves write items in parallel: items are independent, so each thread reads
// and writes its share with an engine of its own, attached to the engine that scanned the
// file (its file handle and buffers are its own; the indexes are the source's, read only).
// What each item becomes depends only on the item: its boundaries are seeded from its
// position, so any number of threads gives the same bytes as one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "reader/PstClass.h"

namespace qv {

struct ItemRunOptions {
    // Threads to use; 0: one per core. One thread runs on the source engine itself.
    unsigned nThreads = 0;
    // Makes the engine of each further thread (then attached to the source); empty: a
    // PstClass. An ANSI source needs its own kind.
    std::function<std::unique_ptr<PstClass>()> makeReader;
    // Mixed with each item's index into the seed of that item's boundaries.
    std::uint32_t nBoundarySeed = 0;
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

// The seed of item i's boundaries.
std::uint32_t ItemBoundarySeed(std::uint32_t nBase, std::size_t i);

}  // namespace qv
