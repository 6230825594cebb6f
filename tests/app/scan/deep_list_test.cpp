// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// Deep mode's item list with the real engine: the carved summaries, read on several
// threads, give the rows of one thread read one hit at a time (built files and sample
// files), and Stop part way keeps a prefix of them.
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/scan/scan_engine.h"
#include "app/scan/scan_tree.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "tests/app/util/app_test_util.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv;
using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

class ListHost : public IScanHost {
public:
    bool IsProcessRunning() const override { return stopAt < 0 || pos < stopAt; }
    bool IsStopRequested() const override { return !IsProcessRunning(); }
    void Log(const QString&) override {}
    void Status(const QString&) override {}
    void Notice(const QString&) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t p) override { pos = p; }
    void HideProgress() override {}
    QString WorkFolder() override { return {}; }
    void HoldWorkFile(const fs::path&) override {}
    void ReleaseWorkFile(const fs::path&) override {}
    void ScanFinished(ScanOutcome) override {}

    std::int64_t pos = 0;
    std::int64_t stopAt = -1;  // the job stops once this many hits were examined
};

class RowViews : public IScanViews {
public:
    void ClearViews() override {}
    void ResetFolderCounters() override {}
    ScanTreeItem InsertTopItem(const QString&, CTreeItemData, bool) override { return 1; }
    ScanTreeItem InsertFirstChild(ScanTreeItem, const QString&, CTreeItemData, bool, bool) override { return 2; }
    void AddFolderSubtree(ScanTreeItem, std::int64_t) override {}
    void ExpandItem(ScanTreeItem) override {}
    void ShowTree() override {}
    void EnsureVisible(ScanTreeItem) override {}
    std::int64_t FolderItemCount() override { return 0; }
    void AppendCarvedRows(const std::vector<CCarvedRow>& batch) override {
        for (const CCarvedRow& r : batch) {
            const MessageSummary& s = r.summary;
            QString text = QString::number(r.hitIndex);
            for (const std::u16string* f : {&s.m_strTo, &s.m_strFrom, &s.m_strSubject, &s.m_strMessageClass,
                                            &s.m_strImportance, &s.m_strCreationTime, &s.m_strModificationTime,
                                            &s.m_strDeliveryTime, &s.m_strSubmitTime, &s.m_strFlags})
                text += '|' + QString::fromStdU16String(*f);
            rows << text + '|' + QString::number(s.m_bHasAttachments);
        }
    }
    std::int64_t ItemRowCount() override { return rows.size(); }

    QStringList rows;
};

// The real engine read one hit at a time: the interface's own loop over ReadCarvedSummary.
class OneAtATime : public CPstScanEngine {
public:
    using CPstScanEngine::CPstScanEngine;
    void ReadCarvedSummaries(std::size_t cHits, const CarvedSummaryTake& take,
                             const std::function<bool()>& keepRunning) override {
        IScanEngine::ReadCarvedSummaries(cHits, take, keepRunning);
    }
};

struct Carved {
    PlainAppServices services;
    std::unique_ptr<PstClass> engine;
    std::size_t cHits = 0;

    // restored: the hit list of another carving, taken as a snapshot load restores it.
    Carved(const fs::path& path, bool bAnsi, std::uint8_t crypt, const std::vector<DeepScanHit>* restored = nullptr) {
        engine = bAnsi ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
        engine->m_pServices = &services;
        engine->m_nFileType = bAnsi ? 1 : 2;
        engine->m_nCryptSetting = crypt;
        CPstScanEngine scan(*engine, {});
        if (scan.OpenFile(path) != 1) return;
        if (!restored) {
            cHits = scan.CarveItemHeaps(crypt);
            return;
        }
        engine->SetCryptMethod(crypt);
        engine->m_vecCarvedHeaps = *restored;
        cHits = restored->size();
    }
    QStringList List(unsigned nThreads, std::int64_t stopAt = -1) {
        ListHost host;
        host.stopAt = stopAt;
        RowViews views;
        std::unique_ptr<CPstScanEngine> scan = nThreads ? std::make_unique<CPstScanEngine>(*engine, nullptr)
                                                        : std::make_unique<OneAtATime>(*engine, nullptr);
        scan->SetReadThreads(nThreads);
        const std::int64_t cRows = ListCarvedItems(*scan, views, host, cHits, true);
        if (cRows != views.rows.size()) return {"count differs"};
        return views.rows;
    }
};

// cBody: the bodies' length, or a short text; with a small heap block size, long bodies
// spread the messages' heaps over several blocks.
qvfix::Model Mails(int n, std::size_t cBody = 0) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < n; ++i) {
        const std::string t = std::to_string(i);
        const std::u16string body = cBody ? std::u16string(cBody + i % 5 * 100, u'b') : u"text";
        auto mail = qvfix::Mail(u"Carved " + std::u16string(t.begin(), t.end()), body);
        mail.importance = i % 3;
        mail.deliveryTime = qvuitest::Utc(2012, 1 + i % 12, 1 + i % 28, 8, i % 60);
        inbox.messages.push_back(mail);
    }
    qvfix::ContactInfo c;
    c.displayName = u"Ann";
    m.AddFolder(u"Contacts", u"IPF.Contact").messages.push_back(qvfix::Contact(c));
    return m;
}

