#pragma once
// Room tests/reader/ltp/: tests of heaps, property and table contexts and the named-property map.
// Property rows as the parsers return them: owned, and searched by property id.
#include <cstdint>
#include <memory>

#include "reader/PstClass.h"

namespace qvtest {

struct RowsDeleter {
    void operator()(qv::PropRow* p) const { qv::PstClass::FreePropRows(p); }
};
using Rows = std::unique_ptr<qv::PropRow, RowsDeleter>;

// The row's value with this property id, or null.
inline const qv::PropValue* Find(const qv::PropRow* row, std::uint32_t id) {
    for (std::uint32_t i = 0; row && i < row->cValues; ++i)
        if (row->ppValues[i]->ulPropId == id) return row->ppValues[i];
    return nullptr;
}

}  // namespace qvtest
