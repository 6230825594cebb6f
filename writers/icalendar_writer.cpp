// The iCalendar writer: one appointment as a VCALENDAR with one VEVENT. Times are UTC
// instants, texts UTF-8, escaped and folded, and a recurring appointment carries its
// rule, so that a standard reader gets back the item's moments and texts; the file is
// built in memory, but for a large description that the save's read left in the file,
// which is made from its blocks while the file is written.
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "items/message_record.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/card_text.h"
#include "writers/icalendar_rule.h"
#include "writers/item_bytes.h"
#include "writers/writer_util.h"

namespace qv {
namespace {

std::optional<std::string> UtcStamp(std::uint64_t ft) {
    const std::optional<std::tm> tm = FileTimeToUtcTm(ft);
    if (!tm || tm->tm_year + 1900 < 1 || tm->tm_year + 1900 > 9999) return std::nullopt;
    return FormatTm(*tm, "%Y%m%dT%H%M%SZ");
}

std::optional<std::uint64_t> TimeOf(const std::uint8_t* p) {
    if (!p) return std::nullopt;
    return wr::ReadFileTime(p);
}

// FNV-1a, for a stable identifier of an item that carries no key of its own.
std::uint64_t Fnv1a(std::string_view s, std::uint64_t h = 0xCBF29CE484222325ULL) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001B3ULL;
    }
    return h;
}

class CalendarBuilder {
public:
    // left: the description, when it is a body left in the file to be written from its blocks.
    CalendarBuilder(PstClass& e, const MessageRecord& msg, std::optional<wr::LeftCardText> left)
        : m_e(e), m_msg(msg), m_left(std::move(left)) {}
    wr::ComposedCard Build();

private:
    std::u16string Text(const std::uint8_t* p) const { return m_e.RecordText(p); }
    void Line(std::string_view name, std::string_view value) {
        std::string line(name);
        line += value;
        wr::AppendLine(m_out, line);
    }
    void StampLine(std::string_view name, const std::uint8_t* p) {
        if (auto t = TimeOf(p))
            if (auto s = UtcStamp(*t)) Line(name, *s);
    }
    std::string Uid() const;
    void Organizer();

    PstClass& m_e;
    const MessageRecord& m_msg;
    std::optional<wr::LeftCardText> m_left;
    std::string m_out;
};

std::string CalendarBuilder::Uid() const {
    char buf[32];
    std::string key;
    if (m_msg.pRecordKey && m_msg.llRecordKeySize) {
        const std::size_t cb = static_cast<std::size_t>(std::min<std::uint64_t>(m_msg.llRecordKeySize, 256));
        for (std::size_t i = 0; i < cb; ++i) {
            std::snprintf(buf, sizeof buf, "%02X", m_msg.pRecordKey[i]);
            key += buf;
        }
    } else if (m_msg.pEntryIdText && m_msg.cbEntryIdText) {
        key = text::ToUtf8(text::FromUtf16Le(m_msg.pEntryIdText, m_msg.cbEntryIdText));
    } else {
        // What the item itself holds: its times and subject.
        std::uint64_t h = Fnv1a("qv");
        for (const std::uint8_t* p : {m_msg.pCreationTime,
                                      m_msg.pCalendar ? m_msg.pCalendar->pAppointmentStart : nullptr,
                                      m_msg.pCalendar ? m_msg.pCalendar->pAppointmentEnd : nullptr})
            h = Fnv1a(p ? std::string_view(reinterpret_cast<const char*>(p), 8) : "-", h);
        if (m_msg.pEnvelope && m_msg.pEnvelope->pSubject)
            h = Fnv1a(text::ToUtf8(Text(m_msg.pEnvelope->pSubject->pText)), h);
        std::snprintf(buf, sizeof buf, "%016" PRIX64, h);
        key = buf;
    }
    std::string uid;
    for (char c : key)  // only what a UID can hold without escaping
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') uid += c;
    return uid + "@quelvar";
}

void CalendarBuilder::Organizer() {
    const MessageEnvelope* pEnv = m_msg.pEnvelope;
    if (!pEnv || (!pEnv->pSentRepresentingName && !pEnv->pSentRepresentingEmailAddress)) return;
    std::string line = "ORGANIZER";
    if (pEnv->pSentRepresentingName) {
        const std::u16string name = Text(pEnv->pSentRepresentingName);
        if (!name.empty()) line += ";CN=" + wr::ParamValue(name);
    }
    const std::u16string address = wr::SenderAddress(m_e, *pEnv);
    // The value must be an address; an organizer known by name only gets the placeholder
    // calendar programs use for "no address".
    std::string value;
    for (char16_t c : address)
        if (c > 0x20 && c != 0x7F) value += text::ToUtf8(std::u16string_view(&c, 1));
    if (value.find('@') != std::string::npos)
        line += ":mailto:" + value;
    else
        line += ":invalid:nomail";
    wr::AppendLine(m_out, line);
}

