// Room platform/: stand-ins for the Windows services.
#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    // Releases free pages inside the heap too, not only at its top.
    malloc_trim(0);
#endif
}

}  // namespace qv
