// Room tests/reader/snapshot/: tests of the recovery snapshot file and the restore.
// Recovery snapshots at the engine: a scan saved and restored in every form and layout
// reads the same folders, messages and .eml files; the file has its exact size; every
// prefix and every damaged field is refused before anything is made; what the restore
// checks against the mailbox file; and the stored block-record path is never used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/snapshot/snapshot_reader.h"
#include "reader/snapshot/snapshot_restore.h"
#include "reader/snapshot/snapshot_writer.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/recovery/scan_util.h"

namespace fs = std::filesystem;
namespace snap = qv::snapshot;
using qvtest::Bytes;

namespace {

class MemorySink : public snap::Sink {
public:
    Bytes bytes;
    bool Write(const void* p, std::size_t cb) override {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + cb);
        return true;
    }
};

snap::RestoreOptions Options(const fs::path& work, qv::AppServices* services = nullptr) {
    snap::RestoreOptions o;
    o.workFolder = work;
    o.services = services;
    return o;
}

enum class Form { Standard = 1, Advanced = 2, Deep = 3 };
using L = qvfix::Layout;
using E = qvfix::Encoding;

qvfix::Model SnapshotMailModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 6; ++i)
        inbox.messages.push_back(qvfix::Mail(u"Inbox mail " + std::u16string(1, char16_t(u'A' + i)), u"Body text"));
    auto& sent = m.AddFolder(u"Sent Items");
    auto reply = qvfix::Mail(u"Sent reply", u"Reply body");
    qvfix::Attachment note;
    note.fileName = u"note.txt";
    note.data = Bytes{'h', 'i'};
    reply.attachments.push_back(note);
    sent.messages.push_back(reply);
    m.deletedItems.messages.push_back(qvfix::Mail(u"Deleted one", u"Gone"));
    return m;
}

// A scan of a built file in one form, as the scan workers run it.
struct SnapshotScanned {
    explicit SnapshotScanned(bool bAnsi = false) : s(bAnsi) {}
    qvtest::ScanEngine s;
    bool Run(Form form, const Bytes& file, std::uint8_t setting) {
        switch (form) {
            case Form::Standard: return s.Standard(file, setting);
            case Form::Advanced: return s.Advanced(file, setting);
            case Form::Deep:
                if (!s.Write(file)) return false;
                s.e.CarvePropertyContexts(setting);
                s.e.m_llFileSize = s.e.m_fileOst.Length();
                return !s.e.m_vecCarvedHeaps.empty();
        }
        return false;
    }
};

snap::Head HeadFor(const fs::path& ost, Form form, std::int32_t setting, std::int32_t type = 2) {
    snap::Head h;
    h.ostPath = ost.string();
    h.settings = {type, setting, 0, static_cast<std::int32_t>(form), 0, 0};
    return h;
}

Bytes Save(const qv::PstClass& e, const snap::Head& head) {
    MemorySink sink;
    EXPECT_TRUE(snap::WriteHead(head, sink).ok());
    EXPECT_TRUE(snap::WriteEngine(e, head.settings.nRecoveryMode, sink).ok());
    return sink.bytes;
}

