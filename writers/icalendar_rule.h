#pragma once
// The recurrence rule (RRULE value) of an appointment from its decoded pattern.
#include <cstdint>
#include <optional>
#include <string>

#include "items/calendar_record.h"

namespace qv::ical {

// Minutes east of UTC named by a zone description such as "(UTC+01:00) Amsterdam" or
// "(GMT-05:00) Eastern Time"; "(UTC)" and "(GMT)" give 0. nullopt when it names none.
std::optional<int> ZoneOffsetFromDescription(std::u16string_view description);

// The rule for an appointment whose first occurrence starts at ftStart (UTC). The
// pattern's days are days of the appointment's own zone while DTSTART is written in UTC:
// when the two dates differ (an evening start west of UTC, a morning start east of it)
// the days of the rule are moved by that day. The zone is the description's offset, or,
// when the description names none, the shift that makes the first occurrence one of
// the pattern's days. Empty when there is no pattern or no start.
std::string RecurrenceRule(const CalendarRecord& cal, std::optional<std::uint64_t> ftStart,
                           std::u16string_view zoneDescription);

}  // namespace qv::ical
