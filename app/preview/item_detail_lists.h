#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// The Name/Value rows that the preview shows beside a contact, an appointment or a
// distribution list, made from the item's decoded record. Pure functions: they read the
// record and answer rows, so they run on the preview's thread and are tested without a
// window. Texts of items from ANSI files are 8-bit in the record and are decoded with the
// ANSI code page; items from Unicode files hold UTF-16.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv {
struct MessageRecord;
}

namespace qv::ui {

// How the texts of a record are stored: as the engine of its file read them.
enum class RecordTextForm { Utf16, Ansi };

struct CDetailRow {
    QString name;
    QString value;  // empty when the field is missing
    bool operator==(const CDetailRow&) const = default;
};
using DetailRows = std::vector<CDetailRow>;

// A record text (a copy ending in zero bytes) as a QString; empty for null.
QString RecordString(const std::uint8_t* p, RecordTextForm form);

// The 54 contact rows; nullopt for a null record. The first e-mail falls back to the
// alternative address field for Unicode files only.
std::optional<DetailRows> ContactDetailRows(const MessageRecord* pMsg, RecordTextForm form);
// The 12 appointment rows (labels also without calendar data); nullopt for a null record.
std::optional<DetailRows> CalendarDetailRows(const MessageRecord* pMsg, RecordTextForm form);
// One row per member, in list order; nullopt when the record has no member list.
std::optional<DetailRows> DistListMemberRows(const MessageRecord* pMsg);

// "Show As" and "Label" texts; empty for values outside the tables.
QString BusyStatusText(std::uint32_t nStatus);
QString ColourLabelText(std::uint32_t nLabel);

// Date forms of the lists, in local time:
// "%Y,%m,%d" and "%Y%m%dT%H%MZ" of a FILETIME that does not give a local time (or is past
// 0x7FFFFFFFFFFFFFFF) are those of 1 January 1970 00:00:00 UTC; dates before 1970 are
// shown as they are. Empty when no local time can be formed at all.
QString DetailDateText(std::uint64_t ft, const char* pszFormat);
// A contact's birthday or anniversary as "%Y,%m,%d": the day the contact keeps (its local
// day where stored, else the stored moment's UTC date), the same in every time zone; one
// that is no date shows 1970,01,01.
QString ContactDayText(const std::uint8_t* pLocalDay, const std::uint8_t* pStored);
// "%Y/%m/%d %H:%M:%S", or "Invalid DateTime" for a time outside years 100 to 9999 or one
// that has no local form.
QString AppointmentTimeText(std::uint64_t ft);

}  // namespace qv::ui
