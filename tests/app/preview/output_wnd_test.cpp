// Room tests/app/preview/: tests of the output pane and previews.
// The output pane and its preview viewer: tabs and log, the viewer's layout at several
// sizes, what a reset shows and hides, the painted border and header, and the preview files.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "app/preview/file_viewer.h"
#include "app/preview/header_box.h"
#include "app/preview/output_wnd.h"
#include "app/preview/preview_files.h"
#include "app/preview/web_browser.h"

using namespace qv::ui;

namespace {

QRect R(int l, int t, int r, int b) { return QRect(l, t, std::max(0, r - l), std::max(0, b - t)); }

QRgb Rgb(int r, int g, int b) { return qRgb(r, g, b); }

// Saves a picture of the widget when QV_SHOT_DIR is set, for looking at by eye.
void Shot(QWidget& w, const char* name) {
    const QByteArray dir = qgetenv("QV_SHOT_DIR");
    if (!dir.isEmpty()) w.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

}  // namespace

class OutputWndTest : public QObject {
    Q_OBJECT
private slots:
    void paneTabsAndLog();
    void logFollowsNewRows();
    void logTimeFormat_data();
    void logTimeFormat();
    void viewerLayout_data();
    void viewerLayout();
    void visibilityBeforeAndAfterReset();
    void textViewsWithoutRichEdit();
    void richEditAloneAndPlainTextWraps();
    void gradientBorder_data();
    void gradientBorder();
    void viewerBorderAndHeaderPixels();
    void headerDateEndsInsideTheBox();
    void richEditShowsRtfFile();
    void previewFilesAreUnique();
    void localOnlyUrls_data();
    void localOnlyUrls();
    void workerHandsValuesOver();
    void browserSwallowsRightClicksAndAltKeys();
    void screenshots();
};

void OutputWndTest::paneTabsAndLog() {
    COutputWnd pane;
    CTabWnd* tabs = pane.GetTabWnd();
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Log Window"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("File Viewer"));
    QCOMPARE(tabs->widget(0), static_cast<QWidget*>(pane.GetLogList()));
    QCOMPARE(tabs->widget(1), static_cast<QWidget*>(pane.GetFileViewer()));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabPosition(), QTabWidget::South);

    pane.AppendLogLine(QStringLiteral("first"));
    pane.AppendLogLine(QString());  // an empty line adds no row
    pane.AppendLogLine(QStringLiteral("second"));
    QCOMPARE(pane.LogLines(), (QStringList{"first", "second"}));

    pane.ActivateTab(COutputWnd::kViewerTab);
    QCOMPARE(tabs->currentIndex(), 1);
    pane.ActivateTab(7);  // no such tab: nothing changes
    QCOMPARE(tabs->currentIndex(), 1);
    pane.ActivateTab(COutputWnd::kLogTab);
    QCOMPARE(tabs->currentIndex(), 0);
    pane.ClearLog();
    QVERIFY(pane.LogLines().isEmpty());

    // No context menus anywhere in the pane.
    for (QWidget* w : {static_cast<QWidget*>(&pane), static_cast<QWidget*>(tabs),
                       static_cast<QWidget*>(pane.GetLogList()),
                       static_cast<QWidget*>(pane.GetFileViewer())})
        QVERIFY(w->contextMenuPolicy() == Qt::PreventContextMenu ||
                w->contextMenuPolicy() == Qt::NoContextMenu);
}

