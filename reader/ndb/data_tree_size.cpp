// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
#include "reader/ndb/data_tree_size.h"

#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/ndb/value_read_bound.h"

namespace qv {

std::optional<std::uint64_t> DeclaredDataTreeSize(PstClass& e, std::uint64_t bid, std::uint64_t cbMax) {
    if ((bid & 2) == 0) return std::nullopt;  // a data block, or no block: no declaration
    const BlockRecord* pFound = e.LookupBlock(bid);
    if (!pFound) return std::nullopt;
    const BlockRecord block = *pFound;
    // A bound of its own: a value being read around this call must not count the block as
    // read once already when it comes to read it itself.
    const ValueReadBound bound(e);
    bool bVouched = false;
    const auto raw = e.ReadBlockBytes(block, false, PstClass::BlockCheck::Quiet, &bVouched);
    if (!raw || !bVouched) return std::nullopt;
    const ByteReader r(raw->data(), raw->size());
    const bool bDataTree = WithLayout(e.Layout(), [&r](auto l) {
        const auto header = ReadDataTreeHeader<decltype(l)>(r);
        return header && header->btype == kBtypeDataTree && (header->cLevel == 1 || header->cLevel == 2) &&
               header->cEnt > 0;
    });
    if (!bDataTree) return std::nullopt;
    const std::optional<std::uint32_t> cbTotal = r.U32(4);
    if (!cbTotal || *cbTotal > cbMax || *cbTotal > e.m_llFileSize) return std::nullopt;
    return *cbTotal;
}

}  // namespace qv
