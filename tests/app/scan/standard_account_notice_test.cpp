// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// What a Standard scan says of the folders and items its index lists that its folder tree
// cannot show and of node pages that fail their checksum, and that the steps it proposes
// read more: a folder cut off from the root
// (Advanced lists it under "Lost & Found"), an item whose block the index lost (Deep finds
// it in the raw bytes), a lost node page (Deep named beside Advanced). ostscan gives each
// count a warning line and the partial status.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "app/scan/scan_warnings.h"
#include "app/scan/scan_worker.h"
#include "tests/app/util/scan_notice_util.h"

using namespace qv::ui;
using namespace qvuitest;

namespace {

// ostscan in the given mode on the file; nullopt when it is not built.
std::optional<OstscanRun> Scan(const QString& mode, const QString& file) {
    return Ostscan({"--mode", mode, "--threads", "2", file});
}

// The message count of the total line.
int Messages(const OstscanRun& r) {
    const QRegularExpressionMatch m = QRegularExpression("messages=(\\d+)").match(Total(r));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

constexpr int kInbox = 12;

qvfix::Model MailModel() {
    qvfix::Model m = InboxModel(kInbox);
    m.AddFolder(u"Sent Items").messages.push_back(qvfix::Mail(u"Sent one", u"Body"));
    return m;
}

CScanSettings Settings() {
    CScanSettings s;
    s.nRecoveryMode = kModeStandard;
    s.nOstFileType = kFileUnicode;
    s.nEncryptionType = kEncNone;
    return s;
}

qv::FileDetection Detected(int nFileType, int nCrypt) {
    qv::FileDetection d;
    d.status = qv::FileDetection::Status::Ok;
    d.nFileType = nFileType;
    d.nCryptSetting = nCrypt;
    return d;
}

}  // namespace

Q_DECLARE_METATYPE(qv::ScanFacts)

class StandardAccountNoticeTest : public QObject {
    Q_OBJECT
private slots:
    // The sentence after the end text, and the steps it proposes.
    void noticeSaysWhatTheTreeCannotShow_data() {
        QTest::addColumn<qv::ScanFacts>("facts");
        QTest::addColumn<int>("detectedCrypt");
        QTest::addColumn<QString>("notice");
        const QString lost = "select Advanced Mode, which lists those it finds outside the folder tree under "
                             "\"Lost & Found\"";
        qv::ScanFacts f;
        f.cIndexFolders = 9;
        f.cIndexItems = 40;
        f.cUnshownFolders = 2;
        f.cUnshownItems = 13;
        QTest::newRow("cut off from the root")
            << f << int(kEncNone)
            << "2 of the 9 folder(s) and 13 of the 40 item(s) that the file's index lists could not be shown: " +
                   lost + ".";
        f.cUnshownFolders = 0;
        f.cUnshownItems = 1;
        f.cUnshownUnread = 1;
        QTest::newRow("data not read")
            << f << int(kEncNone)
            << "1 of the 40 item(s) that the file's index lists could not be shown: " + lost +
                   ", or Deep Mode, which searches the whole file for the items whose data could not be read. " +
                   scan_text::kDeepGivesLess;
        // Other settings read the data where Auto Detect finds them.
        QTest::newRow("data not read, other settings")
            << f << int(kEncCompressible)
            << "1 of the 40 item(s) that the file's index lists could not be shown: select file type "
               "64-bit-version[UNICODE] and Compressible Encryption and scan again.";
        QTest::newRow("items listed, data not read")
            << [] {
                   qv::ScanFacts g;
                   g.cIndexItems = 40;
                   g.cUnreadItems = 2;
                   g.cUnshownUnread = 2;
                   return g;
               }()
            << int(kEncNone)
            << "2 of the 40 item(s) that the file's index lists are listed, but their data could not be read: " +
                   scan_text::kAdviceDeep + " " + scan_text::kDeepGivesLess;
        f.bUnshownEstimated = true;
        f.cUnshownItems = 5000;
        f.cUnshownUnread = 5000;
        f.cIndexItems = 200000;
        QTest::newRow("sampled")
            << f << int(kEncNone)
            << "About 5000 of the 200000 item(s) that the file's index lists could not be shown: " + lost +
                   ", or Deep Mode, which searches the whole file for the items whose data could not be read. " +
                   scan_text::kDeepGivesLess;
    }
    void noticeSaysWhatTheTreeCannotShow() {
        QFETCH(qv::ScanFacts, facts);
        QFETCH(int, detectedCrypt);
        QFETCH(QString, notice);
        QVERIFY(!facts.Whole());
        QCOMPARE(scan_text::FactsWarning(facts, Detected(kFileUnicode, detectedCrypt), Settings()), notice);
    }

