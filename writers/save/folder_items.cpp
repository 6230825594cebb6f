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
    auto valid = [&nodes](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < nodes.size(); };
    if (!valid(llFolderNode)) return;
    // The chain first (links only, nothing read), then its nodes read on every core.
    std::vector<std::int64_t> chain;
    std::vector<bool> visited(nodes.size(), false);
    for (std::int64_t llCurrent = nodes[static_cast<std::size_t>(llFolderNode)].iFirstChild; valid(llCurrent);
         llCurrent = nodes[static_cast<std::size_t>(llCurrent)].iNextSibling) {
        const auto index = static_cast<std::size_t>(llCurrent);
        if (visited[index]) break;
        visited[index] = true;
        chain.push_back(llCurrent);
    }
    struct Listing {
        bool bListed = false;
        std::u16string strSubject;
    };
    run.keepRunning = fnRunning ? fnRunning : [] { return true; };
    RunItemsInOrder<Listing>(
        engine, chain.size(),
        [&](qv::PstClass& reader, std::size_t i, Listing& out) {
            NodeListingResult r = ReadNodeListing(reader, nodes[static_cast<std::size_t>(chain[i])].nid);
            out.bListed = r.kind == NodeListing::Listed;
            if (out.bListed) out.strSubject = std::move(r.summary.m_strSubject);
        },
        [&](std::size_t i, Listing& listing, ItemOutcome outcome) {
            // A node that cannot be read (a file error, no memory) is passed over.
            if (outcome == ItemOutcome::Done && listing.bListed) fnRow(chain[i], std::move(listing.strSubject));
            return true;
        },
        run);
}

}  // namespace qv::save
