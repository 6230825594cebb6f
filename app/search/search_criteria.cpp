// Room app/search/: the Search Messages dialog, its result list and its two workers.
#include "app/search/search_criteria.h"

#include <QDateTime>
#include <limits>

#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "platform/filetime.h"
#include "reader/messaging/message_summary.h"

namespace qv::ui {
namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;
// 10000-01-01 00:00 UTC: a FILETIME at or past it is no date a calendar shows.
constexpr std::int64_t kFirstTickPastYear9999 = 2650467744000000000LL;

// Reads the 8-byte little-endian FILETIME at p. A value at or past the year-10000 boundary is
// treated like a missing time, so every value returned is below that boundary and so below the
// int64 maximum.
std::optional<std::int64_t> TimeAt(const std::uint8_t* p) {
    if (!p) return std::nullopt;
    const std::uint64_t ft = GetLe<std::uint64_t>(p);
    if (ft >= static_cast<std::uint64_t>(kFirstTickPastYear9999)) return std::nullopt;
    return static_cast<std::int64_t>(ft);
}

}  // namespace

// Only the attachment flag and dates are checked besides the typed texts. A box ticked with a
// blank field adds no criterion.
bool CSearchCriteria::IsEmpty() const {
    return strFrom.isEmpty() && strTo.isEmpty() && strSubject.isEmpty() && !bHasAttachments && !HasDates();
}

std::optional<std::int64_t> StartOfLocalDay(QDate date) {
    if (!date.isValid()) return std::nullopt;
    // startOfDay follows the local zone's rules on that date, also where midnight is
    // skipped by a change of offset.
    const QDateTime start = date.startOfDay(Qt::LocalTime);
    if (!start.isValid()) return std::nullopt;
    // Shifts the Unix seconds by the FILETIME epoch offset in whole seconds and then scales to 100
    // ns ticks. A day before 1601 comes out negative, which is why the criteria hold signed
    // values.
    return (start.toSecsSinceEpoch() + kFileTimeUnixEpochTicks / kTicksPerSecond) * kTicksPerSecond;
}

CSearchCriteria MakeSearchCriteria(const QString& from, const QString& to, const QString& subject,
                                   bool bHasAttachments, std::optional<QDate> before,
                                   std::optional<QDate> after) {
    CSearchCriteria c;
    c.strFrom = from;
    c.strTo = to;
    c.strSubject = subject;
    c.strFromKey = FoldCase(from);
    c.strToKey = FoldCase(to);
    c.strSubjectKey = FoldCase(subject);
    c.bHasAttachments = bHasAttachments;
    // An invalid date stays a given criterion that nothing matches.
    if (before) c.llBefore = StartOfLocalDay(*before).value_or(std::numeric_limits<std::int64_t>::min());
    if (after)
        c.llAfterFrom = after->isValid() ? StartOfLocalDay(after->addDays(1)).value_or(std::numeric_limits<std::int64_t>::max())
                                         : std::numeric_limits<std::int64_t>::max();
    return c;
}

std::optional<std::int64_t> MessageTime(const MessageRecord& msg) {
    if (msg.pEnvelope && msg.pEnvelope->pDeliveryTime) return TimeAt(msg.pEnvelope->pDeliveryTime);
    return TimeAt(msg.pCreationTime);
}

// Upper-casing comes first so that "ß" and "SS" end in the same form; case folding alone would not
// map them together.
QString FoldCase(const QString& text) { return text.toUpper().toCaseFolded(); }

bool ContainsFolded(const std::u16string& field, const QString& foldedNeedle) {
    if (foldedNeedle.isEmpty()) return true;
    // The field is folded again on every call, while the needle arrives folded once from
    // MakeSearchCriteria.
    return FoldCase(QString::fromStdU16String(field)).contains(foldedNeedle);
}

bool MatchesSummary(const CSearchCriteria& c, const MessageSummary& s) {
    if (!ContainsFolded(s.m_strFrom, c.strFromKey)) return false;
    if (!ContainsFolded(s.m_strTo, c.strToKey)) return false;
    if (!ContainsFolded(s.m_strSubject, c.strSubjectKey)) return false;
    // A summary whose attachment flag is 0 counts as having no attachments.
    if (c.bHasAttachments && s.m_bHasAttachments == 0) return false;
    return true;
}

bool MatchesTime(const CSearchCriteria& c, std::optional<std::int64_t> t) {
    if (!c.HasDates()) return true;
    if (!t) return false;
    // Both bounds must hold together, so Before D1 with After D2 where D2 ≥ D1 matches nothing.
    if (c.llBefore && !(*t < *c.llBefore)) return false;
    if (c.llAfterFrom && !(*t >= *c.llAfterFrom)) return false;
    return true;
}

}  // namespace qv::ui
