#pragma once
// The appointment sub-record of a MessageRecord: start and end, location, time zones,
// reminder, busy status, colour label, attendee strings, online-meeting properties and
// the decoded recurrence pattern. std::uint8_t* fields are copies (value bytes plus at
// least two zero bytes; times are raw 8-byte FILETIMEs) except the two time-zone key
// names, which are UTF-16 text with a zero unit. "while empty" ids fill a field only
// while nothing else has filled it.
#include <cstdint>
#include <type_traits>

namespace qv {

// nEndType values: how a recurrence ends.
enum : std::uint32_t {
    RECUR_END_AFTER_DATE = 0x2021,   // ends on a date; nOccurrenceCount is the stored count
    RECUR_END_AFTER_COUNT = 0x2022,  // ends after nOccurrenceCount occurrences
    RECUR_END_NEVER = 0x2023,
};

// wRecurFrequency values.
enum : std::uint16_t {
    RECUR_FREQ_DAILY = 0x0A,
    RECUR_FREQ_WEEKLY = 0x0B,
    RECUR_FREQ_MONTHLY = 0x0C,
    RECUR_FREQ_YEARLY = 0x0D,
};

struct CalendarRecord {
    std::uint8_t* pAppointmentEnd;         // time 0x820E (with named properties); 0x810B while empty
    std::uint8_t* pStartTimeZoneKey;       // key name of 0x825E; 0x8243 without named properties
    std::uint8_t* pEndTimeZoneKey;         // key name of 0x825F, 0x82BB
    std::uint8_t* pLocation;               // 0x8208; 0x8074 while empty
    std::uint32_t bReminderSet;            // 0x8503, 0x8001
    std::uint8_t* pReminderSignalTime;     // time 0x8560
    std::uint32_t nReminderDelta;          // 0x8501, 0x8076: minutes before the start
    std::uint8_t* pReminderFileParameter;  // 0x851F
    std::uint8_t* pAppointmentStart;       // time 0x820D; 0x810A while empty
    std::uint8_t* pTimeZoneDescription;    // 0x8234; 0x82CC while empty
    std::uint8_t bBusyStatusSet;           // 1 once 0x8205 or 0x810C was seen
    std::uint32_t nBusyStatus;             // 0x8205, 0x810C
    std::uint32_t nAppointmentColor;       // 0x8214, 0x81FD: colour label 0..10
    std::uint32_t bAppointmentSubType;     // 0x8215, 0x81E1: all-day
    std::uint8_t* pRecurrencePattern;      // 0x8232; 0x82CA while empty: the description text
    std::uint32_t nRecurrenceType;         // 0x8231, 0x81F2
    std::uint8_t* pClipStart;              // time 0x8235; 0x81F3 while empty
    std::uint8_t* pClipEnd;                // time 0x8236; 0x81F4 while empty
    std::uint32_t nAppointmentStateFlags;  // 0x8217
    std::uint32_t nResponseStatus;         // 0x8218
    std::uint8_t* pMeetingWorkspaceUrl;    // 0x8209 (with named properties)
    std::uint8_t* pToAttendees;            // 0x823B
    std::uint8_t* pAllAttendees;           // 0x8238
    std::uint32_t bConferencingCheck;      // 0x8240
    std::uint32_t nConferencingType;       // 0x8241
    std::uint8_t* pDirectory;              // 0x8242
    std::uint8_t* pOrganizerAlias;         // 0x8243 (with named properties)
    std::uint32_t bAutoStartCheck;         // 0x8244
    std::uint8_t* pCollaborateDoc;         // 0x8247
    std::uint8_t* pNetShowUrl;             // 0x8248
    std::uint32_t bAllowExternalAttendees; // 0x8246
    std::uint8_t* pOnlinePassword;         // 0x8249, as stored in the item
    // Decoded from the recurrence blob (0x8216 or 0x8078); each decode writes only the
    // fields its pattern reaches.
    std::uint16_t wRecurFrequency;         // RECUR_FREQ_*, other values as found; 0 when none
    std::uint32_t nOccurrenceCount;        // occurrences (also stored for end-by-date patterns)
    std::uint32_t nInterval;               // every n days, weeks or months
    std::uint32_t nEndType;                // RECUR_END_*; 0 when none was decoded
    std::uint8_t bEveryWeekday;            // 1: daily on Monday to Friday
    std::uint8_t bDayOfWeekMask;           // bit 0 Sunday .. bit 6 Saturday
    std::uint8_t bDayOfMonthOrN;           // day of month, or week of month (1..4, 5 last)
    std::uint8_t bMonthNth;                // 1: monthly on the nth weekday
    std::uint16_t wFirstDateTimeLow;       // yearly: low 16 bits of the pattern's first date-time
    std::uint8_t bYearNth;                 // 1: yearly on the nth weekday
};

static_assert(std::is_trivial_v<CalendarRecord> && std::is_standard_layout_v<CalendarRecord>);

}  // namespace qv
