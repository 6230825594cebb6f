// Room tests/app/preview/: tests of the output pane and previews.
// The Name/Value rows of contacts, appointments and distribution lists, made from records
// put together here field by field: labels and their order, the name and e-mail rules,
// the two text forms, the busy-status and label tables, the date forms (under TZ
// Europe/Berlin, which the test runner pins; a contact's days in other zones too), and
// records without their sub-records.
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/preview/item_detail_lists.h"
#include "items/message_record.h"
#include "platform/filetime.h"
#include "tests/platform/tz_scope.h"
#include "tests/app/util/app_test_util.h"

using namespace qv;
using namespace qv::ui;

namespace {

// The deleter makes each test's record go back through FreeMessageRecord rather than delete.
struct FreeRecord {
    void operator()(MessageRecord* p) const { FreeMessageRecord(p); }
};
using RecordPtr = std::unique_ptr<MessageRecord, FreeRecord>;

RecordPtr NewMessage() { return RecordPtr(NewRecord<MessageRecord>()); }

// A copy as the decoder makes it: the bytes, then zero bytes (three for an odd count).
std::uint8_t* Copy(const void* p, std::size_t cb) {
    // calloc zeroes the three extra bytes, so a UTF-16 read of an odd count still meets a whole
    // zero unit. For example, "A\0B" gives A,0,B,0,0,0: units 0x0041, 0x0042, then 0x0000.
    auto* out = static_cast<std::uint8_t*>(std::calloc(cb + 3, 1));
    std::memcpy(out, p, cb);
    return out;
}
// Each code unit is written low byte first: u"A" gives 0x41, 0x00. Non-Latin letters such as ö
// take their full 16-bit unit.
std::uint8_t* U16(std::u16string_view s) {
    std::string bytes;
    for (char16_t c : s) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return Copy(bytes.data(), bytes.size());
}
// The bytes are copied as given, with no code-page conversion, so "\xFC" stays one byte for the
// Ansi form to decode.
std::uint8_t* A8(std::string_view s) { return Copy(s.data(), s.size()); }
// Stores the 64-bit time little-endian: byte i holds bits 8i to 8i+7.
std::uint8_t* Time(std::uint64_t ft) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(ft >> (8 * i));
    return Copy(b, 8);
}
// Shown as local Berlin time (winter: UTC+1, summer: UTC+2).
using qvuitest::Utc;

// Keeps row order, so comparing with a label list checks both the names and their order.
QStringList Names(const DetailRows& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.name;
    return out;
}
// Returns the first matching row. "<no row>" tells a missing row apart from an empty value.
QString ValueOf(const DetailRows& rows, const QString& name) {
    for (const auto& r : rows)
        if (r.name == name) return r.value;
    return QStringLiteral("<no row>");
}

// Labels are spelled as the rows show them, including "Pager phone Number" and "NickName". The
// list is compared whole, so every row must be present even when its value is empty.
const QStringList kContactLabels = {
    "Full Name", "Company", "Job Title", "Email Address1", "Email Address2", "Email Address3",
    "Home Page", "Note", "Business Fax Number", "Business Phone Number", "Business Phone Number 2",
    "Car Phone Number", "Home Fax Number", "Home Phone Number", "Home Phone Number 2",
    "ISDN Phone Number", "Mobile Phone Number", "Other Phone Number", "Pager phone Number",
    "Primary Fax Number", "Primary Phone Number", "Radio Phone Number", "Telex Number",
    "TTY/TDD Number", "Callback Number", "Company Main Phone Number", "Assistant Phone Number",
    "Home Street", "Home City", "Home State", "Home Postal Code", "Home Country", "Business Street",
    "Business City", "Business State", "Business Postal Code", "Business Country", "Other Street",
    "Other City", "Other State", "Other Postal Code", "Other Country", "Department", "Manager Name",
    "Assistant Name", "Office Location", "Profession", "NickName", "Spouse/Partner Name",
    "Display Name prefix", "Display Name Suffix", "Birthday", "Wedding Anniversary",
    "Internet Free Busy Address"};

// Twelve rows; the tests below index them 0 to 11 in this order.
const QStringList kCalendarLabels = {"Time Zone String", "Appointment Start", "Appointment End",
                                     "Location", "Show As", "Label", "Alarm Minutes", "Importance",
                                     "Summary", "Description", "Date Created", "Modify date"};

}  // namespace

