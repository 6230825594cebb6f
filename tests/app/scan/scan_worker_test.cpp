// Room tests/app/scan/: tests of the settings dialog, Open and the scan workers.
// The scan workers of the three modes over a scripted engine: the exact log lines, what
// the user sees when a step fails (and what becomes of the engine and the block-record
// file), the folder tree they ask for, the Deep listing with its skip list, and Stop.
// The workers run on the test's thread; engine, views and host are recording fakes.
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "app/scan/scan_worker_advanced.h"
#include "app/scan/scan_worker_deep.h"
#include "app/scan/scan_worker_standard.h"
#include "platform/file.h"

using namespace qv::ui;
using qv::MessageSummary;
using qv::NodeRecord;
namespace fs = std::filesystem;

// Registers ScanFacts with Qt's meta-type system so that partialResultNotices_data can use it as a
// QTest data column and partialResultNotices can QFETCH it by value.
Q_DECLARE_METATYPE(qv::ScanFacts)

namespace {

// Answers of the engine's steps by name; a step not listed succeeds. "throw" makes it
// raise an I/O error, as the page scans may.
struct ScriptedEngine : IScanEngine {
    // The value each named step returns. A step not in the map returns 1, which the workers take
    // as success. Tests put 0 here for a plain failure, or -1 for the name map ("namemap"), where
    // 0 lets the scan go on (nameMapWithoutMapGoesOn) and -1 aborts it (failureTable).
    std::map<std::string, int> answers;
    // The step whose name matches this throws qv::FileError instead of returning. failureTable
    // sets it when its answer column holds -99, and deepCarvingErrorListsNothing sets it to
    // "carve".
    std::string throwAt;
    // Every step asked, in order, plus "close", "closetemp" and "discard". After Discard, each
    // further step also adds a "USED AFTER DISCARD" entry. Because failureTable requires "discard"
    // to be the last entry, any step asked after it fails the test.
    std::vector<std::string> calls;
    // The records that Nodes() hands the workers. Tests fill it with LinkedTree() or with
    // hand-made vectors to decide whether a root is found.
    std::vector<NodeRecord> nodes;
    // One entry per carved heap. CarveItemHeaps returns the count, and ReadCarvedSummary returns
    // entry i. A nullopt entry is a heap with no readable summary; it counts for the progress but
    // is never listed.
    std::vector<std::optional<MessageSummary>> hits;
    // Set by Discard and never cleared, so a test can tell whether a failed scan gave the engine
    // up.
    bool discarded = false;
    // True only while an open that answered 1 has not been followed by CloseFile.
    bool fileOpen = false;
    // The encryption byte last passed to carving, header reading and the page scan. Each starts at
    // 0xFF until its step runs, so a test can compare it with the setting it chose.
    std::uint8_t carveCrypt = 0xFF, headerCrypt = 0xFF, pagesCrypt = 0xFF;
    // Called with the hit index before each summary is read. deepStopDuringListingKeepsRows uses
    // it to request Stop in the middle of the Deep listing.
    std::function<void(std::size_t)> onSummary;

    // The call is recorded before anything can throw, so a failing or throwing step still shows in
    // calls. After the record comes the after-discard marker, then the throw, then the scripted or
    // default answer.
    int Answer(const std::string& step) {
        calls.push_back(step);
        if (discarded) calls.push_back("USED AFTER DISCARD");
        if (step == throwAt) throw qv::FileError("read error");
        auto it = answers.find(step);
        return it == answers.end() ? 1 : it->second;
    }
    // fileOpen follows only an answer of exactly 1, so an open answered 0 leaves the file closed.
    // failureTable then expects no "close" for the "open" rows.
    int OpenFile(const fs::path&) override {
        int r = Answer("open");
        fileOpen = r == 1;
        return r;
    }
    // Always succeeds and never goes through Answer, so it can neither be scripted to fail nor
    // throw. failureTable counts its entries to tell whether the OST file was closed exactly once.
    int CloseFile() override {
        calls.push_back("close");
        fileOpen = false;
        return 1;
    }
    // Appears in calls only when the worker runs the alignment search. measuredShiftIsUsed and
    // standardLogLines count "adjust" entries to check that the search follows the box.
    std::int64_t ApplyAdjustmentFactor() override { return Answer("adjust"); }
    // The shift the file's map pages give; asked only when the box is unticked.
    std::int64_t measured = 0;
    // Returned without being recorded in calls, so the exact call list in advancedLogLinesAndTree
    // stays the same whether or not the shift is asked for.
    std::int64_t ApplyMeasuredShift() override { return measured; }
    // What the nodes read as, and what Auto Detect finds.
    bool readable = true;
    qv::FileDetection detection;  // nothing recognised unless a test says
    // Unrecorded as well. With false, the Advanced worker ends completed but gives advice on
    // unreadable items (advancedWithUnreadableItemsSaysWhatReadsThem).
    bool NodesReadable() override { return readable; }
    // The default FileDetection is what scan_text::AdviseAdvanced({}) gets in failureTable, so
    // that advice matches the one built from an untouched engine.
    qv::FileDetection DetectSettings(const fs::path&) override { return detection; }
    // What the scan could not read, as the engine would count it.
    qv::ScanFacts facts;
    // Returns the test's facts together with anything NoteNothingFound set during the run, as a
    // copy.
    qv::ScanFacts Facts() const override { return facts; }
    // As the engine: nothing found, and whatever the test says of mailbox data.
    void NoteNothingFound() override { facts.bNothingFound = true; }
    // The byte is stored before Answer, so it is recorded even when the header step fails or
    // throws. standardLogLines checks that the Standard worker passes kEncHigh through unchanged.
    int ReadHeader(std::uint8_t c) override {
        headerCrypt = c;
        return Answer("header");
    }
    bool headerChecked = false;
    // Set whenever the worker asks for the header to be checked against the pages. It takes no
    // part in calls.
    void NoteHeaderFacts(const fs::path&) override { headerChecked = true; }
    int LoadNodeBTree() override { return Answer("nodes"); }
    // The block-record file is written only after a successful answer, so on a failing "temp" step
    // nothing appears on disk. This is why failureTable can expect no stdTmp.txt or AdvTmp.txt in
    // every row.
    bool OpenTempFile(const fs::path& path) override {
        if (Answer("temp") != 1) return false;
        // The temporary stream writes and closes within this statement, so the file is complete
        // before the worker continues.
        std::ofstream(path) << "records";  // the engine creates it
        return true;
    }
    // Recorded directly rather than through Answer, so closing the temp file cannot be scripted to
    // fail.
    void CloseTempFile() override { calls.push_back("closetemp"); }
    int LoadBlockBTree() override { return Answer("blocks"); }
    int LoadNameToIdMap() override { return Answer("namemap"); }
    // The answer is ignored, so only a throw configured through throwAt can change what linking
    // does.
    void LinkFolderTree() override { Answer("link"); }
    // Records the encryption byte the Advanced page scan was given. advancedLogLinesAndTree
    // expects kEncNone from its settings.
    int ScanAllPages(std::uint8_t c) override {
        pagesCrypt = c;
        return Answer("pages");
    }
    int MarkMissingBlocks() override { return Answer("mark"); }
    int ScanForMissingBlocks() override { return Answer("missing"); }
    // Answer runs before the count is returned, so when throwAt is "carve" the exception leaves
    // and no hit is ever offered. deepCarvingErrorListsNothing relies on this.
    std::size_t CarveItemHeaps(std::uint8_t c) override {
        carveCrypt = c;
        Answer("carve");
        return hits.size();
    }
    // The hook runs first, so a Stop it requests is seen after this summary is returned. An index
    // past the end yields nullopt.
    std::optional<MessageSummary> ReadCarvedSummary(std::size_t i) override {
        if (onSummary) onSummary(i);
        return i < hits.size() ? hits[i] : std::nullopt;
    }
    const std::vector<NodeRecord>& Nodes() const override { return nodes; }
    // Marks the engine given up. From now on Answer tags every further step.
    void Discard() override {
        calls.push_back("discard");
        discarded = true;
    }
};

// Implements the host as lists and counters a test can read after Run returns. The QTemporaryDir
// serves as the work folder and is removed with the host.
struct RecordingHost : IScanHost {
    QTemporaryDir dir;
    // The single Stop flag. IsProcessRunning is its negation and IsStopRequested is its value. A
    // test may set it up front, from an engine hook, or through RecordingViews::stopped.
    std::atomic<bool> stopped{false};
    QStringList log, notices, status;
    // The range starts at -1 until set. Setting a range resets pos. SetProgressPos counts every
    // call but keeps only positive positions, so a later zero does not hide how far the bar got.
    std::int64_t rangeLower = -1, rangeUpper = -1, pos = 0, cPos = 0;
    bool progressHidden = false;
    // Work files the worker asked to keep from cleaning. standardLogLines expects stdTmp.txt held
    // after success, and failureTable expects neither file held after a failure.
    QSet<QString> held;
    QList<ScanOutcome> outcomes;

