#pragma once
// For the tests of large values: a mailbox built by the test-file builder, damaged on
// request, written to a temporary folder and opened by the engine of its layout; an item's
// file written in pieces; the process's peak memory.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/writer_test_util.h"
#include "writers/save/item_encoder.h"

namespace qvw {

struct BuiltBox {
    explicit BuiltBox(qvfix::Layout layout)
        : layout(layout), pEngine(qvtest::MakeEngine(layout == qvfix::Layout::Ansi)) {}
    qvfix::Layout layout;
    TempDir dir;
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine;
    qvfix::BuiltFile file;

    qv::PstClass& e() { return *pEngine; }
    // Builds m, lets fnDamage change the built bytes (false: no file), writes and opens it.
    bool Open(const qvfix::Model& m, const std::function<bool(qvfix::BuiltFile&)>& fnDamage = {}) {
        qvfix::Options opt;
        opt.layout = layout;
        file = qvfix::Build(m, opt);
        if (fnDamage && !fnDamage(file)) return false;
        const std::filesystem::path path = dir.Path() / "box.ost";
        if (!file.Write(path)) return false;
        qv::PstClass& engine = e();
        engine.m_pServices = &services;
        engine.m_pathWorkFolder = dir.Path();
        if (!engine.OpenFile(path) || !engine.ReadHeader(layout == qvfix::Layout::Unicode4K ? 3 : 0)) return false;
        if (!engine.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return false;
        engine.m_nFileType = layout == qvfix::Layout::Ansi ? 1 : 2;
        if (engine.LoadNodeBTree() != 1 || engine.LoadBlockBTree() != 1 || engine.LoadNameToIdMap() == -1)
            return false;
        engine.m_vecNodes = engine.BuildFolderTree();
        return true;
    }
};

// The item's file in a form, written in pieces; the largest piece in *pcbMost.
inline std::string Written(qv::PstClass& e, qv::MessageRecord& msg, std::uint64_t nid, qv::save::Format format,
                           std::size_t* pcbMost = nullptr) {
    std::u16string reason;
    qv::save::NotSaved why{};
    const std::optional<qv::save::EncodedItem> enc = qv::save::EncodeItem(e, msg, nid, format, false, 1, &reason, &why);
    EXPECT_TRUE(enc);
    if (!enc) return {};
    std::string out;
    EXPECT_TRUE(enc->WriteTo([&](std::string_view piece) {
        if (pcbMost) *pcbMost = std::max(*pcbMost, piece.size());
        out.append(piece);
        return true;
    }));
    return out;
}

// The peak resident memory set back to what is resident now (Linux 4.0 on), the memory
// freed before given back first: a large buffer must not find pages that an earlier one
// left resident.
inline bool ResetPeakMemory() {
    ::malloc_trim(0);
    std::ofstream f("/proc/self/clear_refs");
    return static_cast<bool>(f << "5" << std::flush);
}

// A field of /proc/self/status in kB ("VmHWM:"); 0 when it is not there.
inline std::uint64_t StatusKb(const char* pszField) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(pszField, 0) == 0) return std::stoull(line.substr(std::strlen(pszField)));
    return 0;
}

}  // namespace qvw