// The log shows its newest row as rows come in, unless the user scrolled up to read.
void OutputWndTest::logFollowsNewRows() {
    COutputWnd pane;
    pane.resize(400, 160);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QListWidget* list = pane.GetLogList();
    auto newestShown = [list] {
        return list->viewport()->rect().intersects(list->visualItemRect(list->item(list->count() - 1)));
    };
    for (int i = 0; i < 200; ++i) pane.AppendLogLine(QStringLiteral("row %1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(newestShown(), 60000);
    list->scrollToTop();
    pane.AppendLogLine(QStringLiteral("while reading"));
    QTest::qWait(50);
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    QVERIFY(!newestShown());
    // Back at the end, it follows again.
    list->scrollToBottom();
    for (int i = 0; i < 5; ++i) pane.AppendLogLine(QStringLiteral("later %1").arg(i));
    QTRY_VERIFY_WITH_TIMEOUT(newestShown(), 60000);
    QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("later 4"));
}

void OutputWndTest::logTimeFormat_data() {
    // TZ is pinned to Europe/Berlin by the test runner.
    QTest::addColumn<qint64>("t");
    QTest::addColumn<QString>("text");
    QTest::newRow("evening") << qint64(1797101103) << "Dec-12-2026(07-45-03-PM)";
    QTest::newRow("noon is PM") << qint64(1783159209) << "Jul-04-2026(12-00-09-PM)";
    QTest::newRow("midnight is 12 AM") << qint64(1772319900) << "Mar-01-2026(12-05-00-AM)";
    QTest::newRow("epoch") << qint64(0) << "Jan-01-1970(01-00-00-AM)";
}

void OutputWndTest::logTimeFormat() {
    QFETCH(qint64, t);
    QFETCH(QString, text);
    QCOMPARE(FormatLogTime(static_cast<std::time_t>(t)), text);
}

void OutputWndTest::viewerLayout_data() {
    QTest::addColumn<int>("cx");
    QTest::addColumn<int>("cy");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QRect>("attachments");
    QTest::addColumn<QRect>("browser");
    QTest::addColumn<QRect>("rich");
    QTest::addColumn<QRect>("plain");
    QTest::addColumn<QRect>("properties");
    QTest::newRow("800x600 before any preview")
        << 800 << 600 << false << R(120, 75, 790, 115) << R(10, 10, 790, 590)
        << R(10, 125, 500, 590) << R(500, 125, 790, 590) << R(500, 125, 790, 590);
    QTest::newRow("800x600 after reset")
        << 800 << 600 << true << R(120, 75, 790, 115) << R(10, 125, 790, 580)
        << R(10, 125, 500, 590) << R(500, 125, 790, 590) << R(500, 125, 790, 590);
    QTest::newRow("1200x300 after reset")
        << 1200 << 300 << true << R(120, 75, 1190, 115) << R(10, 125, 1190, 280)
        << R(10, 125, 500, 290) << R(500, 125, 1190, 290) << R(500, 125, 1190, 290);
    // Narrower than 510: the rich edit keeps x 10..500; the plain edit and property list
    // (500..cx-10) turn inverted and get no width.
    QTest::newRow("400x300 narrow")
        << 400 << 300 << true << R(120, 75, 390, 115) << R(10, 125, 390, 280)
        << R(10, 125, 500, 290) << QRect(500, 125, 0, 165) << QRect(500, 125, 0, 165);
    QTest::newRow("510 wide: plain edit just empty")
        << 510 << 400 << true << R(120, 75, 500, 115) << R(10, 125, 500, 380)
        << R(10, 125, 500, 390) << QRect(500, 125, 0, 265) << QRect(500, 125, 0, 265);
    QTest::newRow("shorter than the header")
        << 600 << 100 << true << QRect(120, 75, 470, 40) << QRect(10, 125, 580, 0)
        << QRect(10, 125, 490, 0) << QRect(500, 125, 90, 0) << QRect(500, 125, 90, 0);
}

void OutputWndTest::viewerLayout() {
    QFETCH(int, cx);
    QFETCH(int, cy);
    QFETCH(bool, reset);
    QFETCH(QRect, attachments);
    QFETCH(QRect, browser);
    QFETCH(QRect, rich);
    QFETCH(QRect, plain);
    QFETCH(QRect, properties);
    CCorvaneStaticViewer v;
    v.resize(cx, cy);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    if (reset) v.ResetView();
    QCOMPARE(v.AttachmentList()->geometry(), attachments);
    QCOMPARE(v.Browser()->geometry(), browser);
    QCOMPARE(v.RichEdit()->geometry(), rich);
    QCOMPARE(v.GetTextEdit()->geometry(), plain);
    QCOMPARE(v.PropertyList()->geometry(), properties);
    // Resizing again after the reset keeps the same rules.
    v.resize(cx + 100, cy + 50);
    QCOMPARE(v.RichEdit()->geometry().right(), 499);
    QCOMPARE(v.Browser()->geometry().left(), 10);
}

void OutputWndTest::visibilityBeforeAndAfterReset() {
    CCorvaneStaticViewer v;
    v.resize(700, 500);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    // Nothing previewed yet: only the browser, over the whole viewer.
    QVERIFY(v.Browser()->isVisible());
    QVERIFY(!v.AttachmentList()->isVisible());
    QVERIFY(!v.PropertyList()->isVisible());
    QVERIFY(!v.RichEdit()->isVisible());
    QVERIFY(!v.GetTextEdit()->isVisible());
    QVERIFY(v.IsBrowserFullPane());

    // Fill everything, then reset.
    v.SetHeaderTexts("Subject", "From", "To", "Attachments: ", "Date");
    v.AddAttachment("report.pdf");
    v.AddProperty("Name", "Value");
    v.SetPlainText("plain body");
    v.ShowTextViews(true, true, true);
    v.ResetView();
    QVERIFY(v.Browser()->isVisible());  // the browser is left alone
    QVERIFY(v.AttachmentList()->isVisible());
    QCOMPARE(v.AttachmentList()->count(), 0);
    QCOMPARE(v.PropertyList()->rowCount(), 0);
    QVERIFY(v.GetTextEdit()->toPlainText().isEmpty());
    QVERIFY(!v.PropertyList()->isVisible());
    QVERIFY(!v.RichEdit()->isVisible());
    QVERIFY(!v.GetTextEdit()->isVisible());
    for (const QString& s : {v.HeaderSubject(), v.HeaderFrom(), v.HeaderTo(),
                             v.HeaderAttachments(), v.HeaderDate()})
        QVERIFY(s.isEmpty());
    // The browser moves below the header at once, not only at the next resize.
    QVERIFY(!v.IsBrowserFullPane());
    QCOMPARE(v.Browser()->geometry().top(), 125);

    // Mail with an HTML body: browser only; the attachment list stays.
    v.ShowBrowser(true, false);
    QVERIFY(v.Browser()->isVisible());
    QVERIFY(!v.RichEdit()->isVisible() && !v.GetTextEdit()->isVisible() &&
            !v.PropertyList()->isVisible());
    QVERIFY(v.AttachmentList()->isVisible());
    // Mail without one: rich and plain edit side by side, above the browser.
    v.ShowTextViews(true, true, false);
    QVERIFY(v.RichEdit()->isVisible() && v.GetTextEdit()->isVisible());
    QVERIFY(!v.PropertyList()->isVisible());
    const QList<QObject*> kids = v.children();
    QVERIFY(kids.indexOf(v.Browser()) < kids.indexOf(v.RichEdit()));  // drawn beneath

    v.AddAttachment("a.txt");
    v.AddAttachment("b.jpg");
    QCOMPARE(v.AttachmentList()->count(), 2);
    QCOMPARE(v.AttachmentList()->item(1)->text(), QStringLiteral("b.jpg"));
    QVERIFY(!v.AttachmentList()->item(0)->icon().isNull());
    v.AddProperty("Full Name", "Ann Example");
    QCOMPARE(v.PropertyList()->item(0, 0)->text(), QStringLiteral("Full Name"));
    QCOMPARE(v.PropertyList()->item(0, 1)->text(), QStringLiteral("Ann Example"));
    QCOMPARE(v.PropertyList()->horizontalHeaderItem(0)->text(), QStringLiteral("Name"));
    QCOMPARE(v.PropertyList()->horizontalHeaderItem(1)->text(), QStringLiteral("Value"));
}

// An item without an RTF body shows no empty rich edit: the plain edit or the property
// list takes the whole width, until the next item has one again or the view is reset.
void OutputWndTest::textViewsWithoutRichEdit() {
    CCorvaneStaticViewer v;
    v.resize(800, 600);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.ResetView();
    v.ShowTextViews(false, true, false);
    QVERIFY(!v.RichEdit()->isVisible() && v.GetTextEdit()->isVisible());
    QCOMPARE(v.GetTextEdit()->geometry(), R(10, 125, 790, 590));
    v.resize(900, 600);
    QCOMPARE(v.GetTextEdit()->geometry(), R(10, 125, 890, 590));
    v.ShowTextViews(false, false, true);
    QCOMPARE(v.PropertyList()->geometry(), R(10, 125, 890, 590));
    v.ShowTextViews(true, false, true);
    QCOMPARE(v.PropertyList()->geometry(), R(500, 125, 890, 590));
    QCOMPARE(v.RichEdit()->geometry(), R(10, 125, 500, 590));
    v.ShowTextViews(false, true, false);
    v.ResetView();
    QCOMPARE(v.GetTextEdit()->geometry(), R(500, 125, 890, 590));
}

// An RTF body without a plain text beside it fills the width instead of standing in a
// narrow column next to an empty box; a plain body's long lines wrap at the edit's edge.
void OutputWndTest::richEditAloneAndPlainTextWraps() {
    CCorvaneStaticViewer v;
    v.resize(800, 600);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.ResetView();
    v.ShowTextViews(true, false, false);
    QVERIFY(v.RichEdit()->isVisible() && !v.GetTextEdit()->isVisible());
    QCOMPARE(v.RichEdit()->geometry(), R(10, 125, 790, 590));
    v.resize(900, 600);
    QCOMPARE(v.RichEdit()->geometry(), R(10, 125, 890, 590));
    v.ShowTextViews(true, true, false);  // beside the plain edit it keeps its column
    QCOMPARE(v.RichEdit()->geometry(), R(10, 125, 500, 590));
    v.ShowTextViews(true, false, false);
    v.ResetView();
    QCOMPARE(v.RichEdit()->geometry(), R(10, 125, 500, 590));

    v.ShowTextViews(false, true, false);
    QString paragraph;
    for (int i = 0; i < 60; ++i) paragraph += QStringLiteral("word%1 ").arg(i);
    v.SetPlainText(paragraph);
    QPlainTextEdit* edit = v.GetTextEdit();
    QCOMPARE(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QTRY_VERIFY_WITH_TIMEOUT(edit->document()->firstBlock().layout()->lineCount() > 1, 60000);
    QVERIFY(!edit->horizontalScrollBar()->isVisible());
}

void OutputWndTest::gradientBorder_data() {
    // A 20x20 white picture, border drawn into the rectangle (2,2)-(18,18); outer red-ish,
    // inner blue-ish so that each step shows. Expected colours worked out by hand.
    QTest::addColumn<int>("n");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QRgb>("colour");
    const QRgb white = Rgb(255, 255, 255), black = Rgb(0, 0, 0);
    const QRgb outer = Rgb(200, 100, 0), inner = Rgb(100, 0, 200);
    QTest::newRow("n=0: frame one pixel outside") << 0 << QPoint(1, 1) << black;
    QTest::newRow("n=0: rectangle untouched") << 0 << QPoint(2, 2) << white;
    QTest::newRow("n=1: frame on the edge") << 1 << QPoint(2, 2) << black;
    QTest::newRow("n=1: frame right edge") << 1 << QPoint(17, 9) << black;
    QTest::newRow("n=1: inside untouched") << 1 << QPoint(3, 3) << white;
    QTest::newRow("n=1: outside untouched") << 1 << QPoint(1, 1) << white;
    QTest::newRow("n=2: top outer") << 2 << QPoint(10, 2) << outer;
    QTest::newRow("n=2: left outer") << 2 << QPoint(2, 10) << outer;
    QTest::newRow("n=2: frame top") << 2 << QPoint(10, 3) << black;
    QTest::newRow("n=2: frame right") << 2 << QPoint(16, 10) << black;
    QTest::newRow("n=2: bottom inner") << 2 << QPoint(10, 17) << inner;
    QTest::newRow("n=2: right inner") << 2 << QPoint(17, 10) << inner;
    QTest::newRow("n=2: middle untouched") << 2 << QPoint(10, 10) << white;
    // n=4: top steps of 4, sides and bottom steps of 3, truncated toward zero.
    QTest::newRow("n=4: top step 1") << 4 << QPoint(10, 3) << Rgb(175, 75, 50);
    QTest::newRow("n=4: top step 2") << 4 << QPoint(10, 4) << Rgb(150, 50, 100);
    QTest::newRow("n=4: left step 1") << 4 << QPoint(3, 10) << Rgb(167, 67, 66);
    QTest::newRow("n=4: bottom step 0 is inner") << 4 << QPoint(10, 15) << inner;
    QTest::newRow("n=4: bottom step 2") << 4 << QPoint(10, 17) << Rgb(166, 66, 67);
    QTest::newRow("n=4: right step 1") << 4 << QPoint(16, 10) << Rgb(133, 33, 134);
    QTest::newRow("n=4: frame") << 4 << QPoint(5, 10) << black;
}

void OutputWndTest::gradientBorder() {
    QFETCH(int, n);
    QFETCH(QPoint, at);
    QFETCH(QRgb, colour);
    QImage img(20, 20, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        DrawGradientBorder(p, CEdgeRect{2, 2, 18, 18}, n, QColor(200, 100, 0), QColor(100, 0, 200));
    }
    QCOMPARE(QColor(img.pixel(at)).name(), QColor(colour).name());
}

void OutputWndTest::viewerBorderAndHeaderPixels() {
    CCorvaneStaticViewer v;
    v.resize(300, 200);
    v.ResetView();
    v.ShowBrowser(false, false);  // only the viewer's own painting is under test
    v.AttachmentList()->hide();
    v.SetHeaderTexts("Quarterly figures", "Ann Example", "Bob", "Attachments: ", "12/12/2026");
    const QImage img = v.grab().toImage();
    struct Case {
        QPoint at;
        QColor colour;
    };
    const Case cases[] = {
        {{0, 0}, QColor(138, 146, 166)},      // outer colour in the corner
        {{150, 0}, QColor(138, 146, 166)},    // top line 0
        {{150, 1}, QColor(133, 141, 160)},    // top line 1 of 6
        {{150, 4}, QColor(117, 124, 141)},    // top line 4 of 6
        {{1, 100}, QColor(132, 140, 159)},    // left line 1 of 5
        {{150, 195}, QColor(106, 112, 128)},  // bottom starts at the inner colour
        {{150, 199}, QColor(131, 139, 158)},  // bottom line 4 of 5
        {{299, 100}, QColor(131, 139, 158)},  // right line 4 of 5
        {{295, 100}, QColor(106, 112, 128)},  // right line 0
        {{150, 5}, Qt::black},                // the frame, 5 pixels in
        {{5, 100}, Qt::black},
        {{294, 100}, Qt::black},
        {{150, 194}, Qt::black},
        {{6, 50}, v.palette().color(QPalette::Light)},    // header box, raised edge
        {{293, 50}, v.palette().color(QPalette::Dark)},   // its shadowed right edge
        {{150, 115}, v.palette().color(QPalette::Dark)},  // and bottom edge
        {{150, 150}, v.palette().color(QPalette::Base)},  // the viewer's window colour
    };
    for (const Case& c : cases)
        QVERIFY2(QColor(img.pixel(c.at)).name() == c.colour.name(),
                 qPrintable(QStringLiteral("(%1,%2) is %3, not %4")
                                .arg(c.at.x()).arg(c.at.y())
                                .arg(QColor(img.pixel(c.at)).name(), c.colour.name())));
    QCOMPARE(v.HeaderRect(), (CEdgeRect{6, 6, 294, 116}));
    // Header texts are drawn inside the box: the subject's line has ink, the empty space
    // below the last text line has none.
    const auto inkIn = [&](QRect r) {
        int dark = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (qGray(img.pixel(x, y)) < 128) ++dark;
        return dark;
    };
    QVERIFY(inkIn(QRect(15, 10, 120, 15)) > 20);  // subject at (15, 10)
    QVERIFY(inkIn(QRect(170, 51, 110, 15)) > 10); // date at r - 130 on the third line
    QCOMPARE(inkIn(QRect(10, 100, 280, 12)), 0);
}

void OutputWndTest::headerDateEndsInsideTheBox() {
    // Where the date starts: 130 in from the right while it fits, else moved left so that
    // it ends inside the box, never left of where the recipients start.
    struct Case { int left, right, width, x; };
    const Case cases[] = {
        {6, 294, 60, 164},    // short: r - 130
        {6, 294, 122, 164},   // ends exactly at the margin
        {6, 294, 150, 136},   // long: moved left
        {6, 100, 300, 16},    // box too narrow: starts where the recipients do
    };
    for (const Case& c : cases) QCOMPARE(HeaderDateX(c.left, c.right, c.width), c.x);

    // In the painted viewer the last digit of a full delivery time is not cut off.
    CCorvaneStaticViewer v;
    v.resize(400, 200);
    v.ResetView();
    v.ShowBrowser(false, false);
    v.AttachmentList()->hide();
    v.SetHeaderTexts("", "", "", "", "2009-03-30 T 05:35:55");
    const QImage img = v.grab().toImage();
    const int r = v.HeaderRect().right;
    int rightmostInk = -1;
    for (int y = 51; y < 70; ++y)
        for (int x = 10; x < r - 1; ++x)
            if (qGray(img.pixel(x, y)) < 128) rightmostInk = std::max(rightmostInk, x);
    QVERIFY(rightmostInk > r - 40);  // right-aligned near the edge
    QVERIFY2(rightmostInk < r - 4, qPrintable(QString::number(rightmostInk)));
}

void OutputWndTest::richEditShowsRtfFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("body.rtf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\\rtf1\\ansi\\ansicpg1252 Dear {\\b Ann}\\par caf\\'e9}");
    f.close();
    CCorvaneStaticViewer v;
    v.LoadRichTextFile(path);
    QCOMPARE(v.RichEdit()->toPlainText(), QString::fromUtf8("Dear Ann\ncafé"));
    QVERIFY(v.RichEdit()->isReadOnly());
    v.LoadRichTextFile(dir.filePath("missing.rtf"));  // no file: empty view
    QVERIFY(v.RichEdit()->toPlainText().isEmpty());
    // A wrapped plain-text body is shown as text, not parsed as HTML.
    v.SetRichText("{\\rtf1\\fromtext a <b>x</b>}");
    QCOMPARE(v.RichEdit()->toPlainText(), QStringLiteral("a <b>x</b>"));
}

void OutputWndTest::previewFilesAreUnique() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSet<QString> stems;
    for (int i = 0; i < 50; ++i) {
        const QString stem = qv::preview::ReservePreviewStem(dir.path());
        QVERIFY(!stem.isEmpty());
        QVERIFY(QFileInfo(stem).fileName().startsWith("Tmp"));
        QVERIFY(QFile::exists(stem + ".tmp"));  // the reservation stays in place
        QVERIFY(!stems.contains(stem));
        stems.insert(stem);
    }
    const QString page = qv::preview::CreateBlankPreviewPage(dir.path() + "/");
    QVERIFY(page.endsWith(".html"));
    QVERIFY(!stems.contains(page.chopped(5)));
    QFile f(page);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QCOMPARE(bytes.size(), 110);
    QCOMPARE(bytes.left(4), QByteArray("\xFF\xFE<\0", 4));
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), 54),
             QStringLiteral("<html><head><title></title></head><body></body></html>"));

    // A new file never replaces or follows what is there.
    const QString existing = dir.filePath("x.rtf");
    QVERIFY(qv::preview::WriteNewFile(existing, "one"));
    QVERIFY(!qv::preview::WriteNewFile(existing, "two"));
    QFile e(existing);
    QVERIFY(e.open(QIODevice::ReadOnly));
    QCOMPARE(e.readAll(), QByteArray("one"));
    const QString target = dir.filePath("target");
    const QString link = dir.filePath("link.mht");
    QVERIFY(QFile::link(target, link));
    QVERIFY(!qv::preview::WriteNewFile(link, "data"));
    QVERIFY(!QFile::exists(target));

    // A missing work folder is made, private to the user.
    const QString fresh = dir.filePath("work");
    QVERIFY(!qv::preview::CreateBlankPreviewPage(fresh).isEmpty());
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
}