    bool IsProcessRunning() const override { return !stopped; }
    bool IsStopRequested() const override { return stopped; }
    void Log(const QString& line) override { log << line; }
    void Status(const QString& text) override { status << text; }
    void Notice(const QString& text) override { notices << text; }
    void SetProgressRange(std::int64_t l, std::int64_t u) override {
        rangeLower = l;
        rangeUpper = u;
        pos = 0;
    }
    void SetProgressPos(std::int64_t p) override {
        ++cPos;
        if (p > 0) pos = p;
    }
    void HideProgress() override { progressHidden = true; }
    // The trailing slash lets a file name be appended directly. TempFile builds the same path so
    // tests can look for stdTmp.txt and AdvTmp.txt.
    QString WorkFolder() override { return dir.path() + "/"; }
    void HoldWorkFile(const fs::path& p) override { held.insert(QString::fromStdString(p.string())); }
    void ReleaseWorkFile(const fs::path& p) override { held.remove(QString::fromStdString(p.string())); }
    void ScanFinished(ScanOutcome o) override { outcomes << o; }
    QString TempFile(const char* name) const { return dir.path() + "/" + name; }
};

// Records each view call as one text line so a whole tree build can be compared against a single
// expected list. Item handles count up from `next`, and each insert appends "=handle".
struct RecordingViews : IScanViews {
    QStringList calls;
    // How many folders one AddFolderSubtree adds to the count FolderItemCount reports.
    // stopDuringTreeSaysStopped sets it to 5 so the stop text can name "5 folder".
    std::int64_t foldersPerSubtree = 2;
    std::int64_t folders = 0;
    std::vector<std::uint32_t> rows;
    int cBatches = 0;
    // The next handle to return. It starts at 1, so the top item is 1 and the first child is 2 in
    // every expected list.
    ScanTreeItem next = 1;
    std::function<void()> onSubtree;
    // When it points at a true flag, AddFolderSubtree still records the call but adds no folders
    // and skips onSubtree. This makes a walk started after Stop contribute nothing to the count.
    const std::atomic<bool>* stopped = nullptr;  // a walk after Stop inserts nothing

    // d.node is printed as a position in the node vector, not a nid. "node2" in the LinkedTree
    // expectations is record 0x122, and "node0" is the placeholder.
    static QString Data(CTreeItemData d) {
        switch (d.kind) {
            case CTreeItemData::kNone: return "none";
            case CTreeItemData::kNode: return QString("node%1").arg(d.node);
            case CTreeItemData::kCarvedHeaps: return "hits";
        }
        // Only reached for a kind the switch does not list.
        return "?";
    }
    void ClearViews() override { calls << "clear"; }
    void ResetFolderCounters() override {
        calls << "reset";
        folders = 0;
    }
    // Format "top <text> <data> <checked as 0/1> =<handle>". For example, "top /mail/box.ost node2
    // 0 =1" is an unchecked root item in Standard.
    ScanTreeItem InsertTopItem(const QString& text, CTreeItemData d, bool checked) override {
        calls << QString("top %1 %2 %3 =%4").arg(text, Data(d)).arg(checked).arg(next);
        return next++;
    }
    // Format "child <parent> <text> <data> <checked>[ bold] =<handle>". For example, "child 1 Lost
    // & Found[4] hits 0 bold =2" is Deep's unchecked, bold listing under item 1.
    ScanTreeItem InsertFirstChild(ScanTreeItem parent, const QString& text, CTreeItemData d,
                                  bool checked, bool bold) override {
        calls << QString("child %1 %2 %3 %4%5 =%6")
                     .arg(parent)
                     .arg(text, Data(d))
                     .arg(checked)
                     .arg(bold ? " bold" : "")
                     .arg(next);
        return next++;
    }
    // The call is recorded before the Stop check, so the expected lists show every subtree the
    // worker asked for, even one that added nothing.
    void AddFolderSubtree(ScanTreeItem item, std::int64_t node) override {
        calls << QString("subtree %1 node%2").arg(item).arg(node);
        if (stopped && *stopped) return;
        folders += foldersPerSubtree;
        if (onSubtree) onSubtree();
    }
    void ExpandItem(ScanTreeItem item) override { calls << QString("expand %1").arg(item); }
    void ShowTree() override { calls << "show"; }
    void EnsureVisible(ScanTreeItem item) override { calls << QString("visible %1").arg(item); }
    std::int64_t FolderItemCount() override { return folders; }
    // Counts batches and keeps the hit indexes in arrival order, so a test can check both the
    // batching and that no row was reordered.
    void AppendCarvedRows(const std::vector<CCarvedRow>& batch) override {
        ++cBatches;
        for (const auto& r : batch) rows.push_back(r.hitIndex);
    }
    // The number of rows appended so far across all batches.
    std::int64_t ItemRowCount() override { return static_cast<std::int64_t>(rows.size()); }
};

// A record with no parent, child or sibling link unless firstChild is given. The workers then work
// out structure from nid and nidParent, plus the child index where one is set.
NodeRecord Node(std::uint64_t nid, std::uint32_t parent, std::int64_t firstChild = qv::kNoLink) {
    NodeRecord r;
    r.nid = nid;
    r.nidParent = parent;
    r.iFirstChild = firstChild;
    r.iParent = qv::kNoLink;
    r.iNextSibling = qv::kNoLink;
    return r;
}

// A linked node vector: the placeholder, the root folder 0x122 with one child folder.
std::vector<NodeRecord> LinkedTree() {
    // Positions 0 to 3: the placeholder (nid 0, parent 0), 0x21 under 0, the self-parented 0x122
    // whose first child is position 3, and 0x8022 under 0x122. rootSearchStopsWithTheJob finds the
    // root at 2 and the first self-parented record at 0.
    return {Node(0, 0), Node(0x21, 0), Node(0x122, 0x122, 3), Node(0x8022, 0x122)};
}

// The path shows up as the top item's text. The file type is always Unicode, the default
// encryption is Compressible, and `align` becomes the 0/1 value of bHandleAlignment.
CScanSettings Settings(int mode, int encryption = kEncCompressible, bool align = false) {
    CScanSettings s;
    s.strOstFilePath = "/mail/box.ost";
    s.nRecoveryMode = mode;
    s.nOstFileType = kFileUnicode;
    s.nEncryptionType = encryption;
    s.bHandleAlignment = align ? 1 : 0;
    return s;
}

// Builds a summary from subject and class, with sender and recipient empty unless given. The class
// defaults to IPM.Note, so a test must clear it explicitly to get all four fields empty.
MessageSummary Summary(std::u16string subject, std::u16string cls = u"IPM.Note",
                       std::u16string from = u"", std::u16string to = u"") {
    MessageSummary s;
    s.m_strSubject = std::move(subject);
    s.m_strMessageClass = std::move(cls);
    s.m_strFrom = std::move(from);
    s.m_strTo = std::move(to);
    return s;
}

// Runs the worker for the mode on the calling thread with the given fakes, and returns its Run
// result. The tests treat 1 as success and 0 as failure. Any mode other than Advanced or Deep runs
// Standard.
int RunWorker(int mode, ScriptedEngine& e, RecordingViews& v, RecordingHost& h,
              const CScanSettings& s) {
    switch (mode) {
        case kModeAdvanced: return CAdvancedScanWorker(e, v, h, s).Run();
        case kModeDeep: return CDeepScanWorker(e, v, h, s).Run();
        default: return CStandardScanWorker(e, v, h, s).Run();
    }
}

// The completed text shared by Standard and Advanced. Deep has its own text.
const QString kStdCompleted = scan_text::kCompleted;

}  // namespace

