// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Whole messages: a message node's heap, its attachment table and each attachment's own
// heap decoded into one MessageRecord; the entry identifier; carved heaps of Deep mode;
// attachment data into the capture buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "items/message_record.h"
#include "reader/PstClass.h"
#include "reader/messaging/owned.h"
#include "reader/ltp/node_scan.h"
#include "reader/disk/disk_block.h"
#include "reader/disk/layout.h"
#include "reader/messaging/attachment_own.h"
#include "reader/messaging/block_heap.h"
#include "reader/messaging/contents_row.h"
#include "reader/messaging/left_bodies.h"
#include "reader/messaging/loose_bodies.h"
#include "reader/messaging/own_envelope.h"
#include "reader/messaging/recipient_table.h"
#include "reader/messaging/row_value.h"
#include "reader/messaging/subnode_index.h"
#include "reader/ndb/data_walk.h"
#include "reader/ndb/value_read_bound.h"
#include "platform/byte_reader.h"
#include "platform/text.h"

namespace qv {
namespace {

constexpr std::uint32_t kNidAttachmentTable = 0x671;
constexpr std::uint32_t kNidRecipientTable = 0x692;
constexpr std::uint32_t kNidTypeMask = 0x1F;
constexpr std::uint32_t kNidTypeAttachment = 0x05;
constexpr std::uint32_t kNidTypeLtp = 0x1F;  // a large value of a heap or table
constexpr std::uint32_t kAttachEmbedded = 5;
constexpr std::uint32_t kTypeString8 = 0x001E, kTypeUnicode = 0x001F, kTypeBinary = 0x0102;
constexpr std::uint64_t kNoDataBid = ~std::uint64_t{0};

using RowsPtr = std::unique_ptr<PropRow, RowsFreer>;

// A malloc'd copy of a heap for the parsers that take their buffer over. The interface
// carries 16-bit sizes; no heap block is larger (its offsets are 16-bit), so a longer
// buffer is cut rather than its size wrapped.
std::pair<std::uint8_t*, std::uint16_t> HeapCopy(const std::vector<std::uint8_t>& bytes) {
    const auto cb = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
    auto* p = static_cast<std::uint8_t*>(std::malloc(std::size_t{cb} + 1));
    if (!p) throw std::bad_alloc();
    if (cb) std::memcpy(p, bytes.data(), cb);
    p[cb] = 0;
    return {p, cb};
}

// A new message record filled from the rows; null when the rows make no message or
// memory runs out. Any other failure frees the record and goes on to the caller.
MessageRecord* RecordFromRows(PstClass& e, PropRow* pRows) {
    MessageRecord* pMsg = nullptr;
    try {
        pMsg = NewRecord<MessageRecord>();
        if (e.FillMessageRecord(pRows, pMsg) < 0) {
            FreeMessageRecord(pMsg);
            pMsg = nullptr;
        }
    } catch (const std::bad_alloc&) {
        FreeMessageRecord(pMsg);
        pMsg = nullptr;
    } catch (...) {
        FreeMessageRecord(pMsg);
        throw;
    }
    return pMsg;
}

}  // namespace

PropRow* ParseBlockHeap(PstClass& e, NamedPropEntry** ppList, const BlockRecord& block,
                        SubnodeEntry* pSubnodes, bool* pHeapDamaged) {
    // The heap's own blocks are watched; the values it keeps in subnodes say for themselves.
    const DamageWatch watch(e);
    auto heapRead = [&] {
        if (pHeapDamaged) *pHeapDamaged = watch.Seen();
    };
    const bool bInternal = (block.bid & 2) != 0;
    auto bytes = e.ReadBlockBytes(block, !bInternal);
    heapRead();
    if (!bytes || bytes->empty()) return nullptr;
    if (bInternal) {
        const auto& b = *bytes;
        if (b.size() <= 4 || !IsHeapXBlock(b.data(), b.size())) return nullptr;
        HeldHeapBlocks held;
        HeapBlockList& list = held.list;
        const int nLoaded = e.LoadHeapBlocks(b.data(), b.size(), &list);
        heapRead();
        if (nLoaded != 1) return nullptr;
        return e.ParseHeapBlockList(ppList, &list, pSubnodes);
    }
    auto [p, cb] = HeapCopy(*bytes);
    return e.ParsePropertyContext(ppList, p, cb, pSubnodes);
}

namespace {

// The parts of an item whose values came from damaged subnodes.
std::uint32_t DamagedValueParts(const PropRow* pRows) {
    std::uint32_t n = 0;
    for (const PropRow* r = pRows; r; r = r->pNext)
        for (std::uint32_t i = 0; i < r->cValues; ++i) {
            const PropValue* v = r->ppValues[i];
            if (!v || !v->bDamaged) continue;
            switch (v->ulPropId) {
                case 0x1000: n |= DAMAGED_PLAIN_BODY; break;
                case 0x1013: n |= DAMAGED_HTML_BODY; break;
                case 0x1009: n |= DAMAGED_RTF_BODY; break;
                default: n |= DAMAGED_PROPERTIES; break;
            }
        }
    return n;
}

// Appends a record for each attachment object of the subnode list that no record names,
// in the order of their ids (the order Outlook gives them in the table): true when any
// was added. An object is one attachment however many entries name it: entries of one id,
// and entries of other ids that name its block (a damaged list can repeat one entry
// thousands of times), give one record, under the id of the first.
bool AddUnlistedAttachments(const SubnodeIndex& index, MessageRecord& msg) {
    std::unordered_set<std::uint32_t> ids;     // of the objects that have a record
    std::unordered_set<std::uint64_t> blocks;  // the same, by their blocks
    AttachmentRecord** ppTail = &msg.pAttachments;
    while (*ppTail) {
        ids.insert((*ppTail)->nSubnodeId);
        if (const BlockRecord* pBlock = index.Block(index.Find((*ppTail)->nSubnodeId)))
            blocks.insert(PstClass::BlockKey(pBlock->bid));
        ppTail = &(*ppTail)->pNext;
    }
    // In the list's order: the first entry of an object is the one that holds its own tree
    // (the read of the list gives a tree block met twice only once).
    std::vector<std::uint32_t> added;
    for (std::size_t i = 0; i < index.Size(); ++i) {
        const SubnodeEntry* p = index.Entry(i);
        if (p->nLevel != index.Entry(0)->nLevel || (p->nid & kNidTypeMask) != kNidTypeAttachment || !p->pBlock)
            continue;
        if (ids.contains(p->nid) || !blocks.insert(PstClass::BlockKey(p->pBlock->bid)).second) continue;
        ids.insert(p->nid);
        added.push_back(p->nid);
    }
    std::sort(added.begin(), added.end());
    for (std::uint32_t id : added) {
        auto* pAtt = NewRecord<AttachmentRecord>();
        pAtt->nSubnodeId = id;
        *ppTail = pAtt;
        ppTail = &pAtt->pNext;
    }
    return !added.empty();
}

// The first data block of a large value and the size its data tree gives for the whole,
// read without assembling the value: its kind is judged from these alone. Nullopt when
// the first block cannot be reached.
struct ValueHead {
    std::vector<std::uint8_t> bytes;
    std::uint64_t cbTotal = 0;
};

std::optional<ValueHead> ReadValueHead(PstClass& e, const BlockRecord& top) {
    return WithLayout(e.Layout(), [&](auto l) -> std::optional<ValueHead> {
        using L = decltype(l);
        BlockRecord block = top;
        std::optional<std::uint64_t> cbTotal;
        // An XXBLOCK names XBLOCKs, an XBLOCK data blocks: at most two levels down.
        for (int nDepth = 0; nDepth <= 2; ++nDepth) {
            const bool bInternal = (block.bid & 2) != 0;
            auto bytes = e.ReadBlockBytes(block, !bInternal);
            if (!bytes || bytes->empty()) return std::nullopt;
            if (!bInternal) {
                const std::uint64_t cb = cbTotal.value_or(bytes->size());
                return ValueHead{std::move(*bytes), cb};
            }
            const ByteReader r(bytes->data(), bytes->size());
            const auto header = ReadDataTreeHeader<L>(r);
            const auto lcb = r.U32(4);
            if (!header || !lcb || header->btype != kBtypeDataTree || header->cLevel < 1 || header->cLevel > 2 ||
                header->cEnt == 0 || (nDepth == 1 && header->cLevel != 1))
                return std::nullopt;
            if (!cbTotal) cbTotal = *lcb;
            const auto bid = ReadDataTreeBid<L>(r, 0);
            const BlockRecord* pChild = bid ? e.LookupPartBlock(*bid) : nullptr;
            if (!pChild) return std::nullopt;
            block = *pChild;
        }
        return std::nullopt;
    });
}

// The bodies a message keeps in subnodes, found by their content (reader/messaging/
// loose_bodies.h) as a row of their own. A kind is taken only from the one value that has
// it: where two values look like the same body, nothing tells which is the item's, so
// neither is taken and the body is named lost in nLost. Only the values taken are read
// whole.
RowsPtr LooseBodyRow(PstClass& e, SubnodeEntry* pSubnodes, std::uint32_t& nLost) {
    RowsPtr row(static_cast<PropRow*>(std::calloc(1, sizeof(PropRow))));
    if (!row) throw std::bad_alloc();
    row->ppValues = static_cast<PropValue**>(std::calloc(3, sizeof(PropValue*)));
    if (!row->ppValues) throw std::bad_alloc();
    constexpr std::size_t kKinds = 4;
    SubnodeEntry* pFound[kKinds] = {};
    bool bTwice[kKinds] = {}, bDamaged[kKinds] = {};
    for (SubnodeEntry* s = pSubnodes; s; s = s->pNext) {
        if (s->nLevel != pSubnodes->nLevel || (s->nid & kNidTypeMask) != kNidTypeLtp || !s->pBlock) continue;
        const DamageWatch watch(e);
        const std::optional<ValueHead> head = ReadValueHead(e, *s->pBlock);
        if (!head) continue;
        const LooseBodyKind kind = LooseBodyKindOf(head->bytes.data(), head->bytes.size(), head->cbTotal, !e.HasAnsiText());
        const auto k = static_cast<std::size_t>(kind);
        if (kind == LooseBodyKind::None) continue;
        if (pFound[k]) {
            bTwice[k] = true;
            continue;
        }
        pFound[k] = s;
        bDamaged[k] = watch.Seen();
    }
    for (const LooseBodyKind kind : {LooseBodyKind::Plain, LooseBodyKind::Html, LooseBodyKind::Rtf}) {
        const auto k = static_cast<std::size_t>(kind);
        const std::uint32_t nPart = kind == LooseBodyKind::Plain  ? DAMAGED_PLAIN_BODY
                                    : kind == LooseBodyKind::Html ? DAMAGED_HTML_BODY
                                                                  : DAMAGED_RTF_BODY;
        if (bTwice[k]) nLost |= nPart;
        if (!pFound[k] || bTwice[k]) continue;
        std::uint8_t* p = nullptr;
        const DamageWatch watch(e);
        const std::uint64_t cb = e.ReadSubnodeData(pFound[k]->nid, pSubnodes, &p);
        std::unique_ptr<std::uint8_t, FreeFn> data(p);
        if (!p || cb == 0) {
            nLost |= nPart;
            continue;
        }
        auto* v = static_cast<PropValue*>(std::calloc(1, sizeof(PropValue)));
        if (!v) throw std::bad_alloc();
        v->ulPropId = kind == LooseBodyKind::Plain ? 0x1000 : kind == LooseBodyKind::Html ? 0x1013 : 0x1009;
        v->ulPropType = kind != LooseBodyKind::Plain ? kTypeBinary : e.HasAnsiText() ? kTypeString8 : kTypeUnicode;
        v->pData = data.release();
        v->cbData = cb;
        v->bDamaged = bDamaged[k] || watch.Seen();
        row->ppValues[row->cValues++] = v;
    }
    return row;
}

// A message whose own heap cannot be read, assembled from what reads of it: the envelope
// chosen for it (reader/messaging/own_envelope.h), and the bodies its subnodes keep (its
// recipients and attachments are read from the subnodes as for any message). Null when
// none of it reads; bOnlyParts is set when only a recipient or attachment table may still
// read, which the caller then tells.
MessageRecord* RecordWithoutHeap(PstClass& e, EnvelopeChoice& envelope, SubnodeEntry* pSubnodes,
                                 std::uint32_t& nDamaged, bool& bOnlyParts) {
    std::uint32_t nLostBodies = 0;
    RowsPtr bodies = LooseBodyRow(e, pSubnodes, nLostBodies);
    PropRow envelopeRow = ChoiceRow(envelope);
    bool bParts = false;
    for (const SubnodeEntry* s = pSubnodes; s && !bParts; s = s->pNext)
        bParts = s->nLevel == pSubnodes->nLevel && (s->nid == kNidAttachmentTable || s->nid == kNidRecipientTable ||
                                                    (s->nid & kNidTypeMask) == kNidTypeAttachment);
    const bool bEnvelope = envelopeRow.cValues != 0;
    if (!bEnvelope && bodies->cValues == 0 && !bParts) return nullptr;
    bOnlyParts = !bEnvelope && bodies->cValues == 0;
    nDamaged |= envelope.nDamaged | nLostBodies | DamagedValueParts(bodies.get());
    // One decode of both: the envelope row follows the bodies for this call only.
    struct Unlink {
        PropRow* p;
        ~Unlink() { p->pNext = nullptr; }
    } unlink{bodies.get()};
    bodies->pNext = bEnvelope ? &envelopeRow : nullptr;
    MessageRecord* pMsg = RecordFromRows(e, bodies.get());
    if (!pMsg) throw std::bad_alloc();
    // The writers build an item on its envelope, however little of it is known.
    if (!pMsg->pEnvelope) {
        try {
            pMsg->pEnvelope = NewRecord<MessageEnvelope>();
        } catch (...) {
            FreeMessageRecord(pMsg);
            throw;
        }
    }
    return pMsg;
}

}  // namespace

MessageRecord* PstClass::ReadMessage(NamedPropEntry** ppList, std::uint64_t nid) {
    SubnodeEntry* pSubnodes = nullptr;
    MessageRecord* pMsg = nullptr;
    std::uint32_t nDamaged = 0;
    bool bOnlyParts = false;
    // Only the item's own heap may leave a body in the file (left_bodies.h).
    LeftBodiesScope leftBodies(*this);
    try {
        if (std::unique_ptr<BlockRecord, FreeFn> pSub(FindSubnodeBlock(nid)); pSub) {
            const DamageWatch watch(*this);
            pSubnodes = ReadSubnodeTree(pSub.get(), nullptr);
            if (watch.Seen()) nDamaged |= DAMAGED_SUBNODES;
        }
        RowsPtr rows;
        const DamageWatch watchRows(*this);
        bool bHeapDamaged = false;
        if (std::unique_ptr<BlockRecord, FreeFn> pData(FindDataBlock(nid)); pData) {
            const auto parse = leftBodies.Allow();
            rows.reset(ParseBlockHeap(*this, ppList, *pData, pSubnodes, &bHeapDamaged));
        }
        if (rows && !bHeapDamaged && HasMessageClass(rows.get())) {
            if (watchRows.Seen()) nDamaged |= DamagedValueParts(rows.get());
            HoldRepeatedLeftValues(*this, rows.get(), pSubnodes);
            pMsg = RecordFromRows(*this, rows.get());
            if (pMsg) PlaceLeftValues(*this, *pMsg);
        } else {
            HoldLeftValues(*this, rows.get(), pSubnodes);
            // A heap that cannot be believed alone, or none: the values are chosen against
            // the folder's row, by the rule the listing's summary follows too.
            EnvelopeChoice envelope = ChooseEnvelope(*this, ppList, nid, rows.get(), bHeapDamaged);
            if (!envelope.bHeapTaken) rows.reset();
            if (rows && watchRows.Seen()) nDamaged |= DamagedValueParts(rows.get());
            if (rows) {
                nDamaged |= envelope.nDamaged;
                PropRow view = ChoiceRow(envelope);
                pMsg = RecordFromRows(*this, &view);
            } else {
                pMsg = RecordWithoutHeap(*this, envelope, pSubnodes, nDamaged, bOnlyParts);
            }
        }
    } catch (const std::bad_alloc&) {
        FreeMessageRecord(pMsg);
        pMsg = nullptr;
    } catch (const FileError&) {
        FreeMessageRecord(pMsg);
        pMsg = nullptr;
    }
    if (pMsg) {
        pMsg->nDamagedParts |= nDamaged;
        // From here on a failure ends the attachment work; the record keeps what it has.
        try {
            ReadAttachments(ppList, pMsg, pSubnodes);
        } catch (const std::bad_alloc&) {
        } catch (const FileError&) {
        }
        pMsg->pAttachmentCursor = pMsg->pAttachments;
        // A message of which no more than its tables' names is left reads when one of them does.
        const auto hasRecipients = [&] {
            const auto rows = ReadRecipients(*this, pSubnodes);
            return rows && !rows->empty();
        };
        if (bOnlyParts && !pMsg->pAttachments && !hasRecipients()) {
            FreeMessageRecord(pMsg);
            pMsg = nullptr;
        }
    }
    FreeSubnodeList(pSubnodes);
    return pMsg;
}

namespace {

// The object of an attachment's own tree that holds its data, where its own heap cannot
// name it (lost, or not believed): the one object there that can be its data. Outlook
// keeps the attachment's rendering (a metafile of its icon) in the same tree, which is no
// data of an attachment not named as a metafile; where two objects remain, nothing tells
// which is the data, and none is taken (npos). Each object's first block tells.
std::size_t DataOfOwnTree(PstClass& e, const SubnodeIndex& index, std::size_t nAt, const AttachmentRecord& a) {
    const SubnodeEntry* pOwner = index.Entry(nAt);
    if (!pOwner) return SubnodeIndex::npos;
    const bool bMetafile = NamedAsMetafile(a);
    std::size_t nFound = SubnodeIndex::npos;
    for (std::size_t i = nAt + 1; i < index.Size(); ++i) {
        const SubnodeEntry* p = index.Entry(i);
        if (p->nLevel <= pOwner->nLevel) break;
        if (p->nLevel != pOwner->nLevel + 1) continue;  // an object's own tree
        if (!p->pBlock) continue;
        if (!bMetafile) {
            const std::optional<ValueHead> head = ReadValueHead(e, *p->pBlock);
            if (head && LooksLikeMetafile(head->bytes.data(), head->bytes.size())) continue;
        }
        if (nFound != SubnodeIndex::npos) return SubnodeIndex::npos;
        nFound = i;
    }
    return nFound;
}

}  // namespace

void PstClass::ReadAttachments(NamedPropEntry** ppList, MessageRecord* pMsg,
                               SubnodeEntry* pSubnodes) {
    if (!pSubnodes) return;
    const SubnodeIndex index(pSubnodes);
    SubnodeEntry* pTable = index.Entry(index.Find(kNidAttachmentTable));
    if (!pTable || !pTable->pBlock) return;
    // The table's large values and row data live in its own tree.
    const DamageWatch watchTable(*this);
    RowsPtr rows(ParseBlockHeap(*this, ppList, *pTable->pBlock, SubnodeChildren(pTable)));
    if (watchTable.Seen()) pMsg->nDamagedParts |= DAMAGED_ATTACHMENT_TABLE;
    const bool bTableRead = rows && !watchTable.Seen();

    // One record per decoded row; each new one goes to the head of the list.
    std::size_t cRows = 0;
    for (PropRow* p = rows.get(); p; p = p->pNext) ++cRows;
    for (std::size_t i = 0; i < cRows; ++i) {
        auto* pAtt = NewRecord<AttachmentRecord>();
        pAtt->pNext = pMsg->pAttachments;
        pMsg->pAttachments = pAtt;
    }
    pMsg->pAttachmentCursor = pMsg->pAttachments;
    if (rows) FillMessageRecord(rows.get(), pMsg);
    rows.reset();
    // The parser chains the rows last first and the decoder fills the records in that
    // order: turn the list round so that it keeps the table's order.
    AttachmentRecord* pReversed = nullptr;
    while (AttachmentRecord* p = pMsg->pAttachments) {
        pMsg->pAttachments = p->pNext;
        p->pNext = pReversed;
        pReversed = p;
    }
    pMsg->pAttachments = pReversed;
    // A row whose attachment object the message's whole subnode list does not hold is no
    // attachment of this message: the table is another's (a block of another table in its
    // place, whether or not its check passes), and none of its rows is believed, not even
    // those whose ids the message's own attachments happen to share. The attachments are
    // then the objects of the list, each named by its own heap. A subnode list that is
    // itself damaged may have lost the object: there the row still names an attachment.
    bool bForeignRows = false;
    if (!(pMsg->nDamagedParts & DAMAGED_SUBNODES)) {
        for (const AttachmentRecord* p = pMsg->pAttachments; p && !bForeignRows; p = p->pNext)
            bForeignRows = index.Find(p->nSubnodeId) == SubnodeIndex::npos;
        if (bForeignRows) {
            FreeAttachmentList(pMsg->pAttachments);
            pMsg->pAttachments = pMsg->pAttachmentCursor = nullptr;
            cRows = 0;
        }
    }
    if (bForeignRows) pMsg->nDamagedParts |= DAMAGED_ATTACHMENT_TABLE;
    // Attachments a damaged, unreadable or foreign table does not list are found as the
    // objects of their own in the subnode list, after the table's.
    if ((!bTableRead || bForeignRows) && AddUnlistedAttachments(index, *pMsg))
        pMsg->nDamagedParts |= DAMAGED_ATTACHMENT_TABLE;

    // Each attachment's own heap, found by its row id. Its subnodes are not read here:
    // the data stays in the file until a writer asks for it.
    std::size_t nRecord = 0;
    for (AttachmentRecord* pAtt = pMsg->pAttachments; pAtt; pAtt = pAtt->pNext, ++nRecord) {
        const std::uint32_t nRowId = pAtt->nSubnodeId;
        const std::size_t nAt = index.Find(nRowId);
        const BlockRecord* pBlock = index.Block(nAt);
        // Without its own properties the attachment keeps the values of its table row, and
        // is counted as one that could not be read (said as damaged when its blocks were).
        if (!pBlock) {
            ++pMsg->cAttachmentsUnread;
            continue;
        }
        // Records past the table's rows were found in the subnode list: they have no row.
        const std::optional<AttachmentRow> row = nRecord < cRows ? std::optional(RowOf(*pAtt)) : std::nullopt;
        const DamageWatch watch(*this);
        RowsPtr own(ParseBlockHeap(*this, ppList, *pBlock, nullptr));
        if (watch.Seen()) pAtt->bDamaged = 1;
        if (!own) {
            // A heap that is no heap is damaged as much as one that fails its checks. Its
            // row still names the attachment; its data is the one object of its own tree
            // that can be its data (an embedded item's needs the heap that names it).
            if (row) {
                pAtt->bDamaged = 1;
                if (!pAtt->pLongFileName && pAtt->pFileName) pAtt->pLongFileName = AttachmentTextCopy(row->strFileName);
                if (pAtt->nAttachMethod != kAttachEmbedded && !pAtt->pData)
                    if (const BlockRecord* pData = index.Block(DataOfOwnTree(*this, index, nAt, *pAtt)))
                        pAtt->llDataBid = pData->bid;
            } else if (!pAtt->bDamaged) {
                ++pMsg->cAttachmentsUnread;
            }
            continue;
        }
        pMsg->pAttachmentCursor = pAtt;
        // A heap that fails its checks, or names another object than its row does (a block
        // of another attachment or of a folder in its place), is not believed over the row.
        // Its own names are told apart from the row's while it is decoded.
        bool bForeign = false;
        {
            std::optional<RowNamesAside> aside;
            if (row) aside.emplace(*pAtt);
            FillMessageRecord(own.get(), pMsg);
            bForeign = row && Contradicts(*row, *pAtt);
            if (aside) aside->Restore(*pAtt, HeapHasValue(own.get(), 0x3707));
        }
        own.reset();
        if (row && (pAtt->bDamaged || bForeign)) {
            pAtt->bDamaged = 1;
            KeepRow(*row, *pAtt, bForeign);
        }
        // The decoder names the subnode that holds the data (binary data or an embedded
        // item). Without one the attachment has no data block: its own heap is not its
        // data, so llDataBid stays 0 rather than pointing a writer at the heap.
        std::size_t nData = SubnodeIndex::npos;
        if (pAtt->nSubnodeId != nRowId) {
            nData = index.FindChild(pAtt->nSubnodeId, nAt);
            if (nData == SubnodeIndex::npos && !pAtt->bDamaged) nData = index.Find(pAtt->nSubnodeId);
        }
        // A damaged heap's data is the one object of the attachment's own tree that can be.
        if (nData == SubnodeIndex::npos && pAtt->bDamaged && !pAtt->pData) nData = DataOfOwnTree(*this, index, nAt, *pAtt);
        if (const BlockRecord* pData = index.Block(nData)) pAtt->llDataBid = pData->bid;
    }
}

MessageRecord* PstClass::ReadMessageWithEntryId(std::uint64_t nid) {
    const NamedFieldsWatch named(*this);
    MessageRecord* pMsg = ReadMessage(m_ppNamedPropList, nid);
    if (pMsg && m_bNameMapIncomplete && named.Seen()) pMsg->nDamagedParts |= DAMAGED_NAMED_FIELDS;
    if (!pMsg || m_storeRecordKey.empty()) return pMsg;
    try {
        // Flags (4 zero bytes), the store's record key, the node id: low half, then the
        // high half when there is one (only Unicode ids can have it).
        std::vector<std::uint8_t> bin(4, 0);
        bin.insert(bin.end(), m_storeRecordKey.begin(), m_storeRecordKey.end());
        std::uint8_t idBytes[8];
        PutLe<std::uint64_t>(idBytes, nid);
        bin.insert(bin.end(), idBytes, idBytes + ((nid >> 32) != 0 ? 8 : 4));
        static constexpr char kHex[] = "0123456789ABCDEF";
        const std::size_t cbText = bin.size() * 4;  // two UTF-16 digits per byte
        if (cbText > 0xFFFFFFFFULL) return pMsg;
        // Two zero bytes after the text, which itself carries no terminator.
        auto* pText = static_cast<std::uint8_t*>(std::calloc(cbText + 2, 1));
        if (!pText) return pMsg;
        for (std::size_t i = 0; i < bin.size(); ++i) {
            pText[4 * i] = static_cast<std::uint8_t>(kHex[bin[i] >> 4]);
            pText[4 * i + 2] = static_cast<std::uint8_t>(kHex[bin[i] & 0xF]);
        }
        std::free(pMsg->pEntryIdText);
        pMsg->pEntryIdText = pText;
        pMsg->cbEntryIdText = static_cast<std::uint32_t>(cbText);
    } catch (const std::bad_alloc&) {
    }
    return pMsg;
}

PropRow* PstClass::ReadCarvedRows(std::uint64_t ib, std::uint32_t cb, NamedPropEntry** ppList) {
    PstClass& e = *this;
    // A heap block's offsets are 16-bit. A longer extent (from a damaged snapshot, say)
    // is no block, and its size must not wrap into a small one.
    if (cb == 0 || cb > 0xFFFF) return nullptr;
    if (e.m_llFileSize != 0 && (ib >= e.m_llFileSize || e.m_llFileSize - ib < cb)) return nullptr;
    // The extent's block decoded with its own key, or the data blocks of its XBLOCK.
    return ParseLoadedHeap(ppList, e.LoadCarvedHeap(ib, cb));
}

PropRow* PstClass::ParseLoadedHeap(NamedPropEntry** ppList,
                                   const std::vector<std::vector<std::uint8_t>>& blocks) {
    PstClass& e = *this;
    if (blocks.empty() || blocks[0].empty() || blocks[0].size() > 0xFFFF) return nullptr;
    if (blocks.size() == 1) {
        const std::size_t n = blocks[0].size();
        std::unique_ptr<std::uint8_t, FreeFn> pHeap(static_cast<std::uint8_t*>(std::calloc(n + 1, 1)));
        if (!pHeap) return nullptr;
        std::memcpy(pHeap.get(), blocks[0].data(), n);
        return e.ParsePropertyContext(ppList, pHeap.release(), static_cast<std::uint16_t>(n), nullptr);
    }
    // A heap over several blocks, as the node reads join them.
    HeldHeapBlocks held;
    HeapBlockList& list = held.list;
    list.pBlocks = static_cast<HeapBlock*>(std::calloc(blocks.size(), sizeof(HeapBlock)));
    if (!list.pBlocks) return nullptr;
    list.cBlocks = blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].size() < 2) continue;  // kept empty: its heap ids do not resolve
        auto* p = static_cast<std::uint8_t*>(std::malloc(blocks[i].size()));
        if (!p) return nullptr;
        std::memcpy(p, blocks[i].data(), blocks[i].size());
        list.pBlocks[i] = HeapBlock{p, blocks[i].size(), GetLe<std::uint16_t>(p)};
    }
    return e.ParseHeapBlockList(ppList, &list, nullptr);
}

