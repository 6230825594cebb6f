// Room tests/app/browse/: tests of the folder pane, grid and listing.
// The folder listing worker with the real engine on built files and a recording host:
// which child nodes become rows (every message, one that cannot be read too), the status texts and progress, Stop in the middle, a
// message that cannot be read, a damaged sibling chain that loops, and folders that end
// the job at once. The summaries are read on several threads: every folder of built files
// and of sample files lists the rows of one thread, and Stop ends a listing on many.
#include <QTemporaryDir>
#include <QtTest>
#include <filesystem>
#include <memory>

#include "app/browse/folder_listing_worker.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "tests/app/util/app_test_util.h"
#include "tests/fixtures/ost_builder.h"

using namespace qv;
using namespace qv::ui;
namespace fs = std::filesystem;

namespace {

class RecordingHost : public IListingHost {
public:
    bool IsProcessRunning() const override {
        // Asked on the listing's thread only: the rows are not guarded.
        if (QThread::currentThread() != owner) qFatal("the listing asked for Stop on another thread");
        return stopAfterRows < 0 || RowCount() < stopAfterRows;
    }
    void Status(const QString& text) override { calls << "status " + text; }
    void Log(const QString& line) override { calls << "log " + line; }
    void SetProgressRange(std::int64_t lower, std::int64_t upper) override {
        calls << QString("range %1 %2").arg(lower).arg(upper);
    }
    void SetProgressPos(std::int64_t pos) override {
        positions << pos;
        calls << QString("pos %1").arg(pos);
    }
    void ShowProgress(bool visible) override { calls << (visible ? "show" : "hide"); }
    void AppendRows(std::vector<CGridRow> batch) override {
        calls << QString("rows %1").arg(batch.size());
        for (auto& r : batch) rows.push_back(std::move(r));
    }
    // The grid's filter row as a subject filter: rows whose subject lacks it are hidden.
    CShownRows ShownRows() override {
        CShownRows shown;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].cells[kColSubject].text.contains(subjectFilter)) continue;
            if (!shown.first) {
                shown.first = rows[i];
                shown.nFirstId = static_cast<int>(i);
            }
            ++shown.llShown;
        }
        return shown;
    }
    void PreviewFirstRow(const CGridRow& row, int rowId) override {
        calls << QString("preview %1 %2").arg(row.cells[kColSubject].text).arg(rowId);
    }

    int RowCount() const { return static_cast<int>(rows.size()); }
    QStringList Subjects() const {
        QStringList out;
        for (const auto& r : rows) out << r.cells[kColSubject].text;
        return out;
    }
    QStringList Statuses() const { return calls.filter(QRegularExpression("^status ")); }

    QThread* owner = QThread::currentThread();
    int stopAfterRows = -1;
    QString subjectFilter;
    std::vector<CGridRow> rows;
    QStringList calls;
    QList<qint64> positions;
};

// A built file scanned through the Standard steps, with its folder tree linked.
struct Scanned {
    PlainAppServices services;
    std::unique_ptr<PstClass> pEngine;
    PstClass& engine;
    QTemporaryDir dir;
    qvfix::BuiltFile file;
    bool ok = false;

    explicit Scanned(const qvfix::Model& model, const std::function<void(qvfix::BuiltFile&)>& damage = {},
                     qvfix::Options options = {})
        : pEngine(options.layout == qvfix::Layout::Ansi ? std::make_unique<Pst32Class>()
                                                        : std::make_unique<PstClass>()),
          engine(*pEngine) {
        file = qvfix::Build(model, options);
        if (damage) damage(file);
        const fs::path path = dir.filePath("box.ost").toStdString();
        if (!file.Write(path)) return;
        ok = qvuitest::LoadTrees(engine, services, path, qvuitest::TempRecordFile(dir));
    }
    // A sample file as it is.
    Scanned(const fs::path& path, bool bAnsi)
        : pEngine(bAnsi ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>()), engine(*pEngine) {
        ok = qvuitest::LoadTrees(engine, services, path, qvuitest::TempRecordFile(dir));
    }
    std::int64_t FolderNode(std::u16string_view name) {
        for (std::size_t i = 0; i < engine.m_vecNodes.size(); ++i)
            if (PstClass::GetNidType(engine.m_vecNodes[i].nid) == 2 && engine.GetFolderName(engine.m_vecNodes[i].nid) == name)
                return static_cast<std::int64_t>(i);
        return -1;
    }
};

