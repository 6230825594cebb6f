#pragma once
// Whole files for the fuzz harnesses (input: byte 0 and the file, see model_input.h), read
// the way the three scan modes and the preview read them.
//
// The per-path harnesses each run one road on the small model files, so that their inputs
// stay well under a millisecond: fuzz_standard (indexes, folder tree, one message read),
// fuzz_advanced (page scan and linking), fuzz_deep (carving, one hit read), fuzz_ansi (one
// of the three on ANSI files), the writers' (one message through one writer). fuzz_file
// keeps the whole road: every mode, every item through every writer and the save job.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "reader/ndb/alignment.h"
#include "reader/recovery/layout_detect.h"
#include "reader/recovery/scans.h"
#include "tests/fuzz/model_input.h"

namespace qvfuzz {

// Which items of a file the whole road reads.
struct Focus {
    static constexpr unsigned kShares = 8;
    bool bAll = true;    // every item
    unsigned share = 0;  // else: the items whose key is this modulo kShares

    bool Wants(std::uint64_t key) const { return bAll || key % kShares == share; }
};

struct FreeMsg {
    qv::PstClass* e;
    void operator()(qv::MessageRecord* p) const { e->FreeMessage(p); }
};
using MsgPtr = std::unique_ptr<qv::MessageRecord, FreeMsg>;

// What the preview and the export do with one read item.
inline void WriteItem(qv::PstClass& e, qv::MessageRecord* pMsg, std::uint64_t nid, const fs::path& out) {
    if (!pMsg) return;
    try {
        e.SaveAsEml(pMsg, out / "m.eml", nid, 0, u"m");
        e.WriteVCard(pMsg, out / "c.vcf");
        e.WriteICalendar(pMsg, out / "a.ics");
        e.FillItemFields(pMsg);
        e.WriteBodyFile(pMsg, out / "body.txt");
        int n = 0;
        for (const qv::AttachmentRecord* a = pMsg->pAttachments; a && n < 4; a = a->pNext) ++n;
        for (int i = 1; i <= n; ++i) e.SaveAttachment(pMsg, out / ("att" + std::to_string(i)), i, nid);
    } catch (const qv::FileError&) {
    } catch (const std::bad_alloc&) {
    }
}

// The engine the Open command makes for the file type, without the tree view's item
// table (the window's alone, unused here; its reserved 50,000 buckets cost more than a
// whole scan of a small file).
inline std::unique_ptr<qv::PstClass> MakeEngine(int fileType, std::uint8_t setting) {
    std::unique_ptr<qv::PstClass> e;
    if (fileType == 1)
        e = std::make_unique<qv::Pst32Class>(qv::PstClass::AttachedReaderTag{});
    else
        e = std::make_unique<qv::PstClass>(qv::PstClass::AttachedReaderTag{});
    e->m_nFileType = fileType;
    e->m_nCryptSetting = setting;
    return e;
}

template <class F>
inline int Step(F f) {
    try {
        return f();
    } catch (const qv::FileError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

// Threads of the scans: none beside the scanning one for the per-path harnesses (starting
// threads for a 64 KB file costs more than its scan), two (helpers reading ahead, carving
// threads) on fuzz_file's whole road, as a larger machine runs them.
//
// The buffers of the scans are sized for files of gigabytes; here each is kept under the
// size the sanitizer's allocator maps afresh for every allocation (128 KB), which cost more
// than the scans themselves:
// - the damaged leaves a page scan keeps: 96 KB instead of 16 MB, more than the input
//   part of these files can hold, so the scan is the same;
// - a page scan's rounds take 256 entries instead of 262,144: the larger files of the
//   corpus then span several rounds, as files of millions of entries do;
// - the carving's ranges and the map-page search's chunks: 32 KB instead of 1 MB, so the
//   joins between ranges are met in every file, as they are in large ones.
// And an input file of at most 64 KB is read whole when opened: a system call for each of
// its hundred-odd reads took a fifth of the time. The 4 KB layout's files (200 KB with
// their gap of zeros) are read as before: copying them whole cost more than their reads.
inline void UseThreads(bool bThreads) {
    qv::File::s_cbReadWholeUpTo = std::uint64_t{64} << 10;
    qv::scan_detail::g_cPageScanHelpers = bThreads ? 2 : 0;
    qv::scan_detail::g_cbDamagedBytesKept = std::size_t{96} << 10;
    qv::scan_detail::g_cEntriesPerRound = 256;
    qv::scan_detail::g_cbCarveRange = std::size_t{32} << 10;
    qv::align_detail::g_cbMeasureChunk = std::size_t{32} << 10;
}

// An engine over one file, as the Open command sets it up for the settings; its
// temporary files go into out.
struct Session {
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine;
    fs::path out;
    std::uint8_t setting;

    Session(const RunSettings& s, fs::path outDir)
        : pEngine(MakeEngine(s.FileType(), s.setting)), out(std::move(outDir)), setting(s.setting) {
        pEngine->m_pServices = &services;
        pEngine->m_pathWorkFolder = out;
        pEngine->m_nCarveThreads = qv::scan_detail::g_cPageScanHelpers > 0 ? 2 : 1;
    }
    qv::PstClass& E() { return *pEngine; }

    bool Open(const fs::path& file) { return Step([&] { return E().OpenFile(file); }) == 1; }

    void LinkTree() {
        Step([&] {
            E().m_vecNodes = E().BuildFolderTree();
            E().InvalidateNodeLookup();
            return 1;
        });
    }

    // Standard: the header, both B-trees and the name-to-id map; with bTree the folder
    // tree linked and every folder's name read.
    bool LoadIndexes(const fs::path& file, bool bTree) {
        qv::PstClass& e = E();
        if (!Open(file)) return false;
        if (Step([&] { return e.ReadHeader(setting); }) == 0) return false;
        if (Step([&] { return e.LoadNodeBTree(); }) == 0) return false;
        if (!e.m_fileTemp.Open(out / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return false;
        if (Step([&] { return e.LoadBlockBTree(); }) == 0) return false;
        if (Step([&] { return e.LoadNameToIdMap(); }) == -1) return false;
        if (!bTree) return true;
        LinkTree();
        const std::vector<qv::NodeRecord> nodes = e.m_vecNodes;
        for (const qv::NodeRecord& n : nodes)
            if (qv::PstClass::GetNidType(n.nid) == 2) Step([&] {
                    e.GetFolderName(n.nid);
                    return 1;
                });
        return true;
    }

    // Advanced: (with bAlign, as the settings' alignment option asks, the search for a
    // shift of the whole file first) the indexes rebuilt from the pages, linked, and the
    // missing blocks found.
    bool ScanPages(const fs::path& file, bool bAlign = true) {
        qv::PstClass& e = E();
        if (!Open(file)) return false;
        if (bAlign) Step([&] {
                e.m_llAdjustment = e.FindAdjustmentFactor();
                return 1;
            });
        if (!e.m_fileTemp.Open(out / "AdvTmp.txt", qv::File::Mode::CreateReadWrite)) return false;
        if (Step([&] { return e.ScanAllPages(setting); }) == 0) return false;
        if (Step([&] { return e.LoadNameToIdMap(); }) == -1) return false;
        LinkTree();
        if (Step([&] { return e.MarkMissingBlocks(); }) == 0) return false;
        return Step([&] { return e.ScanForMissingBlocks(); }) != 0;
    }

    // Deep: every item heap carved from the raw bytes.
    bool Carve(const fs::path& file) {
        if (!Open(file)) return false;
        Step([&] {
            E().m_vecCarvedHeaps = E().CarvePropertyContexts(setting);
            return 1;
        });
        return true;
    }

    std::vector<std::uint64_t> MessageNids() const {
        std::vector<std::uint64_t> nids;
        for (const qv::NodeRecord& n : pEngine->m_vecNodes)
            if (qv::PstClass::GetNidType(n.nid) == 4) nids.push_back(n.nid);
        return nids;
    }

    // A message of the indexes as the window reads it: its summary for the list, then the item.
    MsgPtr ReadNode(std::uint64_t nid) {
        if (!Step([&] {
                E().GetMessageSummary(nid);
                return 1;
            }))
            return MsgPtr(nullptr, FreeMsg{pEngine.get()});
        return ReadItem(nid);
    }

    // The item alone, as the save job reads it: the list's summary is the Standard path's.
    MsgPtr ReadItem(std::uint64_t nid) {
        MsgPtr msg(nullptr, FreeMsg{pEngine.get()});
        Step([&] {
            msg.reset(E().ReadMessageWithEntryId(nid));
            return 1;
        });
        return msg;
    }

    MsgPtr ReadHit(const qv::DeepScanHit& h) {
        MsgPtr msg(nullptr, FreeMsg{pEngine.get()});
        Step([&] {
            E().ReadSummaryAt(h.ib, h.cb);
            msg.reset(E().ReadMessageAt(h.ib, h.cb));
            return 1;
        });
        return msg;
    }
};

// The folder of the engines' temporary files (made empty when opened) for the paths that
// write nothing else; the save job's output goes into FreshOut, emptied per input.
inline fs::path ScanOut() { return ScratchDir(); }
inline fs::path FreshOut() {
    const fs::path out = ScratchDir() / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    return out;
}

// The folder of the engine's temporary files for a path whose writer keeps its output in
// memory (its temporary files each made afresh under a new name and removed by the
// writer): emptied every 256 inputs only, as emptying it took some 6% of each input's
// time; what an input leaves there is never seen by the next.
inline fs::path TempOut() {
    static unsigned cCalls = 0;
    if (cCalls++ % 256 == 0) return FreshOut();
    return ScratchDir() / "out";
}

enum Modes : unsigned { kStandard = 1, kAdvanced = 2, kDeep = 4, kAllModes = 7 };

// The whole road of one mode: the scan, then each item in focus read and written by
// every writer.
inline void WholeRoad(unsigned mode, const RunSettings& s, const fs::path& file, Focus focus = {}) {
    Session run(s, FreshOut());
    if (mode == kDeep) {
        if (!run.Carve(file)) return;
        const std::vector<qv::DeepScanHit> hits = run.E().m_vecCarvedHeaps;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (!focus.Wants(i)) continue;
            MsgPtr msg = run.ReadHit(hits[i]);
            WriteItem(run.E(), msg.get(), 0, run.out);
        }
        return;
    }
    if (!(mode == kStandard ? run.LoadIndexes(file, true) : run.ScanPages(file))) return;
    for (std::uint64_t nid : run.MessageNids()) {
        if (!focus.Wants(nid >> 5)) continue;
        MsgPtr msg = run.ReadNode(nid);
        WriteItem(run.E(), msg.get(), nid, run.out);
    }
}

// The one-path roads of the per-path harnesses.
inline void StandardPath(const RunSettings& s, const fs::path& file) {
    Session run(s, ScanOut());
    if (!run.LoadIndexes(file, true)) return;
    const std::vector<std::uint64_t> nids = run.MessageNids();
    if (!nids.empty()) run.ReadNode(nids[s.pick % nids.size()]);
}

// The alignment search tries every byte position of the file in each layout, more than
// the page scan costs: one input in four (by the item bits, which Advanced does not use
// otherwise) runs it.
inline void AdvancedPath(const RunSettings& s, const fs::path& file) {
    Session run(s, ScanOut());
    run.ScanPages(file, s.pick % 4 == 0);
}

inline void DeepPath(const RunSettings& s, const fs::path& file) {
    Session run(s, ScanOut());
    if (!run.Carve(file)) return;
    const std::vector<qv::DeepScanHit>& hits = run.E().m_vecCarvedHeaps;
    if (!hits.empty()) run.ReadHit(hits[s.pick % hits.size()]);
}

// Auto Detect as the settings dialog runs it: the header first, else the pages.
inline void DetectPath(const fs::path& file) {
    Step([&] {
        qv::DetectFileSettings(file);
        return 1;
    });
}

// The input's file on disk for the run; null when it cannot be written.
inline const fs::path* InputFile(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return nullptr;
    return WriteInputFile(data, size);
}

}  // namespace qvfuzz
