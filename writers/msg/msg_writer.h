#pragma once
// An item as an Outlook message file (.msg): a compound file with the message's
// properties, its recipients, its attachments (embedded items as messages of their own)
// and the map of its named properties (contact addresses, appointment times).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "writers/msg/cfb_writer.h"

namespace qv {

class PstClass;
struct AttachmentRecord;
struct MessageRecord;

namespace wr {
class CEmbeddedItem;
}

namespace msg {

// One recipient as the file keeps it: kind 1 To, 2 Cc, 3 Bcc.
struct MsgRecipient {
    std::int32_t nKind = 1;
    std::u16string strName, strAddressType, strAddress, strSmtpAddress;
};

// The recipients from the display strings (names, and addresses typed as names, split into
// their entries), for items whose recipient table cannot be read.
std::vector<MsgRecipient> RecipientsFromDisplay(PstClass& e, const MessageRecord& msg);

// An item made into a .msg file, not yet written: its streams go to the destination in
// file order, never gathered in one buffer of the whole file. An attachment's data whose
// data tree declares its size is read from the blocks as the file is written, never held;
// the others' are held once. So is a large body that the item's read left in the file
// (MessageEnvelope::llPlainBodyBid, llHtmlBodyBid, llRtfCompressedBid), held where it
// cannot be. The same goes for the attachments and large bodies of its embedded items, at
// every level.
class MsgFile {
public:
    // Frees an embedded item kept for the sources that read from its record.
    struct EmbeddedItemFree {
        void operator()(wr::CEmbeddedItem* p) const;
    };
    // Where the file came from, to lay it anew (Relay): the engine and the item, which
    // must outlive the file, the attachments whose data it holds, the attachment each
    // source reads, and the sources of bodies its read left in the file.
    struct Origin {
        PstClass* pEngine = nullptr;
        MessageRecord* pMsg = nullptr;
        std::uint64_t nid = 0;
        std::set<const AttachmentRecord*> held;
        std::vector<std::pair<const CfbSource*, const AttachmentRecord*>> streamed;
        std::vector<const CfbSource*> bodies;
        // The sources of the embedded items' attachments and bodies, and the items whose
        // records they read. bNestedHeld: laid with every embedded item's values held, as
        // once such a source brought other than it declared.
        std::vector<const CfbSource*> nested;
        std::vector<std::unique_ptr<wr::CEmbeddedItem, EmbeddedItemFree>> items;
        bool bNestedHeld = false;
    };
    MsgFile(std::unique_ptr<CfbStorage> pRoot, CfbFile file, Origin origin)
        : m_pRoot(std::move(pRoot)), m_file(std::move(file)), m_origin(std::move(origin)) {}
    std::uint64_t Size() const { return m_file.Size(); }
    // The file's bytes to fnWrite in order, in pieces; false as soon as it refuses one, or
    // when an attachment's data read as it is written brings other than its data tree
    // declared (damage: what was written is to be dropped; see Relay).
    bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const;
    // After a WriteTo that failed on an attachment's data or a left body (not on a refused
    // piece, nor on a read that a stop cut short): the file laid anew with that data read
    // whole (a body into the item's record), as the item is made in one buffer, and true:
    // it is to be written again from its start.
    // False otherwise (and when it cannot be laid anew).
    bool Relay();
    // The file's bytes in one buffer (laid anew where an attachment's data asks it);
    // nullopt when they cannot be had.
    std::optional<std::string> Bytes();

private:
    std::unique_ptr<CfbStorage> m_pRoot;  // what m_file's large streams are
    CfbFile m_file;
    Origin m_origin;
    // The attachment whose data failed the last WriteTo, when Relay may lay the file anew.
    mutable const AttachmentRecord* m_pRelayFor = nullptr;
    // A left body failed the last WriteTo: Relay holds the item's left bodies.
    mutable bool m_bRelayBodies = false;
    // An embedded item's source failed the last WriteTo: Relay holds every embedded item's values.
    mutable bool m_bRelayNested = false;
};

// The .msg file of an item; nid: its node (0 for a carved item), for its subnodes and
// recipient table. Null when the item or the file cannot be built.
std::unique_ptr<MsgFile> BuildMsgFile(PstClass& e, MessageRecord& msg, std::uint64_t nid);
// The same file's bytes in one buffer; nullopt where BuildMsgFile gives none.
std::optional<std::string> BuildMsgBytes(PstClass& e, MessageRecord& msg, std::uint64_t nid);

}  // namespace msg
}  // namespace qv