qvfix::Model ThreeMails() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(qvfix::Mail(u"one", u"1"));
    inbox.messages.push_back(qvfix::Mail(u"two", u"2"));
    inbox.messages.push_back(qvfix::Mail(u"three", u"3"));
    m.AddFolder(u"Empty").AddFolder(u"Sub");
    return m;
}

// A large folder of every kind the grid tells apart (mail of each importance, with and
// without attachments and dates, contacts, lists, appointments, a
// sub-folder in the sibling chain), and a few more folders.
qvfix::Model ManyKinds(int cMails) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < cMails; ++i) {
        const std::string n = std::to_string(i);
        auto mail = qvfix::Mail(u"Mail " + std::u16string(n.begin(), n.end()), u"body");
        mail.importance = i % 3;
        mail.senderName = i % 5 ? u"Ann" : u"";
        if (i % 7) mail.deliveryTime = qvuitest::Utc(2011, 1 + i % 12, 1 + i % 28, i % 24, i % 60);
        if (i % 4 == 0) {
            qvfix::Attachment a;
            a.fileName = u"a.txt";
            a.data = qvfix::Bytes(10, 'a');
            mail.attachments.push_back(a);
        }
        if (i % 50 == 3) {
            qvfix::ContactInfo c;
            c.displayName = u"Contact " + std::u16string(n.begin(), n.end());
            inbox.messages.push_back(qvfix::Contact(c));
        }
        if (i % 50 == 4) inbox.messages.push_back(qvfix::DistList(u"Team", {}));
        if (i % 50 == 5) {
            qvfix::AppointmentInfo a;
            a.subject = u"Meeting";
            inbox.messages.push_back(qvfix::Appointment(a));
        }
        inbox.messages.push_back(mail);
    }
    inbox.AddFolder(u"Sub").messages.push_back(qvfix::Mail(u"in sub", u"x"));
    m.AddFolder(u"Empty");
    return m;
}

// Everything the grid shows of a row, and what the preview reads back.
QString RowText(const CGridRow& r) {
    QString text;
    for (const CGridCell& c : r.cells) text += c.text + '|' + QString::number(c.icon) + '|';
    return text + QString::number(r.datum) + '|' + QString::number(r.timeKey);
}

// What a listing of one folder gave: rows, progress, final status and the end's calls
// (the status texts in between follow the 100 ms flushes, so they are left out).
struct Listing {
    QStringList rows;
    QList<qint64> positions;
    QStringList tail;
    int result = -1;
    bool operator==(const Listing&) const = default;
};

Listing List(PstClass& engine, std::int64_t folder, unsigned nThreads, int stopAfterRows = -1) {
    RecordingHost host;
    host.stopAfterRows = stopAfterRows;
    CFolderListingWorker worker(engine, host, "F", folder, 7);
    worker.SetThreads(nThreads);
    worker.SetBatchSize(10);
    Listing out;
    out.result = worker.Run();
    for (const CGridRow& r : host.rows) out.rows << RowText(r);
    out.positions = host.positions;
    out.tail = host.calls.mid(std::max<qsizetype>(0, host.calls.size() - 5));
    return out;
}

std::vector<std::int64_t> FolderNodes(const PstClass& engine) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < engine.m_vecNodes.size(); ++i)
        if (PstClass::GetNidType(engine.m_vecNodes[i].nid) == 2) out.push_back(static_cast<std::int64_t>(i));
    return out;
}

// Every folder of the engine listed on 1 and on several threads; answers the rows listed.
std::size_t CompareThreads(PstClass& engine) {
    std::size_t cRows = 0;
    for (std::int64_t folder : FolderNodes(engine)) {
        const Listing one = List(engine, folder, 1);
        cRows += static_cast<std::size_t>(one.rows.size());
        for (unsigned n : {3u, 8u}) {
            const Listing many = List(engine, folder, n);
            if (many == one) continue;
            qWarning("folder record %lld, %u threads", static_cast<long long>(folder), n);
            return 0;
        }
    }
    return cRows;
}

}  // namespace

