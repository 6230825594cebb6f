// The recovery snapshot's reader, and the restore and reads behind a snapshot it accepts.
//
// Input: a snapshot file. One small built mailbox stands in for whatever file the input
// names, so that accepted node tables, block indexes and hits are used for real reads:
// folder names, summaries and the named-property map. Every accepted snapshot is then
// saved again from the restored engine, and that snapshot must read back as the engine
// holds it (a session loaded from a snapshot can be saved and loaded again). With
// QV_FUZZ_SEED_DIR set, writes
// seeds (snapshots of that mailbox after a Standard, an Advanced and a Deep scan) and exits.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>

#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "reader/snapshot/snapshot_reader.h"
#include "reader/snapshot/snapshot_restore.h"
#include "reader/snapshot/snapshot_writer.h"
#include "tests/fixtures/ost_builder.h"

namespace {

namespace fs = std::filesystem;
namespace snap = qv::snapshot;

struct Base {
    fs::path dir;
    fs::path ost;
    std::uint64_t length = 0;
};

const Base& GetBase() {
    static const Base base = [] {
        Base b;
        std::string t = (fs::temp_directory_path() / "qvfuzzsXXXXXX").string();
        if (!::mkdtemp(t.data())) std::abort();
        b.dir = t;
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        inbox.messages.push_back(qvfix::Mail(u"Hello", u"Body"));
        inbox.messages.push_back(qvfix::Mail(u"Again", u"Body"));
        m.AddFolder(u"Sent Items").messages.push_back(qvfix::Mail(u"Sent", u"Body"));
        const qvfix::BuiltFile f = qvfix::Build(m, {});
        b.ost = b.dir / "box.ost";
        f.Write(b.ost);
        b.length = f.bytes.size();
        return b;
    }();
    return base;
}

class BytesSink : public snap::Sink {
public:
    qvfix::Bytes bytes;
    bool Write(const void* p, std::size_t cb) override {
        const auto* q = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), q, q + cb);
        return true;
    }
};

void Require(bool b, const char* what, const std::string& why = {}) {
    if (b) return;
    std::fprintf(stderr, "snapshot written back from a restored engine: %s %s\n", what, why.c_str());
    std::abort();
}

qvfix::Bytes RecordBytes(const auto& records) {
    using Record = typename std::decay_t<decltype(records)>::value_type;
    qvfix::Bytes out(records.size() * Record::kDiskSize);
    for (std::size_t i = 0; i < records.size(); ++i) records[i].Write(out.data() + i * Record::kDiskSize);
    return out;
}

void CheckWrittenBack(const snap::Head& head, const qv::PstClass& e) {
    BytesSink sink;
    Require(snap::WriteHead(head, sink).ok(), "the head was not written");
    Require(snap::WriteEngine(e, head.settings.nRecoveryMode, sink).ok(), "the engine was not written");
    const snap::MemorySource source({sink.bytes.data(), sink.bytes.size()});
    const snap::ParseResult again = snap::Parse(source);
    Require(again.ok(), "it does not parse:", again.reason);
    const snap::Content& c = *again.content;
    Require(c.head.ostPath == head.ostPath && c.head.settings == head.settings, "another head");
    Require(c.ostLength == e.m_llFileSize && c.adjustment == e.m_llAdjustment && c.cryptMethod == e.CryptMethod(),
            "another length, adjustment or crypt method");
    if (c.IsDeep()) {
        Require(RecordBytes(c.hits) == RecordBytes(e.m_vecCarvedHeaps), "other hits");
        return;
    }
    Require(RecordBytes(c.nodes) == RecordBytes(e.m_vecNodes), "other nodes");
    Require(c.blockIndex.size() == e.m_mapBlockIndex.size() &&
                std::equal(c.blockIndex.begin(), c.blockIndex.end(), e.m_mapBlockIndex.begin(),
                           [](const snap::BlockIndexEntry& a, const auto& kv) {
                               return a.key == kv.first && a.record == kv.second;
                           }),
            "another block index");
    qvfix::Bytes image(static_cast<std::size_t>(c.imageLength));
    Require(source.Read(c.imageOffset, image.data(), image.size()), "the block records cannot be read");
    qvfix::Bytes records(static_cast<std::size_t>(e.m_fileTemp.Length()));
    Require(e.m_fileTemp.ReadAt(0, records.data(), records.size()) == records.size() && image == records,
            "other block records");
}

// Seeds: the base mailbox scanned in each mode and saved.
void WriteSeeds(const fs::path& out) {
    const Base& base = GetBase();
    int n = 0;
    for (std::int32_t mode : {1, 2, 3}) {
        qv::PlainAppServices services;
        qv::PstClass e;
        e.m_pServices = &services;
        e.m_nFileType = 2;
        if (!e.OpenFile(base.ost)) std::abort();
        if (mode == 3) {
            e.CarvePropertyContexts(0);
            e.m_llFileSize = base.length;
        } else {
            if (!e.m_fileTemp.Open(base.dir / ("seed" + std::to_string(mode)), qv::File::Mode::CreateReadWrite))
                std::abort();
            if (mode == 1) {
                e.ReadHeader(0);
                e.LoadNodeBTree();
                e.LoadBlockBTree();
            } else {
                e.ScanAllPages(0);
            }
            e.LoadNameToIdMap();
            e.m_vecNodes = e.BuildFolderTree();
        }
        snap::Head head;
        head.ostPath = base.ost.string();
        head.settings.nRecoveryMode = mode;
        BytesSink sink;
        snap::WriteHead(head, sink);
        snap::WriteEngine(e, mode, sink);
        qvfix::WriteFile(out / ("seed" + std::to_string(n++)), sink.bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("QV_FUZZ_SEED_DIR")) {
        WriteSeeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const snap::MemorySource source({data, size});
    snap::ParseResult parsed = snap::Parse(source);
    if (!parsed.ok()) return 0;
    const Base& base = GetBase();
    snap::Content& c = *parsed.content;
    c.head.ostPath = base.ost.string();
    c.ostLength = base.length;
    // What the reader checks against the length it read, checked again for the base's: a
    // snapshot of this file could hold nothing else.
    const std::uint64_t adjustment = c.adjustment < 0 ? 0 - static_cast<std::uint64_t>(c.adjustment)
                                                      : static_cast<std::uint64_t>(c.adjustment);
    if (adjustment > c.ostLength) return 0;
    for (const qv::DeepScanHit& hit : c.hits)
        if (hit.ib > c.ostLength || hit.cb > c.ostLength - hit.ib) return 0;
    qv::PlainAppServices services;
    snap::RestoreResult r = snap::Restore(c, source, {base.dir, &services, {}, {}});
    if (!r.ok()) return 0;
    qv::PstClass& e = *r.engine;
    CheckWrittenBack(c.head, e);
    // A bounded number of reads through the restored indexes.
    std::size_t cReads = 0;
    for (const qv::NodeRecord& node : e.m_vecNodes) {
        if (++cReads > 64) break;
        const int type = qv::PstClass::GetNidType(node.nid);
        if (type == 2 || type == 3) e.GetFolderName(node.nid);
        if (type == 4) e.GetMessageSummary(node.nid);
    }
    cReads = 0;
    for (const qv::DeepScanHit& hit : e.m_vecCarvedHeaps) {
        if (++cReads > 64) break;
        e.ReadSummaryAt(hit.ib, hit.cb);
    }
    r.engine.reset();
    std::error_code ec;
    if (!r.blockRecordFile.empty()) fs::remove(r.blockRecordFile, ec);
    return 0;
}
