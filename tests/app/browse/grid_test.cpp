// Room tests/app/browse/: tests of the folder pane, grid and listing.
// The item grid: the message-class table, the importance icons, rows built from summaries,
// numbering, typed sorting, the filter row, and that a click names the row the user
// clicked whatever the sort and filter.
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QtTest>

#include "app/browse/grid_ctrl.h"
#include "app/browse/message_class_table.h"
#include "app/browse/pane_icons.h"
#include "reader/messaging/message_summary.h"

using namespace qv;
using namespace qv::ui;

namespace {

// Builds a summary with only the fields the grid reads; the class defaults to IPM.Note and the
// importance to Normal, so most tests need only give sender, subject and time.
MessageSummary Summary(const char16_t* from, const char16_t* subject, const char16_t* time,
                       const char16_t* cls = u"IPM.Note", const char16_t* importance = u"Normal",
                       bool attachments = false) {
    MessageSummary s;
    s.m_strFrom = from;
    s.m_strSubject = subject;
    s.m_strDeliveryTime = time;
    s.m_strMessageClass = cls;
    s.m_strImportance = importance;
    // The attachment flag is stored as the integer 1 or 0, not as a bool.
    s.m_bHasAttachments = attachments ? 1 : 0;
    return s;
}

// Rows whose subjects, times and senders sort differently from their order of appending.
void Fill(CCorvaneGridCtrl& grid) {
    // The ids these rows get are 0 to 3 and their datums 100 to 103. Sorted by subject they read a
    // (id 2), b (id 0), C (id 1), d (id 3); by time N/A (id 1), 2009 (id 2), 2011 09:00 (id 3),
    // 2011 17:05 (id 0); two rows share the sender Alice.
    grid.AddRow(MakeGridRow(Summary(u"carol", u"b subject", u"2011-03-04 T 17:05:09"), 100));
    grid.AddRow(MakeGridRow(Summary(u"Alice", u"C subject", u"N/A"), 101));
    grid.AddRow(MakeGridRow(Summary(u"bob", u"a subject", u"2009-12-31 T 23:59:59"), 102));
    grid.AddRow(MakeGridRow(Summary(u"Alice", u"d subject", u"2011-03-04 T 09:00:00"), 103));
}

// Reads the display text of one column row by row in the model's own order, so on a proxy it gives
// the rows as sorted and filtered.
QStringList Column(const QAbstractItemModel& m, int column) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, column).data().toString();
    return out;
}

}  // namespace

class GridTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a class string, the type text and the icon index the grid should show for it;
    // an empty type with icon -1 means the class is not in the table, and the empty class is
    // treated as IPM.Note.
    void messageClassTable_data() {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("icon");
        const struct { const char* cls; const char* type; int icon; } rows[] = {
            {"IPM.Task", "Task", 0}, {"IPM.TaskRequest.Update", "Task", 1},
            {"IPM.TaskRequest", "Task", 2}, {"IPM.TaskRequest.Decline", "Task", 3},
            {"IPM.TaskRequest.Accept", "Task", 4}, {"IPM.TaskRequest.*", "Task", 5},
            {"IPM.StickyNote", "Email", 7}, {"IPM.Activity", "Journal", 8},
            {"IPM.DistList", "Email", 9}, {"IPM.Contact", "Contact", 10},
            {"IPM.Schedule.Meeting", "Calendar", 11},
            {"IPM.Schedule.Meeting.Notification", "Calendar", 12},
            {"IPM.Schedule.Meeting.Resp.*", "Calendar", 13},
            {"IPM.Schedule.Meeting.Resp.Tent", "Calendar", 14},
            {"IPM.Schedule.Meeting.Resp.Pos", "Calendar", 15},
            {"IPM.Schedule.Meeting.Resp.Neg", "Calendar", 16},
            {"IPM.Schedule.Meeting.Request", "Calendar", 17},
            {"IPM.Schedule.Meeting.Canceled", "Calendar", 18},
            {"IPM.Schedule.Meeting.*", "Calendar", 19}, {"IPM.Appointment", "Calendar", 20},
            {"IPM.Note.my custem email", "Email", 22}, {"IPM.Sharing.*", "Email", 23},
            {"IPM.Sharing", "Email", 24}, {"IPM.Document", "Email", 25},
            {"IPM.OLE.Class", "Email", 26}, {"IPM.Outlook.Recall", "Email", 27},
            {"IPM.Remote", "Email", 28}, {"IPM.Resend", "Email", 29},
            {"IPM.Note.SMIME.MultipartSigned", "Email", 30}, {"IPM.Note.SMIME", "Email", 31},
            {"IPM.Note.Mobile.MMS", "Email", 32}, {"IPM.Note.Mobile.SMS", "Email", 33},
            {"IPM.Note.Microsoft.Fax", "Email", 34}, {"IPM.Note.Microsoft.Voicemail", "Email", 35},
            {"IPM.Note", "Email", 38}, {"", "Email", 38}, {"IPM.Note.Secure.Sign", "Email", 39},
            {"IPM.Note.Secure", "Email", 40}, {"IPM.Report", "Email", 41},
            {"IPM.Note.Rules.ReplyTemplate.Microsoft", "Email", 42},
            {"IPM.Recall.Report", "Email", 43},
            {"IPM.Note.Rules.Oof.Template.Microsoft", "Email", 44},
            {"IPM.Note.IMC.Notification", "Email", 45}, {"IPM", "Email", 46},
            {"IPM.Post", "Email", 47}, {"REPORT.IPM.*", "Email", 48}, {"IPM.Post.Rss", "Email", 49},
            // Letters A to Z compared without regard to case.
            {"ipm.note", "Email", 38}, {"IPM.NOTE", "Email", 38},
            {"ipm.schedule.meeting.resp.pos", "Calendar", 15},
            // Whole strings only: a class that starts like an entry, or extends it.
            {"IPM.TaskRequest.Forward", "", -1}, {"IPM.Note.Extra", "", -1},
            {"IPM.Schedule.Meeting.Resp.Maybe", "", -1}, {"REPORT.IPM.Note.NDR", "", -1},
            {"IPM.Note ", "", -1}, {"IPM.No", "", -1}, {"X", "", -1},
            // Only A to Z fold: a dotted capital I is no I.
            {"\u0130PM.Note", "", -1},
        };
        // The row name is the class itself, with a readable label put in for the empty class.
        for (const auto& r : rows)
            QTest::newRow(*r.cls ? r.cls : "(empty class)")
                << QString::fromUtf8(r.cls) << QString(r.type) << r.icon;
    }
    void messageClassTable() {
        QFETCH(QString, cls);
        QFETCH(QString, type);
        QFETCH(int, icon);
        const auto row = LookupMessageClass(cls.toStdU16String());
        // The lookup must find a class exactly when the expected icon is 0 or above.
        QCOMPARE(row.has_value(), icon >= 0);
        // The grid row shows the same: an unknown class leaves the cell empty, no icon.
        const CGridRow g = MakeGridRow(Summary(u"f", u"s", u"", reinterpret_cast<const char16_t*>(cls.utf16())), 0);
        QCOMPARE(g.cells[kColItemType].text, type);
        QCOMPARE(g.cells[kColItemType].icon, icon);
    }

    // Only High and Normal are matched, case ignored and as whole strings; LOW, empty, a trailing
    // blank and unknown text all get icon 58.
    void importanceIcons_data() {
        QTest::addColumn<QString>("importance");
        QTest::addColumn<int>("icon");
        QTest::newRow("High") << "High" << 53;
        QTest::newRow("HIGH") << "HIGH" << 53;
        QTest::newRow("Normal") << "Normal" << 54;
        QTest::newRow("normal") << "normal" << 54;
        QTest::newRow("LOW") << "LOW" << 58;
        QTest::newRow("none") << "" << 58;
        QTest::newRow("High with blank") << "High " << 58;
        QTest::newRow("unknown") << "unknown" << 58;
    }
    void importanceIcons() {
        QFETCH(QString, importance);
        QFETCH(int, icon);
        const CGridRow g = MakeGridRow(
            Summary(u"f", u"s", u"", u"IPM.Note", reinterpret_cast<const char16_t*>(importance.utf16())), 0);
        // The importance icon sits on the number cell, not on a column of its own.
        QCOMPARE(g.cells[kColNumber].icon, icon);
        // Each icon index the grid hands out must have a real image behind it.
        QVERIFY(!GridCellIcon(icon).isNull());
    }

    void rowFromASummary() {
        const CGridRow g = MakeGridRow(
            Summary(u"Ann <ann@example.org>", u"Hello", u"2011-03-04 T 17:05:09", u"IPM.Contact",
                    u"High", true),
            42);
        QCOMPARE(g.cells[kColAttachment].text, QString("Yes"));
        QCOMPARE(g.cells[kColAttachment].icon, kIconAttachment);
        QCOMPARE(g.cells[kColFrom].text, QString("Ann <ann@example.org>"));
        QCOMPARE(g.cells[kColSubject].text, QString("Hello"));
        QCOMPARE(g.cells[kColDateTime].text, QString("2011-03-04 T 17:05:09"));
        // The key is the time's digits in order, year to second, so 2011-03-04 T 17:05:09 becomes
        // 20110304170509 and integer order is time order.
        QCOMPARE(g.timeKey, 20110304170509);
        QCOMPARE(g.datum, 42);
        // Without attachments the cell has no text and icon -1; an N/A time is shown as given but
        // gets key -1.
        const CGridRow none = MakeGridRow(Summary(u"", u"", u"N/A"), 7);
        QCOMPARE(none.cells[kColAttachment].text, QString());
        QCOMPARE(none.cells[kColAttachment].icon, -1);
        QCOMPARE(none.cells[kColDateTime].text, QString("N/A"));
        QCOMPARE(none.timeKey, -1);
        // Any text not in the exact "date T time" form, including a missing blank around T or a
        // non-digit, gets key -1.
        for (const char* bad : {"", "Invalid DateTime", "2011-03-04T17:05:09", "2011-03-04 T 17:05:0x"})
            QCOMPARE(GridTimeKey(QString(bad)), -1);
    }

    void numbersRestartAfterEmptying() {
        CGridModel model;
        // The tester checks every change signal the model sends and fails the test on any
        // inconsistency.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // AddRow returns the new row's id, here 0, 1 and 2 in order of appending.
        for (int i = 0; i < 3; ++i) QCOMPARE(model.AddRow(MakeGridRow(Summary(u"f", u"s", u""), 10 + i)), i);
        QCOMPARE(Column(model, kColNumber), QStringList({"1", "2", "3"}));
        // The number is shown as text, so sorting it as numbers needs a key of its own.
        QCOMPARE(model.index(2, kColNumber).data(Qt::DisplayRole).typeId(), QMetaType::QString);
        // Emptying the model resets ids and numbering; RowById then has nothing to return.
        model.RemoveAll();
        QCOMPARE(model.RowCount(), 0);
        QCOMPARE(model.RowById(0), nullptr);
        std::vector<CGridRow> batch;
        for (int i = 0; i < 2; ++i) batch.push_back(MakeGridRow(Summary(u"f", u"s", u""), 20 + i));
        // A batch followed by a single row continues one numbering from 1 and one run of ids from
        // 0.
        model.AddRows(std::move(batch));
        model.AddRow(MakeGridRow(Summary(u"f", u"s", u""), 30));
        QCOMPARE(Column(model, kColNumber), QStringList({"1", "2", "3"}));
        QCOMPARE(model.DatumById(0), std::optional<std::int64_t>(20));
        QCOMPARE(model.DatumById(2), std::optional<std::int64_t>(30));
        // Ids past the end and negative ids both give no datum.
        QCOMPARE(model.DatumById(3), std::nullopt);
        QCOMPARE(model.DatumById(-1), std::nullopt);
    }

    void numberColumnFitsIconAndNumber() {
        CCorvaneGridCtrl grid;
        QHeaderView* header = grid.View()->horizontalHeader();
        const QFontMetrics fm(grid.View()->font());
        // The least width a number cell needs: the icon plus the text of its number.
        const auto room = [&](const QString& number) {
            return grid.View()->iconSize().width() + fm.horizontalAdvance(number);
        };
        grid.AddRow(MakeGridRow(Summary(u"f", u"s", u""), 0));
        const int one = header->sectionSize(kColNumber);
        QVERIFY2(one > room("1"), qPrintable(QString::number(one)));
        std::vector<CGridRow> batch;
        // With the row added above this makes 1234 rows, so the widest number shown is "1234".
        for (int i = 0; i < 1233; ++i) batch.push_back(MakeGridRow(Summary(u"f", u"s", u""), i));
        grid.AddRows(std::move(batch));
        QVERIFY(header->sectionSize(kColNumber) > room("1234"));
        QVERIFY(header->sectionSize(kColNumber) > one);
        // The width grows with the numbers but the user still cannot drag it.
        QCOMPARE(header->sectionResizeMode(kColNumber), QHeaderView::Fixed);
        grid.RemoveAll();
        // Emptying the grid returns the column to its starting width of 20.
        QCOMPARE(header->sectionSize(kColNumber), 20);
    }

    void sortsByTypedKeysAndFilters() {
        CCorvaneGridCtrl grid;
        QAbstractItemModelTester sourceTester(grid.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester proxyTester(grid.Proxy(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        Fill(grid);
        // Twelve rows in all, numbered 1 to 12, so sorting the numbers as text would put "9" above
        // "12".
        for (int i = 0; i < 8; ++i) grid.AddRow(MakeGridRow(Summary(u"z", u"z", u""), 200 + i));
        CGridFilterProxy& proxy = *grid.Proxy();
        // The number column as numbers: 12 after 9, 10 and 11.
        proxy.sort(kColNumber, Qt::DescendingOrder);
        QCOMPARE(Column(proxy, kColNumber).mid(0, 4), QStringList({"12", "11", "10", "9"}));
        // Times as times; "N/A" and empty before every real time; ties keep the append order.
        proxy.sort(kColDateTime, Qt::AscendingOrder);
        // Nine of the twelve rows have no real time and come first; the last three are in time
        // order.
        QCOMPARE(Column(proxy, kColFrom).mid(9), QStringList({"bob", "Alice", "carol"}));
        // Among the untimed rows, Alice (appended second) comes before the eight z rows appended
        // after her.
        QCOMPARE(Column(proxy, kColFrom).mid(0, 2), QStringList({"Alice", "z"}));
        proxy.sort(kColSubject, Qt::AscendingOrder);
        // Subjects compare with case ignored, so C falls between b and d.
        QCOMPARE(Column(proxy, kColSubject).mid(0, 4), QStringList({"a subject", "b subject", "C subject", "d subject"}));
        // Filter: the typed text anywhere in the cell, case ignored; all filters at once.
        proxy.SetColumnFilter(kColFrom, "ALI");
        QCOMPARE(Column(proxy, kColSubject), QStringList({"C subject", "d subject"}));
        // Both filters apply together, and only Alice's d row has a 2011 time; her C row is N/A.
        proxy.SetColumnFilter(kColDateTime, "2011");
        QCOMPARE(Column(proxy, kColSubject), QStringList({"d subject"}));
        proxy.SetColumnFilter(kColNumber, "1");  // no filter box there: ignored
        QCOMPARE(proxy.rowCount(), 1);
        // Clearing the proxy's filters brings back all twelve rows.
        proxy.ClearFilters();
        QCOMPARE(proxy.rowCount(), 12);
    }

    void timesSortAsTimes() {
        CGridModel model;
        CGridFilterProxy proxy;
        proxy.setSourceModel(&model);
        for (const char16_t* t : {u"2011-03-04 T 17:05:09", u"N/A", u"2009-12-31 T 23:59:59", u"",
                                  u"2011-03-04 T 09:00:00"})
            model.AddRow(MakeGridRow(Summary(u"f", u"s", t), 0));
        // N/A and the empty time both have key -1, so they tie and keep their append order ahead
        // of the real times.
        proxy.sort(kColDateTime, Qt::AscendingOrder);
        QCOMPARE(Column(proxy, kColDateTime),
                 QStringList({"N/A", "", "2009-12-31 T 23:59:59", "2011-03-04 T 09:00:00",
                              "2011-03-04 T 17:05:09"}));
        proxy.sort(kColDateTime, Qt::DescendingOrder);
        QCOMPARE(Column(proxy, kColDateTime).first(), QString("2011-03-04 T 17:05:09"));
        // Equal keys keep the order of appending in either direction.
        QCOMPARE(Column(proxy, kColDateTime).mid(3), QStringList({"N/A", ""}));
    }

    void columnsAndFilterBoxes() {
        CCorvaneGridCtrl grid;
        QHeaderView* header = grid.View()->horizontalHeader();
        // Three fixed columns of 20, then From at 150 and Subject and Date/Time at 200.
        const int widths[] = {20, 20, 20, 150, 200, 200};
        for (int c = 0; c < kGridColumnCount; ++c) {
            QCOMPARE(header->sectionSize(c), widths[c]);
            QCOMPARE(header->sectionResizeMode(c), c <= 2 ? QHeaderView::Fixed : QHeaderView::Interactive);
            // Only From, Subject and Date/Time (columns 3 and up) have filter boxes.
            QCOMPARE(grid.FilterEdit(c) != nullptr, c >= 3);
            // Titles come from kGridTitleRole rather than the display role.
            QCOMPARE(grid.Model()->headerData(c, Qt::Horizontal, kGridTitleRole).toString(),
                     QStringList({"S.No.", "Item Type", "Attachment", "From", "Subject", "Date/Time"})[c]);
        }
        QCOMPARE(grid.FilterEdit(kColSubject)->placeholderText(), QString("<Filter>"));
        QCOMPARE(grid.View()->verticalHeader()->width(), 30);
        QCOMPARE(grid.View()->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(grid.View()->selectionBehavior(), QAbstractItemView::SelectRows);
        // Typing in a box filters.
        Fill(grid);
        // Keys are typed one by one and the filter follows the typing; "D SUB" matches "d subject"
        // with case ignored.
        QTest::keyClicks(grid.FilterEdit(kColSubject), "D SUB");
        QCOMPARE(grid.Proxy()->rowCount(), 1);
    }

    void htmlTableOfTheRowsAsShown() {
        CCorvaneGridCtrl grid;
        grid.AddRow(MakeGridRow(Summary(u"Ann <ann@example.org>", u"R&D <b>", u"N/A", u"IPM.Note",
                                        u"High", true), 0));
        grid.AddRow(MakeGridRow(Summary(u"", u"a", u"", u"X.Unknown"), 1));
        // Sorted by subject, "a" comes before "R&D <b>", so the export puts row number 2 first: it
        // follows the rows as shown, while each row keeps its number.
        grid.Proxy()->sort(kColSubject, Qt::AscendingOrder);
        QString html = grid.ExportToHtml();
        // Line breaks are removed so the comparison is over the cells alone.
        html.remove(QStringLiteral("\r\n"));
        // Empty cells become &nbsp;, the characters &, < and > are escaped, and the unknown class
        // X.Unknown leaves Item Type empty.
        QCOMPARE(html, QString("<TABLE BORDER=1>"
                               "<TR><TH>S.No.</TH><TH>Item Type</TH><TH>Attachment</TH><TH>From</TH>"
                               "<TH>Subject</TH><TH>Date/Time</TH></TR>"
                               "<TR><TD>2</TD><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>a</TD>"
                               "<TD>&nbsp;</TD></TR>"
                               "<TR><TD>1</TD><TD>Email</TD><TD>Yes</TD><TD>Ann &lt;ann@example.org&gt;</TD>"
                               "<TD>R&amp;D &lt;b&gt;</TD><TD>N/A</TD></TR>"
                               "</TABLE>"));
        // Only the Ann row contains "R&", and the export leaves out rows the filter hides.
        grid.FilterEdit(kColSubject)->setText("R&");
        QCOMPARE(grid.ExportToHtml().count("<TR>"), 2);  // the header and the one row shown
    }

    void clickGivesTheClickedRowAfterSortAndFilter() {
        CCorvaneGridCtrl grid;
        grid.resize(900, 400);
        grid.show();
        // Clicks are only reliable once the window is shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        Fill(grid);
        QSignalSpy preview(&grid, &CCorvaneGridCtrl::PreviewItem);
        QSignalSpy right(&grid, &CCorvaneGridCtrl::ItemRightClick);
        QTableView* view = grid.View();
        QHeaderView* header = view->horizontalHeader();
        // The centre of a header section in the header viewport's coordinates.
        auto headerPoint = [&](int column) {
            return QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                          header->height() / 2);
        };
        // The centre of the subject cell of a shown (proxy) row, in the view viewport's
        // coordinates.
        auto rowPoint = [&](int proxyRow) {
            return view->visualRect(grid.Proxy()->index(proxyRow, kColSubject)).center();
        };
        // Finds a row's id by scanning ids in append order; -2 when no row has that subject, a
        // value no row id takes.
        auto idOfSubject = [&](const QString& subject) {
            for (int id = 0; id < grid.GetRowCount(); ++id)
                if (grid.GetRowById(id)->cells[kColSubject].text == subject) return id;
            return -2;
        };

        // A header click sorts and sends nothing; a second one reverses.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, headerPoint(kColSubject));
        // After two clicks the subject sort is descending, so d comes first.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, headerPoint(kColSubject));
        QCOMPARE(preview.count(), 0);
        QCOMPARE(grid.Proxy()->index(0, kColSubject).data().toString(), QString("d subject"));

        // On screen: d, C, b, a; appended: b, C, a, d.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowPoint(2));  // "b subject"
        QCOMPARE(preview.count(), 1);
        QCOMPARE(preview.takeFirst().at(0).toInt(), idOfSubject("b subject"));
        // The id leads back to the datum the row was built with, 100 for b.
        QCOMPARE(grid.GetRowDatum(idOfSubject("b subject")), std::optional<std::int64_t>(100));
        // A click selects the whole row, and only that row.
        QCOMPARE(view->selectionModel()->selectedRows().size(), 1);

        // With the Alice filter the shown rows are d then C, still in descending subject order.
        grid.FilterEdit(kColFrom)->setText("alice");
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowPoint(0));  // "d subject"
        QCOMPARE(preview.takeFirst().at(0).toInt(), idOfSubject("d subject"));
        // A right click reports through its own signal and sends no preview.
        QTest::mouseClick(view->viewport(), Qt::RightButton, {}, rowPoint(1));
        QCOMPARE(right.count(), 1);
        QCOMPARE(right.takeFirst().at(0).toInt(), idOfSubject("C subject"));
        QCOMPARE(preview.count(), 0);

        // Below the last row: nothing.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(50, view->viewport()->height() - 3));
        QTest::mouseClick(view->viewport(), Qt::RightButton, {}, QPoint(50, view->viewport()->height() - 3));
        QCOMPARE(preview.count(), 0);
        QCOMPARE(right.count(), 0);
    }

    // The keys that move the current row tell which row it now is (by its identifier,
    // whatever the sort); keys that leave it where it is, and a row made current by the
    // program, tell nothing.
    void keysMoveTheCurrentRow() {
        CCorvaneGridCtrl grid;
        grid.resize(900, 400);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        Fill(grid);
        grid.Proxy()->sort(kColSubject, Qt::AscendingOrder);  // a, b, C, d; appended b, C, a, d
        QSignalSpy moved(&grid, &CCorvaneGridCtrl::RowMovedByKey);
        QTableView* view = grid.View();
        view->setFocus();
        // With no filter the first shown row is a, whose id is 2.
        QCOMPARE(grid.FirstShownRowId(), 2);
        // Setting the current row from code must send nothing; otherwise the first key step would
        // find two signals.
        grid.SelectRowById(grid.FirstShownRowId());
        QCOMPARE(view->currentIndex().row(), 0);
        QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
        // Traced from a (id 2): Down to b (0), Down to C (1), Right stays, Up to b (0), End to d
        // (3), Down at the bottom stays, Home to a (2), Up at the top stays, PageDown to d (3),
        // PageUp to a (2).
        const struct {
            Qt::Key key;
            int id;  // -1: no signal
        } steps[] = {
            {Qt::Key_Down, 0}, {Qt::Key_Down, 1}, {Qt::Key_Right, -1}, {Qt::Key_Up, 0},
            {Qt::Key_End, 3},  {Qt::Key_Down, -1}, {Qt::Key_Home, 2},  {Qt::Key_Up, -1},
            {Qt::Key_PageDown, 3}, {Qt::Key_PageUp, 2},
        };
        for (const auto& step : steps) {
            QTest::keyClick(view, step.key);
            if (step.id < 0) {
                // A failure names the key code in hex.
                QVERIFY2(moved.isEmpty(), qPrintable(QString::number(step.key, 16)));
                continue;
            }
            // Each key that moves the row sends exactly one signal.
            QCOMPARE(moved.size(), 1);
            QCOMPARE(moved.takeFirst().at(0).toInt(), step.id);
            QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
        }
    }

    // Subject takes the width left over and Date/Time that of its text, so the columns end
    // at the view's edge; From and Subject read from their start. The filter boxes can be
    // emptied at once, and what the grid shows follows them.
    void subjectTakesTheRestAndFiltersClear() {
        CCorvaneGridCtrl grid;
        grid.resize(1000, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        Fill(grid);
        QHeaderView* header = grid.View()->horizontalHeader();
        // Waits for the layout to settle, up to 60 seconds, until Date/Time's right edge meets the
        // viewport's edge.
        QTRY_COMPARE_WITH_TIMEOUT(header->sectionViewportPosition(kColDateTime) + header->sectionSize(kColDateTime),
                     grid.View()->viewport()->width(), 60000);
        const int time = QFontMetrics(grid.View()->font()).horizontalAdvance("2011-03-04 T 17:05:09");
        QVERIFY(header->sectionSize(kColDateTime) > time);
        // Date/Time is sized to its text plus a margin under 80 pixels.
        QVERIFY(header->sectionSize(kColDateTime) < time + 80);
        QVERIFY(header->sectionSize(kColSubject) > header->sectionSize(kColFrom));
        // In a 1000-pixel window the leftover width makes Subject the widest column.
        QVERIFY(header->sectionSize(kColSubject) > 400);
        for (int column : {int(kColFrom), int(kColSubject)})
            QCOMPARE(grid.Proxy()->index(0, column).data(Qt::TextAlignmentRole).toInt(),
                     int(Qt::AlignLeft | Qt::AlignVCenter));
        // A wider grid gives the width to Subject.
        const int subject = header->sectionSize(kColSubject);
        grid.resize(1200, 300);
        // Widening by 200 pixels hands all of them to Subject once the layout settles.
        QTRY_COMPARE_WITH_TIMEOUT(header->sectionSize(kColSubject), subject + 200, 60000);
        QCOMPARE(header->sectionViewportPosition(kColDateTime) + header->sectionSize(kColDateTime),
                 grid.View()->viewport()->width());
        grid.FilterEdit(kColFrom)->setText("alice");
        // The Alice rows have subjects C and d, so no row passes both filters.
        grid.FilterEdit(kColSubject)->setText("zzz");
        QCOMPARE(grid.ShownRowCount(), 0);
        // With no row shown the first shown id is -1.
        QCOMPARE(grid.FirstShownRowId(), -1);
        // Id 1 exists (Alice's C row) but is filtered out, so it cannot be selected.
        grid.SelectRowById(1);  // not shown: nothing to select
        QVERIFY(grid.View()->selectionModel()->selectedRows().isEmpty());
        // Clearing on the grid also empties the filter boxes; with no sort set, the first shown
        // row is again id 0.
        grid.ClearFilters();
        QVERIFY(grid.FilterEdit(kColFrom)->text().isEmpty());
        QVERIFY(grid.FilterEdit(kColSubject)->text().isEmpty());
        QCOMPARE(grid.ShownRowCount(), 4);
        QCOMPARE(grid.FirstShownRowId(), 0);
    }
};

// QTEST_MAIN creates the application object the widgets need, and the moc include is required
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(GridTest)
#include "grid_test.moc"