class FolderListingTest : public QObject {
    Q_OBJECT
private slots:
    // The folder's items by node type, whatever their class and name: what the tree
    // counts, ostscan lists and the save counts.
    void everyMessageNodeIsARow() {
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        inbox.messages.push_back(qvfix::Mail(u"mail", u"x"));
        qvfix::TaskInfo task;
        task.subject = u"named task";
        auto named = qvfix::Task(task);
        named.props.push_back(qvfix::PString(0x3001, u"A display name"));
        inbox.messages.push_back(named);
        qvfix::AppointmentInfo a;
        a.subject = u"Meeting";
        inbox.messages.push_back(qvfix::Appointment(a));
        inbox.AddFolder(u"Sub");
        Scanned s(m);
        QVERIFY(s.ok);
        RecordingHost host;
        CFolderListingWorker worker(s.engine, host, "Inbox", s.FolderNode(u"Inbox"), 3);
        QCOMPARE(worker.Run(), 1);
        QStringList subjects = host.Subjects();
        subjects.sort();
        QCOMPARE(subjects, QStringList({"Meeting", "mail", "named task"}));
        QCOMPARE(host.calls.last(), QString("status Inbox [3]"));
    }

    void statusTextsAndProgressOfAListing() {
        Scanned s(ThreeMails());
        QVERIFY(s.ok);
        RecordingHost host;
        CFolderListingWorker worker(s.engine, host, "Inbox", s.FolderNode(u"Inbox"), 12);
        worker.SetBatchSize(1);
        QCOMPARE(worker.Run(), 1);
        QStringList subjects = host.Subjects();
        subjects.sort();
        QCOMPARE(subjects, QStringList({"one", "three", "two"}));
        QCOMPARE(host.Statuses(), QStringList({"status Inbox [1 / 12]", "status Inbox [2 / 12]",
                                               "status Inbox [3 / 12]", "status Inbox [3]"}));
        // Each row carries its node number, which names a message node.
        for (const auto& r : host.rows) {
            QVERIFY(r.datum >= 0 && std::size_t(r.datum) < s.engine.m_vecNodes.size());
            QCOMPARE(PstClass::GetNidType(s.engine.m_vecNodes[std::size_t(r.datum)].nid), 4);
        }
        QCOMPARE(host.calls.first(), QString("show"));
        QVERIFY(host.calls.contains("range 0 12"));
        QCOMPARE(host.positions, QList<qint64>({1, 2, 3, 12}));
        // The end: log line, first row previewed, then progress and status.
        const QStringList tail = host.calls.mid(host.calls.size() - 5);
        QCOMPARE(tail, QStringList({"log Click on emails items to see preview.",
                                    "preview " + host.rows.front().cells[kColSubject].text + " 0", "pos 12", "hide",
                                    "status Inbox [3]"}));
    }

