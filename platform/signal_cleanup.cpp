#include "platform/signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace qv {
namespace {

// Fixed storage: the handler may only read memory that is never reallocated and call
// async-signal-safe functions (unlink, signal, raise). A slot can be forgotten and filled
// with another name by one thread while the handler reads it on another, so each slot is a
// sequence lock: writers make its count odd while they change it, and the handler only
// removes a name it copied while the count stayed the same and even. The path is held in
// lock-free atomics so that the handler's copy is never a data race.
constexpr std::size_t kSlots = 16;
constexpr std::size_t kPathMax = 4096;

struct Slot {
    std::atomic<std::uint32_t> seq{0};
    std::atomic<bool> bUsed{false};
    std::array<std::atomic<char>, kPathMax> path{};
};

std::array<Slot, kSlots> g_slots;
std::mutex g_mutex;  // registration only; the handler takes no lock

// Under g_mutex: no writer changes the path meanwhile.
bool Holds(const Slot& slot, const std::string& s) {
    if (s.size() >= kPathMax) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (slot.path[i].load(std::memory_order_relaxed) != s[i]) return false;
    return slot.path[s.size()].load(std::memory_order_relaxed) == '\0';
}

// Under g_mutex, the only writer of any slot.
void Write(Slot& slot, const std::string* pPath, bool bUsed) {
    const std::uint32_t n = slot.seq.load(std::memory_order_relaxed);
    slot.seq.store(n + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    if (pPath) {
        for (std::size_t i = 0; i < pPath->size(); ++i)
            slot.path[i].store((*pPath)[i], std::memory_order_relaxed);
        slot.path[pPath->size()].store('\0', std::memory_order_relaxed);
    }
    slot.bUsed.store(bUsed, std::memory_order_relaxed);
    slot.seq.store(n + 2, std::memory_order_release);
}

// The slot's name as it stood while no writer touched it, or false (empty, or being
// changed: a name being written is not a file the scan has made yet).
bool CopyUsed(const Slot& slot, char* pOut) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint32_t before = slot.seq.load(std::memory_order_acquire);
        if (before & 1u) continue;
        const bool bUsed = slot.bUsed.load(std::memory_order_relaxed);
        std::size_t i = 0;
        for (; i + 1 < kPathMax; ++i) {
            pOut[i] = slot.path[i].load(std::memory_order_relaxed);
            if (pOut[i] == '\0') break;
        }
        pOut[i] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.seq.load(std::memory_order_relaxed) != before) continue;
        return bUsed && pOut[0] != '\0';
    }
    return false;
}

extern "C" void OnFatalSignal(int sig) {
    char szPath[kPathMax];
    for (const Slot& s : g_slots)
        if (CopyUsed(s, szPath)) ::unlink(szPath);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void InstallSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction sa {};
            sa.sa_handler = OnFatalSignal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESETHAND;
            ::sigaction(sig, &sa, nullptr);
        }
    });
}

bool RemoveOnSignal(const std::filesystem::path& path) {
    const std::string& s = path.native();
    if (s.empty() || s.size() >= kPathMax) return false;
    std::lock_guard lock(g_mutex);
    for (Slot& slot : g_slots)  // the same name again (every scan reuses its name)
        if (slot.bUsed.load(std::memory_order_relaxed) && Holds(slot, s)) return true;
    for (Slot& slot : g_slots) {
        if (slot.bUsed.load(std::memory_order_relaxed)) continue;
        Write(slot, &s, true);
        return true;
    }
    return false;
}

void ForgetOnSignal(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    for (Slot& slot : g_slots) {
        if (slot.bUsed.load(std::memory_order_relaxed) && Holds(slot, path.native())) {
            Write(slot, nullptr, false);
            return;
        }
    }
}

}  // namespace qv
