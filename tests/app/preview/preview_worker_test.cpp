// Room tests/app/preview/: tests of the output pane and previews.
// The preview's pieces without a window: the kind table, the contact-picture name, names
// made safe for a path, and BuildItemPreview with the real engine on built files (which
// attachment is saved as the contact picture, where the files go, rows whose datum does
// not fit the result, items without a class), the line naming an item's damaged parts, and
// a preview whose read a stop cut short.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>

#include "app/browse/grid_model.h"
#include "app/preview/preview_worker.h"
#include "items/message_record.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/app/util/app_test_util.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv;
using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

struct Scanned {
    PlainAppServices services;
    PstClass engine;
    QTemporaryDir dir;
    bool ok = false;

    explicit Scanned(const qvfix::Model& model) {
        const fs::path path = dir.filePath("box.ost").toStdString();
        if (!qvfix::Build(model).Write(path)) return;
        ok = qvuitest::LoadTrees(engine, services, path, qvuitest::TempRecordFile(dir));
    }
    // The grid row of the message node with this subject, as the listing makes it.
    CGridRow Row(std::u16string_view subject) {
        for (std::size_t i = 0; i < engine.m_vecNodes.size(); ++i) {
            if (PstClass::GetNidType(engine.m_vecNodes[i].nid) != 4) continue;
            MessageSummary* s = engine.GetMessageSummary(engine.m_vecNodes[i].nid);
            if (s && s->m_strSubject == subject) return MakeGridRow(*s, static_cast<std::int64_t>(i));
        }
        return {};
    }
    QString Work(const QString& sub = "work") {
        const QString folder = dir.filePath(sub);
        QDir().mkpath(folder);
        return folder + "/";
    }
};

