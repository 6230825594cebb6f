#pragma once
// An item as an Outlook message file (.msg): a compound file with the message's
// properties, its recipients, its attachments (embedded items as messages of their own)
// and the map of its named properties (contact addresses, appointment times).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class PstClass;
struct MessageRecord;

namespace msg {

// One recipient as the file keeps it: kind 1 To, 2 Cc, 3 Bcc.
struct MsgRecipient {
    std::int32_t nKind = 1;
    std::u16string strName, strAddressType, strAddress, strSmtpAddress;
};

// The recipients from the display strings (names, and addresses typed as names, split into
// their entries), for items whose recipient table cannot be read.
std::vector<MsgRecipient> RecipientsFromDisplay(PstClass& e, const MessageRecord& msg);

// The .msg bytes of an item; nid: its node (0 for a carved item), for its subnodes and
// recipient table. nullopt when the item or the file cannot be built.
std::optional<std::string> BuildMsgBytes(PstClass& e, MessageRecord& msg, std::uint64_t nid);

}  // namespace msg
}  // namespace qv
