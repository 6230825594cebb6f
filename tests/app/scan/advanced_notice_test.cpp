// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// What an Advanced scan of a damaged builder file says in the real main window with the
// real engine, and what ostscan says of the same file: a block-tree leaf zeroed (the lost
// page and the items without data counted, Deep Mode proposed where the encryption lets
// it run), and the wording of each count of the page scan's accounting.
#include <QRegularExpression>
#include <QtTest>

#include "app/scan/scan_warnings.h"
#include "app/scan/scan_worker.h"
#include "reader/PstClass.h"
#include "tests/app/util/scan_notice_util.h"

using namespace qv::ui;
using namespace qvuitest;

namespace {

using Program = qvuitest::ScanNoticeProgram;

constexpr int kMails = 40;

}  // namespace

class AdvancedNoticeTest : public QObject {
    Q_OBJECT
private slots:
    // A leaf of the block tree zeroed: the window's notice and ostscan's lines give the one
    // page lost and the items whose data was not found, with Deep Mode as the next step
    // where it can run (not with the 4 KB setting).
    void zeroedBlockLeaf_data() { AddLayoutRows(); }
    void zeroedBlockLeaf() {
        QFETCH(int, layout);
        const auto l = qvfix::Layout(layout);
        qvfix::BuiltFile f = qvfix::Build(InboxModel(kMails), {.layout = l, .encoding = EncodingFor(l), .btreeFanout = 8});
        const qvfix::PageInfo* leaf = nullptr;
        for (const qvfix::PageInfo& pg : f.map.pages)
            if (!pg.nbt && pg.level == 0) leaf = &pg;
        QVERIFY(leaf);
        qvfix::ZeroPage(f, leaf->offset);
        Program p;
        const QString file = p.Path("box.ost");
        QVERIFY(f.Write(file.toStdString()));

        auto r = Ostscan({"--mode", "advanced", file});
        if (!r) QSKIP("ostscan is not built");
        QCOMPARE(r->status, 4);
        QStringList warnings = Warnings(*r);
        // The zeroed leaf may hold the name map's block too: said apart, in both.
        const bool bMapLost = warnings.removeAll(QStringLiteral("warning\tnamed-fields\t1")) > 0;
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings[0], QStringLiteral("warning\tlost-index-pages\t1"));
        const QRegularExpressionMatch m =
            QRegularExpression("^warning\titems-without-data\t(\\d+)$").match(warnings[1]);
        QVERIFY2(m.hasMatch(), qPrintable(warnings[1]));
        const QString cNoData = m.captured(1);

