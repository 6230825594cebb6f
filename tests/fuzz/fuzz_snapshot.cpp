// The recovery snapshot's reader, and the restore and reads behind a snapshot it accepts.
//
// Input: a snapshot file. One small built mailbox stands in for whatever file the input
// names, so that accepted node tables, block indexes and hits are used for real reads:
// folder names, summaries and the named-property map. With QV_FUZZ_SEED_DIR set, writes
// seeds (snapshots of that mailbox after a Standard, an Advanced and a Deep scan) and exits.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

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
    qv::PlainAppServices services;
    snap::RestoreResult r = snap::Restore(c, source, {base.dir, &services, {}, {}});
    if (!r.ok()) return 0;
    qv::PstClass& e = *r.engine;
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
