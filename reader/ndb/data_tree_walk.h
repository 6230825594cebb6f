#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// A value's data tree handed on in pieces exactly as the whole read (ReadDataTreeAs) puts
// it in one buffer: the same blocks read in the same order under the same checks, so the
// same bytes and the same count of damaged blocks, damaged tree or not. A block that fails
// its check gives the bytes it keeps; a data block the index lacks or that cannot be read
// ends the XBLOCK that names it (the next XBLOCK of an XXBLOCK goes on after it); an empty
// data block, an XBLOCK that is lost or cannot be read, or one that brings nothing at the
// head of the value, loses the value whole, as that read answers nothing for it then.
#include <cstdint>
#include <vector>

#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/disk/layout.h"
#include "reader/ndb/value_read_bound.h"

namespace qv {

struct TreeWalkResult {
    std::uint64_t cb = 0;   // the bytes handed on
    bool bLost = false;     // the whole read answers no data for the value
    bool bStopped = false;  // the sink refused a piece: the walk ended there
};

namespace tree_walk_detail {

template <class L>
class AsReadWalk {
public:
    AsReadWalk(PstClass& e, const PstClass::DataSink& fnSink) : m_e(e), m_fnSink(fnSink) {}

    // The tree of bid after llTotal bytes: the total it leaves, 0 when the value is lost.
    std::uint64_t Tree(std::uint64_t bid, std::uint64_t llTotal, bool bTop) {
        const BlockRecord* pFound = m_e.LookupPartBlock(bid);
        if (!pFound) return 0;
        const BlockRecord block = *pFound;
        auto raw = m_e.ReadBlockBytes(block, false);  // internal blocks are never encoded
        if (!raw || raw->empty()) return 0;
        if ((*raw)[0] != kBtypeDataTree) {
            // A single data block; below an XXBLOCK it takes an XBLOCK's place.
            if (!m_e.Is4KLayout() && m_e.CryptMethod() != 0)
                m_e.DecodeBlock(block.bid, raw->data(), raw->size(), m_e.CryptMethod());
            std::uint64_t total = llTotal;
            Give(*raw, total);
            return bTop ? raw->size() : total;
        }
        const ByteReader r(raw->data(), raw->size());
        const auto header = ReadDataTreeHeader<L>(r);
        if (!header) return 0;
        if (header->cLevel != 1 && !bTop) return 0;  // an XXBLOCK below an XXBLOCK
        std::uint64_t total = llTotal;
        for (std::uint32_t i = 0; i < header->cEnt && !m_bStopped; ++i) {
            const auto childBid = ReadDataTreeBid<L>(r, i);
            if (!childBid) break;
            if (header->cLevel == 1) {
                const BlockRecord* pChild = m_e.LookupPartBlock(*childBid);
                if (!pChild) break;
                const BlockRecord child = *pChild;
                const auto data = m_e.ReadBlockBytes(child, true);
                if (!data) break;
                if (data->empty()) return 0;
                if (!Give(*data, total)) break;
            } else {
                const std::uint64_t llNew = Tree(*childBid, total, false);
                if (llNew == 0) return 0;
                total = llNew;
            }
        }
        return bTop && total == 0 ? 0 : total;
    }

    bool Stopped() const { return m_bStopped; }
    std::uint64_t Given() const { return m_cbGiven; }

private:
    bool Give(const std::vector<std::uint8_t>& data, std::uint64_t& total) {
        if (m_bStopped) return false;
        if (!m_fnSink(data.data(), data.size())) {
            m_bStopped = true;
            return false;
        }
        m_cbGiven += data.size();
        total += data.size();
        return true;
    }

    PstClass& m_e;
    const PstClass::DataSink& m_fnSink;
    bool m_bStopped = false;
    std::uint64_t m_cbGiven = 0;
};

}  // namespace tree_walk_detail

// The data of bid (a data block, or the top of its data tree) to fnSink in order, under
// one value's bound, as the whole read of the value would hold it. Each piece is one data
// block's bytes, never empty.
inline TreeWalkResult WalkTreeAsRead(PstClass& e, std::uint64_t bid, const PstClass::DataSink& fnSink) {
    const ValueReadBound bound(e);
    auto walk = [&](auto l) {
        tree_walk_detail::AsReadWalk<decltype(l)> w(e, fnSink);
        const std::uint64_t cb = w.Tree(bid, 0, true);
        return TreeWalkResult{w.Given(), cb == 0 && !w.Stopped(), w.Stopped()};
    };
    // The engine's class chooses the whole read's layout: 8-byte ids for either Unicode form.
    return e.HasAnsiText() ? walk(AnsiLayout{}) : walk(UnicodeLayout{});
}

}  // namespace qv
