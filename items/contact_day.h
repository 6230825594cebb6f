#pragma once
// The calendar day of a contact's birthday or anniversary, the same on every machine.
#include <cstdint>
#include <ctime>
#include <optional>

namespace qv {

// The day the owner entered (0x80DE birthday, 0x80DF anniversary: midnight of that day kept
// as a UTC time) where it is stored, else the UTC date of the stored moment (0x3A42,
// 0x3A41). Both are record time fields (8-byte FILETIMEs) or null. The machine's time zone
// plays no part: a birthday entered in Tokyo is the same day in New York. nullopt when
// neither holds a date of the years 1 to 9999 (a zero time is one never set).
std::optional<std::tm> ContactDay(const std::uint8_t* pLocalDay, const std::uint8_t* pStored);

}  // namespace qv
