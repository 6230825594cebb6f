#pragma once
// Room reader/ndb/: the node and block layer.
// An array held in fixed-size chunks, for the indexes that grow with the file. A vector
// that grows by doubling holds its old and new storage at once while it copies, and ends
// with up to half its capacity unused: at millions of entries that is most of the peak
// memory of a scan. Here growing adds a chunk and never moves an element, and the unused
// part is below one chunk. The first chunk grows as a vector does, so a small array costs
// no more than a vector of its size.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace qv {

template <class T, unsigned kShift = 16>
class ChunkedArray {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;

    ChunkedArray() = default;
    ChunkedArray(std::size_t n, const T& v) { resize(n, v); }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T& operator[](std::size_t i) { return m_chunks[i >> kShift][i & (kChunk - 1)]; }
    const T& operator[](std::size_t i) const { return m_chunks[i >> kShift][i & (kChunk - 1)]; }
    T& back() { return m_chunks.back().back(); }
    const T& back() const { return m_chunks.back().back(); }

    void push_back(const T& v) {
        if (m_chunks.empty() || m_chunks.back().size() == kChunk) AddChunk();
        std::vector<T>& last = m_chunks.back();
        if (last.size() == last.capacity())
            last.reserve(std::min(kChunk, std::max<std::size_t>(2 * last.capacity(), 1)));
        last.push_back(v);
        ++m_size;
    }

    // Grows with copies of v or shrinks from the end; chunks no longer used are freed.
    void resize(std::size_t n, const T& v = T{}) {
        if (n < m_size) {
            const std::size_t cKeep = (n + kChunk - 1) >> kShift;
            m_chunks.resize(cKeep);
            if (cKeep > 0) m_chunks.back().resize(n - ((cKeep - 1) << kShift));
            m_size = n;
            return;
        }
        while (m_size < n) {
            if (m_chunks.empty() || m_chunks.back().size() == kChunk) AddChunk();
            std::vector<T>& last = m_chunks.back();
            const std::size_t add = std::min(kChunk - last.size(), n - m_size);
            // The first chunk grows by doubling, but never past a chunk.
            if (last.capacity() < last.size() + add)
                last.reserve(std::min(kChunk, std::max(2 * last.capacity(), last.size() + add)));
            last.resize(last.size() + add, v);
            m_size += add;
        }
    }

    // Removes element i, moving the later ones down by one.
    void erase(std::size_t i) {
        for (std::size_t k = i; k + 1 < m_size; ++k) (*this)[k] = (*this)[k + 1];
        resize(m_size - 1);
    }

    // Empties the array and gives its memory back.
    void Release() {
        std::vector<std::vector<T>>().swap(m_chunks);
        m_size = 0;
    }

    // In a sorted array: the position of the first element not less than v (size() when
    // none). The chunk is found by its last element, then searched as contiguous memory.
    std::size_t LowerBound(const T& v) const {
        const auto c = std::partition_point(m_chunks.begin(), m_chunks.end(),
                                            [&v](const std::vector<T>& ch) { return ch.back() < v; });
        if (c == m_chunks.end()) return m_size;
        const std::size_t ic = static_cast<std::size_t>(c - m_chunks.begin());
        return (ic << kShift) +
               static_cast<std::size_t>(std::lower_bound(c->begin(), c->end(), v) - c->begin());
    }
    bool Contains(const T& v) const {
        const std::size_t i = LowerBound(v);
        return i < m_size && !(v < (*this)[i]);
    }

private:
    // Chunks after the first are taken whole at once: an array that has filled one chunk is
    // a large one, and a chunk grown by doubling would copy itself many times.
    void AddChunk() {
        m_chunks.emplace_back();
        if (m_chunks.size() > 1) m_chunks.back().reserve(kChunk);
    }

    // Every chunk but the last holds exactly kChunk elements; the last holds at least one.
    std::vector<std::vector<T>> m_chunks;
    std::size_t m_size = 0;
};

}  // namespace qv
