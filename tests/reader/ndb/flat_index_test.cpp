// Room tests/reader/ndb/: tests of the node and block layer.
// The flat index answers as the ordered map it replaced: the same entries, lookups and
// order after any mix of rising, scattered and bulk inserts and erasures, including
// enough scattered keys to merge the side array into the main one many times over.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "reader/ndb/flat_index.h"

namespace {

using Model = std::map<std::uint64_t, std::uint64_t>;

template <class Index>
void FlatIndexExpectSame(const Index& idx, const Model& m) {
    ASSERT_EQ(idx.size(), m.size());
    auto it = idx.begin();
    for (const auto& [k, v] : m) {
        ASSERT_NE(it, idx.end());
        EXPECT_EQ((*it).first, k);
        EXPECT_EQ((*it).second, v);
        ++it;
    }
    EXPECT_EQ(it, idx.end());
}

// The default chunk size, and chunks of 16 entries, so that the main array's chunk
// edges are crossed by every insert, merge and erasure.
template <class Index>
class FlatIndexTyped : public ::testing::Test {};
using Indexes = ::testing::Types<qv::FlatIndex<std::uint64_t>, qv::FlatIndex<std::uint64_t, 4>>;
TYPED_TEST_SUITE(FlatIndexTyped, Indexes);

TYPED_TEST(FlatIndexTyped, AnswersAsAnOrderedMapUnderEveryKindOfInsert) {
    using Index = TypeParam;
    struct Case {
        const char* name;
        int cKeys;
        int nScatter;  // percent of inserts out of order
        bool bBulk;
    };
    const Case cases[] = {
        {"rising", 5000, 0, false},        {"scattered", 20000, 100, false},
        {"mostly rising", 20000, 10, false}, {"bulk", 20000, 100, true},
        {"tiny", 3, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(7);
        Index idx;
        Model m;
        std::uint64_t next = 100;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> bulk;
        for (int i = 0; i < c.cKeys; ++i) {
            std::uint64_t key;
            if (static_cast<int>(rng() % 100) < c.nScatter) key = rng() % (8 * c.cKeys + 200);
            else key = next += 1 + rng() % 4;
            const std::uint64_t v = static_cast<std::uint64_t>(i) + 1;
            if (c.bBulk) {
                if (!m.count(key)) bulk.emplace_back(key, v);
                m.try_emplace(key, v);
                continue;
            }
            const auto [it, bNew] = idx.try_emplace(key, v);
            const auto [mit, mNew] = m.try_emplace(key, v);
            ASSERT_EQ(bNew, mNew);
            ASSERT_EQ(it->first, key);
            ASSERT_EQ(it->second, mit->second);
        }
        if (c.bBulk) {
            // Half entered one by one first: the bulk merge must respect what is present.
            for (std::size_t i = 0; i < bulk.size(); i += 2) idx.try_emplace(bulk[i].first, bulk[i].second);
            idx.InsertMany(bulk);
        }
        FlatIndexExpectSame(idx, m);
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t key = rng() % (8 * c.cKeys + 200);
            const auto it = idx.find(key);
            const auto mit = m.find(key);
            ASSERT_EQ(it == idx.end(), mit == m.end()) << key;
            if (mit != m.end()) {
                EXPECT_EQ(it->second, mit->second);
            }
            EXPECT_EQ(idx.count(key), m.count(key));
        }
        // Erasures one by one and as a batch, then more scattered inserts.
        for (int i = 0; i < c.cKeys / 8; ++i) {
            const std::uint64_t key = rng() % (8 * c.cKeys + 200);
            EXPECT_EQ(idx.erase(key), m.erase(key));
        }
        std::vector<std::uint64_t> batch;
        for (int i = 0; i < c.cKeys / 8; ++i) {
            const std::uint64_t key = rng() % (8 * c.cKeys + 200);
            batch.push_back(key);
            m.erase(key);
        }
        idx.EraseKeys(batch);
        for (int i = 0; i < c.cKeys / 4; ++i) {
            const std::uint64_t key = rng() % (8 * c.cKeys + 200);
            idx[key] = 5;
            m[key] = 5;
        }
        FlatIndexExpectSame(idx, m);
    }
}

TEST(FlatIndex, AtThrowsForAMissingKeyAndEqualityIgnoresHowEntriesCame) {
    using Index = qv::FlatIndex<std::uint64_t>;
    Index a{{5, 1}, {1, 2}, {9, 3}};
    Index b;
    b.try_emplace(1, 2);
    b.InsertMany({{9, 3}, {5, 1}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.at(9), 3u);
    EXPECT_THROW(a.at(4), std::out_of_range);
    b[9] = 4;
    EXPECT_FALSE(a == b);
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.find(5), a.end());
}

}  // namespace
