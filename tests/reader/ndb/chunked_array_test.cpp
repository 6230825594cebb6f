// Room tests/reader/ndb/: tests of the node and block layer.
// The chunked array holds what a vector would after any mix of appends, growths, shrinks
// and erasures across chunk edges, and its search answers as std::lower_bound on the same
// sorted elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "reader/ndb/chunked_array.h"

namespace {

template <class A>
void ExpectSame(const A& a, const std::vector<std::uint64_t>& m) {
    ASSERT_EQ(a.size(), m.size());
    ASSERT_EQ(a.empty(), m.empty());
    for (std::size_t i = 0; i < m.size(); ++i) ASSERT_EQ(a[i], m[i]) << i;
    if (!m.empty()) {
        EXPECT_EQ(a.back(), m.back());
    }
}

// Chunks of 8 elements, so that every operation crosses many chunk edges.
using ChunkedArraySmall = qv::ChunkedArray<std::uint64_t, 3>;

TEST(ChunkedArray, HoldsWhatAVectorHoldsUnderEveryMixOfChanges) {
    struct Case {
        const char* name;
        int cSteps;
        int nPush, nGrow, nShrink, nErase;  // weights of each change
    };
    const Case cases[] = {
        {"appends only", 300, 1, 0, 0, 0},
        {"growths and shrinks", 400, 0, 3, 2, 0},
        {"everything", 2000, 6, 2, 1, 1},
        {"mostly erasures", 600, 3, 1, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(11);
        ChunkedArraySmall a;
        std::vector<std::uint64_t> m;
        const int total = c.nPush + c.nGrow + c.nShrink + c.nErase;
        for (int step = 0; step < c.cSteps; ++step) {
            int pick = static_cast<int>(rng() % static_cast<unsigned>(total));
            const std::uint64_t v = rng();
            if ((pick -= c.nPush) < 0) {
                a.push_back(v);
                m.push_back(v);
            } else if ((pick -= c.nGrow) < 0) {
                const std::size_t n = m.size() + rng() % 30;  // up to several chunks at once
                a.resize(n, v);
                m.resize(n, v);
            } else if ((pick -= c.nShrink) < 0) {
                const std::size_t n = m.empty() ? 0 : rng() % (m.size() + 1);
                a.resize(n);
                m.resize(n);
            } else if (!m.empty()) {
                const std::size_t i = rng() % m.size();
                a.erase(i);
                m.erase(m.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if (step % 50 == 0) ExpectSame(a, m);
            // Writes through the index land where the vector's do.
            if (!m.empty()) {
                const std::size_t i = rng() % m.size();
                a[i] = m[i] = v ^ 1;
            }
        }
        ExpectSame(a, m);
        a.Release();
        EXPECT_TRUE(a.empty());
        a.push_back(4);
        ExpectSame(a, {4});
    }
}

TEST(ChunkedArray, LowerBoundAnswersAsTheStandardSearch) {
    // Sizes on and around chunk edges, with repeated values that span chunks.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 63u, 64u, 65u, 300u}) {
        SCOPED_TRACE(n);
        ChunkedArraySmall a;
        std::vector<std::uint64_t> m;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t v = 10 + (i / 5) * 3;  // runs of five equal values
            a.push_back(v);
            m.push_back(v);
        }
        for (std::uint64_t q = 0; q < 10 + (n / 5 + 2) * 3; ++q) {
            const auto want = static_cast<std::size_t>(std::lower_bound(m.begin(), m.end(), q) - m.begin());
            EXPECT_EQ(a.LowerBound(q), want) << q;
            EXPECT_EQ(a.Contains(q), std::binary_search(m.begin(), m.end(), q)) << q;
        }
    }
}

TEST(ChunkedArray, ConstructsFilledAndKeepsFullChunksAtTheDefaultSize) {
    qv::ChunkedArray<std::uint32_t> a(200000, 7u);  // four chunks of the default size
    ASSERT_EQ(a.size(), 200000u);
    EXPECT_EQ(a[0], 7u);
    EXPECT_EQ(a[199999], 7u);
    a[131072] = 3;  // the first element of the third chunk
    a.resize(131073);
    EXPECT_EQ(a.back(), 3u);
    a.push_back(9);
    EXPECT_EQ(a[131073], 9u);
    EXPECT_EQ(a.size(), 131074u);
}

}  // namespace
