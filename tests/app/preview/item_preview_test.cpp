// Room tests/app/preview/: tests of the output pane and previews.
// Folder listing and item preview in the running program (offscreen) with the real engine
// on a file written by the test-file builder: a click on a folder lists exactly its items
// with their columns and status texts and previews the first row; clicks on rows show an
// HTML mail in the browser with its inline image, an RTF-only mail in the rich edit, a
// plain mail in the text box, the detail rows of a contact, an appointment and a
// distribution list, the attachment rows; a row that cannot be read shows the empty page
// and leaves the program ready; in Deep mode a row of "Lost & Found" previews its carved
// item. One test keeps a picture of the main window in the build folder.
#include <QApplication>
#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QHeaderView>
#include <QTableView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/browse/file_view.h"
#include "app/preview/file_viewer.h"
#include "app/browse/grid_ctrl.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/scan/open_command.h"
#include "app/preview/output_wnd.h"
#include "app/preview/preview_worker.h"
#include "app/shell/single_instance.h"
#include "app/preview/web_browser.h"
#include "app/save/item_save_menu.h"
#include "tests/fixtures/ost_builder.h"
#include "platform/filetime.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/popup_picker.h"
#include "tests/app/preview/web_test_util.h"
#include "tests/app/util/test_notifier.h"

using namespace qv;
using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

