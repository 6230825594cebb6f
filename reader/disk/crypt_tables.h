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

// Out of line, in crypt_tables.cpp: the fuzz builds leave these byte loops without
// coverage tracing, which cost more than the decoding itself and tells nothing.
void DecodePermuted(std::uint8_t* p, std::size_t cb);

// Its own inverse: the same steps encode and decode. Keyed with the low 32 bits of the BID.
void CryptCyclic(std::uint8_t* p, std::size_t cb, std::uint32_t dwKey);

}  // namespace qv
