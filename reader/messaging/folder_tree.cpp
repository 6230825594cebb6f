// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Folder tree: linking the node records, folder names, the store's record key.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/memory.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/disk/disk_block.h"
#include "reader/ltp/node_scan.h"

namespace qv {
namespace {

constexpr std::uint64_t kNidMessageStore = 0x21;
constexpr std::uint64_t kNidDeletedItems = 0x8062;
constexpr std::uint64_t kNidRootFolder = 0x122;
constexpr std::uint16_t kPidDisplayName = 0x3001;
constexpr std::uint16_t kPidContentCount = 0x3602;
constexpr std::uint16_t kPidRecordKey = 0x0FF9;
constexpr std::uint16_t kPidIpmWastebasketEntryId = 0x35E3;
constexpr std::uint16_t kPidInternetCodepage = 0x3FDE;
constexpr std::uint16_t kPidMessageCodepage = 0x3FFD;
constexpr std::uint8_t kNidTypeNormalFolder = 0x02;
constexpr std::uint8_t kNidTypeNormalMessage = 0x04;
constexpr std::uint8_t kNidTypeSearchFolder = 0x03;

bool IsFolderNid(std::uint64_t nid) {
    const auto type = nid & 0x1F;
    return type == kNidTypeNormalFolder || type == kNidTypeSearchFolder;
}

bool IsMessageNid(std::uint64_t nid) { return (nid & 0x1F) == kNidTypeNormalMessage; }

// An entry id: 4 flag bytes, the store's 16-byte record key, then the node id.
constexpr std::size_t kEntryIdSize = 24;
constexpr std::uint16_t kPtLong = 0x0003;
constexpr std::uint16_t kPtString8 = 0x001E;
constexpr std::uint16_t kPtUnicode = 0x001F;
constexpr std::uint16_t kPtBinary = 0x0102;

// The user interface compares folder labels with these exact texts.
constexpr const char16_t* kNidTypeNames[32] = {
    u"NID_TYPE_NONE",
    u"NID_TYPE_INTERNAL",
    u"NID_TYPE_NORMAL_FOLDER",
    u"NID_TYPE_SEARCH_FOLDER",
    u"NID_TYPE_NORMAL_MESSAGE",
    u"NID_TYPE_ATTACHMENT",
    u"NID_TYPE_SEARCH_UPDATE_QUEUE",
    u"NID_TYPE_SEARCH_CRITERIA_OBJECT",
    u"NID_TYPE_ASSOC_MESSAGE",
    u"NID_TYPE_STORAGE",
    u"NID_TYPE_CONTENTS_TABLE_INDEX",
    u"NID_TYPE_RECEIVE_FOLDER_TABLE",
    u"NID_TYPE_OUTGOING_QUEUE_TABLE",
    u"NID_TYPE_HIERARCHY_TABLE",
    u"NID_TYPE_CONTENTS_TABLE",
    u"NID_TYPE_ASSOC_CONTENTS_TABLE",
    u"NID_TYPE_SEARCH_CONTENTS_TABLE",
    u"NID_TYPE_ATTACHMENT_TABLE",
    u"NID_TYPE_RECIPIENT_TABLE",
    u"NID_TYPE_SEARCH_TABLE_INDEX",
    u"NID_TYPE_CONTENTS_SMP",
    u"NID_TYPE_ASSOC_CONTENTS_SMP",
    u"NID_TYPE_CHANGE_HISTORY_TABLE",
    u"NID_TYPE_TOMBSTONE_TABLE",
    u"NID_TYPE_TOMBSTONE_DATE_TABLE",
    u"NID_TYPE_LREP_DUPS_TABLE",
    u"Unknown Type 1A",
    u"Unknown Type 1B",
    u"Unknown Type 1C",
    u"Unknown Type 1D",
    u"Unknown Type 1E",
    u"NID_TYPE_LTP",
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Sends a progress position only when it differs from the last one sent.
class ProgressSender {
public:
    explicit ProgressSender(AppServices& s) : m_services(s) {}
    void Send(std::int64_t pos) {
        if (pos == m_last) return;
        m_last = pos;
        m_services.SetProgressPos(pos);
    }

private:
    AppServices& m_services;
    std::int64_t m_last = 0;  // the range message has just set 0
};

// The folder-name search over one heap, shared by the one-block and XBLOCK forms. Takes
// the last name when bFirstWins is false (stopping once a name and the content count
// have been seen), the first one otherwise.
std::u16string FindFolderName(const ScanHeap& heap, const SubnodeReader& readSubnode,
                              bool bFirstWins) {
    std::u16string name;
    bool bHaveName = false, bHaveCount = false;
    ScanHeapProps(heap, readSubnode, [&](const ScanProp& p) {
        if (p.wId == kPidContentCount && p.wType == kPtLong) bHaveCount = true;
        if (p.wId == kPidDisplayName &&
            (p.wType == kPtUnicode || p.wType == kPtString8 || p.wType == kPtBinary)) {
            if (auto v = ResolveScanValue(heap, readSubnode, p)) {
                name = ValueText(v->data(), v->size(), p.wType);
                bHaveName = true;
                if (bFirstWins) return false;
            }
        }
        return !(bHaveName && bHaveCount);
    });
    return name;
}

// The code page a store's or an item's properties name for its 8-bit texts: the message
// code page, else the Internet code page's family; 0 when neither is there or usable.
struct CodePageProps {
    unsigned nMessage = 0, nInternet = 0;
    // True when the property was one of the two.
    bool Take(const ScanProp& p) {
        if ((p.wId != kPidMessageCodepage && p.wId != kPidInternetCodepage) || p.wType != kPtLong)
            return false;
        (p.wId == kPidMessageCodepage ? nMessage : nInternet) = text::WindowsCodePageFor(p.dwValue);
        return true;
    }
    unsigned CodePage() const { return nMessage ? nMessage : nInternet; }
};

// The store properties the engine keeps: record key, the wastebasket's node and the code
// page of 8-bit texts. A value of the wrong type or size is passed over.
void TakeStoreProps(PstClass& e, const ScanHeap& heap, const SubnodeReader& readSubnode) {
    CodePageProps codePage;
    ScanHeapProps(heap, readSubnode, [&](const ScanProp& p) {
        if (codePage.Take(p)) return true;
        if (p.wType != kPtBinary || (p.wId != kPidRecordKey && p.wId != kPidIpmWastebasketEntryId))
            return true;
        auto v = ResolveScanValue(heap, readSubnode, p);
        if (!v) return true;
        if (p.wId == kPidRecordKey) {
            e.m_storeRecordKey = std::move(*v);  // replaces an earlier key: nothing to leak
        } else if (v->size() == kEntryIdSize) {
            const std::uint32_t nid = GetLe<std::uint32_t>(v->data() + 20);
            // Only a folder can be the wastebasket.
            if ((nid & 0x1F) == kNidTypeNormalFolder) e.m_nidStoreWastebasket = nid;
        }
        return true;
    });
    e.m_nStoreCodePage = codePage.CodePage();
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------------------

bool IsHeapXBlock(const std::uint8_t* p, std::size_t cb) {
    ByteReader r(p, cb);
    auto w0 = r.U16(0), w1 = r.U16(2);
    return w0 && w1 && (*w0 == 0x0101 || *w0 == 0x0201) && *w1 != 0xBCEC && *w1 != 0x7CEC;
}

namespace {

// A heap id's block index is 16 bits wide (13 in the 4 KB layout): blocks of a data tree
// past what it can name are never read.
std::size_t MaxHeapBlocks(const PstClass& engine) {
    return engine.Is4KLayout() ? std::size_t{1} << 13 : std::size_t{1} << 16;
}

// A heap lists each of its blocks once. A damaged data tree can name one block, or one
// XBLOCK under its XXBLOCK, thousands of times, each read and copied again for every item
// that reads the heap: the first place keeps the block, the later ones stay empty as an
// unreadable block does (the heap ids pointing there fail alone), and the positions of
// the others are kept.
void DropRepeatedBlocks(std::vector<std::uint64_t>& bids) {
    if (bids.size() < 2) return;
    std::vector<std::uint64_t> sorted(bids);
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return;
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(bids.size());
    for (std::uint64_t& bid : bids)
        if (!seen.insert(bid).second) bid = PstClass::kIndexSentinel;
}

}  // namespace

std::vector<std::uint64_t> HeapDataBids(PstClass& engine, const std::uint8_t* p, std::size_t cb) {
    const ByteReader r(p, cb);
    const std::size_t cMax = MaxHeapBlocks(engine);
    std::vector<std::uint64_t> bids = ReadDataTreeBids(engine.Layout(), r);
    if (r.U8(1).value_or(0) != 2) {
        if (bids.size() > cMax) bids.resize(cMax);
        DropRepeatedBlocks(bids);
        return bids;
    }
    std::vector<std::uint64_t> leaves;
    // An XBLOCK named again is not read again: its blocks would all be repeats.
    std::unordered_map<std::uint64_t, std::size_t> childLeaves;
    for (std::uint64_t bid : bids) {
        if (leaves.size() >= cMax) break;
        // An XXBLOCK names XBLOCKs only, which are never encoded.
        if ((bid & 2) == 0) continue;
        if (const auto seen = childLeaves.find(bid); seen != childLeaves.end()) {
            leaves.insert(leaves.end(), seen->second, PstClass::kIndexSentinel);
            continue;
        }
        childLeaves[bid] = 0;
        const BlockRecord* pChild = engine.LookupBlock(bid);
        if (!pChild) continue;
        const BlockRecord rec = *pChild;
        const auto child = engine.ReadBlockBytes(rec, false);
        if (!child || child->size() < 4 || (*child)[0] != 0x01 || (*child)[1] != 0x01) continue;
        const std::vector<std::uint64_t> more = ReadDataTreeBids(engine.Layout(), ByteReader(child->data(), child->size()));
        leaves.insert(leaves.end(), more.begin(), more.end());
        childLeaves[bid] = more.size();
    }
    if (leaves.size() > cMax) leaves.resize(cMax);
    DropRepeatedBlocks(leaves);
    return leaves;
}

XBlockHeap LoadXBlockHeap(PstClass& engine, const std::uint8_t* pXBlock, std::size_t cb) {
    XBlockHeap out;
    out.heap = ScanHeap(engine.Is4KLayout());
    if (!IsHeapXBlock(pXBlock, cb)) return out;
    // Entries beyond what a block holds are not read: the count is not trusted.
    const std::vector<std::uint64_t> bids = HeapDataBids(engine, pXBlock, cb);
    out.blocks.resize(bids.size());
    for (std::size_t k = 0; k < bids.size(); ++k) {
        std::uint8_t* pData = nullptr;
        const std::uint64_t cbData = engine.ReadBlock(bids[k], &pData);
        if (pData) {
            out.blocks[k].assign(pData, pData + cbData);
            std::free(pData);
        }
    }
    for (const auto& b : out.blocks) out.heap.AddBlock(b);
    return out;
}

SubnodeReader MakeSubnodeReader(PstClass& engine, SubnodeEntry* pSubnodes) {
    if (!pSubnodes) return {};
    return [&engine, pSubnodes](std::uint32_t nid) -> std::optional<std::vector<std::uint8_t>> {
        std::uint8_t* p = nullptr;
        const std::uint64_t cb = engine.ReadSubnodeData(nid, pSubnodes, &p);
        std::unique_ptr<std::uint8_t, FreeDeleter> hold(p);
        if (!p || cb == 0) return std::nullopt;
        return std::vector<std::uint8_t>(p, p + cb);
    };
}

std::u16string ValueText(const std::uint8_t* p, std::size_t cb, std::uint16_t wType) {
    if (wType == kPtUnicode) return text::FromUtf16Le(p, cb, true);
    const void* z = cb ? std::memchr(p, 0, cb) : nullptr;
    const std::size_t n = z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - p) : cb;
    return text::DecodeKeepingBytes(std::string_view(reinterpret_cast<const char*>(p), n), text::TextCodePage());
}

// ---- Linking -----------------------------------------------------------------------------

std::vector<NodeRecord> PstClass::BuildFolderTree() {
    LinkFolderTree();
    return m_vecNodes;
}

void PstClass::LinkFolderTree() {
    AppServices& services = *m_pServices;
    services.SetProgressRange(0, 100);
    services.SetProgressPos(0);
    ProgressSender progress(services);

    const std::size_t n = m_vecNodes.size();
    // A vector linked before (a second call, a restored snapshot) would otherwise chain
    // nodes to themselves.
    for (NodeRecord& r : m_vecNodes) r.iFirstChild = r.iParent = r.iNextSibling = kNoLink;

    bool bKeyRead = false;
    std::size_t cVisited = 0;
    for (; cVisited < n && services.IsProcessRunning(); ++cVisited) {
        const std::size_t i = cVisited;
        progress.Send(static_cast<std::int64_t>(static_cast<std::uint64_t>(i) * 100 / n));
        NodeRecord& r = m_vecNodes[i];
        if (r.nid == kNidMessageStore && !bKeyRead) {
            bKeyRead = true;
            ReadStoreRecordKey(kNidMessageStore);
        }
        auto it = m_mapNodeIndex.find(static_cast<std::uint64_t>(r.nidParent));
        if (it != m_mapNodeIndex.end() && it->second >= 0 &&
            static_cast<std::size_t>(it->second) < n)
            r.iParent = it->second;
        else
            r.iParent = 0;  // the placeholder record collects the orphans
        if (IsFolderNid(r.nid) && r.iParent > 0 && static_cast<std::size_t>(r.iParent) != i &&
            r.nid != static_cast<std::uint64_t>(r.nidParent) &&
            !IsFolderNid(m_vecNodes[static_cast<std::size_t>(r.iParent)].nid)) {
            // A folder lies only under a folder: a parent link that names another kind of
            // node is damaged. The root folder stays the root (its own parent), whatever
            // its link says; any other folder goes with the orphans, where it is shown.
            if (r.nid == kNidRootFolder) r.nidParent = static_cast<decltype(r.nidParent)>(r.nid);
            else r.iParent = 0;
        }
        // An item lies only under a folder too: one whose parent link names itself, or a
        // node of another kind (a message, which may link back to it), goes with the
        // orphans, where the recovery lists it instead of hiding it below a message.
        if (IsMessageNid(r.nid) && r.iParent > 0 &&
            (static_cast<std::size_t>(r.iParent) == i || !IsFolderNid(m_vecNodes[static_cast<std::size_t>(r.iParent)].nid)))
            r.iParent = 0;
    }

    // A file has one root, the root folder: where it stands as its own parent, any other
    // folder that names itself is a damaged link. It goes with the orphans and loses the
    // self link, so that no tree takes it for the top and hides its items.
    const auto rootIt = m_mapNodeIndex.find(kNidRootFolder);
    if (rootIt != m_mapNodeIndex.end() && rootIt->second > 0 && static_cast<std::size_t>(rootIt->second) < cVisited &&
        m_vecNodes[static_cast<std::size_t>(rootIt->second)].nidParent == kNidRootFolder) {
        for (std::size_t i = 1; i < cVisited; ++i) {
            NodeRecord& r = m_vecNodes[i];
            if (!IsFolderNid(r.nid) || r.nid == kNidRootFolder || r.nid != static_cast<std::uint64_t>(r.nidParent))
                continue;
            r.nidParent = 0;
            r.iParent = 0;
        }
    }

    // A chain of parents that loops (A under B under A) would never reach a root and a
    // walk up it would not end: cut each loop at the node where it is found, which then
    // goes under record 0. Record 0 itself is never linked, so no new loop can form.
    auto parentOf = [&](std::size_t i) -> std::int64_t {
        const NodeRecord& r = m_vecNodes[i];
        if (i == 0 || r.iParent < 0 || static_cast<std::size_t>(r.iParent) == i ||
            r.nid == static_cast<std::uint64_t>(r.nidParent))
            return kNoLink;
        return r.iParent;
    };
    std::vector<std::uint8_t> state(cVisited, 0);  // 0 new, 1 on the current path, 2 done
    std::vector<std::size_t> path;
    for (std::size_t s = 0; s < cVisited; ++s) {
        if (state[s]) continue;
        path.clear();
        std::size_t cur = s;
        for (;;) {
            state[cur] = 1;
            path.push_back(cur);
            const std::int64_t p = parentOf(cur);
            if (p < 0 || static_cast<std::size_t>(p) >= cVisited) break;
            const std::size_t up = static_cast<std::size_t>(p);
            if (state[up] == 2) break;
            if (state[up] == 1) {
                m_vecNodes[up].iParent = 0;
                break;
            }
            cur = up;
        }
        for (std::size_t k : path) state[k] = 2;
    }

    for (std::size_t i = 0; i < cVisited; ++i) LinkNodeToParent(static_cast<std::int64_t>(i));
    FindDeletedItems();
    if (cVisited == n) LearnFolderNameCodePage();

    services.SetProgressPos(100);
    m_mapNodeIndex.clear();  // node lookups go through the block layer's permanent index
    ReturnFreedMemory();     // the index's chunks lay between arrays still in use
}

int PstClass::LinkNodeToParent(std::int64_t i) {
    if (i <= 0 || static_cast<std::size_t>(i) >= m_vecNodes.size()) return 1;
    NodeRecord& node = m_vecNodes[static_cast<std::size_t>(i)];
    // A root; an item never is one (the linking put one that names itself under record 0).
    if (node.nid == static_cast<std::uint64_t>(node.nidParent) && !IsMessageNid(node.nid)) return 1;
    const std::int64_t p = node.iParent;
    if (p < 0 || p == i || static_cast<std::size_t>(p) >= m_vecNodes.size()) return 1;
    NodeRecord& parent = m_vecNodes[static_cast<std::size_t>(p)];
    if (parent.iFirstChild != kNoLink) node.iNextSibling = parent.iFirstChild;
    parent.iFirstChild = i;
    return 1;
}

std::u16string PstClass::GetNidTypeName(std::uint64_t nid) { return kNidTypeNames[nid & 0x1F]; }

// ---- Node blocks ---------------------------------------------------------------------------

std::optional<PstClass::NodeBlockBytes> PstClass::ReadNodeBlock(std::uint64_t nid,
                                                                bool& bPastEnd, bool* pVouched) {
    bPastEnd = false;
    if (pVouched) *pVouched = false;
    std::unique_ptr<BlockRecord, FreeDeleter> rec(FindDataBlock(nid));
    if (!rec || IsAbsentBlock(*rec)) return std::nullopt;
    const std::int64_t ib = AdjustOffset(static_cast<std::int64_t>(rec->ib));
    if (ib < 0 || static_cast<std::uint64_t>(ib) > m_llFileSize) {
        bPastEnd = true;
        return std::nullopt;
    }
    // Internal blocks (bit 1 of the id: XBLOCK, XXBLOCK) are stored without encoding;
    // a data block is decoded or inflated into the heap it holds. Deciding by the id, not
    // by the first word, keeps a heap whose page map happens to lie at 0x0101 a heap.
    NodeBlockBytes out;
    out.bInternal = (rec->bid & 2) != 0;
    auto bytes = ReadBlockBytes(*rec, !out.bInternal, pVouched ? BlockCheck::Quiet : BlockCheck::None, pVouched);
    if (!bytes) return std::nullopt;
    out.bytes = std::move(*bytes);
    return out;
}

void PstClass::LearnFolderNameCodePage() {
    m_nFolderNameCodePage = 0;
    if (!HasAnsiText() || m_nStoreCodePage) return;
    // The first items that name a code page are enough: a mailbox written in one language
    // names the same one in all of them, and a file of many gigabytes is not read for it.
    constexpr std::size_t kMaxItemsRead = 256, kEnoughAgreeing = 32;
    unsigned nAgreed = 0;
    std::size_t cRead = 0, cAgreeing = 0;
    for (std::size_t i = 0; i < m_vecNodes.size() && cRead < kMaxItemsRead && cAgreeing < kEnoughAgreeing; ++i) {
        const std::uint64_t nid = m_vecNodes[i].nid;
        if ((nid & 0x1F) != kNidTypeNormalMessage) continue;
        ++cRead;
        CodePageProps codePage;
        try {
            bool bPastEnd = false;
            auto block = ReadNodeBlock(nid, bPastEnd);
            if (!block) continue;
            XBlockHeap x;
            if (block->bInternal) {
                x = LoadXBlockHeap(*this, block->bytes.data(), block->bytes.size());
            } else {
                x.heap = ScanHeap(Is4KLayout());
                x.heap.AddBlock(block->bytes);
            }
            ScanHeapProps(x.heap, {}, [&](const ScanProp& p) {
                codePage.Take(p);
                return codePage.nMessage == 0;
            });
        } catch (const std::bad_alloc&) {
            return;
        } catch (const FileError&) {
            continue;
        }
        const unsigned cp = codePage.CodePage();
        if (cp == 0) continue;
        if (nAgreed && cp != nAgreed) return;  // items in several code pages: none is the folders'
        nAgreed = cp;
        ++cAgreeing;
    }
    m_nFolderNameCodePage = nAgreed;
}

std::u16string PstClass::GetFolderName(std::uint64_t nid) {
    // Folder names of an ANSI file are in the store's code page; when the store names none,
    // in the one its items name.
    const unsigned nStore = ItemCodePage(0);
    const text::ItemCodePageScope codePage(nStore ? nStore : m_nFolderNameCodePage);
    try {
        bool bPastEnd = false;
        auto block = ReadNodeBlock(nid, bPastEnd);
        if (bPastEnd) return {};
        if (!block) return GetNidTypeName(nid);
        auto& b = block->bytes;
        // The interface carries 16-bit sizes; a heap never needs more (its offsets are
        // 16-bit), so a longer block is cut rather than wrapped.
        const std::uint16_t cb = static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF));
        auto* p = static_cast<std::uint8_t*>(std::malloc(std::size_t{cb} + 1));
        if (!p) return {};
        if (cb) std::memcpy(p, b.data(), cb);
        p[cb] = 0;
        std::u16string name;
        if (block->bInternal) {
            if (cb > 4 && IsHeapXBlock(b.data(), cb))
                name = ParseFolderNameXBlock(m_ppNamedPropList, p, cb, nullptr);
            else
                std::free(p);  // no data tree of a heap
        } else {
            name = ParseFolderName(m_ppNamedPropList, p, cb, nullptr);
        }
        if (!name.empty()) return name;
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const FileError&) {
    }
    return GetNidTypeName(nid);
}

std::u16string PstClass::ParseFolderName(NamedPropEntry**, std::uint8_t* pHeap,
                                         std::uint16_t cbHeap, SubnodeEntry* pSubnodes) {
    std::unique_ptr<std::uint8_t, FreeDeleter> hold(pHeap);
    if (!pHeap) return {};
    ScanHeap heap(Is4KLayout());
    heap.AddBlock({pHeap, cbHeap});
    return FindFolderName(heap, MakeSubnodeReader(*this, pSubnodes), false);
}

std::u16string PstClass::ParseFolderNameXBlock(NamedPropEntry**, std::uint8_t* pXBlock,
                                               std::uint16_t cbXBlock, SubnodeEntry* pSubnodes) {
    std::unique_ptr<std::uint8_t, FreeDeleter> hold(pXBlock);
    if (!pXBlock) return {};
    XBlockHeap x = LoadXBlockHeap(*this, pXBlock, cbXBlock);
    hold.reset();
    if (x.heap.BlockCount() == 0) return {};
    return FindFolderName(x.heap, MakeSubnodeReader(*this, pSubnodes), true);
}

// ---- Store record key ----------------------------------------------------------------------

void PstClass::FindDeletedItems() {
    // The folder the store names as its wastebasket; the usual node when the store names
    // none that is here (unread, damaged, or an older file that keeps it at 0x8062).
    // Neither there: the index stays as it was.
    for (std::uint64_t nid : {m_nidStoreWastebasket, kNidDeletedItems}) {
        if (nid == 0) continue;
        for (std::size_t i = m_vecNodes.size(); i-- > 1;) {
            if (m_vecNodes[i].nid != nid) continue;
            m_llDeletedItemsIndex = static_cast<std::int64_t>(i);
            return;
        }
    }
}

int PstClass::ReadStoreRecordKey(std::uint64_t nid) {
    try {
        bool bPastEnd = false;
        auto block = ReadNodeBlock(nid, bPastEnd);
        if (bPastEnd) return 0;
        if (!block) return 1;
        auto& b = block->bytes;
        if (block->bInternal) {
            // A store whose properties outgrew one block.
            XBlockHeap x = LoadXBlockHeap(*this, b.data(), b.size());
            TakeStoreProps(*this, x.heap, {});
            return 1;
        }
        const std::uint16_t cb = static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF));
        auto* p = static_cast<std::uint8_t*>(std::malloc(std::size_t{cb} + 1));
        if (!p) return 0;
        if (cb) std::memcpy(p, b.data(), cb);
        p[cb] = 0;
        ParseRecordKey(m_ppNamedPropList, p, cb, nullptr);
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const FileError&) {
    }
    return 1;
}

const StoreRecordKey* PstClass::ParseRecordKey(NamedPropEntry**, std::uint8_t* pHeap,
                                               std::uint16_t cbHeap, SubnodeEntry* pSubnodes) {
    std::unique_ptr<std::uint8_t, FreeDeleter> hold(pHeap);
    if (!pHeap) return &m_storeRecordKey;
    ScanHeap heap(Is4KLayout());
    heap.AddBlock({pHeap, cbHeap});
    TakeStoreProps(*this, heap, MakeSubnodeReader(*this, pSubnodes));
    return &m_storeRecordKey;
}

}  // namespace qv
