#include "writers/embedded_item.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/left_bodies.h"
#include "writers/item_bytes.h"
#include "writers/writer_util.h"

namespace qv::wr {
namespace {

// A heap's offsets are 16-bit: no single heap is larger.
constexpr std::size_t kMaxHeap = 0xFFFF;
constexpr std::uint64_t kInternalBid = 2;

// The entries of p's own tree, which follow p in a tree read whole, copied as a list of
// their own (their levels counted from 0). Null when p has none.
SubnodeEntry* CopyNestedTree(const SubnodeEntry& p) {
    SubnodeEntry* pHead = nullptr;
    SubnodeEntry* pTail = nullptr;
    for (const SubnodeEntry* q = p.pNext; q && q->nLevel > p.nLevel; q = q->pNext) {
        SubnodeEntry* pEntry = PstClass::NewSubnodeEntry(q->pBlock);
        if (!pEntry) break;  // what was copied stands, as a read stops where memory ran out
        pEntry->nid = q->nid;
        pEntry->bidSub = q->bidSub;
        pEntry->nLevel = q->nLevel - p.nLevel - 1;
        (pTail ? pTail->pNext : pHead) = pEntry;
        pTail = pEntry;
    }
    return pHead;
}

// The own subnode tree of the item: the tree of the entry in the holder's tree that holds
// the attachment's data (its subnode id and data block). Null when there is none. The
// holder's read already holds it one level down; only where that read left something out
// (a block it had met elsewhere, its nesting limit) can the item's own read find more, and
// then the tree is read again.
SubnodeEntry* OwnTree(PstClass& e, SubnodeEntry* pOuter, const AttachmentRecord& a, std::uint64_t& llKey) {
    if (a.llDataBid == 0) return nullptr;
    for (SubnodeEntry* p = pOuter; p; p = p->pNext) {
        if (p->nid != a.nSubnodeId || !p->pBlock || p->bidSub == 0 ||
            PstClass::BlockKey(p->pBlock->bid) != PstClass::BlockKey(a.llDataBid))
            continue;
        llKey = PstClass::BlockKey(p->bidSub);
        const std::vector<std::uint64_t>& open = e.m_vecOpenEmbeddedTrees;
        if (std::find(open.begin(), open.end(), llKey) != open.end()) {
            llKey = 0;
            return nullptr;  // held in itself
        }
        if (!p->bTreeCut) return CopyNestedTree(*p);
        BlockRecord* pSub = e.LookupPartBlock(p->bidSub);
        if (!pSub) return nullptr;
        BlockRecord copy = *pSub;
        return e.ReadSubnodeTree(&copy, nullptr);
    }
    return nullptr;
}

// A body kept in subnode nidBody (0: none) read into pField (freed and replaced by a
// padded copy) and its size into llSize; left as it is when nothing was read.
void TakeSubnodeBody(PstClass& e, std::uint32_t nidBody, SubnodeEntry* pSubnodes, std::uint8_t*& pField,
                     std::uint64_t& llSize) {
    if (nidBody == 0) return;
    std::uint8_t* pRead = nullptr;
    const std::uint64_t cb = e.ReadSubnodeData(nidBody, pSubnodes, &pRead);
    std::unique_ptr<std::uint8_t, FreeDeleter> own(pRead);
    if (cb == 0 || !pRead) return;
    std::uint8_t* pCopy = NewPaddedCopy(pRead, cb);
    std::free(pField);
    pField = pCopy;
    llSize = cb;
}

}  // namespace

void CEmbeddedItem::Close() {
    if (m_pHolder && m_e.m_cDamagedBlocks != m_cDamagedAtOpen) m_pHolder->bDamaged = 1;
    m_pHolder = nullptr;
    std::vector<std::uint64_t>& open = m_e.m_vecOpenEmbeddedTrees;
    if (m_llTreeKey != 0)
        if (auto it = std::find(open.rbegin(), open.rend(), m_llTreeKey); it != open.rend())
            open.erase(std::next(it).base());
    m_llTreeKey = 0;
}

CEmbeddedItem::~CEmbeddedItem() {
    Close();
    m_e.FreeMessage(m_pMsg);
    m_e.FreeSubnodeList(m_pSubnodes);
}

std::unique_ptr<CEmbeddedItem> OpenEmbeddedItem(PstClass& e, AttachmentRecord& a, SubnodeEntry* pOuter,
                                                bool bLeaveLargeBodies) {
    auto item = std::make_unique<CEmbeddedItem>(e);
    item->m_pHolder = &a;
    item->m_cDamagedAtOpen = e.m_cDamagedBlocks;
    std::uint64_t llKey = 0;
    item->m_pSubnodes = OwnTree(e, pOuter, a, llKey);
    if (llKey != 0) {
        e.m_vecOpenEmbeddedTrees.push_back(llKey);
        item->m_llTreeKey = llKey;
    }
    BodySubnodeIds ids{};
    PropRow* pRows = nullptr;
    // Only the item's own heap may leave a body in the file, as in an item's read.
    struct AskLeave {
        PstClass& e;
        std::uint8_t bWas;
        ~AskLeave() { e.m_bLeaveLargeBodies = bWas; }
    } ask{e, e.m_bLeaveLargeBodies};
    e.m_bLeaveLargeBodies = bLeaveLargeBodies ? 1 : 0;
    LeftBodiesScope leftBodies(e);
    try {
        const auto parse = leftBodies.Allow();
        if (!a.pData && a.llDataBid != 0 && (a.llDataBid & kInternalBid) != 0) {
            // A heap over several blocks is parsed from its XBLOCK (the joined bytes are no
            // heap). Internal blocks are stored without encoding: read as they are.
            std::optional<std::vector<std::uint8_t>> xblock;
            if (BlockRecord* pFound = e.LookupPartBlock(a.llDataBid)) {
                const BlockRecord block = *pFound;
                xblock = e.ReadBlockBytes(block, false);
            }
            if (xblock && xblock->size() > 4 && xblock->size() <= kMaxHeap) {
                auto* pXBlock = static_cast<std::uint8_t*>(std::malloc(xblock->size()));
                if (!pXBlock) throw std::bad_alloc();
                std::memcpy(pXBlock, xblock->data(), xblock->size());
                pRows = e.ReadPropertyContextXBlock(e.m_ppNamedPropList, pXBlock,
                                                    static_cast<std::uint16_t>(xblock->size()), item->m_pSubnodes);
            }
        } else if (const std::optional<std::string> heap = StreamAttachmentBytes(e, a, kMaxHeap)) {
            pRows = e.ParsePropertyContextBody(e.m_ppNamedPropList, reinterpret_cast<const std::uint8_t*>(heap->data()),
                                               static_cast<std::uint16_t>(heap->size()), item->m_pSubnodes, &ids);
        }
    } catch (const FileError&) {
        pRows = nullptr;  // this item only: the holder's other attachments are still read
    }
    if (!pRows) return nullptr;
    item->m_pMsg = NewRecord<MessageRecord>();
    {
        struct FreeRows {
            PropRow* p;
            ~FreeRows() { PstClass::FreePropRows(p); }
        } rows{pRows};
        HoldRepeatedLeftValues(e, pRows, item->m_pSubnodes);
        e.FillMessageRecord(pRows, item->m_pMsg);
        PlaceLeftValues(e, *item->m_pMsg);
    }
    const std::optional<EmbeddedKind> kind = EmbeddedKindOf(item->m_pMsg->nItemType);
    if (!kind) return nullptr;  // no class: nothing to write
    item->m_kind = *kind;
    MessageRecord* pMsg = item->m_pMsg;
    // Its own attachments (a contact's picture, a mail's files and items) live in its own
    // tree.
    if (item->m_pSubnodes) {
        try {
            e.ReadAttachments(e.m_ppNamedPropList, pMsg, item->m_pSubnodes);
        } catch (const FileError&) {
        }
        pMsg->pAttachmentCursor = pMsg->pAttachments;
    }
    // Bodies kept in subnodes of the item, but those left in the file.
    if (MessageEnvelope* pEnv = pMsg->pEnvelope) {
        if (pEnv->llPlainBodyBid == 0)
            TakeSubnodeBody(e, ids.nidBody, item->m_pSubnodes, pEnv->pPlainBody, pEnv->llPlainBodySize);
        if (pEnv->llHtmlBodyBid == 0)
            TakeSubnodeBody(e, ids.nidHtml, item->m_pSubnodes, pEnv->pHtmlBody, pEnv->llHtmlBodySize);
    }
    return item;
}

std::optional<std::string> EmbeddedItemBytes(PstClass& e, const CEmbeddedItem& item) {
    // An empty text is no item.
    const auto nonEmpty = [](std::optional<std::string> bytes) -> std::optional<std::string> {
        if (!bytes || bytes->empty()) return std::nullopt;
        return bytes;
    };
    if (item.Kind() == EmbeddedKind::Mail) {
        // Its tree goes along, so its own embedded items are written in full too.
        const EmbeddedTreeScope scope(e, item.Subnodes());
        return nonEmpty(BuildEmlBytes(e, *item.Message(), 0));
    }
    const std::filesystem::path temp = MakeTempFile(TempFolder(e), "qvembed");
    if (temp.empty()) return std::nullopt;
    const TempFileGuard tempGuard{temp};
    const std::filesystem::path written = item.Kind() == EmbeddedKind::Appointment
                                              ? e.WriteICalendar(item.Message(), temp)
                                              : e.WriteVCard(item.Message(), temp);
    // Only the file made here is read back: an empty answer means nothing was written.
    if (written.empty()) return std::nullopt;
    return nonEmpty(ReadWholeFile(temp));
}

}  // namespace qv::wr
