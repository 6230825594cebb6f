#pragma once
// Room reader/ltp/: heap-on-node, property and table contexts, the property walk, the named-property map.
// A table context read with the checks of the blocks it lies in: a table spread over many
// blocks keeps most of its rows in blocks that pass their checks when one of them fails,
// and a row read only from such blocks can still be believed.
#include <vector>

#include "platform/byte_reader.h"
#include "reader/disk/records.h"

namespace qv {

class PstClass;

struct TableBlockChecks {
    // In: per heap block (the order heap ids number them), whether it failed its checks.
    std::vector<bool> vecHeapFailed;
    // Out: the table's structure (the heap's header, the column descriptors, the row
    // index) was read from a failing block: which row lies where cannot be believed.
    bool bStructureFailed = false;
};

// The rows of the table context over these heap blocks, as ParsePropertyContext (one block)
// or ParseHeapBlockList (bHeapList, the blocks an XBLOCK lists) gives them, with one more
// mark: a value read from a block that failed its checks (the row data block holding its
// row, or the heap block holding its bytes; a subnode's as ever) has bDamaged set. Null
// when no table reads. Reads of the row data's blocks are made here.
PropRow* ParseCheckedTable(PstClass& e, NamedPropEntry** ppList, std::vector<ByteReader> blocks, bool bHeapList,
                           SubnodeEntry* pSubnodes, TableBlockChecks& checks);

}  // namespace qv
