#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Which items the item lists show, in one place for everything that lists, searches or
// saves them: the items of a folder (the folder listing, the message search, the save,
// ostscan) and a carved heap of Deep mode (the Deep scan, the message search, ostscan). A
// search, save or driver with rules of its own would find items that no listing shows, or
// miss some that it does.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/messaging/message_summary.h"

namespace qv {

class PstClass;

// The node name the engine gives a message node whose heap carries no display name.
inline constexpr char16_t kNormalMessageNodeName[] = u"NID_TYPE_NORMAL_MESSAGE";

// A child node of a folder is one of its items when it is a normal message node, or a
// folder-typed node that the engine names as a message node; the folder tree counts the
// same nodes. folderName is the engine's name of the node, asked for folder-typed nodes
// only (see IsItemNodeByName), so nothing is read for a message.
bool IsItemNode(std::uint64_t nid, const std::function<std::u16string(std::uint64_t)>& folderName);
// The same with the name already known (empty when it was not read).
bool IsItemNodeByName(std::uint64_t nid, std::u16string_view name);

// The items of a folder, the one answer for every place that lists, counts, searches or
// saves them (the window's listing, the save, ostscan): the children of the folder's
// record (an index into the engine's node vector) that are items, as indices into that
// vector in sibling order. Items whose data cannot be read are among them: a list shows
// them with what their summary gives, a save counts them as not saved. Only links are
// followed and only folder-typed children are named; a link out of range or to a node met
// before ends the chain. Empty for a record out of range.
std::vector<std::int64_t> FolderItemNodes(PstClass& engine, std::int64_t llFolderNode);

// A listed node becomes a row with its summary read: "unknown" is the Subject the engine
// answers for a message it failed to read.
bool IsReadableSummary(const MessageSummary& summary);

// What one child node of a folder is to an item list.
enum class NodeListing {
    NotMessage,  // a sub-folder, table or associated item: passed over without a trace
    Unreadable,  // an item whose summary could not be read
    Listed,      // an item whose summary was read
};

struct NodeListingResult {
    NodeListing kind = NodeListing::NotMessage;
    MessageSummary summary;  // filled for Unreadable and Listed
};

// Whether the node is an item (IsItemNode) and, for an item, its summary: every item costs
// one heap read. Throws what the engine's reads throw (FileError, std::bad_alloc).
NodeListingResult ReadNodeListing(PstClass& engine, std::uint64_t nid);

// Carved items that Deep mode passes over: a folder's heap, nothing to show (To, From,
// Subject and class all empty), or one of the store's own configuration items, by its
// exact subject.
bool IsSkippedCarvedItem(const MessageSummary& summary);

// Whether a carved heap is accounted for by the Deep list, for the account of what the file's
// own index lists (NoteDeepListing): an item the list shows, or one of the store's
// configuration items that it leaves out by rule. Null (no summary could be read) and a heap
// with nothing to show are not. The Deep scan and ostscan both take their account from this.
bool IsAccountedCarvedItem(const MessageSummary* summary);

}  // namespace qv
