// The iCalendar writer: files read back by python3-icalendar (and vobject) with every
// text and instant as the item holds it (UTF-16 from the Unicode engine, 8-bit from the
// ANSI one in the process code page or the item's own), the tables of categories, busy
// states and reminders, and recurrence rules expanded by dateutil into the expected
// occurrences.
#include <gtest/gtest.h>

#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "tests/writers/writer_test_util.h"
#include "writers/icalendar_rule.h"

namespace {

using namespace qvw;
using qv::PstClass;

// Writes the record to item.ics in the test's folder, checks that the writer hands back the path
// it was given, and returns the file's raw bytes so a test can search the text itself.
std::string WriteIcs(PstClass& e, qv::MessageRecord* p, const TempDir& dir) {
    const auto path = dir.Path() / "item.ics";
    EXPECT_EQ(e.WriteICalendar(p, path), path);
    return ReadAll(path);
}

// Writes the event for the batch's one run of the check, which compares it with the
// expected object.
void ExpectEvent(CheckBatch& events, PstClass& e, qv::MessageRecord* p, const std::string& expectedJson) {
    const auto path = events.Next();
    // The writer's return must equal the path CheckBatch handed out. Only after the file exists is
    // the expected object registered against it.
    EXPECT_EQ(e.WriteICalendar(p, path), path);
    events.Expect(expectedJson);
}

// How an item's texts reach the writer: UTF-16 from the Unicode engine, or 8-bit from the
// ANSI engine in the process code page (1252) or in the item's own; each with a word that
// only its code page holds.
struct TextForm {
    const char* pszName;
    bool bAnsi;
    unsigned nItemCodePage;  // 0: none stored, the process setting holds
    std::u16string word;
};
// Each row's word is stored through Text in that row's own encoding. If the writer decoded a row
// with another code page, the word in SUMMARY, LOCATION and the other texts would stop matching.
const TextForm kTextForms[] = {
    {"unicode", false, 0, u"\u00e9t\u00e9 \u4e2d\u6587"},
    {"ansi in the process code page", true, 0, u"\u00e9t\u00e9 \u00c4"},
    {"ansi in the item's code page 932", true, 932, u"\u65E5\u672C\u8A9E \u30B3\u30E0"},
};

// ANSI rows get the 8-bit engine Pst32Class and the Unicode row gets the base PstClass. The caller
// owns the engine for the whole row's loop.
std::unique_ptr<PstClass> EngineFor(const TextForm& f) {
    if (f.bAnsi) return std::make_unique<qv::Pst32Class>();
    return std::make_unique<PstClass>();
}

// A text field as the engine of the form copies it into the record.
std::uint8_t* Text(const TextForm& f, std::u16string_view s) {
    if (!f.bAnsi) return W(s);
    // ANSI texts are encoded in the item's code page if the row stores one, else 1252. For
    // example, the 932 row gives Shift-JIS bytes and the two others give windows-1252 bytes.
    return B(qv::text::Encode(s, f.nItemCodePage ? f.nItemCodePage : 1252));
}

class ICalendarWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp skips the whole test body, so no check runs without the Python
        // readers. The member e is the default Unicode engine for the tests that don't loop over
        // text forms.
        if (!HavePythonReaders()) GTEST_SKIP() << "python3 with vobject and icalendar not available";
    }
    PstClass e;
};

