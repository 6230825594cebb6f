#pragma once
// The one place where integers are taken from file bytes. Every read is bounds-checked
// and answers nullopt instead of reading past the end, so damaged input cannot cause
// an over-read whatever size or offset it claims.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qv {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> data) : m_data(data) {}
    ByteReader(const void* p, std::size_t cb)
        : m_data(static_cast<const std::uint8_t*>(p), p ? cb : 0) {}

    std::size_t Size() const { return m_data.size(); }
    const std::uint8_t* Data() const { return m_data.data(); }
    std::span<const std::uint8_t> Span() const { return m_data; }

    bool Has(std::size_t nOffset, std::size_t cb) const {
        // Not nOffset + cb <= size: that sum can wrap.
        return nOffset <= m_data.size() && m_data.size() - nOffset >= cb;
    }

    template <std::unsigned_integral T>
    std::optional<T> Le(std::size_t nOffset) const {
        if (!Has(nOffset, sizeof(T))) return std::nullopt;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            v |= static_cast<T>(static_cast<T>(m_data[nOffset + i]) << (8 * i));
        return v;
    }
    std::optional<std::uint8_t> U8(std::size_t n) const { return Le<std::uint8_t>(n); }
    std::optional<std::uint16_t> U16(std::size_t n) const { return Le<std::uint16_t>(n); }
    std::optional<std::uint32_t> U32(std::size_t n) const { return Le<std::uint32_t>(n); }
    std::optional<std::uint64_t> U64(std::size_t n) const { return Le<std::uint64_t>(n); }

    // Value or a default, for fields whose absence the caller treats as zero.
    template <std::unsigned_integral T>
    T LeOr(std::size_t nOffset, T def = 0) const { return Le<T>(nOffset).value_or(def); }

    std::optional<ByteReader> Sub(std::size_t nOffset, std::size_t cb) const {
        if (!Has(nOffset, cb)) return std::nullopt;
        return ByteReader(m_data.subspan(nOffset, cb));
    }

private:
    std::span<const std::uint8_t> m_data;
};

// Little-endian stores into a caller's buffer of known size (the records we write).
template <std::unsigned_integral T>
inline void PutLe(std::uint8_t* p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <std::unsigned_integral T>
inline T GetLe(const std::uint8_t* p) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return v;
}

}  // namespace qv