MessageRecord* PstClass::ReadMessageAt(std::uint64_t ib, std::uint32_t cb) {
    const DamageWatch watch(*this);
    const NamedFieldsWatch named(*this);
    RowsPtr rows(ReadCarvedRows(ib, cb, m_ppNamedPropList));
    if (!rows) return nullptr;
    MessageRecord* pMsg = RecordFromRows(*this, rows.get());
    if (pMsg && watch.Seen()) pMsg->nDamagedParts |= DAMAGED_PROPERTIES;
    if (pMsg && m_bNameMapIncomplete && named.Seen()) pMsg->nDamagedParts |= DAMAGED_NAMED_FIELDS;
    return pMsg;
}

bool PstClass::CarvedBodyInSubnode(std::uint64_t ib, std::uint32_t cb) {
    constexpr std::uint32_t kBodyIds[] = {0x1000, 0x1013, 0x1009};  // plain, HTML, compressed RTF
    try {
        RowsPtr rows(ReadCarvedRows(ib, cb, m_ppNamedPropList));
        // Without subnodes to read, a value kept in a subnode is parsed without data.
        for (const PropRow* r = rows.get(); r; r = r->pNext)
            for (std::uint32_t i = 0; i < r->cValues; ++i)
                if (const PropValue* v = r->ppValues[i];
                    v && !v->pData && std::find(std::begin(kBodyIds), std::end(kBodyIds), v->ulPropId) != std::end(kBodyIds))
                    return true;
    } catch (const std::bad_alloc&) {
    } catch (const FileError&) {
    }
    return false;
}

