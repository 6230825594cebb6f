// Room reader/recovery/: the recovery scans.
// Deep mode's named-property map. Deep mode keeps no index, but the map node (0x61) is
// often still reachable: the header's B-tree roots are followed down to that one node and
// its blocks, a handful of page reads. Where they do not lead there, the map's heap is
// looked for among the carved heaps, as Deep finds item heaps; its streams are then the
// ones the heap holds itself (values kept in subnodes cannot be reached without an index).
// Where the node tree leads to the map but the block tree does not lead to its blocks (its
// pages damaged, or cut off with the end of the file), the blocks are found by their
// trailers, as Deep finds every block.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reader/PstClass.h"
#include "reader/disk/crypt_tables.h"
#include "reader/disk/disk_block.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/ndb/btree.h"
#include "reader/recovery/carving.h"

namespace qv {
namespace {

constexpr std::uint64_t kNameToIdMapNid = 0x61;
constexpr std::uint32_t kBucketCountId = 0x0001, kGuidStreamId = 0x0002, kEntryStreamId = 0x0003,
                        kStringStreamId = 0x0004;
constexpr std::uint32_t kTypeBinary = 0x0102;
// B-trees of real files have four levels at most; more is a loop or damage.
constexpr int kMaxTreeDepth = 8;
// Data trees nest two levels (XXBLOCK, XBLOCK); subnode trees two (SIBLOCK, SLBLOCK).
constexpr int kMaxBlockDepth = 2;
// Beyond any real map's streams (a few thousand named properties at 8 bytes each), and
// the blocks read for them: a damaged tree that names blocks without end stops here.
constexpr std::uint64_t kMaxStream = 64ull << 20;
constexpr std::uint32_t kMaxBlocks = 8192;
// Walks over the file for blocks the block tree does not lead to: each finds the blocks
// named by what was read so far (the map's own data and subnode trees nest three deep).
constexpr int kMaxTrailerWalks = 6;

struct FreeRows {
    void operator()(PropRow* p) const { PstClass::FreePropRows(p); }
};
using RowsPtr = std::unique_ptr<PropRow, FreeRows>;

struct MapStreams {
    std::vector<std::uint8_t> entries, strings;
};

// The node-to-block path from the header down, for one layout.
template <class L>
class IndexReader {
public:
    explicit IndexReader(PstClass& e) : m_e(e) {}

    std::optional<MapStreams> Read() {
        std::vector<std::uint8_t> header(L::kHeaderSize);
        if (!m_e.ReadAdjusted(0, header.data(), header.size()) || GetLe<std::uint32_t>(header.data()) != kHeaderMagic)
            return std::nullopt;
        m_nbtRoot = HeaderRoot<L>(header.data(), TreeKind::Node);
        m_bbtRoot = HeaderRoot<L>(header.data(), TreeKind::Block);
        auto node = FindNode(kNameToIdMapNid);
        if (!node) return std::nullopt;
        m_named.insert(PstClass::BlockKey(node->bidData));
        if (node->bidSub != 0) m_named.insert(PstClass::BlockKey(node->bidSub));
        auto heap = HeapBlocks(node->bidData);
        if (heap.empty()) return std::nullopt;
        RowsPtr rows(ParseHeap(heap));
        if (!rows) return std::nullopt;
        MapStreams out;
        bool bEntries = false;
        for (std::uint32_t i = 0; i < rows->cValues; ++i) {
            const PropValue* v = rows->ppValues[i];
            if (v->ulPropId != kEntryStreamId && v->ulPropId != kStringStreamId) continue;
            std::vector<std::uint8_t> bytes;
            if (v->pData) {
                bytes.assign(v->pData, v->pData + v->cbData);
            } else if (auto sub = SubnodeValue(node->bidSub, v->ulPropType)) {
                bytes = std::move(*sub);  // a stream too large for the heap: its subnode
            } else {
                continue;
            }
            if (v->ulPropId == kEntryStreamId) {
                out.entries = std::move(bytes);
                bEntries = true;
            } else {
                out.strings = std::move(bytes);
            }
        }
        if (!bEntries) return std::nullopt;
        return out;
    }

private:
    // A whole B-tree page of the given type at an offset taken from the file.
    std::optional<std::vector<std::uint8_t>> Page(std::uint64_t ib, std::uint8_t ptype) {
        if (!m_visited.insert(ib).second) return std::nullopt;
        std::vector<std::uint8_t> page(L::kPageSize);
        if (!m_e.ReadAdjusted(ib, page.data(), page.size())) return std::nullopt;
        auto info = ReadBTreePageInfo<L>(ByteReader(page.data(), page.size()));
        if (!info || info->ptype != ptype || page[L::kPtypeOffset + 1] != ptype) return std::nullopt;
        return page;
    }