class ItemDetailListsTest : public QObject {
    Q_OBJECT
private slots:
    void nullRecordsGiveNoRows() {
        QVERIFY(!ContactDetailRows(nullptr, RecordTextForm::Utf16));
        QVERIFY(!CalendarDetailRows(nullptr, RecordTextForm::Ansi));
        QVERIFY(!DistListMemberRows(nullptr));
        RecordPtr m = NewMessage();
        // A message with no member list gives no rows at all, while a calendar without its record
        // still gives labels.
        QVERIFY(!DistListMemberRows(m.get()));  // no member list: no rows
    }

    void contactRowsInOrderWithTheirValues() {
        RecordPtr m = NewMessage();
        m->pContact = NewRecord<ContactRecord>();
        ContactRecord& c = *m->pContact;
        c.pDisplayNamePrefix = U16(u"Dr.");
        c.pGivenName = U16(u"Jörg");
        c.pSurname = U16(u"Müller");
        c.pGeneration = U16(u"Jr.");
        c.pCompanyName = U16(u"Acme");
        c.pBusinessStreet = U16(u"Hauptstr. 1");
        c.pBusinessPhone = U16(u"+49 30 1234");
        c.pFreeBusyLocation = U16(u"https://fb.example/joerg");
        c.pNickname = U16(u"Jo");
        m->pEnvelope = NewRecord<MessageEnvelope>();
        m->pEnvelope->pPlainBody = U16(u"line 1\r\nline 2");
        const auto rows = ContactDetailRows(m.get(), RecordTextForm::Utf16);
        QVERIFY(rows);
        QCOMPARE(Names(*rows), kContactLabels);
        // Prefix, given name, surname and generation are each followed by one space, hence the
        // trailing blank in "Dr. Jörg Müller Jr. ".
        QCOMPARE(ValueOf(*rows, "Full Name"), QString("Dr. Jörg Müller Jr. "));
        QCOMPARE(ValueOf(*rows, "Company"), QString("Acme"));
        QCOMPARE(ValueOf(*rows, "Business Street"), QString("Hauptstr. 1"));
        QCOMPARE(ValueOf(*rows, "Business Phone Number"), QString("+49 30 1234"));
        // The note comes from the envelope's plain body, with its CRLF kept.
        QCOMPARE(ValueOf(*rows, "Note"), QString("line 1\r\nline 2"));
        QCOMPARE(ValueOf(*rows, "NickName"), QString("Jo"));
        QCOMPARE(ValueOf(*rows, "Display Name prefix"), QString("Dr."));
        // The suffix row shows pGeneration.
        QCOMPARE(ValueOf(*rows, "Display Name Suffix"), QString("Jr."));
        QCOMPARE(ValueOf(*rows, "Internet Free Busy Address"), QString("https://fb.example/joerg"));
        // Unset fields still have rows, with empty values.
        QCOMPARE(ValueOf(*rows, "Job Title"), QString());
        QCOMPARE(ValueOf(*rows, "Birthday"), QString());
    }

    void fullNameOfOnePartEndsInASpace() {
        RecordPtr m = NewMessage();
        m->pContact = NewRecord<ContactRecord>();
        m->pContact->pSurname = U16(u"Smith");
        // One name part still gets its trailing space. With no parts the value is empty, not a
        // lone space.
        QCOMPARE(ValueOf(*ContactDetailRows(m.get(), RecordTextForm::Utf16), "Full Name"), QString("Smith "));
        RecordPtr none = NewMessage();
        none->pContact = NewRecord<ContactRecord>();
        QCOMPARE(ValueOf(*ContactDetailRows(none.get(), RecordTextForm::Utf16), "Full Name"), QString());
    }

    // The first e-mail falls back to the alternative address in Unicode files only.
    void firstEmailFallback_data() {
        QTest::addColumn<bool>("ansi");
        QTest::addColumn<bool>("withFirst");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unicode, first set") << false << true << "first@example.org";
        QTest::newRow("unicode, fallback") << false << false << "alt@example.org";
        QTest::newRow("ansi, first set") << true << true << "first@example.org";
        QTest::newRow("ansi, no fallback") << true << false << "";
    }
    // The same address text is built in the file's form: Latin-1 bytes for Ansi, UTF-16 for
    // Unicode. Without a first address, only the Unicode case falls back to the alternative one.
    void firstEmailFallback() {
        QFETCH(bool, ansi);
        QFETCH(bool, withFirst);
        QFETCH(QString, expected);
        RecordPtr m = NewMessage();
        m->pContact = NewRecord<ContactRecord>();
        auto text = [ansi](const char* s) {
            return ansi ? A8(s) : U16(QString::fromLatin1(s).toStdU16String());
        };
        if (withFirst) m->pContact->pEmail1OriginalDisplayName = text("first@example.org");
        m->pContact->pAltEmailAddress = text("alt@example.org");
        const auto form = ansi ? RecordTextForm::Ansi : RecordTextForm::Utf16;
        QCOMPARE(ValueOf(*ContactDetailRows(m.get(), form), "Email Address1"), expected);
    }

