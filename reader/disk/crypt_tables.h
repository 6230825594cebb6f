#pragma once
// Room reader/disk/: on-disk structures and their decoding.
// Block encodings of the 512-byte page layouts ([MS-PST] 5.1 and 5.2).
#include <array>
#include <cstddef>
#include <cstdint>

namespace qv {

extern const std::array<std::uint8_t, 256> kCryptR;  // first part: encodes a permuted block
extern const std::array<std::uint8_t, 256> kCryptS;  // second part: the cyclic middle step
extern const std::array<std::uint8_t, 256> kCryptI;  // third part: decodes a permuted block

inline void DecodePermuted(std::uint8_t* p, std::size_t cb) {
    for (std::size_t i = 0; i < cb; ++i) p[i] = kCryptI[p[i]];
}

// Its own inverse: the same steps encode and decode. Keyed with the low 32 bits of the BID.
inline void CryptCyclic(std::uint8_t* p, std::size_t cb, std::uint32_t dwKey) {
    auto w = static_cast<std::uint16_t>(dwKey ^ (dwKey >> 16));
    for (std::size_t i = 0; i < cb; ++i) {
        std::uint8_t b = p[i];
        b = kCryptR[static_cast<std::uint8_t>(b + static_cast<std::uint8_t>(w))];
        b = kCryptS[static_cast<std::uint8_t>(b + static_cast<std::uint8_t>(w >> 8))];
        b = kCryptI[static_cast<std::uint8_t>(b - static_cast<std::uint8_t>(w >> 8))];
        p[i] = static_cast<std::uint8_t>(b - static_cast<std::uint8_t>(w));
        ++w;
    }
}

}  // namespace qv
