// The search's criteria and rows without a file: text matching (prefix, inner, case,
// letters beyond ASCII), the attachment flag, whole-day date boundaries as instants under
// a pinned time zone (start of day, 23:30 local, the repeated autumn hour, a day whose
// midnight is skipped, no time at all), the message time's sources, and the images and
// 64-bit datum of a result row.
#include <QtTest>
#include <cstdlib>
#include <ctime>

#include "app/browse/message_class_table.h"
#include "app/search/search_criteria.h"
#include "app/search/search_result_model.h"
#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "reader/messaging/message_summary.h"
#include "tests/app/util/app_test_util.h"

using namespace qv;
using namespace qv::ui;

namespace {

// Setting TZ alone does not change the zone the C library has already loaded; tzset makes it
// reread TZ. Both mktime in Local and the code under test then see the pinned zone.
void PinZone(const char* zone) {
    qputenv("TZ", zone);
    tzset();
}

// Builds a summary with only the fields the criteria read. Qt text is stored as UTF-16, the
// attachment flag as 1 or 0, and the class is fixed to IPM.Note, which rowImages then overwrites.
MessageSummary Summary(QString from, QString to, QString subject, bool attachments = false) {
    MessageSummary s;
    s.m_strFrom = from.toStdU16String();
    s.m_strTo = to.toStdU16String();
    s.m_strSubject = subject.toStdU16String();
    s.m_bHasAttachments = attachments ? 1 : 0;
    s.m_strMessageClass = u"IPM.Note";
    return s;
}

// A FILETIME of a local wall-clock time in the pinned zone; isdst picks one of the two
// instants of a repeated hour (-1: let the zone decide).
std::int64_t Local(int y, int mo, int d, int h, int mi, int isdst = -1) {
    // Zero-initialised, so seconds and the other unset fields are 0; every instant from here falls
    // on a whole minute.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_isdst = isdst;
    // mktime reads the fields as local time in the pinned zone. The result is converted to
    // FILETIME ticks of 100 ns, so one second is 10,000,000 ticks.
    return static_cast<std::int64_t>(UnixSecondsToFileTime(mktime(&tm)));
}

}  // namespace

// Each test builds criteria or rows directly, with no scan, and compares the matcher's or the
// model's answer.
class SearchCriteriaTest : public QObject {
    Q_OBJECT
private slots:
    // Pinned once for every test, because the date rows' expected answers hold only for Berlin's
    // offsets and its autumn change.
    void initTestCase() { PinZone("Europe/Berlin"); }

