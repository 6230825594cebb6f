#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// A value's data tree walked block by block in order, without a buffer of the whole: for
// the readers that hand a large value on in pieces (attachment data, a body left in the
// file until it is written).
#include <cstdint>

#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/disk/layout.h"
#include "platform/byte_reader.h"

namespace qv {

// Delivers the data blocks under one block in order: a data block itself, or the
// children of an XBLOCK / XXBLOCK (at most two levels). False once the sink stops or a
// block cannot be read: what follows would no longer line up with what came before. An
// empty data block is delivered to no sink; *pEmpty (when given) is raised for it.
template <class L>
bool WalkDataBlocks(PstClass& e, const BlockRecord& block, int nDepth, const PstClass::DataSink& fnSink,
                    std::uint64_t& llTotal, bool* pEmpty = nullptr) {
    const bool bInternal = (block.bid & 2) != 0;
    auto bytes = e.ReadBlockBytes(block, !bInternal);
    if (!bytes) return false;
    if (!bInternal) {
        llTotal += bytes->size();
        if (bytes->empty() && pEmpty) *pEmpty = true;
        return bytes->empty() || fnSink(bytes->data(), bytes->size());
    }
    const ByteReader r(bytes->data(), bytes->size());
    auto header = ReadDataTreeHeader<L>(r);
    // An XXBLOCK holds XBLOCKs, an XBLOCK data blocks; nothing nests deeper.
    if (!header || header->btype != kBtypeDataTree || header->cLevel < 1 ||
        header->cLevel > 2 || nDepth >= 2 || (nDepth == 1 && header->cLevel != 1))
        return false;
    for (std::uint32_t i = 0; i < header->cEnt; ++i) {
        auto bid = ReadDataTreeBid<L>(r, i);
        if (!bid) return false;
        BlockRecord* pChild = e.LookupPartBlock(*bid);
        if (!pChild) return false;
        const BlockRecord child = *pChild;
        // Below an XBLOCK only data blocks count; an internal id there is damage.
        if (header->cLevel == 1 && (child.bid & 2)) return false;
        if (!WalkDataBlocks<L>(e, child, nDepth + 1, fnSink, llTotal, pEmpty)) return false;
    }
    return true;
}

// WalkDataBlocks in the file's layout, from the top of a value's tree.
inline bool WalkValueBlocks(PstClass& e, const BlockRecord& top, const PstClass::DataSink& fnSink,
                            std::uint64_t& llTotal, bool* pEmpty = nullptr) {
    return WithLayout(e.Layout(), [&](auto l) {
        return WalkDataBlocks<decltype(l)>(e, top, 0, fnSink, llTotal, pEmpty);
    });
}

}  // namespace qv
