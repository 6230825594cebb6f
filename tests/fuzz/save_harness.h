#pragma once
// Damaged builder files (the whole-file harnesses' input, see file_harness.h) through the
// save job in one output format: every folder the Standard scan finds, with its listing's
// rows, or (inputs with an odd number of damage records) every Deep hit as "Lost & Found";
// for half the inputs each item's attachments also as separate files. The output goes
// into a folder of the temporary directory, emptied on each run. Byte 0's share bits (see
// file_harness.h) pick one eighth of the folders, or of the hits; its bit 6 takes them all.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/file_harness.h"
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

inline void SaveAll(qv::PstClass& e, std::vector<save::SaveFolder> folders, save::Format format,
                    const fs::path& out, bool bAttachments) {
    if (folders.empty()) return;
    save::SaveRequest req;
    req.format = format;
    req.outputParent = out;
    req.strMailboxName = u"file.ost";
    req.strTimeText = "fuzz";
    req.bAttachmentsAsFiles = bAttachments;
    // Two threads run the parallel path as the eight of a larger machine do; each thread
    // more per batch costs the sanitizers several milliseconds and reaches nothing new.
    req.nThreads = 2;
    req.folders = std::move(folders);
    QuietHost host;
    save::RunSave(e, req, host);
}

inline void SaveStandard(const fs::path& file, const fs::path& out, const Base& base, save::Format format,
                         bool bAttachments, Focus focus = {}) {
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine = MakeEngine(base.fileType, base.setting);
    qv::PstClass& e = *pEngine;
    e.m_pServices = &services;
    e.m_pathWorkFolder = out;
    if (Step([&] { return e.OpenFile(file); }) != 1) return;
    if (Step([&] { return e.ReadHeader(base.setting); }) == 0) return;
    if (Step([&] { return e.LoadNodeBTree(); }) == 0) return;
    if (!e.m_fileTemp.Open(out / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return;
    if (Step([&] { return e.LoadBlockBTree(); }) == 0) return;
    if (Step([&] { return e.LoadNameToIdMap(); }) == -1) return;
    Step([&] {
        e.m_vecNodes = e.BuildFolderTree();
        e.InvalidateNodeLookup();
        return 1;
    });
    std::vector<save::SaveFolder> folders;
    for (std::size_t i = 0; i < e.m_vecNodes.size(); ++i) {
        if (qv::PstClass::GetNidType(e.m_vecNodes[i].nid) != 2 || !focus.Wants(e.m_vecNodes[i].nid >> 5))
            continue;
        save::SaveFolder f;
        f.llNode = static_cast<std::int64_t>(i);
        f.path.push_back({f.llNode, u"f" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26))});
        folders.push_back(std::move(f));
    }
    Step([&] {
        SaveAll(e, std::move(folders), format, out, bAttachments);
        return 1;
    });
}

inline void SaveDeep(const fs::path& file, const fs::path& out, const Base& base, save::Format format,
                     bool bAttachments, Focus focus = {}) {
    if (base.setting > 1) return;  // the Open command refuses Deep mode for the other encodings
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine = MakeEngine(base.fileType, base.setting);
    qv::PstClass& e = *pEngine;
    e.m_pServices = &services;
    e.m_pathWorkFolder = out;
    if (Step([&] { return e.OpenFile(file); }) != 1) return;
    Step([&] {
        e.m_vecCarvedHeaps = e.CarvePropertyContexts(base.setting);
        return 1;
    });
    save::SaveFolder lost;
    lost.path.push_back({0, u"Lost & Found"});
    lost.items.emplace();
    for (std::size_t i = 0; i < e.m_vecCarvedHeaps.size(); ++i) {
        if (!focus.Wants(i)) continue;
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
    Step([&] {
        SaveAll(e, {lost}, format, out, bAttachments);
        return 1;
    });
}

inline int RunSaveInput(const std::uint8_t* data, std::size_t size, save::Format format) {
    if (size < 1) return 0;
    const Base& base = GetBase(data[0]);
    const Damage damage = DamageOf(data, size, base);
    const DamagedOnDisk disk(base, damage);
    if (!disk.Ready()) return 0;
    const fs::path& file = disk.Path();
    const fs::path out = WorkDir() / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out, ec);
    // One mode per input, and attachments as separate files for half of them (by the
    // record count): every attachment read costs a large capture buffer, so this keeps
    // the runs short.
    const std::size_t cRecords = (size - 1) / 4;
    const bool bAttachments = cRecords % 4 >= 2;
    const Focus focus = Focus::Of(data[0]);
    if (cRecords % 2 == 0)
        SaveStandard(file, out, base, format, bAttachments, focus);
    else
        SaveDeep(file, out, base, format, bAttachments, focus);
    return 0;
}

}  // namespace qvfuzz