    void ansiTextsUseTheCodePage() {
        RecordPtr m = NewMessage();
        m->pContact = NewRecord<ContactRecord>();
        m->pContact->pSurname = A8("M\xFCller");  // 1252
        m->pContact->pCompanyName = A8("Caf\xE9 \x80 Ltd");
        const auto rows = ContactDetailRows(m.get(), RecordTextForm::Ansi);
        // Read as code page 1252, byte 0xFC becomes ü and 0x80 becomes €. The full name keeps its
        // one-part trailing space.
        QCOMPARE(ValueOf(*rows, "Full Name"), QString("Müller "));
        QCOMPARE(ValueOf(*rows, "Company"), QString("Café € Ltd"));
    }

    void oddLengthTextEndsAtItsZeroUnit() {
        // An odd byte count (a damaged value) still ends inside the copy.
        std::uint8_t* p = Copy("A\0B", 3);
        // Traced through the zero padding in Copy: the read stops at the first zero unit after
        // 0x0042.
        QCOMPARE(RecordString(p, RecordTextForm::Utf16), QString("A") + QChar(0x0042));
        std::free(p);
        QCOMPARE(RecordString(nullptr, RecordTextForm::Utf16), QString());
    }

    void contactDatesAreTheStoredDays() {
        RecordPtr m = NewMessage();
        m->pContact = NewRecord<ContactRecord>();
        // 23:30 UTC on 31 May: the stored day, not Berlin's 1 June, in every zone.
        m->pContact->pBirthday = Time(Utc(1980, 5, 31, 23, 30));
        // A value that is no date shows 1 January 1970.
        m->pContact->pWeddingAnniversary = Time(0xFFFFFFFFFFFFFFFFULL);
        // The day shown is the UTC day, so 23:30 UTC on 31 May stays 31 May even in Berlin (01:30
        // on 1 June) and Tokyo. The all-ones value shows as 1970,01,01.
        for (const char* tz : {"Europe/Berlin", "America/New_York", "Asia/Tokyo"}) {
            qvtest::TzScope zone(tz);
            const auto rows = ContactDetailRows(m.get(), RecordTextForm::Utf16);
            QCOMPARE(ValueOf(*rows, "Birthday"), QString("1980,05,31"));
            QCOMPARE(ValueOf(*rows, "Wedding Anniversary"), QString("1970,01,01"));
        }
        // The day entered in the owner's zone, where stored, wins over the UTC moment.
        m->pContact->pBirthdayLocal = Time(Utc(1980, 6, 1, 0, 0));
        m->pContact->pWeddingAnniversaryLocal = Time(Utc(2005, 9, 3, 0, 0));
        // When a local field is stored, its day wins: New York, where the UTC midnight of 1 June
        // falls on 31 May, still shows 06,01.
        for (const char* tz : {"America/New_York", "Asia/Tokyo"}) {
            qvtest::TzScope zone(tz);
            const auto rows = ContactDetailRows(m.get(), RecordTextForm::Utf16);
            QCOMPARE(ValueOf(*rows, "Birthday"), QString("1980,06,01"));
            QCOMPARE(ValueOf(*rows, "Wedding Anniversary"), QString("2005,09,03"));
        }
        // A birthday before 1970 keeps its day.
        std::free(m->pContact->pBirthdayLocal);
        m->pContact->pBirthdayLocal = nullptr;
        std::free(m->pContact->pBirthday);
        m->pContact->pBirthday = Time(Utc(1965, 3, 9, 23, 0));
        QCOMPARE(ValueOf(*ContactDetailRows(m.get(), RecordTextForm::Utf16), "Birthday"), QString("1965,03,09"));
    }