    // The leaf entry for key in the tree under root: each intermediate page is left through
    // its last entry whose key is not above the one looked for.
    template <class ReadLeaf, class KeyOf>
    auto Find(std::uint64_t root, std::uint8_t ptype, std::size_t cbLeafEntry, std::uint64_t key, ReadLeaf readLeaf,
              KeyOf keyOf) -> decltype(readLeaf(std::declval<const ByteReader&>(), 0)) {
        std::uint64_t ib = root;
        for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
            auto page = Page(ib, ptype);
            if (!page) return std::nullopt;
            const ByteReader r(page->data(), page->size());
            auto info = ReadBTreePageInfo<L>(r);
            if (info->cLevel == 0) {
                const std::size_t cEnt = std::min<std::size_t>(info->cEnt, L::kEntryArea / cbLeafEntry);
                for (std::size_t i = 0; i < cEnt; ++i)
                    if (auto e = readLeaf(r, i); e && keyOf(*e) == key) return e;
                return std::nullopt;
            }
            const std::size_t cEnt = std::min<std::size_t>(info->cEnt, L::kEntryArea / L::kBtEntrySize);
            std::optional<std::uint64_t> next;
            for (std::size_t i = 0; i < cEnt; ++i) {
                auto k = ReadId<L>(r, i * L::kBtEntrySize);
                if (!k || *k > key) break;
                next = ReadBtEntryChild<L>(r, i);
            }
            if (!next) return std::nullopt;
            ib = *next;
        }
        return std::nullopt;
    }
    std::optional<NodeLeafEntry> FindNode(std::uint64_t nid) {
        m_visited.clear();
        return Find(
            m_nbtRoot, kPtypeNBT, L::kNodeEntrySize, nid,
            [](const ByteReader& r, std::size_t i) { return ReadNodeLeafEntry<L>(r, i); },
            [](const NodeLeafEntry& n) { return n.nid; });
    }

    // A block's data by BID: decoded (or inflated), internal blocks as stored.
    std::optional<std::vector<std::uint8_t>> Block(std::uint64_t bid) {
        if (++m_cBlocks > kMaxBlocks) return std::nullopt;
        m_visited.clear();
        const std::uint64_t key = PstClass::BlockKey(bid);
        auto b = Find(
            m_bbtRoot, kPtypeBBT, L::kBlockEntrySize, key,
            [](const ByteReader& r, std::size_t i) { return ReadBlockLeafEntry<L>(r, i); },
            [](const BlockLeafEntry& x) { return PstClass::BlockKey(x.bid); });
        BlockRecord rec;
        if (b) {
            rec.bid = b->bid;
            rec.ib = b->ib;
            rec.cb = b->cb;
        } else if (auto found = ByTrailer(key)) {
            rec = *found;
        } else {
            return std::nullopt;
        }
        auto bytes = m_e.ReadBlockBytes(rec, (bid & 2) == 0);
        if (bytes && (bid & 2) && m_cWalks > 0) NameChildren(*bytes);
        return bytes;
    }

