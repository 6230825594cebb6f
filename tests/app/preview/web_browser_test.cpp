// Room tests/app/preview/: tests of the output pane and previews.
// The viewer's HTML view with the real engine (offscreen): a mail archive with an inline
// image shows, and nothing is ever requested from the network. Runs under the "webengine"
// label; it needs the engine's helper process, which the test runner starts without sandbox.
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QtTest>

#include "app/preview/file_viewer.h"
#include "app/preview/web_browser.h"
#include "tests/app/preview/web_test_util.h"

using namespace qv::ui;

namespace {

// The load-wait limit used by LoadAndWait; the other waits in this file give the same 60000 ms as
// literals.
constexpr int kLoadTimeoutMs = 60000;

// A 1x1 PNG.
const char kPngBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Succeeds only when the file opens and every byte is written, so a short write counts as failure;
// an empty array succeeds once the file opens.
bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Builds a multipart/related archive with CRLF line ends and boundary b1. The HTML part's img
// points at cid:image001@example, which the PNG part's Content-ID answers. extraHtml goes just
// before </body>, so any markup passed in becomes part of the archived page.
QByteArray Mht(const QByteArray& extraHtml) {
    return QByteArray(
               "From: ann@example.com\r\nSubject: figures\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/related; boundary=\"b1\"; type=\"text/html\"\r\n\r\n"
               "--b1\r\nContent-Type: text/html; charset=utf-8\r\n"
               "Content-Transfer-Encoding: 8bit\r\n\r\n"
               "<html><body><p>Quarterly figures attached</p><img id=\"inline\" "
               "src=\"cid:image001@example\">") +
           extraHtml +
           "</body></html>\r\n"
           "--b1\r\nContent-Type: image/png\r\nContent-ID: <image001@example>\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           kPngBase64 + "\r\n--b1--\r\n";
}

using qvuitest::RunScript;

// toPlainText answers asynchronously: events are processed until the callback sets done. After 60
// s an empty string comes back, so a contains() check fails instead of the test hanging.
QString PlainText(QWebEnginePage* page) {
    QString text;
    bool done = false;
    page->toPlainText([&](const QString& t) {
        text = t;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 60000)) return {};
    return text;
}

// The spy is set up before start() runs, so a loadFinished emitted during start() is still caught.
// The answer is the ok flag of the last emission, or false when none came within kLoadTimeoutMs.
bool LoadAndWait(QWebEngineView* view, const std::function<void()>& start) {
    QSignalSpy spy(view, &QWebEngineView::loadFinished);
    start();
    if (!spy.wait(kLoadTimeoutMs)) return false;
    return spy.last().at(0).toBool();
}

// Counts connections to a local listener standing in for a remote server.
class CountingServer : public QObject {
public:
    // Port 0 lets the system choose a free port; Listening() tells whether that worked. Each
    // pending connection is counted and then closed at once without sending a reply.
    CountingServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                ++m_nConnections;
                s->close();
                s->deleteLater();
            }
        });
    }
    QString Url(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(path);
    }
    int Connections() const { return m_nConnections; }
    bool Listening() const { return m_server.isListening(); }

private:
    QTcpServer m_server;
    int m_nConnections = 0;
};

}  // namespace

class WebBrowserTest : public QObject {
    Q_OBJECT
private slots:
    void mhtWithInlineImageLoads();
    void remoteContentIsNeverRequested();
    void filesOutsideTheWorkFolderAreRefused();
};

// The viewer's local root is the temporary folder that holds the archive. A naturalWidth of 1
// shows that the inline PNG was decoded from the archive's own part.
void WebBrowserTest::mhtWithInlineImageLoads() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mht = dir.filePath("Tmp1.mht");
    QVERIFY(WriteFile(mht, Mht("")));
    CCorvaneStaticViewer viewer;
    viewer.SetLocalRoot(dir.path());
    viewer.resize(700, 500);
    viewer.show();
    viewer.ResetView();
    viewer.ShowBrowser(true, false);
    QVERIFY(LoadAndWait(viewer.Browser(), [&] { viewer.NavigateTo(mht); }));
    QVERIFY(PlainText(viewer.Browser()->page()).contains("Quarterly figures attached"));
    // The cid: reference is served from the archive itself.
    QTRY_COMPARE_WITH_TIMEOUT(
        RunScript(viewer.Browser()->page(), "document.getElementById('inline').naturalWidth").toInt(),
        1, 60000);
}