// Each slot builds a fresh engine, views and host, runs one worker or helper, and compares
// everything the fakes recorded.
class ScanWorkerTest : public QObject {
    Q_OBJECT
private slots:
    // The two runs differ only in alignment. Ticking the box inserts the adjustment-factor line
    // right after the integrity check, and every other line stays the same.
    void standardLogLines_data() {
        QTest::addColumn<bool>("align");
        QTest::addColumn<QStringList>("expected");
        const QStringList head{"OST file recovery starts in Standard mode.",
                               "Checking ost file integrity...."};
        const QStringList tail{"Reading ost file header....",
                               "Creating folder structure for ost file....",
                               "Parsing file....",
                               "Loading file attributes....",
                               "Generating folder structure for corrupt ost file.....",
                               "Displaying folder structure in tree control....",
                               kStdCompleted};
        QTest::newRow("alignment off") << false << head + tail;
        QTest::newRow("alignment on")
            << true << head + QStringList{"Checking adjustment factor in ost file...."} + tail;
    }
    // Runs Standard with High encryption on a tree that has a root, then checks everything a
    // successful run leaves behind.
    void standardLogLines() {
        QFETCH(bool, align);
        QFETCH(QStringList, expected);
        ScriptedEngine e;
        e.nodes = LinkedTree();
        RecordingViews v;
        RecordingHost h;
        // kEncHigh is passed so the test can see the header read with exactly the chosen setting.
        QCOMPARE(RunWorker(kModeStandard, e, v, h, Settings(kModeStandard, kEncHigh, align)), 1);
        QCOMPARE(h.log, expected);
        QCOMPARE(h.notices, QStringList{kStdCompleted});
        QCOMPARE(h.status, QStringList{"Click on folder to see recovered emails."});
        QCOMPARE(e.calls.front(), std::string("open"));
        // The alignment search runs once when the box is ticked and never otherwise.
        QCOMPARE(std::count(e.calls.begin(), e.calls.end(), "adjust"), align ? 1 : 0);
        QCOMPARE(e.headerCrypt, std::uint8_t(kEncHigh));
        QVERIFY(e.headerChecked);  // the header is checked against the pages once read
        QVERIFY(!e.discarded);
        QVERIFY(e.fileOpen);
        // The block-record file stays for the folder listing and is kept from cleaning.
        QVERIFY(fs::exists(h.TempFile("stdTmp.txt").toStdString()));
        // A held work file is one the host will not clean up. It stays because the folder listing
        // still reads it.
        QVERIFY(h.held.contains(h.TempFile("stdTmp.txt")));
        // The tree: the root record under the file's path, its folders below.
        QCOMPARE(v.calls, (QStringList{"reset", "top /mail/box.ost node2 0 =1", "visible 1",
                                       "subtree 1 node2", "show"}));
        // The bar uses a range of 0 to 100 and ends full, then is hidden.
        QCOMPARE(h.rangeUpper, 100);
        QCOMPARE(h.pos, 100);
        QVERIFY(h.progressHidden);
        QCOMPARE(h.outcomes, QList<ScanOutcome>{ScanOutcome::Completed});
    }

