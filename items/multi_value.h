#pragma once
// The values of a stored multi-valued property of variable size (strings, binaries): a
// 32-bit count, one 32-bit offset per value, then the values back to back, each running
// from its offset to the next one's (the last to the end of the value).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

// The values in order, as views into the bytes. A count larger than the offset table can
// be is cut to what fits; a value whose bounds lie outside the bytes is left out; offsets
// that run backwards end the list, nothing after them being trustworthy.
std::vector<std::span<const std::uint8_t>> MultiValueItems(const std::uint8_t* pData, std::size_t cb);

}  // namespace qv
