#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Whether a node's data can be read where the index puts it: the one check behind every
// scan's account of what it listed but could not read.
#include <cstdint>
#include <span>

#include "reader/disk/records.h"

namespace qv {

class PstClass;

// The block is a heap: its header's signature, a known client and a user root that the
// page map names.
bool IsHeapBlock(std::span<const std::uint8_t> block);

// The data block of node nid, as the engine's index finds it, reads as a heap (or, for an
// internal block, as a data tree). A file error or a failed allocation counts as unreadable.
bool NodeDataReadable(PstClass& e, std::uint64_t nid);

}  // namespace qv
