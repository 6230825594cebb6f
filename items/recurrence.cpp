#include "items/recurrence.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qv {
namespace {

// Offsets inside a recurrence pattern.
constexpr std::size_t kFrequency = 4;
constexpr std::size_t kPatternType = 6;
constexpr std::size_t kFirstDateTime = 10;
constexpr std::size_t kPeriod = 14;
constexpr std::size_t kSpecific = 22;  // pattern-specific part; the end type follows it

constexpr std::uint32_t kEndTypeNeverOld = 0xFFFFFFFF;  // older writers' "never ends"

// Pattern types whose specific part is 0, 4 or 8 bytes long.
constexpr std::uint16_t kPatternDay = 0;
constexpr std::uint16_t kPatternWeek = 1;
constexpr std::uint16_t kPatternMonth = 2;
constexpr std::uint16_t kPatternMonthNth = 3;

// End type and occurrence count stand after the specific part. The count is kept in
// full, also for a pattern that ends on a date (it then holds the computed number).
void ApplyEnd(const ByteReader& blob, std::size_t offEnd, CalendarRecord& cal) {
    auto endType = blob.U32(offEnd);
    auto count = blob.U32(offEnd + 4);
    if (!endType || !count) return;
    switch (*endType) {
    case RECUR_END_AFTER_DATE:
    case RECUR_END_AFTER_COUNT:
        cal.nEndType = *endType;
        cal.nOccurrenceCount = *count;
        break;
    case RECUR_END_NEVER:
    case kEndTypeNeverOld:
        cal.nEndType = RECUR_END_NEVER;
        break;
    default:
        break;  // unknown: leave both as they are
    }
}

}  // namespace

void DecodeRecurrencePattern(const ByteReader& blob, CalendarRecord& cal) {
    auto freq = blob.U8(kFrequency);
    auto type = blob.U16(kPatternType);
    auto period = blob.U32(kPeriod);
    auto firstLow = blob.U16(kFirstDateTime);
    auto specific0 = blob.U8(kSpecific);
    auto specific4 = blob.U8(kSpecific + 4);
    if (!freq || !type || !period || !firstLow || !specific0 || !specific4) return;
    cal.wRecurFrequency = *freq;
    switch (cal.wRecurFrequency) {
    case RECUR_FREQ_DAILY:
        if (*type == kPatternDay) {
            cal.nInterval = *period / 1440;  // the period is in minutes
            ApplyEnd(blob, kSpecific, cal);
        } else if (*type == kPatternWeek) {  // every weekday: a week pattern with a day mask
            cal.bEveryWeekday = 1;
            ApplyEnd(blob, kSpecific + 4, cal);
        }
        break;
    case RECUR_FREQ_WEEKLY:
        cal.nInterval = *period;
        cal.bDayOfWeekMask = *specific0;
        ApplyEnd(blob, kSpecific + 4, cal);
        break;
    case RECUR_FREQ_MONTHLY:
        if (*type == kPatternMonth) {
            cal.nInterval = *period;
            cal.bDayOfMonthOrN = *specific0;
            ApplyEnd(blob, kSpecific + 4, cal);
        } else if (*type == kPatternMonthNth) {
            cal.bMonthNth = 1;
            cal.bDayOfWeekMask = *specific0;
            cal.bDayOfMonthOrN = *specific4;
            cal.nInterval = *period;
            ApplyEnd(blob, kSpecific + 8, cal);
        }
        break;
    case RECUR_FREQ_YEARLY:
        // The month comes from the first date-time; the interval is left unset.
        if (*type == kPatternMonth) {
            cal.bDayOfMonthOrN = *specific0;
            cal.wFirstDateTimeLow = *firstLow;
            ApplyEnd(blob, kSpecific + 4, cal);
        } else if (*type == kPatternMonthNth) {
            cal.bYearNth = 1;
            cal.bDayOfWeekMask = *specific0;
            cal.bDayOfMonthOrN = *specific4;
            cal.wFirstDateTimeLow = *firstLow;
            ApplyEnd(blob, kSpecific + 8, cal);
        }
        break;
    default:
        break;
    }
}

void DecodeTimeZoneKeyName(const ByteReader& tzdef, std::uint8_t** ppField) {
    // Header: major and minor version, header size, flags, key-name length in units.
    if (tzdef.Size() <= 8) return;
    auto cch = tzdef.U16(6);
    if (!cch || (*cch & 0x8000)) return;
    const std::size_t cbName = 2 * static_cast<std::size_t>(*cch);
    // The rules follow the name, so a name that reaches the end is taken as damaged.
    if (cbName >= tzdef.Size() - 8) return;
    auto* p = static_cast<std::uint8_t*>(std::calloc(cbName + 2, 1));
    if (!p) throw std::bad_alloc();
    if (cbName) std::memcpy(p, tzdef.Data() + 8, cbName);
    std::free(*ppField);
    *ppField = p;
}

}  // namespace qv
