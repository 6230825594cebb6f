#pragma once
// Which children of a folder node are items of its listing: the rule the item grid and
// the save of a folder share, so that a saved folder holds exactly the rows its listing
// shows.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class PstClass;
struct MessageSummary;

// The node name the engine gives a message node whose heap carries no display name.
inline constexpr char16_t kNormalMessageNodeName[] = u"NID_TYPE_NORMAL_MESSAGE";

// A child node is listed when its name is that of a message node or its class is exactly
// one of the kinds the folder shows by name.
bool IsListedMessage(std::u16string_view nodeName, std::u16string_view messageClass);

// A listed node becomes a row only when its summary could be read.
bool IsReadableSummary(const MessageSummary& summary);

struct ListedItem {
    std::int64_t llNode = -1;  // index in the engine's node vector
    std::u16string strSubject;
};

// The rows of a folder's listing, in listing order (its child chain). fnRunning is asked
// before each node; the walk ends early when it answers false. Nodes that cannot be read
// are passed over, and a looping chain ends at the first node met twice.
std::vector<ListedItem> ListFolderItems(PstClass& engine, std::int64_t llFolderNode,
                                        const std::function<bool()>& fnRunning);

}  // namespace qv
