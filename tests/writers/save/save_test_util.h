#pragma once
// What the saved-file tests share: a built mailbox opened as the save job finds one, a
// save host that only runs, and the readers' answers ("<key>\t<value>" a line) as a map.
#include <cstdint>
#include <map>
#include <string>

#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/writer_test_util.h"
#include "writers/save/save_job.h"

namespace qvw {

// A file of the test-file builder written to a folder of its own and opened with its
// trees, names map and folder list loaded.
struct BuiltMailbox {
    TempDir dir;
    qv::PlainAppServices services;
    qv::PstClass e;
    qvfix::BuiltFile file;

    // Writes and opens file (set by the caller).
    bool OpenBuilt() {
        const auto path = dir.Path() / "box.ost";
        if (!file.Write(path)) return false;
        e.m_pServices = &services;
        e.m_pathWorkFolder = dir.Path();
        if (!e.OpenFile(path) || !e.ReadHeader(0)) return false;
        if (!e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return false;
        e.m_nFileType = 2;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
};

struct QuietSaveHost : qv::save::ISaveHost {
    bool IsProcessRunning() override { return true; }
    void Status(const std::u16string&) override {}
    void Log(const std::u16string&) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
};

// Each line's text before its first tab, mapped to the rest; lines without a tab are
// passed over.
inline std::map<std::string, std::string> TabLines(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find('\n', i);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(i, end - i);
        const auto tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
        i = end + 1;
    }
    return out;
}

}  // namespace qvw
