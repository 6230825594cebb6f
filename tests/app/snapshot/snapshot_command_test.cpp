// Room tests/app/snapshot/: tests of the snapshot commands.
// The snapshot commands in the real main window with the real engine: a scan saved and
// loaded in a new run shows the same tree and grid rows in every form and layout; the log
// lines of both commands; refusals and failures that leave the shown result, the settings,
// the old snapshot file and the work folder as they were; a path outside any code page;
// the settings written are those of the shown result; and the plain-text option that only
// a snapshot sets.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>

#include "app/browse/file_view.h"
#include "app/browse/grid_ctrl.h"
#include "app/preview/output_wnd.h"
#include "app/scan/open_command.h"
#include "app/scan/scan_worker.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/snapshot/snapshot_load_command.h"
#include "app/snapshot/snapshot_save_command.h"
#include "app/snapshot/snapshot_texts.h"
#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/snapshot/snapshot_reader.h"
#include "tests/app/util/app_test_util.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv::ui;
using namespace qv::ui::snapshot_text;
namespace fs = std::filesystem;

namespace {

const QRegularExpression kTime(R"([A-Z][a-z]{2}-\d{2}-\d{4}\(\d{2}-\d{2}-\d{2}-(AM|PM)\)$)");

struct Program : qvuitest::StartedApp {
    std::unique_ptr<COpenCommand> open;
    std::unique_ptr<CSnapshotSaveCommand> save;
    std::unique_ptr<CSnapshotLoadCommand> load;
    CScanSettings next;
    QString savePath;
    QString loadPath;

