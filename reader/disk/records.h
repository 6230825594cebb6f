#pragma once
// Room reader/disk/: on-disk structures and their decoding.
// Engine records shared by the layers: node and block index entries, page tails,
// block lookups, subnode lists, property rows. Records that also live on disk
// (the block-record file, the recovery snapshot) have explicit little-endian
// Read/Write of their packed layout; nothing is laid over raw bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include "platform/byte_reader.h"

namespace qv {

inline constexpr std::int64_t kNoLink = -1;

// Sign-extends the low 40 bits of a link slot.
inline std::int64_t Link40(std::uint64_t slot) {
    std::uint64_t v = slot & 0xFFFFFFFFFFULL;
    if (v & 0x8000000000ULL) v |= ~0xFFFFFFFFFFULL;
    return static_cast<std::int64_t>(v);
}

// A link as held in memory: node numbers are held in 32 bits (the node vector would need
// some 80 GB to pass 2^31 entries, and the node index holds them so already). A link
// outside that range can name no node: it becomes the largest value, which no node table
// reaches, so the checks of links still refuse it.
inline std::int32_t NarrowLink(std::int64_t link) {
    if (link < kNoLink || link > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(link);
}

// One node of the node B-tree: 52 bytes packed on disk (the snapshot's record), 40 in
// memory, where a large file holds millions of them.
struct NodeRecord {
    static constexpr std::size_t kDiskSize = 52;
    std::uint64_t nid = 0;
    std::uint64_t bidData = 0;
    std::uint64_t bidSub = 0;
    std::uint32_t nidParent = 0;
    // Node numbers (vector positions); -1 means none. Stored as signed 40-bit values.
    std::int32_t iFirstChild = 0;
    std::int32_t iParent = 0;
    std::int32_t iNextSibling = 0;

    void Write(std::uint8_t* p) const;  // kDiskSize bytes; upper 3 bytes of a link slot 0
    static std::optional<NodeRecord> Read(const ByteReader& r, std::size_t off = 0);
};
static_assert(sizeof(NodeRecord) == 40);

// A block B-tree leaf entry exactly as read (Unicode BBTENTRY): 24 bytes.
struct BbtRecord {
    static constexpr std::size_t kDiskSize = 24;
    std::uint64_t bid = 0;
    std::uint64_t ib = 0;
    std::uint16_t cb = 0;
    std::uint16_t cRef = 0;
    std::uint32_t dwPadding = 0;

    void Write(std::uint8_t* p) const;
    static std::optional<BbtRecord> Read(const ByteReader& r, std::size_t off = 0);
};

// Answer of a block lookup.
struct BlockRecord {
    std::uint64_t nid = 0;
    std::uint64_t bid = 0;
    std::uint64_t ib = 0;  // before adjustment
    std::uint16_t cb = 0;
    std::uint16_t cRef = 0;
    std::uint8_t bFound = 0;
};

// Tail of a 512-byte Unicode B-tree page (page offset 488): BTPAGE counts and PAGETRAILER.
struct PageTail {
    static constexpr std::size_t kDiskSize = 24;
    static constexpr std::size_t kPageOffset = 488;
    std::uint8_t cEnt = 0, cEntMax = 0, cbEnt = 0, cLevel = 0;
    std::uint32_t dwPadding = 0;
    std::uint8_t ptype = 0, ptypeRepeat = 0;
    std::uint16_t wSig = 0;
    std::uint32_t dwCRC = 0;
    std::uint64_t bid = 0;

    static std::optional<PageTail> Read(const ByteReader& r, std::size_t off = 0);
};

// Tail of a 4 KB B-tree page (page offset 4056).
struct PageTail4K {
    static constexpr std::size_t kDiskSize = 32;
    static constexpr std::size_t kPageOffset = 4056;
    std::uint16_t cEnt = 0, cEntMax = 0;
    std::uint8_t cbEnt = 0, cLevel = 0;
    std::uint8_t ptype = 0;
    std::uint8_t raw[kDiskSize] = {};  // the bytes as read

    static std::optional<PageTail4K> Read(const ByteReader& r, std::size_t off = 0);
};

// BTENTRY: key and the BREF of the child page.
struct BtEntry {
    static constexpr std::size_t kDiskSize = 24;
    std::uint64_t btkey = 0;
    std::uint64_t bid = 0;
    std::uint64_t ib = 0;

    static std::optional<BtEntry> Read(const ByteReader& r, std::size_t off = 0);
};

// Trailer of a 4 KB-layout block; only the inflated size at offset 18 is used.
struct BlockTrailer4K {
    static constexpr std::size_t kDiskSize = 24;
    std::uint8_t raw[kDiskSize] = {};
    std::uint16_t InflatedSize() const {
        return static_cast<std::uint16_t>(raw[18] | (raw[19] << 8));
    }
};

// One item heap found by the Deep scan: 12 bytes packed (the snapshot's record).
struct DeepScanHit {
    static constexpr std::size_t kDiskSize = 12;
    std::uint64_t ib = 0;  // raw offset, not adjusted
    std::uint32_t cb = 0;

    void Write(std::uint8_t* p) const;
    static std::optional<DeepScanHit> Read(const ByteReader& r, std::size_t off = 0);
};

// One element of a flat subnode list; released only by PstClass::FreeSubnodeList.
struct SubnodeEntry {
    std::uint32_t nid = 0;
    BlockRecord* pBlock = nullptr;
    SubnodeEntry* pNext = nullptr;
    // The entry's own subnode tree (0: none). Its entries follow it in the list; the
    // writers read an embedded item's own tree through this.
    std::uint64_t bidSub = 0;
    // Nesting in the tree that was read: 0 for its own entries, 1 for the entries of an
    // entry's own tree, and so on. Each tree numbers its subnodes afresh, so an id is
    // only unique among the entries of one level under one parent.
    std::uint32_t nLevel = 0;
    // Set on every entry of a tree whose read left something out on its way (a block met
    // twice, the nesting limit, an allocation that failed): a nested tree must then be read
    // again on its own rather than taken from this one.
    bool bTreeCut = false;
    // The entry owns the allocation that holds it and the entries made with it (one
    // subnode block's entries are made together); the others never are freed alone.
    bool bOwnsCells = false;
};

// How a caller wants the data of ReadBlockData / ReadDataTree.
struct ReadRequest {
    std::uint8_t** ppOut = nullptr;
    std::int32_t bCaptureOnly = 0;
    // Room of *ppOut before the zero byte that follows the data. A data tree's read makes
    // it the size its top block declares, bounded by the file, so that a healthy value is
    // copied into it once; a value that needs more grows it.
    std::uint64_t cbOutRoom = 0;
    // Bytes copied into *ppOut, those a growth moved included: the value's size when its
    // blocks went into it in one pass.
    std::uint64_t cbCopied = 0;
};

// One decoded property value; released only through PstClass::FreePropRows.
struct PropValue {
    std::uint32_t ulPropId = 0;
    std::uint8_t* pData = nullptr;  // malloc'd, unless bDataInRow
    std::uint32_t ulPropType = 0;
    // pData lies in the row's own allocation (a value of a few bytes): never freed alone.
    bool bDataInRow = false;
    // ulPropId is the LID the file's name map gave a named property. A named property the
    // map does not resolve keeps its raw id (0x8000 up), which is no name at all.
    bool bMapped = false;
    // The data came from a subnode whose blocks failed their checks (see
    // PstClass::ReadBlockBytes): what is there is what the blocks held.
    bool bDamaged = false;
    // A large body left in the file (PstClass::m_bLeaveLargeBodies, m_leftValues): no data.
    bool bInFile = false;
    std::uint64_t cbData = 0;
    const char* pszName = nullptr;  // not owned: points into the named-property list
};

// Releases a value's data before its row goes (the row's release skips a null pData).
inline void ReleasePropData(PropValue& v) {
    if (!v.bDataInRow) std::free(v.pData);
    v.pData = nullptr;
    v.bDataInRow = false;
}

struct PropRow {
    std::uint32_t cValues = 0;
    std::uint32_t cRows = 0;
    PropValue** ppValues = nullptr;  // malloc'd array, unless bValuesInRow
    PropRow* pNext = nullptr;
    // The pointer array and the values themselves lie in the row's own allocation: only
    // the values' data that does not are freed one by one.
    bool bValuesInRow = false;
};

// One element of the named-property list.
struct NamedPropEntry {
    std::uint32_t ulGuidWord = 0;
    std::uint32_t ulKind = 0;  // 1 numeric, 2 string
    std::uint32_t ulMappedId = 0;
    void* pValue = nullptr;  // malloc'd: a 32-bit LID, or a zero-terminated 8-bit name
    NamedPropEntry* pNext = nullptr;
};

}  // namespace qv