    // A block the block tree does not lead to, by its trailer: one walk over the file finds
    // it with every other block named so far and not yet found.
    std::optional<BlockRecord> ByTrailer(std::uint64_t key) {
        if (auto it = m_byTrailer.find(key); it != m_byTrailer.end()) return it->second;
        if (m_cWalks >= kMaxTrailerWalks || !m_e.m_pServices->IsProcessRunning()) return std::nullopt;
        ++m_cWalks;
        m_named.insert(key);
        std::unordered_set<std::uint64_t> wanted;
        for (std::uint64_t k : m_named)
            if (!m_byTrailer.count(k) && !m_notFound.count(k)) wanted.insert(k);
        std::int64_t llPhase = 0;
        const std::uint64_t g0 = carve_detail::GridOf<L>(m_e, llPhase);
        for (const auto& [k, b] : FindBlocksByTrailer<L>(m_e, wanted, g0, llPhase, CarveThreads(m_e))) {
            BlockRecord rec;
            rec.bid = b.bid;
            rec.ib = b.pos;
            rec.cb = b.cb;
            m_byTrailer.emplace(k, rec);
        }
        for (std::uint64_t k : wanted)
            if (!m_byTrailer.count(k)) m_notFound.insert(k);
        if (auto it = m_byTrailer.find(key); it != m_byTrailer.end()) return it->second;
        return std::nullopt;
    }

    // The blocks an XBLOCK or a subnode block names, for the next walk to find at once.
    void NameChildren(const std::vector<std::uint8_t>& bytes) {
        const ByteReader r(bytes.data(), bytes.size());
        if (auto h = ReadDataTreeHeader<L>(r); h && h->btype == kBtypeDataTree) {
            for (std::uint32_t i = 0; i < h->cEnt; ++i)
                if (auto child = ReadDataTreeBid<L>(r, i)) m_named.insert(PstClass::BlockKey(*child));
        } else if (auto s = ReadSubnodeHeader<L>(r); s && s->btype == kBtypeSubnode) {
            for (std::uint32_t i = 0; i < s->cEnt; ++i) {
                if (s->cLevel == 0) {
                    if (auto e = ReadSlEntry<L>(r, i)) m_named.insert(PstClass::BlockKey(e->bidData));
                } else if (auto child = ReadSiEntryBid<L>(r, i)) {
                    m_named.insert(PstClass::BlockKey(*child));
                }
            }
        }
    }

    // The data blocks of a data tree, in order; empty when one cannot be read (what
    // follows would not line up).
    bool DataBlocks(std::uint64_t bid, int nDepth, std::vector<std::vector<std::uint8_t>>& out) {
        auto bytes = Block(bid);
        if (!bytes) return false;
        if ((bid & 2) == 0) {
            out.push_back(std::move(*bytes));
            return true;
        }
        const ByteReader r(bytes->data(), bytes->size());
        auto h = ReadDataTreeHeader<L>(r);
        if (!h || h->btype != kBtypeDataTree || h->cLevel < 1 || h->cLevel > kMaxBlockDepth - nDepth) return false;
        for (std::uint32_t i = 0; i < h->cEnt; ++i) {
            auto child = ReadDataTreeBid<L>(r, i);
            if (!child || !DataBlocks(*child, nDepth + 1, out)) return false;
        }
        return true;
    }

    std::vector<std::vector<std::uint8_t>> HeapBlocks(std::uint64_t bid) {
        std::vector<std::vector<std::uint8_t>> out;
        if (!DataBlocks(bid, 0, out)) out.clear();
        return out;
    }

    PropRow* ParseHeap(const std::vector<std::vector<std::uint8_t>>& blocks) {
        // The map's own properties are not named: nothing to map them through.
        return m_e.ParseLoadedHeap(nullptr, blocks);
    }

