// Room tests/reader/ndb/: tests of the node and block layer.
// The flat index answers as the ordered map it replaced: the same entries, lookups and
// order after any mix of rising, scattered and bulk inserts and erasures, including
// enough scattered keys to merge the side array into the main one many times over.
#include <gtest/gtest.h>

#include <algorithm>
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
        int nHigh = 0;  // percent of keys past 32 bits (held whole in their chunks)
    };
    const Case cases[] = {
        {"rising", 5000, 0, false},        {"scattered", 20000, 100, false},
        {"mostly rising", 20000, 10, false}, {"bulk", 20000, 100, true},
        {"tiny", 3, 100, false},
        {"some keys past 32 bits", 20000, 30, false, 2}, {"bulk, many past 32 bits", 20000, 100, true, 40},
    };
    // A key of the case's range, given a high half now and then.
    auto widen = [](std::uint64_t key, const Case& c, std::mt19937_64& rng) {
        if (static_cast<int>(rng() % 100) >= c.nHigh) return key;
        const std::uint64_t highs[] = {1, 0xE8, 0xFFFFFFFF};
        return key | (highs[rng() % 3] << 32);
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
            key = widen(key, c, rng);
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
            const std::uint64_t key = widen(rng() % (8 * c.cKeys + 200), c, rng);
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
            const std::uint64_t key = widen(rng() % (8 * c.cKeys + 200), c, rng);
            EXPECT_EQ(idx.erase(key), m.erase(key));
        }
        std::vector<std::uint64_t> batch;
        for (int i = 0; i < c.cKeys / 8; ++i) {
            const std::uint64_t key = widen(rng() % (8 * c.cKeys + 200), c, rng);
            batch.push_back(key);
            m.erase(key);
        }
        idx.EraseKeys(batch);
        for (int i = 0; i < c.cKeys / 4; ++i) {
            const std::uint64_t key = widen(rng() % (8 * c.cKeys + 200), c, rng);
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

// The keys of a chunk are held in 4 bytes each while they share their high half: a key
// past 32 bits makes its chunk hold keys whole only while it is there. A key that moves
// through many chunks (as an index's end marker does with every merge) leaves none of
// them whole behind it, and the keys read back right all along.
TEST(KeyArray, AChunkHoldsKeysWholeOnlyWhileAKeyPastThirtyTwoBitsIsInIt) {
    qv::KeyArray<4> keys;  // 16 keys a chunk
    std::vector<std::uint64_t> model;
    const std::uint64_t kMarker = 999999999999ULL;
    for (std::uint64_t k = 0; k < 100; ++k) {
        keys.push_back(4 * k + 4);
        model.push_back(4 * k + 4);
    }
    keys.push_back(kMarker);
    model.push_back(kMarker);
    EXPECT_EQ(keys.WideChunks(), 1u);
    // Ten merges from the back, as the index makes them: the marker moves up every time.
    for (int round = 0; round < 10; ++round) {
        const std::size_t a = keys.size();
        keys.resize(a + 16);
        model.resize(a + 16);
        for (std::size_t i = a + 16; i-- > a;) {
            keys.Set(i, keys[i - 16]);
            model[i] = model[i - 16];
        }
        for (std::size_t i = a - 1; i < a + 15; ++i) {
            keys.Set(i, 1000 + 100 * static_cast<std::uint64_t>(round) + i - a + 1);
            model[i] = 1000 + 100 * static_cast<std::uint64_t>(round) + i - a + 1;
        }
        std::sort(model.begin(), model.end());
        for (std::size_t i = 0; i < model.size(); ++i) keys.Set(i, model[i]);
        EXPECT_EQ(keys.WideChunks(), 1u) << round;
    }
    ASSERT_EQ(keys.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(keys[i], model[i]) << i;
    EXPECT_EQ(keys.LowerBound(kMarker), model.size() - 1);
    EXPECT_EQ(keys.LowerBound(kMarker + 1), model.size());
    EXPECT_TRUE(keys.Contains(kMarker));
    EXPECT_FALSE(keys.Contains(kMarker & 0xFFFFFFFFu));
    // Cut before the marker: nothing is held whole any more.
    keys.resize(keys.size() - 1);
    EXPECT_EQ(keys.WideChunks(), 0u);
    keys.erase(0);
    EXPECT_EQ(keys[0], model[1]);
}

}  // namespace

