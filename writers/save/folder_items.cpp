#include "writers/save/folder_items.h"

#include <new>

#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/listed_items.h"

namespace qv::save {
namespace {
constexpr int kMessageNode = 4;  // the node type of a normal message
}  // namespace

std::vector<ListedItem> ListFolderItems(qv::PstClass& engine, std::int64_t llFolderNode,
                                        const std::function<bool()>& fnRunning, ItemRunOptions run) {
    std::vector<ListedItem> items;
    const std::vector<NodeRecord>& nodes = engine.m_vecNodes;
    auto valid = [&nodes](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < nodes.size(); };
    if (!valid(llFolderNode)) return items;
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
            out.bListed = r.kind != NodeListing::NotMessage;
            if (out.bListed) out.strSubject = std::move(r.summary.m_strSubject);
        },
        [&](std::size_t i, Listing& listing, ItemOutcome outcome) {
            // Every message node is an item, as the folder's count has it; one whose data
            // cannot be read stays, and the save counts it as not saved.
            const bool bItem = (outcome == ItemOutcome::Done && listing.bListed) ||
                               qv::PstClass::GetNidType(nodes[static_cast<std::size_t>(chain[i])].nid) == kMessageNode;
            if (bItem) items.push_back({chain[i], std::move(listing.strSubject)});
            return true;
        },
        run);
    return items;
}

}  // namespace qv::save
