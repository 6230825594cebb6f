// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// What a Standard scan of a damaged builder file says, in the real main window with the
// real engine, and what ostscan says of the same file: one node B-tree leaf zeroed (the
// count of index pages passed over, Advanced proposed with the detected settings, only that
// leaf's messages missing) and a header whose encoding or type byte was changed (Auto
// Detect's settings read every message, the notice says the header is damaged). A healthy
// file of each layout ends with the completed text alone in every mode the window offers
// for it, and with ostscan's status 0 in every mode.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <set>

#include "app/browse/file_view.h"
#include "app/preview/output_wnd.h"
#include "app/scan/open_command.h"
#include "app/scan/ost_detect.h"
#include "app/scan/scan_warnings.h"
#include "app/scan/scan_worker.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "reader/recovery/layout_detect.h"
#include "tests/app/util/app_test_util.h"
#include "tests/app/util/scan_notice_util.h"
#include "tests/app/util/test_notifier.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv::ui;
using namespace qvuitest;

namespace {

struct Program : qvuitest::ScanNoticeProgram {
    QStringList Log() const { return dynamic_cast<COutputWnd*>(frame->GetOutputWnd())->LogLines(); }
    // The message count of the folder item with this text, -1 when there is none.
    qint64 CountOf(const QString& name) const {
        QTreeWidget* tree = FileView(*frame)->GetTree();
        const auto items = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
        return items.isEmpty() ? -1 : CFileView::MessageCountOfItem(items.front());
    }
};

constexpr int kInbox = 40;

qvfix::Model MailModel() {
    qvfix::Model m;
    auto& in = m.AddFolder(u"Inbox");
    for (int i = 0; i < kInbox; ++i)
        in.messages.push_back(qvfix::Mail(u"Mail " + QString::number(i).toStdU16String(), u"Body"));
    m.AddFolder(u"Sent Items").messages.push_back(qvfix::Mail(u"Sent one", u"Body"));
    return m;
}

QString Names(int type, int setting) {
    return QStringLiteral("file type %1 and %2").arg(FileTypeName(type), EncryptionName(setting));
}

}  // namespace

