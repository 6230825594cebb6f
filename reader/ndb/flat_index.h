#pragma once
// Room reader/ndb/: the node and block layer.
// The node and block indexes: 64-bit keys to small numbers, held in flat sorted arrays
// instead of a tree node per entry, so that a large file's index costs its keys and values
// and no more, and a lookup is a binary search over contiguous memory.
//
// The main arrays are held in fixed-size chunks (chunked_array.h), so that growing never
// copies them and never holds two copies at once.
//
// Keys that arrive in rising order (a B-tree walk, a restored snapshot) are appended. A key
// that arrives out of order goes into a small sorted side array, merged into the main one
// when it grows past a bound, so that scattered inserts stay cheap without a tree. Bulk
// loads (the page scan) hand over all their new entries at once: one sort, one merge.
//
// Lookups never change the arrays, so any number of threads may look up at once while
// nobody inserts. Iteration visits the entries in key order, as the map it replaces did.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "reader/ndb/chunked_array.h"
#include "reader/ndb/key_array.h"

namespace qv {

// kShift: the main arrays' chunk size as a power of two (tests make it small).
template <class V, unsigned kShift = 16>
class FlatIndex {
    using Keys = KeyArray<kShift>;  // 4 bytes a key where the keys allow
    using Vals = ChunkedArray<V, kShift>;
    using SideKeys = std::vector<std::uint64_t>;
    using SideVals = std::vector<V>;

public:
    using key_type = std::uint64_t;
    using mapped_type = V;
    using value_type = std::pair<const std::uint64_t, V>;
    using size_type = std::size_t;

    // Walks both arrays in key order. Dereferencing gives the key and a reference to its
    // value, so it->second may be assigned through a non-const iterator.
    template <bool bConst>
    class Iter {
        using Owner = std::conditional_t<bConst, const FlatIndex, FlatIndex>;
        using Val = std::conditional_t<bConst, const V, V>;

    public:
        using value_type = FlatIndex::value_type;
        using reference = std::pair<const std::uint64_t, Val&>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        struct Arrow {
            reference r;
            const reference* operator->() const { return &r; }
        };

        Iter() = default;
        Iter(Owner* o, std::size_t i, std::size_t j) : m_o(o), m_i(i), m_j(j) {}
        operator Iter<true>() const { return Iter<true>(m_o, m_i, m_j); }

        reference operator*() const {
            if (InMain()) return reference{m_o->m_keys[m_i], m_o->m_vals[m_i]};
            return reference{m_o->m_sideKeys[m_j], m_o->m_sideVals[m_j]};
        }
        Arrow operator->() const { return Arrow{**this}; }
        Iter& operator++() {
            if (InMain()) ++m_i;
            else ++m_j;
            return *this;
        }
        Iter operator++(int) {
            Iter t = *this;
            ++*this;
            return t;
        }
        bool operator==(const Iter& x) const { return m_i == x.m_i && m_j == x.m_j; }

    private:
        bool InMain() const {
            if (m_j >= m_o->m_sideKeys.size()) return true;
            return m_i < m_o->m_keys.size() && m_o->m_keys[m_i] < m_o->m_sideKeys[m_j];
        }
        Owner* m_o = nullptr;
        std::size_t m_i = 0;
        std::size_t m_j = 0;
    };
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    FlatIndex() = default;
    FlatIndex(std::initializer_list<std::pair<std::uint64_t, V>> items) {
        for (const auto& [k, v] : items) try_emplace(k, v);
    }

