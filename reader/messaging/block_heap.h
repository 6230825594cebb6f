#pragma once
// The property rows of a heap that one subnode or node block holds, for the readers of
// messages and of their tables.
#include "reader/disk/records.h"

namespace qv {

class PstClass;

// A data block through ParsePropertyContext (which a derived engine may replace), an
// XBLOCK (a heap spread over several data blocks) through the XBLOCK parser. Null when
// the block cannot be read (past the end of the file, not inflatable) or holds no heap.
// The caller releases the rows with PstClass::FreePropRows.
// *pHeapDamaged (when given) tells whether a block of the heap itself failed its checks.
PropRow* ParseBlockHeap(PstClass& e, NamedPropEntry** ppList, const BlockRecord& block,
                        SubnodeEntry* pSubnodes, bool* pHeapDamaged = nullptr);

}  // namespace qv