    // Status 0 gives TRANSP:TRANSPARENT; 2 and 3 both give STATUS:CONFIRMED; 4 and every larger
    // value give an empty text.
    void busyStatusTable_data() {
        QTest::addColumn<uint>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0u << "TRANSP:TRANSPARENT";
        QTest::newRow("1") << 1u << "STATUS:TENTATIVE";
        QTest::newRow("2") << 2u << "STATUS:CONFIRMED";
        QTest::newRow("3") << 3u << "STATUS:CONFIRMED";
        QTest::newRow("4") << 4u << "";
        QTest::newRow("huge") << 0xFFFFFFFFu << "";
    }
    void busyStatusTable() {
        QFETCH(uint, value);
        QFETCH(QString, text);
        QCOMPARE(BusyStatusText(value), text);
    }

    void colourLabelTable_data() {
        QTest::addColumn<uint>("value");
        QTest::addColumn<QString>("text");
        const char* texts[] = {"NONE", "IMPORTANT", "BUSINESS", "PERSONAL", "VACATION", "MUST-ATTEND",
                               "TRAVEL-REQUIRED", "NEEDS-PREPARATION", "BIRTHDAY", "ANNIVERSARY",
                               "PHONE-CALL"};
        // Values 0 to 10 index the table in order, and addRow names each row by its value. Values
        // from 11 up give an empty text.
        for (uint i = 0; i < 11; ++i)
            QTest::addRow("%u", i) << i << QString("CATEGORIES:") + texts[i];
        QTest::newRow("11") << 11u << "";
        QTest::newRow("huge") << 0x80000000u << "";
    }
    void colourLabelTable() {
        QFETCH(uint, value);
        QFETCH(QString, text);
        QCOMPARE(ColourLabelText(value), text);
    }

    void appointmentRows() {
        RecordPtr m = NewMessage();
        m->pCalendar = NewRecord<CalendarRecord>();
        CalendarRecord& cal = *m->pCalendar;
        cal.pTimeZoneDescription = U16(u"(UTC+01:00) Berlin");
        cal.pAppointmentStart = Time(Utc(2020, 6, 1, 12, 0));
        cal.pAppointmentEnd = Time(Utc(2020, 12, 1, 13, 5, 9));
        cal.pLocation = U16(u"Room 1");
        cal.bBusyStatusSet = 1;
        cal.nBusyStatus = 2;
        cal.nAppointmentColor = 0;
        cal.bReminderSet = 1;
        cal.nReminderDelta = 15;
        m->pEnvelope = NewRecord<MessageEnvelope>();
        m->pEnvelope->nImportance = 2;
        m->pEnvelope->pSubject = NewRecord<SubjectRecord>();
        m->pEnvelope->pSubject->pText = U16(u"Planning");
        m->pEnvelope->pPlainBody = U16(u"Agenda");
        m->pCreationTime = Time(Utc(2020, 5, 2, 12, 30, 59));  // 14:30 in Berlin
        m->pLastModificationTime = Time(Utc(2020, 1, 2, 8, 7));
        // Start 12:00 UTC in June shows 14:00 (Berlin summer, UTC+2); end 13:05:09 UTC in December
        // shows 14:05:09 (UTC+1). The created stamp 12:30:59 UTC becomes 20200502T1430Z: Berlin's
        // hour and minute with a Z and no seconds. The modify stamp 08:07 UTC in January becomes
        // 0907.
        const auto rows = CalendarDetailRows(m.get(), RecordTextForm::Utf16);
        QVERIFY(rows);
        QCOMPARE(Names(*rows), kCalendarLabels);
        const QStringList values = {"(UTC+01:00) Berlin", "2020/06/01 14:00:00", "2020/12/01 14:05:09",
                                    "Room 1", "STATUS:CONFIRMED", "CATEGORIES:NONE", "15", "2",
                                    "Planning", "Agenda", "20200502T1430Z", "20200102T0907Z"};
        QStringList got;
        for (const auto& r : *rows) got << r.value;
        QCOMPARE(got, values);
    }

