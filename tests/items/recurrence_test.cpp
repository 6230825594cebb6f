// Recurrence blobs built here, in the layout calendar programs write, decode into the
// pattern fields of the calendar record.
#include <gtest/gtest.h>

#include "items/calendar_record.h"
#include "items/message_record.h"
#include "tests/items/prop_rows.h"

namespace qv::test {
namespace {

// Fields of one recurrence pattern in the order Blob writes them; specific holds a day mask or a
// day number, or a mask followed by N for the nth-weekday kind.
struct Pattern {
    std::uint16_t freq;         // 0x200A daily .. 0x200D yearly
    std::uint16_t patternType;  // 0 day, 1 week, 2 month, 3 month-nth
    // Daily cases expect period divided by 1440 as the interval, so 2880 gives 2; weekly and
    // monthly cases expect period unchanged, and yearly cases expect no interval.
    std::uint32_t period;
    Bytes specific;             // 0, 4 or 8 bytes
    std::uint32_t endType;
    std::uint32_t count;
    std::uint32_t firstDateTime = 0;
};

// Little-endian layout: five 16-bit words, firstDateTime at offset 10, period at 14, specific from
// 22, then endType and count; with empty specific the pattern part is 50 bytes and the appointment
// part adds 22.
Bytes Blob(const Pattern& p) {
    return Cat({Le16(0x3004), Le16(0x3004), Le16(p.freq), Le16(p.patternType), Le16(0),
                Le32(p.firstDateTime), Le32(p.period), Le32(0), p.specific, Le32(p.endType),
                Le32(p.count), Le32(1), Le32(0), Le32(0), Le32(0x0CB34557), Le32(0x0CB6E2C7),
                // the appointment part that follows the pattern
                Le32(0x3006), Le32(0x3009), Le32(540), Le32(600), Le16(0), Le32(0)});
}

// Every field defaults to zero, so a case lists only what the decoder must set, and ExpectPattern
// checks that all others stay zero.
struct Expected {
    std::uint16_t freq = 0;
    std::uint32_t interval = 0, endType = 0, count = 0;
    std::uint8_t everyWeekday = 0, dayMask = 0, dayOrN = 0, monthNth = 0, yearNth = 0;
    std::uint16_t firstLow = 0;
};

struct RecurrenceCase {
    const char* name;
    Pattern pattern;
    Expected expected;
};

// The stored frequency is the low byte, 0xFFFFFFFF becomes end type 0x2023, an unrecognised end
// type leaves end type and count at zero, an unrecognised frequency or monthly pattern type leaves
// only the frequency, and count keeps all 32 bits.
const std::vector<RecurrenceCase> kCases = {
    {"DailyEvery2DaysAfter10", {0x200A, 0, 2880, {}, 0x2022, 10},
     {.freq = 0x0A, .interval = 2, .endType = 0x2022, .count = 10}},
    {"DailyEndByDateKeepsItsKind", {0x200A, 0, 2880, {}, 0x2021, 10},
     {.freq = 0x0A, .interval = 2, .endType = 0x2021, .count = 10}},
    {"DailyEveryWeekdayNoEnd", {0x200A, 1, 1, Le32(0x3E), 0x2023, 10},
     {.freq = 0x0A, .endType = 0x2023, .everyWeekday = 1}},
    {"DailyOlderNeverEnd", {0x200A, 0, 1440, {}, 0xFFFFFFFF, 10},
     {.freq = 0x0A, .interval = 1, .endType = 0x2023}},
    {"DailyUnknownEndType", {0x200A, 0, 1440, {}, 0x1234, 10}, {.freq = 0x0A, .interval = 1}},
    {"WeeklyMondayWednesday", {0x200B, 1, 1, Le32(0x0A), 0x2022, 5},
     {.freq = 0x0B, .interval = 1, .endType = 0x2022, .count = 5, .dayMask = 0x0A}},
    {"WeeklyCountAbove16Bits", {0x200B, 1, 2, Le32(0x02), 0x2022, 70000},
     {.freq = 0x0B, .interval = 2, .endType = 0x2022, .count = 70000, .dayMask = 0x02}},
    {"MonthlyDay15Every2Months", {0x200C, 2, 2, Le32(15), 0x2023, 0},
     {.freq = 0x0C, .interval = 2, .endType = 0x2023, .dayOrN = 15}},
    {"MonthlySecondTuesdayEvery3", {0x200C, 3, 3, Cat({Le32(0x04), Le32(2)}), 0x2022, 6},
     {.freq = 0x0C, .interval = 3, .endType = 0x2022, .count = 6, .dayMask = 0x04, .dayOrN = 2,
      .monthNth = 1}},
    {"MonthlyOtherPatternType", {0x200C, 4, 1, Le32(31), 0x2022, 6}, {.freq = 0x0C}},
    {"YearlyOnDay25", {0x200D, 2, 12, Le32(25), 0x2021, 3, 0x00012345},
     {.freq = 0x0D, .endType = 0x2021, .count = 3, .dayOrN = 25, .firstLow = 0x2345}},
    {"YearlyLastFriday", {0x200D, 3, 12, Cat({Le32(0x20), Le32(5)}), 0x2023, 0, 0x0000ABCD},
     {.freq = 0x0D, .endType = 0x2023, .dayMask = 0x20, .dayOrN = 5, .yearNth = 1,
      .firstLow = 0xABCD}},
    {"UnknownFrequency", {0x2011, 0, 1440, {}, 0x2022, 4}, {.freq = 0x11}},
};

class RecurrenceTest : public ::testing::TestWithParam<RecurrenceCase> {};

void ExpectPattern(const CalendarRecord& c, const Expected& e) {
    EXPECT_EQ(c.wRecurFrequency, e.freq);
    EXPECT_EQ(c.nInterval, e.interval);
    EXPECT_EQ(c.nEndType, e.endType);
    EXPECT_EQ(c.nOccurrenceCount, e.count);
    EXPECT_EQ(c.bEveryWeekday, e.everyWeekday);
    EXPECT_EQ(c.bDayOfWeekMask, e.dayMask);
    EXPECT_EQ(c.bDayOfMonthOrN, e.dayOrN);
    EXPECT_EQ(c.bMonthNth, e.monthNth);
    EXPECT_EQ(c.bYearNth, e.yearNth);
    EXPECT_EQ(c.wFirstDateTimeLow, e.firstLow);
}

TEST_P(RecurrenceTest, Decodes) {
    // The same expectations must hold under either property id; a fresh engine and message per id
    // keep one pass from affecting the next.
    for (std::uint32_t id : {0x8216u, 0x8078u}) {
        UnicodeEngine engine;
        Rows rows;
        rows.Add(id, Blob(GetParam().pattern));
        auto msg = NewMessage();
        engine.FillMessageRecord(rows.Head(), msg.get());
        ASSERT_NE(msg->pCalendar, nullptr);
        SCOPED_TRACE(id);
        ExpectPattern(*msg->pCalendar, GetParam().expected);
    }
}

// Every shorter piece of the blob decodes without reading past its end.
TEST_P(RecurrenceTest, TruncatedBlobsStayInBounds) {
    // Every prefix length from 0 up to the whole blob is tried, each copied into its own buffer so
    // the data ends exactly at n.
    const Bytes blob = Blob(GetParam().pattern);
    UnicodeEngine engine;
    for (std::size_t n = 0; n <= blob.size(); ++n) {
        Rows rows;
        rows.Add(0x8216, Bytes(blob.begin(), blob.begin() + n));
        auto msg = NewMessage();
        engine.FillMessageRecord(rows.Head(), msg.get());
        // A record appears only once 47 or more bytes are present; every shorter prefix, the empty
        // one included, leaves pCalendar null.
        EXPECT_EQ(msg->pCalendar != nullptr, n > 46) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Calendar, RecurrenceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With empty specific, 47 bytes end one byte into the last pattern word, past endType and count,
// so the interval 4320 / 1440 = 3 and the count 7 still decode.
TEST(Recurrence, FortySevenBytesAreEnough) {
    Bytes blob = Blob({0x200A, 0, 4320, {}, 0x2022, 7});
    blob.resize(47);
    UnicodeEngine engine;
    Rows rows;
    rows.Add(0x8216, blob);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pCalendar, nullptr);
    EXPECT_EQ(msg->pCalendar->nInterval, 3u);
    EXPECT_EQ(msg->pCalendar->nOccurrenceCount, 7u);
}

// The 0x8078 blob is applied after the 0x8216 one; its weekly no-end pattern overwrites frequency,
// day mask and end type but leaves count, month nth and day number from the monthly pattern.
TEST(Recurrence, SecondBlobWritesOnlyWhatItReaches) {
    UnicodeEngine engine;
    Rows rows;
    rows.Add(0x8216, Blob({0x200C, 3, 3, Cat({Le32(0x04), Le32(2)}), 0x2022, 6}))
        .Add(0x8078, Blob({0x200B, 1, 1, Le32(0x0A), 0x2023, 0}));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    const CalendarRecord& c = *msg->pCalendar;
    EXPECT_EQ(c.wRecurFrequency, 0x0B);
    EXPECT_EQ(c.bDayOfWeekMask, 0x0A);
    EXPECT_EQ(c.nEndType, 0x2023u);
    EXPECT_EQ(c.nOccurrenceCount, 6u);  // left from the first
    EXPECT_EQ(c.bMonthNth, 1);
    EXPECT_EQ(c.bDayOfMonthOrN, 2);
}

}  // namespace
}  // namespace qv::test