// Every combination of text form, zone and text mode (m_bNonEnglishSupport 0 and 1) must read back
// to the same object. So neither the process zone nor the mode may change a text or a UTC instant.
TEST_F(ICalendarWriter, FullAppointmentReadsBackInTwoZones) {
    CheckBatch events(kICalendarCheck, ".ics");
    // The start has nonzero seconds (12:05:30), so an instant written to the minute only would not
    // match.
    const std::int64_t tStart = UnixUtc(2013, 3, 1, 12, 5, 30);
    for (const TextForm& f : kTextForms) {
        const std::unique_ptr<PstClass> pEngine = EngineFor(f);
        // This local e hides the fixture's member, so every write in this loop goes to the row's
        // engine.
        PstClass& e = *pEngine;
        // The subject holds ';', ',' and '\' and runs past 75 octets. The reader must undo both
        // escaping and line folding to get back exactly this string.
        const std::u16string subject =
            u"Plan; review, \\ " + f.word + u" and a long subject that needs folding at seventy-five octets";
        const std::u16string location = u"Room 1, " + f.word + u" wing; floor 2";
        // The name holds double quotes. The expected CN has them as single quotes ('JQ'), so
        // quotes in a parameter value come back changed in that way.
        const std::u16string organizer = u"J" + f.word + u" \"JQ\" Q";
        for (const char* tz : kZones) {
            SCOPED_TRACE(std::string(f.pszName) + " " + tz);
            TzScope scope(tz);
            for (int nMode : {0, 1}) {
                e.m_bNonEnglishSupport = nMode;
                Record r;
                // 0 for the first two rows, so the ANSI engine falls back to the process code page
                // there.
                r.p->nTextCodePage = f.nItemCodePage;
                r.Env().pSubject = qv::NewRecord<qv::SubjectRecord>();
                r.Env().pSubject->pText = Text(f, subject);
                // CRLF, LF and lone CR line ends all read back as LF in DESCRIPTION.
                r.Env().pPlainBody = Text(f, u"Line 1\r\nLine 2\nLine 3\rEnd, ok; \\ " + f.word);
                r.Env().pSentRepresentingName = Text(f, organizer);
                r.Env().pSentRepresentingEmailAddress = Text(f, u"jq@example.com");
                r.Env().nImportance = 2;
                // Created one day (86400 s) and modified one hour (3600 s) before the start; both
                // are expected as UTC instants.
                r.p->pCreationTime = FT(FileTimeOfUnix(tStart - 86400));
                r.p->pLastModificationTime = FT(FileTimeOfUnix(tStart - 3600));
                auto& c = r.Cal();
                c.pAppointmentStart = FT(FileTimeOfUnix(tStart));
                // 5400 s after the start, i.e. a 90-minute appointment.
                c.pAppointmentEnd = FT(FileTimeOfUnix(tStart + 5400));
                c.pLocation = Text(f, location);
                // A zone description is stored, yet DTSTART and DTEND are still expected as the
                // UTC instants of the item.
                c.pTimeZoneDescription = Text(f, u"(UTC+01:00) Amsterdam, Berlin");
                c.bBusyStatusSet = 1;
                // With the flag set, status 2 reads back as STATUS CONFIRMED. Color 3 gives
                // CATEGORIES ["PERSONAL"] and a 15-minute reminder gives TRIGGER -900 (15 × 60
                // seconds before the start).
                c.nBusyStatus = 2;
                c.nAppointmentColor = 3;
                c.bReminderSet = 1;
                c.nReminderDelta = 15;
                ExpectEvent(events, e, r.p,
                            "{\"SUMMARY\":" + J(subject) + ",\"DESCRIPTION\":" +
                                J(u"Line 1\nLine 2\nLine 3\nEnd, ok; \\ " + f.word) + ",\"LOCATION\":" + J(location) +
                                ",\"DTSTART\":\"" + IsoUtc(tStart) + "\",\"DTEND\":\"" + IsoUtc(tStart + 5400) +
                                "\",\"CREATED\":\"" + IsoUtc(tStart - 86400) + "\",\"LAST-MODIFIED\":\"" +
                                IsoUtc(tStart - 3600) + "\",\"ORGANIZER\":\"mailto:jq@example.com\",\"ORGANIZER-CN\":" +
                                J(u"J" + f.word + u" 'JQ' Q") +
                                ",\"STATUS\":\"CONFIRMED\",\"CATEGORIES\":[\"PERSONAL\"],\"X-MICROSOFT-CDO-IMPORTANCE\":\"2\""
                                ",\"TRIGGER\":-900}");
            }
        }
        // Nothing of the item's code page stays behind on this thread.
        EXPECT_EQ(qv::text::TextCodePage(), 1252u);
    }
}