    // A node page read though its checksum fails: Deep reads what it no longer lists.
    void failedChecksumNamesDeep() {
        qv::ScanFacts f;
        f.cNodePagesFailingChecksum = 2;
        QCOMPARE(scan_text::FactsWarning(f, Detected(kFileUnicode, kEncNone), Settings()),
                 QStringLiteral("2 page(s) of the file's index fail their checksum and were read as they stand, so "
                                "any items they no longer list are missing: select Deep Mode to search the whole "
                                "file for items. ") +
                     scan_text::kDeepGivesLess);
    }

    // A lost node page: its nodes are in no page Advanced finds either (unless an older
    // copy survives), so Deep comes first, with what it does not give; with lost block
    // pages too, Advanced reads those; with an encoding Deep does not run with, Advanced
    // alone, with what it cannot find.
    void lostNodePageNamesDeepFirst() {
        qv::ScanFacts f;
        f.cBadIndexPages = 2;
        QVERIFY(!scan_text::FactsWarning(f, Detected(kFileUnicode, kEncNone), Settings()).contains("Deep Mode"));
        f.cBadNodePages = 1;
        const QString lost = "Part of the file's index is damaged (2 index page(s) could not be read) and the items it "
                             "lists are missing: ";
        QCOMPARE(scan_text::FactsWarning(f, Detected(kFileUnicode, kEncNone), Settings()),
                 lost +
                     "select Deep Mode first, which searches the whole file for the items no surviving page lists. "
                     "Advanced Mode, which rebuilds the index from the pages of the file, with file type "
                     "64-bit-version[UNICODE] and No Encryption, reads the items of the lost block index page(s), but "
                     "finds those of a lost node index page only where an older copy of the page survives. " +
                     scan_text::kDeepGivesLess);
        QCOMPARE(scan_text::FactsWarning(f, Detected(kFileUnicode, kEncHigh), Settings()),
                 lost +
                     "select Advanced Mode, which rebuilds it from the pages of the file, with file type "
                     "64-bit-version[UNICODE] and High Encryption, which finds the items of a lost node page only "
                     "where an older copy of the page survives.");
    }

