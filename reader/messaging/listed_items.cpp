#include "reader/messaging/listed_items.h"

#include <new>
#include <optional>

#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/messaging/message_summary.h"

namespace qv {

bool IsListedMessage(std::u16string_view nodeName, std::u16string_view messageClass) {
    return nodeName == kNormalMessageNodeName || messageClass == u"IPM.Contact" ||
           messageClass == u"IPM.Note" || messageClass == u"IPM.DistList";
}

bool IsReadableSummary(const MessageSummary& summary) {
    return summary.m_strSubject != u"unknown" && !summary.m_strMessageClass.empty();
}

std::vector<ListedItem> ListFolderItems(PstClass& engine, std::int64_t llFolderNode,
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
            std::optional<MessageSummary> summary;
            if (const MessageSummary* p = engine.GetMessageSummary(node.nid)) summary = *p;
            bool bListed = summary && IsListedMessage(u"", summary->m_strMessageClass);
            if (summary && !bListed)
                bListed = IsListedMessage(engine.GetFolderName(node.nid), summary->m_strMessageClass);
            if (bListed && IsReadableSummary(*summary))
                items.push_back({llCurrent, summary->m_strSubject});
        } catch (const FileError&) {
        } catch (const std::bad_alloc&) {
        }
        llCurrent = node.iNextSibling;
    }
    return items;
}

}  // namespace qv