int PstClass::FreeMessage(MessageRecord* pMsg) {
    FreeMessageRecord(pMsg);
    return 1;
}

BlockRecord* PstClass::LookupAttachmentData(AttachmentRecord& att) {
    // Id 0 names no data (an attachment without a data subnode); any other id that the
    // index lacks is data lost.
    if (att.llDataBid == 0) return LookupBlock(0);
    BlockRecord* p = LookupPartBlock(att.llDataBid);
    if (!p) att.bDamaged = 1;
    return p;
}

std::int64_t PstClass::StreamAttachmentData(AttachmentRecord* pAtt, const DataSink& fnSink) {
    if (!pAtt || !fnSink || pAtt->llDataBid == kNoDataBid) return 0;
    BlockRecord* pFound = LookupAttachmentData(*pAtt);
    if (!pFound) return -1;
    m_blockAttachment = *pFound;
    std::uint64_t llTotal = 0;
    const DamageWatch watch(*this);
    const ValueReadBound bound(*this);
    WalkValueBlocks(*this, m_blockAttachment, fnSink, llTotal);
    if (watch.Seen()) pAtt->bDamaged = 1;
    return static_cast<std::int64_t>(llTotal);
}

int PstClass::ReadAttachmentData(NamedPropEntry**, AttachmentRecord* pAtt, const void*) {
    if (!pAtt || pAtt->llDataBid == kNoDataBid) return 1;
    if (!LookupAttachmentData(*pAtt)) return -1;
    if (!m_bCaptureData) {
        // Nothing is captured; the size is still wanted.
        pAtt->llDataSize = static_cast<std::uint64_t>(
            StreamAttachmentData(pAtt, [](const std::uint8_t*, std::size_t) { return true; }));
        return 1;
    }
    m_bCaptureCut = 0;
    std::size_t cbCaptured = 0;
    const std::int64_t llRead =
        StreamAttachmentData(pAtt, [this, &cbCaptured](const std::uint8_t* p, std::size_t cb) {
            // Fill the buffer to the last byte it holds; what does not fit is reported
            // through the cut flag, never dropped in silence.
            const std::size_t cbRoom = m_pCaptureBuffer ? m_cbCaptureBuffer - cbCaptured : 0;
            const std::size_t cbCopy = std::min(cb, cbRoom);
            if (cbCopy) std::memcpy(m_pCaptureBuffer + cbCaptured, p, cbCopy);
            cbCaptured += cbCopy;
            if (cbCopy < cb) {
                m_bCaptureCut = 1;
                return false;
            }
            return true;
        });
    if (llRead < 0) return -1;
    pAtt->llDataSize = cbCaptured;
    return 1;
}

}  // namespace qv
