#include "writers/embedded_item.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "items/message_record.h"
#include "platform/file.h"
#include "reader/PstClass.h"

namespace qv::wr {

CEmbeddedItem::~CEmbeddedItem() {
    m_e.FreeMessage(m_pMsg);
    m_e.FreeSubnodeList(m_pSubnodes);
}

std::unique_ptr<CEmbeddedItem> OpenEmbeddedItem(PstClass& e, AttachmentRecord& a, SubnodeEntry* pOuter) {
    auto item = std::make_unique<CEmbeddedItem>(e);
    // Its own subnode tree: the one of the outer entry that holds the item's data.
    if (a.llDataBid != 0) {
        for (SubnodeEntry* p = pOuter; p; p = p->pNext) {
            if (p->nid != a.nSubnodeId || !p->pBlock || p->bidSub == 0 ||
                PstClass::BlockKey(p->pBlock->bid) != PstClass::BlockKey(a.llDataBid))
                continue;
            if (BlockRecord* pSub = e.LookupBlock(p->bidSub)) {
                BlockRecord copy = *pSub;
                item->m_pSubnodes = e.ReadSubnodeTree(&copy, nullptr);
            }
            break;
        }
    }
    BodySubnodeIds ids{};
    PropRow* pRows = nullptr;
    constexpr std::uint64_t kInternalBid = 2;
    try {
        if (!a.pData && a.llDataBid != 0 && (a.llDataBid & kInternalBid) != 0) {
            // A heap over several blocks: parsed from its XBLOCK, stored without encoding.
            std::optional<std::vector<std::uint8_t>> xblock;
            if (BlockRecord* pFound = e.LookupBlock(a.llDataBid)) {
                const BlockRecord block = *pFound;
                xblock = e.ReadBlockBytes(block, false);
            }
            if (xblock && xblock->size() > 4 && xblock->size() <= 0xFFFF) {
                auto* pXBlock = static_cast<std::uint8_t*>(std::malloc(xblock->size()));
                if (!pXBlock) throw std::bad_alloc();
                std::memcpy(pXBlock, xblock->data(), xblock->size());
                pRows = e.ReadPropertyContextXBlock(e.m_ppNamedPropList, pXBlock,
                                                    static_cast<std::uint16_t>(xblock->size()), item->m_pSubnodes);
            }
        } else {
            const AttachmentBytes heap = CollectAttachmentBytes(e, a);
            if (heap.status == AttachmentBytes::Status::Ok && !heap.data.empty() && heap.data.size() <= 0xFFFF)
                pRows = e.ParsePropertyContextBody(e.m_ppNamedPropList,
                                                   reinterpret_cast<const std::uint8_t*>(heap.data.data()),
                                                   static_cast<std::uint16_t>(heap.data.size()), item->m_pSubnodes,
                                                   &ids);
        }
    } catch (const FileError&) {
        pRows = nullptr;
    }
    if (!pRows) return nullptr;
    item->m_pMsg = NewRecord<MessageRecord>();
    e.FillMessageRecord(pRows, item->m_pMsg);
    PstClass::FreePropRows(pRows);
    const std::optional<EmbeddedKind> kind = EmbeddedKindOf(item->m_pMsg->nItemType);
    if (!kind) return nullptr;
    item->m_kind = *kind;
    MessageRecord* pMsg = item->m_pMsg;
    if (item->m_pSubnodes) {
        try {
            e.ReadAttachments(e.m_ppNamedPropList, pMsg, item->m_pSubnodes);
        } catch (const FileError&) {
        }
        pMsg->pAttachmentCursor = pMsg->pAttachments;
    }
    if (MessageEnvelope* pEnv = pMsg->pEnvelope) {
        TakeSubnodeBody(e, ids.nidBody, item->m_pSubnodes, pEnv->pPlainBody, pEnv->llPlainBodySize);
        TakeSubnodeBody(e, ids.nidHtml, item->m_pSubnodes, pEnv->pHtmlBody, pEnv->llHtmlBodySize);
    }
    return item;
}

}  // namespace qv::wr
