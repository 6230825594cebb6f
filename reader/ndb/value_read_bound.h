#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// The bound of one value's read. A value spread over blocks (a data tree, a heap over an
// XBLOCK, a table's row data, an attachment's data) is read block by block; a damaged tree
// can name one block over and over, or more blocks than the file holds, and so would make
// a value of gigabytes from a small file. While a bound is in place, every block read
// (PstClass::ReadBlockBytes) asks it first; it refuses a block the value has read before,
// a block that would take the bytes read for the value past the file's size, and, once the
// value has read some hundreds of blocks, any block after the job has been stopped (a
// shorter read ends soon by itself, and an item under way when a stop comes is still
// finished whole). After its first refusal it refuses every block: what follows would not
// line up with what came before. A block refused for the value's own blocks counts as
// damaged, so the item names the part; one refused for a stop does not: the file holds the
// part whole, and the reader that must not hand on a cut item asks m_cReadsStopped
// (StoppedReadWatch) and says the item was stopped.
#include <cstdint>
#include <unordered_set>

namespace qv {

class PstClass;
struct BlockRecord;

class ValueReadBound {
public:
    // In place until destroyed; a bound made during another's (a value read for another
    // value) is its own, and the other's comes back after it.
    explicit ValueReadBound(PstClass& e);
    ~ValueReadBound();
    ValueReadBound(const ValueReadBound&) = delete;
    ValueReadBound& operator=(const ValueReadBound&) = delete;

    // Whether the block may be read for the value; false from the first refusal on.
    bool Admit(const BlockRecord& block);
    // Whether the refusals come from a stop, not from the value's blocks.
    bool CutByStop() const { return m_bCutByStop; }
    // The blocks a value reads before a stop is heard (a few megabytes).
    static constexpr std::uint64_t kBlocksBeforeStop = 512;

private:
    PstClass& m_e;
    ValueReadBound* m_pOuter;
    std::uint64_t m_cbRead = 0;
    std::uint64_t m_cBlocks = 0;
    // Most values are one or two blocks: the set is made from the second block on.
    std::uint64_t m_keyFirst = 0;
    bool m_bAny = false;
    std::unordered_set<std::uint64_t> m_keys;
    bool m_bCut = false;
    bool m_bCutByStop = false;
};

}  // namespace qv