        QVERIFY(p.Scan(file, kModeAdvanced, TypeOf(l), SettingOf(l)));
        QStringList texts = p.notifier->Texts();
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.front().contains(scan_text::kNamedFieldsLost), bMapLost);
        texts.front().remove(" " + scan_text::kNamedFieldsLost);
        const QString sentence =
            QStringLiteral(" 1 page(s) of the file's index failed their checks, and the items they list may be "
                           "missing; the data of %1 of the ")
                .arg(cNoData);
        QVERIFY2(texts.front().startsWith(scan_text::kCompleted + sentence), qPrintable(texts.front()));
        const QString step = SettingOf(l) == 3 ? QStringLiteral(" was not found.")
                                               : QStringLiteral(" was not found: ") + scan_text::kAdviceDeep + " " +
                                                     scan_text::kDeepGivesLess;
        QVERIFY2(texts.front().endsWith(step), qPrintable(texts.front()));
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Completed);
    }

    // A sample cut in half: items whose pages lay past the cut are not listed, and pages
    // left before it fail their checks; both facts point to Deep Mode, which the notice
    // proposes once, after the last of them.
    void aSampleCutInHalfProposesDeepOnce() {
        QFile sample(CorpusDir() + "/mooijtech__go-pst/data/support.pst");
        if (!sample.open(QIODevice::ReadOnly)) QSKIP("sample absent");
        const QByteArray bytes = sample.readAll();
        Program p;
        const QString file = p.Path("support.pst");
        QFile cut(file);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        QCOMPARE(cut.write(bytes.left(bytes.size() / 2)), qint64(bytes.size() / 2));
        cut.close();
        QVERIFY(p.Scan(file, kModeAdvanced, kFileUnicode, kEncCompressible));
        QCOMPARE(p.notifier->Texts().size(), 1);
        const QString notice = p.notifier->Texts().front();
        QVERIFY2(notice.contains(" could not be listed. "), qPrintable(notice));
        QVERIFY2(notice.contains(" page(s) of the file's index failed their checks"), qPrintable(notice));
        QCOMPARE(notice.count(scan_text::kAdviceDeep), 1);
        QVERIFY2(notice.contains("was not found: " + scan_text::kAdviceDeep + " " + scan_text::kDeepGivesLess),
                 qPrintable(notice));
    }

    // The root folder's node renamed in its leaf (the page's CRC made anew): no root is
    // found, and everything hangs under "Lost & Found", in the window as in ostscan, which
    // lists every message, not an empty tree.
    void noRootListsUnderLostAndFound() {
        qvfix::BuiltFile f = qvfix::Build(InboxModel(kMails), {.layout = qvfix::Layout::Unicode512});
        bool bRenamed = false;
        for (const qvfix::PageInfo& pg : f.map.pages) {
            if (!pg.nbt || pg.level != 0) continue;
            const auto nids = qvfix::NodeLeafNids(f, pg);
            for (std::size_t j = 0; j < nids.size(); ++j) {
                if (nids[j] != 0x122) continue;
                f.bytes[pg.offset + j * 32] = 0x21;  // an internal node's type, 0x121
                const std::uint32_t crc = qvfix::Crc32(f.bytes.data() + pg.offset, 496);
                for (int i = 0; i < 4; ++i) f.bytes[pg.offset + 500 + i] = std::uint8_t(crc >> (8 * i));
                bRenamed = true;
            }
        }
        QVERIFY(bRenamed);
        Program p;
        const QString file = p.Path("box.ost");
        QVERIFY(f.Write(file.toStdString()));
        QVERIFY(p.Scan(file, kModeAdvanced, kFileUnicode, kEncNone));
        QCOMPARE(p.frame->GetScanOutcome(), ScanOutcome::Completed);
        auto r = Ostscan({"--mode", "advanced", file});
        if (!r) QSKIP("ostscan is not built");
        const QString inbox = QStringLiteral("folder\tLost & Found/Top of Personal Folders/Inbox\t%1").arg(kMails);
        QVERIFY2(r->out.contains(inbox), qPrintable(r->out.join('|')));
        QVERIFY2(r->out.last().endsWith(QStringLiteral("\tmessages=%1").arg(kMails)), qPrintable(r->out.last()));
    }

    // A message whose parent link names itself is listed under "Lost & Found" with no
    // warning; the index's end marker in place of a message's id in the middle of its leaf
    // is counted, in the window's notice and in ostscan's line of the same kind as Standard's.
    void damagedLinksListedOrCounted_data() {
        QTest::addColumn<bool>("endMarker");
        QTest::newRow("self-parent") << false;
        QTest::newRow("end marker mid-leaf") << true;
    }
    void damagedLinksListedOrCounted() {
        QFETCH(bool, endMarker);
        qvfix::BuiltFile f = qvfix::Build(InboxModel(kMails), {.layout = qvfix::Layout::Unicode512});
        const std::uint64_t nid = f.map.messageNids.at(kMails / 2);
        QVERIFY(endMarker ? qvfix::SetNodeId(f, nid, qv::PstClass::kIndexSentinel)
                          : qvfix::SetNodeParent(f, nid, static_cast<std::uint32_t>(nid)));
        Program p;
        const QString file = p.Path("box.ost");
        QVERIFY(f.Write(file.toStdString()));
        QVERIFY(p.Scan(file, kModeAdvanced, kFileUnicode, kEncNone));
        const QStringList texts = p.notifier->Texts();
        auto r = Ostscan({"--mode", "advanced", file});
        if (!r) QSKIP("ostscan is not built");
        if (!endMarker) {
            QCOMPARE(r->status, 0);
            QVERIFY2(r->out.contains(QStringLiteral("folder\tLost & Found\t1")), qPrintable(r->out.join('|')));
            QVERIFY2(r->out.last().endsWith(QStringLiteral("\tmessages=%1").arg(kMails)), qPrintable(r->out.last()));
            QCOMPARE(texts.size(), 1);
            QCOMPARE(texts.front(), scan_text::kCompleted);
            return;
        }
        QCOMPARE(r->status, 4);
        QCOMPARE(Warnings(*r), QStringList{QStringLiteral("warning\tunshown-items\t1")});
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.front().contains(
                     QStringLiteral("1 item(s) the index lists under a damaged node id could not be shown: ") +
                     scan_text::kAdviceDeep),
                 qPrintable(texts.front()));
    }

    // The rows without readable data: a note of its own, no warning, "About" from a share.
    void rowsWithoutDataNote() {
        qv::ScanFacts f;
        QCOMPARE(scan_text::RowsWithoutDataNote(f), QString());
        f.cTreeItems = f.cTreeItemsTried = 292;
        f.cDeletedItemsWithoutData = 112;
        QVERIFY(f.Whole());
        QCOMPARE(scan_text::FactsWarning(f, {}, CScanSettings{}), QString());
        QCOMPARE(scan_text::RowsWithoutDataNote(f),
                 QStringLiteral("112 listed item(s) have no readable data (deleted items whose data is gone): their "
                                "rows show no details, and they cannot be previewed or saved."));
        f.cTreeItems = 20000;
        f.cTreeItemsTried = 512;
        QVERIFY(scan_text::RowsWithoutDataNote(f).startsWith(QStringLiteral("About 112 listed item(s) ")));
        // Items the file's own index lists are never called deleted; where the index's
        // account says their data missing or unreadable, its warning says them.
        qv::ScanFacts live;
        live.cTreeItems = live.cTreeItemsTried = 40;
        live.cListedItemsWithoutData = 3;
        QCOMPARE(scan_text::RowsWithoutDataNote(live),
                 QStringLiteral("3 item(s) that the file's index lists have no readable data: their rows show no "
                                "details, and they cannot be previewed or saved."));
        live.cDeletedItemsWithoutData = 2;
        QVERIFY(scan_text::RowsWithoutDataNote(live).startsWith(
            QStringLiteral("2 listed item(s) have no readable data (deleted items whose data is gone): ")));
        QVERIFY(scan_text::RowsWithoutDataNote(live).endsWith(QStringLiteral(" 3 item(s) that the file's index lists "
                                                                             "have no readable data: their rows show "
                                                                             "no details, and they cannot be "
                                                                             "previewed or saved.")));
        live.cItemsWithoutData = 3;
        QVERIFY(!scan_text::RowsWithoutDataNote(live).contains(QStringLiteral("the file's index lists")));
    }

    // Each count of the accounting in its words, together in one sentence with one step.
    void wording() {
        const CScanSettings settings = [] {
            CScanSettings s;
            s.nRecoveryMode = kModeAdvanced;
            s.nOstFileType = kFileUnicode;
            s.nEncryptionType = kEncNone;
            return s;
        }();
        qv::ScanFacts f;
        f.bIndexAudited = true;
        f.cLiveItems = 50;
        f.cLiveItemsTried = 50;
        f.cLiveItemsUnreadable = 3;
        QCOMPARE(scan_text::FactsWarning(f, {}, settings),
                 QStringLiteral("3 of the 50 folder(s) and item(s) the index lists could not be read: ") +
                     scan_text::kAdviceDeep + " " + scan_text::kDeepGivesLess);
        // From a share of a longer list: about as many.
        f.cLiveItems = 5000;
        f.cLiveItemsTried = 512;
        f.cLiveItemsUnreadable = 30;
        f.cItemsWithoutData = 10;
        QCOMPARE(scan_text::FactsWarning(f, {}, settings),
                 QStringLiteral("The data of about 10 of the 5000 folder(s) and item(s) the index lists was not "
                                "found; about 30 of the 5000 folder(s) and item(s) the index lists could not be "
                                "read: ") +
                     scan_text::kAdviceDeep + " " + scan_text::kDeepGivesLess);
        // Where most could not be read, that fact's own sentence says so instead.
        f.cListedItems = 5000;
        f.cUnreadableItems = 4000;
        f.cItemsWithoutData = 0;
        QVERIFY(!scan_text::FactsWarning(f, {}, settings).contains(QStringLiteral("the index lists could not")));
        // Messages the index lists that no row shows, counted one by one: said as such, and
        // not a whole result.
        qv::ScanFacts unlisted;
        unlisted.bIndexAudited = true;
        unlisted.cLostIndexPages = 27;
        unlisted.cItemsNotListed = 5;
        QVERIFY(!unlisted.Whole());
        QCOMPARE(scan_text::FactsWarning(unlisted, {}, settings),
                 QStringLiteral("27 page(s) of the file's index failed their checks, and the items they list may "
                                "be missing; 5 message(s) the index lists could not be listed: ") +
                     scan_text::kAdviceDeep + " " + scan_text::kDeepGivesLess);
        // Nothing listed: Deep Mode; with the high encryption, no step that cannot run.
        qv::ScanFacts none;
        none.bListedNothing = true;
        QCOMPARE(scan_text::FactsWarning(none, {}, settings),
                 QStringLiteral("No folder or item could be listed from the pages of the file: ") +
                     scan_text::kAdviceDeep + " " + scan_text::kDeepGivesLess);
        CScanSettings high = settings;
        high.nEncryptionType = kEncHigh;
        QCOMPARE(scan_text::FactsWarning(none, {}, high),
                 QStringLiteral("No folder or item could be listed from the pages of the file."));
        QVERIFY(!none.Whole());
        QVERIFY(qv::ScanFacts{}.Whole());
    }
};

QTEST_MAIN(AdvancedNoticeTest)
#include "advanced_notice_test.moc"