TEST_F(ICalendarWriter, EmptyRecordIsStillACalendar) {
    CheckBatch events(kICalendarCheck, ".ics");
    Record r;
    // A record with no calendar part still yields an event: SUMMARY, DTSTART and CATEGORIES are
    // all absent.
    ExpectEvent(events, e, r.p, "{\"SUMMARY\":null,\"DTSTART\":null,\"CATEGORIES\":null}");
    // A time that cannot be shown leaves its line out instead of a text in its place.
    Record bad;
    // An all-ones FILETIME has no date to write, so only DTSTART is dropped while DTEND stays.
    // CATEGORIES becomes ["NONE"] here because Cal() adds a calendar part whose color 0 maps to
    // NONE.
    bad.Cal().pAppointmentStart = FT(~std::uint64_t{0});
    bad.Cal().pAppointmentEnd = FT(FileTimeOfUnix(UnixUtc(2020, 1, 1, 10)));
    ExpectEvent(events, e, bad.p, "{\"DTSTART\":null,\"DTEND\":\"2020-01-01T10:00:00Z\",\"CATEGORIES\":[\"NONE\"]}");
}

// Each case runs under every text form. An address only gives an empty CN. No usable SMTP address
// (a name only, or an Exchange path with no SMTP beside it) gives "invalid:nomail". Type EX with
// an SMTP address gives mailto: that SMTP address. Commas and semicolons in the name come back
// intact.
TEST_F(ICalendarWriter, OrganizerForms) {
    CheckBatch events(kICalendarCheck, ".ics");
    struct Case {
        const char* pszName;
        const char16_t *pszCn, *pszAddress;
        const char* pszExpected;  // JSON of ORGANIZER and its CN
        const char16_t* pszType = nullptr;  // the address type (EX: an Exchange sender)
        const char16_t* pszSmtp = nullptr;  // the SMTP address stored beside it
    };
    const Case kCases[] = {
        {"address only", nullptr, u"a@x.org", R"("ORGANIZER":"mailto:a@x.org","ORGANIZER-CN":"")"},
        {"name only", u"Ann Lee", nullptr, R"("ORGANIZER":"invalid:nomail","ORGANIZER-CN":"Ann Lee")"},
        {"exchange address", u"Ann", u"/o=x/cn=ann", R"("ORGANIZER":"invalid:nomail","ORGANIZER-CN":"Ann")"},
        {"exchange address with its SMTP one", u"Ann", u"/o=x/cn=ann",
         R"("ORGANIZER":"mailto:ann@x.org","ORGANIZER-CN":"Ann")", u"EX", u"ann@x.org"},
        {"name with separators", u"Lee, Ann; Dr.", u"a@x.org",
         R"("ORGANIZER":"mailto:a@x.org","ORGANIZER-CN":"Lee, Ann; Dr.")"},
    };
    for (const TextForm& f : kTextForms) {
        // One engine per form serves all cases. Each case's record takes the form's item code
        // page, so ANSI texts decode as they were encoded.
        const std::unique_ptr<PstClass> pEngine = EngineFor(f);
        for (const Case& k : kCases) {
            SCOPED_TRACE(std::string(f.pszName) + " " + k.pszName);
            Record r;
            r.p->nTextCodePage = f.nItemCodePage;
            if (k.pszCn) r.Env().pSentRepresentingName = Text(f, k.pszCn);
            if (k.pszAddress) r.Env().pSentRepresentingEmailAddress = Text(f, k.pszAddress);
            if (k.pszType) r.Env().pSentRepresentingAddressType = Text(f, k.pszType);
            if (k.pszSmtp) r.Env().pSentRepresentingSmtpAddress = Text(f, k.pszSmtp);
            ExpectEvent(events, *pEngine, r.p, std::string("{") + k.pszExpected + "}");
        }
    }
}