// Both pages carry four kinds of remote reference (image, stylesheet, iframe and CSS background),
// and the MHT holds the same set inside its HTML part.
void WebBrowserTest::remoteContentIsNeverRequested() {
    CountingServer server;
    QVERIFY(server.Listening());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray remote =
        "<img src=\"" + server.Url("pixel.png").toUtf8() + "\">"
        "<link rel=\"stylesheet\" href=\"" + server.Url("style.css").toUtf8() + "\">"
        "<iframe src=\"" + server.Url("frame.html").toUtf8() + "\"></iframe>"
        "<div style=\"background:url('" + server.Url("bg.png").toUtf8() + "')\">x</div>";
    const QString html = dir.filePath("Tmp2.html");
    QVERIFY(WriteFile(html, "<html><body><p>page text</p>" + remote + "</body></html>"));
    const QString mht = dir.filePath("Tmp3.mht");
    QVERIFY(WriteFile(mht, Mht(remote)));

    // The check is worth something only if this engine would fetch the page's remote parts
    // when allowed to.
    {
        // A plain engine view with remote access switched on is the control. If it never connects,
        // the test is skipped, because a zero count from the viewer would then prove nothing.
        QWebEngineView open;
        open.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
        open.resize(400, 300);
        open.show();
        QVERIFY(LoadAndWait(&open, [&] { open.load(QUrl::fromLocalFile(html)); }));
        if (!QTest::qWaitFor([&] { return server.Connections() > 0; }, 60000))
            QSKIP("the engine here does not reach the local test server at all");
    }
    // This count is taken only after the control view has gone, so only the viewer's own loads can
    // raise it afterwards.
    const int before = server.Connections();

    CCorvaneStaticViewer viewer;
    viewer.SetLocalRoot(dir.path());
    viewer.resize(700, 500);
    viewer.show();
    viewer.ResetView();
    CCorvaneWebBrowser* browser = viewer.Browser();
    QVERIFY(LoadAndWait(browser, [&] { viewer.NavigateTo(html); }));
    QVERIFY(PlainText(browser->page()).contains("page text"));
    QVERIFY(LoadAndWait(browser, [&] { viewer.NavigateTo(mht); }));
    QVERIFY(PlainText(browser->page()).contains("Quarterly figures attached"));
    // A remote address handed to the viewer itself shows a blank page instead.
    LoadAndWait(browser, [&] { viewer.NavigateTo(server.Url("direct.html")); });
    QTest::qWait(1500);
    QCOMPARE(server.Connections(), before);
}

// ok.png is a relative path that resolves inside the work root. secret.png is an absolute file URL
// outside that root, so it should be refused.
void WebBrowserTest::filesOutsideTheWorkFolderAreRefused() {
    QTemporaryDir outside;
    QTemporaryDir work;
    QVERIFY(outside.isValid() && work.isValid());
    const QByteArray png = QByteArray::fromBase64(kPngBase64);
    QVERIFY(WriteFile(outside.filePath("secret.png"), png));
    QVERIFY(WriteFile(work.filePath("ok.png"), png));
    const QString html = work.filePath("Tmp4.html");
    QVERIFY(WriteFile(html, "<html><body><img id=\"in\" src=\"ok.png\"><img id=\"out\" src=\"" +
                                QUrl::fromLocalFile(outside.filePath("secret.png")).toEncoded() +
                                "\"></body></html>"));
    CCorvaneWebBrowser browser;
    browser.SetLocalRoot(work.path());
    browser.resize(400, 300);
    browser.show();
    QVERIFY(LoadAndWait(&browser, [&] { browser.Navigate(html); }));
    QTRY_COMPARE_WITH_TIMEOUT(
        RunScript(browser.page(), "document.getElementById('in').naturalWidth").toInt(), 1, 60000);
    // This is checked only after 'in' has loaded, so a width of 0 means 'out' was refused rather
    // than still on its way.
    QCOMPARE(RunScript(browser.page(), "document.getElementById('out').naturalWidth").toInt(), 0);
    QVERIFY(browser.Interceptor()->BlockedCount() >= 1);
}

// Because the test class has Q_OBJECT and is declared in a .cpp file, the generated moc file must
// be included after it.
QTEST_MAIN(WebBrowserTest)
#include "web_browser_test.moc"
