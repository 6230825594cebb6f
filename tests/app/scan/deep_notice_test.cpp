// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// What a Deep scan of a builder file says in the real main window with the real engine,
// and what ostscan says of the same file: a message heap the carving cannot read is
// counted after the end text; a whole file says nothing; and the wording of each count.
#include <QtTest>

#include "app/browse/grid_ctrl.h"
#include "app/scan/scan_warnings.h"
#include "app/scan/scan_worker.h"
#include "tests/app/util/scan_notice_util.h"

using namespace qv::ui;
using namespace qvuitest;

namespace {

using Program = qvuitest::ScanNoticeProgram;

constexpr int kMails = 20;

}  // namespace

class DeepNoticeTest : public QObject {
    Q_OBJECT
private slots:
    // Deep runs with the settings the window offers it (not the 4 KB one): a whole file
    // ends with the end text alone; one message heap zeroed, with the count after it, and
    // ostscan gives the same count with status 4.
    void zeroedMessageHeap_data() {
        QTest::addColumn<int>("layout");
        QTest::newRow("ansi") << int(qvfix::Layout::Ansi);
        QTest::newRow("unicode512") << int(qvfix::Layout::Unicode512);
    }
    void zeroedMessageHeap() {
        QFETCH(int, layout);
        const auto l = qvfix::Layout(layout);
        qvfix::BuiltFile f = qvfix::Build(InboxModel(kMails), {.layout = l, .encoding = EncodingFor(l), .btreeFanout = 8});
        Program p;
        const QString whole = p.Path("whole.ost");
        QVERIFY(f.Write(whole.toStdString()));
        QVERIFY(p.Scan(whole, kModeDeep, TypeOf(l), SettingOf(l)));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kDeepCompleted});

        const qvfix::BlockInfo* block = f.map.FindBlock(f.map.FindNode(f.map.messageNids[2])->bidData);
        QVERIFY(block);
        qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
        const QString file = p.Path("box.ost");
        QVERIFY(f.Write(file.toStdString()));
        QVERIFY(p.Scan(file, kModeDeep, TypeOf(l), SettingOf(l)));
        QCOMPARE(p.notifier->Texts(),
                 QStringList{scan_text::kDeepCompleted +
                             QStringLiteral(" 1 folder(s) and item(s) the file's index lists were not found.")});
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Completed);

        auto r = Ostscan({"--mode", "deep", file});
        if (!r) QSKIP("ostscan is not built");
        QCOMPARE(r->status, 4);
        QCOMPARE(Warnings(*r), QStringList{QStringLiteral("warning\titems-not-found\t1")});
        auto w = Ostscan({"--mode", "deep", whole});
        QCOMPARE(w->status, 0);
        QVERIFY(Warnings(*w).isEmpty());
    }

    // The store's configuration items, which the Deep list leaves out by rule, are no items
    // lost: the window and ostscan both end whole.
    void configurationItemsAreNoItemsLost_data() { AddLayoutRows(); }
    void configurationItemsAreNoItemsLost() {
        QFETCH(int, layout);
        const auto l = qvfix::Layout(layout);
        if (l == qvfix::Layout::Unicode4K) QSKIP("the window runs no Deep scan with the 4 KB encoding");
        qvfix::Model m = InboxModel(3);
        for (const char16_t* subject : {u"IPM.Microsoft.MigrationStatus", u"IPM.Microsoft.PendingChange.MigrateLabels"}) {
            qvfix::Message item = qvfix::Mail(subject, u"");
            item.messageClass = subject;
            m.folders.front().messages.push_back(item);
        }
        qvfix::BuiltFile f = qvfix::Build(m, {.layout = l, .encoding = EncodingFor(l)});
        Program p;
        const QString file = p.Path("config.ost");
        QVERIFY(f.Write(file.toStdString()));
        QVERIFY(p.Scan(file, kModeDeep, TypeOf(l), SettingOf(l)));
        QCOMPARE(p.notifier->Texts(), QStringList{scan_text::kDeepCompleted});
        QCOMPARE(ItemGrid(*p.frame)->GetRowCount(), 3);
        auto r = Ostscan({"--mode", "deep", file});
        if (!r) QSKIP("ostscan is not built");
        QCOMPARE(r->status, 0);
        QCOMPARE(Warnings(*r), QStringList{});
        QVERIFY(r->out.contains(QStringLiteral("folder\tLost & Found\t3")));
    }

    // Each count in its words: the lost pages, the items not found, and Advanced Mode
    // where it reads some of them.
    void wording() {
        CScanSettings settings;
        settings.nRecoveryMode = kModeDeep;
        settings.nOstFileType = kFileUnicode;
        settings.nEncryptionType = kEncNone;
        qv::ScanFacts f;
        f.bDeepAudited = true;
        f.cDeepListedItems = 40;
        f.cDeepLostIndexPages = 2;
        f.cDeepItemsNotFound = 5;
        f.cDeepItemsIntact = 3;
        QCOMPARE(scan_text::FactsWarning(f, {}, settings),
                 QStringLiteral("2 page(s) of the file's index failed their checks: the folders and items they "
                                "list may not all have been found. 5 folder(s) and item(s) the file's index lists "
                                "were not found: select Advanced Mode, which reads 3 of them through the file's "
                                "index."));
        f.cDeepLostIndexPages = 0;
        f.cDeepItemsIntact = 0;
        QCOMPARE(scan_text::FactsWarning(f, {}, settings),
                 QStringLiteral("5 folder(s) and item(s) the file's index lists were not found."));
        QVERIFY(!f.Whole());
        // A name map that could not be read is said once, after the counts.
        f.bNameMapLost = true;
        QCOMPARE(scan_text::FactsWarning(f, {}, settings),
                 QStringLiteral("5 folder(s) and item(s) the file's index lists were not found. The file's map of "
                                "named properties could not be read: the fields items keep under names (an "
                                "appointment's times and place, a contact's e-mail addresses) are left out, and each "
                                "item that lost some names \"named fields\" among its damaged parts."));
        f.cDeepItemsNotFound = 0;
        QVERIFY(!f.Whole());
    }
};

QTEST_MAIN(DeepNoticeTest)
#include "deep_notice_test.moc"