// Text checks of the tables, with one reader pass per row.
TEST_F(ICalendarWriter, CategoryBusyAndReminderTables) {
    CheckBatch events(kICalendarCheck, ".ics");
    struct Color {
        std::uint32_t n;
        const char* pszCategory;
    };
    // 0, 1, 3 and 10 map to their category names. 11 and 0xFFFFFFFF lie outside the mapped values
    // and fall back to NONE, the same as 0.
    const Color kColors[] = {{0, "NONE"},  {1, "IMPORTANT"}, {3, "PERSONAL"}, {10, "PHONE-CALL"},
                             {11, "NONE"}, {0xFFFFFFFF, "NONE"}};
    for (const Color& k : kColors) {
        SCOPED_TRACE(k.n);
        Record r;
        r.Cal().nAppointmentColor = k.n;
        ExpectEvent(events, e, r.p, std::string("{\"CATEGORIES\":[\"") + k.pszCategory + "\"]}");
    }
    struct Busy {
        bool bSet;
        std::uint32_t n;
        const char *pszStatus, *pszTransp;  // JSON values
    };
    // Unset status writes neither property, whatever the value. Set 0 gives only TRANSP
    // TRANSPARENT, 1 gives TENTATIVE, 2 and 3 both give CONFIRMED, and 4 gives nothing.
    const Busy kBusy[] = {{false, 0, "null", "null"},
                          {true, 0, "null", "\"TRANSPARENT\""},
                          {true, 1, "\"TENTATIVE\"", "null"},
                          {true, 2, "\"CONFIRMED\"", "null"},
                          {true, 3, "\"CONFIRMED\"", "null"},
                          {true, 4, "null", "null"}};
    for (const Busy& k : kBusy) {
        SCOPED_TRACE(std::to_string(k.bSet) + "/" + std::to_string(k.n));
        Record r;
        r.Cal().bBusyStatusSet = k.bSet;
        r.Cal().nBusyStatus = k.n;
        ExpectEvent(events, e, r.p, std::string("{\"STATUS\":") + k.pszStatus + ",\"TRANSP\":" + k.pszTransp + "}");
    }
    struct Reminder {
        std::uint32_t bSet;
        std::int32_t nDelta;
        const char* pszTrigger;  // JSON: seconds from the start, null for no alarm
    };
    // The trigger is minus the delta in seconds: 15 gives -900, 0 gives 0, -5 gives +300 (after
    // the start). With bSet 0 there is no alarm even though the delta is 15.
    const Reminder kReminders[] = {{1, 15, "-900"}, {1, 0, "0"}, {1, -5, "300"}, {0, 15, "null"}};
    for (const Reminder& k : kReminders) {
        SCOPED_TRACE(k.nDelta);
        Record r;
        r.Cal().bReminderSet = k.bSet;
        // The delta is stored unsigned, so -5 arrives as 4294967291. Only a signed reading of it
        // gives the expected +300.
        r.Cal().nReminderDelta = static_cast<std::uint32_t>(k.nDelta);
        ExpectEvent(events, e, r.p, std::string("{\"TRIGGER\":") + k.pszTrigger + "}");
    }
}

struct RecurCase {
    const char* pszName;
    std::int64_t tStart;
    const char16_t* pszZone;  // time-zone description, or null
    std::uint16_t wFreq;
    std::uint32_t nInterval;
    // Copied unchanged into the calendar record's pattern fields of the same names by the test
    // below.
    std::uint8_t bEveryWeekday, bMask, bDayOrN, bMonthNth, bYearNth;
    std::uint32_t nEndType, nCount;
    std::vector<std::int64_t> first;  // the first occurrences
};

class Recurrence : public ICalendarWriter, public ::testing::WithParamInterface<RecurCase> {};