// A 48 x 48 picture, big enough to be seen in the window's picture.
qvfix::Bytes Png() {
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray b;
    QBuffer buffer(&b);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return qvfix::Bytes(b.begin(), b.end());
}
qvfix::Bytes Jpeg() {
    qvfix::Bytes b{0xFF, 0xD8, 0xFF, 0xE0};
    for (int i = 0; i < 3000; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

using qvuitest::Utc;

qvfix::Model SampleModel() {
    qvfix::Model m;
    qvfix::Folder& inbox = m.AddFolder(u"Inbox");
    qvfix::Message html = qvfix::Mail(u"Quarterly figures", u"");
    html.html = "<html><body><p>Quarterly figures attached</p>"
                "<img id=\"inline\" src=\"cid:image001@example\"></body></html>";
    html.senderName = u"Ann Example";
    html.senderEmail = u"ann@example.com";
    html.recipients.push_back({u"Bob Jones", u"bob@example.com"});
    qvfix::Attachment img;
    img.fileName = u"image001.png";
    img.data = Png();
    img.mimeType = u"image/png";
    img.contentId = u"image001@example";
    html.attachments.push_back(img);
    qvfix::Attachment pdf;
    pdf.fileName = u"report.pdf";
    pdf.data = {'%', 'P', 'D', 'F'};
    html.attachments.push_back(pdf);
    inbox.messages.push_back(html);

    qvfix::Message rtf = qvfix::Mail(u"Rich only", u"");
    rtf.rtfCompressed = qvfix::CompressRtf("{\\rtf1\\ansi\\deff0 {\\b Bold words} and more\\par}");
    inbox.messages.push_back(rtf);

    qvfix::Message plain = qvfix::Mail(u"Plain one", u"Just plain text");
    qvfix::Attachment rtfBody;
    rtfBody.fileName = u"RTF-Body.rtf";
    rtfBody.data = {'{', '}'};
    plain.attachments.push_back(rtfBody);
    inbox.messages.push_back(plain);

    // A task whose heap has a display name: listed like every message.
    qvfix::TaskInfo task;
    task.subject = u"Named task";
    qvfix::Message namedTask = qvfix::Task(task);
    namedTask.props.push_back(qvfix::PString(0x3001, u"Named task"));
    inbox.messages.push_back(namedTask);

    qvfix::Folder& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo c;
    c.displayName = u"Ann Example";
    c.givenName = u"Ann";
    c.surname = u"Example";
    c.company = u"Example Ltd";
    c.email1 = u"ann@example.com";
    c.businessPhone = u"+49 30 1234";
    c.picture = Jpeg();
    contacts.messages.push_back(qvfix::Contact(c));
    contacts.messages.push_back(qvfix::DistList(
        u"Team", {{u"Ann", u"ann@example.com"}, {u"Bob", u"bob@example.com"}, {u"Cy", u"cy@example.com"}}));

    qvfix::Folder& calendar = m.AddFolder(u"Calendar", u"IPF.Appointment");
    qvfix::AppointmentInfo a;
    a.subject = u"Planning";
    a.location = u"Room 1";
    a.body = u"Agenda";
    a.start = Utc(2020, 6, 1, 12, 0);
    a.end = Utc(2020, 6, 1, 13, 0);
    calendar.messages.push_back(qvfix::Appointment(a));

    m.AddFolder(u"Empty").AddFolder(u"Sub");
    return m;
}

// One started program: its own temporary path, lock folder and settings.
struct Started : qvuitest::StartedApp {
    qvfix::BuiltFile built;

    explicit Started(bool show = false) {
        if (frame && show) {
            frame->resize(1280, 860);
            frame->show();
        }
    }

    bool WaitIdle() {
        return QTest::qWaitFor([this] { return !app->Jobs().IsActive(); }, 60000);
    }

    // Writes the model and scans it as the Open command does, without the dialog.
    // damage, when given, changes the built file before it is written.
    bool Open(const qvfix::Model& model, int mode, qvfix::Layout layout = qvfix::Layout::Unicode512,
              const std::function<void(qvfix::BuiltFile&)>& damage = {}) {
        const QString path = dir.filePath("box.ost");
        built = qvfix::Build(model, {.layout = layout});
        if (damage) damage(built);
        if (!built.Write(path.toStdString())) return false;
        app->m_strOstFilePath = path;
        app->m_nRecoveryMode = mode;
        app->m_nOstFileType = layout == qvfix::Layout::Ansi ? 1 : 2;
        app->m_nEncryptionType = 0;
        app->m_bHandleAlignment = 0;
        app->m_bNonEnglishChars = 0;
        COpenCommand open(*app, *frame, frame->ScanViews());
        open.m_fnRunDialog = [] { return true; };
        open.OnOpenOstFile();
        const bool ok = WaitIdle() && frame->Engine() != nullptr;
        notifier->Clear();  // the scan's own notice
        return ok;
    }

    QTreeWidgetItem* Folder(const QString& text) const {
        const auto items = FileView(*frame)->GetTree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
    QTreeWidgetItem* FolderStartingWith(const QString& text) const {
        const auto items = FileView(*frame)->GetTree()->findItems(text, Qt::MatchStartsWith | Qt::MatchRecursive);
        return items.isEmpty() ? nullptr : items.first();
    }
    bool List(const QString& folder) {
        QTreeWidgetItem* item = Folder(folder);
        if (!item) return false;
        frame->OnFolderSelected(item);
        return WaitIdle();
    }
    CCorvaneGridCtrl* Grid() const { return ItemGrid(*frame); }
    CCorvaneStaticViewer* Viewer() const {
        return static_cast<COutputWnd*>(frame->GetOutputWnd())->GetFileViewer();
    }
    QStringList Column(int column) const {
        QStringList out;
        CGridModel* m = Grid()->Model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, column).data().toString();
        return out;
    }
    // The row identifier of the row with this subject; -1 when there is none.
    int RowOf(const QString& subject) const {
        const QStringList subjects = Column(kColSubject);
        return static_cast<int>(subjects.indexOf(subject));
    }
    bool Preview(const QString& subject) {
        const int id = RowOf(subject);
        if (id < 0) return false;
        frame->OnPreviewItem(id);
        return WaitIdle();
    }
    QStringList Attachments() const {
        QStringList out;
        for (int i = 0; i < Viewer()->AttachmentList()->count(); ++i) out << Viewer()->AttachmentList()->item(i)->text();
        return out;
    }
    QList<QPair<QString, QString>> Properties() const {
        QList<QPair<QString, QString>> out;
        QTableWidget* t = Viewer()->PropertyList();
        for (int r = 0; r < t->rowCount(); ++r)
            out << qMakePair(t->item(r, 0) ? t->item(r, 0)->text() : QString(),
                             t->item(r, 1) ? t->item(r, 1)->text() : QString());
        return out;
    }
    QString Value(const QString& name) const {
        for (const auto& p : Properties())
            if (p.first == name) return p.second;
        return "<no row>";
    }
    QString BrowserFile() const { return Viewer()->Browser()->url().toLocalFile(); }
};

using qvuitest::RunScript;

// How much of a widget's height shows in its window: its rectangle clipped by each
// parent's; 0 when it is hidden.
int VisibleHeight(const QWidget* w) {
    if (!w->isVisible()) return 0;
    QRect r = w->rect();
    for (const QWidget* p = w; p && !p->isWindow() && p->parentWidget(); p = p->parentWidget()) {
        r.translate(p->pos());
        r &= p->parentWidget()->rect();
    }
    return r.height();
}

}  // namespace

class ItemPreviewTest : public QObject {
    Q_OBJECT
private slots:
    void folderClickListsItsItems() {
        Started s;
        QVERIFY(s.frame);
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QStringList subjects = s.Column(kColSubject);
        QStringList sorted = subjects;
        sorted.sort();
        QCOMPARE(sorted, QStringList({"Named task", "Plain one", "Quarterly figures", "Rich only"}));
        QCOMPARE(s.Column(kColNumber), QStringList({"1", "2", "3", "4"}));
        const int html = s.RowOf("Quarterly figures");
        QCOMPARE(s.Column(kColFrom).at(html), QString("Ann Example <ann@example.com>"));
        QCOMPARE(s.Column(kColAttachment).at(html), QString("Yes"));
        QCOMPARE(s.Column(kColItemType).at(html), QString("Email"));
        QVERIFY(s.Column(kColDateTime).at(html).contains(" T "));
        QCOMPARE(s.frame->CaptionBar()->text(), QString("Inbox [4]"));
        const QStringList log = static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines();
        QVERIFY(log.contains("Please wait while Inbox folder is scanning...."));
        QCOMPARE(log.last(), QString("Click on emails items to see preview."));
        // The first row was previewed at the end, and the job is over.
        QCOMPARE(s.Viewer()->HeaderSubject(), subjects.first());
        QVERIFY(!s.app->Jobs().IsActive());
        QVERIFY(!s.frame->ProgressBar()->isVisible());

        // A folder of other kinds: contacts and lists by class, appointments by node name.
        QVERIFY(s.List("Contacts"));
        sorted = s.Column(kColSubject);
        sorted.sort();
        QCOMPARE(sorted, QStringList({"Ann Example", "Team"}));
        QCOMPARE(s.frame->CaptionBar()->text(), QString("Contacts [2]"));
        QVERIFY(s.List("Calendar"));
        QCOMPARE(s.Column(kColSubject), QStringList({"Planning"}));
    }

    // An Exchange sender is shown by the SMTP address stored beside its X.500 path: in
    // the grid, the preview's header and the HTML report, in Standard and Deep mode.
    void exchangeSenderShowsItsSmtpAddress_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("standard") << int(kModeStandard);
        QTest::newRow("deep") << int(kModeDeep);
    }
    void exchangeSenderShowsItsSmtpAddress() {
        QFETCH(int, mode);
        qvfix::Model m;
        qvfix::Message mail = qvfix::Mail(u"From the office", u"text");
        mail.senderName = u"Saqib Razzaq";
        mail.senderEmail = u"/O=HOME ORGANIZATION/OU=EXCHANGE/CN=RECIPIENTS/CN=SAQIB";
        mail.props.push_back(qvfix::PString(0x0064, u"EX"));
        mail.props.push_back(qvfix::PString(0x0C1E, u"EX"));
        mail.props.push_back(qvfix::PString(0x5D01, u"saqib@home.example"));
        m.AddFolder(u"Inbox").messages.push_back(mail);
        Started s;
        QVERIFY(s.Open(m, mode));
        QTreeWidgetItem* folder = mode == kModeDeep ? s.FolderStartingWith("Lost & Found") : s.Folder("Inbox");
        QVERIFY(folder);
        s.frame->OnFolderSelected(folder);
        QVERIFY(s.WaitIdle());
        const QString from = "Saqib Razzaq <saqib@home.example>";
        const int row = s.RowOf("From the office");
        QVERIFY(row >= 0);
        QCOMPARE(s.Column(kColFrom).at(row), from);
        QVERIFY(s.Preview("From the office"));
        QCOMPARE(s.Viewer()->HeaderFrom(), from);
        const QString report = s.Grid()->ExportToHtml();
        QVERIFY2(report.contains("saqib@home.example") && !report.contains("/O=HOME"), qPrintable(report));
    }

    void folderWithoutItemsSaysSo() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        s.Viewer()->ResetView();
        QVERIFY(s.List("Empty"));
        QCOMPARE(s.Grid()->GetRowCount(), 0);
        QCOMPARE(static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines().last(),
                 QString("Select another folder to recover items."));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString());  // no preview
        // The same from a folder without any child node at all.
        QVERIFY(s.List("Sub"));
        QCOMPARE(s.Grid()->GetRowCount(), 0);
        QVERIFY(!s.app->Jobs().IsActive());
    }

    void htmlMailShowsInTheBrowserWithItsInlineImage() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QVERIFY(s.Preview("Quarterly figures"));
        QCOMPARE(s.app->m_nPreviewItemKind.load(), 3);
        QCOMPARE(s.Viewer()->HeaderSubject(), QString("Quarterly figures"));
        QCOMPARE(s.Viewer()->HeaderFrom(), QString("Ann Example <ann@example.com>"));
        QCOMPARE(s.Viewer()->HeaderTo(), QString("Bob Jones"));
        QCOMPARE(s.Viewer()->HeaderAttachments(), QString("Attachments: "));
        QStringList attachments = s.Attachments();
        attachments.sort();
        QCOMPARE(attachments, QStringList({"image001.png", "report.pdf"}));
        QTRY_VERIFY_WITH_TIMEOUT(s.BrowserFile().endsWith(".mht"), 60000);
        QVERIFY(QFile::exists(s.BrowserFile()));
        QVERIFY(s.BrowserFile().startsWith(s.app->GetTempWorkFolder()));
        QCOMPARE(static_cast<COutputWnd*>(s.frame->GetOutputWnd())->GetTabWnd()->currentIndex(),
                 int(COutputWnd::kViewerTab));
        QWebEngineView* browser = s.Viewer()->Browser();
        QTRY_VERIFY_WITH_TIMEOUT(
            RunScript(browser->page(), "document.body ? document.body.innerText : ''").toString()
                .contains("Quarterly figures attached"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(
            RunScript(browser->page(), "document.getElementById('inline').naturalWidth").toInt(), 48, 60000);
    }

    void mailsWithoutHtmlShowTheirTextViews() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QVERIFY(s.Preview("Rich only"));
        QVERIFY(s.Viewer()->RichEdit()->isVisibleTo(s.Viewer()));
        QVERIFY(s.Viewer()->RichEdit()->toPlainText().contains("Bold words and more"));
        QVERIFY(!s.Viewer()->PropertyList()->isVisibleTo(s.Viewer()));
        QCOMPARE(s.Viewer()->GetTextEdit()->toPlainText(), QString());
        // No plain text beside it: the rich edit alone, over the viewer's width.
        QVERIFY(!s.Viewer()->GetTextEdit()->isVisibleTo(s.Viewer()));
        QCOMPARE(s.Viewer()->RichEdit()->geometry().right(), s.Viewer()->width() - 11);

        QVERIFY(s.Preview("Plain one"));
        QCOMPARE(s.Viewer()->GetTextEdit()->toPlainText(), QString("Just plain text"));
        QVERIFY(s.Viewer()->GetTextEdit()->isVisibleTo(s.Viewer()));
        QCOMPARE(s.Viewer()->RichEdit()->toPlainText(), QString());
        // Its only attachment is the RTF body: the caption shows, no row does.
        QCOMPARE(s.Viewer()->HeaderAttachments(), QString("Attachments: "));
        QCOMPARE(s.Attachments(), QStringList());
    }

    void contactAppointmentAndListShowTheirRows() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Contacts"));
        QVERIFY(s.Preview("Ann Example"));
        QCOMPARE(s.app->m_nPreviewItemKind.load(), 1);
        QVERIFY(s.Viewer()->PropertyList()->isVisibleTo(s.Viewer()));
        QVERIFY(!s.Viewer()->GetTextEdit()->isVisibleTo(s.Viewer()));
        QCOMPARE(s.Properties().size(), 54);
        QCOMPARE(s.Properties().first().first, QString("Full Name"));
        QCOMPARE(s.Properties().last().first, QString("Internet Free Busy Address"));
        QCOMPARE(s.Value("Full Name"), QString("Ann Example "));
        QCOMPARE(s.Value("Company"), QString("Example Ltd"));
        QCOMPARE(s.Value("Email Address1"), QString("ann@example.com"));
        QCOMPARE(s.Value("Business Phone Number"), QString("+49 30 1234"));
        QCOMPARE(s.Attachments(), QStringList({"ContactPicture.jpg"}));
        // The picture is saved whole inside the work folder.
        QStringList pictures;
        QDirIterator it(s.app->GetTempWorkFolder(), {"ContactPicture.jpg"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) pictures << it.next();
        QCOMPARE(pictures.size(), 1);
        QFile picture(pictures.first());
        QVERIFY(picture.open(QIODevice::ReadOnly));
        const qvfix::Bytes jpeg = Jpeg();
        QCOMPARE(picture.readAll(), QByteArray(reinterpret_cast<const char*>(jpeg.data()), qsizetype(jpeg.size())));

        QVERIFY(s.Preview("Team"));
        QCOMPARE(s.app->m_nPreviewItemKind.load(), 4);
        const QList<QPair<QString, QString>> members = {
            {"Ann", "SMTP ann@example.com Incoming Member"},
            {"Bob", "SMTP bob@example.com Incoming Member"},
            {"Cy", "SMTP cy@example.com Incoming Member"}};
        QCOMPARE(s.Properties(), members);

        QVERIFY(s.List("Calendar"));
        QVERIFY(s.Preview("Planning"));
        QCOMPARE(s.app->m_nPreviewItemKind.load(), 2);
        QCOMPARE(s.Properties().size(), 12);
        QCOMPARE(s.Value("Appointment Start"), QString("2020/06/01 14:00:00"));
        QCOMPARE(s.Value("Appointment End"), QString("2020/06/01 15:00:00"));
        QCOMPARE(s.Value("Location"), QString("Room 1"));
        QCOMPARE(s.Value("Show As"), QString("STATUS:CONFIRMED"));
        QCOMPARE(s.Value("Summary"), QString("Planning"));
        QCOMPARE(s.Value("Description"), QString("Agenda"));
        QCOMPARE(s.Value("Time Zone String"), QString("W. Europe Standard Time"));
    }

    void unreadableRowShowsTheEmptyPageAndTheProgramGoesOn() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        // A row whose datum names no node of this result.
        CGridRow bad;
        bad.datum = std::int64_t(1) << 40;
        bad.cells[kColSubject].text = "Lost";
        const int id = s.Grid()->AddRow(bad);
        s.frame->OnPreviewItem(id);
        QVERIFY(s.WaitIdle());
        QCOMPARE(s.Viewer()->HeaderSubject(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(s.BrowserFile().endsWith(".html"), 60000);
        QFile page(s.BrowserFile());
        QVERIFY(page.open(QIODevice::ReadOnly));
        QCOMPARE(page.readAll().left(4), QByteArray("\xFF\xFE<\0", 4));
        QCOMPARE(static_cast<COutputWnd*>(s.frame->GetOutputWnd())->GetTabWnd()->currentIndex(),
                 int(COutputWnd::kViewerTab));
        QCOMPARE(s.notifier->requests.size(), 0);
        QCOMPARE(s.app->m_nPreviewItemKind.load(), 0);  // not the kind of the item before
        QVERIFY(!s.Viewer()->GetTextEdit()->isVisibleTo(s.Viewer()));  // no item: nothing to explain
        // Ready for the next command.
        QVERIFY(s.Preview("Plain one"));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString("Plain one"));
    }

    // The file changes under a listed item: its heap block now reads as zeros. The item is
    // rebuilt from what still reads (its folder's row): the header keeps its subject and
    // names the lost properties, and the pane explains nothing (there is an item).
    void messageDamagedAfterListingShowsTheEmptyPage() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        const qvfix::NodeInfo* node = s.built.map.FindNode(s.built.map.messageNids.at(2));  // "Plain one"
        QVERIFY(node);
        QFile file(s.dir.filePath("box.ost"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qvfix::BlockInfo* block = s.built.map.FindBlock(node->bidData);
        QVERIFY(block);
        QVERIFY(file.seek(qint64(block->offset)));
        QCOMPARE(file.write(QByteArray(qsizetype(block->storedSize), '\0')), qint64(block->storedSize));
        file.close();
        QVERIFY(s.Preview("Plain one"));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString("Plain one"));
        QVERIFY2(s.Viewer()->HeaderDamagedParts().contains("properties lost"), qPrintable(s.Viewer()->HeaderDamagedParts()));
        QVERIFY(!s.app->Jobs().IsActive());
        QVERIFY(s.Preview("Rich only"));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString("Rich only"));
        QCOMPARE(s.Viewer()->HeaderDamagedParts(), QString());
    }

    // A message of each layout whose property block is zeroed before the scan: its row and
    // its preview's header carry the subject, sender and date its folder's row keeps, the
    // header To and attachments come from its own parts, and the header names the lost part.
    void itemWithItsPropertiesLostShowsItsEnvelope_data() {
        QTest::addColumn<int>("layout");
        QTest::newRow("ansi") << int(qvfix::Layout::Ansi);
        QTest::newRow("unicode512") << int(qvfix::Layout::Unicode512);
        QTest::newRow("unicode4k") << int(qvfix::Layout::Unicode4K);
    }
    void itemWithItsPropertiesLostShowsItsEnvelope() {
        QFETCH(int, layout);
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        qvfix::Message lost = qvfix::Mail(u"Rebuilt one", u"Its own body.");
        lost.senderName = u"Ann Example";
        lost.senderEmail = u"ann@example.com";
        lost.deliveryTime = qvuitest::Utc(2011, 6, 21, 21, 49);
        lost.recipients.push_back({u"Bob Reader", u"bob@example.com", u"SMTP", qvfix::kTo, {}});
        qvfix::Attachment a;
        a.fileName = u"notes.txt";
        a.data = {'h', 'i'};
        lost.attachments.push_back(a);
        inbox.messages.push_back(lost);
        inbox.messages.push_back(qvfix::Mail(u"Whole one", u"Body"));
        Started s;
        QVERIFY(s.Open(m, kModeStandard, qvfix::Layout(layout), [](qvfix::BuiltFile& f) {
            const qvfix::BlockInfo* heap = f.map.FindBlock(f.map.FindNode(f.map.messageNids.front())->bidData);
            if (heap) qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);
        }));
        QVERIFY(s.List("Inbox"));
        const int row = s.RowOf("Rebuilt one");
        QVERIFY2(row >= 0, qPrintable(s.Column(kColSubject).join('|')));
        QCOMPARE(s.Column(kColFrom).at(row), QString("Ann Example"));
        const QString date = s.Column(kColDateTime).at(row);
        QVERIFY2(date.startsWith("2011-06-2"), qPrintable(date));  // in the local time zone
        QVERIFY(s.Preview("Rebuilt one"));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString("Rebuilt one"));
        QCOMPARE(s.Viewer()->HeaderFrom(), QString("Ann Example"));
        QCOMPARE(s.Viewer()->HeaderDate(), date);
        QCOMPARE(s.Viewer()->HeaderTo(), QString("Bob Reader"));
        QCOMPARE(s.Attachments(), QStringList{"notes.txt"});
        QVERIFY2(s.Viewer()->HeaderDamagedParts().contains("properties lost"), qPrintable(s.Viewer()->HeaderDamagedParts()));
    }

    // A preview whose item has damaged parts shows them in a line of the header box, which
    // grows by it with the views below moved down; the next preview of a whole item has no
    // such line and the views go back up.
    void damagedPartsShowInTheHeader() {
        Started s(true);
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QVERIFY(s.Preview("Plain one"));
        CCorvaneStaticViewer* viewer = s.Viewer();
        QCOMPARE(viewer->HeaderDamagedParts(), QString());
        const int top = viewer->GetTextEdit()->geometry().top();
        CPreviewResult r;
        r.bRead = true;
        r.kind = PreviewKind::Mail;
        r.strSubject = "Plain one";
        r.strPlainBody = "Just plain text";
        r.strDamagedParts = "Damaged parts: HTML body, attachment \"x.pdf\"";
        viewer->ResetView();
        ApplyItemPreview(*viewer, r, {});
        QCOMPARE(viewer->HeaderDamagedParts(), r.strDamagedParts);
        QCOMPARE(viewer->GetTextEdit()->geometry().top(), top + CCorvaneStaticViewer::kDamagedLineHeight);
        viewer->repaint();
        QCOMPARE(viewer->HeaderRect().Height(), 110 + CCorvaneStaticViewer::kDamagedLineHeight);
        QVERIFY(s.Preview("Plain one"));
        QCOMPARE(viewer->HeaderDamagedParts(), QString());
        QCOMPARE(viewer->GetTextEdit()->geometry().top(), top);
        viewer->repaint();
        QCOMPARE(viewer->HeaderRect().Height(), 110);
    }

    // Blocks of an item that fail their checks (the trailer's CRC of its property heap and
    // of its attachment's data): the preview shows the item with a header line naming the
    // damaged parts, and the log names the item with them; a whole item has no such line.
    void damagedItemNamesItsParts() {
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        qvfix::Message mail = qvfix::Mail(u"Damaged one", u"Body text");
        qvfix::Attachment pdf;
        pdf.fileName = u"x.pdf";
        pdf.data.resize(8000);
        for (std::size_t i = 0; i < pdf.data.size(); ++i) pdf.data[i] = std::uint8_t(i * 7 + i / 253);
        mail.attachments.push_back(pdf);
        inbox.messages.push_back(mail);
        inbox.messages.push_back(qvfix::Mail(u"Whole one", u"Fine"));
        Started s(true);
        int cDamaged = 0;
        QVERIFY(s.Open(m, kModeStandard, qvfix::Layout::Unicode512, [&](qvfix::BuiltFile& f) {
            const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(0));
            if (node && qvfix::DamageBlock(f, node->bidData, qvfix::BlockDamage::FlipCrc)) ++cDamaged;
            // The attachment's data: the one block of its size.
            for (const qvfix::BlockInfo& b : f.map.blocks)
                if (!b.internal && b.rawSize == 8000 && qvfix::DamageBlock(f, b.bid, qvfix::BlockDamage::FlipCrc))
                    ++cDamaged;
        }));
        QCOMPARE(cDamaged, 2);
        QVERIFY(s.List("Inbox"));
        QVERIFY(s.Preview("Damaged one"));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString("Damaged one"));
        QCOMPARE(s.Attachments(), QStringList({"x.pdf"}));
        const QString line = QStringLiteral("Damaged parts: properties, attachment \"x.pdf\"");
        QCOMPARE(s.Viewer()->HeaderDamagedParts(), line);
        const QStringList log = static_cast<COutputWnd*>(s.frame->GetOutputWnd())->LogLines();
        QVERIFY2(log.contains(QStringLiteral("Item \"Damaged one\": ") + line), qPrintable(log.join('\n')));
        QVERIFY(s.Preview("Whole one"));
        QCOMPARE(s.Viewer()->HeaderDamagedParts(), QString());
    }

    void clicksWhileAJobRunsAreRefused() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QVERIFY(s.app->Jobs().Begin());  // stands for a running job
        s.frame->OnPreviewItem(0);
        s.frame->OnFolderSelected(s.Folder("Contacts"));
        QCOMPARE(s.notifier->Texts(), QStringList({"Please stop the running process to continue the process.",
                                                   "Please stop the running process to continue the process."}));
        QCOMPARE(s.Grid()->GetRowCount(), 4);
        s.app->Jobs().End();
        QVERIFY(s.WaitIdle());
    }

    void deepModeRowPreviewsItsCarvedItem() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeDeep));
        QTreeWidgetItem* lost = s.FolderStartingWith("Lost & Found[");
        QVERIFY(lost);
        const int rows = s.Grid()->GetRowCount();
        QVERIFY(rows > 0);
        // A folder click in Deep mode changes nothing.
        s.frame->OnFolderSelected(lost);
        QVERIFY(s.WaitIdle());
        QCOMPARE(s.Grid()->GetRowCount(), rows);
        QVERIFY(s.Preview("Plain one"));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString("Plain one"));
        QCOMPARE(s.Viewer()->GetTextEdit()->toPlainText(), QString("Just plain text"));
        // Without the name-to-id map a carved appointment keeps its standard fields only.
        QVERIFY(s.Preview("Planning"));
        QCOMPARE(s.app->m_nPreviewItemKind.load(), 2);
        QCOMPARE(s.Properties().size(), 12);
        QCOMPARE(s.Value("Summary"), QString("Planning"));
    }

    // The result is read with the settings it was scanned with: changing the dialog's
    // mode and file type afterwards changes nothing.
    void changedSettingsDoNotChangeTheShownResult() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        s.app->m_nRecoveryMode = kModeDeep;
        s.app->m_nOstFileType = 1;
        QVERIFY(s.Preview("Plain one"));
        QCOMPARE(s.Viewer()->GetTextEdit()->toPlainText(), QString("Just plain text"));
        QVERIFY(s.List("Contacts"));
        QCOMPARE(s.Grid()->GetRowCount(), 2);
    }

    // The preview pane opens tall enough to read a mail under its header box while the
    // grid above it shows a screen of rows, and both keep their shares of the window when
    // it is resized, larger or smaller.
    void htmlBodyKeepsAReadableHeight_data() {
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QSize>("second");
        QTest::newRow("1280x800, then larger") << QSize(1280, 800) << QSize(1920, 1080);
        QTest::newRow("1920x1080, then smaller") << QSize(1920, 1080) << QSize(1280, 800);
    }
    void htmlBodyKeepsAReadableHeight() {
        QFETCH(QSize, first);
        QFETCH(QSize, second);
        Started s;
        s.frame->resize(first);
        s.frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(s.frame));
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QVERIFY(s.Preview("Quarterly figures"));
        QTRY_VERIFY_WITH_TIMEOUT(s.BrowserFile().endsWith(".mht"), 60000);
        QWebEngineView* browser = s.Viewer()->Browser();
        auto seen = [browser] { return VisibleHeight(browser); };
        QTableView* grid = s.Grid()->View();
        auto rows = [grid] { return grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize(); };
        auto fair = [&] { return seen() * 5 >= s.frame->height() && rows() * 80 >= s.frame->height(); };
        const auto shares = [&] {
            return QString("body %1, %2 rows of %3").arg(seen()).arg(rows()).arg(s.frame->height());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(fair(), qPrintable(shares()), 60000);
        for (const QSize size : {second, first}) {
            s.frame->resize(size);
            QTRY_COMPARE_WITH_TIMEOUT(s.frame->size(), size, 60000);
            QTRY_VERIFY2_WITH_TIMEOUT(fair(), qPrintable(shares()), 60000);
        }
    }

    // The keyboard moves the preview with the current row. A move while a preview runs
    // is shown once it has ended (the last row reached wins, no notice); during any other
    // job a move is refused as a click is.
    void keyboardMovesThePreview() {
        Started s(true);
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QTableView* view = s.Grid()->View();
        auto shownSubject = [&](int proxyRow) {
            return s.Grid()->Proxy()->index(proxyRow, kColSubject).data().toString();
        };
        // The listing previewed the first row and made it the current one.
        QCOMPARE(view->currentIndex().row(), 0);
        QCOMPARE(s.Viewer()->HeaderSubject(), shownSubject(0));
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Down);
        QVERIFY(s.WaitIdle());
        QCOMPARE(s.Viewer()->HeaderSubject(), shownSubject(1));
        QTest::keyClick(view, Qt::Key_End);
        QVERIFY(s.WaitIdle());
        QCOMPARE(s.Viewer()->HeaderSubject(), shownSubject(s.Grid()->ShownRowCount() - 1));
        // Two moves at once: the second comes while the first preview may still run.
        QTest::keyClick(view, Qt::Key_Home);
        QTest::keyClick(view, Qt::Key_Down);
        QVERIFY(s.WaitIdle());
        QCOMPARE(s.Viewer()->HeaderSubject(), shownSubject(1));
        QCOMPARE(s.notifier->requests.size(), 0);
        // Another job: refused with the notice, the preview stays.
        QVERIFY(s.app->Jobs().Begin());
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(s.notifier->Texts(), QStringList{"Please stop the running process to continue the process."});
        // The refused move leaves the selection on the row shown.
        QCOMPARE(view->currentIndex().row(), 1);
        s.app->Jobs().End();
        QVERIFY(s.WaitIdle());
        QCOMPARE(s.Viewer()->HeaderSubject(), shownSubject(1));
    }

    // A right click selects its row and the preview follows it before the menu offers to
    // save it; what is saved is that item, and the preview stays on it. The row shown is
    // not read again. A save picked while a preview runs waits for it instead of being
    // refused. During another job the click is refused as a left click is: no menu, and
    // the selection goes back to the row shown.
    void rightClickMovesThePreviewWithTheSelection() {
        Started s(true);
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QTableView* view = s.Grid()->View();
        CItemSaveMenu* menu = CItemSaveMenu::Of(*s.frame);
        QVERIFY(menu);
        QTemporaryDir out;
        menu->m_fnAskPath = [&out](const QString& suggested, const QString&) {
            return QDir(out.path()).filePath(QFileInfo(suggested).fileName());
        };
        auto subjectAt = [&](int proxyRow) {
            return s.Grid()->Proxy()->index(proxyRow, kColSubject).data().toString();
        };
        auto selectedRows = [&] {
            QList<int> rows;
            for (const QModelIndex& i : view->selectionModel()->selectedRows()) rows << i.row();
            return rows;
        };
        auto saved = [&](const QString& subject) {
            QFile f(QDir(out.path()).filePath(subject + ".eml"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        bool bMenuShown = false;
        // The menu runs its own loop: the action (none: the menu is closed) is picked from
        // inside it, as soon as it is up.
        auto rightClick = [&](int proxyRow, const QString& action) {
            qvuitest::PopupPicker picker(action);
            const QRect cell = view->visualRect(s.Grid()->Proxy()->index(proxyRow, kColSubject));
            QTest::mouseClick(view->viewport(), Qt::RightButton, {}, cell.center());
            bMenuShown = picker.Shown();
        };
        QCOMPARE(s.Viewer()->HeaderSubject(), subjectAt(0));

        rightClick(2, QString());
        QVERIFY(s.WaitIdle());
        QVERIFY(bMenuShown);
        QCOMPARE(selectedRows(), QList<int>{2});
        QCOMPARE(s.Viewer()->HeaderSubject(), subjectAt(2));

        // Picked at once, while the row's preview may still run.
        rightClick(1, "Save as EML");
        QVERIFY(s.WaitIdle());
        QVERIFY(bMenuShown);
        QCOMPARE(selectedRows(), QList<int>{1});
        QCOMPARE(s.Viewer()->HeaderSubject(), subjectAt(1));
        QVERIFY(saved(subjectAt(1)).contains("Subject: " + subjectAt(1).toUtf8()));
        QCOMPARE(s.notifier->requests.size(), 0);

        // The row shown: its menu, no new preview.
        QSignalSpy jobs(&s.app->Jobs(), &CJobState::Idle);
        rightClick(1, QString());
        QVERIFY(s.WaitIdle());
        QVERIFY(bMenuShown);
        QCOMPARE(jobs.size(), 0);

        // A save picked while a preview surely runs follows it.
        s.frame->OnPreviewItem(view->currentIndex().data(kGridRowIdRole).toInt());
        QVERIFY(s.app->Jobs().IsActive());
        const int third = s.Grid()->Proxy()->index(2, 0).data(kGridRowIdRole).toInt();
        std::unique_ptr<QMenu> own = menu->MakeMenu(SaveItemOfRow(*s.frame, *s.Grid()->GetRowById(third), third + 1));
        for (QAction* a : own->actions())
            if (a->text() == "Save as EML") a->trigger();
        QVERIFY(s.WaitIdle());
        QCOMPARE(s.notifier->requests.size(), 0);
        QVERIFY(saved(subjectAt(2)).contains("Subject: " + subjectAt(2).toUtf8()));

        // Refused during another job, by a right click and by a left click alike.
        QVERIFY(s.app->Jobs().Begin());
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
            s.notifier->Clear();
            if (button == Qt::RightButton) {
                rightClick(0, QString());
                QVERIFY(!bMenuShown);
            } else {
                QTest::mouseClick(view->viewport(), button, {},
                                  view->visualRect(s.Grid()->Proxy()->index(0, kColSubject)).center());
            }
            QCOMPARE(s.notifier->Texts(), QStringList{"Please stop the running process to continue the process."});
            QCOMPARE(selectedRows(), QList<int>{1});
            QCOMPARE(s.Viewer()->HeaderSubject(), subjectAt(1));
        }
        s.app->Jobs().End();
    }

    // The filter row stays from folder to folder: the status counts what it shows and the
    // preview is of the first row it shows, or of none. A new scan empties it.
    void filterStaysAcrossFoldersAndANewScanClearsIt() {
        Started s;
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        s.Grid()->FilterEdit(kColSubject)->setText("zzz");
        QCOMPARE(s.Grid()->ShownRowCount(), 0);
        s.Viewer()->ResetView();
        QVERIFY(s.List("Contacts"));
        QCOMPARE(s.frame->CaptionBar()->text(), QString("Contacts [0 of 2 shown]"));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString());  // nothing shown, nothing previewed
        s.Grid()->FilterEdit(kColSubject)->setText("Team");
        QVERIFY(s.List("Contacts"));
        QCOMPARE(s.frame->CaptionBar()->text(), QString("Contacts [1 of 2 shown]"));
        QCOMPARE(s.Viewer()->HeaderSubject(), QString("Team"));
        QCOMPARE(s.Grid()->View()->currentIndex().data(kGridRowIdRole).toInt(), s.RowOf("Team"));
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.Grid()->FilterEdit(kColSubject)->text().isEmpty());
        QVERIFY(s.List("Inbox"));
        QCOMPARE(s.frame->CaptionBar()->text(), QString("Inbox [4]"));
    }

    // A contact's 54 rows open at the first one; without an RTF body the property list
    // takes the viewer's whole width instead of sitting beside an empty rich edit.
    void detailListOpensAtTheTop() {
        Started s(true);
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Contacts"));
        QVERIFY(s.Preview("Ann Example"));
        QTableWidget* list = s.Viewer()->PropertyList();
        QTRY_VERIFY_WITH_TIMEOUT(list->verticalScrollBar()->maximum() > 0, 60000);  // more rows than fit
        QCOMPARE(list->verticalScrollBar()->value(), 0);
        QCOMPARE(list->rowAt(0), 0);
        QVERIFY(!s.Viewer()->RichEdit()->isVisibleTo(s.Viewer()));
        QCOMPARE(list->geometry().left(), 10);
    }

    // A carved mail whose HTML body Deep mode cannot read shows the plain body its heap
    // holds; one whose only body is out of reach says so in the text box.
    void deepModeBodiesInTheHeapAndOutOfReach() {
        qvfix::Model m;
        qvfix::Folder& inbox = m.AddFolder(u"Inbox");
        qvfix::Message html = qvfix::Mail(u"Long HTML", u"Short text");
        html.html = "<html><body>" + std::string(5000, 'y') + "</body></html>";
        inbox.messages.push_back(html);
        inbox.messages.push_back(qvfix::Mail(u"Long plain", std::u16string(3000, u'x')));
        inbox.messages.push_back(qvfix::Mail(u"Nothing", u""));
        Started s;
        QVERIFY(s.Open(m, kModeDeep));
        QVERIFY(s.Preview("Long HTML"));
        QCOMPARE(s.Viewer()->GetTextEdit()->toPlainText(), QString("Short text"));
        QVERIFY(s.Viewer()->GetTextEdit()->isVisibleTo(s.Viewer()));
        QVERIFY(!s.Viewer()->RichEdit()->isVisibleTo(s.Viewer()));
        QVERIFY(s.Preview("Long plain"));
        QCOMPARE(s.Viewer()->GetTextEdit()->toPlainText(), kBodyOutOfReach);
        QVERIFY(s.Viewer()->GetTextEdit()->isVisibleTo(s.Viewer()));
        QVERIFY(s.Preview("Nothing"));
        QCOMPARE(s.Viewer()->GetTextEdit()->toPlainText(), QString());
        // Standard mode reads the subnodes: the whole bodies show.
        Started standard;
        QVERIFY(standard.Open(m, kModeStandard));
        QVERIFY(standard.List("Inbox"));
        QVERIFY(standard.Preview("Long plain"));
        QCOMPARE(standard.Viewer()->GetTextEdit()->toPlainText(), QString(3000, 'x'));
    }

    void screenshotOfAnHtmlPreview() {
        Started s(true);
        s.frame->resizeDocks({s.frame->OutputDock()}, {480}, Qt::Vertical);
        QVERIFY(s.Open(SampleModel(), kModeStandard));
        QVERIFY(s.List("Inbox"));
        QVERIFY(s.Preview("Quarterly figures"));
        QWebEngineView* browser = s.Viewer()->Browser();
        QTRY_COMPARE_WITH_TIMEOUT(
            RunScript(browser->page(), "document.getElementById('inline') ? 1 : 0").toInt(), 1, 60000);
        QTest::qWait(1500);  // let the page paint
        const QString shot = QStringLiteral(QV_BUILD_DIR) + "/quelvar-html-preview.png";
        QFile::remove(shot);
        QVERIFY(s.frame->grab().save(shot));
        QVERIFY(!QImage(shot).isNull());

        // And a contact with its Name/Value rows.
        QVERIFY(s.List("Contacts"));
        QVERIFY(s.Preview("Ann Example"));
        QTest::qWait(200);
        const QString contactShot = QStringLiteral(QV_BUILD_DIR) + "/quelvar-contact-preview.png";
        QFile::remove(contactShot);
        QVERIFY(s.frame->grab().save(contactShot));
    }
};

QTEST_MAIN(ItemPreviewTest)
#include "item_preview_test.moc"
