// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
#include "app/preview/item_detail_lists.h"

#include <cstring>
#include <ctime>

#include "items/contact_day.h"
#include "items/message_record.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "reader/messaging/time_convert.h"

namespace qv::ui {
namespace {

// The decoder keeps a time as its raw 8 bytes.
std::uint64_t FileTimeAt(const std::uint8_t* p) {
    // Assembles the 8 bytes little-endian, byte 7 being most significant; for example, 01 followed
    // by seven zero bytes gives 1.
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

QString FromU16(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// RowList collects name and value rows in call order, decoding each record text in the one form
// given at construction.
class RowList {
public:
    explicit RowList(RecordTextForm form) : m_form(form) {}
    // A row is added even when its value is empty, so a missing field still shows its name.
    void Add(const char* pszName, QString value = {}) {
        m_rows.push_back({QString::fromLatin1(pszName), std::move(value)});
    }
    // A null pointer gives an empty value through RecordString.
    void AddText(const char* pszName, const std::uint8_t* p) { Add(pszName, Text(p)); }
    QString Text(const std::uint8_t* p) const { return RecordString(p, m_form); }
    // The rows are moved out, so a RowList yields them only once.
    DetailRows Take() { return std::move(m_rows); }

private:
    RecordTextForm m_form;
    DetailRows m_rows;
};

}  // namespace

// A null pointer gives an empty string. The ANSI form reads zero-terminated bytes through the
// system code page. The UTF-16 form counts 2-byte little-endian units up to the first zero unit;
// for example, 'A' 0 'B' 0 0 0 gives n = 2.
QString RecordString(const std::uint8_t* p, RecordTextForm form) {
    if (!p) return {};
    if (form == RecordTextForm::Ansi)
        return FromU16(text::FromAnsi(reinterpret_cast<const char*>(p)));
    // Copies end in a zero unit whatever their length (an odd one gets three zero bytes).
    std::size_t n = 0;
    while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
    return FromU16(text::FromUtf16Le(p, 2 * n));
}

// Statuses 2 and 3 map to the same confirmed line; any status above 3 gives an empty text.
QString BusyStatusText(std::uint32_t nStatus) {
    switch (nStatus) {
        case 0: return QStringLiteral("TRANSP:TRANSPARENT");
        case 1: return QStringLiteral("STATUS:TENTATIVE");
        case 2:
        case 3: return QStringLiteral("STATUS:CONFIRMED");
        default: return {};
    }
}

// Labels 0 to 10 index the table; 11 or more give an empty text.
QString ColourLabelText(std::uint32_t nLabel) {
    static const char* const kLabels[] = {
        "CATEGORIES:NONE",       "CATEGORIES:IMPORTANT",       "CATEGORIES:BUSINESS",
        "CATEGORIES:PERSONAL",   "CATEGORIES:VACATION",        "CATEGORIES:MUST-ATTEND",
        "CATEGORIES:TRAVEL-REQUIRED", "CATEGORIES:NEEDS-PREPARATION", "CATEGORIES:BIRTHDAY",
        "CATEGORIES:ANNIVERSARY", "CATEGORIES:PHONE-CALL",
    };
    if (nLabel >= std::size(kLabels)) return {};
    return QString::fromLatin1(kLabels[nLabel]);
}

// A value above the signed 64-bit maximum skips the conversion, leaving t at 0, which is formatted
// as the epoch in local time. A failed localtime_r gives an empty text.
QString DetailDateText(std::uint64_t ft, const char* pszFormat) {
    // Past 0x7FFF... a FILETIME is no time at all. Dates before 1970 keep their own day:
    // a birthday of 1965 is shown as such, not as the fallback.
    std::int64_t t = 0;
    if (ft <= 0x7FFFFFFFFFFFFFFFULL) FileTimeToCTimeSafe(t, ft);
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return {};
    return QString::fromStdString(FormatTm(tm, pszFormat));
}

// When ContactDay finds no day, the fixed text 1970,01,01 is shown.
QString ContactDayText(const std::uint8_t* pLocalDay, const std::uint8_t* pStored) {
    const std::optional<std::tm> tm = ContactDay(pLocalDay, pStored);
    return QString::fromStdString(tm ? FormatTm(*tm, "%Y,%m,%d") : std::string("1970,01,01"));
}

// The invalid text is built once and shared. For example, a tm_year of 8100 means year 10000,
// which is outside 100 to 9999 and so gives the invalid text.
QString AppointmentTimeText(std::uint64_t ft) {
    static const QString kInvalid = QStringLiteral("Invalid DateTime");
    // Past 0x7FFF... the value is no time at all; the date-time class holds years 100 to
    // 9999 only.
    if (ft > 0x7FFFFFFFFFFFFFFFULL) return kInvalid;
    const std::optional<std::tm> tm = FileTimeToLocalTm(ft);
    if (!tm) return kInvalid;
    const int nYear = tm->tm_year + 1900;
    if (nYear < 100 || nYear > 9999) return kInvalid;
    return QString::fromStdString(FormatTm(*tm, "%Y/%m/%d %H:%M:%S"));
}

// A null message gives nullopt. A message without a contact record uses a static empty record, so
// every row still appears with an empty value.
std::optional<DetailRows> ContactDetailRows(const MessageRecord* pMsg, RecordTextForm form) {
    if (!pMsg) return std::nullopt;
    static const ContactRecord kNoContact{};
    const ContactRecord& c = pMsg->pContact ? *pMsg->pContact : kNoContact;
    RowList rows(form);

    QString fullName;
    for (const std::uint8_t* part : {c.pDisplayNamePrefix, c.pGivenName, c.pMiddleName,
                                     c.pSurname, c.pGeneration}) {
        // Each present name part is followed by a space; for example, given name Ann and surname
        // Lee give "Ann Lee " with a trailing space.
        if (part) fullName += rows.Text(part) + QLatin1Char(' ');
    }
    rows.Add("Full Name", fullName);
    rows.AddText("Company", c.pCompanyName);
    rows.AddText("Job Title", c.pTitle);
    const std::uint8_t* pEmail1 = c.pEmail1OriginalDisplayName;
    // The alternative address stands in for the first address only in the UTF-16 form.
    if (!pEmail1 && form == RecordTextForm::Utf16) pEmail1 = c.pAltEmailAddress;
    rows.AddText("Email Address1", pEmail1);
    rows.AddText("Email Address2", c.pEmail2OriginalDisplayName);
    rows.AddText("Email Address3", c.pEmail3OriginalDisplayName);
    rows.AddText("Home Page", c.pBusinessHomePage);
    rows.AddText("Note", pMsg->pEnvelope ? pMsg->pEnvelope->pPlainBody : nullptr);
    rows.AddText("Business Fax Number", c.pBusinessFax);
    rows.AddText("Business Phone Number", c.pBusinessPhone);
    rows.AddText("Business Phone Number 2", c.pBusinessPhone2);
    rows.AddText("Car Phone Number", c.pCarPhone);
    rows.AddText("Home Fax Number", c.pHomeFax);
    rows.AddText("Home Phone Number", c.pHomePhone);
    rows.AddText("Home Phone Number 2", c.pHomePhone2);
    rows.AddText("ISDN Phone Number", c.pIsdnNumber);
    rows.AddText("Mobile Phone Number", c.pMobilePhone);
    rows.AddText("Other Phone Number", c.pOtherPhone);
    rows.AddText("Pager phone Number", c.pPagerPhone);
    rows.AddText("Primary Fax Number", c.pPrimaryFax);
    rows.AddText("Primary Phone Number", c.pPrimaryPhone);
    rows.AddText("Radio Phone Number", c.pRadioPhone);
    rows.AddText("Telex Number", c.pTelexNumber);
    rows.AddText("TTY/TDD Number", c.pTtyTddPhone);
    rows.AddText("Callback Number", c.pCallbackPhone);
    rows.AddText("Company Main Phone Number", c.pCompanyMainPhone);
    rows.AddText("Assistant Phone Number", c.pAssistantPhone);
    rows.AddText("Home Street", c.pHomeStreet);
    rows.AddText("Home City", c.pHomeCity);
    rows.AddText("Home State", c.pHomeState);
    rows.AddText("Home Postal Code", c.pHomePostalCode);
    rows.AddText("Home Country", c.pHomeCountry);
    rows.AddText("Business Street", c.pBusinessStreet);
    rows.AddText("Business City", c.pBusinessCity);
    rows.AddText("Business State", c.pBusinessState);
    rows.AddText("Business Postal Code", c.pBusinessPostalCode);
    rows.AddText("Business Country", c.pBusinessCountry);
    rows.AddText("Other Street", c.pOtherStreet);
    rows.AddText("Other City", c.pOtherCity);
    rows.AddText("Other State", c.pOtherState);
    rows.AddText("Other Postal Code", c.pOtherPostalCode);
    rows.AddText("Other Country", c.pOtherCountry);
    rows.AddText("Department", c.pDepartmentName);
    rows.AddText("Manager Name", c.pManagerName);
    rows.AddText("Assistant Name", c.pAssistant);
    rows.AddText("Office Location", c.pOfficeLocation);
    rows.AddText("Profession", c.pProfession);
    rows.AddText("NickName", c.pNickname);
    rows.AddText("Spouse/Partner Name", c.pSpouseName);
    rows.AddText("Display Name prefix", c.pDisplayNamePrefix);
    rows.AddText("Display Name Suffix", c.pGeneration);
    // Either the local or the stored birthday pointer is enough to show a day; ContactDay chooses
    // between them.
    rows.Add("Birthday", c.pBirthday || c.pBirthdayLocal ? ContactDayText(c.pBirthdayLocal, c.pBirthday) : QString());
    rows.Add("Wedding Anniversary", c.pWeddingAnniversary || c.pWeddingAnniversaryLocal
                                        ? ContactDayText(c.pWeddingAnniversaryLocal, c.pWeddingAnniversary)
                                        : QString());
    rows.AddText("Internet Free Busy Address", c.pFreeBusyLocation);
    return rows.Take();
}

// A missing calendar record or envelope still yields all twelve rows, with empty values where
// their source is null.
std::optional<DetailRows> CalendarDetailRows(const MessageRecord* pMsg, RecordTextForm form) {
    if (!pMsg) return std::nullopt;
    RowList rows(form);
    const CalendarRecord* pCal = pMsg->pCalendar;
    const MessageEnvelope* pEnv = pMsg->pEnvelope;

    rows.AddText("Time Zone String", pCal ? pCal->pTimeZoneDescription : nullptr);
    rows.Add("Appointment Start", pCal && pCal->pAppointmentStart
                                      ? AppointmentTimeText(FileTimeAt(pCal->pAppointmentStart))
                                      : QString());
    rows.Add("Appointment End", pCal && pCal->pAppointmentEnd
                                    ? AppointmentTimeText(FileTimeAt(pCal->pAppointmentEnd))
                                    : QString());
    rows.AddText("Location", pCal ? pCal->pLocation : nullptr);
    rows.Add("Show As", pCal ? BusyStatusText(pCal->nBusyStatus) : QString());
    rows.Add("Label", pCal ? ColourLabelText(pCal->nAppointmentColor) : QString());
    // The reminder minutes are a signed count; a reminder without minutes shows nothing.
    rows.Add("Alarm Minutes", pCal && pCal->bReminderSet && pCal->nReminderDelta
                                  ? QString::number(static_cast<std::int32_t>(pCal->nReminderDelta))
                                  : QString());
    // An importance of zero shows an empty value.
    rows.Add("Importance", pEnv && pEnv->nImportance
                               ? QString::number(static_cast<std::int32_t>(pEnv->nImportance))
                               : QString());
    rows.AddText("Summary", pEnv && pEnv->pSubject ? pEnv->pSubject->pText : nullptr);
    rows.AddText("Description", pEnv ? pEnv->pPlainBody : nullptr);
    // Both timestamps are read as raw little-endian FILETIMEs and formatted as compact date and
    // time stamps with a trailing Z.
    rows.Add("Date Created", pMsg->pCreationTime
                                 ? DetailDateText(FileTimeAt(pMsg->pCreationTime), "%Y%m%dT%H%MZ")
                                 : QString());
    rows.Add("Modify date", pMsg->pLastModificationTime
                                ? DetailDateText(FileTimeAt(pMsg->pLastModificationTime), "%Y%m%dT%H%MZ")
                                : QString());
    return rows.Take();
}

// A message with no member list gives nullopt, while an empty list gives zero rows. Each member
// becomes one row: its display name, then its address type, address and label joined by single
// spaces.
std::optional<DetailRows> DistListMemberRows(const MessageRecord* pMsg) {
    if (!pMsg || !pMsg->pDistListMembers) return std::nullopt;
    DetailRows rows;
    rows.reserve(pMsg->pDistListMembers->size());
    for (const DistListMember& m : *pMsg->pDistListMembers) {
        rows.push_back({FromU16(m.strDisplayName), FromU16(m.strAddressType) + QLatin1Char(' ') +
                                                       FromU16(m.strEmailAddress) + QLatin1Char(' ') +
                                                       FromU16(m.strLabel)});
    }
    return rows;
}

}  // namespace qv::ui
