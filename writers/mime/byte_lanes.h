#pragma once
// Eight bytes of text tested at once, each in its own lane of a 64-bit word: the writers
// pass over long runs of ordinary text (a large body, base64 lines) eight bytes a step.
// Every test is exact lane by lane (no carry or borrow crosses lanes), so a lane's mark
// says what its byte is; lane k holds the byte at offset k.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mime_lanes {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ull;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ull;
inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// The eight bytes at p, the first in the lowest lane.
inline std::uint64_t Load8(const void* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

// Marks (the lane's top bit) of the lanes that are zero.
inline std::uint64_t ZeroLanes(std::uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHighs; }
// Marks of the lanes equal to c.
inline std::uint64_t EqualLanes(std::uint64_t x, unsigned char c) { return ZeroLanes(x ^ (kOnes * c)); }
// Marks of the lanes below n (n at most 0x80).
inline std::uint64_t BelowLanes(std::uint64_t x, unsigned char n) {
    return ~(((x & kLow7) + kOnes * (0x80u - n)) | x) & kHighs;
}
// Marks of the lanes at 0x7F or above.
inline std::uint64_t AtLeast7FLanes(std::uint64_t x) { return (((x & kLow7) + kOnes) | x) & kHighs; }

// The lane of the first mark; 8 when there is none.
inline std::size_t FirstLane(std::uint64_t marks) {
    return marks ? static_cast<std::size_t>(std::countr_zero(marks)) / 8 : 8;
}
// The lane of the last mark (marks not 0).
inline std::size_t LastLane(std::uint64_t marks) {
    return static_cast<std::size_t>(63 - std::countl_zero(marks)) / 8;
}
// The marks of lanes 0 to n - 1 kept (n at most 8).
inline std::uint64_t FirstLanes(std::uint64_t marks, std::size_t n) {
    return n >= 8 ? marks : marks & ((std::uint64_t{1} << (8 * n)) - 1);
}

}  // namespace mime_lanes
