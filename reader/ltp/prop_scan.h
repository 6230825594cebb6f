#pragma once
// Room reader/ltp/: heap-on-node, property and table contexts, the property walk, the named-property map.
// A light, read-only walk over the property records of one heap-on-node ([MS-PST] 2.3.1
// HN, 2.3.2 BTH, 2.3.3 PC, 2.3.4 TC) for the readers that want a handful of values and
// no PropRow chain: folder names, the store's record key, message summaries.
//
// The heap is a set of blocks that the caller keeps alive (one block, or the data blocks
// of an XBLOCK). Every id, offset and count taken from the bytes is checked before use:
// a bad one drops that value or ends the walk, never reads outside its block.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// The heap's blocks; a heap id names its block by its upper 16 bits.
class ScanHeap {
public:
    ScanHeap() = default;
    // b4KLayout: heap ids split as in the 4 KB layout.
    explicit ScanHeap(bool b4KLayout) : m_b4KLayout(b4KLayout) {}
    void AddBlock(std::span<const std::uint8_t> block) { m_blocks.push_back(block); }
    std::size_t BlockCount() const { return m_blocks.size(); }

    // HNHDR of block 0: bSig 0xEC and a client signature; false when absent or wrong.
    bool HasHeader() const;
    std::uint8_t ClientSig() const;   // 0xBC property context, 0x7C table context
    std::uint32_t UserRoot() const;   // hidUserRoot

    // The bytes of the item a heap id names. nullopt when the id is not a heap id, its
    // block or page-map entry does not exist, or the item does not lie inside its block
    // before the page map. An end below the start gives an empty item.
    std::optional<std::span<const std::uint8_t>> Item(std::uint32_t hid) const;

private:
    std::vector<std::span<const std::uint8_t>> m_blocks;
    bool m_b4KLayout = false;
};

// One property: a PC record or a TC cell.
struct ScanProp {
    std::uint16_t wId = 0;
    std::uint16_t wType = 0;
    std::uint32_t dwValue = 0;              // inline value or HNID
    std::span<const std::uint8_t> cell;     // TC: the cell's bytes as stored in the row
    bool bFromTable = false;
};

// Reads a subnode's data for an HNID that is a node id; nullopt when it cannot be read.
using SubnodeReader = std::function<std::optional<std::vector<std::uint8_t>>(std::uint32_t)>;

// Visits every record of a property context, or every existing cell of every row of a
// table context, in stored order. The visitor returns false to stop the walk. Answers
// false when the heap's structure (header, BTH, TCINFO, row index) is unusable.
bool ScanHeapProps(const ScanHeap& heap, const SubnodeReader& readSubnode,
                   const std::function<bool(const ScanProp&)>& visit);

// The value bytes of a variable-size property: the heap item of a heap id, the data of a
// subnode, or (TC) the cell itself when the cell is wider than 4 bytes. nullopt when the
// reference cannot be resolved (a zero HNID included).
std::optional<std::vector<std::uint8_t>> ResolveScanValue(const ScanHeap& heap,
                                                          const SubnodeReader& readSubnode,
                                                          const ScanProp& prop);
// The same without copying what lies in the heap or the row: the answer views those bytes,
// or a subnode's data, which is then kept in held (valid until held changes).
std::optional<std::span<const std::uint8_t>> ResolveScanValueView(const ScanHeap& heap,
                                                                  const SubnodeReader& readSubnode,
                                                                  const ScanProp& prop,
                                                                  std::vector<std::uint8_t>& held);

}  // namespace qv
