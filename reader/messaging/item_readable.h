#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Whether an item has readable data: the one answer behind the listing's count of rows
// without data, the preview, the scan's notice and every form of the save. An item of
// which nothing but its class reads has none: it is not previewed, not saved, and counted.
// An item with any part that reads (its envelope from its own heap or from its folder's
// contents-table row, a body, a time, a recipient, an attachment whose data or embedded item
// reads, a contact's, calendar's or journal's fields, a list member) is previewed with that
// part, saved, and not counted. An attachment whose data is lost keeps only its name, which
// no form writes as data of the item.
#include <cstdint>

namespace qv {

class PstClass;
struct MessageRecord;

// The rule on an item read whole (PstClass::ReadMessage, ReadMessageAt). nid: its node, 0
// for a carved item (which has no recipient table to read); the table is read only for an
// item with nothing else, a damaged one. A file error reading it counts as no recipient.
bool HasReadableData(PstClass& engine, const MessageRecord& msg, std::uint64_t nid);

// The rule on a listed item, by its node: the item read whole, as the save and the preview
// read it (its summary could say more than a read of a damaged heap keeps). A caller that
// judges many items reads a bounded share of them. Throws what the engine's reads throw
// (FileError, std::bad_alloc).
bool ListedItemHasReadableData(PstClass& engine, std::uint64_t nid);

}  // namespace qv
