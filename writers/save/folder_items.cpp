#include "writers/save/folder_items.h"

#include <new>

#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/listed_items.h"

namespace qv::save {

std::vector<ListedItem> ListFolderItems(qv::PstClass& engine, std::int64_t llFolderNode,
                                        const std::function<bool()>& fnRunning) {
    std::vector<ListedItem> items;
    const std::vector<NodeRecord>& nodes = engine.m_vecNodes;
    auto valid = [&nodes](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < nodes.size(); };
    if (!valid(llFolderNode)) return items;
    std::int64_t llCurrent = nodes[static_cast<std::size_t>(llFolderNode)].iFirstChild;
    std::vector<bool> visited(nodes.size(), false);
    while (valid(llCurrent) && (!fnRunning || fnRunning())) {
        const auto index = static_cast<std::size_t>(llCurrent);
        if (visited[index]) break;
        visited[index] = true;
        const NodeRecord node = nodes[index];
        try {
            NodeListingResult r = ReadNodeListing(engine, node.nid);
            if (r.kind == NodeListing::Listed) items.push_back({llCurrent, std::move(r.summary.m_strSubject)});
        } catch (const FileError&) {
        } catch (const std::bad_alloc&) {
        }
        llCurrent = node.iNextSibling;
    }
    return items;
}

}  // namespace qv::save
