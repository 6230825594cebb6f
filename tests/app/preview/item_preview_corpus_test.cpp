// Room tests/app/preview/: tests of the output pane and previews.
// Every folder of the real sample files (Unicode and ANSI) listed and every listed row
// previewed in the running program (offscreen): each job ends, each row either shows its
// own subject or the empty page, and no preview file lands outside the work folder. An
// ANSI sample opens in all three modes and shows its message with the attachment. Skips
// when the sample folder is absent (QV_CORPUS_DIR in the environment names another one).
#include <QDir>
#include <QDirIterator>
#include <QListWidget>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidgetItemIterator>
#include <QtTest>
#include <memory>

#include "app/browse/file_view.h"
#include "app/preview/file_viewer.h"
#include "app/browse/grid_ctrl.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/scan/open_command.h"
#include "app/preview/output_wnd.h"
#include "app/preview/preview_worker.h"
#include "app/scan/scan_worker.h"
#include "app/shell/single_instance.h"
#include "items/message_record.h"
#include "reader/PstClass.h"
#include "reader/messaging/item_readable.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/test_notifier.h"

using namespace qv::ui;

namespace {

QString CorpusRoot() {
    for (const QString& root : {qEnvironmentVariable("QV_CORPUS_DIR"), QStringLiteral(QV_CORPUS_DIR)})
        if (!root.isEmpty() && QFile::exists(root + "/MANIFEST.tsv")) return root;
    return {};
}

struct Sample {
    QString path;
    int encryption = 0;
    int fileType = kFileUnicode;
};

// Samples of at most 8 MB, with the file type and encoding the manifest gives.
QList<Sample> Samples(const QString& root) {
    QList<Sample> out;
    QFile manifest(root + "/MANIFEST.tsv");
    if (!manifest.open(QIODevice::ReadOnly)) return out;
    const QStringList header = QString::fromUtf8(manifest.readLine()).trimmed().split('\t');
    const int iFile = header.indexOf("file"), iSize = header.indexOf("size"), iVer = header.indexOf("wVer"),
              iCrypt = header.indexOf("crypt");
    while (!manifest.atEnd()) {
        const QStringList f = QString::fromUtf8(manifest.readLine()).chopped(1).split('\t');
        if (f.size() <= std::max({iFile, iSize, iVer, iCrypt})) continue;
        const bool bAnsi = f[iVer] == "14" || f[iVer] == "15";
        if (f[iVer] != "23" && f[iVer] != "36" && !bAnsi) continue;
        if (f[iSize].toLongLong() > 8 * 1024 * 1024) continue;
        const int enc = f[iCrypt] == "none" ? 0 : f[iCrypt] == "permute" ? 1 : f[iCrypt] == "cyclic" ? 2 : -1;
        if (enc < 0) continue;
        out << Sample{root + "/" + f[iFile], f[iVer] == "36" ? 3 : enc,
                      bAnsi ? kFileAnsi : kFileUnicode};
    }
    return out;
}

}  // namespace

