// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/node_readable.h"

#include <new>

#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/ltp/prop_scan.h"

namespace qv {
namespace {

bool IsHeapClient(std::uint8_t sig) {
    switch (sig) {
    case 0x6C: case 0x7C: case 0x8C: case 0x9C: case 0xA5: case 0xAC: case 0xB5: case 0xBC:
    case 0xCC:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool IsHeapBlock(std::span<const std::uint8_t> block) {
    ScanHeap heap;
    heap.AddBlock(block);
    // A block without a heap header, or whose client signature is not one of those IsHeapClient
    // lists, fails here before any item is looked up.
    if (!heap.HasHeader() || !IsHeapClient(heap.ClientSig())) return false;
    auto root = heap.Item(heap.UserRoot());
    // The user root must name an item that holds at least one byte; an empty root counts as
    // unreadable.
    return root && !root->empty();
}

bool NodeDataReadable(PstClass& e, std::uint64_t nid) {
    bool bPastEnd = false;
    try {
        auto block = e.ReadNodeBlock(nid, bPastEnd);
        if (!block || block->bytes.empty()) return false;
        // For an internal block only its first byte is checked against the data-tree type; the
        // blocks it points to are not read.
        return block->bInternal ? block->bytes[0] == kBtypeDataTree : IsHeapBlock(block->bytes);
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    // Reached only after a caught file error or failed allocation.
    return false;
}

}  // namespace qv
