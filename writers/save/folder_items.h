#pragma once
// The rows of one folder's listing, for the save of that folder: the children of its node
// that the item lists show (reader/messaging/listed_items.h), in listing order.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writers/item_export.h"

namespace qv {
class PstClass;
}

namespace qv::save {

struct ListedItem {
    std::int64_t llNode = -1;  // index in the engine's node vector
    std::u16string strSubject;
};

// fnRunning is asked on the calling thread before each node is taken; the walk ends early
// when it answers false. Nodes that cannot be read are passed over, and a looping chain
// ends at the first node met twice. The nodes are read on run's threads (its keepRunning
// is fnRunning's), the list is the one thread's.
std::vector<ListedItem> ListFolderItems(qv::PstClass& engine, std::int64_t llFolderNode,
                                        const std::function<bool()>& fnRunning, ItemRunOptions run = {});
// The same rows handed to fnRow(llNode, strSubject) in listing order as they are found,
// for a caller that keeps them in a form of its own.
void ListFolderItems(qv::PstClass& engine, std::int64_t llFolderNode, const std::function<bool()>& fnRunning,
                     ItemRunOptions run, const std::function<void(std::int64_t, std::u16string&&)>& fnRow);

}  // namespace qv::save
