// Time values shorter than a FILETIME, as a damaged property context gives them: the
// decoder keeps what is there and the writers read the rest as zero bytes, never past
// the value's end (ASan checks the reads).
#include <gtest/gtest.h>

#include "items/message_record.h"
#include "reader/PstClass.h"
#include "tests/items/prop_rows.h"
#include "tests/writers/writer_test_util.h"

namespace {

using qv::test::Bytes;
using qv::test::Rows;

struct ShortCase {
    const char* pszName;
    const char16_t* pszClass;
};

class ShortTimeValues : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortTimeValues, ReadAsZeroFilledByEveryWriter) {
    const std::uint32_t kTimeIds[] = {0x0E06, 0x000F, 0x3FEF, 0x0015, 0x0039,
                                      0x3007, 0x3008, 0x3A42, 0x8560, 0x820D};
    qvw::TempDir dir;
    for (std::size_t cb = 0; cb < 8; ++cb) {
        SCOPED_TRACE(cb);
        qv::test::UnicodeEngine e;
        e.m_pathWorkFolder = dir.Path();
        Rows rows;
        rows.Text(0x001A, GetParam().pszClass);
        Bytes value(cb);
        for (std::size_t i = 0; i < cb; ++i) value[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
        for (std::uint32_t id : kTimeIds) rows.Add(id, value);
        auto msg = qv::test::NewMessage();
        ASSERT_EQ(e.FillMessageRecord(rows.Head(), msg.get()), 0);
        ASSERT_NE(msg->pEnvelope, nullptr);
        EXPECT_EQ(e.FillItemFields(msg.get()), 1);
        std::uint64_t expected = 0;
        for (std::size_t i = cb; i-- > 0;) expected = (expected << 8) | value[i];
        EXPECT_EQ(e.m_itemFields.envelope.ftDeliveryTime, expected);
        e.WriteVCard(msg.get(), dir.Path() / "c.vcf");
        e.WriteICalendar(msg.get(), dir.Path() / "a.ics");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShortTimeValues,
                         ::testing::Values(ShortCase{"Mail", u"IPM.Note"},
                                           ShortCase{"Contact", u"IPM.Contact"},
                                           ShortCase{"Appointment", u"IPM.Appointment"}),
                         [](const auto& info) { return std::string(info.param.pszName); });

}  // namespace
