// Room tests/reader/ndb/: tests of the node and block layer.
// The run array answers as a plain vector of the same values, whether the values come in
// long runs, short ones or none, and whatever is changed after it was appended.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "reader/ndb/run_array.h"

namespace {

void RunArrayExpectSame(const qv::RunArray<std::uint32_t>& a, const std::vector<std::uint32_t>& m) {
    ASSERT_EQ(a.size(), m.size());
    for (std::size_t i = 0; i < m.size(); ++i) ASSERT_EQ(a.Get(i), m[i]) << i;
}

TEST(RunArray, AnswersAsAVectorUnderAppendsAndChanges) {
    struct Case {
        const char* name;
        std::size_t cFirst;  // copies of the first value given to the constructor
        int nRunLength;      // mean run length of appended values
        int nChangePercent;  // steps that change a value instead of appending
        int cSteps;
    };
    const Case cases[] = {
        {"long runs", 0, 40, 0, 200000},  // spans many chunks of runs
        {"single values", 0, 1, 0, 5000},
        {"runs and changes", 0, 20, 10, 20000},
        {"mostly changes", 0, 3, 70, 20000},
        {"after a first run", 5, 10, 20, 5000},
        {"first run only", 9, 1, 100, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        qv::RunArray<std::uint32_t> a(c.cFirst, 0xFFFFFFFFu);
        std::vector<std::uint32_t> m(c.cFirst, 0xFFFFFFFFu);
        std::uint32_t value = 0;
        for (int step = 0; step < c.cSteps; ++step) {
            const bool bChange = !m.empty() && static_cast<int>(rng() % 100) < c.nChangePercent;
            if (bChange) {
                // Often back to what was there, or to a neighbour's value.
                const std::size_t i = rng() % m.size();
                const std::uint32_t v = rng() % 3 == 0 ? m[rng() % m.size()] : rng() % 50;
                a.Set(i, v);
                m[i] = v;
                continue;
            }
            if (static_cast<int>(rng() % static_cast<unsigned>(c.nRunLength)) == 0)
                value = rng() % 4 == 0 ? 0xFFFFFFFFu : value + 1;
            a.push_back(value);
            m.push_back(value);
        }
        RunArrayExpectSame(a, m);
        a.Release();
        EXPECT_EQ(a.size(), 0u);
        a.push_back(3);
        RunArrayExpectSame(a, {3});
    }
}

}  // namespace
