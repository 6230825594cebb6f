#pragma once
// Room platform/: stand-ins for the Windows services.
// Reading a stretch of a file in chunks on helper threads, ahead of the one thread that
// takes the chunks in file order. A scan that reads and then processes each chunk waits
// for every read: here the next chunks are read (and given a first look by a function
// that needs no shared state) while the taker processes the current one, so the scan's
// results, taken in the same order, are the same as a serial loop's.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/memory.h"

namespace qv {

// Extra: what the first look leaves beside each chunk (reused chunk after chunk, so its
// capacity stays allocated).
template <class Extra>
class ReadAhead {
public:
    // Reads cb bytes at pos into p (zeros past the end of the file); throws on an error.
    using ReadFn = std::function<void(std::uint64_t pos, std::uint8_t* p, std::size_t cb)>;
    // The first look at a chunk, on the thread that read it; throws to fail the chunk.
    using LookFn = std::function<void(std::uint64_t pos, const std::uint8_t* p, std::size_t cb,
                                      Extra& extra)>;

    struct Chunk {
        std::uint64_t pos = 0;
        std::size_t cb = 0;
        const std::uint8_t* data = nullptr;
        Extra* extra = nullptr;
    };

    // The chunks of [begin, end): cbChunk bytes each, the last one rounded up to a multiple
    // of cbRound (its bytes past end read as zeros). cHelpers threads read ahead; with 0
    // every chunk is read by Next() on the calling thread. At most cHelpers + 2 chunks are
    // held at once.
    ReadAhead(ReadFn read, LookFn look, std::uint64_t begin, std::uint64_t end,
              std::size_t cbChunk, std::size_t cbRound, unsigned cHelpers)
        : m_read(std::move(read)), m_look(std::move(look)), m_begin(begin), m_cbChunk(cbChunk) {
        if (cbChunk == 0 || cbRound == 0 || cbChunk % cbRound != 0)
            throw std::invalid_argument("chunk size");
        const std::uint64_t span = end > begin ? end - begin : 0;
        m_cChunks = (span + cbChunk - 1) / cbChunk;
        if (m_cChunks > 0) {
            const std::uint64_t left = span - (m_cChunks - 1) * cbChunk;
            m_cbLast = static_cast<std::size_t>((left + cbRound - 1) / cbRound * cbRound);
        }
        const std::uint64_t cHelp = std::min<std::uint64_t>(cHelpers, m_cChunks);
        const std::size_t cSlots =
            cHelp == 0 ? std::min<std::uint64_t>(1, m_cChunks)
                       : static_cast<std::size_t>(std::min<std::uint64_t>(cHelp + 2, m_cChunks));
        m_slots.resize(cSlots);
        // One block for every slot, not cleared: each chunk is read over it.
        const std::size_t cbSlot = m_cChunks == 1 ? m_cbLast : m_cbChunk;
        if (cSlots > 0) m_buffers = Buffers(cSlots * cbSlot);
        for (std::size_t i = 0; i < cSlots; ++i) m_slots[i].buf = m_buffers.p + i * cbSlot;
        m_threads.reserve(static_cast<std::size_t>(cHelp));
        try {
            for (std::uint64_t i = 0; i < cHelp; ++i) m_threads.emplace_back([this] { Help(); });
        } catch (...) {
            StopAndJoin();
            throw;
        }
    }

