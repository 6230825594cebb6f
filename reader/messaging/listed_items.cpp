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

}  // namespace

bool IsListedMessage(std::u16string_view nodeName, std::u16string_view messageClass) {
    return nodeName == kNormalMessageNodeName || messageClass == u"IPM.Contact" ||
           messageClass == u"IPM.Note" || messageClass == u"IPM.DistList";
}

bool IsReadableSummary(const MessageSummary& summary) {
    return summary.m_strSubject != u"unknown" && !summary.m_strMessageClass.empty();
}

NodeListingResult ReadNodeListing(PstClass& engine, std::uint64_t nid) {
    NodeListingResult out;
    // The engine's summary is one shared member: it is copied before the next call.
    const MessageSummary* p = engine.GetMessageSummary(nid);
    if (!p) return out;
    out.summary = *p;
    bool bMessage = IsListedMessage(u"", out.summary.m_strMessageClass);
    if (!bMessage) bMessage = IsListedMessage(engine.GetFolderName(nid), out.summary.m_strMessageClass);
    if (!bMessage) return out;
    out.kind = IsReadableSummary(out.summary) ? NodeListing::Listed : NodeListing::Unreadable;
    return out;
}

bool IsSkippedCarvedItem(const MessageSummary& s) {
    if (s.m_strTo.empty() && s.m_strFrom.empty() && s.m_strSubject.empty() && s.m_strMessageClass.empty())
        return true;
    for (const auto& subject : kSkippedSubjects)
        if (s.m_strSubject == subject) return true;
    return false;
}

}  // namespace qv