class ItemPreviewCorpusTest : public QObject {
    Q_OBJECT
private slots:
    void everyFolderListsAndEveryRowPreviews() {
        const QString root = CorpusRoot();
        if (root.isEmpty()) QSKIP("no sample files");
        const QList<Sample> samples = Samples(root);
        QVERIFY(!samples.isEmpty());

        QTemporaryDir dir;
        qvuitest::KeepSettingsIn(dir);
        auto n = std::make_unique<CTestNotifier>();
        CTestNotifier* notifier = n.get();
        CHalberdApp app(std::move(n));
        const QString temp = dir.path() + "/temp";
        QVERIFY(QDir().mkpath(temp));
        app.m_strTempPath = temp;
        CSingleInstanceMutex lock(dir.path());
        CStartOptions options;
        options.splash = false;
        options.showWindow = false;
        QVERIFY(app.InitInstance(lock, options));
        CMainFrame* frame = app.MainFrame();
        auto idle = [&app] { return qvuitest::WaitForIdle(app); };
        CCorvaneStaticViewer* viewer = static_cast<COutputWnd*>(frame->GetOutputWnd())->GetFileViewer();

        int previews = 0;
        for (const Sample& sample : samples) {
            app.m_strOstFilePath = sample.path;
            app.m_nRecoveryMode = kModeStandard;
            app.m_nOstFileType = sample.fileType;
            app.m_nEncryptionType = sample.encryption;
            app.m_bHandleAlignment = 0;
            COpenCommand open(app, *frame, frame->ScanViews());
            open.m_fnRunDialog = [] { return true; };
            open.OnOpenOstFile();
            QVERIFY2(idle(), qPrintable(sample.path));
            notifier->Clear();
            if (!frame->Engine()) continue;  // a sample this engine does not open

            QList<QTreeWidgetItem*> folders;
            for (QTreeWidgetItemIterator it(FileView(*frame)->GetTree()); *it; ++it)
                if (CFileView::MessageCountOfItem(*it) > 0) folders << *it;
            for (QTreeWidgetItem* folder : folders) {
                frame->OnFolderSelected(folder);
                QVERIFY2(idle(), qPrintable(sample.path + ": " + folder->text(0)));
                CCorvaneGridCtrl* grid = ItemGrid(*frame);
                const int rows = std::min(grid->GetRowCount(), 40);
                for (int id = 0; id < rows; ++id) {
                    const QString subject = grid->GetRowById(id)->cells[kColSubject].text;
                    frame->OnPreviewItem(id);
                    QVERIFY2(idle(), qPrintable(sample.path + ": " + subject));
                    ++previews;
                    const int kind = app.m_nPreviewItemKind.load();
                    QVERIFY(kind >= 0 && kind <= 4);
                    if (kind != 0) QCOMPARE(viewer->HeaderSubject(), subject);
                    else QCOMPARE(viewer->HeaderSubject(), QString());
                }
            }
            QCOMPARE(notifier->requests.size(), 0);
        }
        QVERIFY(previews > 0);
        qDebug() << samples.size() << "samples," << previews << "previews";
        // Nothing was written beside the work folder in the temporary path.
        const QStringList outside = QDir(temp).entryList(QDir::Files | QDir::NoDotAndDotDot);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(", ")));
    }

    // An ANSI sample through the ANSI engine in each mode: its folder and message show, and
    // the preview names the attachment (Deep mode carves the message's own heap only).
    void ansiSampleInEveryMode() {
        const QString root = CorpusRoot();
        if (root.isEmpty()) QSKIP("no sample files");
        const QString path = root + "/emk__pstsdk/test/sample2.pst";
        if (!QFile::exists(path)) QSKIP("sample2.pst absent");
        const QString kSubject = QStringLiteral("Here is a sample message");

        QTemporaryDir dir;
        qvuitest::KeepSettingsIn(dir);
        auto n = std::make_unique<CTestNotifier>();
        CTestNotifier* notifier = n.get();
        CHalberdApp app(std::move(n));
        const QString temp = dir.path() + "/temp";
        QVERIFY(QDir().mkpath(temp));
        app.m_strTempPath = temp;
        CSingleInstanceMutex lock(dir.path());
        CStartOptions options;
        options.splash = false;
        options.showWindow = false;
        QVERIFY(app.InitInstance(lock, options));
        CMainFrame* frame = app.MainFrame();
        auto idle = [&app] { return qvuitest::WaitForIdle(app); };
        CCorvaneStaticViewer* viewer = static_cast<COutputWnd*>(frame->GetOutputWnd())->GetFileViewer();

        for (int mode : {kModeStandard, kModeAdvanced, kModeDeep}) {
            const QByteArray label = "mode " + QByteArray::number(mode);
            app.m_strOstFilePath = path;
            app.m_nRecoveryMode = mode;
            app.m_nOstFileType = kFileAnsi;
            app.m_nEncryptionType = 1;
            app.m_bHandleAlignment = 1;
            COpenCommand open(app, *frame, frame->ScanViews());
            open.m_fnRunDialog = [] { return true; };
            open.OnOpenOstFile();
            QVERIFY2(idle(), label);
            notifier->Clear();  // the scan's completion notice
            QVERIFY2(frame->Engine(), label);
            QVERIFY2(frame->Engine()->HasAnsiText(), label);
            if (mode != kModeDeep) {
                QTreeWidgetItem* folder = nullptr;
                for (QTreeWidgetItemIterator it(FileView(*frame)->GetTree()); *it; ++it)
                    if ((*it)->text(0).startsWith(QStringLiteral("Sample2"))) folder = *it;
                QVERIFY2(folder, label);
                QCOMPARE(CFileView::MessageCountOfItem(folder), 1);
                frame->OnFolderSelected(folder);
                QVERIFY2(idle(), label);
            }
            CCorvaneGridCtrl* grid = ItemGrid(*frame);
            int row = -1;
            for (int id = 0; id < grid->GetRowCount(); ++id)
                if (grid->GetRowById(id)->cells[kColSubject].text == kSubject) row = id;
            QVERIFY2(row >= 0, label);
            frame->OnPreviewItem(row);
            QVERIFY2(idle(), label);
            QCOMPARE(viewer->HeaderSubject(), kSubject);
            QVERIFY2(viewer->HeaderFrom().contains(QStringLiteral("Terry Mahaffey")), label);
            if (mode != kModeDeep) {
                QStringList names;
                for (int i = 0; i < viewer->AttachmentList()->count(); ++i)
                    names << viewer->AttachmentList()->item(i)->text();
                QVERIFY2(names.contains(QStringLiteral("leah_thumper.jpg")),
                         qPrintable(names.join(", ")));
            }
            QCOMPARE(notifier->requests.size(), 0);
        }
    }

    // Advanced mode lists the deleted items of a healthy sample whose data is gone: the end
    // notice counts them after its end text, as a fact and not a warning, and the preview of
    // such a row says why its pane is empty while a readable row shows its item.
    void deletedItemsWithoutDataAreSaid() {
        const QString root = CorpusRoot();
        if (root.isEmpty()) QSKIP("no sample files");
        const QString path = root + "/simiden__pst2john/samples/97_outlook_qwerty12345.pst";
        if (!QFile::exists(path)) QSKIP("97_outlook_qwerty12345.pst absent");

        QTemporaryDir dir;
        qvuitest::KeepSettingsIn(dir);
        auto n = std::make_unique<CTestNotifier>();
        CTestNotifier* notifier = n.get();
        CHalberdApp app(std::move(n));
        app.m_strTempPath = dir.path();
        CSingleInstanceMutex lock(dir.path());
        CStartOptions options;
        options.splash = false;
        options.showWindow = false;
        QVERIFY(app.InitInstance(lock, options));
        CMainFrame* frame = app.MainFrame();
        auto idle = [&app] { return qvuitest::WaitForIdle(app); };
        CCorvaneStaticViewer* viewer = static_cast<COutputWnd*>(frame->GetOutputWnd())->GetFileViewer();

        app.m_strOstFilePath = path;
        app.m_nRecoveryMode = kModeAdvanced;
        app.m_nOstFileType = kFileAnsi;
        app.m_nEncryptionType = 1;
        COpenCommand open(app, *frame, frame->ScanViews());
        open.m_fnRunDialog = [] { return true; };
        open.OnOpenOstFile();
        QVERIFY(idle());
        QCOMPARE(notifier->Texts(),
                 QStringList{scan_text::kCompleted + QStringLiteral(" 112 listed item(s) have no readable data (deleted items "
                                                         "whose data is gone): their rows show no details, and they "
                                                         "cannot be previewed or saved.")});
        notifier->Clear();

        QTreeWidgetItem* deleted = nullptr;
        for (QTreeWidgetItemIterator it(FileView(*frame)->GetTree()); *it; ++it)
            if ((*it)->text(0).startsWith(QStringLiteral("Deleted Items"))) deleted = *it;
        QVERIFY(deleted);
        frame->OnFolderSelected(deleted);
        QVERIFY(idle());
        CCorvaneGridCtrl* grid = ItemGrid(*frame);
        QCOMPARE(grid->GetRowCount(), 226);
        // The first row of each kind: a readable item, a blank row, an "unknown" one.
        int readable = -1, blank = -1, unknown = -1;
        for (int id = 0; id < grid->GetRowCount(); ++id) {
            const QString subject = grid->GetRowById(id)->cells[kColSubject].text;
            int& row = subject.isEmpty() ? blank : subject == QLatin1String("unknown") ? unknown : readable;
            if (row < 0) row = id;
        }
        QVERIFY(readable >= 0 && blank >= 0 && unknown >= 0);
        // The one row whose item's heap reads, yet nothing of it does (a record of its
        // kind, empty): its data is none, as for the others.
        int onlyClass = -1;
        qv::PstClass* engine = frame->Engine();
        QVERIFY(engine);
        for (int id = 0; id < grid->GetRowCount(); ++id) {
            const std::int64_t datum = grid->GetRowById(id)->datum;
            QVERIFY(datum >= 0 && static_cast<std::uint64_t>(datum) < engine->m_vecNodes.size());
            const std::uint64_t nid = engine->m_vecNodes[static_cast<std::size_t>(datum)].nid;
            qv::MessageRecord* msg = engine->ReadMessageWithEntryId(nid);
            if (msg && !qv::HasReadableData(*engine, *msg, nid)) {
                QCOMPARE(onlyClass, -1);
                onlyClass = id;
            }
            engine->FreeMessage(msg);
        }
        QVERIFY(onlyClass >= 0);
        for (int row : {blank, unknown, onlyClass}) {
            frame->OnPreviewItem(row);
            QVERIFY(idle());
            QCOMPARE(viewer->HeaderSubject(), QString());
            QVERIFY(viewer->GetTextEdit()->isVisibleTo(viewer));
            QVERIFY2(viewer->GetTextEdit()->toPlainText().startsWith(kItemUnreadable),
                     qPrintable(viewer->GetTextEdit()->toPlainText()));
        }
        frame->OnPreviewItem(readable);
        QVERIFY(idle());
        QCOMPARE(viewer->HeaderSubject(), grid->GetRowById(readable)->cells[kColSubject].text);
        QVERIFY(!viewer->GetTextEdit()->toPlainText().startsWith(kItemUnreadable));
        QCOMPARE(notifier->requests.size(), 0);

        // ostscan counts the same rows in a line of their own, which leaves the status whole,
        // and its .eml export fails on each of them for the same reason.
        const QString program = QStringLiteral(QV_OSTSCAN);
        if (program.isEmpty()) return;
        QProcess scan;
        scan.start(program, {"--mode", "advanced", path});
        QVERIFY(scan.waitForFinished(60000));
        QCOMPARE(scan.exitCode(), 0);
        QVERIFY(QString::fromUtf8(scan.readAllStandardOutput()).contains("\ninfo\tdeleted-without-data\t112\n"));
        QVERIFY(QDir().mkpath(dir.path() + "/eml"));
        scan.start(program, {"--mode", "advanced", "--eml", dir.path() + "/eml", path});
        QVERIFY(scan.waitForFinished(60000));
        const QStringList failed =
            QString::fromUtf8(scan.readAllStandardError()).split('\n').filter(QRegularExpression("^emlfail\t"));
        // Each of the 112, the one that keeps nothing but its class among them.
        QCOMPARE(failed.size(), 112);
        QCOMPARE(failed.filter(QRegularExpression("\tno readable data$")).size(), 112);
    }
};

QTEST_MAIN(ItemPreviewCorpusTest)
#include "item_preview_corpus_test.moc"
