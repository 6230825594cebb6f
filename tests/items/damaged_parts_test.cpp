// Room tests/items/: tests of the records and the property decoder.
// The damaged parts an item names: a rebuilt item's loss apart from a kept block that fails
// its check, in the one order the preview, the save's log and ostscan show.
#include <gtest/gtest.h>

#include <string>

#include "items/damaged_parts.h"
#include "items/message_record.h"

namespace {

struct PartsCase {
    const char* name;
    std::uint32_t bits;
    const char* expected;
};

const PartsCase kPartsCases[] = {
    {"own_block_failing_its_check", qv::DAMAGED_PROPERTIES, "properties"},
    {"rebuilt", qv::DAMAGED_PROPERTIES_LOST, "properties lost"},
    // A value of the lost heap from a damaged subnode adds nothing to "lost".
    {"rebuilt_with_a_damaged_value", qv::DAMAGED_PROPERTIES_LOST | qv::DAMAGED_PROPERTIES, "properties lost"},
    {"rebuilt_table_failing",
     qv::DAMAGED_PROPERTIES_LOST | qv::DAMAGED_CONTENTS_TABLE | qv::DAMAGED_PLAIN_BODY,
     "properties lost, folder's contents table, plain-text body"},
};

TEST(DamagedParts, RebuiltItemNamesItsLossApart) {
    for (const PartsCase& c : kPartsCases) {
        SCOPED_TRACE(c.name);
        qv::MessageRecord msg{};
        msg.nDamagedParts = c.bits;
        EXPECT_TRUE(qv::HasDamagedParts(msg));
        EXPECT_EQ(qv::DamagedPartsText(msg), c.expected);
    }
}

}  // namespace