TEST_P(Recurrence, RuleExpandsToTheItemsOccurrences) {
    const RecurCase& k = GetParam();
    CheckBatch events(kICalendarCheck, ".ics");
    for (const char* tz : kZones) {
        SCOPED_TRACE(tz);
        TzScope scope(tz);
        Record r;
        auto& c = r.Cal();
        c.pAppointmentStart = FT(FileTimeOfUnix(k.tStart));
        // A fixed one-hour length; only the start and the pattern decide the expected occurrences.
        c.pAppointmentEnd = FT(FileTimeOfUnix(k.tStart + 3600));
        if (k.pszZone) c.pTimeZoneDescription = W(k.pszZone);
        c.wRecurFrequency = k.wFreq;
        c.nInterval = k.nInterval;
        c.bEveryWeekday = k.bEveryWeekday;
        c.bDayOfWeekMask = k.bMask;
        c.bDayOfMonthOrN = k.bDayOrN;
        c.bMonthNth = k.bMonthNth;
        c.bYearNth = k.bYearNth;
        c.nEndType = k.nEndType;
        c.nOccurrenceCount = k.nCount;
        // Marks the item as recurring so the writer emits a rule from the pattern fields.
        r.p->bRecurring = 1;
        std::string first;
        // Builds the JSON list of the first occurrences, putting a comma before every entry except
        // the first.
        for (std::int64_t t : k.first) first += (first.empty() ? "\"" : ",\"") + IsoUtc(t) + "\"";
        std::string exp = "{\"DTSTART\":\"" + IsoUtc(k.tStart) + "\",\"occurrences\":" +
                          std::to_string(k.first.size()) + ",\"first\":[" + first + "]";
        // A count is expected only for the two bounded end types. The end-by-date row carries 3 in
        // nCount and expects that count.
        if (k.nEndType == qv::RECUR_END_AFTER_COUNT || k.nEndType == qv::RECUR_END_AFTER_DATE)
            exp += ",\"count\":" + std::to_string(k.nCount);
        ExpectEvent(events, e, r.p, exp + "}");
    }
}

constexpr std::int64_t kDay = 86400;
const std::int64_t kMon = UnixUtc(2024, 3, 4, 9);  // Monday 2024-03-04 09:00 UTC

