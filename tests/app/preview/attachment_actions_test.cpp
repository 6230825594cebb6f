// Room tests/app/preview/: tests of the output pane and previews.
// The preview's attachment rows in the running program: each row knows its attachment in
// the item (rows left out of the list do not shift the others), "Save attachment as…"
// writes the attachment's bytes under the chosen name and an embedded item as .eml or
// .vcf, and a double click writes a copy into the work folder under a name of its own
// and hands it to the desktop's program.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/browse/file_view.h"
#include "app/preview/attachment_actions.h"
#include "app/preview/file_viewer.h"
#include "app/preview/output_wnd.h"
#include "app/scan/open_command.h"
#include "app/shell/main_frame.h"
#include "tests/app/util/app_test_util.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv;
using namespace qv::ui;

namespace {

const qvfix::Bytes kData{0x00, 0x01, 0xFE, 0xFF, 'x'};

qvfix::Model SampleModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"With attachments", u"body");
    qvfix::Attachment rtfBody;  // not listed: the rows after it keep their own numbers
    rtfBody.fileName = u"rtf-body.rtf";
    rtfBody.data = {'{', '}'};
    mail.attachments.push_back(rtfBody);
    qvfix::Attachment data;
    data.fileName = u"data.bin";
    data.data = kData;
    mail.attachments.push_back(data);
    qvfix::Attachment inner;
    inner.fileName = u"inner";
    inner.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner subject", u"Inner body"));
    mail.attachments.push_back(inner);
    qvfix::ContactInfo ci;
    ci.displayName = u"Cy Young";
    ci.givenName = u"Cy";
    ci.surname = u"Young";
    qvfix::Attachment card;
    card.fileName = u"card";
    card.embedded = std::make_shared<qvfix::Message>(qvfix::Contact(ci));
    mail.attachments.push_back(card);
    inbox.messages.push_back(mail);
    return m;
}

struct Started : qvuitest::StartedApp {
    QTemporaryDir out;