    iterator begin() { return iterator(this, 0, 0); }
    iterator end() { return iterator(this, m_keys.size(), m_sideKeys.size()); }
    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, m_keys.size(), m_sideKeys.size()); }

    std::size_t size() const { return m_keys.size() + m_sideKeys.size(); }
    bool empty() const { return size() == 0; }
    // Gives the memory back: an index emptied after use should not keep a large file's
    // worth of capacity.
    void clear() {
        m_keys.Release();
        m_vals.Release();
        SideKeys().swap(m_sideKeys);
        SideVals().swap(m_sideVals);
    }

    const_iterator find(std::uint64_t key) const { return FindIn(this, key); }
    iterator find(std::uint64_t key) { return FindIn(this, key); }
    std::size_t count(std::uint64_t key) const { return find(key) == end() ? 0 : 1; }
    const V& at(std::uint64_t key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatIndex::at");
        return it->second;
    }
    V& operator[](std::uint64_t key) { return try_emplace(key, V{}).first->second; }

    // Enters key -> v unless the key is present; answers the entry and whether it is new.
    std::pair<iterator, bool> try_emplace(std::uint64_t key, V v) {
        const bool bAboveMain = m_keys.empty() || m_keys.back() < key;
        const bool bAboveSide = m_sideKeys.empty() || m_sideKeys.back() < key;
        if (bAboveMain && bAboveSide) {
            m_keys.push_back(key);
            m_vals.push_back(v);
            return {iterator(this, m_keys.size() - 1, m_sideKeys.size()), true};
        }
        if (iterator it = find(key); it != end()) return {it, false};
        const std::size_t j = static_cast<std::size_t>(
            std::lower_bound(m_sideKeys.begin(), m_sideKeys.end(), key) - m_sideKeys.begin());
        m_sideKeys.insert(m_sideKeys.begin() + static_cast<std::ptrdiff_t>(j), key);
        m_sideVals.insert(m_sideVals.begin() + static_cast<std::ptrdiff_t>(j), v);
        if (m_sideKeys.size() <= SideLimit())
            return {iterator(this, LowerMain(key), j), true};
        MergeSide();
        return {find(key), true};
    }
    std::pair<iterator, bool> emplace(std::uint64_t key, V v) { return try_emplace(key, v); }

    // Enters many entries at once: one sort and one merge. A key present already keeps its
    // value; the keys handed in are to be distinct (of repeats, one is kept).
    void InsertMany(std::vector<std::pair<std::uint64_t, V>> items) { InsertFrom(items); }
    // The same from a caller's array, which is left in no particular order (its memory is
    // the caller's to reuse).
    template <class A>
    void InsertFrom(std::vector<std::pair<std::uint64_t, V>, A>& items) {
        if (items.empty()) return;
        std::sort(items.begin(), items.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        MergeSide();
        // Drop repeats and keys already present, in place.
        std::size_t w = 0;
        for (std::size_t r = 0; r < items.size(); ++r) {
            if (w > 0 && items[w - 1].first == items[r].first) continue;
            if (m_keys.Contains(items[r].first)) continue;
            items[w++] = items[r];
        }
        items.resize(w);
        MergeFrom(items.size(), [&](std::size_t k) { return items[k].first; },
                  [&](std::size_t k) { return items[k].second; });
    }

    std::size_t erase(std::uint64_t key) {
        if (const std::size_t i = m_keys.LowerBound(key); i < m_keys.size() && m_keys[i] == key) {
            m_vals.erase(i);
            m_keys.erase(i);
            return 1;
        }
        if (auto it = std::lower_bound(m_sideKeys.begin(), m_sideKeys.end(), key);
            it != m_sideKeys.end() && *it == key) {
            m_sideVals.erase(m_sideVals.begin() + (it - m_sideKeys.begin()));
            m_sideKeys.erase(it);
            return 1;
        }
        return 0;
    }
    // Takes out every listed key in one pass over the arrays (the undo of a batch).
    void EraseKeys(std::vector<std::uint64_t> keys) {
        if (keys.empty()) return;
        std::sort(keys.begin(), keys.end());
        auto drop = [&keys](auto& ks, auto& vs, auto setKey) {
            std::size_t w = 0;
            for (std::size_t r = 0; r < ks.size(); ++r) {
                if (std::binary_search(keys.begin(), keys.end(), ks[r])) continue;
                setKey(w, ks[r]);
                vs[w] = vs[r];
                ++w;
            }
            ks.resize(w);
            vs.resize(w);
        };
        drop(m_keys, m_vals, [this](std::size_t i, std::uint64_t k) { m_keys.Set(i, k); });
        drop(m_sideKeys, m_sideVals, [this](std::size_t i, std::uint64_t k) { m_sideKeys[i] = k; });
    }

    friend bool operator==(const FlatIndex& a, const FlatIndex& b) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if ((*i).first != (*j).first || !((*i).second == (*j).second)) return false;
        return true;
    }

private:
    // Out-of-order keys held apart before a merge: a merge moves the whole main array, an
    // insert into the side array only the side, so the bound grows with the index.
    std::size_t SideLimit() const { return std::max<std::size_t>(1024, m_keys.size() / 512); }

    std::size_t LowerMain(std::uint64_t key) const { return m_keys.LowerBound(key); }

    template <class Self>
    static auto FindIn(Self* self, std::uint64_t key) {
        using It = std::conditional_t<std::is_const_v<Self>, const_iterator, iterator>;
        const std::size_t i = self->LowerMain(key);
        const std::size_t j = static_cast<std::size_t>(
            std::lower_bound(self->m_sideKeys.begin(), self->m_sideKeys.end(), key) -
            self->m_sideKeys.begin());
        if ((i < self->m_keys.size() && self->m_keys[i] == key) ||
            (j < self->m_sideKeys.size() && self->m_sideKeys[j] == key))
            return It(self, i, j);
        return It(self, self->m_keys.size(), self->m_sideKeys.size());
    }

    void MergeSide() {
        if (m_sideKeys.empty()) return;
        MergeFrom(m_sideKeys.size(), [this](std::size_t k) { return m_sideKeys[k]; },
                  [this](std::size_t k) { return m_sideVals[k]; });
        SideKeys().swap(m_sideKeys);
        SideVals().swap(m_sideVals);
    }

    // Merges n sorted entries whose keys are not in the main array into it, from the back,
    // in place: the main array grows once and no second copy of it is made.
    template <class KeyAt, class ValAt>
    void MergeFrom(std::size_t n, KeyAt keyAt, ValAt valAt) {
        if (n == 0) return;
        std::size_t a = m_keys.size();
        m_keys.resize(a + n);
        m_vals.resize(a + n);
        std::size_t w = a + n;
        std::size_t b = n;
        while (b > 0) {
            if (a > 0 && m_keys[a - 1] > keyAt(b - 1)) {
                --a;
                --w;
                m_keys.Set(w, m_keys[a]);
                m_vals[w] = m_vals[a];
            } else {
                --b;
                --w;
                m_keys.Set(w, keyAt(b));
                m_vals[w] = valAt(b);
            }
        }
    }

    Keys m_keys;
    Vals m_vals;
    SideKeys m_sideKeys;
    SideVals m_sideVals;
};

}  // namespace qv