void OutputWndTest::localOnlyUrls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("work file") << "file:///tmp/w/Tmp1.mht" << "/tmp/w" << true;
    QTest::newRow("file elsewhere") << "file:///etc/passwd" << "/tmp/w" << false;
    QTest::newRow("dot-dot out") << "file:///tmp/w/../x/a.png" << "/tmp/w" << false;
    QTest::newRow("sibling with same prefix") << "file:///tmp/w2/a.png" << "/tmp/w" << false;
    QTest::newRow("any file without root") << "file:///etc/hosts" << "" << true;
    QTest::newRow("network share") << "file://server/share/a.png" << "/tmp/w" << false;
    QTest::newRow("cid part") << "cid:image001@x" << "/tmp/w" << true;
    QTest::newRow("data") << "data:image/png;base64,AAAA" << "/tmp/w" << true;
    QTest::newRow("blank") << "about:blank" << "/tmp/w" << true;
    QTest::newRow("http") << "http://example.com/a.png" << "" << false;
    QTest::newRow("https") << "https://example.com/s.css" << "" << false;
    QTest::newRow("ftp") << "ftp://example.com/a" << "" << false;
    QTest::newRow("websocket") << "ws://example.com/" << "" << false;
}

void OutputWndTest::localOnlyUrls() {
    QFETCH(QString, url);
    QFETCH(QString, root);
    QFETCH(bool, allowed);
    QCOMPARE(CLocalOnlyInterceptor::IsAllowed(QUrl(url), root), allowed);
}