// The .eml of a message with the generated boundaries made alike.
std::string Eml(qv::PstClass& e, qv::MessageRecord* pMsg, const fs::path& out, std::uint64_t nid) {
    if (!pMsg) return "(no message)";
    const fs::path written = e.SaveAsEml(pMsg, out, nid, 0, {});
    e.FreeMessage(pMsg);
    std::ifstream in(written, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return std::regex_replace(ss.str(), std::regex(R"(__=_Part_Boundary_\d+_\d+\.\d+)"), "BOUNDARY");
}

// The mapped ids of the engine's named-property list, in order.
std::vector<std::uint32_t> NamedIds(const qv::PstClass& e) {
    std::vector<std::uint32_t> ids;
    for (const qv::NamedPropEntry* p = *e.m_ppNamedPropList; p; p = p->pNext) ids.push_back(p->ulMappedId);
    return ids;
}

// What a Deep result lists: class and subject of every hit.
std::vector<std::string> HitListing(qv::PstClass& e) {
    std::vector<std::string> out;
    for (const qv::DeepScanHit& h : e.m_vecCarvedHeaps) {
        const qv::MessageSummary* s = e.ReadSummaryAt(h.ib, h.cb);
        out.push_back(s ? qv::text::ToUtf8(s->m_strMessageClass) + "|" + qv::text::ToUtf8(s->m_strSubject) : "-");
    }
    return out;
}

std::uint64_t FirstMessageNid(const qv::PstClass& e) {
    for (const qv::NodeRecord& n : e.m_vecNodes)
        if (qv::PstClass::GetNidType(n.nid) == 4) return n.nid;
    return 0;
}

struct RoundTripCase {
    const char* name;
    Form form;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::uint8_t setting;
    bool deletedItemsAt8042 = false;  // Deleted Items and the search root trade nodes
    bool compress = true;             // 4 KB layout: zlib-compress the data blocks
};

class SnapshotRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Saved after the scan and restored into a new engine: the same tree, messages, counters
// and flags, a byte-identical .eml, and a file of exactly the size its counts give.
TEST_P(SnapshotRoundTrip, RestoredEngineReadsWhatTheScanRead) {
    const RoundTripCase& c = GetParam();
    const bool bAnsi = c.layout == L::Ansi;
    const qvfix::BuiltFile built = qvfix::Build(
        SnapshotMailModel(), {.layout = c.layout,
                      .encoding = c.encoding,
                      .compress = c.compress,
                      .deletedItemsAt8042 = c.deletedItemsAt8042});
    SnapshotScanned scan(bAnsi);
    ASSERT_TRUE(scan.Run(c.form, built.bytes, c.setting));
    qv::PstClass& before = scan.s.e;
    const fs::path ost = scan.s.dir.Path() / "file.ost";
    const snap::Head head = HeadFor(ost, c.form, c.setting, bAnsi ? 1 : 2);
    const Bytes bytes = Save(before, head);

    const std::uint64_t n = head.ostPath.size();
    if (c.form == Form::Deep) {
        EXPECT_EQ(bytes.size(), 28 + n + 8 + 8 + 1 + 8 + 12 * before.m_vecCarvedHeaps.size());
    } else {
        const std::uint64_t t = before.m_fileTemp.Path().string().size();
        EXPECT_EQ(bytes.size(), 28 + n + 8 + 4 + t + 8 + before.m_fileTemp.Length() + 8 + 1 + 8 +
                                    52 * before.m_vecNodes.size() + 8 + 16 * before.m_mapBlockIndex.size());
    }

    const snap::MemorySource source(bytes);
    const snap::ParseResult parsed = snap::Parse(source);
    ASSERT_TRUE(parsed.ok()) << parsed.reason;
    qvtest::TempDir work;
    qv::PlainAppServices services;
    snap::RestoreResult restored = snap::Restore(*parsed.content, source, Options(work.Path(), &services));
    ASSERT_TRUE(restored.ok()) << restored.reason;
    qv::PstClass& after = *restored.engine;
    EXPECT_EQ(after.HasAnsiText(), bAnsi);

    EXPECT_EQ(after.m_llFileSize, before.m_llFileSize);
    EXPECT_EQ(after.m_llAdjustment, before.m_llAdjustment);
    EXPECT_EQ(after.CryptMethod(), before.CryptMethod());
    EXPECT_EQ(after.m_b4KPages, before.m_b4KPages);
    qvtest::TempDir out;
    if (c.form == Form::Deep) {
        EXPECT_EQ(HitListing(after), HitListing(before));
        // The named-property map is read from the file again, as the carving read it.
        EXPECT_EQ(after.m_bLeaveOutUnmappedNames, 1);
        EXPECT_FALSE(NamedIds(before).empty());
        EXPECT_EQ(NamedIds(after), NamedIds(before));
        const qv::DeepScanHit hit = before.m_vecCarvedHeaps.front();
        EXPECT_EQ(Eml(after, after.ReadMessageAt(hit.ib, hit.cb), out.Path() / "after.eml", 0),
                  Eml(before, before.ReadMessageAt(hit.ib, hit.cb), out.Path() / "before.eml", 0));
        return;
    }
    EXPECT_TRUE(restored.blockRecordFile.parent_path() == work.Path());
    EXPECT_EQ(after.m_llBlockRecordCount, before.m_llBlockRecordCount);
    EXPECT_EQ(after.m_llNodeCount, before.m_llNodeCount);
    EXPECT_EQ(after.m_llDeletedItemsIndex, before.m_llDeletedItemsIndex);
    // Deleted Items is the folder the store names, in the restored engine too.
    ASSERT_GT(after.m_llDeletedItemsIndex, 0);
    EXPECT_EQ(after.m_vecNodes[after.m_llDeletedItemsIndex].nid, c.deletedItemsAt8042 ? 0x8042u : 0x8062u);
    EXPECT_EQ(after.m_storeRecordKey, before.m_storeRecordKey);
    EXPECT_EQ(after.m_mapBlockIndex, before.m_mapBlockIndex);
    const auto listing = qvtest::Listing(before);
    EXPECT_GE(listing.count("M:Inbox/Inbox mail A"), 1u);
    EXPECT_EQ(qvtest::Listing(after), listing);
    const std::uint64_t nid = FirstMessageNid(before);
    ASSERT_NE(nid, 0u);
    EXPECT_EQ(Eml(after, after.ReadMessageWithEntryId(nid), out.Path() / "after.eml", nid),
              Eml(before, before.ReadMessageWithEntryId(nid), out.Path() / "before.eml", nid));
}

INSTANTIATE_TEST_SUITE_P(
    FormsAndLayouts, SnapshotRoundTrip,
    ::testing::Values(RoundTripCase{"StandardUnicode512", Form::Standard, L::Unicode512, E::None, 0},
                      RoundTripCase{"StandardUnicode512Cyclic", Form::Standard, L::Unicode512, E::Cyclic, 2},
                      RoundTripCase{"StandardUnicode4K", Form::Standard, L::Unicode4K, E::None, 3},
                      // Scanned with an explicit encoding: the 4 KB layout comes from the header.
                      RoundTripCase{"StandardUnicode4KExplicitEncoding", Form::Standard, L::Unicode4K, E::None, 0},
                      RoundTripCase{"AdvancedUnicode512", Form::Advanced, L::Unicode512, E::Permute, 1},
                      RoundTripCase{"AdvancedUnicode4K", Form::Advanced, L::Unicode4K, E::None, 3},
                      RoundTripCase{"DeepUnicode512", Form::Deep, L::Unicode512, E::None, 0},
                      RoundTripCase{"DeepUnicode512Permute", Form::Deep, L::Unicode512, E::Permute, 1},
                      // Deep mode carves the heaps a 4 KB file stores uncompressed.
                      RoundTripCase{"DeepUnicode4K", Form::Deep, L::Unicode4K, E::None, 0, false, false},
                      RoundTripCase{"StandardAnsi", Form::Standard, L::Ansi, E::Permute, 1},
                      RoundTripCase{"AdvancedAnsiCyclic", Form::Advanced, L::Ansi, E::Cyclic, 2},
                      RoundTripCase{"DeepAnsi", Form::Deep, L::Ansi, E::Permute, 1},
                      // Deleted Items where the store names it, not at its usual node.
                      RoundTripCase{"StandardUnicode512DeletedItemsAt8042", Form::Standard, L::Unicode512,
                                    E::None, 0, true},
                      RoundTripCase{"AdvancedAnsiDeletedItemsAt8042", Form::Advanced, L::Ansi, E::Permute, 1,
                                    true}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// ---- Refusals -----------------------------------------------------------------------

// A small valid snapshot of each form, built by hand: two folders under the root, a
// block index of three records, and two hits.
struct HandMade {
    Bytes bytes;
    std::size_t n = 0;  // OST path length
    std::size_t t = 0;  // block-record path length
    std::size_t L = 0;  // image length
};

void Put32(Bytes& b, std::uint32_t v) {
    std::uint8_t x[4];
    qv::PutLe(x, v);
    b.insert(b.end(), x, x + 4);
}
void Put64(Bytes& b, std::uint64_t v) {
    std::uint8_t x[8];
    qv::PutLe(x, v);
    b.insert(b.end(), x, x + 8);
}
void PutStr(Bytes& b, const std::string& s) {
    Put32(b, static_cast<std::uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}

constexpr std::uint64_t kOstLength = 100000;

Bytes HeadBytes(std::int32_t mode, const std::string& ost = "/mail/box.ost") {
    Bytes b;
    PutStr(b, ost);
    for (std::int32_t v : {2, 1, 0, mode, 1, 0}) Put32(b, static_cast<std::uint32_t>(v));
    Put64(b, kOstLength);
    return b;
}

std::vector<qv::NodeRecord> SmallTree() {
    // 0 dummy; 1 root (its own parent) with children 3 then 2.
    std::vector<qv::NodeRecord> nodes(4);
    for (auto& r : nodes) r.iFirstChild = r.iParent = r.iNextSibling = qv::kNoLink;
    nodes[1].nid = nodes[1].nidParent = 0x122;
    nodes[2].nid = 0x8022;
    nodes[2].nidParent = 0x122;
    nodes[3].nid = 0x8042;
    nodes[3].nidParent = 0x122;
    nodes[1].iFirstChild = 3;
    nodes[3].iNextSibling = 2;
    nodes[2].iParent = nodes[3].iParent = 1;
    return nodes;
}

HandMade IndexSnapshot(const std::vector<qv::NodeRecord>& nodes = SmallTree(),
                       const std::vector<std::pair<std::uint64_t, std::uint64_t>>& index = {{4, 1}, {8, 2}, {12, 3}, {qv::PstClass::kIndexSentinel, 4}}) {
    HandMade h;
    h.bytes = HeadBytes(1);
    h.n = 13;
    const std::string temp = "/tmp/CorvaneQuelvarTmpv6/stdTmp.txt";
    h.t = temp.size();
    PutStr(h.bytes, temp);
    h.L = 3 * 24;
    Put64(h.bytes, h.L);
    h.bytes.resize(h.bytes.size() + h.L, 0xAB);
    Put64(h.bytes, 0);   // adjustment
    h.bytes.push_back(1);  // crypt method
    Put64(h.bytes, nodes.size());
    for (const auto& r : nodes) {
        std::uint8_t rec[52];
        r.Write(rec);
        h.bytes.insert(h.bytes.end(), rec, rec + 52);
    }
    Put64(h.bytes, index.size());
    for (auto [k, v] : index) {
        Put64(h.bytes, k);
        Put64(h.bytes, v);
    }
    return h;
}

HandMade DeepSnapshot() {
    HandMade h;
    h.bytes = HeadBytes(3);
    h.n = 13;
    Put64(h.bytes, 0);
    h.bytes.push_back(0);
    Put64(h.bytes, 2);
    for (auto [ib, cb] : {std::pair<std::uint64_t, std::uint32_t>{0x4400, 300}, {kOstLength - 10, 10}}) {
        Put64(h.bytes, ib);
        Put32(h.bytes, cb);
    }
    return h;
}

TEST(SnapshotParse, HandMadeSnapshotsPass) {
    const HandMade idx = IndexSnapshot();
    const snap::ParseResult a = snap::Parse(snap::MemorySource(idx.bytes));
    ASSERT_TRUE(a.ok()) << a.reason;
    EXPECT_EQ(a.content->nodes.size(), 4u);
    EXPECT_EQ(a.content->blockIndex.size(), 4u);
    EXPECT_EQ(a.content->imageLength, 72u);
    const HandMade deep = DeepSnapshot();
    const snap::ParseResult b = snap::Parse(snap::MemorySource(deep.bytes));
    ASSERT_TRUE(b.ok()) << b.reason;
    EXPECT_EQ(b.content->hits.size(), 2u);
}

// Every prefix of a valid snapshot is refused. One that holds the first path's length
// is a damaged snapshot; a shorter one (an empty file, a few bytes) has nothing of a
// snapshot and is some other file.
TEST(SnapshotParse, EveryPrefixIsRefused) {
    for (const Bytes& full : {IndexSnapshot().bytes, DeepSnapshot().bytes}) {
        for (std::size_t len = 0; len < full.size(); ++len) {
            const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
            const snap::ParseResult r = snap::Parse(snap::MemorySource(prefix));
            EXPECT_FALSE(r.ok()) << "prefix of " << len;
            EXPECT_EQ(r.notSnapshot, len < 4) << "prefix of " << len;  // a cut snapshot is still one
            if (len == 0) { EXPECT_EQ(r.reason, "the file is empty"); }
            if (len == 2) { EXPECT_NE(r.reason.find("2 bytes long"), std::string::npos) << r.reason; }
        }
    }
}

// One damaged field per check; each is refused with its reason. A head that no snapshot
// has (a path length or a setting out of range) is no snapshot at all.
TEST(SnapshotParse, DamagedFieldsAreRefused) {
    const HandMade idx = IndexSnapshot();
    const std::size_t settings = 4 + idx.n;
    const std::size_t B = settings + 24;
    const std::size_t imageLen = B + 8 + 4 + idx.t;
    const std::size_t nCount = imageLen + 8 + idx.L + 9;
    const std::size_t nodes = nCount + 8;
    const std::size_t mCount = nodes + 52 * 4;
    const std::size_t entries = mCount + 8;
    auto set32 = [](std::size_t at, std::uint32_t v) { return [=](Bytes& b) { qv::PutLe(b.data() + at, v); }; };
    auto set64 = [](std::size_t at, std::uint64_t v) { return [=](Bytes& b) { qv::PutLe(b.data() + at, v); }; };
    auto link = [&](std::size_t rec, std::size_t slot, std::int64_t v) {
        return set64(nodes + 52 * rec + slot, static_cast<std::uint64_t>(v) & 0xFFFFFFFFFFULL);
    };
    struct Row {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* reason;
        bool notSnapshot = false;
    };
    const std::vector<Row> rows{
        {"OST path length 0", set32(0, 0), "length of the OST file path", true},
        {"OST path length 4097", set32(0, 4097), "length of the OST file path", true},
        {"OST path past the end", set32(0, 0xFFF), "OST file path runs past"},
        {"file type 3", set32(settings, 3), "file type", true},
        {"encoding 4", set32(settings + 4, 4), "encoding", true},
        {"alignment 2", set32(settings + 8, 2), "alignment", true},
        {"mode 0", set32(settings + 12, 0), "recovery mode", true},
        {"non-English -1", set32(settings + 16, 0xFFFFFFFF), "non-English", true},
        {"plain-text 5", set32(settings + 20, 5), "plain-text", true},
        {"block-record path length 0", set32(B + 8, 0), "block-record file path"},
        {"block-record path past the end", set32(B + 8, 4096), "block-record file path"},
        {"image not whole records", set64(imageLen, 71), "multiple of 24"},
        {"image past the end", set64(imageLen, 24ULL << 40), "image runs past"},
        {"adjustment past the file", set64(nCount - 9, kOstLength + 1), "adjustment factor"},
        {"adjustment before the file", set64(nCount - 9, static_cast<std::uint64_t>(-static_cast<std::int64_t>(kOstLength) - 1)), "adjustment factor"},
        {"N too large", set64(nCount, 1ULL << 60), "number of node records"},
        {"N zero", set64(nCount, 0), "dummy record 0"},
        {"M too large", set64(mCount, 5), "number of block-index entries"},
        {"record 0 not the dummy", set64(nodes, 0x21), "not the dummy"},
        {"first child outside", link(1, 28, 4), "links outside"},
        {"parent outside", link(2, 36, 77), "links outside"},
        {"sibling below -1", link(3, 44, -2), "links outside"},
        {"linked twice", link(2, 28, 3), "linked as child or sibling twice"},
        {"loop", link(2, 44, 1), "loop"},
        {"self loop", link(3, 28, 3), "linked as child or sibling twice"},
        {"record number 0", set64(entries + 8, 0), "names record 0"},
        {"record number past the image", set64(entries + 16 + 8, 4), "names record 4"},
        {"bytes after the last table", [](Bytes& b) { b.push_back(0); }, "follow the last table"},
    };
    for (const Row& row : rows) {
        Bytes b = idx.bytes;
        row.damage(b);
        const snap::ParseResult r = snap::Parse(snap::MemorySource(b));
        EXPECT_FALSE(r.ok()) << row.name;
        EXPECT_NE(r.reason.find(row.reason), std::string::npos) << row.name << ": " << r.reason;
        EXPECT_EQ(r.notSnapshot, row.notSnapshot) << row.name;
    }

    const HandMade deep = DeepSnapshot();
    const std::size_t hCount = 4 + deep.n + 24 + 8 + 8 + 1;
    const std::size_t hits = hCount + 8;
    const std::vector<Row> deepRows{
        {"adjustment past the file", set64(hCount - 9, 1ULL << 60), "adjustment factor"},
        {"H too large", set64(hCount, 3), "number of hits"},
        {"hit longer than 65535", set32(hits + 8, 65536), "outside the OST file"},
        {"hit past the OST's end", set64(hits + 12, kOstLength - 9), "outside the OST file"},
        {"hit offset past the end", set64(hits, kOstLength + 1), "outside the OST file"},
        {"bytes after the hits", [](Bytes& b) { b.push_back(0); }, "follow the last table"},
    };
    for (const Row& row : deepRows) {
        Bytes b = deep.bytes;
        row.damage(b);
        const snap::ParseResult r = snap::Parse(snap::MemorySource(b));
        EXPECT_FALSE(r.ok()) << row.name;
        EXPECT_NE(r.reason.find(row.reason), std::string::npos) << row.name << ": " << r.reason;
        EXPECT_EQ(r.notSnapshot, row.notSnapshot) << row.name;
    }
}

// The sentinel key of a load carries a record number past the image: it passes.
TEST(SnapshotParse, SentinelKeyNeedsNoRecord) {
    const HandMade h = IndexSnapshot(SmallTree(), {{4, 1}, {qv::PstClass::kIndexSentinel, 999999}});
    EXPECT_TRUE(snap::Parse(snap::MemorySource(h.bytes)).ok());
}

// ---- Restore against the mailbox file and the work folder -----------------------------

struct SavedScan {
    SnapshotScanned scan;
    Bytes bytes;
    fs::path ost;
    bool Make(Form form = Form::Standard) {
        const qvfix::BuiltFile built =
            qvfix::Build(SnapshotMailModel(), {.layout = L::Unicode512, .encoding = E::None});
        if (!scan.Run(form, built.bytes, 0)) return false;
        ost = scan.s.dir.Path() / "file.ost";
        bytes = Save(scan.s.e, HeadFor(ost, form, 0));
        return true;
    }
};

bool FolderIsEmpty(const fs::path& p) { return fs::is_empty(p); }


// Refusals of the restore: nothing is made, the work folder stays empty.
TEST(SnapshotRestore, MailboxOfAnotherLengthOrGoneIsRefused) {
    SavedScan saved;
    ASSERT_TRUE(saved.Make());
    const snap::MemorySource source(saved.bytes);
    const snap::ParseResult parsed = snap::Parse(source);
    ASSERT_TRUE(parsed.ok());
    qvtest::TempDir work;
    {
        std::ofstream grow(saved.ost, std::ios::binary | std::ios::app);
        grow << "x";
    }
    snap::RestoreResult r = snap::Restore(*parsed.content, source, Options(work.Path()));
    EXPECT_EQ(r.status, snap::RestoreStatus::OstLengthMismatch);
    EXPECT_FALSE(r.engine);
    EXPECT_TRUE(FolderIsEmpty(work.Path()));
    fs::remove(saved.ost);
    r = snap::Restore(*parsed.content, source, Options(work.Path()));
    EXPECT_EQ(r.status, snap::RestoreStatus::OstNotOpened);
    EXPECT_TRUE(FolderIsEmpty(work.Path()));
}

// A load stopped while the block-record image is copied keeps nothing.
TEST(SnapshotRestore, StoppedRestoreLeavesNothing) {
    SavedScan saved;
    ASSERT_TRUE(saved.Make());
    const snap::MemorySource source(saved.bytes);
    const snap::ParseResult parsed = snap::Parse(source);
    ASSERT_TRUE(parsed.ok());
    qvtest::TempDir work;
    qv::PlainAppServices services;
    services.Stop();
    const snap::RestoreResult r = snap::Restore(*parsed.content, source, Options(work.Path(), &services));
    EXPECT_EQ(r.status, snap::RestoreStatus::Stopped);
    EXPECT_FALSE(r.engine);
    EXPECT_TRUE(FolderIsEmpty(work.Path()));
}

// An engine whose named-property map is corrupt: the restore is refused as the scans are.
class CorruptNameMapEngine : public qv::PstClass {
public:
    int LoadNameToIdMap() override { return -1; }
};

TEST(SnapshotRestore, CorruptNameMapIsRefused) {
    SavedScan saved;
    ASSERT_TRUE(saved.Make());
    const snap::MemorySource source(saved.bytes);
    const snap::ParseResult parsed = snap::Parse(source);
    ASSERT_TRUE(parsed.ok());
    qvtest::TempDir work;
    snap::RestoreOptions options = Options(work.Path());
    options.makeEngine = [](std::int32_t) { return std::make_unique<CorruptNameMapEngine>(); };
    const snap::RestoreResult r = snap::Restore(*parsed.content, source, options);
    EXPECT_EQ(r.status, snap::RestoreStatus::NameMapCorrupt);
    EXPECT_FALSE(r.engine);
    EXPECT_TRUE(FolderIsEmpty(work.Path()));
}

// The block-record path stored in a snapshot names a file of someone else's: it is only
// logged; the restore writes a new file of its own in the work folder.
TEST(SnapshotRestore, StoredBlockRecordPathIsNeverWritten) {
    SavedScan saved;
    ASSERT_TRUE(saved.Make());
    qvtest::TempDir elsewhere;
    const fs::path planted = elsewhere.Path() / "precious.txt";
    {
        std::ofstream o(planted, std::ios::binary);
        o << "keep me";
    }
    // Splice the planted path into the block-record path field.
    const std::size_t B = 4 + saved.ost.string().size() + 24;
    const std::uint32_t t = qv::GetLe<std::uint32_t>(saved.bytes.data() + B + 8);
    Bytes b(saved.bytes.begin(), saved.bytes.begin() + static_cast<std::ptrdiff_t>(B + 8));
    PutStr(b, planted.string());
    b.insert(b.end(), saved.bytes.begin() + static_cast<std::ptrdiff_t>(B + 12 + t), saved.bytes.end());
    const snap::MemorySource source(b);
    const snap::ParseResult parsed = snap::Parse(source);
    ASSERT_TRUE(parsed.ok()) << parsed.reason;
    EXPECT_EQ(parsed.content->tempPath, planted.string());
    qvtest::TempDir work;
    const snap::RestoreResult r = snap::Restore(*parsed.content, source, Options(work.Path()));
    ASSERT_TRUE(r.ok()) << r.reason;
    std::ifstream in(planted);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
    EXPECT_EQ(r.blockRecordFile.parent_path(), work.Path());
    EXPECT_EQ(fs::status(r.blockRecordFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A path with characters outside any code page comes back whole; bytes of a code page
// (snapshots written in one) are read in it.
TEST(SnapshotPaths, Utf8StoredAndCodePageRead) {
    EXPECT_EQ(snap::PathUtf8("/m\xC3\xBC/\xE4\xB8\xAD.ost"), "/m\xC3\xBC/\xE4\xB8\xAD.ost");
    EXPECT_EQ(snap::PathUtf8("/m\xFC.ost"), "/m\xC3\xBC.ost");
}

// A save stopped part way reports it; the caller throws the bytes away.
TEST(SnapshotWrite, StopIsReported) {
    SavedScan saved;
    ASSERT_TRUE(saved.Make());
    MemorySink sink;
    const snap::WriteResult r = snap::WriteEngine(saved.scan.s.e, 1, sink, [] { return false; });
    EXPECT_EQ(r.status, snap::WriteStatus::Stopped);
}

// A Standard result whose block-record file is gone cannot be saved.
TEST(SnapshotWrite, IndexFormNeedsTheBlockRecordFile) {
    SavedScan saved;
    ASSERT_TRUE(saved.Make());
    saved.scan.s.e.m_fileTemp.Close();
    MemorySink sink;
    EXPECT_EQ(snap::WriteEngine(saved.scan.s.e, 1, sink).status, snap::WriteStatus::NoBlockRecordFile);
}

}  // namespace

// A restored or damaged index may hold offsets near the top of the range: adding the
// adjustment factor answers "no position" instead of overflowing.
TEST(SnapshotEngine, AdjustOffsetNeverOverflows) {
    qv::PstClass e;
    e.m_llAdjustment = 1LL << 60;
    EXPECT_EQ(e.AdjustOffset(INT64_MAX - 5), -1);
    EXPECT_EQ(e.AdjustOffset(10), (1LL << 60) + 10);
    e.m_llAdjustment = -(1LL << 60);
    EXPECT_EQ(e.AdjustOffset(INT64_MIN + 5), -1);
}
