// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Deleters for what the engine's C-style interface hands over: malloc'd blocks and
// property rows, held by std::unique_ptr.
#pragma once

#include <cstdlib>

#include "reader/PstClass.h"

namespace qv {

struct FreeFn {
    void operator()(void* p) const { std::free(p); }
};
struct RowsFreer {
    void operator()(PropRow* p) const { PstClass::FreePropRows(p); }
};

// A heap's loaded blocks (PstClass::LoadHeapBlocks), freed when the holder goes.
struct HeldHeapBlocks {
    HeapBlockList list;
    HeldHeapBlocks() = default;
    HeldHeapBlocks(const HeldHeapBlocks&) = delete;
    HeldHeapBlocks& operator=(const HeldHeapBlocks&) = delete;
    ~HeldHeapBlocks() { PstClass::FreeHeapBlocks(&list); }
};

}  // namespace qv
