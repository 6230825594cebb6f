#pragma once
// One recovered item read from the engine and turned into the bytes of one file of a
// save format, with the file's extension.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "writers/card_text.h"
#include "writers/item_bytes.h"
#include "writers/msg/msg_writer.h"
#include "writers/save/save_job.h"

namespace qv {
class PstClass;
struct MessageRecord;
}

namespace qv::save {

struct MessageDeleter {
    qv::PstClass* pEngine;
    void operator()(qv::MessageRecord* p) const;
};
using MessagePtr = std::unique_ptr<qv::MessageRecord, MessageDeleter>;

// The item of a row, read whole: by its node (with its entry identifier) or from its
// Deep hit. *pNid gets the node id (0 for a carved item). Null with a reason in *pReason
// when the row names nothing, the item cannot be read or it has no readable data
// (qv::HasReadableData, the rule of the listing's count and the preview alike).
// bLeaveLargeBodies: the item is read for a form that writes a large body from the file
// in pieces (EML, MBOX, MSG, and the .vcf and .ics an EML save makes: see BodiesStream),
// which its record then leaves there (qv::PstClass::m_bLeaveLargeBodies); EncodeItem reads
// it whole for any other use.
MessagePtr ReadSaveItem(qv::PstClass& engine, const SaveItem& item, std::uint64_t* pNid,
                        std::u16string* pReason, bool bLeaveLargeBodies = false);

// Whether the form writes a large body from the file in pieces.
inline bool BodiesStream(Format format) {
    return format == Format::Eml || format == Format::Mbox || format == Format::Msg;
}

// The delivery time, else the creation time; nullopt when the item has neither.
std::optional<std::uint64_t> ItemTime(const qv::MessageRecord& msg);

// One of the store's own configuration items (class IPM.Configuration or below it: views,
// rules, categories), kept among a folder's hidden items. Deep mode carves them like any
// message, but they are no mail to save.
bool IsSystemItem(qv::PstClass& engine, const qv::MessageRecord& msg);

// A message saved as mail with no text of its own: no plain, HTML or compressed RTF body
// with content (Deep mode cannot reach bodies kept outside the item's heap). Contacts,
// appointments and distribution lists keep their content in fields: never counted.
bool IsMailWithoutBody(qv::PstClass& engine, const qv::MessageRecord& msg);

// The sender's address for an mbox separator line: the one the message's From field
// names (UTF-8; empty when none is stored).
std::string SenderAddress(qv::PstClass& engine, const qv::MessageRecord& msg);

struct EncodedItem {
    std::string bytes;
    std::string ext;  // ".eml", ".vcf", ".ics", ".msg"
    // A .msg is kept laid out rather than in bytes (bytes is then empty): its large
    // streams go to the file as they are, an attachment's data read from the blocks as it
    // goes (MsgFile).
    std::unique_ptr<qv::msg::MsgFile> pMsg;
    // An .eml (and the text of an MBOX message) is kept composed (bytes is then empty): its
    // text is made while it is written, attachment data read from the blocks as it goes.
    std::unique_ptr<qv::wr::CEmlMessage> pEml;
    // A .vcf or .ics whose note or description is a large body left in the file is kept
    // composed (bytes is then empty): that text is made from the blocks while it is written.
    std::unique_ptr<qv::wr::ComposedCard> pCard;
    // The file's bytes to fnWrite in order, in pieces; false as soon as it refuses one (or
    // the .msg's damage asks for Relay).
    bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const;
    // After a failed WriteTo: true when the file is to be written again from its start,
    // a .msg laid anew with an attachment's data held whole that came from its blocks
    // other than its data tree declared (MsgFile::Relay).
    bool Relay() { return pMsg && pMsg->Relay(); }
};

// The file of one item. EML: contacts as .vcf and appointments as .ics unless bAllAsEml;
// MBOX: the .eml text; MSG: the compound file. The .eml text and the .msg are kept to be
// written in pieces (pEml, pMsg), on the thread that encoded them, with msg still alive. nullopt with a reason (*pReason in the
// log's words, *pWhy its kind) when it cannot be built: its data failed to read while it
// was written, or memory ran out. nSeed makes the MIME boundaries of the item the same on
// every run.
std::optional<EncodedItem> EncodeItem(qv::PstClass& engine, qv::MessageRecord& msg, std::uint64_t nid,
                                      Format format, bool bAllAsEml, std::uint32_t nSeed,
                                      std::u16string* pReason, NotSaved* pWhy);

}  // namespace qv::save
