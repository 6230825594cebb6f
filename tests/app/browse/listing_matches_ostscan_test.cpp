// Room tests/app/browse/: tests of the folder pane, grid and listing.
// The window lists the items ostscan lists: builder files of each layout with an item
// whose data is gone, and every sample file (and two cut short), scanned in each mode by
// the real program, each folder of its folder pane listed by the real listing worker, and
// the rows counted per folder against ostscan's folder lines; in Deep mode the grid's rows
// against ostscan's "Lost & Found". Items that cannot be read are rows too, as ostscan
// lists them. The scan's account is the same in both (ostscan's warning and info lines
// against the record the window's notice is made from), and a healthy sample ends whole.
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/browse/file_view.h"
#include "app/browse/folder_listing_worker.h"
#include "app/browse/grid_ctrl.h"
#include "app/scan/scan_warnings.h"
#include "app/scan/scan_worker.h"
#include "reader/PstClass.h"
#include "reader/recovery/layout_detect.h"
#include "tests/app/util/rows_listing_host.h"
#include "tests/app/util/scan_notice_util.h"

using namespace qv;
using namespace qv::ui;
using namespace qvuitest;

namespace {

// ostscan started on a file in one mode; Folders() waits for it and answers its
// "folder<TAB>PATH<TAB>N" lines, sorted, Account() its warning and info lines, sorted.
// Started ahead, it runs while the window scans.
class OstscanFolders {
public:
    OstscanFolders(const QString& file, const QString& mode) {
        m_process.start(QStringLiteral(QV_OSTSCAN), {"--mode", mode, "--threads", "2", file});
    }
    QStringList Folders() { return Lines(QStringLiteral("^folder\t")); }
    QStringList Account() { return Lines(QStringLiteral("^(warning|info)\t")); }
    int Status() {
        Wait();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    void Wait() {
        // Its end may have been seen already while the window's scan ran the event loop.
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(60000)) return;
        if (m_bRead) return;
        m_bRead = true;
        m_out = QString::fromUtf8(m_process.readAllStandardOutput()).split('\n');
    }
    QStringList Lines(const QString& pattern) {
        Wait();
        QStringList lines = m_out.filter(QRegularExpression(pattern));
        lines.sort();
        return lines;
    }

