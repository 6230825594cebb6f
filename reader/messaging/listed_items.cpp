// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/listed_items.h"

#include <array>
#include <string>

#include "reader/PstClass.h"

namespace qv {
namespace {

// Subjects of the store's own configuration items; the first keeps the two marker
// characters that stand before a subject without prefix.
const std::array<std::u16string, 4> kSkippedSubjects{
    std::u16string(u"\u0001\u0001IPM.Configuration.RssRule"),
    std::u16string(u"Messages"),
    std::u16string(u"IPM.Microsoft.PendingChange.MigrateLabels"),
    std::u16string(u"IPM.Microsoft.MigrationStatus"),
};

constexpr int kNidNormalFolder = 2;
constexpr int kNidSearchFolder = 3;
constexpr int kNidNormalMessage = 4;

}  // namespace

bool IsItemNodeByName(std::uint64_t nid, std::u16string_view name) {
    const int type = PstClass::GetNidType(nid);
    if (type == kNidNormalMessage) return true;
    return (type == kNidNormalFolder || type == kNidSearchFolder) && name == kNormalMessageNodeName;
}

bool IsItemNode(std::uint64_t nid, const std::function<std::u16string(std::uint64_t)>& folderName) {
    const int type = PstClass::GetNidType(nid);
    if (type == kNidNormalMessage) return true;
    if (type != kNidNormalFolder && type != kNidSearchFolder) return false;
    return folderName && IsItemNodeByName(nid, folderName(nid));
}

std::vector<std::int64_t> FolderItemNodes(PstClass& engine, std::int64_t llFolderNode) {
    std::vector<std::int64_t> items;
    const std::vector<NodeRecord>& nodes = engine.m_vecNodes;
    auto valid = [&nodes](std::int64_t i) { return i >= 0 && static_cast<std::uint64_t>(i) < nodes.size(); };
    if (!valid(llFolderNode)) return items;
    const auto name = [&engine](std::uint64_t nid) { return engine.GetFolderName(nid); };
    std::vector<bool> visited(nodes.size(), false);
    for (std::int64_t i = nodes[static_cast<std::size_t>(llFolderNode)].iFirstChild; valid(i);
         i = nodes[static_cast<std::size_t>(i)].iNextSibling) {
        const auto index = static_cast<std::size_t>(i);
        if (visited[index]) break;
        visited[index] = true;
        if (IsItemNode(nodes[index].nid, name)) items.push_back(i);
    }
    return items;
}

bool IsReadableSummary(const MessageSummary& summary) {
    return summary.m_strSubject != u"unknown" && !summary.m_strMessageClass.empty();
}

NodeListingResult ReadNodeListing(PstClass& engine, std::uint64_t nid) {
    NodeListingResult out;
    if (!IsItemNode(nid, [&engine](std::uint64_t n) { return engine.GetFolderName(n); })) return out;
    // The engine's summary is one shared member: it is copied before the next call.
    if (const MessageSummary* p = engine.GetMessageSummary(nid)) out.summary = *p;
    out.kind = IsReadableSummary(out.summary) ? NodeListing::Listed : NodeListing::Unreadable;
    return out;
}

bool IsSkippedCarvedItem(const MessageSummary& s) {
    // A folder is never an item, whatever class its heap carries.
    if (s.m_bFolder) return true;
    if (s.m_strTo.empty() && s.m_strFrom.empty() && s.m_strSubject.empty() && s.m_strMessageClass.empty())
        return true;
    for (const auto& subject : kSkippedSubjects)
        if (s.m_strSubject == subject) return true;
    return false;
}

bool IsAccountedCarvedItem(const MessageSummary* s) {
    if (!s) return false;
    // A configuration item has its subject; a heap with nothing to show has none.
    return !IsSkippedCarvedItem(*s) || !s->m_strSubject.empty();
}

}  // namespace qv
