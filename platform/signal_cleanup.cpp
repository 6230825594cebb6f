#include "platform/signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace qv {
namespace {

// Fixed storage: the handler may only read memory that is never reallocated and call
// async-signal-safe functions (unlink, signal, raise).
constexpr std::size_t kSlots = 16;
constexpr std::size_t kPathMax = 4096;

struct Slot {
    std::atomic<bool> bUsed{false};
    char szPath[kPathMax] = {};
};

std::array<Slot, kSlots> g_slots;
std::mutex g_mutex;  // registration only; the handler takes no lock

extern "C" void OnFatalSignal(int sig) {
    for (Slot& s : g_slots)
        if (s.bUsed.load(std::memory_order_acquire)) ::unlink(s.szPath);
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
    for (const Slot& slot : g_slots)  // the same name again (every scan reuses its name)
        if (slot.bUsed.load(std::memory_order_relaxed) && s == slot.szPath) return true;
    for (Slot& slot : g_slots) {
        if (slot.bUsed.load(std::memory_order_relaxed)) continue;
        std::memcpy(slot.szPath, s.c_str(), s.size() + 1);
        slot.bUsed.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void ForgetOnSignal(const std::filesystem::path& path) {
    std::lock_guard lock(g_mutex);
    for (Slot& slot : g_slots) {
        if (slot.bUsed.load(std::memory_order_relaxed) && path.native() == slot.szPath) {
            slot.bUsed.store(false, std::memory_order_release);
            return;
        }
    }
}

}  // namespace qv
