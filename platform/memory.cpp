// Room platform/: stand-ins for the Windows services.
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t cb) { return (cb + kLargePage - 1) / kLargePage * kLargePage; }

}  // namespace

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    // Releases free pages inside the heap too, not only at its top.
    malloc_trim(0);
#endif
}

void* AllocateLarge(std::size_t cb) {
    if (cb < kLargePage) return ::operator new(cb == 0 ? 1 : cb);
    if (cb > SIZE_MAX / 2 - kLargePage) throw std::bad_alloc();
    // Large pages must start on a large-page boundary: map one page more and cut the
    // mapping down to the aligned part.
    const std::size_t cbMap = RoundUp(cb);
    void* raw = ::mmap(nullptr, cbMap + kLargePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start) ::munmap(raw, aligned - start);
    if (const std::size_t tail = start + kLargePage - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + cbMap), tail);
#if defined(MADV_HUGEPAGE)
    // Advice only: where large pages are off, the mapping works with small ones.
    ::madvise(reinterpret_cast<void*>(aligned), cbMap, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void FreeLarge(void* p, std::size_t cb) noexcept {
    if (!p) return;
    if (cb < kLargePage) {
        ::operator delete(p);
        return;
    }
    ::munmap(p, RoundUp(cb));
}

}  // namespace qv