    Program() {
        open = std::make_unique<COpenCommand>(*app, *frame, frame->ScanViews());
        open->m_fnRunDialog = [this] {
            next.CommitTo(*app);
            return true;
        };
        next.strTempPath = dir.path();
        save = std::make_unique<CSnapshotSaveCommand>(*frame);
        save->m_fnAskPath = [this] { return savePath; };
        load = std::make_unique<CSnapshotLoadCommand>(*frame);
        load->m_fnAskPath = [this] { return loadPath; };
    }
    bool WaitIdle(int ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (app->Jobs().IsActive() && t.elapsed() < ms) QTest::qWait(5);
        QCoreApplication::processEvents();
        return !app->Jobs().IsActive();
    }
    bool Scan(const QString& path, int mode, int encryption) {
        next.strOstFilePath = path;
        next.nRecoveryMode = mode;
        next.nOstFileType = kFileUnicode;
        next.nEncryptionType = encryption;
        open->OnOpenOstFile();
        return WaitIdle();
    }
    bool Save(const QString& path) {
        savePath = path;
        notifier->Clear();
        save->OnSaveSnapshot();
        return WaitIdle();
    }
    bool Load(const QString& path) {
        loadPath = path;
        notifier->Clear();
        load->OnLoadSnapshot();
        return WaitIdle();
    }
    QStringList Log() const { return dynamic_cast<COutputWnd*>(frame->GetOutputWnd())->LogLines(); }
    QTreeWidget* Tree() const { return FileView(*frame)->GetTree(); }
    // Every tree item as "path (count, checked, bold)", depth first.
    static void Walk(QTreeWidgetItem* item, const QString& prefix, QStringList& out) {
        const QString path = prefix + "/" + item->text(0);
        out << QStringLiteral("%1 (%2,%3,%4)")
                   .arg(path)
                   .arg(CFileView::MessageCountOfItem(item))
                   .arg(int(item->checkState(0)))
                   .arg(item->font(0).bold());
        for (int i = 0; i < item->childCount(); ++i) Walk(item->child(i), path, out);
    }
    QStringList TreeTexts() const {
        QStringList out;
        for (int i = 0; i < Tree()->topLevelItemCount(); ++i) Walk(Tree()->topLevelItem(i), "", out);
        return out;
    }
    QTreeWidgetItem* Find(const QString& text) const {
        QList<QTreeWidgetItem*> found = Tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    QStringList GridRows() const {
        QStringList out;
        CCorvaneGridCtrl* grid = ItemGrid(*frame);
        for (int id = 0; id < grid->GetRowCount(); ++id) {
            const CGridRow* row = grid->GetRowById(id);
            QStringList cells;
            for (const CGridCell& c : row->cells) cells << c.text + "#" + QString::number(c.icon);
            out << cells.join("|") + "@" + QString::number(row->datum);
        }
        return out;
    }
    // The rows of a folder after a click on it.
    QStringList FolderRows(const QString& folder) {
        QTreeWidgetItem* item = Find(folder);
        if (!item) return {"(no folder " + folder + ")"};
        frame->OnFolderSelected(item);
        WaitIdle();
        return GridRows();
    }
    bool HasRestoreFile() const {
        const QString work = app->GetTempWorkFolder();
        return !QDir(work).entryList({"snapTmp-*"}, QDir::Files).isEmpty();
    }
};

qvfix::Model MailModel() {
    qvfix::Model m;
    auto& in = m.AddFolder(u"Inbox");
    for (int i = 0; i < 3; ++i)
        in.messages.push_back(qvfix::Mail(u"Mail " + std::u16string(1, char16_t(u'A' + i)), u"Body"));
    auto& sent = m.AddFolder(u"Sent Items");
    sent.messages.push_back(qvfix::Mail(u"Sent one", u"Body"));
    return m;
}

QString BuildFile(const QTemporaryDir& dir, const QString& name, qvfix::Layout layout,
                  qvfix::Encoding encoding = qvfix::Encoding::None, bool compress = true) {
    const QString path = dir.filePath(name);
    qvfix::Build(MailModel(), {.layout = layout, .encoding = encoding, .compress = compress})
        .Write(path.toStdString());
    return path;
}

// What one run showed of a result.
struct Shown {
    QStringList tree;
    QStringList rows;
    QString status;
};

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class SnapshotCommandTest : public QObject {
    Q_OBJECT
private slots:
    // A result saved in one run and loaded in another: the same tree (texts, counts, check
    // marks aside), the same rows for a folder, the settings of the scan.
    void roundTrip_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("setting");
        for (int mode : {1, 2, 3}) {
            QTest::addRow("mode %d, Unicode 512", mode) << mode << int(qvfix::Layout::Unicode512) << 1 << 1;
            // Deep mode refuses the 4 KB setting; such a file is carved without encoding,
            // its heaps stored uncompressed.
            QTest::addRow("mode %d, Unicode 4 KB", mode)
                << mode << int(qvfix::Layout::Unicode4K) << 0 << (mode == 3 ? 0 : 3);
        }
    }
    void roundTrip() {
        QFETCH(int, mode);
        QFETCH(int, layout);
        QFETCH(int, encoding);
        QFETCH(int, setting);
        QTemporaryDir files;
        const bool deep4K = mode == 3 && qvfix::Layout(layout) == qvfix::Layout::Unicode4K;
        const QString ost =
            BuildFile(files, "box.ost", qvfix::Layout(layout), qvfix::Encoding(encoding), !deep4K);
        const QString snapshot = files.filePath("box.OSTSNAP");
        Shown before;
        {
            Program p;
            QVERIFY(p.Scan(ost, mode, setting));
            QVERIFY(p.Tree()->topLevelItemCount() > 0);
            before.status = p.frame->CaptionBar()->text();
            QVERIFY(p.Save(snapshot));
            QCOMPARE(p.notifier->Texts(), QStringList{kSaveDone});
            before.tree = p.TreeTexts();
            before.rows = mode == 3 ? p.GridRows() : p.FolderRows("Inbox");
        }
        Program p;
        QVERIFY(p.Load(snapshot));
        QCOMPARE(p.notifier->Texts(), QStringList{kLoadDone});
        QCOMPARE(p.frame->ScanSettings().nRecoveryMode, mode);
        QCOMPARE(p.frame->ScanSettings().nEncryptionType, setting);
        QCOMPARE(p.app->m_nRecoveryMode, mode);
        QCOMPARE(p.app->m_strOstFilePath, ost);
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Completed);
        QStringList tree = p.TreeTexts();
        if (mode == 2) {
            // The load ticks nothing; the scan ticked the root and "Lost & Found".
            for (QString& t : before.tree) t.replace(",2,", ",0,");
        }
        QCOMPARE(tree, before.tree);
        if (mode == 3) {
            QCOMPARE(p.GridRows(), before.rows);
            QCOMPARE(p.frame->CaptionBar()->text(),
                     before.status.replace("Total email items found:", "Total items found:"));
        } else {
            QCOMPARE(p.FolderRows("Inbox"), before.rows);
            QCOMPARE(before.rows.size(), 3);
        }
    }