qvfix::Bytes Fill(std::size_t n, std::uint8_t seed) {
    qvfix::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
    return b;
}
qvfix::Attachment Named(std::u16string name, qvfix::Bytes data) {
    qvfix::Attachment a;
    a.fileName = std::move(name);
    a.data = std::move(data);
    return a;
}
QByteArray Q(const qvfix::Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class PreviewWorkerTest : public QObject {
    Q_OBJECT
private slots:
    void kindTable_data() {
        QTest::addColumn<uint>("type");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<int>("kind");
        QTest::newRow("note") << 1u << "IPM.Note" << 3;
        QTest::newRow("appointment") << 8u << "IPM.Appointment" << 2;
        QTest::newRow("contact") << 9u << "IPM.Contact" << 1;
        QTest::newRow("journal") << 10u << "IPM.Activity" << 3;
        QTest::newRow("sticky note") << 11u << "IPM.StickyNote" << 3;
        QTest::newRow("task") << 12u << "IPM.Task" << 3;
        QTest::newRow("list") << 13u << "IPM.DistList" << 4;
        QTest::newRow("list in other case") << 13u << "IPM.Distlist" << 3;
        QTest::newRow("other class") << 13u << "IPM.Post" << 3;
        QTest::newRow("report") << 14u << "REPORT.IPM.Note.NDR" << 3;
        // No class read: shown as mail, never as whatever was shown before.
        QTest::newRow("no class") << 0u << "" << 3;
    }
    void kindTable() {
        QFETCH(uint, type);
        QFETCH(QString, cls);
        QFETCH(int, kind);
        QCOMPARE(int(PreviewKindOf(type, cls)), kind);
    }

    void contactPictureName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("is");
        QTest::newRow("as written") << "ContactPicture.jpg" << true;
        QTest::newRow("upper case") << "CONTACTPICTURE.JPG" << true;
        QTest::newRow("other extension") << "ContactPicture.jpeg" << false;
        QTest::newRow("prefix") << "xContactPicture.jpg" << false;
        QTest::newRow("dotless i") << QString::fromUtf8("ContactP\u0131cture.jpg") << false;
        QTest::newRow("empty") << "" << false;
    }
    void contactPictureName() {
        QFETCH(QString, name);
        QFETCH(bool, is);
        QCOMPARE(IsContactPictureName(name), is);
    }

    void cleanFileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::newRow("plain") << "report.pdf" << "report.pdf";
        QTest::newRow("slashes") << "../../etc/passwd" << ".._.._etc_passwd";
        QTest::newRow("backslashes") << "a\\b.txt" << "a_b.txt";
        QTest::newRow("controls") << QString("a\x01\x1F\x7F" "b") << "a___b";
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << "a_b";
        QTest::newRow("dot") << "." << "";
        QTest::newRow("dot dot") << ".." << "";
        QTest::newRow("unicode kept") << QString::fromUtf8("Grüße.txt") << QString::fromUtf8("Grüße.txt");
    }
    void cleanFileNames() {
        QFETCH(QString, name);
        QFETCH(QString, clean);
        QCOMPARE(CleanFileName(name), clean);
    }

    void longNamesFitOneFileName() {
        const QString clean = CleanFileName(QString(300, QChar(0x00FC)));  // two bytes each
        QVERIFY(QFile::encodeName(clean).size() <= 255);
        QVERIFY(clean.size() >= 120);
    }

    // Only the first contact picture is saved, found by its place among all attachment
    // records, under its own spelling, in the work folder.
    void onlyTheFirstContactPictureIsSaved() {
        qvfix::Model m;
        qvfix::ContactInfo c;
        c.displayName = u"Ann";
        c.surname = u"Ann";
        qvfix::Message contact = qvfix::Contact(c);
        contact.attachments.push_back(Named(u"notes.txt", Fill(10, 1)));
        contact.attachments.push_back(Named(u"CONTACTPICTURE.JPG", Fill(5000, 2)));
        contact.attachments.push_back(Named(u"ContactPicture.jpg", Fill(700, 3)));
        m.AddFolder(u"Contacts", u"IPF.Contact").messages.push_back(contact);
        Scanned s(m);
        QVERIFY(s.ok);
        const QString work = s.Work();
        const CPreviewResult r = BuildItemPreview(s.engine, {}, s.Row(u"Ann"), work);
        QVERIFY(r.bRead);
        QCOMPARE(r.kind, PreviewKind::Contact);
        QVERIFY(r.strPicture.startsWith(work));
        // The two pictures differ in spelling and content: name and bytes belong together,
        // whichever of them comes first in the record's list.
        const QString name = QFileInfo(r.strPicture).fileName();
        QVERIFY(name == "CONTACTPICTURE.JPG" || name == "ContactPicture.jpg");
        QCOMPARE(ReadAll(r.strPicture), name == "CONTACTPICTURE.JPG" ? Q(Fill(5000, 2)) : Q(Fill(700, 3)));
        int pictures = 0;
        QDirIterator it(work, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (IsContactPictureName(QFileInfo(it.next()).fileName())) ++pictures;
        QCOMPARE(pictures, 1);
        QVERIFY(r.details && r.details->size() == 54);
    }

    // A large picture is saved whole: the engine's capture grows with it.
    void largeContactPictureIsSavedWhole() {
        qvfix::Model m;
        qvfix::ContactInfo c;
        c.displayName = u"Big";
        c.picture = Fill(3 * 1024 * 1024 + 17, 9);
        m.AddFolder(u"Contacts", u"IPF.Contact").messages.push_back(qvfix::Contact(c));
        Scanned s(m);
        QVERIFY(s.ok);
        const CPreviewResult r = BuildItemPreview(s.engine, {}, s.Row(u"Big"), s.Work());
        QCOMPARE(ReadAll(r.strPicture), Q(c.picture));
    }

    // A work folder whose own path holds ".tmp" still gets every file inside it.
    void filesStayInTheWorkFolder() {
        qvfix::Model m;
        qvfix::Message mail = qvfix::Mail(u"Hello", u"Body");
        mail.html = "<p>Hello</p>";
        mail.rtfCompressed = qvfix::CompressRtf("{\\rtf1 Hello}");
        m.AddFolder(u"Inbox").messages.push_back(mail);
        Scanned s(m);
        QVERIFY(s.ok);
        const QString work = s.Work("a.tmp/work.tmp");
        QString shownFirst;
        const CPreviewResult r = BuildItemPreview(s.engine, {}, s.Row(u"Hello"), work,
                                                  [&](const QString& page) { shownFirst = page; });
        QCOMPARE(shownFirst, r.strBlankPage);
        for (const QString& f : {r.strBlankPage, r.strMhtFile, r.strRtfFile}) {
            QVERIFY2(f.startsWith(work) && QFile::exists(f), qPrintable(f));
            QVERIFY(!f.mid(work.size()).contains('/'));
        }
        QVERIFY(r.strBlankPage.endsWith(".html"));
        QVERIFY(r.strMhtFile.endsWith(".mht"));
        QCOMPARE(r.strRtfFile.chopped(4), r.strMhtFile.chopped(4));  // one name, two extensions
        QVERIFY(r.strBlankPage.chopped(5) != r.strMhtFile.chopped(4));
        QCOMPARE(ReadAll(r.strRtfFile), QByteArray("{\\rtf1 Hello}"));
        QVERIFY(r.bHtmlBody);
        QCOMPARE(r.strPlainBody, QString("Body"));
        // A second preview never meets the first one's files.
        const CPreviewResult again = BuildItemPreview(s.engine, {}, s.Row(u"Hello"), work);
        QVERIFY(again.strMhtFile != r.strMhtFile && QFile::exists(again.strMhtFile));
    }

    // The datum is checked against the list of the result's own mode.
    void datumOutsideTheResult_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("datum");
        QTest::newRow("negative") << 1 << qint64(-1);
        QTest::newRow("past the nodes") << 1 << (qint64(1) << 40);
        QTest::newRow("deep, no hits") << 3 << qint64(0);
        QTest::newRow("deep, huge") << 3 << qint64(0x7FFFFFFF);
    }
    void datumOutsideTheResult() {
        QFETCH(int, mode);
        QFETCH(qint64, datum);
        qvfix::Model m;
        m.AddFolder(u"Inbox").messages.push_back(qvfix::Mail(u"Hello", u"Body"));
        Scanned s(m);
        QVERIFY(s.ok);
        CGridRow row;
        row.datum = datum;
        CPreviewSource source;
        source.nRecoveryMode = mode;
        const CPreviewResult r = BuildItemPreview(s.engine, source, row, s.Work());
        QVERIFY(!r.bRead);
        QCOMPARE(r.kind, PreviewKind::None);
        QVERIFY(QFile::exists(r.strBlankPage));
        QCOMPARE(ReadAll(r.strBlankPage).size(), 110);
    }

    // The viewer's line for a record's damaged parts, in the one wording of them; a whole
    // item (and a whole item read from a built file) has none.
    void damagedPartsLine() {
        MessageRecord msg{};
        QCOMPARE(DamagedPartsLine(msg), QString());
        const std::u16string name = u"x.pdf";
        std::vector<std::uint8_t> name16;
        for (char16_t c : name) name16.insert(name16.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
        name16.insert(name16.end(), {0, 0});
        AttachmentRecord whole{}, damaged{};
        damaged.pLongFileName = name16.data();
        damaged.bDamaged = 1;
        whole.pNext = &damaged;
        msg.pAttachments = &whole;
        QCOMPARE(DamagedPartsLine(msg), QString("Damaged parts: attachment \"x.pdf\""));
        msg.nDamagedParts = DAMAGED_HTML_BODY;
        msg.cAttachmentsUnread = 2;
        QCOMPARE(DamagedPartsLine(msg),
                 QString("Damaged parts: HTML body, attachment \"x.pdf\", 2 attachments unreadable"));

        qvfix::Model m;
        qvfix::Message mail = qvfix::Mail(u"Hello", u"Body");
        mail.attachments.push_back(Named(u"a.bin", Fill(9000, 3)));
        m.AddFolder(u"Inbox").messages.push_back(mail);
        Scanned s(m);
        QVERIFY(s.ok);
        const CPreviewResult r = BuildItemPreview(s.engine, CPreviewSource{}, s.Row(u"Hello"), s.Work());
        QVERIFY(r.bRead);
        QCOMPARE(r.strDamagedParts, QString());
    }

    // A stop that cuts a long attachment's read short while the item is previewed: the
    // header and its line say the item was stopped and read in part, and nothing of it is
    // named damaged. Once the job runs again the same item previews whole.
    void aReadCutByAStopIsSaidAsStopped() {
        qvfix::Model m;
        qvfix::Message mail = qvfix::Mail(u"Long", u"Body before a long attachment");
        mail.attachments.push_back(Named(u"file.bin", Fill(std::size_t{8} << 20, 5)));
        m.AddFolder(u"Inbox").messages.push_back(mail);
        Scanned s(m);
        QVERIFY(s.ok);
        s.services.Stop();
        const CPreviewResult r = BuildItemPreview(s.engine, CPreviewSource{}, s.Row(u"Long"), s.Work());
        s.services.Start();
        QVERIFY(r.bRead);
        QVERIFY(r.bStopped);
        QCOMPARE(r.strDamagedParts, QString());
        QCOMPARE(HeaderNoteLine(r), kReadStopped);
        QCOMPARE(r.strPlainBody, QString("Body before a long attachment"));

        const CPreviewResult whole = BuildItemPreview(s.engine, CPreviewSource{}, s.Row(u"Long"), s.Work("again"));
        QVERIFY(whole.bRead);
        QVERIFY(!whole.bStopped);
        QCOMPARE(HeaderNoteLine(whole), QString());

        // Damage in the file and a stop are said side by side, the damage first.
        CPreviewResult both;
        both.strDamagedParts = QStringLiteral("Damaged parts: HTML body");
        both.bStopped = true;
        QCOMPARE(HeaderNoteLine(both), QStringLiteral("Damaged parts: HTML body  ") + kReadStopped);
    }
};

QTEST_GUILESS_MAIN(PreviewWorkerTest)
#include "preview_worker_test.moc"
