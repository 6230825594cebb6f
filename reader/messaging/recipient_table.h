#pragma once
// The recipients of a message as its recipient table (subnode 0x692) lists them: one row
// per recipient with its display name, addresses, address type and To/Cc/Bcc kind. The
// display strings of the message (0x0E04, 0x0E03, 0x0E02) carry names only; writers that
// need addresses read them here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class PstClass;
struct SubnodeEntry;
struct MessageRecord;

enum class RecipientKind : std::uint8_t { To = 1, Cc = 2, Bcc = 3 };

struct RecipientRow {
    RecipientKind kind = RecipientKind::To;  // 0x0C15 PidTagRecipientType
    std::u16string strName;          // 0x3001 PidTagDisplayName, else 0x5FF6
    std::u16string strAddressType;   // 0x3002 PidTagAddrType: "SMTP", "EX", ...
    std::u16string strEmailAddress;  // 0x3003 PidTagEmailAddress as stored (X.500 for EX)
    std::u16string strSmtpAddress;   // 0x39FE PidTagSmtpAddress; empty when not stored

    // The address to write: the SMTP address when one is stored, else the stored one.
    const std::u16string& Address() const {
        return strSmtpAddress.empty() ? strEmailAddress : strSmtpAddress;
    }
};

// The recipients of message node nid in table order. Rows of other kinds (originator,
// resend-only copies) are left out. nullopt when the node has no recipient table, it
// cannot be read or it holds no rows; the caller then has only the display strings.
std::optional<std::vector<RecipientRow>> ReadRecipients(PstClass& e, std::uint64_t nid);

// The same from a message's subnode list: the list ReadSubnodeTree gives for a message
// node, or for an embedded message its own tree. When a block of the table failed its
// checks, pMsg (the message's record, when given) gets DAMAGED_RECIPIENTS: the writers
// read the table for the record they write, so the record says it once written.
std::optional<std::vector<RecipientRow>> ReadRecipients(PstClass& e, SubnodeEntry* pSubnodes,
                                                        MessageRecord* pMsg = nullptr);

}  // namespace qv
