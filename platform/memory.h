#pragma once
// Room platform/: stand-ins for the Windows services.
// Giving freed memory back to the system, and memory for large working arrays. The
// allocator keeps freed blocks that lie between blocks still in use, and their pages stay
// resident: after a scan has freed its working arrays, they would count in the process's
// memory until the end.
#include <cstddef>
#include <new>

namespace qv {

// Returns the pages of freed heap memory to the system; they are faulted in afresh
// when used again. Cheap next to the work that frees tens of megabytes. Safe from any
// thread.
void ReturnFreedMemory();

// Memory for an array of tens of megabytes that is filled once: held in large pages where
// the system offers them, so that touching it costs one fault per 2 MB instead of one per
// 4 KB (a fault costs microseconds, a virtual machine's many more). Pages not touched are
// not resident. Smaller sizes come from the ordinary heap. Throws std::bad_alloc.
void* AllocateLarge(std::size_t cb);
void FreeLarge(void* p, std::size_t cb) noexcept;

// A std allocator over AllocateLarge, for the vectors of such arrays.
template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLarge(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { FreeLarge(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
};

}  // namespace qv
