#pragma once
// Room reader/disk/: on-disk structures and their decoding.
// Records of the heap-on-node layer: the heap header, item ranges, the body subnode ids
// that the writers ask for, the blocks of a heap spread over several data blocks, and
// the name-to-id records of the named-property map. Every field is filled from file
// bytes through ByteReader; nothing here is laid over raw memory.
#include <cstddef>
#include <cstdint>

namespace qv {

// First 8 bytes of a heap block: page-map offset, signature word (0xBCEC property
// context, 0x7CEC table context), the user root's heap id.
struct HeapHeader {
    static constexpr std::size_t kDiskSize = 8;
    std::uint16_t ibHnpm = 0;
    std::uint16_t wSig = 0;
    std::uint32_t hidUserRoot = 0;
};

// The byte range [ibStart, ibEnd) of one heap item inside its block.
struct HeapItemRange {
    std::uint16_t ibStart = 0;
    std::uint16_t ibEnd = 0;
};

// Subnode ids of the plain-text (0x1000) and HTML (0x1013) bodies, when they live in
// subnodes; 0 otherwise.
struct BodySubnodeIds {
    std::uint32_t nidBody = 0;
    std::uint32_t nidHtml = 0;
};

// One data block of a heap spread over an XBLOCK.
struct HeapBlock {
    std::uint8_t* pData = nullptr;  // malloc'd, or null for a block that could not be read
    std::uint64_t cbData = 0;
    std::uint64_t ibHnpm = 0;       // the block's first 16-bit word
    bool bFailed = false;           // its read failed the block checks (or found no block)
};

struct HeapBlockList {
    std::uint64_t cBlocks = 0;
    HeapBlock* pBlocks = nullptr;   // malloc'd array
    bool bListFailed = false;       // a block of the data tree that lists them failed its checks
};

// Bytes of one resolved heap id: [pStart, pEnd) inside a heap block, or a subnode's
// data that the span owns (bOwned 1) and FreeHeapBlocks / the next ResolveHnid free.
struct HeapSpan {
    std::uint8_t* pStart = nullptr;
    std::uint8_t* pEnd = nullptr;
    std::int32_t bOwned = 0;
};

// One 8-byte record of the name-to-id entry stream.
struct NameIdEntry {
    static constexpr std::size_t kDiskSize = 8;
    std::uint32_t dwPropertyID = 0;  // the numeric name, or the string name's offset
    std::uint16_t wGuidWord = 0;     // bit 0: string name; bits 1..15: the GUID index
    std::uint16_t wPropIdx = 0;      // mapped id = 0x8000 + wPropIdx
};

}  // namespace qv
