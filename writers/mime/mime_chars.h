// Character classes and constant names shared by the whole MIME library.
//
// The library works on 8-bit byte strings; a byte with bit 7 set belongs to no
// class of the 7-bit table and is called non-ASCII. Names (fields, parameters,
// encodings, media types) are compared ignoring ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mime_detail {
enum : unsigned char {
    kClassSpace = 0x01,
    kClassSpecial = 0x02,
    kClassAlnum = 0x04,
    kClassHexDigit = 0x08,
};

struct CharClassTable {
    unsigned char v[128];
};

constexpr CharClassTable MakeCharClassTable() {
    CharClassTable t{};
    for (unsigned b = 0; b < 128; ++b) {
        unsigned char n = 0;
        if ((b >= 0x09 && b <= 0x0D) || b == ' ')
            n |= kClassSpace;
        for (char c : {'(', ')', '<', '>', '@', ',', ';', ':', '\\', '"', '.', '[', ']', '='})
            if (b == static_cast<unsigned char>(c))
                n |= kClassSpecial;
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
            n |= kClassAlnum;
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'F'))
            n |= kClassHexDigit;
        t.v[b] = n;
    }
    return t;
}

inline constexpr CharClassTable kCharClasses = MakeCharClassTable();
}  // namespace mime_detail

inline bool IsNonAsciiChar(char c) { return static_cast<unsigned char>(c) >= 0x80; }

inline bool MimeCharHasClass(char c, unsigned char nClass) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && (mime_detail::kCharClasses.v[b] & nClass) != 0;
}

// TAB, LF, VT, FF, CR and SPACE.
inline bool IsSpaceChar(char c) { return MimeCharHasClass(c, mime_detail::kClassSpace); }
// The RFC 822 specials plus "=": ( ) < > @ , ; : \ " . [ ] =
inline bool IsSpecialChar(char c) { return MimeCharHasClass(c, mime_detail::kClassSpecial); }
inline bool IsAlnumChar(char c) { return MimeCharHasClass(c, mime_detail::kClassAlnum); }
// 0-9 and A-F: the digits an encoder writes (decoders also accept a-f).
inline bool IsHexDigitChar(char c) { return MimeCharHasClass(c, mime_detail::kClassHexDigit); }
inline bool IsDelimiterChar(char c) { return IsSpaceChar(c) || IsSpecialChar(c); }
// Non-ASCII, or a 7-bit code above SPACE that is not special (DEL counts).
inline bool IsTokenChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || (b > 0x20 && !IsSpecialChar(c));
}

// ASCII case-insensitive equality over the whole length of both strings.
bool MimeEqualNoCase(std::string_view a, std::string_view b);
// ASCII case-insensitive: does `text` begin with `prefix`?
bool MimeStartsWithNoCase(std::string_view text, std::string_view prefix);

// Names of the content fields and parameters.
inline const char* GetContentTypeFieldName() { return "Content-Type"; }
inline const char* GetTransferEncodingFieldName() { return "Content-Transfer-Encoding"; }
inline const char* GetContentIdFieldName() { return "Content-ID"; }
inline const char* GetCharsetParamName() { return "charset"; }
inline const char* GetNameParamName() { return "name"; }
inline const char* GetBoundaryParamName() { return "boundary"; }
