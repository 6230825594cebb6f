// Text and binary conversions of the item writers: base64 without line breaks (the MIME
// library's codec breaks lines, these do not) and code-page text to UTF-16 or UTF-8.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "items/message_record.h"
#include "platform/text.h"
#include "reader/PstClass.h"

namespace qv {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::size_t Base64Length(std::size_t cb) { return (cb + 2) / 3 * 4; }

// Writes 4 * ceil(cb / 3) characters to pOut, '=' padding the last group.
void Base64Into(char* pOut, const std::uint8_t* p, std::size_t cb) {
    std::size_t i = 0;
    for (; cb - i >= 3; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        *pOut++ = kBase64Alphabet[(v >> 18) & 63];
        *pOut++ = kBase64Alphabet[(v >> 12) & 63];
        *pOut++ = kBase64Alphabet[(v >> 6) & 63];
        *pOut++ = kBase64Alphabet[v & 63];
    }
    if (cb - i == 0) return;
    const bool bTwo = cb - i == 2;
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (bTwo ? std::uint32_t{p[i + 1]} << 8 : 0);
    *pOut++ = kBase64Alphabet[(v >> 18) & 63];
    *pOut++ = kBase64Alphabet[(v >> 12) & 63];
    *pOut++ = bTwo ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *pOut++ = '=';
}

}  // namespace

int PstClass::Base64EncodeToString(const std::uint8_t* pData, std::uint32_t cb) {
    if (!pData) cb = 0;
    m_strBase64.assign(Base64Length(cb), '\0');
    Base64Into(m_strBase64.data(), pData, cb);
    return static_cast<int>(m_strBase64.size());
}

int PstClass::Base64EncodeAlloc(std::uint8_t** ppOut, const std::uint8_t* pData, std::uint32_t cb) {
    if (!ppOut) return -1;
    *ppOut = nullptr;
    if (!pData) cb = 0;
    const std::size_t cch = Base64Length(cb);
    auto* pBlock = static_cast<std::uint8_t*>(std::calloc(cch + 2, 1));
    if (!pBlock) return -1;
    Base64Into(reinterpret_cast<char*>(pBlock), pData, cb);
    *ppOut = pBlock;
    return static_cast<int>(cch);
}

std::u16string PstClass::MultiByteToCString(unsigned codePage, const char* psz) {
    if (!psz) return {};
    // Code page 0 is the code page of the item being written, else the ANSI code page;
    // one the platform cannot use decodes as 1252.
    return text::Decode(psz, codePage == 0 ? text::TextCodePage() : codePage);
}

std::uint8_t* PstClass::ConvertToUtf8(unsigned codePage, const char* psz) {
    try {
        const std::string utf8 = text::ToUtf8(MultiByteToCString(codePage, psz));
        auto* pBlock = static_cast<std::uint8_t*>(std::calloc(utf8.size() + 2, 1));
        if (!pBlock) return nullptr;
        std::memcpy(pBlock, utf8.data(), utf8.size());
        return pBlock;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::u16string PstClass::RecordText(const std::uint8_t* p) const {
    if (!p) return {};
    if (HasAnsiText()) return text::FromAnsi(reinterpret_cast<const char*>(p));
    // Record copies are padded to an even length and end in a zero unit.
    std::size_t n = 0;
    while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
    return text::FromUtf16Le(p, 2 * n);
}

}  // namespace qv
