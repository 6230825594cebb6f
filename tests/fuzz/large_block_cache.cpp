// operator new and delete for the fuzz builds: large blocks are kept and handed out again.
//
// The address sanitizer's allocator maps every block above 128 KB from the system on its own
// and unmaps it when freed, and the file harnesses' inputs are mostly above that size (a file
// in the 4 KB layout is at least 139 KB): the scans' buffers sized by the file, libFuzzer's
// copy of each input. Each such block costs a map, a page fault per page of it and of its
// shadow, and an unmap; on a virtual machine whose page tables are kept by the host (as on
// the machines these runs measure) that took half to two thirds of the whole-file harnesses'
// time with every core busy. Here a freed large block goes back to a small cache, poisoned
// whole, so that a use after its release is still reported; handed out again, the bytes past
// the size asked for stay poisoned, so that an overrun is reported as before.
//
// Small blocks go to malloc and free, so the sanitizer's own allocator still checks them;
// what the fuzz builds no longer report is a mismatch between new and delete[] or free (the
// sanitizer builds of the test suite, which keep the sanitizer's operators, still do).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_LARGE_BLOCK_CACHE 1
#endif
#endif

#ifdef QV_LARGE_BLOCK_CACHE

#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t kSmallest = std::size_t{64} << 10;  // up to here: the sanitizer's allocator
constexpr int kFirstOctave = 17;                           // blocks of (64 KB, 128 KB]
constexpr int kLastOctave = 25;                            // up to 32 MB
constexpr std::size_t kLargest = std::size_t{1} << kLastOctave;
constexpr int kClasses = (kLastOctave - kFirstOctave + 1) * 4;
constexpr std::size_t kPerClass = 8;
constexpr std::size_t kMaxCachedBytes = std::size_t{256} << 20;

// Four classes per power of two: a block is at most a quarter larger than asked for.
struct SizeClass {
  int index;
  std::size_t bytes;
};
SizeClass ClassOf(std::size_t n) {
  const int octave = static_cast<int>(std::bit_width(n - 1));  // n <= 2^octave
  const std::size_t step = std::size_t{1} << (octave - 3);
  const std::size_t bytes = (n + step - 1) / step * step;     // 5..8 steps
  return {(octave - kFirstOctave) * 4 + static_cast<int>(bytes / step) - 5, bytes};
}

// Constant-initialised and trivially destroyed: usable by allocations before main and after exit.
struct Cache {
  std::mutex lock;
  std::array<std::array<void*, kPerClass>, kClasses> blocks{};
  std::array<std::size_t, kClasses> count{};
  std::size_t cachedBytes = 0;
};
constinit Cache gCache;

void* TakeLarge(std::size_t n) {
  const SizeClass c = ClassOf(n);
  void* block = nullptr;
  {
    std::lock_guard guard(gCache.lock);
    if (gCache.count[c.index] > 0) {
      block = gCache.blocks[c.index][--gCache.count[c.index]];
      gCache.cachedBytes -= c.bytes;
    }
  }
  if (!block) {
    if (!(block = std::malloc(c.bytes))) return nullptr;
  } else {
    __asan_unpoison_memory_region(block, n);
  }
  if (n < c.bytes) __asan_poison_memory_region(static_cast<char*>(block) + n, c.bytes - n);
  return block;
}

void* Allocate(std::size_t n) {
  if (n > kSmallest && n <= kLargest) return TakeLarge(n);
  return std::malloc(n ? n : 1);
}

[[noreturn]] void Die(const char* what, std::size_t n, const void* p) {
  std::fprintf(stderr, "==qvfuzz== ERROR: %s (%zu bytes at %p)\n", what, n, p);
  __sanitizer_print_stack_trace();
  std::abort();
}

void* AllocateOrDie(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  // As the sanitizer's own operator new does: a refused allocation is a finding.
  Die("operator new failed", n, nullptr);
}

void Release(void* p) {
  if (!p) return;
  const std::size_t bytes = __sanitizer_get_allocated_size(p);
  if (bytes > kSmallest && bytes <= kLargest) {
    const SizeClass c = ClassOf(bytes);
    if (c.bytes == bytes) {  // a block of this cache's size, so one it handed out
      // A block in the cache is poisoned whole; one in use never has its first byte poisoned.
      if (__asan_address_is_poisoned(p)) Die("attempting double-free", bytes, p);
      std::lock_guard guard(gCache.lock);
      if (gCache.count[c.index] < kPerClass && gCache.cachedBytes + bytes <= kMaxCachedBytes) {
        __asan_poison_memory_region(p, bytes);
        gCache.blocks[c.index][gCache.count[c.index]++] = p;
        gCache.cachedBytes += bytes;
        return;
      }
    }
    __asan_unpoison_memory_region(p, bytes);
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return AllocateOrDie(n); }
void* operator new[](std::size_t n) { return AllocateOrDie(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

#endif
