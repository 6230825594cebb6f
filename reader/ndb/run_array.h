#pragma once
// Room reader/ndb/: the node and block layer.
// An array of small values that come in long runs of equal ones, held as its runs: the
// page scan notes, for every record it enters, the leaf page the record came from, and
// the records of one page are entered one after another. A value per record would cost
// four bytes per block of the file; the runs cost about eight bytes per leaf page.
// Values changed after they were appended (a later copy of a record that wins) are held
// apart, one entry each, so that a change never splits or moves the runs.
#include <cstddef>
#include <cstdint>

#include "reader/ndb/chunked_array.h"
#include "reader/ndb/flat_index.h"

namespace qv {

template <class V>
class RunArray {
public:
    RunArray() = default;
    // n copies of v: one run.
    RunArray(std::size_t n, V v) {
        if (n == 0) return;
        m_starts.push_back(0);
        m_vals.push_back(v);
        m_size = n;
    }

    std::size_t size() const { return m_size; }

    void push_back(V v) {
        if (m_size == 0 || !(m_vals.back() == v)) {
            m_starts.push_back(m_size);
            m_vals.push_back(v);
        }
        ++m_size;
    }

    // The value at i < size().
    V Get(std::size_t i) const {
        if (!m_changed.empty())
            if (auto it = m_changed.find(i); it != m_changed.end()) return it->second;
        // The last run that starts at or before i.
        return m_vals[m_starts.LowerBound(static_cast<std::uint64_t>(i) + 1) - 1];
    }

    // Changes the value at i < size().
    void Set(std::size_t i, V v) {
        if (Get(i) == v) return;
        m_changed[i] = v;
    }

    // Empties the array and gives its memory back.
    void Release() {
        m_starts.Release();
        m_vals.Release();
        m_changed.clear();
        m_size = 0;
    }

private:
    ChunkedArray<std::uint64_t> m_starts;  // the first position of each run, rising
    ChunkedArray<V> m_vals;                // the value of each run
    FlatIndex<V> m_changed;                // positions changed after they were appended
    std::size_t m_size = 0;
};

}  // namespace qv
