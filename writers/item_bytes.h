#pragma once
// The writers' texts as bytes, for callers that place the file themselves (the save of
// recovered items): the same builders as the engine's writer slots, which keep their
// path-taking contracts. nullopt reports that the item could not be written.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class PstClass;
struct MessageRecord;

namespace wr {

// The whole .eml text of an item with its envelope; nid: the item's node (0 when it has
// none, as for carved items), for its embedded items' subnodes.
std::optional<std::string> BuildEmlBytes(PstClass& e, MessageRecord& msg, std::uint64_t nid);

// The size of the pieces an .eml text is written in.
inline constexpr std::size_t kEmlPieceBytes = 1 << 20;
// An .eml message composed and not yet written: its text is made while it is written, in
// pieces, attachment data read from the file's blocks as it goes, so a large item's text is
// never held whole. The engine and the record it was made from must outlive it.
class CEmlMessage {
public:
    virtual ~CEmlMessage() = default;
    // The same bytes as BuildEmlBytes, to fnWrite in order; false as soon as it refuses a
    // piece, or when the text could not be made whole (what was handed on is no message).
    virtual bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const = 0;
};
// The same message as BuildEmlBytes, composed to be written; null when it cannot be built.
std::unique_ptr<CEmlMessage> ComposeEmlMessage(PstClass& e, MessageRecord& msg, std::uint64_t nid);
// The vCard of a contact; nullopt for an item without contact fields.
std::optional<std::string> BuildVCardBytes(PstClass& e, MessageRecord& msg);
// The iCalendar text of an item.
std::optional<std::string> BuildICalendarBytes(PstClass& e, MessageRecord& msg);
struct ComposedCard;
// The same vCard and iCalendar text composed to be written (ComposedCard). With bLeaveText,
// a large plain body that the item's read left in the file is the note or description
// made from its blocks while the file is written; any left body not written so is read
// whole first. null where the Build function gives nullopt.
std::unique_ptr<ComposedCard> ComposeVCard(PstClass& e, MessageRecord& msg, bool bLeaveText);
std::unique_ptr<ComposedCard> ComposeICalendar(PstClass& e, MessageRecord& msg, bool bLeaveText);
// Whether an item has a start that an event can be written with. An event needs one
// (DTSTART): an appointment without it (its start lost, or a named property that could not
// be resolved) is written as a message with its text instead, never as a calendar that
// readers refuse.
bool HasCalendarStart(const MessageRecord& msg);

}  // namespace wr
}  // namespace qv
