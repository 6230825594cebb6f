#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// One property's value among the rows a heap was parsed into, looked for as the whole read
// of a message looks for it: its first value, row by row, each row up to its first
// missing value.
#include <cstdint>

#include "reader/disk/records.h"

namespace qv {

// The first value of property id in the rows; null when they have none.
inline const PropValue* FindRowValue(const PropRow* pRows, std::uint32_t id) {
    for (const PropRow* r = pRows; r; r = r->pNext)
        for (std::uint32_t i = 0; r->ppValues && i < r->cValues && r->ppValues[i]; ++i)
            if (r->ppValues[i]->ulPropId == id) return r->ppValues[i];
    return nullptr;
}

// Whether the rows give the item a class: their first class value holds bytes.
inline bool HasMessageClass(const PropRow* pRows) {
    constexpr std::uint32_t kPidMessageClass = 0x001A;
    const PropValue* v = FindRowValue(pRows, kPidMessageClass);
    return v && v->cbData != 0;
}

}  // namespace qv
