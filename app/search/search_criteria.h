#pragma once
// Room app/search/: the Search Messages dialog, its result list and its two workers.
// What one search asks for, read from the dialog once, on the UI thread, when Find is
// pressed: the worker gets this value and never looks at a control.
//
// Texts are found anywhere in the field, letters compared without regard to case by the
// Unicode rules ("müller" finds "MÜLLER"). Dates are whole days: "Received Before D"
// means earlier than D 00:00 local time, "Received After D" at or after D+1 00:00; the
// two boundaries are instants, made from the local date under the zone rules in force on
// that date, and a message's time is an instant too, so the repeated autumn hour and the
// hour the dialog was opened at change nothing.
#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>

namespace qv {
struct MessageRecord;
struct MessageSummary;
}

namespace qv::ui {

struct CSearchCriteria {
    // The texts as typed, and folded for comparison (FoldCase).
    QString strFrom, strTo, strSubject;
    QString strFromKey, strToKey, strSubjectKey;
    bool bHasAttachments = false;
    // FILETIME boundaries (100 ns ticks since 1601, UTC); signed, since a day before
    // 1601 gives a negative one.
    std::optional<std::int64_t> llBefore;     // message time < this
    std::optional<std::int64_t> llAfterFrom;  // message time >= this

    // No text, no date and no attachment criterion: Find refuses such a search.
    bool IsEmpty() const;
    bool HasDates() const { return llBefore || llAfterFrom; }
};

// The criteria of the dialog's values. A date is given only when its box is ticked.
CSearchCriteria MakeSearchCriteria(const QString& from, const QString& to, const QString& subject,
                                   bool bHasAttachments, std::optional<QDate> before,
                                   std::optional<QDate> after);

// FILETIME of 00:00 local time on the date (the first instant of the day where a zone
// skips midnight); nullopt for an invalid date.
std::optional<std::int64_t> StartOfLocalDay(QDate date);

// The message's time: the delivery time of its envelope, else its creation time; nullopt
// when it has neither or the value is no date (beyond the year 9999).
std::optional<std::int64_t> MessageTime(const MessageRecord& msg);

// A text in the form in which case no longer matters: upper-cased with the full Unicode
// mappings ("ß" becomes "SS"), then case-folded.
QString FoldCase(const QString& text);
// A folded needle in the field, case-insensitively; an empty needle is found anywhere.
bool ContainsFolded(const std::u16string& field, const QString& foldedNeedle);

// The From, To, Subject and attachment criteria against the summary's fields.
bool MatchesSummary(const CSearchCriteria& c, const MessageSummary& summary);
// The date criteria against the message's time; a message without a time matches no
// date criterion (and every search without one).
bool MatchesTime(const CSearchCriteria& c, std::optional<std::int64_t> messageTime);

}  // namespace qv::ui