class ScanFactsNoticeTest : public QObject {
    Q_OBJECT
private slots:
    void healthyFileSaysNothingMore_data() { AddLayoutRows(); }
    void healthyFileSaysNothingMore() {
        QFETCH(int, layout);
        const auto l = qvfix::Layout(layout);
        Program p;
        const QString file = p.Path("box.ost");
        QVERIFY(qvfix::Build(MailModel(), {.layout = l, .encoding = EncodingFor(l)}).Write(file.toStdString()));
        QVERIFY(p.Scan(file, kModeStandard, TypeOf(l), SettingOf(l)));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
        QCOMPARE(p.CountOf("Inbox"), kInbox);
        QVERIFY(p.Scan(file, kModeAdvanced, TypeOf(l), SettingOf(l)));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kCompleted});
        if (SettingOf(l) < kEncHigh) {  // the Open command refuses Deep mode with the others
            QVERIFY(p.Scan(file, kModeDeep, TypeOf(l), SettingOf(l)));
            QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kDeepCompleted});
        }
        for (const char* mode : {"standard", "advanced", "deep"}) {
            auto r = Ostscan({"--mode", mode, "--threads", "2", file});
            if (!r) QSKIP("ostscan is not built");
            QVERIFY2(r->status == 0, mode);
            QVERIFY2(Warnings(*r).isEmpty(), qPrintable(Warnings(*r).join('|')));
        }
    }

    // One leaf of the node B-tree zeroed, with pages after it under the same parent: the
    // scan ends completed with the count and Advanced proposed, misses only that leaf's
    // messages, and ostscan ends with the partial status.
    void zeroedNodeLeaf_data() { AddLayoutRows(); }
    void zeroedNodeLeaf() {
        QFETCH(int, layout);
        const auto l = qvfix::Layout(layout);
        qvfix::BuiltFile f = qvfix::Build(MailModel(), {.layout = l, .encoding = EncodingFor(l), .btreeFanout = 4});
        const qvfix::PageInfo* leaf = qvfix::MessageLeafWithSibling(f);
        QVERIFY(leaf);
        const auto lostNids = qvfix::NodeLeafNids(f, *leaf);
        const std::set<std::uint64_t> lost(lostNids.begin(), lostNids.end());
        // The Inbox's messages come first in the builder's message order, the sent one last.
        const std::uint32_t sentNid = f.map.messageNids.back();
        const qint64 cLostInbox = qint64(lost.size()) - qint64(lost.count(sentNid));
        QVERIFY(cLostInbox > 0);
        qvfix::ZeroPage(f, leaf->offset);
        Program p;
        const QString file = p.Path("box.ost");
        QVERIFY(f.Write(file.toStdString()));

        QVERIFY(p.Scan(file, kModeStandard, TypeOf(l), SettingOf(l)));
        // No older copy of the leaf survives: Deep reads more than Advanced, and comes first
        // where it runs.
        const QString lostPage = QStringLiteral(" Part of the file's index is damaged (1 index page(s) could not be "
                                                "read) and the items it lists are missing: ");
        const QString expected =
            scan_text::kCompleted + lostPage +
            (SettingOf(l) < kEncHigh
                 ? QStringLiteral("select Deep Mode first, which searches the whole file for the items no surviving "
                                  "page lists. Advanced Mode, which rebuilds the index from the pages of the file, "
                                  "with ") +
                       Names(TypeOf(l), SettingOf(l)) +
                       QStringLiteral(", finds them only where an older copy of the lost page survives. ") +
                       scan_text::kDeepGivesLess
                 : QStringLiteral("select Advanced Mode, which rebuilds it from the pages of the file, with ") +
                       Names(TypeOf(l), SettingOf(l)) +
                       QStringLiteral(", which finds the items of a lost node page only where an older copy of the "
                                      "page survives."));
        QCOMPARE(p.notifier->Texts(), QStringList{expected});
        const QStringList log = p.Log();
        const qsizetype parsing = log.indexOf("Parsing file....");
        QVERIFY(parsing > 0 && parsing + 1 < log.size());
        QCOMPARE(log[parsing + 1], scan_text::BadIndexPagesLog(1));
        QCOMPARE(log.last(), expected);
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Completed);
        QCOMPARE(p.CountOf("Inbox"), kInbox - cLostInbox);
        QCOMPARE(p.CountOf("Sent Items"), lost.count(sentNid) ? 0 : 1);

        auto r = Ostscan({"--mode", "standard", file});
        if (!r) QSKIP("ostscan is not built");
        QCOMPARE(r->status, 4);
        QCOMPARE(Warnings(*r), QStringList{"warning\tindex-pages\t1"});
        QVERIFY2(Total(*r).startsWith(QStringLiteral("total\tfolders=")) &&
                     Total(*r).endsWith(QStringLiteral("\tmessages=%1").arg(kInbox + 1 - qint64(lost.size()))),
                 qPrintable(Total(*r)));
    }

    // The header's encoding or type byte changed: Auto Detect takes both from the pages, and
    // the Standard scan with them reads every message and says the header is damaged. With
    // the header's own settings the notice proposes the pages' instead.
    void contradictedHeader_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("value");
        QTest::newRow("ansi encoding") << int(qvfix::Layout::Ansi) << 461 << 2;
        QTest::newRow("unicode512 encoding") << int(qvfix::Layout::Unicode512) << 513 << 0;
        QTest::newRow("unicode512 type names ansi") << int(qvfix::Layout::Unicode512) << 10 << 14;
        QTest::newRow("unicode4k type names ansi") << int(qvfix::Layout::Unicode4K) << 10 << 14;
    }
    void contradictedHeader() {
        QFETCH(int, layout);
        QFETCH(int, offset);
        QFETCH(int, value);
        const auto l = qvfix::Layout(layout);
        qvfix::BuiltFile f = qvfix::Build(MailModel(), {.layout = l, .encoding = EncodingFor(l)});
        f.bytes[std::size_t(offset)] = std::uint8_t(value);
        Program p;
        const QString file = p.Path("box.ost");
        QVERIFY(f.Write(file.toStdString()));

        const qv::FileDetection d = qv::DetectFileSettings(file.toStdString());
        QCOMPARE(d.status, qv::FileDetection::Status::Ok);
        QVERIFY(d.bHeaderContradicted);
        QCOMPARE(d.nFileType, TypeOf(l));
        QCOMPARE(d.nCryptSetting, SettingOf(l));
        QVERIFY(p.Scan(file, kModeStandard, d.nFileType, d.nCryptSetting));
        QCOMPARE(p.notifier->Texts(),
                 QStringList{scan_text::kCompleted +
                             QStringLiteral(" The file's header is damaged and names another file type or "
                                            "encryption than its pages: it was read with ") +
                             Names(TypeOf(l), SettingOf(l)) + QStringLiteral(", which its pages show.")});
        QCOMPARE(p.CountOf("Inbox"), kInbox);
        QCOMPARE(p.CountOf("Sent Items"), 1);

        if (offset == 513) {
            // The encoding the header names: nothing reads, the notice names the pages'.
            QVERIFY(p.Scan(file, kModeStandard, TypeOf(l), value));
            const QStringList texts = p.notifier->Texts();
            QCOMPARE(texts.size(), 1);
            QVERIFY2(texts.front().contains(QStringLiteral("which show ") + Names(TypeOf(l), SettingOf(l)) +
                                            QStringLiteral(": select these and scan again.")),
                     qPrintable(texts.front()));
        }

        auto r = Ostscan({"--mode", "standard", file});
        if (!r) QSKIP("ostscan is not built");
        QCOMPARE(r->status, 4);
        QVERIFY2(r->err.contains("detected\tpages"), qPrintable(r->err.join('|')));
        QCOMPARE(Warnings(*r), QStringList{"warning\theader-contradicted\t1"});
        QVERIFY2(Total(*r).endsWith(QStringLiteral("\tmessages=%1").arg(kInbox + 1)), qPrintable(Total(*r)));
    }
};

QTEST_MAIN(ScanFactsNoticeTest)
#include "scan_facts_notice_test.moc"
