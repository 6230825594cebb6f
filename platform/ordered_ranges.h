#pragma once
// Room platform/: stand-ins for the Windows services.
// Work on the consecutive ranges of a span on several threads, with the results taken
// in order on the calling thread: a pass over a file made on every core, whose findings
// come back in file order as a loop over the ranges would give them.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace qv {

// The threads to use when asked for n: n itself, or one per core for 0.
inline unsigned ThreadsFor(unsigned n) {
    if (n != 0) return n;
    return std::max(1u, std::thread::hardware_concurrency());
}

// Cuts [begin, end) into ranges of cbRange bytes (the last may be shorter) and, for each,
// calls work(state, rangeBegin, rangeEnd) -> R on one of up to nThreads threads (state:
// one makeState() per thread, such as a read buffer), and take(rangeBegin, rangeEnd, R&)
// -> bool on the calling thread, range by range in order, until take answers false.
// A range's work may run before the ranges ahead of it are taken, but no more than
// cAheadPerThread ranges per thread are being worked on or waiting to be taken at once,
// so the memory held does not follow the span's size. An exception thrown by work
// reaches the caller when its range's turn comes, after every range before it was taken,
// as a loop over the ranges would raise it; one thrown by take reaches it at once. Either
// way, and when take answers false, the threads end after the range each is on. With one
// thread, or one range, everything runs on the calling thread.
template <class MakeState, class Work, class Take>
void ForEachRangeInOrder(std::uint64_t begin, std::uint64_t end, std::uint64_t cbRange, unsigned nThreads,
                         MakeState&& makeState, Work&& work, Take&& take, unsigned cAheadPerThread = 3) {
    if (end <= begin) return;
    cbRange = std::max<std::uint64_t>(cbRange, 1);
    const std::uint64_t cRanges = (end - begin - 1) / cbRange + 1;
    auto rangeAt = [&](std::uint64_t k, std::uint64_t& rb, std::uint64_t& re) {
        rb = begin + k * cbRange;
        re = std::min(end, rb + cbRange);
    };
    nThreads = static_cast<unsigned>(std::min<std::uint64_t>(std::max(nThreads, 1u), cRanges));
    if (nThreads == 1) {
        auto state = makeState();
        for (std::uint64_t k = 0; k < cRanges; ++k) {
            std::uint64_t rb = 0, re = 0;
            rangeAt(k, rb, re);
            auto r = work(state, rb, re);
            if (!take(rb, re, r)) return;
        }
        return;
    }

    using State = std::invoke_result_t<MakeState&>;
    using R = std::invoke_result_t<Work&, State&, std::uint64_t, std::uint64_t>;
    struct Slot {
        std::optional<R> result;
        std::exception_ptr error;
        bool bDone = false;
    };
    const std::uint64_t cWindow = static_cast<std::uint64_t>(nThreads) * std::max(cAheadPerThread, 1u);
    std::vector<Slot> slots(static_cast<std::size_t>(std::min(cWindow, cRanges)));
    std::mutex m;
    std::condition_variable cvWork, cvTake;
    std::uint64_t kClaim = 0, kTake = 0;
    bool bQuit = false;

    auto worker = [&] {
        std::optional<State> state;
        for (;;) {
            std::uint64_t k = 0;
            {
                std::unique_lock lock(m);
                cvWork.wait(lock, [&] { return bQuit || kClaim >= cRanges || kClaim < kTake + slots.size(); });
                if (bQuit || kClaim >= cRanges) return;
                k = kClaim++;
            }
            std::uint64_t rb = 0, re = 0;
            rangeAt(k, rb, re);
            std::optional<R> r;
            std::exception_ptr error;
            try {
                if (!state) state.emplace(makeState());
                r.emplace(work(*state, rb, re));
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(m);
            Slot& s = slots[static_cast<std::size_t>(k % slots.size())];
            s.result = std::move(r);
            s.error = error;
            s.bDone = true;
            if (k == kTake) cvTake.notify_one();
        }
    };

    // The threads are told to end and joined however the taking ends.
    struct Crew {
        std::mutex& m;
        std::condition_variable& cv;
        bool& bQuit;
        std::vector<std::thread> threads;
        ~Crew() {
            {
                std::lock_guard lock(m);
                bQuit = true;
            }
            cv.notify_all();
            for (std::thread& t : threads) t.join();
        }
    } crew{m, cvWork, bQuit, {}};
    crew.threads.reserve(nThreads);
    for (unsigned i = 0; i < nThreads; ++i) crew.threads.emplace_back(worker);

    for (std::uint64_t k = 0; k < cRanges; ++k) {
        std::optional<R> r;
        std::exception_ptr error;
        {
            std::unique_lock lock(m);
            Slot& s = slots[static_cast<std::size_t>(k % slots.size())];
            cvTake.wait(lock, [&] { return s.bDone; });
            r = std::move(s.result);
            error = s.error;
            s = Slot{};
            ++kTake;
        }
        cvWork.notify_one();  // one slot more for the threads to fill
        if (error) std::rethrow_exception(error);
        std::uint64_t rb = 0, re = 0;
        rangeAt(k, rb, re);
        if (!take(rb, re, *r)) return;
    }
}

}  // namespace qv