    bool WaitIdle() {
        return QTest::qWaitFor([this] { return !app->Jobs().IsActive(); }, 60000);
    }
    // Opens the sample file and previews the one mail of Inbox.
    bool Open() {
        const QString path = dir.filePath("box.ost");
        if (!qvfix::Build(SampleModel(), {}).Write(path.toStdString())) return false;
        app->m_strOstFilePath = path;
        app->m_nRecoveryMode = kModeStandard;
        app->m_nOstFileType = 2;
        app->m_nEncryptionType = 0;
        app->m_bHandleAlignment = 0;
        app->m_bNonEnglishChars = 0;
        COpenCommand open(*app, *frame, frame->ScanViews());
        open.m_fnRunDialog = [] { return true; };
        open.OnOpenOstFile();
        if (!WaitIdle() || !frame->Engine()) return false;
        notifier->Clear();
        const auto items = FileView(*frame)->GetTree()->findItems("Inbox", Qt::MatchExactly | Qt::MatchRecursive);
        if (items.isEmpty()) return false;
        frame->OnFolderSelected(items.first());
        return WaitIdle() && QTest::qWaitFor([this] { return List()->count() == 3; }, 60000);
    }
    QListWidget* List() const {
        return dynamic_cast<COutputWnd*>(frame->GetOutputWnd())->GetFileViewer()->AttachmentList();
    }
    QListWidgetItem* Row(const QString& name) const {
        const auto rows = List()->findItems(name, Qt::MatchExactly);
        return rows.isEmpty() ? nullptr : rows.first();
    }
    CAttachmentActions* Actions() const { return CAttachmentActions::Of(*frame); }
    // Saves a row through its menu into out under the name chosen; answers the suggestion.
    QString SaveRow(const QString& row, const QString& chosen) {
        QString suggested;
        Actions()->m_fnAskPath = [&](const QString& s) {
            suggested = s;
            return QDir(out.path()).filePath(chosen);
        };
        std::unique_ptr<QMenu> menu = Actions()->MakeMenu(Row(row));
        QAction* saveAs = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("Save attachment as…")) saveAs = a;
        if (!saveAs) return QStringLiteral("<no action>");
        saveAs->trigger();
        WaitIdle();
        return suggested;
    }
};

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class AttachmentActionsTest : public QObject {
    Q_OBJECT
private slots:
    void rowsKnowTheirAttachment() {
        Started s;
        QVERIFY(s.Open());
        QCOMPARE(s.List()->contextMenuPolicy(), Qt::CustomContextMenu);
        QStringList rows;
        for (int i = 0; i < s.List()->count(); ++i)
            rows << QStringLiteral("%1=%2").arg(s.List()->item(i)->text()).arg(s.List()->item(i)->data(kAttachmentNumberRole).toInt());
        QCOMPARE(rows, QStringList({"data.bin=2", "Inner subject=3", "Cy Young=4"}));
    }

    void saveAsWritesTheBytesAndEmbeddedItemsAsTheirKind() {
        Started s;
        QVERIFY(s.Open());
        const QString suggested = s.SaveRow("data.bin", "picked.bin");
        QVERIFY2(suggested.endsWith("/data.bin"), qPrintable(suggested));
        const QDir out(s.out.path());
        QCOMPARE(ReadFile(out.filePath("picked.bin")), QByteArray(reinterpret_cast<const char*>(kData.data()), 5));
        // Where it went is said on the status line, not only in the log.
        QCOMPARE(s.frame->CaptionBar()->text(), "Attachment saved as " + out.filePath("picked.bin") + ".");

        // An embedded mail keeps the chosen .eml; a contact chosen as .eml becomes .vcf.
        s.SaveRow("Inner subject", "inner.eml");
        QVERIFY(ReadFile(out.filePath("inner.eml")).contains("Subject: Inner subject"));
        s.SaveRow("Cy Young", "card.eml");
        QVERIFY(!out.exists("card.eml"));
        QVERIFY(ReadFile(out.filePath("card.vcf")).startsWith("BEGIN:VCARD"));

        // A name the dialog did not ask about is never replaced.
        QFile keep(out.filePath("mine.vcf"));
        QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("mine") == 4);
        keep.close();
        s.SaveRow("Cy Young", "mine.eml");
        QCOMPARE(ReadFile(out.filePath("mine.vcf")), QByteArray("mine"));
        QCOMPARE(s.notifier->Texts().size(), 1);
        QVERIFY2(s.notifier->Texts().first().contains("the file exists already"), qPrintable(s.notifier->Texts().first()));
        // Nothing but the finished files is left in the folder.
        QCOMPARE(out.entryList(QDir::Files | QDir::Hidden).size(), 4);
    }

    void doubleClickOpensACopyFromTheWorkFolder() {
        Started s;
        QVERIFY(s.Open());
        QList<QUrl> opened;
        s.Actions()->m_fnOpenUrl = [&](const QUrl& url) {
            opened << url;
            return true;
        };
        for (int i = 0; i < 2; ++i) {
            emit s.List()->itemDoubleClicked(s.Row("data.bin"));
            QVERIFY(s.WaitIdle());
            QVERIFY(QTest::qWaitFor([&] { return opened.size() == i + 1; }, 60000));
        }
        const QString work = QDir(s.app->GetTempWorkFolder()).canonicalPath();
        QSet<QString> paths;
        for (const QUrl& url : opened) {
            const QString path = url.toLocalFile();
            QVERIFY2(QFileInfo(path).canonicalFilePath().startsWith(work + "/"), qPrintable(path));
            QCOMPARE(QFileInfo(path).fileName(), QString("data.bin"));
            QCOMPARE(ReadFile(path), QByteArray(reinterpret_cast<const char*>(kData.data()), 5));
            paths << path;
        }
        QCOMPARE(paths.size(), 2);  // each open has a file of its own

        emit s.List()->itemDoubleClicked(s.Row("Inner subject"));
        QVERIFY(s.WaitIdle());
        QVERIFY(QTest::qWaitFor([&] { return opened.size() == 3; }, 60000));
        QCOMPARE(QFileInfo(opened.last().toLocalFile()).fileName(), QString("Inner subject.eml"));
        QVERIFY(s.notifier->Texts().isEmpty());
    }
};

QTEST_MAIN(AttachmentActionsTest)
#include "attachment_actions_test.moc"
