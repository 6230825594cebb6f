#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Which items the item lists show, in one place for everything that lists, searches or
// saves them: a child node of a folder (the folder listing, the message search) and a
// carved heap of Deep mode (the Deep scan, the message search). A search with rules of
// its own would find items that no listing shows, or miss some that it does.
#include <cstdint>
#include <string_view>

#include "reader/messaging/message_summary.h"

namespace qv {

class PstClass;

// The node name the engine gives a message node whose heap carries no display name.
inline constexpr char16_t kNormalMessageNodeName[] = u"NID_TYPE_NORMAL_MESSAGE";

// A child node is a message when its name is that of a message node or its class is
// exactly one of the kinds that carry a display name of their own (contacts, mails and
// distribution lists).
bool IsListedMessage(std::u16string_view nodeName, std::u16string_view messageClass);

// A listed node becomes a row only when its summary could be read: "unknown" is the
// Subject the engine answers for a message it failed to read.
bool IsReadableSummary(const MessageSummary& summary);

// What one child node of a folder is to an item list.
enum class NodeListing {
    NotMessage,  // a sub-folder, table or associated item: passed over without a trace
    Unreadable,  // a message whose summary could not be read
    Listed,      // a message the lists show, with its summary
};

struct NodeListingResult {
    NodeListing kind = NodeListing::NotMessage;
    MessageSummary summary;  // filled for Unreadable and Listed
};

// Reads the node's summary and, only when its class alone does not make it a message,
// its name: every mail, contact and list costs one heap read. Throws what the engine's
// reads throw (FileError, std::bad_alloc); callers pass such a node over.
NodeListingResult ReadNodeListing(PstClass& engine, std::uint64_t nid);

// Carved items that Deep mode passes over: nothing to show (To, From, Subject and class
// all empty), or one of the store's own configuration items, by its exact subject.
bool IsSkippedCarvedItem(const MessageSummary& summary);

}  // namespace qv