    // Advanced on LinkedTree with No Encryption and alignment ticked. The exact log, engine steps
    // and tree build are checked.
    void advancedLogLinesAndTree() {
        ScriptedEngine e;
        e.nodes = LinkedTree();
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeAdvanced, e, v, h, Settings(kModeAdvanced, kEncNone, true)), 1);
        QCOMPARE(h.log, (QStringList{"OST file recovery starts in Advanced mode.",
                                     "Checking OST file integrity....",
                                     "Checking adjustment factor in OST file....",
                                     "Scanning OST file....",
                                     "Parsing file....",
                                     "Loading file attributes ....",
                                     "Creating internal tree structure of file..",
                                     "Scanning Deleted Items in OST file.....",
                                     "Displaying folder structure in tree control....",
                                     "Displaying folder structure in tree control....",
                                     kStdCompleted}));
        // The exact list shows that Advanced never reads the header or the node and block B-trees.
        // It starts from the page scan, and "adjust" comes right after "open" because the box is
        // ticked.
        QCOMPARE(e.calls, (std::vector<std::string>{"open", "adjust", "temp", "pages", "namemap",
                                                    "link", "mark", "missing"}));
        QCOMPARE(e.pagesCrypt, std::uint8_t(kEncNone));
        // Advanced keeps its own block-record file, AdvTmp.txt, in the work folder.
        QVERIFY(fs::exists(h.TempFile("AdvTmp.txt").toStdString()));
        // Root with its folders, then "Lost & Found" first under it with the orphans of
        // the placeholder record 0; both checked.
        QCOMPARE(v.calls, (QStringList{"reset", "top /mail/box.ost node2 1 =1", "visible 1",
                                       "subtree 1 node2", "expand 1",
                                       "child 1 Lost & Found node0 1 =2", "expand 1", "visible 2",
                                       "subtree 2 node0", "show"}));
        QCOMPARE(h.notices, QStringList{kStdCompleted});
    }

    // A root folder without children: everything goes under "Lost & Found", filled from
    // the first self-parented record (the placeholder qualifies); the top item holds
    // nothing of its own, so it never lists Lost & Found's items again.
    void advancedFallsBackToLostAndFound() {
        ScriptedEngine e;
        // No record lists a child, and the first self-parented record is at position 1 (0x122),
        // ahead of the placeholder at 2. So Lost & Found shows "node1", and the top item carries
        // "none".
        e.nodes = {Node(0x21, 0), Node(0x122, 0x122), Node(0, 0), Node(0x8022, 0x99)};
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeAdvanced, e, v, h, Settings(kModeAdvanced)), 1);
        QCOMPARE(v.calls, (QStringList{"reset", "top /mail/box.ost none 1 =1", "visible 1",
                                       "child 1 Lost & Found node1 1 =2", "expand 1", "visible 2",
                                       "subtree 2 node1", "expand 1", "show"}));
        QCOMPARE(h.notices, QStringList{kStdCompleted});
    }

    // Indexes that reach no folder are a failed scan, not an empty success: the user is
    // sent to another mode, and the engine and its block-record file go.
    void standardWithoutRootFails() {
        // Nothing here is a root. The expected values below show no view call, the Advanced
        // advice, a discarded engine and the temp file removed.
        ScriptedEngine e;
        // Upper 32 bits set, the placeholder (nid 0) and a record that is not its own
        // parent: none is a root.
        e.nodes = {Node(0, 0), Node(0x100000122ULL, 0x122), Node(0x122, 0x21)};
        RecordingViews v;
        RecordingHost h;
        // A failed Standard run returns 0. The advice is built from the untouched detection, which
        // recognised nothing.
        QCOMPARE(RunWorker(kModeStandard, e, v, h, Settings(kModeStandard)), 0);
        QVERIFY(v.calls.isEmpty());
        const QString text = scan_text::kAborted + " " + scan_text::AdviseAdvanced(e.detection);
        QCOMPARE(h.notices, QStringList{text});
        QCOMPARE(h.log.last(), text);
        QVERIFY(e.discarded);
        QVERIFY(!fs::exists(h.TempFile("stdTmp.txt").toStdString()));
        QCOMPARE(h.outcomes, QList<ScanOutcome>{ScanOutcome::Failed});
    }

    // A page scan that found no page at all (only the placeholder record) says so and
    // points to Deep mode; a scan that found records shows them even without a root.
    void advancedWithNothingFoundSuggestsDeep() {
        // Only the placeholder: the page scan recognised no page. The run fails, closes the file
        // once, discards the engine and removes AdvTmp.txt.
        ScriptedEngine e;
        e.nodes = {Node(0, 0)};
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeAdvanced, e, v, h, Settings(kModeAdvanced)), 0);
        QVERIFY(scan_text::kNothingFound.contains("Deep"));
        QCOMPARE(h.notices, QStringList{scan_text::kNothingFound});
        QCOMPARE(h.log.last(), scan_text::kNothingFound);
        QVERIFY(e.discarded);
        QCOMPARE(std::count(e.calls.begin(), e.calls.end(), "close"), 1);
        QVERIFY(!fs::exists(h.TempFile("AdvTmp.txt").toStdString()));
        QVERIFY(v.calls.isEmpty());
        QCOMPARE(h.outcomes, QList<ScanOutcome>{ScanOutcome::Failed});
    }

    // A scan that read only part of the file ends with the end text, then what was not
    // read, then the one step that reads more; a file with no mailbox data in it says so
    // and sends the user to no other mode.
    void partialResultNotices_data() {
        // Each row runs one worker with scripted facts and expects exactly one notice, which must
        // also be the last log line.
        QTest::addColumn<int>("mode");
        QTest::addColumn<qv::ScanFacts>("facts");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("hits");          // Deep: one listable hit
        QTest::addColumn<bool>("detectOther");   // Auto Detect finds Unicode, no encoding
        QTest::addColumn<bool>("nothingAtAll");  // no header and no page recognised
        QTest::addColumn<QString>("notice");
        // Short names keep the rows on one line.
        const int A = kModeAdvanced, D = kModeDeep, S = kModeStandard;
        // The Deep proposal appended wherever reading more is possible. It appears once even when
        // several causes call for it.
        const QString deep = "select Deep Mode to search the whole file for items. " + scan_text::kDeepGivesLess;
        // cbMissing of 4096 yields the cut-short sentence "4096 bytes are missing from its end" in
        // both Advanced and Deep.
        qv::ScanFacts cut;
        cut.cbMissing = 4096;
        qv::ScanFacts cutUnlisted = cut;
        cutUnlisted.cUnlistedItems = 7;
        qv::ScanFacts cutUnreadable = cut;
        cutUnreadable.cListedItems = 52;
        cutUnreadable.cUnreadableItems = 50;
        qv::ScanFacts cutBoth = cutUnlisted;
        cutBoth.cListedItems = 10;
        cutBoth.cUnreadableItems = 9;
        // Cut short, and pages that survived the cut fail their checks (a sample cut in half).
        qv::ScanFacts cutLostPages = cutUnlisted;
        cutLostPages.cLostIndexPages = 6;
        cutLostPages.cItemsWithoutData = 6;
        cutLostPages.cLiveItems = cutLostPages.cLiveItemsTried = 20;
        qv::ScanFacts unreadable;
        unreadable.cListedItems = 4;
        unreadable.cUnreadableItems = 3;
        // The sentence that cbMissing = 4096 produces, shared by the Advanced and Deep rows.
        const QString cutText = "The file is cut short: 4096 bytes are missing from its end.";
        const QString noData = "No mailbox data was found in the file: it holds neither the header nor "
                               "any page of an OST or PST file.";
        // Cut short alone, with readable nodes: only the fact is stated, with no mode proposed.
        QTest::newRow("advanced, cut short") << A << cut << true << false << false << false
                                             << kStdCompleted + " " + cutText;
        QTest::newRow("advanced, cut short, unlisted items")
            << A << cutUnlisted << true << false << false << false
            << kStdCompleted + " " + cutText +
                   " About 7 item(s) whose index pages lay in the missing part could not be listed: " + deep;
        // cListedItems 52 and cUnreadableItems 50 read as "50 of 52 folder(s) and item(s)".
        QTest::newRow("advanced, cut short, unreadable items")
            << A << cutUnreadable << false << false << false << false
            << kStdCompleted + " " + cutText + " 50 of 52 folder(s) and item(s) found could not be read: " + deep;
        // Unlisted (7) and unreadable (9 of 10) facts appear as two sentences, and Deep is
        // proposed only after the last one.
        QTest::newRow("advanced, both: Deep proposed once")
            << A << cutBoth << false << false << false << false
            << kStdCompleted + " " + cutText +
                   " About 7 item(s) whose index pages lay in the missing part could not be listed. "
                   "9 of 10 folder(s) and item(s) found could not be read: " + deep;
        // Six lost index pages and 6 of 20 live items without data. These follow the 7 unlisted
        // items, and Deep again closes the text once.
        QTest::newRow("advanced, cut short, pages lost too: Deep proposed once")
            << A << cutLostPages << true << false << false << false
            << kStdCompleted + " " + cutText +
                   " About 7 item(s) whose index pages lay in the missing part could not be listed. 6 page(s) of "
                   "the file's index failed their checks, and the items they list may be missing; the data of 6 of "
                   "the 20 folder(s) and item(s) the index lists was not found: " + deep;
        // When Auto Detect finds other settings, the advice names those settings instead of Deep.
        QTest::newRow("advanced, unreadable under other settings")
            << A << unreadable << false << false << true << false
            << kStdCompleted + " 3 of 4 folder(s) and item(s) found could not be read: select file type "
                               "64-bit-version[UNICODE] and No Encryption and scan again.";
        // No header and no page recognised: the notice replaces the completed text and proposes
        // nothing.
        QTest::newRow("advanced, no mailbox data") << A << qv::ScanFacts{} << true << false << false << true
                                                   << noData;
        QTest::newRow("deep, cut short") << D << cut << true << true << false << false
                                         << scan_text::kDeepCompleted + " " + cutText;
        // An empty fact set with no hits: Deep still completes, then says nothing was found.
        QTest::newRow("deep, nothing found") << D << qv::ScanFacts{} << true << false << false << false
                                             << scan_text::kDeepCompleted + " Nothing was found in the file.";
        QTest::newRow("deep, nothing found, other encoding")
            << D << qv::ScanFacts{} << true << false << true << false
            << scan_text::kDeepCompleted +
                   " Nothing was found in the file: its pages show file type 64-bit-version[UNICODE] and No Encryption, "
                   "select these and scan again.";
        // Only this tag contains "high", so detection reports High encryption and the advice adds
        // "in Advanced Mode".
        QTest::newRow("deep, nothing found, high encoding")
            << D << qv::ScanFacts{} << true << false << true << false
            << scan_text::kDeepCompleted +
                   " Nothing was found in the file: its pages show file type 64-bit-version[UNICODE] and "
                   "High Encryption, select these and scan again in Advanced Mode.";
        QTest::newRow("deep, no mailbox data") << D << qv::ScanFacts{} << true << false << false << true
                                               << scan_text::kDeepCompleted + " " + noData;
        // The same fact makes Standard abort, with the no-data sentence after the abort text.
        QTest::newRow("standard, no mailbox data") << S << qv::ScanFacts{} << true << false << false << true
                                                   << scan_text::kAborted + " " + noData;
    }
    // The run's return value is ignored. Only the single notice and the final log line are
    // compared.
    void partialResultNotices() {
        QFETCH(int, mode);
        QFETCH(qv::ScanFacts, facts);
        QFETCH(bool, readable);
        QFETCH(bool, hits);
        QFETCH(bool, detectOther);
        QFETCH(bool, nothingAtAll);
        QFETCH(QString, notice);
        ScriptedEngine e;
        e.facts = facts;
        e.readable = readable;
        if (hits) e.hits = {Summary(u"Hello")};
        if (detectOther) {
            e.detection.status = qv::FileDetection::Status::Ok;
            e.detection.nFileType = kFileUnicode;
            // The data tag chooses the detected encryption, so one column serves both the No and
            // High Encryption rows.
            e.detection.nCryptSetting = QString(QTest::currentDataTag()).contains("high") ? kEncHigh : kEncNone;
        }
        // No mailbox data is scripted three ways at once, so each mode meets it on its own path:
        // the fact itself, a missing header for detection, and a page scan with only the
        // placeholder.
        if (nothingAtAll) {
            e.facts.bNoMailboxData = true;
            e.detection.bHeaderMissing = true;
            e.nodes = {Node(0, 0)};       // Advanced: the page scan found nothing
            e.answers["header"] = 0;      // Standard: no header
        } else {
            e.nodes = LinkedTree();
        }
        RecordingViews v;
        RecordingHost h;
        // Alignment is ticked in every row, so Advanced's advice never turns to the alignment box.
        RunWorker(mode, e, v, h, Settings(mode, kEncCompressible, true));
        QCOMPARE(h.notices, QStringList{notice});
        QCOMPARE(h.log.last(), notice);
        // A file without mailbox data is sent to no other mode.
        if (nothingAtAll) QVERIFY(!notice.contains("Mode") && !notice.contains("mode,"));
    }

    // Each failing step: the last log line, the box, the engine discarded, the OST file
    // closed unless opening it failed, the block-record file deleted where listed.
    void failureTable_data() {
        // One row per failing step and mode. Each row expects a return of 0, the engine discarded
        // last, and nothing shown in the views.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("lastStepLine");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("tempLeft");  // the block-record file still on disk
        QTest::addColumn<QString>("advice");  // after the abort text
        const int S = kModeStandard, A = kModeAdvanced, D = kModeDeep;
        // The advice Standard gives when nothing was detected, matching the untouched detection of
        // the engine in each row.
        const QString index = scan_text::AdviseAdvanced({});
        const QString open = scan_text::kAdviceOpen, work = scan_text::kAdviceWorkFile;
        // An open that fails leaves nothing to close, so "closed" is false only on the "open"
        // rows.
        QTest::newRow("std open") << S << "open" << 0 << "OST file recovery starts in Standard mode." << false << false << open;
        QTest::newRow("std header") << S << "header" << 0 << "Reading ost file header...." << true << false << index;
        // -99 makes the step throw instead of answering. A throwing header ends exactly like one
        // answering 0.
        QTest::newRow("std header throws") << S << "header" << -99 << "Reading ost file header...." << true << false << index;
        QTest::newRow("std nodes") << S << "nodes" << 0 << "Creating folder structure for ost file...." << true << false << index;
        // A block-record file that cannot be created gets the work-file advice instead of the
        // index advice.
        QTest::newRow("std temp file") << S << "temp" << 0 << "Creating folder structure for ost file...." << true << false << work;
        QTest::newRow("std blocks") << S << "blocks" << 0 << "Parsing file...." << true << false << index;
        QTest::newRow("std name map corrupt") << S << "namemap" << -1 << "Loading file attributes...." << true << false << index;
        QTest::newRow("adv open") << A << "open" << 0 << "OST file recovery starts in Advanced mode." << false << false << open;
        QTest::newRow("adv temp file") << A << "temp" << 0 << "Scanning OST file...." << true << false << work;
        // Advanced failures after the temp file carry no advice, just the abort text.
        QTest::newRow("adv pages") << A << "pages" << 0 << "Parsing file...." << true << false << QString();
        QTest::newRow("adv pages throw") << A << "pages" << -99 << "Parsing file...." << true << false << QString();
        QTest::newRow("adv name map corrupt") << A << "namemap" << -1 << "Loading file attributes ...." << true << false << QString();
        QTest::newRow("adv mark missing") << A << "mark" << 0 << "Scanning Deleted Items in OST file....." << true << false << QString();
        QTest::newRow("adv missing scan") << A << "missing" << 0 << "Displaying folder structure in tree control...." << true << false << QString();
        // Deep's only scripted failure is the open, and it also ends with the plain abort text.
        QTest::newRow("deep open") << D << "open" << 0 << "OST file recovery starts in Deep mode." << false << false << QString();
    }
    void failureTable() {
        QFETCH(int, mode);
        QFETCH(QString, step);
        QFETCH(int, answer);
        QFETCH(QString, lastStepLine);
        QFETCH(bool, closed);
        QFETCH(bool, tempLeft);
        QFETCH(QString, advice);
        // With no advice, the notice is the abort text alone, with no trailing space.
        const QString text = advice.isEmpty() ? scan_text::kAborted : scan_text::kAborted + " " + advice;
        ScriptedEngine e;
        e.nodes = LinkedTree();
        // -99 is the sentinel chosen by the rows for a throw, and any other value is returned by
        // the step.
        if (answer == -99)
            e.throwAt = step.toStdString();
        else
            e.answers[step.toStdString()] = answer;
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(mode, e, v, h, Settings(mode)), 0);
        // At least the step's own line and the abort text must be in the log before the two
        // indexes below are read.
        QCOMPARE(h.log.size() >= 2, true);
        QCOMPARE(h.log.last(), text);
        // The line just before the abort text shows the step the worker had reached when it
        // failed.
        QCOMPARE(h.log[h.log.size() - 2], lastStepLine);
        QCOMPARE(h.notices, QStringList{text});
        // A failed scan writes no status line.
        QVERIFY(h.status.isEmpty());  // the status keeps the OST path
        QVERIFY(e.discarded);
        // Discard must come last: no step may be asked after it, and no "close" either.
        QCOMPARE(e.calls.back(), std::string("discard"));  // nothing after it
        // Exactly one "close" when the file was opened, and none when opening failed.
        QCOMPARE(std::count(e.calls.begin(), e.calls.end(), "close") == 1, closed);
        // Both file names are checked in every row, so neither mode may leave the other's file
        // behind or keep one held.
        for (const char* name : {"stdTmp.txt", "AdvTmp.txt"}) {
            QCOMPARE(fs::exists(h.TempFile(name).toStdString()), tempLeft);
            QVERIFY(!h.held.contains(h.TempFile(name)));
        }
        QVERIFY(v.calls.isEmpty());
        QVERIFY(h.progressHidden);
        QCOMPARE(h.outcomes, QList<ScanOutcome>{ScanOutcome::Failed});
    }

    // A shift measured in the file is read with whether or not the alignment box is
    // ticked, and the log says so; the box still runs the search, which needs no line more.
    void measuredShiftIsUsed_data() {
        // Three cases per mode: no shift, a measured shift of -512 with the box unticked, and the
        // box ticked.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("align");
        QTest::addColumn<int>("measured");
        QTest::addColumn<QString>("shiftLine");  // empty: none
        QTest::addColumn<bool>("searched");
        // The line logged when a shift of -512 was measured and used.
        const QString cut = "The content of the OST file is shifted by -512 bytes: it is read with "
                            "this adjustment factor, measured in the file.";
        for (int mode : {int(kModeStandard), int(kModeAdvanced)}) {
            const char* m = mode == kModeStandard ? "standard" : "advanced";
            QTest::addRow("%s, not shifted", m) << mode << false << 0 << QString() << false;
            QTest::addRow("%s, cut, box unticked", m) << mode << false << -512 << cut << false;
            // With the box ticked, the search runs and no shift line is logged, even though -512
            // was measured.
            QTest::addRow("%s, box ticked", m) << mode << true << -512 << QString() << true;
        }
    }
    // Every row completes. The test checks the search count and the line right after the integrity
    // check.
    void measuredShiftIsUsed() {
        QFETCH(int, mode);
        QFETCH(bool, align);
        QFETCH(int, measured);
        QFETCH(QString, shiftLine);
        QFETCH(bool, searched);
        ScriptedEngine e;
        e.nodes = LinkedTree();
        e.measured = measured;
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(mode, e, v, h, Settings(mode, kEncCompressible, align)), 1);
        QCOMPARE(std::count(e.calls.begin(), e.calls.end(), "adjust"), searched ? 1 : 0);
        // Standard logs "ost" and Advanced logs "OST", so the pattern accepts both.
        const qsizetype at = h.log.indexOf(QRegularExpression("Checking (ost|OST) file integrity\\.+"));
        QVERIFY(at >= 0);
        if (shiftLine.isEmpty()) {
            QVERIFY(!h.log.join('|').contains("shifted"));
        } else {
            // The shift line must come directly after the integrity check.
            QCOMPARE(h.log[at + 1], shiftLine);
        }
        QCOMPARE(h.notices, QStringList{kStdCompleted});
    }

    // The notices after a failed or unreadable scan say which step comes next, after the
    // texts they always had.
    void failedStandardProposesAdvancedWithTheDetectedType() {
        // The header fails while detection reports Unicode with Compressible, unlike the No
        // Encryption chosen. The advice names the detected pair.
        ScriptedEngine e;
        e.answers["header"] = 0;
        e.detection.status = qv::FileDetection::Status::Ok;
        e.detection.nFileType = kFileUnicode;
        e.detection.nCryptSetting = kEncCompressible;
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeStandard, e, v, h, Settings(kModeStandard, kEncNone)), 0);
        QCOMPARE(h.notices,
                 QStringList{"Scanning process aborted for selected OST file, select another recovery "
                             "mode or change the OST file type. The file's index could not be read: "
                             "select Advanced Mode, which rebuilds it from the pages of the file, with "
                             "file type 64-bit-version[UNICODE] and Compressible Encryption."});
    }

    // Unreadable nodes in Advanced. The advice depends on whether a shift was tried and on whether
    // other settings were detected.
    void advancedWithUnreadableItemsSaysWhatReadsThem_data() {
        QTest::addColumn<bool>("align");
        QTest::addColumn<int>("measured");
        QTest::addColumn<int>("detectedEncryption");  // -1: nothing detected
        QTest::addColumn<QString>("advice");
        const QString head = "The folders and items found cannot be read where the file's index puts them: ";
        // No shift measured and no search: the advice is to tick the alignment box, with Deep as
        // the alternative.
        QTest::newRow("no shift tried") << false << 0 << -1
            << head + "tick \"Handle Alignment errors in OST files\" and scan again, or select Deep Mode. " +
                   scan_text::kDeepGivesLess;
        // Detected settings equal to the chosen ones give the same advice as detecting nothing.
        QTest::newRow("settings as detected, no shift tried") << false << 0 << int(kEncCompressible)
            << head + "tick \"Handle Alignment errors in OST files\" and scan again, or select Deep Mode. " +
                   scan_text::kDeepGivesLess;
        // A measured shift of 4096 was already used, so only Deep remains.
        QTest::newRow("measured shift used") << false << 4096 << -1
            << head + "select Deep Mode to search the whole file for items. " + scan_text::kDeepGivesLess;
        QTest::newRow("alignment searched") << true << 0 << -1
            << head + "select Deep Mode to search the whole file for items. " + scan_text::kDeepGivesLess;
        // A different detected encryption takes over from both the alignment and the Deep advice.
        QTest::newRow("other encoding detected") << false << 0 << int(kEncHigh)
            << head + "select file type 64-bit-version[UNICODE] and High Encryption and scan again.";
    }
    // The scan still returns 1 and ends Completed, so the tree shows what was found.
    void advancedWithUnreadableItemsSaysWhatReadsThem() {
        QFETCH(bool, align);
        QFETCH(int, measured);
        QFETCH(int, detectedEncryption);
        QFETCH(QString, advice);
        ScriptedEngine e;
        e.nodes = LinkedTree();
        e.readable = false;
        e.measured = measured;
        if (detectedEncryption >= 0) {
            e.detection.status = qv::FileDetection::Status::Ok;
            e.detection.nFileType = kFileUnicode;
            e.detection.nCryptSetting = detectedEncryption;
        }
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeAdvanced, e, v, h, Settings(kModeAdvanced, kEncCompressible, align)), 1);
        // The tree is shown all the same: what was found stays listed.
        QVERIFY(v.calls.contains("show"));
        QCOMPARE(h.notices, QStringList{kStdCompleted + " " + advice});
        QCOMPARE(h.outcomes, QList<ScanOutcome>{ScanOutcome::Completed});
    }

    // Nothing found with the settings chosen, but the pages are of another layout.
    void advancedWithNothingFoundNamesTheLayoutOfThePages() {
        // Nothing found, but the pages look like ANSI with No Encryption. The notice adds those
        // settings and "first".
        ScriptedEngine e;
        e.nodes = {Node(0, 0)};
        e.detection.status = qv::FileDetection::Status::Ok;
        e.detection.nFileType = kFileAnsi;
        e.detection.nCryptSetting = kEncNone;
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeAdvanced, e, v, h, Settings(kModeAdvanced)), 0);
        QCOMPARE(h.notices, QStringList{scan_text::kNothingFound +
                                        " Its pages show file type 32-bit-version[ANSI] and No "
                                        "Encryption: select these and scan again in Advanced Mode first."});
    }

    // A name map answering 0 lets both modes go on, whereas -1 aborts them in failureTable.
    void nameMapWithoutMapGoesOn_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("standard") << int(kModeStandard);
        QTest::newRow("advanced") << int(kModeAdvanced);
    }
    void nameMapWithoutMapGoesOn() {
        QFETCH(int, mode);
        ScriptedEngine e;
        e.nodes = LinkedTree();
        // 0 here means no map rather than a corrupt one, so the run completes and the engine is
        // kept.
        e.answers["namemap"] = 0;
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(mode, e, v, h, Settings(mode)), 1);
        QVERIFY(!e.discarded);
        QCOMPARE(h.notices, QStringList{kStdCompleted});
    }

    // Stop while the tree is built: the partial tree stays and the user is told that the
    // scan was stopped, with what it recovered, not that it completed.
    void stopDuringTreeSaysStopped() {
        // The first subtree adds 5 folders and then requests Stop. Advanced's later subtree under
        // Lost & Found adds none, so the stop text names 5.
        ScriptedEngine e;
        e.nodes = LinkedTree();
        RecordingViews v;
        v.foldersPerSubtree = 5;
        RecordingHost h;
        v.stopped = &h.stopped;
        v.onSubtree = [&] { h.stopped = true; };
        // Stopping during the tree still returns 1, keeps the engine and reports Stopped instead
        // of Completed.
        QCOMPARE(RunWorker(kModeAdvanced, e, v, h, Settings(kModeAdvanced)), 1);
        const QString text = scan_text::StoppedFolders(5);
        QVERIFY(text.contains("stopped") && text.contains("5 folder"));
        QCOMPARE(h.notices, QStringList{text});
        QCOMPARE(h.log.last(), text);
        QVERIFY(!h.log.contains(kStdCompleted));
        QCOMPARE(h.outcomes, QList<ScanOutcome>{ScanOutcome::Stopped});
        QVERIFY(!e.discarded);
    }

    // With Stop requested from the start, the root is never looked for. The views see only the
    // reset and the final show.
    void stopBeforeTreeSaysNothingRecovered() {
        ScriptedEngine e;
        e.nodes = LinkedTree();
        RecordingViews v;
        RecordingHost h;
        h.stopped = true;  // the loads ended early: the root is never looked for
        // A stop is not a failure, so the worker returns 1.
        QCOMPARE(RunWorker(kModeStandard, e, v, h, Settings(kModeStandard)), 1);
        QCOMPARE(v.calls, (QStringList{"reset", "show"}));
        QCOMPARE(h.notices, QStringList{scan_text::kStoppedNothing});
        QVERIFY(h.status.isEmpty());
    }

    // A failed step while Stop is requested: the notice is the stop text instead of the abort
    // text, but the run still returns 0 and discards the engine.
    void stoppedAndFailedStepSaysStopped() {
        ScriptedEngine e;
        e.answers["nodes"] = 0;
        RecordingViews v;
        RecordingHost h;
        h.stopped = true;
        QCOMPARE(RunWorker(kModeStandard, e, v, h, Settings(kModeStandard)), 0);
        QCOMPARE(h.notices, QStringList{scan_text::kStoppedNothing});
        QVERIFY(e.discarded);
    }

    // ---- Deep -------------------------------------------------------------------------

    void deepSkipRules_data() {
        // Each row is one summary and whether the Deep listing drops it.
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("mail") << "Hello" << "IPM.Note" << "" << false;
        QTest::newRow("all four empty") << "" << "" << "" << true;
        QTest::newRow("only a sender") << "" << "" << "Ann" << false;
        QTest::newRow("no class, a subject") << "Hello" << "" << "" << false;
        // The RSS rule subject is skipped only with its two leading control characters, as the
        // next row shows.
        QTest::newRow("rss rule with markers") << QString("\x01\x01IPM.Configuration.RssRule") << "IPM.Note" << "" << true;
        QTest::newRow("rss rule without markers") << "IPM.Configuration.RssRule" << "IPM.Note" << "" << false;
        // "Messages" is skipped only as an exact, case-sensitive whole subject.
        QTest::newRow("Messages") << "Messages" << "IPM.Note" << "" << true;
        QTest::newRow("Messages, other case") << "messages" << "IPM.Note" << "" << false;
        QTest::newRow("Messages with more") << "Messages 2" << "IPM.Note" << "" << false;
        // These two class-like subjects are skipped even with an empty class.
        QTest::newRow("migrate labels") << "IPM.Microsoft.PendingChange.MigrateLabels" << "" << "" << true;
        QTest::newRow("migration status") << "IPM.Microsoft.MigrationStatus" << "" << "" << true;
    }
    // Calls the skip rule directly, with no worker involved.
    void deepSkipRules() {
        QFETCH(QString, subject);
        QFETCH(QString, cls);
        QFETCH(QString, from);
        QFETCH(bool, skipped);
        const MessageSummary s = Summary(subject.toStdU16String(), cls.toStdU16String(),
                                         from.toStdU16String());
        QCOMPARE(IsSkippedCarvedItem(s), skipped);
    }

    // Seven hits: positions 2 (no summary), 4 (all four fields empty) and 6 ("Messages") are
    // dropped, so rows 0, 1, 3 and 5 are listed and the count reads 4.
    void deepListsItemsUnderLostAndFound() {
        ScriptedEngine e;
        e.hits = {Summary(u"a"), Summary(u"b"), std::nullopt, Summary(u"c"), Summary(u""),
                  Summary(u"d", u""), Summary(u"Messages")};
        // Summary gives IPM.Note by default, so the class is cleared to make all four fields
        // empty.
        e.hits[4]->m_strMessageClass.clear();  // all four fields empty
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeDeep, e, v, h, Settings(kModeDeep, kEncNone)), 1);
        // Carving receives the chosen encryption unchanged.
        QCOMPARE(e.carveCrypt, std::uint8_t(kEncNone));
        QCOMPARE(v.rows, (std::vector<std::uint32_t>{0, 1, 3, 5}));
        QCOMPARE(h.log, (QStringList{"OST file recovery starts in Deep mode.",
                                     "Checking OST file integrity....",
                                     "Displaying folder structure in tree control....",
                                     "Scanning process completed for selected OST file."}));
        QCOMPARE(h.notices, QStringList{"Scanning process completed for selected OST file."});
        QCOMPARE(h.status, QStringList{"Total email items found: [4]"});
        QCOMPARE(v.calls, (QStringList{"top /mail/box.ost none 0 =1",
                                       "child 1 Lost & Found[4] hits 0 bold =2", "show"}));
        // Every hit counts for the progress, listed or not.
        QCOMPARE(h.rangeUpper, 7);
        // Progress covers all seven hits, dropped ones included.
        QCOMPARE(h.pos, 7);
        QCOMPARE(h.outcomes, QList<ScanOutcome>{ScanOutcome::Completed});
    }

    // One hit without a summary and one skipped subject: no tree, no status, and the plain
    // completed notice.
    void deepWithoutListableItems() {
        ScriptedEngine e;
        e.hits = {std::nullopt, Summary(u"IPM.Microsoft.MigrationStatus")};
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeDeep, e, v, h, Settings(kModeDeep)), 1);
        // With nothing listable, not even the top item is inserted.
        QVERIFY(v.calls.isEmpty());
        QVERIFY(h.status.isEmpty());
        // Heaps were found, none of them an item (an empty mailbox): nothing to warn of.
        QCOMPARE(h.notices, QStringList{"Scanning process completed for selected OST file."});
    }

    // With 2 × kRowBatch + 7 hits, rows arrive in three batches. The order across batches must
    // match the hit order.
    void deepRowsInBatchesKeepOrder() {
        ScriptedEngine e;
        // Seven past two full batches forces a third, partial batch.
        const std::size_t n = 2 * CDeepScanWorker::kRowBatch + 7;
        for (std::size_t i = 0; i < n; ++i) e.hits.push_back(Summary(u"s"));
        RecordingViews v;
        RecordingHost h;
        RunWorker(kModeDeep, e, v, h, Settings(kModeDeep));
        QCOMPARE(v.rows.size(), n);
        // Each row's hit index must equal its position.
        for (std::size_t i = 0; i < n; ++i) QCOMPARE(v.rows[i], std::uint32_t(i));
        QCOMPARE(v.cBatches, 3);
        QCOMPARE(h.status, QStringList{QString("Total email items found: [%1]").arg(n)});
    }

    // Ten hits, with Stop requested as hit 2 is read. Hit 2 is still listed, so three rows remain
    // and the notice counts 3.
    void deepStopDuringListingKeepsRows() {
        ScriptedEngine e;
        for (int i = 0; i < 10; ++i) e.hits.push_back(Summary(u"s"));
        RecordingViews v;
        RecordingHost h;
        // The hook runs before the summary is returned, so the worker sees Stop only after taking
        // hit 2.
        e.onSummary = [&](std::size_t i) {
            if (i == 2) h.stopped = true;
        };
        RunWorker(kModeDeep, e, v, h, Settings(kModeDeep));
        // Rows 0 to 2: the listing ends after the hit during which Stop was set.
        QCOMPARE(v.rows, (std::vector<std::uint32_t>{0, 1, 2}));
        QVERIFY(v.calls.contains("child 1 Lost & Found[3] hits 0 bold =2"));
        QCOMPARE(v.calls.last(), QString("show"));
        QCOMPARE(h.notices, QStringList{scan_text::StoppedItems(3)});
        QVERIFY(scan_text::StoppedItems(3).contains("3 email item"));
        QCOMPARE(h.outcomes, QList<ScanOutcome>{ScanOutcome::Stopped});
    }

    // A throw from carving ends Deep with return 1, no rows, and the nothing-found sentence.
    void deepCarvingErrorListsNothing() {
        ScriptedEngine e;
        e.throwAt = "carve";
        e.hits = {Summary(u"s")};
        RecordingViews v;
        RecordingHost h;
        QCOMPARE(RunWorker(kModeDeep, e, v, h, Settings(kModeDeep)), 1);
        QVERIFY(v.rows.empty());
        // No heap at all is not reported as a whole result.
        QCOMPARE(h.notices, QStringList{"Scanning process completed for selected OST file. Nothing was "
                                        "found in the file."});
    }

    // Both root searches find position 2 and the self-parent search finds 0. Once Stop is set,
    // both return -1.
    void rootSearchStopsWithTheJob() {
        RecordingHost h;
        const auto nodes = LinkedTree();
        QCOMPARE(FindRootRecord(nodes, false, h), 2);
        QCOMPARE(FindRootRecord(nodes, true, h), 2);
        QCOMPARE(FindSelfParentRecord(nodes, h), 0);
        h.stopped = true;
        QCOMPARE(FindRootRecord(nodes, false, h), -1);
        QCOMPARE(FindSelfParentRecord(nodes, h), -1);
    }
};

// Runs without a GUI application object: the workers and fakes here touch no widget.
QTEST_GUILESS_MAIN(ScanWorkerTest)
#include "scan_worker_test.moc"