    // Each row gives only the criteria. The message they are matched against is the same in every
    // row and is built in textCriteria.
    void textCriteria_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<bool>("attachments");
        QTest::addColumn<bool>("match");
        // The message: From "John Smith", To "Anna MÜLLER; Bob", Subject "Fwd: re: Lunch
        // in der Straße", with an attachment.
        QTest::newRow("prefix of subject") << "" << "" << "fwd" << false << true;
        // "RE:" sits in the middle of "Fwd: re: Lunch", so this row needs both an inner match and
        // case folding.
        QTest::newRow("inner, other case") << "" << "" << "RE:" << false << true;
        QTest::newRow("surname in upper case") << "SMITH" << "" << "" << false << true;
        QTest::newRow("umlaut, other case") << "" << QString::fromUtf16(u"m\u00FCller") << "" << false << true;
        // Expects folding to turn ß into SS, so "STRASSE" is found in "Straße".
        QTest::newRow("sharp s as SS") << "" << "" << "STRASSE" << false << true;
        QTest::newRow("all three") << "john" << "bob" << "lunch" << true << true;
        QTest::newRow("from not found") << "Smyth" << "" << "" << false << false;
        // "John" appears only in From; each text criterion is checked against its own field alone.
        QTest::newRow("to holds no sender") << "" << "John" << "" << false << false;
        // Criteria combine with AND: two matches and one miss give no match.
        QTest::newRow("one of three fails") << "john" << "bob" << "dinner" << false << false;
        QTest::newRow("attachments alone") << "" << "" << "" << true << true;
    }
    void textCriteria() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, subject);
        QFETCH(bool, attachments);
        QFETCH(bool, match);
        // Both date bounds are left empty, so only text and the attachment flag decide.
        const CSearchCriteria c = MakeSearchCriteria(from, to, subject, attachments, {}, {});
        const MessageSummary s = Summary("John Smith", QString::fromUtf16(u"Anna M\u00DCLLER; Bob"),
                                         QString::fromUtf16(u"Fwd: re: Lunch in der Stra\u00DFe"), true);
        QCOMPARE(MatchesSummary(c, s), match);
    }

    // The subject criterion matches whether "re:" comes first, comes in the middle, or is missing.
    void subjectRowsOfTheEdgeCaseList() {
        const CSearchCriteria c = MakeSearchCriteria("", "", "re:", false, {}, {});
        QVERIFY(MatchesSummary(c, Summary("", "", "RE: Lunch")));
        QVERIFY(MatchesSummary(c, Summary("", "", "Fwd: re: Lunch")));
        QVERIFY(!MatchesSummary(c, Summary("", "", "Lunch")));
        // The attachment criterion wants the flag; no flag, no match.
        const CSearchCriteria a = MakeSearchCriteria("", "", "", true, {}, {});
        QVERIFY(!MatchesSummary(a, Summary("x", "y", "z", false)));
    }

    // Any date, or any text at all, makes the criteria non-empty. A single space counts, so text
    // is not trimmed here.
    void emptyCriteria() {
        QVERIFY(MakeSearchCriteria("", "", "", false, {}, {}).IsEmpty());
        QVERIFY(!MakeSearchCriteria("", "", "", false, QDate(2020, 1, 1), {}).IsEmpty());
        QVERIFY(!MakeSearchCriteria("", "", "", false, {}, QDate(2020, 1, 1)).IsEmpty());
        QVERIFY(!MakeSearchCriteria(" ", "", "", false, {}, {}).IsEmpty());
    }

    void dateCriteria_data() {
        QTest::addColumn<QDate>("before");
        QTest::addColumn<QDate>("after");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<bool>("match");
        const QDate none;
        const QDate d(2021, 3, 10);
        // 590000000 ticks are 59 s, so this is 23:59:59 on 9 March, the last whole second before
        // 10 March begins locally.
        QTest::newRow("before: last second of the day before") << d << none << qint64(Local(2021, 3, 9, 23, 59) + 590000000) << true;
        // "Before" is strict: local midnight of the day itself is already too late.
        QTest::newRow("before: start of the day itself") << d << none << qint64(Local(2021, 3, 10, 0, 0)) << false;
        QTest::newRow("before: 23:30 of the day") << d << none << qint64(Local(2021, 3, 10, 23, 30)) << false;
        // "After d" means from the start of the next day, so any time on d itself, even 23:30,
        // fails.
        QTest::newRow("after: 23:30 of the day") << none << d << qint64(Local(2021, 3, 10, 23, 30)) << false;
        QTest::newRow("after: start of the next day") << none << d << qint64(Local(2021, 3, 11, 0, 0)) << true;
        QTest::newRow("after: start of the day itself") << none << d << qint64(Local(2021, 3, 10, 0, 0)) << false;
        // The day of a message is its local day: 23:30 on a summer evening is 21:30 UTC.
        QTest::newRow("after the day before: 23:30 summer") << none << QDate(2021, 7, 9) << qint64(Local(2021, 7, 10, 23, 30)) << true;
        QTest::newRow("before the next day: 23:30 summer") << QDate(2021, 7, 11) << none << qint64(Local(2021, 7, 10, 23, 30)) << true;
        // 31 October 2021: 02:30 local happens twice (CEST, then CET). Both instants lie
        // within the day, whichever one the message has.
        for (int isdst : {1, 0}) {
            // With isdst 1 the instant is the CEST one (00:30 UTC); with 0 it is the CET one
            // (01:30 UTC). The local day runs from 30 October 22:00 UTC to 31 October 23:00 UTC,
            // which covers both.
            const QByteArray tag = isdst ? "repeated hour, first" : "repeated hour, second";
            QTest::newRow(tag + ": after the day before") << none << QDate(2021, 10, 30) << qint64(Local(2021, 10, 31, 2, 30, isdst)) << true;
            QTest::newRow(tag + ": before the next day") << QDate(2021, 11, 1) << none << qint64(Local(2021, 10, 31, 2, 30, isdst)) << true;
            QTest::newRow(tag + ": not after its own day") << none << QDate(2021, 10, 31) << qint64(Local(2021, 10, 31, 2, 30, isdst)) << false;
            QTest::newRow(tag + ": not before its own day") << QDate(2021, 10, 31) << none << qint64(Local(2021, 10, 31, 2, 30, isdst)) << false;
        }
        // With both bounds set, the time must lie from 10 March up to the start of 12 March.
        QTest::newRow("both: inside the window") << QDate(2021, 3, 12) << QDate(2021, 3, 9) << qint64(Local(2021, 3, 10, 8, 0)) << true;
        // "After 10 March" starts on 11 March, so 08:00 on the 10th falls outside.
        QTest::newRow("both: on the after day") << QDate(2021, 3, 12) << QDate(2021, 3, 10) << qint64(Local(2021, 3, 10, 8, 0)) << false;
    }
    void dateCriteria() {
        QFETCH(QDate, before);
        QFETCH(QDate, after);
        QFETCH(qint64, time);
        QFETCH(bool, match);
        // A null QDate in the data stands for "no bound" and becomes nullopt.
        const auto c = MakeSearchCriteria("", "", "", false, before.isNull() ? std::nullopt : std::optional(before),
                                          after.isNull() ? std::nullopt : std::optional(after));
        QCOMPARE(MatchesTime(c, time), match);
    }

    void boundariesAreLocalMidnightsAsInstants() {
        // Berlin is UTC+1 in winter, UTC+2 in summer.
        QCOMPARE(StartOfLocalDay(QDate(2021, 1, 15)), std::optional<std::int64_t>(std::int64_t(qvuitest::Utc(2021, 1, 14, 23, 0))));
        QCOMPARE(StartOfLocalDay(QDate(2021, 7, 15)), std::optional<std::int64_t>(std::int64_t(qvuitest::Utc(2021, 7, 14, 22, 0))));
        // Where a zone skips midnight, the day starts at its first instant (01:00 local).
        PinZone("America/Sao_Paulo");
        // On this day the clocks jump from 00:00 to 01:00 at UTC-2, so the first local instant is
        // 01:00, which is 03:00 UTC.
        QCOMPARE(StartOfLocalDay(QDate(2018, 11, 4)), std::optional<std::int64_t>(std::int64_t(qvuitest::Utc(2018, 11, 4, 3, 0))));
        // The zone is process-wide, so Berlin is restored for the tests that run after this one.
        PinZone("Europe/Berlin");
        // A null date has no start of day.
        QVERIFY(!StartOfLocalDay(QDate()).has_value());
    }

    // Even bounds as wide as 1700 and 2100 reject a message that has no time.
    void messageWithoutTimeMatchesNoDateCriterion() {
        const auto before = MakeSearchCriteria("", "", "", false, QDate(2100, 1, 1), {});
        const auto after = MakeSearchCriteria("", "", "", false, {}, QDate(1700, 1, 1));
        QVERIFY(!MatchesTime(before, std::nullopt));
        QVERIFY(!MatchesTime(after, std::nullopt));
        // A search without dates does not ask for a time.
        QVERIFY(MatchesTime(MakeSearchCriteria("x", "", "", false, {}, {}), std::nullopt));
    }

    // The time is read as a little-endian 64-bit FILETIME. The envelope's delivery time is used
    // when it is present; otherwise the record's creation time is used.
    void messageTimeSources() {
        std::uint8_t delivery[8], creation[8], huge[8];
        PutLe<std::uint64_t>(delivery, qvuitest::Utc(2020, 5, 1, 10, 0));
        PutLe<std::uint64_t>(creation, qvuitest::Utc(2019, 1, 1, 10, 0));
        // The largest signed 64-bit value is out of calendar range, so it yields no time rather
        // than a wrapped one.
        PutLe<std::uint64_t>(huge, 0x7FFFFFFFFFFFFFFFull);
        MessageEnvelope env{};
        MessageRecord msg{};
        msg.pCreationTime = creation;
        QCOMPARE(MessageTime(msg), std::optional<std::int64_t>(std::int64_t(qvuitest::Utc(2019, 1, 1, 10, 0))));
        msg.pEnvelope = &env;  // an envelope without a delivery time: still the creation time
        QCOMPARE(MessageTime(msg), std::optional<std::int64_t>(std::int64_t(qvuitest::Utc(2019, 1, 1, 10, 0))));
        env.pDeliveryTime = delivery;
        QCOMPARE(MessageTime(msg), std::optional<std::int64_t>(std::int64_t(qvuitest::Utc(2020, 5, 1, 10, 0))));
        env.pDeliveryTime = huge;  // no date a calendar has
        QVERIFY(!MessageTime(msg).has_value());
        env.pDeliveryTime = nullptr;
        // With neither source present, there is no time.
        msg.pCreationTime = nullptr;
        QVERIFY(!MessageTime(msg).has_value());
    }

    // Importance text is matched regardless of case, and only High and Normal get an image (-1
    // means none). The class lookup also ignores case, and classes with no entry get type image 1.
    void rowImages_data() {
        QTest::addColumn<QString>("importance");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<bool>("attachments");
        QTest::addColumn<int>("importanceImage");
        QTest::addColumn<int>("typeImage");
        QTest::addColumn<int>("attachmentImage");
        QTest::newRow("high mail with attachment") << "High" << "IPM.Note" << true << kIconImportanceHigh << 38 << kIconAttachment;
        QTest::newRow("normal in other case") << "NORMAL" << "ipm.contact" << false << kIconImportanceNormal << 10 << -1;
        QTest::newRow("low: no image") << "LOW" << "IPM.Appointment" << false << -1 << 20 << -1;
        QTest::newRow("task keeps image 1") << "Normal" << "IPM.Task" << false << kIconImportanceNormal << 1 << -1;
        QTest::newRow("class of no row") << "" << "X.Custom" << false << -1 << 1 << -1;
        QTest::newRow("pattern compared literally") << "" << "IPM.Sharing.Foo" << false << -1 << 1 << -1;
    }
    void rowImages() {
        QFETCH(QString, importance);
        QFETCH(QString, cls);
        QFETCH(bool, attachments);
        QFETCH(int, importanceImage);
        QFETCH(int, typeImage);
        QFETCH(int, attachmentImage);
        MessageSummary s = Summary("Ann", "Bob", "Hi", attachments);
        s.m_strImportance = importance.toStdU16String();
        s.m_strMessageClass = cls.toStdU16String();
        s.m_strDeliveryTime = u"2011-03-04 T 17:05:09";
        // 7 is the row's datum and "Inbox" its folder text; only the images are checked first,
        // then the same row is added to a model.
        const CSearchRow row = MakeSearchRow(s, 7, "Inbox");
        QCOMPARE(row.importanceImage, importanceImage);
        QCOMPARE(row.typeImage, typeImage);
        QCOMPARE(row.attachmentImage, attachmentImage);

        CSearchResultModel model;
        // The tester watches the model's signals and index rules while AddRows runs and reports
        // any breach as a QtTest failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.AddRows({row});
        QCOMPARE(model.columnCount(), 7);
        QCOMPARE(model.index(0, kSearchColImportance).data(kSearchImageRole).toInt(), importanceImage);
        // A decoration is given only when the row has an image index of 0 or more.
        QCOMPARE(model.index(0, kSearchColImportance).data(Qt::DecorationRole).isValid(), importanceImage >= 0);
        QCOMPARE(model.index(0, kSearchColType).data(kSearchImageRole).toInt(), typeImage);
        // The attachment column's decoration follows the summary's flag itself.
        QCOMPARE(model.index(0, kSearchColAttachment).data(Qt::DecorationRole).isValid(), attachments);
        const QStringList texts{model.index(0, kSearchColFrom).data().toString(), model.index(0, kSearchColSubject).data().toString(),
                                model.index(0, kSearchColDateTime).data().toString(), model.index(0, kSearchColFolder).data().toString()};
        // The delivery time is shown exactly as stored, with no reformatting.
        QCOMPARE(texts, QStringList({"Ann", "Hi", "2011-03-04 T 17:05:09", "Inbox"}));
        QVERIFY(!model.index(0, kSearchColType).data(Qt::DisplayRole).isValid());  // no type text
    }

    // Columns 0 to 2 carry header images (1, 0, 2) and no title; columns 3 to 6 carry titles.
    void headerAndDatum() {
        CSearchResultModel model;
        QCOMPARE(model.headerData(0, Qt::Horizontal, kSearchImageRole).toInt(), 1);
        QCOMPARE(model.headerData(1, Qt::Horizontal, kSearchImageRole).toInt(), 0);
        QCOMPARE(model.headerData(2, Qt::Horizontal, kSearchImageRole).toInt(), 2);
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());
        QStringList titles;
        for (int c = 3; c < 7; ++c) titles << model.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(titles, QStringList({"From", "Subject", "Date/Time", "Folder"}));
        QList<int> widths;
        for (int c = 0; c < 7; ++c) widths << SearchColumnWidth(c);
        // Widths are in the column order above: three narrow image columns, then the four text
        // columns.
        QCOMPARE(widths, QList<int>({24, 24, 24, 300, 300, 100, 250}));
        // A node number or hit index beyond 32 bits stays whole.
        const std::int64_t big = (std::int64_t(1) << 32) + 5;
        model.AddRows({MakeSearchRow(Summary("a", "b", "c"), big, "Inbox")});
        // The datum is checked both through the model role and on the stored row itself.
        QCOMPARE(model.index(0, 3).data(kSearchDatumRole).toLongLong(), big);
        QCOMPARE(model.Row(0)->item.datum, big);
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_MAIN(SearchCriteriaTest)
#include "search_criteria_test.moc"