    // The data of subnode nid of the node's subnode tree, joined.
    std::optional<std::vector<std::uint8_t>> SubnodeValue(std::uint64_t bidSub, std::uint32_t nid) {
        if (bidSub == 0 || nid == 0) return std::nullopt;
        auto bidData = FindSubnode(bidSub, nid, 0);
        if (!bidData) return std::nullopt;
        std::vector<std::vector<std::uint8_t>> blocks;
        if (!DataBlocks(*bidData, 0, blocks)) return std::nullopt;
        std::vector<std::uint8_t> out;
        for (const auto& b : blocks) {
            if (out.size() + b.size() > kMaxStream) return std::nullopt;
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    std::optional<std::uint64_t> FindSubnode(std::uint64_t bid, std::uint32_t nid, int nDepth) {
        auto bytes = Block(bid);
        if (!bytes) return std::nullopt;
        const ByteReader r(bytes->data(), bytes->size());
        auto h = ReadSubnodeHeader<L>(r);
        if (!h || h->btype != kBtypeSubnode) return std::nullopt;
        for (std::uint32_t i = 0; i < h->cEnt; ++i) {
            if (h->cLevel == 0) {
                auto e = ReadSlEntry<L>(r, i);
                if (e && e->nid == nid) return e->bidData;
            } else if (nDepth + 1 < kMaxBlockDepth) {
                if (auto child = ReadSiEntryBid<L>(r, i))
                    if (auto found = FindSubnode(*child, nid, nDepth + 1)) return found;
            }
        }
        return std::nullopt;
    }

    PstClass& m_e;
    std::uint64_t m_nbtRoot = 0, m_bbtRoot = 0;
    std::unordered_set<std::uint64_t> m_visited;  // pages of the walk under way
    std::uint32_t m_cBlocks = 0;                  // blocks read so far
    // Blocks found by their trailers, those looked for in vain, and those named so far
    // (the node's trees, and the children of what was read after a first walk).
    std::unordered_map<std::uint64_t, BlockRecord> m_byTrailer;
    std::unordered_set<std::uint64_t> m_notFound, m_named;
    int m_cWalks = 0;
};

// The map's heap among the carved heaps: the one whose entry stream is longest (the map
// only grows, so that is its newest copy). Only streams kept in the heap itself count.
// The map's property tree lists the GUID stream and the entry stream (ids 2 and 3, binary)
// one after the other, as records of 8 bytes (id, type, value): only heaps that hold
// these bytes are parsed, since a large file has a heap per item.
constexpr std::uint8_t kGuidRecord[] = {0x02, 0x00, 0x02, 0x01};
constexpr std::uint8_t kEntryRecord[] = {0x03, 0x00, 0x02, 0x01};
constexpr std::size_t kRecordSize = 8;

bool HasMapRecords(const std::uint8_t* p, std::size_t cb, const std::uint8_t* guids, const std::uint8_t* entries) {
    const std::uint8_t* end = p + cb;
    for (const std::uint8_t* it = p; (it = std::search(it, end, guids, guids + 4)) != end; ++it)
        if (end - it >= static_cast<std::ptrdiff_t>(kRecordSize + 4) && std::equal(entries, entries + 4, it + kRecordSize))
            return true;
    return false;
}

// The carved hits that may hold the map, in order. Where the encoding maps bytes one to
// one (none, permutative) and blocks are stored as they are, the stored bytes are searched
// for the encoded records, read a window at a time; a hit that is an XBLOCK (internal
// blocks are stored without encoding) and every hit of the other encodings is decoded
// first.
std::vector<std::size_t> MapCandidates(PstClass& e) {
    std::vector<std::size_t> out;
    const std::vector<DeepScanHit>& hits = e.m_vecCarvedHeaps;
    const bool bStored = !e.Is4KLayout() && e.CryptMethod() <= 1;
    std::uint8_t guids[4], entries[4];
    for (int i = 0; i < 4; ++i) {
        guids[i] = e.CryptMethod() == 1 ? kCryptR[kGuidRecord[i]] : kGuidRecord[i];
        entries[i] = e.CryptMethod() == 1 ? kCryptR[kEntryRecord[i]] : kEntryRecord[i];
    }
    constexpr std::size_t kWindow = 1 << 20;
    std::vector<std::uint8_t> window;
    std::uint64_t winStart = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (!e.m_pServices->IsProcessRunning()) break;
        const DeepScanHit& h = hits[i];
        if (h.cb == 0 || h.cb > 0xFFFF || h.ib >= e.m_llFileSize || e.m_llFileSize - h.ib < h.cb) continue;
        bool bDecode = !bStored;
        if (bStored) {
            if (h.ib < winStart || h.ib + h.cb > winStart + window.size()) {
                winStart = h.ib;
                window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, e.m_llFileSize - h.ib)));
                if (!e.ReadRaw(winStart, window.data(), window.size())) window.clear();
                if (window.size() < h.cb) continue;
            }
            const std::uint8_t* p = window.data() + (h.ib - winStart);
            if (h.cb >= 2 && p[0] == kBtypeDataTree && p[1] == 1) bDecode = true;  // an XBLOCK
            else if (HasMapRecords(p, h.cb, guids, entries)) out.push_back(i);
        }
        if (bDecode) {
            for (const auto& b : e.LoadCarvedHeap(h.ib, h.cb))
                if (HasMapRecords(b.data(), b.size(), kGuidRecord, kEntryRecord)) {
                    out.push_back(i);
                    break;
                }
        }
    }
    return out;
}

