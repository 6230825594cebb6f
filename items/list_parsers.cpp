// The list-shaped property values: one-off members of a distribution list, multi-valued
// strings and the voting options of a verb stream. Every offset, count and length comes
// from the value and is checked against its size before use.
#include <algorithm>
#include <string>
#include <vector>

#include "items/dist_list_member.h"
#include "items/multi_value.h"
#include "platform/byte_reader.h"
#include "platform/text.h"
#include "reader/PstClass.h"

namespace qv {
namespace {

// A one-off entry: flags (4), provider UID (16), version (2), flags (2), then display
// name, address type and e-mail address, each zero-terminated in the entry's width.
constexpr std::size_t kOneOffHeader = 24;
constexpr std::size_t kOneOffFlags = 22;
constexpr std::uint16_t kOneOffUnicode = 0x8000;

// Reads a zero-terminated string at pos in the given width and moves pos past its
// terminator. A string without terminator is cut at the end of the value; then pos
// ends at the value's size and the answer is false.
bool ReadZString(const ByteReader& r, std::size_t& pos, bool bUnicode, std::u16string& out) {
    const std::size_t cb = r.Size();
    const std::size_t unit = bUnicode ? 2 : 1;
    std::size_t end = pos;
    while (r.Has(end, unit)) {
        bool bZero = bUnicode ? r.LeOr<std::uint16_t>(end) == 0 : r.LeOr<std::uint8_t>(end) == 0;
        if (bZero) break;
        end += unit;
    }
    const std::uint8_t* p = r.Data() + pos;
    if (bUnicode)
        out = text::FromUtf16Le(p, end - pos);
    else
        out = text::FromAnsi(std::string_view(reinterpret_cast<const char*>(p), end - pos));
    if (!r.Has(end, unit)) {
        pos = cb;
        return false;
    }
    pos = end + unit;
    return true;
}

std::vector<std::u16string>* ParseMultiValue(const std::uint8_t* pData, std::size_t cb,
                                             bool bUnicode, std::vector<std::u16string>* pInto) {
    if (!pInto || !pData || cb <= 8) return pInto;
    for (const std::span<const std::uint8_t> item : MultiValueItems(pData, cb)) {
        if (bUnicode) {
            pInto->push_back(text::FromUtf16Le(item.data(), item.size(), true));
        } else {
            std::string_view s(reinterpret_cast<const char*>(item.data()), item.size());
            pInto->push_back(text::FromAnsi(s.substr(0, s.find('\0'))));
        }
    }
    return pInto;
}

// A counted UTF-16 string of a verb stream: one byte of length in units, then the units.
bool ReadCountedString(const ByteReader& r, std::size_t& pos, std::u16string& out) {
    auto n = r.U8(pos);
    if (!n || !r.Has(pos + 1, 2 * static_cast<std::size_t>(*n))) return false;
    out = text::FromUtf16Le(r.Data() + pos + 1, 2 * static_cast<std::size_t>(*n), true);
    pos += 1 + 2 * static_cast<std::size_t>(*n);
    return true;
}

}  // namespace

std::vector<std::span<const std::uint8_t>> MultiValueItems(const std::uint8_t* pData, std::size_t cb) {
    std::vector<std::span<const std::uint8_t>> items;
    const ByteReader r(pData, cb);
    if (!r.Has(0, 4)) return items;
    // The offset table must lie inside the value; a larger count is damage.
    const std::uint64_t nCount = std::min<std::uint64_t>(r.LeOr<std::uint32_t>(0), (cb - 4) / 4);
    const std::size_t ibFirstValue = 4 + 4 * static_cast<std::size_t>(nCount);
    for (std::size_t i = 0; i < nCount; ++i) {
        const std::size_t start = r.LeOr<std::uint32_t>(4 + 4 * i);
        const std::size_t end = i + 1 < nCount ? r.LeOr<std::uint32_t>(8 + 4 * i) : cb;
        if (end < start) break;  // offsets running backwards: nothing after is trustworthy
        if (start < ibFirstValue || end > cb) continue;  // outside the value: skip this one
        items.push_back(r.Span().subspan(start, end - start));
    }
    return items;
}

std::vector<DistListMember>* PstClass::ParseDistListMembers(const std::uint8_t* pData,
                                                            std::size_t cb,
                                                            const std::u16string& strLabel,
                                                            std::vector<DistListMember>* pInto) {
    if (!pInto || !pData) return pInto;
    const ByteReader r(pData, cb);
    // Entries stand back to back from the first value's offset; the count is not needed.
    auto ibFirst = r.U32(4);
    if (!ibFirst || *ibFirst < 8) return pInto;  // values cannot start inside count and offset
    std::size_t pos = *ibFirst;
    while (r.Has(pos, kOneOffHeader)) {
        const bool bUnicode = (r.LeOr<std::uint16_t>(pos + kOneOffFlags) & kOneOffUnicode) != 0;
        pos += kOneOffHeader;
        DistListMember member;
        bool bWhole = ReadZString(r, pos, bUnicode, member.strDisplayName) &&
                      ReadZString(r, pos, bUnicode, member.strAddressType) &&
                      ReadZString(r, pos, bUnicode, member.strEmailAddress);
        member.strLabel = strLabel;
        pInto->push_back(std::move(member));
        if (!bWhole) break;  // the value ended inside this entry
    }
    return pInto;
}

std::vector<std::u16string>* PstClass::ParseMultiValueStrings(const std::uint8_t* pData,
                                                              std::size_t cb,
                                                              std::vector<std::u16string>* pInto) {
    return ParseMultiValue(pData, cb, !HasAnsiText(), pInto);
}

std::vector<std::u16string>* PstClass::ParseMultiValueStringsW(const std::uint8_t* pData,
                                                               std::size_t cb,
                                                               std::vector<std::u16string>* pInto) {
    return ParseMultiValue(pData, cb, true, pInto);
}

std::u16string PstClass::ParseVotingOptions(const std::uint8_t* pData, std::size_t cb) {
    if (!pData || cb < 4) return {};
    const ByteReader r(pData, cb);
    // The vote options end with FF FF FF FF; their display names follow the last one.
    std::size_t ibEnd = 0;
    for (std::size_t i = cb - 4 + 1; i-- > 0;) {
        if (r.LeOr<std::uint32_t>(i) == 0xFFFFFFFF) {
            ibEnd = i;
            break;
        }
    }
    auto tag = r.U16(ibEnd + 4);
    if (!tag || *tag != 0x0104) return {};
    std::size_t pos = ibEnd + 6;
    // Each verb's name stands twice; the names after "Reply to Folder" are the options.
    std::u16string strJoined;
    bool bMarkerSeen = false;
    while (pos < cb) {
        std::u16string name, repeat;
        if (!ReadCountedString(r, pos, name)) break;
        const bool bHaveRepeat = ReadCountedString(r, pos, repeat);
        const std::u16string& verb = name.empty() ? repeat : name;
        if (verb == u"Reply to Folder") {
            bMarkerSeen = true;
        } else if (bMarkerSeen && !verb.empty()) {
            if (!strJoined.empty()) strJoined += u',';
            strJoined += verb;
        }
        if (!bHaveRepeat) break;
    }
    return strJoined;
}

}  // namespace qv