    // Builder files of each layout: the Standard scan's warning lines and status, and the
    // step the notice proposes reads more.
    void ostscanWarnsAndTheProposedStepReadsMore_data() { AddLayoutRows(); }
    void ostscanWarnsAndTheProposedStepReadsMore() {
        QFETCH(int, layout);
        const auto l = qvfix::Layout(layout);
        const qvfix::Options opt{.layout = l, .encoding = qvfix::Encoding::None};
        const qvfix::BuiltFile healthy = qvfix::Build(MailModel(), opt);
        QTemporaryDir dir;
        const QString file = dir.filePath("box.ost");

        // The Inbox cut off from the root: its parent names no node.
        qvfix::BuiltFile f = healthy;
        QVERIFY(qvfix::SetNodeParent(f, f.map.folderNids.front(), 0x7FFFFFE2));
        QVERIFY(f.Write(file.toStdString()));
        auto r = Scan("standard", file);
        if (!r) QSKIP("ostscan is not built");
        QCOMPARE(r->status, 4);
        QCOMPARE(Warnings(*r), (QStringList{"warning\tunshown-folders\t1",
                                                    QStringLiteral("warning\tunshown-items\t%1").arg(kInbox)}));
        QCOMPARE(Messages(*r), 1);
        auto adv = Scan("advanced", file);
        QVERIFY(adv && Messages(*adv) == kInbox + 1);

        // One message's block taken out of the block index: the tree still lists it, and its
        // folder's row still gives its envelope, so it is counted as an item read in part (as
        // the save keeps it), never as one not shown (the counts would pass what the index
        // lists) nor as one whose data could not be read; Deep finds it in the raw bytes.
        f = healthy;
        const qvfix::NodeInfo* mail = f.map.FindNode(f.map.messageNids.front());
        QVERIFY(mail);
        QCOMPARE(qvfix::RemoveBbtEntries(f, {mail->bidData}), std::size_t{1});
        QVERIFY(f.Write(file.toStdString()));
        r = Scan("standard", file);
        QCOMPARE(r->status, 4);
        QCOMPARE(Warnings(*r), QStringList{"warning\titems-read-in-part\t1"});
        QCOMPARE(Messages(*r), kInbox + 1);
        auto deep = Scan("deep", file);
        QVERIFY2(deep && Messages(*deep) == kInbox + 1, qPrintable(deep ? deep->out.join('|') : QString()));

        // The healthy file: no warning, the whole status.
        QVERIFY(healthy.Write(file.toStdString()));
        r = Scan("standard", file);
        QCOMPARE(r->status, 0);
        QVERIFY(Warnings(*r).isEmpty());
        QCOMPARE(Messages(*r), kInbox + 1);
    }

    // Items whose own properties were lost but whose folder keeps their envelope: a sentence
    // of its own, after the others, proposing no mode (Deep reads less of them).
    void itemsReadInPartAreSaidWithoutAdvice() {
        qv::ScanFacts f;
        f.cIndexItems = 61;
        f.cItemsReadInPart = 1;
        QVERIFY(!f.Whole());
        const QString inPart = "1 item(s) that the file's index lists were read in part: their own properties could "
                               "not be read, and they are listed, previewed and saved with the subject, sender and "
                               "dates their folder keeps of them and the parts of them that still read.";
        QCOMPARE(scan_text::FactsWarning(f, Detected(kFileUnicode, kEncNone), Settings()), inPart);
        f.cUnreadItems = 2;
        f.cUnshownUnread = 2;
        f.cItemsReadInPart = 300;
        QCOMPARE(scan_text::FactsWarning(f, Detected(kFileUnicode, kEncNone), Settings()),
                 "2 of the 61 item(s) that the file's index lists are listed, but their data could not be read: " +
                     scan_text::kAdviceDeep + " 300" + inPart.mid(1) + " " + scan_text::kDeepGivesLess);
    }

    // A long list read for a sample: what the sample found, said as the sample's, never as a
    // count of the file; items whose own block is in no index are read in part, with the
    // step toward their properties where they may lie elsewhere.
    void itemsReadInPartOfASampleAreSaidAsTheSamples() {
        qv::ScanFacts f;
        f.cIndexItems = f.cReadInPartOf = 200000;
        f.cReadInPartTried = 512;
        f.cItemsReadInPart = 2;
        const QString what = "their own properties could not be read, and they are listed, previewed and saved with "
                             "the subject, sender and dates their folder keeps of them and the parts of them that "
                             "still read.";
        QCOMPARE(scan_text::FactsWarning(f, Detected(kFileUnicode, kEncNone), Settings()),
                 "2 of 512 item(s) read as a sample of the 200000 that the file's index lists were read in part: " +
                     what + " A save counts every such item of the file.");
        qv::ScanFacts g;
        g.cIndexItems = g.cReadInPartOf = 17;
        g.cItemsReadInPart = 1;
        g.cReadInPartOwnBlockLost = 1;
        QCOMPARE(scan_text::FactsWarning(g, Detected(kFileUnicode, kEncNone), Settings()),
                 "1 item(s) that the file's index lists were read in part: " + what +
                     " The own properties of 1 of them are not where the file's index puts them and may lie "
                     "elsewhere in the file: " +
                     scan_text::kAdviceDeep + " " + scan_text::kDeepGivesLess);
        QVERIFY(!g.Whole());
    }