// Day-mask bits follow the row names: Monday 0x02, Tuesday 0x04, Friday 0x20, so 0x0A is Monday
// plus Wednesday. With a nonzero month-Nth flag, bDayOrN is the week number, and 5 stands for the
// last week (last Friday). Every-weekday from Monday 4 March runs Monday to Friday, then jumps 7
// days to Monday 11 March. Day 31 lands on 29 February in 2024 and on 30 April.
const RecurCase kRecurCases[] = {
    {"daily_every_2_days_4_times", kMon, nullptr, qv::RECUR_FREQ_DAILY, 2, 0, 0, 0, 0, 0, qv::RECUR_END_AFTER_COUNT, 4,
     {kMon, kMon + 2 * kDay, kMon + 4 * kDay, kMon + 6 * kDay}},
    {"daily_every_weekday", kMon, nullptr, qv::RECUR_FREQ_DAILY, 0, 1, 0, 0, 0, 0, qv::RECUR_END_AFTER_COUNT, 6,
     {kMon, kMon + kDay, kMon + 2 * kDay, kMon + 3 * kDay, kMon + 4 * kDay, kMon + 7 * kDay}},
    {"weekly_monday_wednesday", kMon, nullptr, qv::RECUR_FREQ_WEEKLY, 1, 0, 0x0A, 0, 0, 0, qv::RECUR_END_AFTER_COUNT, 4,
     {kMon, kMon + 2 * kDay, kMon + 7 * kDay, kMon + 9 * kDay}},
    {"weekly_every_2_weeks_never_ends", kMon, nullptr, qv::RECUR_FREQ_WEEKLY, 2, 0, 0x02, 0, 0, 0, qv::RECUR_END_NEVER, 0,
     {kMon, kMon + 14 * kDay, kMon + 28 * kDay}},
    {"monthly_day_4_every_3_months_ends_by_date", kMon, nullptr, qv::RECUR_FREQ_MONTHLY, 3, 0, 0, 4, 0, 0,
     qv::RECUR_END_AFTER_DATE, 3, {kMon, UnixUtc(2024, 6, 4, 9), UnixUtc(2024, 9, 4, 9)}},
    {"monthly_day_31_falls_on_last_days", UnixUtc(2024, 1, 31, 9), nullptr, qv::RECUR_FREQ_MONTHLY, 1, 0, 0, 31, 0, 0,
     qv::RECUR_END_NEVER, 0,
     {UnixUtc(2024, 1, 31, 9), UnixUtc(2024, 2, 29, 9), UnixUtc(2024, 3, 31, 9), UnixUtc(2024, 4, 30, 9)}},
    {"monthly_second_tuesday", UnixUtc(2024, 3, 12, 9), nullptr, qv::RECUR_FREQ_MONTHLY, 1, 0, 0x04, 2, 1, 0,
     qv::RECUR_END_NEVER, 0, {UnixUtc(2024, 3, 12, 9), UnixUtc(2024, 4, 9, 9), UnixUtc(2024, 5, 14, 9)}},
    {"monthly_last_friday", UnixUtc(2024, 3, 29, 9), nullptr, qv::RECUR_FREQ_MONTHLY, 1, 0, 0x20, 5, 1, 0,
     qv::RECUR_END_NEVER, 0, {UnixUtc(2024, 3, 29, 9), UnixUtc(2024, 4, 26, 9), UnixUtc(2024, 5, 31, 9)}},
    {"yearly_march_4", kMon, nullptr, qv::RECUR_FREQ_YEARLY, 0, 0, 0, 4, 0, 0, qv::RECUR_END_NEVER, 0,
     {kMon, UnixUtc(2025, 3, 4, 9), UnixUtc(2026, 3, 4, 9)}},
    {"yearly_last_friday_of_march", UnixUtc(2024, 3, 29, 9), nullptr, qv::RECUR_FREQ_YEARLY, 0, 0, 0x20, 5, 0, 1,
     qv::RECUR_END_AFTER_COUNT, 3, {UnixUtc(2024, 3, 29, 9), UnixUtc(2025, 3, 28, 9), UnixUtc(2026, 3, 27, 9)}},
    // Monday 23:30 in UTC-5 is Tuesday in UTC: the rule moves with the start.
    {"weekly_monday_evening_west_of_utc", UnixUtc(2024, 3, 5, 4, 30), u"(UTC-05:00) Eastern Time (US & Canada)",
     qv::RECUR_FREQ_WEEKLY, 1, 0, 0x02, 0, 0, 0, qv::RECUR_END_NEVER, 0,
     {UnixUtc(2024, 3, 5, 4, 30), UnixUtc(2024, 3, 12, 4, 30), UnixUtc(2024, 3, 19, 4, 30)}},
    // Monday 08:00 in UTC+9 is Sunday in UTC.
    {"weekly_monday_morning_east_of_utc", UnixUtc(2024, 3, 3, 23), u"(GMT+09:00) Osaka, Sapporo, Tokyo",
     qv::RECUR_FREQ_WEEKLY, 1, 0, 0x02, 0, 0, 0, qv::RECUR_END_AFTER_COUNT, 2,
     {UnixUtc(2024, 3, 3, 23), UnixUtc(2024, 3, 10, 23)}},
    // No zone named: the shift that makes the start one of the pattern's days.
    {"weekly_shift_found_from_the_start", UnixUtc(2024, 3, 5, 4, 30), nullptr, qv::RECUR_FREQ_WEEKLY, 1, 0, 0x02, 0, 0,
     0, qv::RECUR_END_NEVER, 0, {UnixUtc(2024, 3, 5, 4, 30), UnixUtc(2024, 3, 12, 4, 30)}},
    // The second Monday at 08:00 in UTC+9 is a Sunday in UTC, but not always the second
    // Sunday: April 2024 begins on a Monday.
    {"monthly_second_monday_east_of_utc", UnixUtc(2024, 3, 10, 23), u"(UTC+09:00) Osaka", qv::RECUR_FREQ_MONTHLY, 1,
     0, 0x02, 2, 1, 0, qv::RECUR_END_NEVER, 0,
     {UnixUtc(2024, 3, 10, 23), UnixUtc(2024, 4, 7, 23), UnixUtc(2024, 5, 12, 23), UnixUtc(2024, 6, 9, 23)}},
    // The last Friday at 22:00 in UTC-5 is a Saturday in UTC, in May 2024 the 1st of June.
    {"monthly_last_friday_west_of_utc", UnixUtc(2024, 3, 30, 3), u"(UTC-05:00) Eastern", qv::RECUR_FREQ_MONTHLY, 1,
     0, 0x20, 5, 1, 0, qv::RECUR_END_NEVER, 0,
     {UnixUtc(2024, 3, 30, 3), UnixUtc(2024, 4, 27, 3), UnixUtc(2024, 6, 1, 3), UnixUtc(2024, 6, 29, 3)}},
    {"monthly_day_5_east_of_utc", UnixUtc(2024, 3, 4, 22), u"(UTC+09:00) Seoul", qv::RECUR_FREQ_MONTHLY, 1, 0, 0, 5, 0,
     0, qv::RECUR_END_NEVER, 0, {UnixUtc(2024, 3, 4, 22), UnixUtc(2024, 4, 4, 22), UnixUtc(2024, 5, 4, 22)}},
};

