// Every property id with values of awkward sizes, in the item's rows and in attachment
// rows, for both file variants and both named-property states: the decode must stay
// inside each value and the release must free everything (ASan and LSan check).
#include <gtest/gtest.h>

#include <random>

#include "items/message_record.h"
#include "tests/items/prop_rows.h"

namespace qv::test {
namespace {

struct SweepCase {
    const char* name;
    int fileType;
    bool bNamedProps;
    bool bAttachmentLevel;
};

class DamageSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DamageSweepTest, AllIdsAllSizes) {
    const auto& c = GetParam();
    AnsiEngine ansi;
    UnicodeEngine unicode;
    PstClass& engine = c.fileType == 1 ? static_cast<PstClass&>(ansi) : unicode;
    std::unique_ptr<NamedPropsLoaded> loaded;
    if (c.bNamedProps) loaded = std::make_unique<NamedPropsLoaded>(engine);

    std::mt19937 rng(1234);
    const std::size_t kSizes[] = {0, 1, 2, 3, 4, 5, 8, 9, 17, 24, 47, 64};
    std::vector<std::int64_t> ids = {-1};
    for (std::int64_t id = 0; id <= 0xFFFF; ++id) ids.push_back(id);

    auto msg = NewMessage();
    for (int i = 0; i < 4; ++i) {
        auto* a = NewRecord<AttachmentRecord>();
        a->pNext = msg->pAttachments;
        msg->pAttachments = a;
    }
    // One row per size, each holding every id once; a value without data first.
    Rows rows;
    for (std::int64_t id : ids) rows.AddNoData(static_cast<std::uint32_t>(id), 0x12345);
    for (std::size_t cb : kSizes) {
        rows.NewRow();
        for (std::int64_t id : ids) {
            Bytes b(cb);
            for (auto& x : b) x = static_cast<std::uint8_t>(rng());
            if (cb > 4 && (rng() & 1)) b[0] = 0x01;  // sometimes a prefixed subject
            rows.Add(static_cast<std::uint32_t>(id), b);
        }
    }
    if (c.bAttachmentLevel) msg->pAttachmentCursor = msg->pAttachments;
    EXPECT_EQ(engine.FillMessageRecord(rows.Head(), msg.get()), 0);
    // A second decode over a filled record replaces buffers without leaking them.
    msg->pAttachmentCursor = c.bAttachmentLevel ? msg->pAttachments : nullptr;
    EXPECT_EQ(engine.FillMessageRecord(rows.Head(), msg.get()), 0);
    if (c.bAttachmentLevel) {
        EXPECT_EQ(msg->pEnvelope, nullptr);
        EXPECT_NE(msg->pAttachments->pNext->pNext->pNext->pMimeTag, nullptr);
    } else {
        EXPECT_NE(msg->pEnvelope, nullptr);
        EXPECT_NE(msg->pContact, nullptr);
        EXPECT_NE(msg->pCalendar, nullptr);
        EXPECT_EQ(msg->pAttachments->pMimeTag, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, DamageSweepTest,
                         ::testing::Values(SweepCase{"UnicodeItem", 2, false, false},
                                           SweepCase{"UnicodeItemNamed", 2, true, false},
                                           SweepCase{"AnsiItem", 1, false, false},
                                           SweepCase{"AnsiItemNamed", 1, true, false},
                                           SweepCase{"UnicodeAttachments", 2, false, true},
                                           SweepCase{"AnsiAttachments", 1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Release, NullAndEmptyRecords) {
    FreeMessageRecord(nullptr);
    FreeMessageRecord(NewRecord<MessageRecord>());
}

}  // namespace
}  // namespace qv::test