    // A message of each layout and encoding whose property block is zeroed: ostscan lists it
    // under its own subject, saves it under that subject in every form (file name and log
    // line), and says it as read in part (the partial status), not as unreadable.
    void itemWithItsPropertiesLostIsListedAndSavedUnderItsSubject_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("setting");
        QTest::newRow("ansi none") << int(qvfix::Layout::Ansi) << int(qvfix::Encoding::None) << "none";
        QTest::newRow("ansi compressible")
            << int(qvfix::Layout::Ansi) << int(qvfix::Encoding::Permute) << "compressible";
        QTest::newRow("ansi high") << int(qvfix::Layout::Ansi) << int(qvfix::Encoding::Cyclic) << "high";
        QTest::newRow("unicode none") << int(qvfix::Layout::Unicode512) << int(qvfix::Encoding::None) << "none";
        QTest::newRow("unicode compressible")
            << int(qvfix::Layout::Unicode512) << int(qvfix::Encoding::Permute) << "compressible";
        QTest::newRow("unicode high") << int(qvfix::Layout::Unicode512) << int(qvfix::Encoding::Cyclic) << "high";
        QTest::newRow("unicode4k") << int(qvfix::Layout::Unicode4K) << int(qvfix::Encoding::None) << "4k";
    }
    void itemWithItsPropertiesLostIsListedAndSavedUnderItsSubject() {
        QFETCH(int, layout);
        QFETCH(int, encoding);
        QFETCH(QString, setting);
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        qvfix::Message lost = qvfix::Mail(u"Rebuilt one", u"Its own body.");
        lost.senderName = u"Ann Example";
        lost.senderEmail = u"ann@example.com";
        lost.recipients.push_back({u"Bob Reader", u"bob@example.com", u"SMTP", qvfix::kTo, {}});
        inbox.messages.push_back(lost);
        inbox.messages.push_back(qvfix::Mail(u"Whole one", u"Body"));
        qvfix::BuiltFile f =
            qvfix::Build(m, {.layout = qvfix::Layout(layout), .encoding = qvfix::Encoding(encoding)});
        const qvfix::BlockInfo* heap = f.map.FindBlock(f.map.FindNode(f.map.messageNids.front())->bidData);
        QVERIFY(heap);
        qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);
        QTemporaryDir dir;
        const QString file = dir.filePath("box.pst");
        QVERIFY(f.Write(file.toStdString()));
        const QString type = layout == int(qvfix::Layout::Ansi) ? "ansi" : "unicode";
        const auto r = Ostscan({"--type", type, "--encoding", setting, "--threads", "2", "--summaries", "--save",
                                dir.path(), "--stamp", "s", "--format", "eml", "--format", "msg", file});
        if (!r) QSKIP("ostscan is not built");
        QCOMPARE(r->status, 4);
        QVERIFY2(r->out.contains("item\tTop of Personal Folders/Inbox\tIPM.Note\tRebuilt one"),
                 qPrintable(r->out.join('\n')));
        QCOMPARE(Warnings(*r), (QStringList{"warning\titems-read-in-part\t1", "warning\tdamaged-items\t1"}));
        for (const QString form : {"eml", "msg"}) {
            QVERIFY2(QFileInfo::exists(dir.filePath("box.pst recovered s " + form + "/Top of Personal Folders/Inbox/2 "
                                                    "Rebuilt one." + form)),
                     qPrintable(r->err.join('\n')));
        }
        QCOMPARE(r->err.filter("log\tItem 2 \"Rebuilt one\" of Top of Personal Folders/Inbox saved with damaged "
                               "parts: properties lost.")
                     .size(),
                 2);
    }
};

QTEST_MAIN(StandardAccountNoticeTest)
#include "standard_account_notice_test.moc"
