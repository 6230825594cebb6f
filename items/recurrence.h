#pragma once
// Pure decoders of two calendar blobs: the recurrence pattern (0x8216, 0x8078) and the
// key name of a time-zone definition. Both read only through ByteReader, so a short or
// damaged value changes nothing it cannot fully read.
#include <cstddef>
#include <cstdint>

#include "items/calendar_record.h"
#include "platform/byte_reader.h"

namespace qv {

// Values of this many bytes or fewer hold no usable pattern and are ignored.
inline constexpr std::size_t kMinRecurrenceBlob = 46;

// Writes the pattern fields that the blob's frequency and pattern type reach; the
// others keep what an earlier decode left. The caller checks the size first.
void DecodeRecurrencePattern(const ByteReader& blob, CalendarRecord& cal);

// Replaces *ppField with the key name (UTF-16, zero unit appended) of a time-zone
// definition; leaves it alone when the value is too short or the name does not fit.
// Throws std::bad_alloc when memory runs out.
void DecodeTimeZoneKeyName(const ByteReader& tzdef, std::uint8_t** ppField);

}  // namespace qv