    QProcess m_process;
    QStringList m_out;
    bool m_bRead = false;
};

// The window's account in ostscan's words: the record of the engine that the window's
// notice is made from, each count under the kind ostscan prints it with.
QStringList WindowAccount(const ScanFacts& f) {
    QStringList lines;
    auto line = [&lines](const char* kind, std::uint64_t n, const char* what = "warning") {
        if (n != 0) lines << QStringLiteral("%1\t%2\t%3").arg(what, kind).arg(n);
    };
    line("index-checksums", f.cNodePagesFailingChecksum);
    line("unshown-folders", f.cUnshownFolders);
    line("unshown-items", f.cUnshownItems);
    line("unread-items", f.cUnreadItems);
    if (f.cReadInPartTried != 0) {
        line("sampled-items-read-in-part", f.cItemsReadInPart);
        line("sampled-items", f.cItemsReadInPart != 0 ? f.cReadInPartTried : 0, "info");
    } else {
        line("items-read-in-part", f.cItemsReadInPart);
    }
    line("read-in-part-own-block-lost", f.cReadInPartOwnBlockLost, "info");
    line("index-pages", f.cBadIndexPages);
    line("header-contradicted", f.bHeaderContradicted ? 1 : 0);
    line("cut-short", f.cbMissing);
    line("unlisted-items", f.cUnlistedItems);
    line("unreadable-items", f.cUnreadableItems);
    line("no-mailbox-data", f.bNoMailboxData ? 1 : 0);
    line("nothing-found", f.bNothingFound && !f.bNoMailboxData ? 1 : 0);
    line("named-fields", f.bNameMapLost && !f.bNothingFound && !f.bNoMailboxData ? 1 : 0);
    line("lost-index-pages", f.cLostIndexPages);
    line("items-without-data", f.cItemsWithoutData);
    line("items-unreadable", f.cLiveItemsUnreadable);
    line("listed-nothing", f.bListedNothing ? 1 : 0);
    line("items-not-listed", f.cItemsNotListed);
    line("index-pages-unread", f.cDeepLostIndexPages);
    line("items-not-found", f.cDeepItemsNotFound);
    line("items-lost", f.cDeepItemsLost);
    // A figure of a sample, in proportion, is marked as such.
    auto estimated = [&lines](const char* kind, std::uint64_t n, bool bEstimated) {
        if (n != 0 && bEstimated) lines << QStringLiteral("info\testimated\t%1").arg(kind);
    };
    estimated("unread-items", f.cUnreadItems, f.bUnshownEstimated);
    estimated("items-without-data", f.cItemsWithoutData, f.cLiveItemsTried < f.cLiveItems);
    estimated("items-unreadable", f.cLiveItemsUnreadable, f.cLiveItemsTried < f.cLiveItems);
    line("deleted-without-data", f.cDeletedItemsWithoutData, "info");
    line("listed-without-data", f.cListedItemsWithoutData, "info");
    lines.sort();
    return lines;
}

// The samples known to be damaged: every other sample is healthy, and is read whole.
bool DamagedSample(const QString& file) {
    return file.endsWith(QLatin1String("/AddingBulkMessagesWithImprovedPerformance.pst"));
}

// The same lines of the window: each folder of the pane listed by the listing worker, or
// in Deep mode the grid's rows under the one folder ostscan prints.
QStringList WindowFolders(ScanNoticeProgram& p, int mode) {
    QStringList lines;
    if (mode == kModeDeep) {
        CCorvaneGridCtrl* grid = ItemGrid(*p.frame);
        lines << QStringLiteral("folder\t\t0")
              << QStringLiteral("folder\tLost & Found\t%1").arg(grid ? grid->GetRowCount() : -1);
        return lines;
    }
    auto* pane = dynamic_cast<CFileView*>(p.frame->GetFileView());
    PstClass* engine = p.frame->Engine();
    if (!pane || !engine || pane->GetTree()->topLevelItemCount() == 0) return lines;
    std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item, const QString& path) {
        RowsListingHost host;
        CFolderListingWorker worker(*engine, host, item->text(0), CFileView::NodeOfItem(item).value_or(-1), 0);
        worker.SetThreads(2);
        worker.Run();
        // ostscan prints an empty "Lost & Found" of Advanced mode only when it holds something.
        if (path != QLatin1String("Lost & Found") || !host.rows.empty() || item->childCount() != 0)
            lines << QStringLiteral("folder\t%1\t%2").arg(path).arg(host.rows.size());
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), (path.isEmpty() ? QString() : path + '/') + item->child(i)->text(0));
    };
    walk(pane->GetTree()->topLevelItem(0), {});
    lines.sort();
    return lines;
}

// A builder file of each layout in dir whose second message's heap is zeroed: an item
// without readable data in every layout.
QStringList BuiltFiles(const QString& dir) {
    QStringList files;
    for (const qvfix::Layout l : {qvfix::Layout::Ansi, qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K}) {
        qvfix::BuiltFile f = qvfix::Build(InboxModel(30), {.layout = l, .encoding = EncodingFor(l)});
        const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(1));
        const qvfix::BlockInfo* block = node ? f.map.FindBlock(node->bidData) : nullptr;
        if (!block) continue;
        qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
        const QString path = QStringLiteral("%1/built%2.ost").arg(dir).arg(int(l));
        if (f.Write(path.toStdString())) files << path;
    }
    return files;
}