    // A filter the user left in the filter row: the final status names the rows it lets
    // through, and the preview is of the first of them, or of none.
    void filterLeftInTheFilterRow_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("previewed");
        QTest::newRow("hides nothing") << "" << "status Inbox [3]" << true;
        QTest::newRow("hides some") << "t" << "status Inbox [2 of 3 shown]" << true;
        QTest::newRow("hides every row") << "zzz" << "status Inbox [0 of 3 shown]" << false;
    }
    void filterLeftInTheFilterRow() {
        QFETCH(QString, filter);
        QFETCH(QString, status);
        QFETCH(bool, previewed);
        Scanned s(ThreeMails());
        QVERIFY(s.ok);
        RecordingHost host;
        host.subjectFilter = filter;
        CFolderListingWorker worker(s.engine, host, "Inbox", s.FolderNode(u"Inbox"), 3);
        QCOMPARE(worker.Run(), 1);
        QCOMPARE(host.RowCount(), 3);
        QCOMPARE(host.calls.last(), status);
        const QStringList previews = host.calls.filter(QRegularExpression("^preview "));
        if (!previewed) {
            QVERIFY(previews.isEmpty());
            return;
        }
        QCOMPARE(previews.size(), 1);
        const CShownRows shown = host.ShownRows();
        QVERIFY(shown.first);
        QCOMPARE(previews.first(),
                 QString("preview %1 %2").arg(shown.first->cells[kColSubject].text).arg(shown.nFirstId));
        QVERIFY(shown.first->cells[kColSubject].text.contains(filter));
    }

    void stopKeepsTheRowsSoFarAndEndsNormally() {
        Scanned s(ThreeMails());
        QVERIFY(s.ok);
        RecordingHost host;
        host.stopAfterRows = 1;
        CFolderListingWorker worker(s.engine, host, "Inbox", s.FolderNode(u"Inbox"), 3);
        worker.SetBatchSize(1);
        QCOMPARE(worker.Run(), 1);
        QCOMPARE(host.RowCount(), 1);
        QVERIFY(host.calls.contains("log Click on emails items to see preview."));
        QVERIFY(host.calls.contains("preview " + host.Subjects().first() + " 0"));
        QCOMPARE(host.calls.last(), QString("status Inbox [1]"));
    }

    // A message whose data cannot be read stays a row of what its summary gives, as
    // ostscan lists it and the save counts it: with its heap block zeroed, the envelope its
    // folder's contents table keeps; with that table zeroed too, an empty row.
    void messageThatCannotBeReadIsARow_data() {
        QTest::addColumn<bool>("tableToo");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("heap") << false << QStringList({"one", "three", "two"});
        QTest::newRow("heap and contents table") << true << QStringList({"", "one", "three"});
    }
    void messageThatCannotBeReadIsARow() {
        QFETCH(bool, tableToo);
        QFETCH(QStringList, expected);
        Scanned s(ThreeMails(), [tableToo](qvfix::BuiltFile& f) {
            const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(1));
            const qvfix::NodeInfo* table =
                node && tableToo ? f.map.FindNode((node->nidParent & ~0x1Fu) | 0x0E) : nullptr;
            for (const qvfix::NodeInfo* n : {node, table}) {
                const qvfix::BlockInfo* block = n ? f.map.FindBlock(n->bidData) : nullptr;
                if (block) qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
            }
        });
        QVERIFY(s.ok);
        RecordingHost host;
        CFolderListingWorker worker(s.engine, host, "Inbox", s.FolderNode(u"Inbox"), 3);
        worker.SetBatchSize(1);
        QCOMPARE(worker.Run(), 1);
        QStringList subjects = host.Subjects();
        subjects.sort();
        QCOMPARE(subjects, expected);
        for (const CGridRow& r : host.rows)
            QCOMPARE(PstClass::GetNidType(s.engine.m_vecNodes[std::size_t(r.datum)].nid), 4);
        QCOMPARE(host.calls.last(), QString("status Inbox [3]"));
        QCOMPARE(host.positions, QList<qint64>({1, 2, 3, 3}));
    }

    void loopingSiblingChainEnds() {
        Scanned s(ThreeMails());
        QVERIFY(s.ok);
        const std::int64_t inbox = s.FolderNode(u"Inbox");
        // The last child points back to the first.
        std::int64_t i = s.engine.m_vecNodes[std::size_t(inbox)].iFirstChild;
        const std::int64_t first = i;
        while (s.engine.m_vecNodes[std::size_t(i)].iNextSibling != -1) i = s.engine.m_vecNodes[std::size_t(i)].iNextSibling;
        s.engine.m_vecNodes[std::size_t(i)].iNextSibling = first;
        RecordingHost host;
        CFolderListingWorker worker(s.engine, host, "Inbox", inbox, 3);
        QCOMPARE(worker.Run(), 1);
        QCOMPARE(host.RowCount(), 3);
    }

    void linkOutOfRangeEndsTheWalk() {
        Scanned s(ThreeMails());
        QVERIFY(s.ok);
        const std::int64_t inbox = s.FolderNode(u"Inbox");
        const std::int64_t first = s.engine.m_vecNodes[std::size_t(inbox)].iFirstChild;
        s.engine.m_vecNodes[std::size_t(first)].iNextSibling = std::int32_t(1) << 30;
        RecordingHost host;
        CFolderListingWorker worker(s.engine, host, "Inbox", inbox, 3);
        QCOMPARE(worker.Run(), 1);
        QCOMPARE(host.RowCount(), 1);
    }

    void foldersThatEndAtOnce_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("no record") << 0;
        QTest::newRow("index past the vector") << 1;
        QTest::newRow("no children") << 2;
    }
    void foldersThatEndAtOnce() {
        QFETCH(int, which);
        Scanned s(ThreeMails());
        QVERIFY(s.ok);
        const std::int64_t node = which == 0 ? -1
                                  : which == 1 ? std::int64_t(s.engine.m_vecNodes.size())
                                               : s.FolderNode(u"Sub");
        RecordingHost host;
        CFolderListingWorker worker(s.engine, host, "Sub", node, 0);
        QCOMPARE(worker.Run(), 0);
        QCOMPARE(host.calls, QStringList());
    }

    // ---- Summaries read on several threads --------------------------------------------

    void threadsListTheRowsOfOneThread_data() {
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("encoding");
        QTest::newRow("ANSI, permute") << int(qvfix::Layout::Ansi) << int(qvfix::Encoding::Permute);
        QTest::newRow("Unicode, cyclic") << int(qvfix::Layout::Unicode512) << int(qvfix::Encoding::Cyclic);
        QTest::newRow("Unicode 4K") << int(qvfix::Layout::Unicode4K) << int(qvfix::Encoding::None);
    }
    void threadsListTheRowsOfOneThread() {
        QFETCH(int, layout);
        QFETCH(int, encoding);
        qvfix::Options options;
        options.layout = qvfix::Layout(layout);
        options.encoding = qvfix::Encoding(encoding);
        // More children than the reading runs ahead of the grid, and one message that
        // cannot be read.
        Scanned s(ManyKinds(620), [](qvfix::BuiltFile& f) {
            const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(40));
            const qvfix::BlockInfo* block = node ? f.map.FindBlock(node->bidData) : nullptr;
            if (block) qvfix::ZeroRange(f.bytes, block->offset, block->storedSize);
        }, options);
        QVERIFY(s.ok);
        const Listing inbox = List(s.engine, s.FolderNode(u"Inbox"), 1);
        QCOMPARE(inbox.rows.size(), 659);  // mails, contacts, lists and appointments
        QCOMPARE(inbox.tail.last(), QString("status F [%1]").arg(inbox.rows.size()));
        QVERIFY(CompareThreads(s.engine) > 620);
    }

    void threadsListTheRowsOfOneThreadInSampleFiles() {
        const QString corpus = qvuitest::CorpusDir();
        const QStringList files = {
            "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/SampleOstFile.ost",
            "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/Outlook.pst",
            "groupdocs-parser__GroupDocs.Parser-for-.NET/Examples/GroupDocs.Parser.Examples.CSharp/Resources/"
            "SampleFiles/sample.ost",
            "hughbe__PstReader/Tests/PstReaderTests/Resources/DFRWS 2009 Rodeo/DFRWS2009-Outlook-Email.pst",
            "emk__pstsdk/test/sample2.pst",  // ANSI
        };
        int cOpened = 0;
        for (const QString& name : files) {
            const fs::path path = (corpus + "/" + name).toStdString();
            if (!fs::exists(path)) continue;
            Scanned s(path, name.endsWith("sample2.pst"));
            QVERIFY2(s.ok, qPrintable(name));
            ++cOpened;
            QVERIFY2(CompareThreads(s.engine) > 0, qPrintable(name));
        }
        if (cOpened == 0) QSKIP("sample files not found");
    }

    // Stop with the summaries read on several threads: no row after it, the rows so far
    // those of a full listing, the listing ended as after any stop, and the engine reads on.
    void stopWithManyThreads() {
        Scanned s(ManyKinds(400));
        QVERIFY(s.ok);
        const std::int64_t inbox = s.FolderNode(u"Inbox");
        const Listing full = List(s.engine, inbox, 1);
        for (unsigned n : {1u, 4u}) {
            const Listing stopped = List(s.engine, inbox, n, 30);
            QCOMPARE(stopped.rows, full.rows.mid(0, 30));
            QCOMPARE(stopped.result, 1);
            QCOMPARE(stopped.tail.last(), QString("status F [30]"));
            QVERIFY(stopped.tail.contains("log Click on emails items to see preview."));
            QCOMPARE(List(s.engine, inbox, n), full);
        }
    }

    void folderWithSubFoldersOnly() {
        Scanned s(ThreeMails());
        QVERIFY(s.ok);
        RecordingHost host;
        CFolderListingWorker worker(s.engine, host, "Empty", s.FolderNode(u"Empty"), 0);
        QCOMPARE(worker.Run(), 1);
        QCOMPARE(host.RowCount(), 0);
        QVERIFY(host.calls.contains("log Select another folder to recover items."));
        QVERIFY(!host.calls.filter(QRegularExpression("^preview")).size());
        QCOMPARE(host.calls.last(), QString("status "));
    }
};

QTEST_GUILESS_MAIN(FolderListingTest)
#include "folder_listing_test.moc"
