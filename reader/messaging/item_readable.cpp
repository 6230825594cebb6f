// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/item_readable.h"

#include <cstring>

#include "items/calendar_record.h"
#include "items/contact_record.h"
#include "items/message_record.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/message_ptr.h"
#include "reader/messaging/recipient_table.h"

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

}  // namespace

bool HasReadableData(PstClass& engine, const MessageRecord& msg, std::uint64_t nid) {
    // The class alone, with the size and the settings any heap gives, is no data of the
    // item's own.
    if (EnvelopeRead(msg.pEnvelope) || RecordRead(msg.pContact) || RecordRead(msg.pCalendar) ||
        RecordRead(msg.pJournal) || msg.pAttachments ||
        msg.pCreationTime || msg.pLastModificationTime || (msg.pDistListMembers && !msg.pDistListMembers->empty()))
        return true;
    if (nid == 0) return false;
    try {
        const auto rows = ReadRecipients(engine, nid);
        return rows && !rows->empty();
    } catch (const FileError&) {
        return false;
    }
}

bool ListedItemHasReadableData(PstClass& engine, std::uint64_t nid) {
    // The read the save and the preview make: a summary may read from a heap that the
    // item's read finds damaged, and would then say what no save keeps.
    const MessagePtr msg(engine.ReadMessageWithEntryId(nid), FreeMessageFn{&engine});
    return msg && HasReadableData(engine, *msg, nid);
}

}  // namespace qv
