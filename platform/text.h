#pragma once
// Text conversions. The mailbox stores UTF-16LE and 8-bit text in a Windows code page;
// the code page is a process setting (default 1252), never the locale. Decoding never
// stops at a bad byte (it becomes U+FFFD): a damaged subject is still worth showing.
// Encoding writes '?' for what the target cannot hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::text {

inline constexpr unsigned kCodePageUtf8 = 65001;

void SetAnsiCodePage(unsigned codePage);
unsigned AnsiCodePage();

// 8-bit text in the given code page (1252 by our own table, 65001 UTF-8, others by iconv).
std::u16string Decode(std::string_view bytes, unsigned codePage);
std::string Encode(std::u16string_view text, unsigned codePage);

inline std::u16string FromAnsi(std::string_view bytes) { return Decode(bytes, AnsiCodePage()); }
inline std::string ToAnsi(std::u16string_view text) { return Encode(text, AnsiCodePage()); }

std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view bytes);

// UTF-16LE bytes as stored in the file; an odd last byte is dropped. With
// bStopAtNul the text ends at the first zero character.
std::u16string FromUtf16Le(const void* p, std::size_t cb, bool bStopAtNul = false);
std::string ToUtf16Le(std::u16string_view text);

}  // namespace qv::text