// The sample files, and the two cut to 60% of their size in dir (where found).
QStringList Files(const QString& dir) {
    QStringList files;
    QDirIterator it(CorpusDir(), {"*.pst", "*.ost"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    for (const QString name : {"2003_no-encryption_quickbrownfox.pst", "SampleOstFile.ost"}) {
        const QStringList found = files.filter(QRegularExpression('/' + QRegularExpression::escape(name) + '$'));
        if (found.isEmpty()) continue;
        QFile in(found.front());
        if (!in.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = in.readAll();
        QFile out(dir + "/cut60_" + name);
        if (out.open(QIODevice::WriteOnly) && out.write(bytes.left(bytes.size() * 6 / 10)) > 0) files << out.fileName();
    }
    return files;
}

}  // namespace

class ListingMatchesOstscanTest : public QObject {
    Q_OBJECT
private slots:
    void everySampleInEveryMode() {
        if (QStringLiteral(QV_OSTSCAN).isEmpty()) QSKIP("ostscan is not built");
        ScanNoticeProgram p;
        QVERIFY(p.frame);
        const QStringList built = BuiltFiles(p.dir.path());
        QCOMPARE(built.size(), 3);
        const QStringList files = built + Files(p.dir.path());
        int cCompared = 0;
        const std::pair<int, const char*> modes[] = {
            {kModeStandard, "standard"}, {kModeAdvanced, "advanced"}, {kModeDeep, "deep"}};
        for (const QString& file : files) {
            const FileDetection d = DetectFileSettings(std::filesystem::path(QFile::encodeName(file).toStdString()));
            if (d.status != FileDetection::Status::Ok) continue;
            // The window refuses Deep mode with the high and the 4 KB encodings.
            const bool bDeep = d.nCryptSetting != kEncHigh && d.nCryptSetting != kEncDeflect;
            std::vector<std::unique_ptr<OstscanFolders>> expected;
            for (const auto& [mode, name] : modes)
                if (mode != kModeDeep || bDeep) expected.push_back(std::make_unique<OstscanFolders>(file, name));
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const auto& [mode, name] = modes[i];
                const QString what = QStringLiteral("%1 in %2").arg(file, name);
                // As p.Scan, without its naps between looks at the job: over a few hundred
                // scans they would be most of the time.
                p.next.strOstFilePath = file;
                p.next.nRecoveryMode = mode;
                p.next.nOstFileType = d.nFileType;
                p.next.nEncryptionType = d.nCryptSetting;
                p.notifier->Clear();
                p.open->OnOpenOstFile();
                QVERIFY2(WaitForIdle(*p.app), qPrintable(what));
                // The same account in both, the Deep carving's included; a healthy sample
                // ends whole in every mode, with the end text alone (and the count of the
                // rows without readable data, a fact rather than a warning).
                const PstClass* engine = p.frame->Engine();
                const QStringList account = expected[i]->Account();
                if (engine) {
                    const QStringList window = WindowAccount(engine->m_scanFacts);
                    QVERIFY2(window == account, qPrintable(what + "\nwindow:\n" + window.join('\n') +
                                                           "\nostscan:\n" + account.join('\n')));
                }
                if (!built.contains(file) && !file.contains(QLatin1String("/cut60_")) && !DamagedSample(file)) {
                    QVERIFY2(account.filter(QRegularExpression("^warning\t")).isEmpty() && expected[i]->Status() == 0,
                             qPrintable(what + "\n" + account.join('\n')));
                    QVERIFY2(engine && engine->m_scanFacts.Whole(), qPrintable(what));
                    const QString end = mode == kModeDeep ? scan_text::kDeepCompleted : scan_text::kCompleted;
                    const QString note = scan_text::RowsWithoutDataNote(engine->m_scanFacts);
                    QCOMPARE(p.notifier->Texts(), QStringList{note.isEmpty() ? end : end + ' ' + note});
                }
                const QStringList shown = WindowFolders(p, mode);
                const QStringList printed = expected[i]->Folders();
                // A file whose tree ostscan cannot print either has nothing to compare.
                if (printed.isEmpty() && shown.isEmpty()) continue;
                QVERIFY2(shown == printed, qPrintable(what + "\nwindow:\n" + shown.join('\n') + "\nostscan:\n" +
                                                      printed.join('\n')));
                ++cCompared;
            }
        }
        QVERIFY(cCompared >= 6);  // the built files in Standard and Advanced at least
        if (files.size() == built.size()) QSKIP("sample files not found; the built files agree");
    }
};

QTEST_MAIN(ListingMatchesOstscanTest)
#include "listing_matches_ostscan_test.moc"
