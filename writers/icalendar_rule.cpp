#include "writers/icalendar_rule.h"

#include <array>

#include "platform/filetime.h"

namespace qv::ical {
namespace {

constexpr std::array<const char*, 7> kDays = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Gregorian date of a day count since 1970-01-01.
Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

int WeekdayOfDays(std::int64_t days) {  // 0 Sunday
    return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

// The day mask moved by nShift days (bit 0 Sunday).
unsigned RotateMask(unsigned mask, int nShift) {
    unsigned out = 0;
    for (int d = 0; d < 7; ++d)
        if (mask & (1u << d)) out |= 1u << (((d + nShift) % 7 + 7) % 7);
    return out;
}

std::string DayList(unsigned mask) {
    std::string s;
    for (int d = 0; d < 7; ++d) {
        if (!(mask & (1u << d))) continue;
        if (!s.empty()) s += ',';
        s += kDays[d];
    }
    return s;
}

// BYMONTHDAY for a day of the month; days past 28 fall on the month's last day in the
// months that lack them, as the mail program shows them.
std::string MonthDayPart(int nDay) {
    if (nDay <= 0) return "BYMONTHDAY=-1";
    if (nDay > 31) return "BYMONTHDAY=1";
    if (nDay <= 28) return "BYMONTHDAY=" + std::to_string(nDay);
    std::string s = "BYMONTHDAY=";
    for (int d = 28; d <= nDay; ++d) s += std::to_string(d) + (d < nDay ? "," : "");
    return s + ";BYSETPOS=-1";
}

}  // namespace

std::optional<int> ZoneOffsetFromDescription(std::u16string_view s) {
    for (std::u16string_view tag : {u"(UTC", u"(GMT"}) {
        const auto at = s.find(tag);
        if (at == std::u16string_view::npos) continue;
        std::size_t i = at + tag.size();
        if (i < s.size() && s[i] == u')') return 0;
        if (i >= s.size() || (s[i] != u'+' && s[i] != u'-')) continue;
        const int nSign = s[i] == u'-' ? -1 : 1;
        ++i;
        int h = 0, m = 0, nDigits = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9' && nDigits < 2) {
            h = h * 10 + (s[i++] - u'0');
            ++nDigits;
        }
        if (nDigits == 0) continue;
        if (i + 2 < s.size() && s[i] == u':' && s[i + 1] >= u'0' && s[i + 1] <= u'9' &&
            s[i + 2] >= u'0' && s[i + 2] <= u'9')
            m = (s[i + 1] - u'0') * 10 + (s[i + 2] - u'0');
        if (h > 14 || m > 59) continue;
        return nSign * (h * 60 + m);
    }
    return std::nullopt;
}

std::string RecurrenceRule(const CalendarRecord& cal, std::optional<std::uint64_t> ftStart,
                           std::u16string_view zoneDescription) {
    const std::uint16_t freq = cal.wRecurFrequency;
    if (!ftStart || freq < RECUR_FREQ_DAILY || freq > RECUR_FREQ_YEARLY) return {};
    const std::int64_t tStart = FileTimeToUnixSeconds(*ftStart);
    const std::int64_t utcDays = FloorDiv(tStart, 86400);
    const int utcWeekday = WeekdayOfDays(utcDays);
    const Civil utcDate = CivilFromDays(utcDays);

    const unsigned mask = freq == RECUR_FREQ_DAILY ? (cal.bEveryWeekday ? 0x3Eu : 0u)
                                                   : cal.bDayOfWeekMask & 0x7Fu;
    const bool bNth = cal.bMonthNth || cal.bYearNth;
    const bool bByDay = freq == RECUR_FREQ_WEEKLY || (freq == RECUR_FREQ_DAILY && cal.bEveryWeekday) || bNth;

    // Day shift: UTC date of the start minus its date in the appointment's zone.
    int nShift = 0;
    if (auto off = ZoneOffsetFromDescription(zoneDescription)) {
        nShift = static_cast<int>(utcDays - FloorDiv(tStart + std::int64_t{*off} * 60, 86400));
    } else if (bByDay && mask) {
        for (int s : {0, -1, 1})
            if (RotateMask(mask, s) & (1u << utcWeekday)) {
                nShift = s;
                break;
            }
    } else if (!bByDay && freq != RECUR_FREQ_DAILY && cal.bDayOfMonthOrN) {
        for (int s : {0, -1, 1})
            if (static_cast<int>(cal.bDayOfMonthOrN) + s == static_cast<int>(utcDate.day)) {
                nShift = s;
                break;
            }
    }
    const Civil localDate = CivilFromDays(utcDays - nShift);

    std::string r;
    const std::uint32_t nInterval = cal.nInterval ? cal.nInterval : 1;
    auto interval = [&] { return nInterval > 1 ? ";INTERVAL=" + std::to_string(nInterval) : std::string(); };
    // The nth weekday. Moved by a day, "the day after the second Monday" is not always
    // the second Tuesday; for a single weekday it is that weekday on the days of the
    // month where it can fall. bWrapOk: the set may reach into the next or previous month
    // (monthly rules, where every month takes part).
    auto nthPart = [&](bool bWrapOk) {
        const int n = cal.bDayOfMonthOrN >= 5 ? -1 : (cal.bDayOfMonthOrN ? cal.bDayOfMonthOrN : 1);
        const std::string days = "BYDAY=" + DayList(RotateMask(mask, nShift));
        const bool bSingle = (mask & (mask - 1)) == 0;
        if (nShift == 0 || !bSingle) return days + ";BYSETPOS=" + std::to_string(n);
        // Days of the month where the nth weekday falls: 7n-6 .. 7n, or the last seven
        // (-7 .. -1), moved by the shift. Moved past the month's edge, the day is the
        // previous month's last day (-1) or the next month's first (1).
        const int nFirst = n > 0 ? 7 * (n - 1) + 1 : -7;
        std::string list;
        bool bWraps = false;
        for (int k = 0; k < 7; ++k) {
            int d = nFirst + k + nShift;
            if (d == 0) {
                d = n > 0 ? -1 : 1;
                bWraps = true;
            }
            list += (list.empty() ? "" : ",") + std::to_string(d);
        }
        if (bWraps && !bWrapOk) return days + ";BYSETPOS=" + std::to_string(n);
        return days + ";BYMONTHDAY=" + list;
    };
    switch (freq) {
        case RECUR_FREQ_DAILY:
            if (cal.bEveryWeekday)
                r = "FREQ=WEEKLY;BYDAY=" + DayList(RotateMask(0x3E, nShift));
            else
                r = "FREQ=DAILY" + interval();
            break;
        case RECUR_FREQ_WEEKLY:
            r = "FREQ=WEEKLY" + interval();
            if (mask) r += ";BYDAY=" + DayList(RotateMask(mask, nShift));
            break;
        case RECUR_FREQ_MONTHLY:
            r = "FREQ=MONTHLY" + interval() + ";";
            if (cal.bMonthNth && mask)
                r += nthPart(true);
            else
                r += MonthDayPart((cal.bDayOfMonthOrN ? cal.bDayOfMonthOrN : static_cast<int>(localDate.day)) + nShift);
            break;
        case RECUR_FREQ_YEARLY:
            // The month is the one of the first occurrence.
            r = "FREQ=YEARLY;BYMONTH=" + std::to_string(utcDate.month) + ";";
            if (cal.bYearNth && mask)
                r += nthPart(false);
            else
                r += MonthDayPart((cal.bDayOfMonthOrN ? cal.bDayOfMonthOrN : static_cast<int>(localDate.day)) + nShift);
            break;
        default: return {};
    }
    if ((cal.nEndType == RECUR_END_AFTER_COUNT || cal.nEndType == RECUR_END_AFTER_DATE) &&
        cal.nOccurrenceCount > 0)
        r += ";COUNT=" + std::to_string(cal.nOccurrenceCount);
    return r;
}

}  // namespace qv::ical
