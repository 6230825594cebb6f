#pragma once
// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
// A scan that found nothing: whether the file holds mailbox data at all, so that a text
// file or a photo is said to be one rather than sent on to another mode.
namespace qv {

class PstClass;

// Notes in e.m_scanFacts that the scan found no folder or item, and, when neither the
// file's header (at its start or where the shift puts it) nor a B-tree page of any layout
// is recognised in it, that it holds no mailbox data. A read error counts as nothing
// recognised where it happened.
void NoteNothingFound(PstClass& e);

}  // namespace qv