void OutputWndTest::workerHandsValuesOver() {
    // The preview worker fills the viewer from its own thread through the invokable
    // operations, waiting for each; every one must be reachable by name.
    CCorvaneStaticViewer v;
    v.resize(600, 400);
    QThread worker;
    bool ok = true;
    QObject context;
    context.moveToThread(&worker);
    QObject::connect(&worker, &QThread::started, &context, [&] {
        const auto call = [&](const char* name, auto... args) {
            ok = QMetaObject::invokeMethod(&v, name, Qt::BlockingQueuedConnection, args...) && ok;
        };
        call("ResetView");
        call("SetHeaderTexts", Q_ARG(QString, "Subject"), Q_ARG(QString, "From"),
             Q_ARG(QString, "To"), Q_ARG(QString, "Attachments: "), Q_ARG(QString, "Date"));
        call("AddAttachment", Q_ARG(QString, "a.pdf"));
        call("AddProperty", Q_ARG(QString, "Name"), Q_ARG(QString, "Value"));
        call("SetPlainText", Q_ARG(QString, "plain"));
        call("SetRichText", Q_ARG(QByteArray, QByteArray("{\\rtf1 rich}")));
        call("ShowTextViews", Q_ARG(bool, true), Q_ARG(bool, false), Q_ARG(bool, true));
        call("ShowBrowser", Q_ARG(bool, false), Q_ARG(bool, true));
        worker.quit();
    });
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 60000);
    QVERIFY(ok);
    QCOMPARE(v.HeaderSubject(), QStringLiteral("Subject"));
    QCOMPARE(v.HeaderDate(), QStringLiteral("Date"));
    QCOMPARE(v.AttachmentList()->count(), 1);
    QCOMPARE(v.PropertyList()->rowCount(), 1);
    QCOMPARE(v.GetTextEdit()->toPlainText(), QStringLiteral("plain"));
    QCOMPARE(v.RichEdit()->toPlainText(), QStringLiteral("rich"));
    QVERIFY(v.Browser()->isHidden());
    QVERIFY(!v.RichEdit()->isHidden() && !v.GetTextEdit()->isHidden());
}

