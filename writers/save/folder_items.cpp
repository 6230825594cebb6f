#include "writers/save/folder_items.h"

#include <new>

#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/listed_items.h"

namespace qv::save {

std::vector<ListedItem> ListFolderItems(qv::PstClass& engine, std::int64_t llFolderNode,
                                        const std::function<bool()>& fnRunning, ItemRunOptions run) {
    std::vector<ListedItem> items;
    ListFolderItems(engine, llFolderNode, fnRunning, std::move(run),
                    [&items](std::int64_t llNode, std::u16string&& strSubject) {
                        items.push_back({llNode, std::move(strSubject)});
                    });
    return items;
}

void ListFolderItems(qv::PstClass& engine, std::int64_t llFolderNode, const std::function<bool()>& fnRunning,
                     ItemRunOptions run, const std::function<void(std::int64_t, std::u16string&&)>& fnRow) {
    const std::vector<NodeRecord>& nodes = engine.m_vecNodes;
    // The folder's items as the window lists them, then their subjects read on every core.
    const std::vector<std::int64_t> listed = FolderItemNodes(engine, llFolderNode);
    run.keepRunning = fnRunning ? fnRunning : [] { return true; };
    RunItemsInOrder<MessageSummary>(
        engine, listed.size(),
        [&](qv::PstClass& reader, std::size_t i, MessageSummary& out) {
            out = ReadNodeListing(reader, nodes[static_cast<std::size_t>(listed[i])].nid).summary;
        },
        [&](std::size_t i, MessageSummary& summary, ItemOutcome outcome) {
            // An item whose summary could not be read stays, under the subject its row
            // shows: the save counts it as not saved.
            if (outcome != ItemOutcome::Done) SetSummaryFailureDefaults(summary);
            fnRow(listed[i], std::move(summary.m_strSubject));
            return true;
        },
        run);
}

}  // namespace qv::save
