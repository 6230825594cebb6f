#pragma once
// A mailbox built by the test-file builder, damaged on request, written to a temporary
// folder and opened by the engine of its layout, for the tests of large values.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/writer_test_util.h"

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

}  // namespace qvw