// The test name is the row's pszName, which is why those names use underscores only.
INSTANTIATE_TEST_SUITE_P(Kinds, Recurrence, ::testing::ValuesIn(kRecurCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The offset is in minutes, read from a leading "(UTC±hh:mm)" or "(GMT±hh:mm)": +01:00 gives 60,
// -05:00 gives -300, +05:30 gives 330. A bare "(UTC)" or "(GMT)" gives 0. No bracket, hours of 99,
// or an empty text give no offset.
TEST(ICalendarRule, ZoneOffsetsFromDescriptions) {
    struct Case {
        const char16_t* psz;
        std::optional<int> expected;
    };
    const Case kCases[] = {{u"(UTC+01:00) Amsterdam", 60},  {u"(GMT-05:00) Eastern", -300},
                           {u"(UTC+05:30) Chennai", 330},   {u"(UTC) Coordinated Universal Time", 0},
                           {u"(GMT) Greenwich", 0},         {u"W. Europe Standard Time", std::nullopt},
                           {u"(UTC+99:00) bogus", std::nullopt}, {u"", std::nullopt}};
    // The failure message shows only "x" or "empty", not the description.
    for (const Case& k : kCases) EXPECT_EQ(qv::ical::ZoneOffsetFromDescription(k.psz), k.expected) << (k.psz[0] ? "x" : "empty");
}

// No rule comes out for frequency 0 (the zeroed record) or 0x0E, nor for a daily pattern with no
// start time.
TEST(ICalendarRule, NoPatternNoRule) {
    qv::CalendarRecord cal{};
    EXPECT_EQ(qv::ical::RecurrenceRule(cal, FileTimeOfUnix(kMon), u""), "");
    cal.wRecurFrequency = 0x0E;
    EXPECT_EQ(qv::ical::RecurrenceRule(cal, FileTimeOfUnix(kMon), u""), "");
    cal.wRecurFrequency = qv::RECUR_FREQ_DAILY;
    EXPECT_EQ(qv::ical::RecurrenceRule(cal, std::nullopt, u""), "");
}

TEST(ICalendarWriterFiles, UnopenablePathComesBack) {
    PstClass e;
    TempDir dir;
    Record r;
    const auto bad = dir.Path() / "missing" / "x.ics";
    // The parent folder doesn't exist, yet the writer still returns the path and leaves no file.
    // The return value alone doesn't show that the write worked.
    EXPECT_EQ(e.WriteICalendar(r.p, bad), bad);
    EXPECT_FALSE(std::filesystem::exists(bad));
    // A writable path gives a file that starts with the calendar header, with CRLF line ends.
    EXPECT_NE(WriteIcs(e, r.p, dir).find("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"), std::string::npos);
}

}  // namespace
