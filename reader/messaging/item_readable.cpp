// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/item_readable.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "items/calendar_record.h"
#include "items/contact_record.h"
#include "items/message_record.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/owned.h"
#include "reader/messaging/block_heap.h"
#include "reader/messaging/message_ptr.h"
#include "reader/messaging/recipient_table.h"
#include "reader/messaging/row_value.h"

namespace qv {
namespace {

// Records are zero-filled when made: an envelope no property filled is all zero bytes
// (the one made for an item read from its parts alone, before any of them filled it). The
// settings nearly every heap carries (flags, code page, importance, priority, sensitivity)
// say nothing of the item by themselves and are left out.
bool EnvelopeRead(const MessageEnvelope* env) {
    if (!env) return false;
    MessageEnvelope rest = *env;
    rest.nMessageFlags = rest.nInternetCodepage = rest.nImportance = rest.nPriority = rest.nSensitivity = 0;
    rest.bHasImportance = 0;
    static const MessageEnvelope kEmpty{};
    return std::memcmp(&rest, &kEmpty, sizeof kEmpty) != 0;
}

// A contact's, calendar's or journal's record that a property filled (each is made when
// the first property of its family arrives, which may be one that holds nothing).
template <class T>
bool RecordRead(const T* p) {
    static const T kEmpty{};
    return p && std::memcmp(p, &kEmpty, sizeof kEmpty) != 0;
}

// Whether at least one attachment holds something a form writes: an embedded item or a
// file's data. An attachment whose data is lost keeps only the name its table row gave,
// which is no data of the item. Data in a block is judged by its first piece only, so a
// large attachment costs one block; the read is made on a copy so that this look marks
// no part of the item damaged (the save's own read names what it finds).
bool AttachmentsHoldData(PstClass& engine, const AttachmentRecord* pAtt) {
    for (; pAtt; pAtt = pAtt->pNext) {
        if (pAtt->pData) {
            if (pAtt->llDataSize > 0) return true;
            continue;
        }
        AttachmentRecord copy = *pAtt;
        copy.pNext = nullptr;
        bool bPiece = false;
        try {
            engine.StreamAttachmentData(&copy, [&bPiece](const std::uint8_t*, std::size_t cb) {
                bPiece = cb > 0;
                return false;
            });
        } catch (const FileError&) {
            bPiece = false;  // this attachment only: the next may still read
        }
        if (bPiece) return true;
    }
    return false;
}

struct RecordFreer {
    void operator()(MessageRecord* p) const { FreeMessageRecord(p); }
};

// Whether the item's own heap, read with its inline values only, already shows data of the
// item. A heap that passes its checks and names a class is the one the whole read decodes
// the item from, with the same values and those it keeps in subnodes (bodies, long texts)
// besides: these only add to what the inline ones fill, so data found here is data the
// whole read finds. The subnodes are not read, no body is inflated and no attachment is
// looked at: a healthy item costs one heap block. False says nothing either way: the
// item is then read whole.
bool OwnHeapShowsData(PstClass& engine, std::uint64_t nid) {
    try {
        const std::unique_ptr<BlockRecord, FreeFn> pData(engine.FindDataBlock(nid));
        if (!pData) return false;
        bool bHeapDamaged = false;
        const std::unique_ptr<PropRow, RowsFreer> rows(
            ParseBlockHeap(engine, engine.m_ppNamedPropList, *pData, nullptr, &bHeapDamaged));
        if (!rows || bHeapDamaged) return false;
        // The class as the whole read looks for it.
        if (!HasMessageClass(rows.get())) return false;
        const std::unique_ptr<MessageRecord, RecordFreer> msg(NewRecord<MessageRecord>());
        if (engine.FillMessageRecord(rows.get(), msg.get()) < 0) return false;
        return HasReadableData(engine, *msg, 0);
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

}  // namespace

bool HasReadableData(PstClass& engine, const MessageRecord& msg, std::uint64_t nid) {
    // The class alone, with the size and the settings any heap gives, is no data of the
    // item's own.
    if (EnvelopeRead(msg.pEnvelope) || RecordRead(msg.pContact) || RecordRead(msg.pCalendar) ||
        RecordRead(msg.pJournal) ||
        msg.pCreationTime || msg.pLastModificationTime || (msg.pDistListMembers && !msg.pDistListMembers->empty()))
        return true;
    if (nid != 0) {
        try {
            const auto rows = ReadRecipients(engine, nid);
            if (rows && !rows->empty()) return true;
        } catch (const FileError&) {
            // No recipient read: the attachments may still hold data.
        }
    }
    return AttachmentsHoldData(engine, msg.pAttachments);
}

bool ListedItemHasReadableData(PstClass& engine, std::uint64_t nid) {
    if (OwnHeapShowsData(engine, nid)) return true;
    // The read the save and the preview make: a summary may read from a heap that the
    // item's read finds damaged, and would then say what no save keeps.
    const MessagePtr msg(engine.ReadMessageWithEntryId(nid), FreeMessageFn{&engine});
    return msg && HasReadableData(engine, *msg, nid);
}

}  // namespace qv
