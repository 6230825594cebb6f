// Room app/browse/: folder pane, item grid and the folder listing.
#include "app/browse/message_class_table.h"

#include <array>

namespace qv::ui {
namespace {

// LookupMessageClass searches this from the top and stops at the first whole-string match. Each
// icon value indexes GridCellIcon's strip. An asterisk is a literal character, so
// "IPM.Schedule.Meeting.*" matches only a class spelled with that asterisk, not its subclasses.
constexpr std::array<MessageClassRow, 47> kMessageClasses{{
    {u"IPM.Task", u"Task", 0},
    {u"IPM.TaskRequest.Update", u"Task", 1},
    {u"IPM.TaskRequest", u"Task", 2},
    {u"IPM.TaskRequest.Decline", u"Task", 3},
    {u"IPM.TaskRequest.Accept", u"Task", 4},
    {u"IPM.TaskRequest.*", u"Task", 5},
    {u"IPM.StickyNote", u"Email", 7},
    {u"IPM.Activity", u"Journal", 8},
    {u"IPM.DistList", u"Email", 9},
    {u"IPM.Contact", u"Contact", 10},
    {u"IPM.Schedule.Meeting", u"Calendar", 11},
    {u"IPM.Schedule.Meeting.Notification", u"Calendar", 12},
    {u"IPM.Schedule.Meeting.Resp.*", u"Calendar", 13},
    {u"IPM.Schedule.Meeting.Resp.Tent", u"Calendar", 14},
    {u"IPM.Schedule.Meeting.Resp.Pos", u"Calendar", 15},
    {u"IPM.Schedule.Meeting.Resp.Neg", u"Calendar", 16},
    {u"IPM.Schedule.Meeting.Request", u"Calendar", 17},
    {u"IPM.Schedule.Meeting.Canceled", u"Calendar", 18},
    {u"IPM.Schedule.Meeting.*", u"Calendar", 19},
    {u"IPM.Appointment", u"Calendar", 20},
    {u"IPM.Note.my custem email", u"Email", 22},
    {u"IPM.Sharing.*", u"Email", 23},
    {u"IPM.Sharing", u"Email", 24},
    {u"IPM.Document", u"Email", 25},
    {u"IPM.OLE.Class", u"Email", 26},
    {u"IPM.Outlook.Recall", u"Email", 27},
    {u"IPM.Remote", u"Email", 28},
    {u"IPM.Resend", u"Email", 29},
    {u"IPM.Note.SMIME.MultipartSigned", u"Email", 30},
    {u"IPM.Note.SMIME", u"Email", 31},
    {u"IPM.Note.Mobile.MMS", u"Email", 32},
    {u"IPM.Note.Mobile.SMS", u"Email", 33},
    {u"IPM.Note.Microsoft.Fax", u"Email", 34},
    {u"IPM.Note.Microsoft.Voicemail", u"Email", 35},
    {u"IPM.Note", u"Email", 38},
    {u"", u"Email", 38},
    {u"IPM.Note.Secure.Sign", u"Email", 39},
    {u"IPM.Note.Secure", u"Email", 40},
    {u"IPM.Report", u"Email", 41},
    {u"IPM.Note.Rules.ReplyTemplate.Microsoft", u"Email", 42},
    {u"IPM.Recall.Report", u"Email", 43},
    {u"IPM.Note.Rules.Oof.Template.Microsoft", u"Email", 44},
    {u"IPM.Note.IMC.Notification", u"Email", 45},
    {u"IPM", u"Email", 46},
    {u"IPM.Post", u"Email", 47},
    {u"REPORT.IPM.*", u"Email", 48},
    {u"IPM.Post.Rss", u"Email", 49},
}};

// Only A to Z are folded, by adding 32 to reach a to z; other letters, accented ones included,
// compare as they are.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

}  // namespace

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    // Unequal lengths answer false at once, so the loop reads both strings only within range.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// A linear scan. The row comes back by value, and its views point at string literals that live as
// long as the program.
std::optional<MessageClassRow> LookupMessageClass(std::u16string_view messageClass) {
    for (const MessageClassRow& row : kMessageClasses)
        if (EqualsNoCase(messageClass, row.messageClass)) return row;
    return std::nullopt;
}

// Only these two names get icons of their own; every other value falls through to
// kIconImportanceOther.
int ImportanceIcon(std::u16string_view importance) {
    if (EqualsNoCase(importance, u"High")) return kIconImportanceHigh;
    if (EqualsNoCase(importance, u"Normal")) return kIconImportanceNormal;
    return kIconImportanceOther;
}

}  // namespace qv::ui
