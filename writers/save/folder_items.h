#pragma once
// The rows of one folder's listing, for the save of that folder: the folder's items as the
// item lists show them (reader/messaging/listed_items.h), in listing order, with the
// subjects of their rows.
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

// fnRunning is asked on the calling thread before each item is taken; the listing ends
// early when it answers false. Items whose data cannot be read are listed too (the save
// counts them as not saved). The summaries are read on run's threads (its keepRunning is
// fnRunning's), the list is the one thread's.
std::vector<ListedItem> ListFolderItems(qv::PstClass& engine, std::int64_t llFolderNode,
                                        const std::function<bool()>& fnRunning, ItemRunOptions run = {});
// The same rows handed to fnRow(llNode, strSubject) in listing order as they are found,
// for a caller that keeps them in a form of its own.
void ListFolderItems(qv::PstClass& engine, std::int64_t llFolderNode, const std::function<bool()>& fnRunning,
                     ItemRunOptions run, const std::function<void(std::int64_t, std::u16string&&)>& fnRow);

}  // namespace qv::save
