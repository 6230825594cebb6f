#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// The Standard scan's account of its node index: the folders and items the node B-tree
// lists against those the folder tree reaches from its root and can read, so that a scan
// that shows fewer than the file's own index lists says so instead of ending as whole.
#include <cstddef>
#include <cstdint>

namespace qv {

class PstClass;

// After the folder tree is linked, with root the node number of the tree's top folder:
// notes in e.m_scanFacts how many folder nodes (normal and search) and message nodes the
// index lists, how many of them the tree shows no way to (not reached from the root
// through folders, of no type a folder holds (a damaged node id), or folders reached with
// data that cannot be read where the index puts it), and how many items it reaches and
// lists whose data cannot be read there. The data of up to cMaxRead folders and as
// many items is read, of a longer list as many spread evenly over it, whose failures then
// count in proportion: a large healthy file costs a thousand block reads, no more.
// Nothing is noted when the scan was stopped.
void NoteIndexAccount(PstClass& e, std::int64_t root, std::size_t cMaxRead = 512);

}  // namespace qv
