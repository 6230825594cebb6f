#pragma once
// The writers' texts as bytes, for callers that place the file themselves (the save of
// recovered items): the same builders as the engine's writer slots, which keep their
// path-taking contracts. nullopt reports that the item could not be written.
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class PstClass;
struct MessageRecord;

namespace wr {

// The whole .eml text of an item with its envelope; nid: the item's node (0 when it has
// none, as for carved items), for its embedded items' subnodes.
std::optional<std::string> BuildEmlBytes(PstClass& e, MessageRecord& msg, std::uint64_t nid);
// The vCard of a contact; nullopt for an item without contact fields.
std::optional<std::string> BuildVCardBytes(PstClass& e, MessageRecord& msg);
// The iCalendar text of an item.
std::optional<std::string> BuildICalendarBytes(PstClass& e, MessageRecord& msg);
// Whether an item has a start that an event can be written with. An event needs one
// (DTSTART): an appointment without it (its start lost, or a named property that could not
// be resolved) is written as a message with its text instead, never as a calendar that
// readers refuse.
bool HasCalendarStart(const MessageRecord& msg);

}  // namespace wr
}  // namespace qv