std::optional<MapStreams> FromCarvedHeaps(PstClass& e) {
    std::optional<MapStreams> best;
    for (std::size_t iHit : MapCandidates(e)) {
        const DeepScanHit h = e.m_vecCarvedHeaps[iHit];
        RowsPtr rows(e.ReadCarvedRows(h.ib, h.cb, nullptr));
        if (!rows) continue;
        const PropValue* pEntries = nullptr;
        const PropValue* pStrings = nullptr;
        bool bBuckets = false, bGuids = false;
        for (std::uint32_t i = 0; i < rows->cValues; ++i) {
            const PropValue* v = rows->ppValues[i];
            if (v->ulPropId == kBucketCountId) bBuckets = true;
            else if (v->ulPropId == kGuidStreamId && v->ulPropType == kTypeBinary) bGuids = true;
            else if (v->ulPropId == kEntryStreamId && v->ulPropType == kTypeBinary && v->pData) pEntries = v;
            else if (v->ulPropId == kStringStreamId && v->ulPropType == kTypeBinary && v->pData) pStrings = v;
        }
        // The bucket count and the GUID stream tell the map from an item that happens to
        // carry properties 3 and 4.
        if (!bBuckets || !bGuids || !pEntries) continue;
        if (best && best->entries.size() >= pEntries->cbData) continue;
        MapStreams s;
        s.entries.assign(pEntries->pData, pEntries->pData + pEntries->cbData);
        if (pStrings) s.strings.assign(pStrings->pData, pStrings->pData + pStrings->cbData);
        best = std::move(s);
    }
    return best;
}

}  // namespace

int PstClass::LoadDeepNameToIdMap() {
    m_bLeaveOutUnmappedNames = 1;
    if (!m_ppNamedPropList) return 0;
    // Said once by the scan; each item that loses named values names them (ReadMessageAt).
    m_scanFacts.bNameMapLost = true;
    m_bNameMapIncomplete = 1;
    std::optional<MapStreams> streams;
    try {
        streams = WithLayout(Layout(), [&](auto layout) { return IndexReader<decltype(layout)>(*this).Read(); });
        if (streams) m_bNameMapIncomplete = 0;  // the file's own map
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    try {
        if (!streams) streams = FromCarvedHeaps(*this);
        if (!streams) return 0;
        NamedPropEntry* pHead = BuildNamedPropList(streams->entries.data(), streams->entries.size(),
                                                   streams->strings.data(), streams->strings.size());
        NamedPropEntry* pOld = *m_ppNamedPropList;
        *m_ppNamedPropList = pHead;
        if (pOld) FreeNamedPropList(pOld);
        m_namedPropIndex.Reset();
        m_scanFacts.bNameMapLost = false;
        return pHead ? 1 : 0;
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

}  // namespace qv
