// Room tests/platform/: tests of the stand-ins for the Windows services.
// Ranges worked on several threads and taken in order: the order and the results of a
// loop over the ranges, a bounded number of ranges in flight, and an early end (take
// answering false, a failing range) that ends the threads and reaches the caller in the
// loop's order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/ordered_ranges.h"

namespace {

struct Case {
    std::uint64_t begin, end, cbRange;
    unsigned nThreads;
};

class OrderedRanges : public ::testing::TestWithParam<Case> {};

TEST_P(OrderedRanges, TakesWhatALoopGivesInOrderWithFewInFlight) {
    const Case c = GetParam();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want;
    for (std::uint64_t b = c.begin; b < c.end; b += c.cbRange) want.emplace_back(b, std::min(c.end, b + c.cbRange));

    std::atomic<int> cInFlight{0}, cMost{0}, cStates{0};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
    qv::ForEachRangeInOrder(
        c.begin, c.end, c.cbRange, c.nThreads, [&] { return ++cStates; },
        [&](int&, std::uint64_t b, std::uint64_t e) {
            const int n = ++cInFlight;
            for (int m = cMost.load(); n > m && !cMost.compare_exchange_weak(m, n);) {
            }
            // Later ranges finish first now and then.
            std::this_thread::sleep_for(std::chrono::microseconds((b * 7919) % 300));
            return std::make_pair(b, e);
        },
        [&](std::uint64_t b, std::uint64_t e, std::pair<std::uint64_t, std::uint64_t>& r) {
            EXPECT_EQ(r, std::make_pair(b, e));
            got.push_back(r);
            --cInFlight;
            return true;
        });
    EXPECT_EQ(got, want);
    // The window of 3 ranges a thread (one more for the moment between a take and its count).
    EXPECT_LE(cMost.load(), static_cast<int>(3 * c.nThreads) + 1);
    EXPECT_LE(cStates.load(), static_cast<int>(c.nThreads));  // one state per thread
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderedRanges,
                         ::testing::Values(Case{0, 0, 10, 4},           // nothing
                                           Case{5, 6, 10, 8},           // one short range
                                           Case{0, 1000, 10, 1},        // one thread
                                           Case{3, 1000, 7, 3},         // the last range shorter
                                           Case{0, 4096, 16, 8},        // many ranges
                                           Case{100, 160, 20, 8}));     // fewer ranges than threads

// take answering false, and a range that fails, end the walk where a loop would: the
// ranges before are taken, none after; the failure reaches the caller.
TEST(OrderedRangesEnd, AFailureOrAStopEndsItInOrder) {
    for (unsigned nThreads : {1u, 3u, 8u}) {
        for (bool bThrow : {false, true}) {
            SCOPED_TRACE(std::to_string(nThreads) + (bThrow ? " throw" : " stop"));
            std::vector<std::uint64_t> taken;
            std::atomic<int> cWorked{0};
            auto run = [&] {
                qv::ForEachRangeInOrder(
                    0, 1000, 10, nThreads, [] { return 0; },
                    [&](int&, std::uint64_t b, std::uint64_t) {
                        ++cWorked;
                        if (bThrow && b >= 400) throw std::runtime_error("range " + std::to_string(b));
                        return b;
                    },
                    [&](std::uint64_t b, std::uint64_t, std::uint64_t& r) {
                        EXPECT_EQ(r, b);
                        if (b == 400) return false;
                        taken.push_back(b);
                        return true;
                    });
            };
            if (bThrow) {
                try {
                    run();
                    ADD_FAILURE() << "no exception";
                } catch (const std::runtime_error& x) {
                    EXPECT_STREQ(x.what(), "range 400");  // the first failure in order
                }
            } else {
                run();
            }
            ASSERT_EQ(taken.size(), 40u);
            for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], 10 * i);
            // Threads work ahead by a few ranges at most.
            EXPECT_LE(cWorked.load(), 41 + static_cast<int>(3 * nThreads));
        }
    }
}

}  // namespace