namespace {
class BrowserProbe : public CCorvaneWebBrowser {
public:
    using CCorvaneWebBrowser::eventFilter;
};
}  // namespace

void OutputWndTest::browserSwallowsRightClicksAndAltKeys() {
    BrowserProbe browser;
    QObject target;
    const QPointF at(5, 5);
    struct Case {
        const char* name;
        std::unique_ptr<QEvent> event;
        bool swallowed;
    };
    Case cases[] = {
        {"right press", std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at,
             Qt::RightButton, Qt::RightButton, Qt::NoModifier), true},
        {"right release", std::make_unique<QMouseEvent>(QEvent::MouseButtonRelease, at, at,
             Qt::RightButton, Qt::NoButton, Qt::NoModifier), true},
        {"right double click", std::make_unique<QMouseEvent>(QEvent::MouseButtonDblClick, at, at,
             Qt::RightButton, Qt::RightButton, Qt::NoModifier), true},
        {"context menu", std::make_unique<QContextMenuEvent>(QContextMenuEvent::Mouse, QPoint(5, 5)), true},
        {"alt key", std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier), true},
        {"alt shortcut", std::make_unique<QKeyEvent>(QEvent::ShortcutOverride, Qt::Key_F4, Qt::AltModifier), true},
        {"left press", std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, at, at,
             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier), false},
        {"plain key", std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier), false},
        {"ctrl key", std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier), false},
    };
    for (Case& c : cases)
        QVERIFY2(browser.eventFilter(&target, c.event.get()) == c.swallowed, c.name);
}

void OutputWndTest::screenshots() {
    // Pictures of the pane at two sizes, for a look by eye (QV_SHOT_DIR).
    for (QSize size : {QSize(900, 420), QSize(460, 300)}) {
        COutputWnd pane;
        pane.resize(size);
        pane.AppendLogLine("Scanning started at " + FormatLogTime(0));
        pane.ActivateTab(COutputWnd::kViewerTab);
        CCorvaneStaticViewer* v = pane.GetFileViewer();
        v->ResetView();
        v->SetHeaderTexts("Quarterly figures and a very long subject line that runs past the box",
                          "Ann Example <ann@example.com>", "Bob Builder; Carol Clerk",
                          "Attachments: ", "12/12/2026 19:45");
        v->AddAttachment("figures.xlsx");
        v->AddAttachment("photo.jpg");
        v->SetRichText("{\\rtf1\\ansi Dear {\\b Bob},\\par see the {\\i figures}.\\par}");
        v->SetPlainText("Dear Bob,\nsee the figures.");
        v->ShowTextViews(true, true, false);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        Shot(pane, size.width() > 500 ? "pane_wide" : "pane_narrow");
    }
}

QTEST_MAIN(OutputWndTest)
#include "output_wnd_test.moc"