    // The reminder needs both its flag and its minutes; importance 0 shows nothing; a
    // busy status never read shows nothing rather than "free".
    void appointmentConditionalValues_data() {
        QTest::addColumn<uint>("reminderSet");
        QTest::addColumn<uint>("minutes");
        QTest::addColumn<uint>("importance");
        QTest::addColumn<QString>("alarm");
        QTest::addColumn<QString>("importanceText");
        QTest::newRow("set, 0 minutes") << 1u << 0u << 0u << "" << "";
        QTest::newRow("not set, 10 minutes") << 0u << 10u << 1u << "" << "1";
        QTest::newRow("set, 10 minutes") << 1u << 10u << 2u << "10" << "2";
    }
    void appointmentConditionalValues() {
        QFETCH(uint, reminderSet);
        QFETCH(uint, minutes);
        QFETCH(uint, importance);
        QFETCH(QString, alarm);
        QFETCH(QString, importanceText);
        RecordPtr m = NewMessage();
        m->pCalendar = NewRecord<CalendarRecord>();
        m->pCalendar->bReminderSet = reminderSet;
        m->pCalendar->nReminderDelta = minutes;
        // Busy status 4 is outside the table, and bBusyStatusSet is left unset, so Show As is
        // empty in every data row.
        m->pCalendar->nBusyStatus = 4;
        m->pEnvelope = NewRecord<MessageEnvelope>();
        m->pEnvelope->nImportance = importance;
        const auto rows = CalendarDetailRows(m.get(), RecordTextForm::Utf16);
        QCOMPARE(ValueOf(*rows, "Alarm Minutes"), alarm);
        QCOMPARE(ValueOf(*rows, "Importance"), importanceText);
        QCOMPARE(ValueOf(*rows, "Show As"), QString());
    }

    void appointmentWithoutCalendarRecordKeepsItsLabels() {
        RecordPtr m = NewMessage();
        m->pEnvelope = NewRecord<MessageEnvelope>();
        m->pEnvelope->pSubject = NewRecord<SubjectRecord>();
        m->pEnvelope->pSubject->pText = A8("Lunch");
        m->pEnvelope->pPlainBody = A8("Caf\xE9");
        m->pEnvelope->nImportance = 1;
        m->pCreationTime = Time(Utc(2021, 7, 1, 10, 0));
        // Without a calendar record, the first seven rows (time zone through alarm) are empty. The
        // envelope still gives importance, subject and body, with "Caf\xE9" decoded to Café.
        // Creation at 10:00 UTC in July shows as 12:00 Berlin; with no modification time that row
        // is empty.
        const auto rows = CalendarDetailRows(m.get(), RecordTextForm::Ansi);
        QCOMPARE(Names(*rows), kCalendarLabels);
        for (int i = 0; i < 7; ++i) QCOMPARE((*rows)[i].value, QString());
        QCOMPARE((*rows)[7].value, QString("1"));
        QCOMPARE((*rows)[8].value, QString("Lunch"));
        QCOMPARE((*rows)[9].value, QString("Café"));
        QCOMPARE((*rows)[10].value, QString("20210701T1200Z"));
        QCOMPARE((*rows)[11].value, QString());
    }

    void appointmentTimeForms_data() {
        QTest::addColumn<quint64>("ft");
        QTest::addColumn<QString>("text");
        // 15:05:09 UTC in March after the clock change shows 17:05:09 (UTC+2). Midnight UTC on 1
        // January 1960 shows 01:00 (UTC+1).
        QTest::newRow("summer") << quint64(Utc(2011, 3, 28, 15, 5, 9)) << "2011/03/28 17:05:09";
        QTest::newRow("before 1970") << quint64(Utc(1960, 1, 1, 0, 0)) << "1960/01/01 01:00:00";
        // The three out-of-range values share the one text "Invalid DateTime".
        QTest::newRow("no time") << quint64(0x8000000000000000ULL) << "Invalid DateTime";
        QTest::newRow("all ones") << quint64(0xFFFFFFFFFFFFFFFFULL) << "Invalid DateTime";
        QTest::newRow("past 9999") << quint64(0x7FFFFFFFFFFFFFFFULL) << "Invalid DateTime";
    }
    void appointmentTimeForms() {
        QFETCH(quint64, ft);
        QFETCH(QString, text);
        QCOMPARE(AppointmentTimeText(ft), text);
    }

    void distListMembersInListOrder() {
        RecordPtr m = NewMessage();
        m->pDistListMembers = new std::vector<DistListMember>{
            {u"Ann", u"SMTP", u"ann@example.org", u""},
            {u"Bob", u"EX", u"/o=x/cn=bob", u"work"},
            {u"Cy", u"", u"", u""},
        };
        // Each row is named by the member's first field. Its value joins the other three fields
        // with single spaces, so an empty last field leaves a trailing space, and three empty
        // fields give two spaces.
        const auto rows = DistListMemberRows(m.get());
        QVERIFY(rows);
        const DetailRows expected = {{"Ann", "SMTP ann@example.org "},
                                     {"Bob", "EX /o=x/cn=bob work"},
                                     {"Cy", "  "}};
        QVERIFY(*rows == expected);
    }
};

// No widgets are built, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(ItemDetailListsTest)
#include "item_detail_lists_test.moc"