// n mails written to dir's box.ost in the layout and encoding given, their heaps spread
// over several small blocks (found through XBLOCKs); the file's path, empty on failure.
fs::path WriteMultiBlockMails(const QTemporaryDir& dir, int n, int layout, int encoding) {
    qvfix::Options options;
    options.layout = qvfix::Layout(layout);
    options.encoding = qvfix::Encoding(encoding);
    options.maxHeapBlock = 1000;
    const fs::path path = dir.filePath("box.ost").toStdString();
    return qvfix::Build(Mails(n, 1200), options).Write(path) ? path : fs::path();
}

}  // namespace

class DeepListTest : public QObject {
    Q_OBJECT
private slots:
    void threadsListTheRowsOfOneHitAtATime_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("encoding");
        QTest::newRow("Unicode, none") << int(qvfix::Layout::Unicode512) << int(qvfix::Encoding::None);
        QTest::newRow("Unicode, permute") << int(qvfix::Layout::Unicode512) << int(qvfix::Encoding::Permute);
        QTest::newRow("ANSI, none") << int(qvfix::Layout::Ansi) << int(qvfix::Encoding::None);
    }
    void threadsListTheRowsOfOneHitAtATime() {
        QFETCH(int, layout);
        QFETCH(int, encoding);
        QTemporaryDir dir;
        const fs::path path = WriteMultiBlockMails(dir, 700, layout, encoding);
        QVERIFY(!path.empty());
        Carved c(path, qvfix::Layout(layout) == qvfix::Layout::Ansi, static_cast<std::uint8_t>(encoding));
        QVERIFY(c.cHits > 700);
        const QStringList one = c.List(0);
        QVERIFY(one.size() > 700);
        QCOMPARE(c.List(1), one);
        QCOMPARE(c.List(3), one);
        QCOMPARE(c.List(8), one);
    }

    // The first list on several threads: after a carving that found every XBLOCK's data
    // blocks the hits are not read once more for them; from a restored hit list (the
    // blocks not known yet) they are, once, before the readers start, and the readers
    // read the heaps over several blocks whole. Either way the rows are those of one
    // thread reading one hit at a time.
    void firstListSearchesForXBlockDataOnlyWhenItMust_data() { threadsListTheRowsOfOneHitAtATime_data(); }
    void firstListSearchesForXBlockDataOnlyWhenItMust() {
        QFETCH(int, layout);
        QFETCH(int, encoding);
        QTemporaryDir dir;
        const fs::path path = WriteMultiBlockMails(dir, 200, layout, encoding);
        QVERIFY(!path.empty());
        const bool bAnsi = qvfix::Layout(layout) == qvfix::Layout::Ansi;
        const auto crypt = static_cast<std::uint8_t>(encoding);

        Carved carved(path, bAnsi, crypt);
        QVERIFY(carved.cHits > 200);
        QCOMPARE(int(carved.engine->m_bCarvedBlocksSearched), 1);
        QVERIFY(!carved.engine->m_mapCarvedBlocks.empty());  // heaps over several blocks
        const QStringList four = carved.List(4);
        QCOMPARE(carved.engine->m_cCarvedBlockSearches, 0u);

        Carved restored(path, bAnsi, crypt, &carved.engine->m_vecCarvedHeaps);
        QCOMPARE(restored.cHits, carved.cHits);
        QCOMPARE(restored.List(4), four);
        QCOMPARE(restored.engine->m_cCarvedBlockSearches, 1u);
        QVERIFY(restored.engine->m_mapCarvedBlocks == carved.engine->m_mapCarvedBlocks);
        QCOMPARE(restored.List(4), four);
        QCOMPARE(restored.engine->m_cCarvedBlockSearches, 1u);

        Carved alone(path, bAnsi, crypt);
        QCOMPARE(alone.List(0), four);
        QCOMPARE(alone.engine->m_cCarvedBlockSearches, 0u);
        QVERIFY(four.filter("|Carved 199|").size() == 1);
    }

    void threadsListTheRowsOfOneHitAtATimeInSampleFiles() {
        const QString corpus = qvuitest::CorpusDir();
        const QStringList files = {
            "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/SampleOstFile.ost",
            "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/Outlook.pst",
            "hughbe__PstReader/Tests/PstReaderTests/Resources/DFRWS 2009 Rodeo/DFRWS2009-Outlook-Email.pst",
        };
        int cOpened = 0;
        for (const QString& name : files) {
            const fs::path path = (corpus + "/" + name).toStdString();
            if (!fs::exists(path)) continue;
            ++cOpened;
            Carved c(path, false, 1);  // Unicode, permute
            const QStringList one = c.List(0);
            QVERIFY2(!one.isEmpty(), qPrintable(name));
            QCOMPARE(c.List(6), one);
        }
        if (cOpened == 0) QSKIP("sample files not found");
    }

    // Stop after 50 hits examined: the rows of those hits and no more, on any number of
    // threads; the engine then lists everything again.
    void stopKeepsAPrefix() {
        QTemporaryDir dir;
        const fs::path path = dir.filePath("box.ost").toStdString();
        QVERIFY(qvfix::Build(Mails(300)).Write(path));
        Carved c(path, false, 0);
        const QStringList full = c.List(1);
        QVERIFY(full.size() > 100);
        for (unsigned n : {1u, 4u}) {
            const QStringList stopped = c.List(n, 50);
            QVERIFY(!stopped.isEmpty());
            QCOMPARE(stopped, full.mid(0, stopped.size()));
            QVERIFY(stopped.last().section('|', 0, 0).toInt() < 50);
            if (stopped.size() < full.size()) QVERIFY(full[stopped.size()].section('|', 0, 0).toInt() >= 50);
            QCOMPARE(c.List(n), full);
        }
    }
};

QTEST_GUILESS_MAIN(DeepListTest)
#include "deep_list_test.moc"