wr::ComposedCard CalendarBuilder::Build() {
    const CalendarRecord* pCal = m_msg.pCalendar;
    const MessageEnvelope* pEnv = m_msg.pEnvelope;
    m_out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Corvane//Quelvar//EN\r\n";
    m_out += "BEGIN:VEVENT\r\n";
    Line("UID:", Uid());

    std::optional<std::string> stamp;
    for (const std::uint8_t* p : {m_msg.pLastModificationTime, m_msg.pCreationTime})
        if (!stamp)
            if (auto t = TimeOf(p)) stamp = UtcStamp(*t);
    if (!stamp) {
        const std::time_t now = std::time(nullptr);
        stamp = UtcStamp(UnixSecondsToFileTime(now));
    }
    Line("DTSTAMP:", stamp ? *stamp : "19700101T000000Z");
    StampLine("CREATED:", m_msg.pCreationTime);
    if (pCal) {
        StampLine("DTSTART:", pCal->pAppointmentStart);
        StampLine("DTEND:", pCal->pAppointmentEnd);
        if (pCal->pTimeZoneDescription)
            Line("X-QUELVAR-TIMEZONE:", wr::EscapeText(Text(pCal->pTimeZoneDescription)));
        const std::string rule = ical::RecurrenceRule(*pCal, TimeOf(pCal->pAppointmentStart),
                                                      pCal->pTimeZoneDescription
                                                          ? Text(pCal->pTimeZoneDescription)
                                                          : std::u16string());
        if (!rule.empty()) Line("RRULE:", rule);
    }
    StampLine("LAST-MODIFIED:", m_msg.pLastModificationTime);
    if (pEnv && pEnv->pSubject) Line("SUMMARY:", wr::EscapeText(Text(pEnv->pSubject->pText)));
    Organizer();
    wr::ComposedCard card;
    if (m_left) {
        card.LeaveText(m_out, std::move(*m_left), m_e);
    } else if (pEnv && pEnv->pPlainBody) {
        Line("DESCRIPTION:", wr::EscapeText(Text(pEnv->pPlainBody)));
    }
    if (pCal && pCal->pLocation) Line("LOCATION:", wr::EscapeText(Text(pCal->pLocation)));
    if (pCal && pCal->bBusyStatusSet) {
        switch (pCal->nBusyStatus) {
            case 0: m_out += "TRANSP:TRANSPARENT\r\n"; break;
            case 1: m_out += "STATUS:TENTATIVE\r\n"; break;
            case 2:
            case 3: m_out += "STATUS:CONFIRMED\r\n"; break;
            default: break;
        }
    }
    if (pCal) {
        const std::uint32_t nColor = pCal->nAppointmentColor;
        if (nColor != 0 && nColor < m_e.m_vecCategoryLabels.size())
            wr::AppendLine(m_out, text::ToUtf8(m_e.m_vecCategoryLabels[nColor]));
        else
            m_out += "CATEGORIES:NONE\r\n";
    }
    if (pEnv) Line("X-MICROSOFT-CDO-IMPORTANCE:", std::to_string(static_cast<std::int32_t>(pEnv->nImportance)));
    if (pCal && pCal->bReminderSet) {
        // Minutes before the start; a negative delta means after it.
        const auto nDelta = static_cast<std::int64_t>(static_cast<std::int32_t>(pCal->nReminderDelta));
        m_out += "BEGIN:VALARM\r\n";
        Line("TRIGGER:", nDelta >= 0 ? "-PT" + std::to_string(nDelta) + "M"
                                     : "PT" + std::to_string(-nDelta) + "M");
        m_out += "ACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nEND:VALARM\r\n";
    }
    m_out += "END:VEVENT\r\nEND:VCALENDAR\r\n";
    card.End(m_out);
    return card;
}

}  // namespace

bool wr::HasCalendarStart(const MessageRecord& msg) {
    if (!msg.pCalendar) return false;
    const auto t = TimeOf(msg.pCalendar->pAppointmentStart);
    return t && UtcStamp(*t);
}

std::unique_ptr<wr::ComposedCard> wr::ComposeICalendar(PstClass& e, MessageRecord& msg, bool bLeaveText) {
    const text::ItemCodePageScope codePage(msg.nTextCodePage);
    try {
        std::optional<wr::LeftCardText> left;
        if (bLeaveText) left = LeftPlainText(e, msg, "DESCRIPTION:");
        // A description that stays in the file only as it is written: any other is read whole.
        if (!left) e.HoldLeftBodies(&msg);
        return std::make_unique<ComposedCard>(CalendarBuilder(e, msg, std::move(left)).Build());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::optional<std::string> wr::BuildICalendarBytes(PstClass& e, MessageRecord& msg) {
    std::unique_ptr<ComposedCard> ics = ComposeICalendar(e, msg, false);
    if (!ics) return std::nullopt;
    return std::move(ics->head);
}

std::filesystem::path PstClass::WriteICalendar(MessageRecord* pMsg, const std::filesystem::path& path) {
    std::optional<std::string> ics;
    if (pMsg) ics = wr::BuildICalendarBytes(*this, *pMsg);
    wr::WriteWholeFile(path, ics ? *ics : std::string(), false);
    return path;
}

}  // namespace qv