    ~ReadAhead() { StopAndJoin(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    std::uint64_t ChunkCount() const { return m_cChunks; }

    // The next chunk in file order, or nullptr after the last. The chunk taken before is
    // given back (its memory may be reused). A chunk whose read or first look failed
    // throws that error here, after every chunk before it was taken; nothing follows it.
    const Chunk* Next() {
        std::unique_lock lock(m_mutex);
        if (m_cTaken > m_cReleased) {
            m_slots[SlotOf(m_cReleased)].bReady = false;
            ++m_cReleased;
            m_cvFree.notify_all();
        }
        if (m_bFailed && m_cTaken > m_iFailed) return nullptr;
        if (m_cTaken >= m_cChunks) return nullptr;
        const std::uint64_t k = m_cTaken;
        Slot& s = m_slots[SlotOf(k)];
        if (m_threads.empty()) {
            lock.unlock();
            Fill(k, s);
            lock.lock();
        } else {
            m_cvReady.wait(lock, [&] { return s.bReady && s.index == k; });
        }
        ++m_cTaken;
        if (s.error) {
            m_bFailed = true;
            m_iFailed = k;
            std::rethrow_exception(s.error);
        }
        return &s.chunk;
    }

private:
    struct Buffers {
        Buffers() = default;
        explicit Buffers(std::size_t n)
            : p(static_cast<std::uint8_t*>(AllocateLarge(n))), cb(n) {}
        Buffers(Buffers&& o) noexcept : p(o.p), cb(o.cb) { o.p = nullptr; }
        Buffers& operator=(Buffers&& o) noexcept {
            std::swap(p, o.p);
            std::swap(cb, o.cb);
            return *this;
        }
        ~Buffers() { FreeLarge(p, cb); }
        std::uint8_t* p = nullptr;
        std::size_t cb = 0;
    };
    struct Slot {
        std::uint8_t* buf = nullptr;
        Extra extra{};
        Chunk chunk;
        std::uint64_t index = 0;
        bool bReady = false;
        std::exception_ptr error;
    };

    std::size_t SlotOf(std::uint64_t k) const { return static_cast<std::size_t>(k % m_slots.size()); }

    void Fill(std::uint64_t k, Slot& s) {
        s.error = nullptr;
        s.chunk.pos = m_begin + k * m_cbChunk;
        s.chunk.cb = k + 1 == m_cChunks ? m_cbLast : m_cbChunk;
        s.chunk.data = s.buf;
        s.chunk.extra = &s.extra;
        try {
            m_read(s.chunk.pos, s.buf, s.chunk.cb);
            m_look(s.chunk.pos, s.buf, s.chunk.cb, s.extra);
        } catch (...) {
            s.error = std::current_exception();
        }
        s.index = k;
    }

    void Help() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Chunk k goes into the slot that chunk k - slots held: free once that was given back.
            m_cvFree.wait(lock, [&] {
                return m_bStop || m_bReadFailed || m_cHanded >= m_cChunks ||
                       m_cHanded < m_cReleased + m_slots.size();
            });
            if (m_bStop || m_bReadFailed || m_cHanded >= m_cChunks) return;
            const std::uint64_t k = m_cHanded++;
            Slot& s = m_slots[SlotOf(k)];
            lock.unlock();
            Fill(k, s);
            lock.lock();
            s.bReady = true;
            // Past a failed chunk nothing is wanted: the helpers stop reading.
            if (s.error) m_bReadFailed = true;
            m_cvReady.notify_all();
            if (m_bReadFailed) m_cvFree.notify_all();
        }
    }

    void StopAndJoin() {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_cvFree.notify_all();
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
        m_threads.clear();
    }

    ReadFn m_read;
    LookFn m_look;
    std::uint64_t m_begin;
    std::size_t m_cbChunk;
    std::uint64_t m_cChunks = 0;
    std::size_t m_cbLast = 0;
    Buffers m_buffers;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_threads;

    std::mutex m_mutex;
    std::condition_variable m_cvFree;   // a slot was given back, or the helpers must end
    std::condition_variable m_cvReady;  // a chunk was read
    std::uint64_t m_cHanded = 0;        // chunks given to a helper to read
    std::uint64_t m_cTaken = 0;         // chunks handed to the taker
    std::uint64_t m_cReleased = 0;      // chunks given back by the taker
    bool m_bStop = false;
    bool m_bReadFailed = false;
    bool m_bFailed = false;  // the taker met a failed chunk
    std::uint64_t m_iFailed = 0;
};

}  // namespace qv
