#pragma once
// Room reader/ndb/: the node and block layer.
// The sorted 64-bit keys of an index, held in fixed-size chunks as ChunkedArray holds its
// elements, but in 4 bytes a key where they can be: block and node ids of a real file
// fit in 32 bits, so a chunk keeps the high half of its keys once and the low halves
// apart. A chunk that holds keys of other high halves (a damaged id, an index's end
// marker) holds them whole until they leave it again. The keys of a large file's
// indexes are most of a scan's memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

template <unsigned kShift = 16>
class KeyArray {
public:
    static constexpr std::size_t kChunk = std::size_t{1} << kShift;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint64_t operator[](std::size_t i) const { return m_chunks[i >> kShift].Get(i & (kChunk - 1)); }
    void Set(std::size_t i, std::uint64_t v) { m_chunks[i >> kShift].Set(i & (kChunk - 1), v); }
    std::uint64_t back() const { return (*this)[m_size - 1]; }

    void push_back(std::uint64_t v) {
        if (m_chunks.empty() || m_chunks.back().Size() == kChunk) AddChunk(v);
        m_chunks.back().Append(1, v);
        ++m_size;
    }
    // Grows with copies of v or shrinks from the end; chunks no longer used are freed.
    void resize(std::size_t n, std::uint64_t v = 0) {
        if (n < m_size) {
            const std::size_t cKeep = (n + kChunk - 1) >> kShift;
            m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(cKeep), m_chunks.end());
            if (cKeep > 0) m_chunks.back().Shrink(n - ((cKeep - 1) << kShift));
            m_size = n;
            return;
        }
        while (m_size < n) {
            if (m_chunks.empty() || m_chunks.back().Size() == kChunk) AddChunk(v);
            Chunk& last = m_chunks.back();
            const std::size_t add = std::min(kChunk - last.Size(), n - m_size);
            last.Append(add, v);
            m_size += add;
        }
    }
    // Removes key i, moving the later ones down by one.
    void erase(std::size_t i) {
        for (std::size_t k = i; k + 1 < m_size; ++k) Set(k, (*this)[k + 1]);
        resize(m_size - 1);
    }
    // Empties the array and gives its memory back.
    void Release() {
        std::vector<Chunk>().swap(m_chunks);
        m_size = 0;
    }
    // In a sorted array: the position of the first key not less than v (size() when none).
    std::size_t LowerBound(std::uint64_t v) const {
        const auto c = std::partition_point(m_chunks.begin(), m_chunks.end(),
                                            [v](const Chunk& ch) { return ch.Get(ch.Size() - 1) < v; });
        if (c == m_chunks.end()) return m_size;
        return (static_cast<std::size_t>(c - m_chunks.begin()) << kShift) + c->LowerBound(v);
    }
    bool Contains(std::uint64_t v) const {
        const std::size_t i = LowerBound(v);
        return i < m_size && (*this)[i] == v;
    }
    // Chunks that hold their keys whole (for the tests of the memory it takes).
    std::size_t WideChunks() const {
        return static_cast<std::size_t>(
            std::count_if(m_chunks.begin(), m_chunks.end(), [](const Chunk& c) { return c.Wide(); }));
    }

private:
    static std::uint32_t High(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

    // The keys of one chunk: low halves under one high half (narrow), or whole (wide) while
    // any key has another high half; cOther counts those, and at 0 the chunk is narrow again.
    class Chunk {
    public:
        explicit Chunk(std::uint32_t hi) : m_hi(hi) {}
        std::size_t Size() const { return m_bWide ? m_wide.size() : m_low.size(); }
        bool Wide() const { return m_bWide; }
        std::uint64_t Get(std::size_t j) const {
            return m_bWide ? m_wide[j] : (std::uint64_t{m_hi} << 32) | m_low[j];
        }
        void Set(std::size_t j, std::uint64_t v) {
            if (m_bWide) {
                m_cOther -= High(m_wide[j]) != m_hi;
                m_cOther += High(v) != m_hi;
                m_wide[j] = v;
                if (m_cOther == 0) Narrow();
            } else if (High(v) == m_hi) {
                m_low[j] = static_cast<std::uint32_t>(v);
            } else {
                Widen();
                Set(j, v);
            }
        }
        void Append(std::size_t n, std::uint64_t v) {
            if (!m_bWide && High(v) != m_hi) Widen();
            if (m_bWide) {
                Reserve(m_wide, Size() + n);
                m_wide.insert(m_wide.end(), n, v);
                m_cOther += High(v) != m_hi ? n : 0;
            } else {
                Reserve(m_low, Size() + n);
                m_low.insert(m_low.end(), n, static_cast<std::uint32_t>(v));
            }
        }
        void Shrink(std::size_t n) {
            if (!m_bWide) {
                m_low.resize(n);
                return;
            }
            for (std::size_t j = n; j < m_wide.size(); ++j) m_cOther -= High(m_wide[j]) != m_hi;
            m_wide.resize(n);
            if (m_cOther == 0) Narrow();
        }
        void ReserveWhole() { m_low.reserve(kChunk); }
        std::size_t LowerBound(std::uint64_t v) const {
            if (m_bWide)
                return static_cast<std::size_t>(std::lower_bound(m_wide.begin(), m_wide.end(), v) - m_wide.begin());
            if (High(v) != m_hi) return High(v) < m_hi ? 0 : m_low.size();
            return static_cast<std::size_t>(
                std::lower_bound(m_low.begin(), m_low.end(), static_cast<std::uint32_t>(v)) - m_low.begin());
        }

    private:
        // The first chunk grows by doubling as a vector does; later ones are taken whole at
        // once (an array past one chunk is a large one).
        template <class T>
        static void Reserve(std::vector<T>& v, std::size_t n) {
            if (v.capacity() < n) v.reserve(std::min(kChunk, std::max(2 * v.capacity(), n)));
        }
        void Widen() {
            std::vector<std::uint64_t> wide;
            wide.reserve(m_low.capacity());
            for (const std::uint32_t lo : m_low) wide.push_back((std::uint64_t{m_hi} << 32) | lo);
            m_wide.swap(wide);
            std::vector<std::uint32_t>().swap(m_low);
            m_bWide = true;
        }
        void Narrow() {
            std::vector<std::uint32_t> low;
            low.reserve(m_wide.capacity());
            for (const std::uint64_t v : m_wide) low.push_back(static_cast<std::uint32_t>(v));
            m_low.swap(low);
            std::vector<std::uint64_t>().swap(m_wide);
            m_bWide = false;
        }

        std::vector<std::uint32_t> m_low;
        std::vector<std::uint64_t> m_wide;
        std::size_t m_cOther = 0;
        std::uint32_t m_hi;
        bool m_bWide = false;
    };

    // A new chunk takes the high half of the first key it is made for.
    void AddChunk(std::uint64_t v) {
        m_chunks.emplace_back(High(v));
        if (m_chunks.size() > 1) m_chunks.back().ReserveWhole();
    }

    // Every chunk but the last holds exactly kChunk keys; the last holds at least one.
    std::vector<Chunk> m_chunks;
    std::size_t m_size = 0;
};

}  // namespace qv
