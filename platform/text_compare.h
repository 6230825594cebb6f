#pragma once
// Case-insensitive comparison of an ASCII literal with a stored text, shared by the
// Unicode engine (UTF-16LE text) and the ANSI engine (8-bit text). Only a to z are
// folded. A text unit outside ASCII never equals a literal character, so a non-Latin
// class cannot pass for "IPM.Note" by its low byte. A string that ends before the other
// differs from it: "IPM" is not "IPM.StickyNote".
#include <cstddef>
#include <cstdint>

namespace qv {

inline std::uint32_t FoldAscii(std::uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Units of a zero-terminated stored text, read byte by byte (no alignment assumed).
struct Utf16LeUnits {
    const std::uint8_t* p;
    std::uint32_t operator[](std::size_t i) const {
        return static_cast<std::uint32_t>(p[2 * i] | (p[2 * i + 1] << 8));
    }
};
struct AnsiUnits {
    const std::uint8_t* p;
    std::uint32_t operator[](std::size_t i) const { return p[i]; }
};

// Compares at most nCount characters (all when nCount < 0). 0 when equal, else -1 when
// the literal's character is the smaller one, 1 otherwise. A null text counts as empty.
template <class Units>
int CompareNoCaseUnits(const char* pszLiteral, const void* pText, long nCount) {
    if (!pszLiteral) pszLiteral = "";
    static const std::uint8_t kEmpty[2] = {0, 0};
    Units text{pText ? static_cast<const std::uint8_t*>(pText) : kEmpty};
    for (std::size_t i = 0; nCount < 0 || i < static_cast<std::size_t>(nCount); ++i) {
        std::uint32_t a = FoldAscii(static_cast<unsigned char>(pszLiteral[i]));
        std::uint32_t b = FoldAscii(text[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) break;
    }
    return 0;
}

}  // namespace qv
