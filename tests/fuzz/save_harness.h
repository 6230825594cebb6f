#pragma once
// The writers on damaged files (input: byte 0 and the file, see model_input.h).
// WriterPath: one message, read through the indexes, encoded by one save format, as the
// save job encodes each item. SaveJob: the save job itself over every folder the Standard
// scan finds, or every Deep hit as "Lost & Found", attachments as separate files (the
// whole road of fuzz_file).
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/file_harness.h"
#include "writers/save/item_encoder.h"
#include "writers/save/save_job.h"

namespace qvfuzz {

namespace save = qv::save;

struct QuietHost : save::ISaveHost {
    bool IsProcessRunning() override { return true; }
    void Status(const std::u16string&) override {}
    void Log(const std::u16string&) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
};

inline void WriterPath(const RunSettings& s, const fs::path& file, save::Format format) {
    Session run(s, TempOut());
    if (!run.LoadIndexes(file, false)) return;
    const std::vector<std::uint64_t> nids = run.MessageNids();
    if (nids.empty()) return;
    const std::uint64_t nid = nids[s.pick % nids.size()];
    MsgPtr msg = run.ReadItem(nid);
    if (!msg) return;
    std::u16string reason;
    save::NotSaved why = save::NotSaved::NoReadableData;
    Step([&] {
        save::EncodeItem(run.E(), *msg, nid, format, false, 1, &reason, &why);
        return 1;
    });
}

inline void SaveAll(qv::PstClass& e, std::vector<save::SaveFolder> folders, save::Format format,
                    const fs::path& out) {
    if (folders.empty()) return;
    save::SaveRequest req;
    req.format = format;
    req.outputParent = out;
    req.strMailboxName = u"file.ost";
    req.strTimeText = "fuzz";
    req.bAttachmentsAsFiles = true;
    // Two threads run the parallel path as the eight of a larger machine do.
    req.nThreads = 2;
    req.folders = std::move(folders);
    QuietHost host;
    save::RunSave(e, req, host);
}

inline void SaveJob(const RunSettings& s, const fs::path& file, save::Format format, bool bDeep) {
    Session run(s, FreshOut());
    qv::PstClass& e = run.E();
    std::vector<save::SaveFolder> folders;
    if (!bDeep) {
        if (!run.LoadIndexes(file, true)) return;
        for (std::size_t i = 0; i < e.m_vecNodes.size(); ++i) {
            if (qv::PstClass::GetNidType(e.m_vecNodes[i].nid) != 2) continue;
            save::SaveFolder f;
            f.llNode = static_cast<std::int64_t>(i);
            f.path.push_back({f.llNode, u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26))});
            folders.push_back(std::move(f));
        }
    } else {
        if (!run.Carve(file)) return;
        save::SaveFolder lost;
        lost.path.push_back({0, u"Lost & Found"});
        lost.items.emplace();
        for (std::size_t i = 0; i < e.m_vecCarvedHeaps.size(); ++i) {
            save::SaveItem item;
            item.llNumber = static_cast<std::int64_t>(i + 1);
            item.llHit = static_cast<std::int64_t>(i);
            lost.items->push_back(item);
        }
        // A hit number past the list, as a stale row would give.
        save::SaveItem stale;
        stale.llNumber = static_cast<std::int64_t>(e.m_vecCarvedHeaps.size() + 1);
        stale.llHit = static_cast<std::int64_t>(e.m_vecCarvedHeaps.size());
        lost.items->push_back(stale);
        folders.push_back(std::move(lost));
    }
    Step([&] {
        SaveAll(e, std::move(folders), format, run.out);
        return 1;
    });
}

}  // namespace qvfuzz
