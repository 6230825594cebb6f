#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// The end of the page scan's accounting: the folders and messages that the file's own
// node leaves list (those the header's roots lead to, as the page scan kept them), and
// which of them the rebuilt indexes cannot give: no data block found, or one that cannot
// be read. Deep mode, which reads the heaps themselves, reads what is left of them.
#include <cstddef>

namespace qv {

class PstClass;

// Fills the listed-item counts of e.m_scanFacts: every item of a list of up to cMaxTried,
// as many spread evenly over a longer one (the counts then in proportion), is looked up in
// the block index and its data read. Call once the missing-block search is done; a read
// error counts as an item that cannot be read.
void AccountListedItems(PstClass& e, std::size_t cMaxTried = 512);

// Fills the counts of the rows without readable data in e.m_scanFacts: the message nodes
// the linked folder tree lists under a folder (or the placeholder of the orphans), every
// one of up to cMaxTried, as many spread evenly over a longer list, each judged by the rule
// the preview and the save apply (ListedItemHasReadableData). Of those without readable
// data, the ones the file's own index lists (the live node leaves, while the scan keeps
// them; their pages are read only when there is such an item) are live items whose data
// does not read, the others deleted items whose data is gone.
void AccountRowsWithoutData(PstClass& e, std::size_t cMaxTried = 512);

// Sets e.m_scanFacts.bListedNothing when the page scan entered nodes but none of them is a
// folder or message the folder tree could show (the self-parented roots aside).
void NoteListedNothing(PstClass& e);

}  // namespace qv
