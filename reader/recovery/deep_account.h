#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// The end of the Deep carving's accounting: the folders and messages that the file's own
// node index lists (the tree its header's root leads to, as far as its pages are intact)
// whose heap the carving did not find. Compared by block key, so that the deleted items
// the carving finds beyond the index never hide a listed one it missed.
#include <cstdint>
#include <vector>

namespace qv {

class PstClass;

// Fills the Deep counts of e.m_scanFacts. carvedKeys: the block keys of the heaps the
// carving found by their trailers, in rising order. Reads only the node tree's pages; the
// block tree is read only when some listed item was not carved, to tell whether its data
// block lies intact where the index says (then Advanced reads it) or the carving found a
// heap at that place after all. A read error ends the accounting with nothing counted.
// L: the layout the carving read with (instantiated for the three layouts).
template <class L>
void AccountDeepCarvingAs(PstClass& e, const std::vector<std::uint64_t>& carvedKeys);

}  // namespace qv