    // A loaded snapshot replaces what the window showed, the caption too: after a folder
    // of another file was listed, the caption ends as the loaded result's scan left it,
    // not naming the old folder over the new tree.
    void captionAfterLoad_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("Standard") << int(kModeStandard);
        QTest::newRow("Advanced") << int(kModeAdvanced);
        QTest::newRow("Deep") << int(kModeDeep);
    }
    void captionAfterLoad() {
        QFETCH(int, mode);
        QTemporaryDir files;
        const QString ost = BuildFile(files, "box.ost", qvfix::Layout::Unicode512);
        const QString other = BuildFile(files, "other.ost", qvfix::Layout::Unicode512);
        const QString snapshot = files.filePath("box.OSTSNAP");
        Program p;
        QVERIFY(p.Scan(ost, mode, kEncNone));
        const QString scanned = p.frame->CaptionBar()->text();
        QVERIFY(p.Save(snapshot));
        QVERIFY(p.Scan(other, kModeStandard, kEncNone));
        QCOMPARE(p.FolderRows("Sent Items").size(), 1);
        const QString folderCaption = p.frame->CaptionBar()->text();
        QVERIFY2(folderCaption.startsWith("Sent Items"), qPrintable(folderCaption));
        QVERIFY(p.Load(snapshot));
        QCOMPARE(p.notifier->Texts(), QStringList{kLoadDone});
        const QString caption = p.frame->CaptionBar()->text();
        QVERIFY2(!caption.contains("Sent Items"), qPrintable(caption));
        if (mode == kModeDeep)
            QCOMPARE(caption, QString(scanned).replace("Total email items found:", "Total items found:"));
        else
            QCOMPARE(caption, scanned);
        QCOMPARE(p.GridRows().isEmpty(), mode != kModeDeep);
    }

    // The log lines of both commands, in order.
    void logLines() {
        QTemporaryDir files;
        const QString ost = BuildFile(files, "box.ost", qvfix::Layout::Unicode512);
        const QString snapshot = files.filePath("box.OSTSNAP");
        Program p;
        QVERIFY(p.Scan(ost, kModeStandard, kEncNone));
        const int before = p.Log().size();
        QVERIFY(p.Save(snapshot));
        QStringList saved = p.Log().mid(before);
        QCOMPARE(saved.size(), 6);
        QVERIFY(saved[0].startsWith(snapshot + kSaving) && kTime.match(saved[0]).hasMatch());
        QVERIFY(saved[5].startsWith(kSaveDone + "    ") && kTime.match(saved[5]).hasMatch());
        QCOMPARE(saved.mid(1, 4), (QStringList{kSavingFor + ost, kSnapshotFile + snapshot + kIsCreated,
                                                kWritingHead, kEnginePartDone}));

        const int beforeLoad = p.Log().size();
        QVERIFY(p.Load(snapshot));
        const QStringList loaded = p.Log().mid(beforeLoad);
        QVERIFY(loaded.size() >= 1);
        QVERIFY(loaded[0].startsWith(snapshot + kSelected) && kTime.match(loaded[0]).hasMatch());
        QCOMPARE(loaded.mid(1), (QStringList{kOpening, kReading, kGettingSettings, kDetectingType,
                                             kOpenForScanning, kLoadingAttributes, kDisplayingTree,
                                             kLoadDone}));
        // The log keeps what it held; the engine and its block-record file are new.
        QCOMPARE(p.Log().mid(0, beforeLoad).size(), beforeLoad);
        QVERIFY(p.HasRestoreFile());
        QVERIFY(!QFile::exists(p.app->GetTempWorkFolder() + "stdTmp.txt"));
    }

    void saveRefusals() {
        Program p;
        p.savePath = p.dir.filePath("x.OSTSNAP");
        p.save->OnSaveSnapshot();
        QCOMPARE(p.notifier->Texts(), QStringList{kNothingToSave});
        QTemporaryDir files;
        QVERIFY(p.Scan(BuildFile(files, "box.ost", qvfix::Layout::Unicode512), kModeStandard, kEncNone));
        QVERIFY(p.Save(QString()));
        QCOMPARE(p.notifier->Texts(), QStringList{kSaveCancelled});
        QVERIFY(!QFile::exists(p.savePath));
    }

    void cancelledLoadSaysNothing() {
        Program p;
        p.frame->OnAppendLogLine("earlier line");
        QVERIFY(p.Load(QString()));
        QVERIFY(p.notifier->requests.isEmpty());
        QCOMPARE(p.Log(), QStringList{"earlier line"});
    }

    // A load that fails leaves the shown result, its engine and the settings as they were,
    // and no block-record file of its own behind. A file that is no snapshot at all (a text
    // file given the snapshot's name) is called that, its detail left to the log.
    void failedLoadKeepsShownResult_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("snapshot missing") << "missing";
        QTest::newRow("snapshot cut short") << "cut";
        QTest::newRow("OST file grown") << "grown";
        QTest::newRow("OST file moved") << "moved";
        QTest::newRow("text file, not a snapshot") << "text";
        QTest::newRow("empty file, not a snapshot") << "empty";
        QTest::newRow("two-byte file, not a snapshot") << "two bytes";
    }
    void failedLoadKeepsShownResult() {
        QFETCH(QString, damage);
        QTemporaryDir files;
        const QString other = BuildFile(files, "other.ost", qvfix::Layout::Unicode512);
        const QString ost = BuildFile(files, "box.ost", qvfix::Layout::Unicode512);
        const QString snapshot = files.filePath("box.OSTSNAP");
        Program p;
        QVERIFY(p.Scan(ost, kModeAdvanced, kEncNone));
        QVERIFY(p.Save(snapshot));
        QVERIFY(p.Scan(other, kModeStandard, kEncNone));
        const QStringList tree = p.TreeTexts();
        const qv::PstClass* engine = p.frame->Engine();
        QString expected = kLoadFailed;
        if (damage == "missing") {
            QFile::remove(snapshot);
            expected = kOpenFailed;
        } else if (damage == "cut") {
            QVERIFY(QFile::resize(snapshot, QFileInfo(snapshot).size() - 1));
        } else if (damage == "text" || damage == "empty" || damage == "two bytes") {
            QFile f(snapshot);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            if (damage == "text") f.write("hello, this is a letter and no snapshot\n");
            if (damage == "two bytes") f.write("\x05\x00", 2);
        } else if (damage == "grown") {
            QFile f(ost);
            QVERIFY(f.open(QIODevice::Append));
            f.write("x");
        } else {
            QVERIFY(QFile::rename(ost, ost + ".moved"));
            expected = ost + kOstNotFound;
        }
        QVERIFY(p.Load(snapshot));
        QCOMPARE(p.Log().last(), expected);
        if (damage == "cut" || damage == "grown") {
            // The box says why, in the words of the log's line before the failure.
            const QString why = p.Log().value(p.Log().size() - 2);
            QVERIFY2(why.startsWith(kLoadWhy), qPrintable(why));
            if (damage == "grown") QVERIFY2(why.contains("bytes long"), qPrintable(why));
            expected += " " + why;
        }
        if (damage == "text" || damage == "empty" || damage == "two bytes") {
            // The log keeps the detail; the box says only that it is no snapshot.
            const QString detail = p.Log().value(p.Log().size() - 2);
            const QString why = damage == "text" ? "outside 1..4096" : damage == "empty" ? "the file is empty" : "2 bytes long";
            QVERIFY2(detail.startsWith("box.OSTSNAP is not a recovery snapshot") && detail.contains(why),
                     qPrintable(detail));
            expected += " " + NotSnapshotText("box.OSTSNAP");
        }
        QCOMPARE(p.notifier->Texts(), QStringList{expected});
        QCOMPARE(p.frame->Engine(), engine);
        QCOMPARE(p.TreeTexts(), tree);
        QCOMPARE(p.app->m_strOstFilePath, other);
        QCOMPARE(p.app->m_nRecoveryMode, int(kModeStandard));
        QCOMPARE(p.frame->ScanSettings().strOstFilePath, other);
        QVERIFY(!p.HasRestoreFile());
        QVERIFY(p.frame->ProgressBar()->isHidden());
    }

    // A save that fails part way keeps the snapshot that was there, and leaves no file of
    // its own beside it.
    void failedSaveKeepsOldSnapshot() {
        QTemporaryDir files;
        const QString ost = BuildFile(files, "box.ost", qvfix::Layout::Unicode512);
        const QString snapshot = files.filePath("box.OSTSNAP");
        Program p;
        QVERIFY(p.Scan(ost, kModeStandard, kEncNone));
        QVERIFY(p.Save(snapshot));
        const QByteArray old = ReadAll(snapshot);
        QVERIFY(!old.isEmpty());
        p.frame->Engine()->m_fileTemp.Close();  // its block-record file can no longer be read
        QVERIFY(p.Save(snapshot));
        QCOMPARE(p.notifier->Texts(), QStringList{kSaveFailed});
        QCOMPARE(ReadAll(snapshot), old);
        QCOMPARE(QDir(files.path()).entryList(QDir::Files).size(), 2);
    }

    // A path no code page holds: saved as UTF-8, loaded whole.
    void unicodePath() {
        QTemporaryDir files;
        QVERIFY(QDir(files.path()).mkdir(QStringLiteral("Почта 邮件")));
        const QString ost = BuildFile(files, QStringLiteral("Почта 邮件/ящик.ost"), qvfix::Layout::Unicode512);
        const QString snapshot = files.filePath(QStringLiteral("Почта 邮件/снимок.OSTSNAP"));
        QStringList tree;
        {
            Program p;
            QVERIFY(p.Scan(ost, kModeStandard, kEncNone));
            QVERIFY(p.Save(snapshot));
            tree = p.TreeTexts();
        }
        Program p;
        QVERIFY(p.Load(snapshot));
        QCOMPARE(p.notifier->Texts(), QStringList{kLoadDone});
        QCOMPARE(p.Tree()->topLevelItem(0)->text(0), ost);
        QCOMPARE(p.TreeTexts(), tree);
    }

    // The snapshot holds the settings of the shown result, not what was chosen since.
    void savesSettingsOfShownResult() {
        QTemporaryDir files;
        const QString ost = BuildFile(files, "box.ost", qvfix::Layout::Unicode512, qvfix::Encoding::Permute);
        const QString snapshot = files.filePath("box.OSTSNAP");
        Program p;
        QVERIFY(p.Scan(ost, kModeStandard, kEncCompressible));
        p.app->m_strOstFilePath = files.filePath("elsewhere.ost");
        p.app->m_nRecoveryMode = kModeDeep;
        p.app->m_nEncryptionType = kEncHigh;
        QVERIFY(p.Save(snapshot));
        qv::File f;
        QVERIFY(f.Open(snapshot.toStdString(), qv::File::Mode::ReadOnly));
        const qv::snapshot::ParseResult parsed = qv::snapshot::Parse(qv::snapshot::FileSource(f));
        QVERIFY(parsed.ok());
        QCOMPARE(QString::fromStdString(parsed.content->head.ostPath), ost);
        QCOMPARE(parsed.content->head.settings.nRecoveryMode, int(kModeStandard));
        QCOMPARE(parsed.content->head.settings.nEncryptionType, int(kEncCompressible));
    }

    // The EML plain-text option has no control: a snapshot is what sets it, in the
    // application and in the engine that writes the EML files.
    void plainTextOptionComesFromSnapshot() {
        QTemporaryDir files;
        const QString ost = BuildFile(files, "box.ost", qvfix::Layout::Unicode512);
        const QString snapshot = files.filePath("box.OSTSNAP");
        {
            Program p;
            QVERIFY(p.Scan(ost, kModeStandard, kEncNone));
            QVERIFY(p.Save(snapshot));
        }
        QByteArray bytes = ReadAll(snapshot);
        const int at = 4 + ost.toUtf8().size() + 20;
        bytes[at] = 1;
        QFile f(snapshot);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        Program p;
        QCOMPARE(p.app->m_bEmlPlainTextBody, 0);
        QVERIFY(p.Load(snapshot));
        QCOMPARE(p.notifier->Texts(), QStringList{kLoadDone});
        QCOMPARE(p.app->m_bEmlPlainTextBody, 1);
        QCOMPARE(p.frame->Engine()->m_bEmlPlainTextBody.load(), 1);
    }
};

QTEST_MAIN(SnapshotCommandTest)
#include "snapshot_command_test.moc"
