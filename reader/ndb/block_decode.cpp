// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// Undoing the block encodings of the 512-byte layouts, and the 4 KB layout's trailer.
#include "reader/PstClass.h"
#include "reader/disk/crypt_tables.h"

namespace qv {

int PstClass::DecodeBlock(std::uint64_t bid, std::uint8_t* pData, std::uint64_t cb,
                          std::uint8_t bMethod) {
    if (!pData) return -1;
    switch (bMethod) {
        case 1:
            DecodePermuted(pData, static_cast<std::size_t>(cb));
            return 0;
        case 2:
            CryptCyclic(pData, static_cast<std::size_t>(cb), static_cast<std::uint32_t>(bid));
            return 0;
        default:  // 0: not encoded; 3: the 4 KB layout, whose blocks are compressed instead
            return -1;
    }
}

std::uint16_t PstClass::ReadBlockTrailer4K(std::uint32_t cbStored, std::uint64_t ibAdjusted) {
    // The trailer fills the last 24 bytes of the 512-byte unit where the data end, or of
    // the next unit when fewer than 24 bytes remain.
    m_trailer4K = BlockTrailer4K{};
    const std::uint64_t cbUnits = (static_cast<std::uint64_t>(cbStored) + 24 + 511) / 512 * 512;
    std::uint64_t pos = 0;
    if (__builtin_add_overflow(ibAdjusted, cbUnits - 24, &pos)) return 0;
    // A trailer past the end of the file reads as zeros, never as the previous block's.
    ReadRaw(pos, m_trailer4K.raw, sizeof m_trailer4K.raw);
    return m_trailer4K.InflatedSize();
}

}  // namespace qv
