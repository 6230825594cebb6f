#pragma once
// Room platform/: stand-ins for the Windows services.
// Giving freed memory back to the system. The allocator keeps freed blocks that lie
// between blocks still in use, and their pages stay resident: after a scan has freed its
// working arrays, they would count in the process's memory until the end.

namespace qv {

// Returns the pages of freed heap memory to the system; they are faulted in afresh
// when used again. Cheap next to the work that frees tens of megabytes. Safe from any
// thread.
void ReturnFreedMemory();

}  // namespace qv
