// Room tests/reader/recovery/: tests of the recovery scans.
// The order of a heap block's page map: a map that rises, one whose order falls at one
// place (one damaged entry, or one of two that cannot be told apart), and entries that
// are no map.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reader/recovery/page_map_order.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::uint32_t> entries;
    bool bFirstKnown;
    bool bLastKnown;
    bool bShape;
    std::vector<std::uint32_t> misplaced;
};

const Case kCases[] = {
    {"rises", {12, 20, 36, 36, 476}, true, true, true, {}},
    {"one allocation", {12, 40}, true, true, true, {}},
    // Damaged below every other entry: only it can be the damaged one.
    {"one entry far too low", {12, 20, 36, 2, 492, 500}, true, true, true, {3}},
    // Damaged above every other entry but the map's end: only it.
    {"one entry far too high", {12, 20, 900, 476, 492, 500}, true, true, true, {2}},
    // Between its neighbour's neighbours: either of the two that fall may be the one.
    {"either of two", {12, 20, 40, 30, 50, 60}, true, true, true, {2, 3}},
    // The first entry is the header's end in block 0; in another block it may be damaged.
    {"the first is known", {12, 8, 20, 30}, true, true, true, {1}},
    {"the first may be damaged", {90, 8, 20, 30}, false, true, true, {0}},
    {"the last is known", {12, 20, 30, 25}, true, true, true, {2}},
    {"the last may be damaged", {12, 20, 30, 25}, true, false, true, {2, 3}},
    {"falls twice", {12, 40, 20, 50, 30, 60}, true, true, false, {}},
    // One fall that no one entry explains.
    {"no single entry", {12, 30, 40, 10, 20, 50}, true, true, false, {}},
};

TEST(PageMapOrder, TellsTheEntryThatBreaksTheOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const qv::PageMapOrder order = qv::CheckPageMapOrder(
            static_cast<std::uint32_t>(c.entries.size() - 1), c.bFirstKnown, c.bLastKnown,
            [&](std::uint32_t k) { return c.entries.at(k); });
        EXPECT_EQ(order.bShape, c.bShape);
        const std::vector<std::uint32_t> misplaced(order.misplaced.begin(),
                                                   order.misplaced.begin() + order.cMisplaced);
        EXPECT_EQ(misplaced, c.misplaced);
    }
}

}  // namespace
