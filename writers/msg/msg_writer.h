#pragma once
// An item as an Outlook message file (.msg): a compound file with the message's
// properties, its recipients, its attachments (embedded items as messages of their own)
// and the map of its named properties (contact addresses, appointment times).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writers/msg/cfb_writer.h"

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

// An item made into a .msg file, not yet written: its streams (an attachment's data among
// them) are held once, and go to the destination in file order, never gathered a second
// time in one buffer of the whole file.
class MsgFile {
public:
    MsgFile(std::unique_ptr<CfbStorage> pRoot, CfbFile file) : m_pRoot(std::move(pRoot)), m_file(std::move(file)) {}
    std::uint64_t Size() const { return m_file.Size(); }
    // The file's bytes to fnWrite in order, in pieces; false as soon as it refuses one.
    bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const { return m_file.WriteTo(fnWrite); }
    std::string Bytes() const { return m_file.Bytes(); }

private:
    std::unique_ptr<CfbStorage> m_pRoot;  // what m_file's large streams are
    CfbFile m_file;
};

// The .msg file of an item; nid: its node (0 for a carved item), for its subnodes and
// recipient table. Null when the item or the file cannot be built.
std::unique_ptr<MsgFile> BuildMsgFile(PstClass& e, MessageRecord& msg, std::uint64_t nid);
// The same file's bytes in one buffer; nullopt where BuildMsgFile gives none.
std::optional<std::string> BuildMsgBytes(PstClass& e, MessageRecord& msg, std::uint64_t nid);

}  // namespace msg
}  // namespace qv
