#pragma once
// Room tests/reader/disk/: tests of the on-disk structures.
// Small hand-made files for the B-tree and block tests: a header with the two root offsets
// and B-tree pages or blocks placed where a test wants them, in any of the three layouts.
// Only for single structures and damage that the test-file builder does not make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"

namespace qvtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes BtEnt(std::uint64_t key, std::uint64_t bid, std::uint64_t ib) {
    Bytes b(24);
    qv::PutLe(b.data(), key);
    qv::PutLe(b.data() + 8, bid);
    qv::PutLe(b.data() + 16, ib);
    return b;
}
inline Bytes NodeEnt(std::uint64_t nid, std::uint64_t bidData, std::uint64_t bidSub = 0,
                     std::uint32_t nidParent = 0) {
    Bytes b(32);
    qv::PutLe(b.data(), nid);
    qv::PutLe(b.data() + 8, bidData);
    qv::PutLe(b.data() + 16, bidSub);
    qv::PutLe(b.data() + 24, nidParent);
    return b;
}
inline Bytes BlockEnt(std::uint64_t bid, std::uint64_t ib, std::uint16_t cb,
                      std::uint16_t cRef = 1) {
    Bytes b(24);
    qv::PutLe(b.data(), bid);
    qv::PutLe(b.data() + 8, ib);
    qv::PutLe(b.data() + 16, cb);
    qv::PutLe(b.data() + 18, cRef);
    return b;
}

// ANSI forms of the entries above: the same fields, ids and offsets in 32 bits (BTENTRY
// 12 bytes, NBTENTRY 16, BBTENTRY 12).
inline Bytes NarrowEntry(const Bytes& wide, bool bIntermediate, bool bNodePage) {
    auto u64 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(qv::GetLe<std::uint64_t>(wide.data() + at));
    };
    Bytes b(bIntermediate || !bNodePage ? 12 : 16);
    if (bIntermediate || bNodePage) {
        qv::PutLe(b.data(), u64(0));
        qv::PutLe(b.data() + 4, u64(8));
        qv::PutLe(b.data() + 8, u64(16));
        if (!bIntermediate) qv::PutLe(b.data() + 12, qv::GetLe<std::uint32_t>(wide.data() + 24));
    } else {
        qv::PutLe(b.data(), u64(0));
        qv::PutLe(b.data() + 4, u64(8));
        qv::PutLe(b.data() + 8, qv::GetLe<std::uint32_t>(wide.data() + 16));  // cb, cRef
    }
    return b;
}

// The page layout of a hand-made file.
enum class ImageLayout { Unicode512, Unicode4K, Ansi };

class Image {
public:
    Image(bool b4K, std::size_t cbFile)
        : Image(b4K ? ImageLayout::Unicode4K : ImageLayout::Unicode512, cbFile) {}
    Image(ImageLayout layout, std::size_t cbFile)
        : m_b4K(layout == ImageLayout::Unicode4K),
          m_bAnsi(layout == ImageLayout::Ansi),
          bytes(std::max<std::size_t>(cbFile, 1024), 0) {
        qv::PutLe<std::uint32_t>(bytes.data(), qv::kHeaderMagic);
        qv::PutLe<std::uint16_t>(bytes.data() + 10, m_bAnsi ? 14 : m_b4K ? 36 : 23);
    }
    std::size_t PageSize() const { return m_b4K ? 4096 : 512; }
    void Roots(std::uint64_t nbt, std::uint64_t bbt) {
        if (m_bAnsi) {  // BREFNBT.ib at 188, BREFBBT.ib at 196, 32 bits each
            qv::PutLe(bytes.data() + 188, static_cast<std::uint32_t>(nbt));
            qv::PutLe(bytes.data() + 196, static_cast<std::uint32_t>(bbt));
            return;
        }
        qv::PutLe(bytes.data() + 224, nbt);
        qv::PutLe(bytes.data() + 240, bbt);
    }
    void Crypt(std::uint8_t b) { bytes[m_bAnsi ? 461 : 513] = b; }
    // A B-tree page; cEnt may differ from entries.size() to tell a lie. Entries are given
    // in their Unicode form (BtEnt, NodeEnt, BlockEnt); an ANSI page narrows them.
    void Page(std::uint64_t off, std::uint8_t ptype, std::uint8_t cLevel,
              const std::vector<Bytes>& entries, long cEnt = -1) {
        Grow(off + PageSize());
        std::uint8_t* p = bytes.data() + off;
        std::fill(p, p + PageSize(), 0);
        std::size_t at = 0;
        for (const Bytes& wide : entries) {
            const Bytes e = m_bAnsi ? NarrowEntry(wide, cLevel != 0, ptype == 0x81) : wide;
            std::copy(e.begin(), e.end(), p + at);
            at += e.size();
        }
        const std::uint32_t n = cEnt < 0 ? static_cast<std::uint32_t>(entries.size())
                                         : static_cast<std::uint32_t>(cEnt);
        if (m_b4K) {
            qv::PutLe<std::uint16_t>(p + 4056, static_cast<std::uint16_t>(n));
            p[4061] = cLevel;
            p[4072] = p[4073] = ptype;
        } else if (m_bAnsi) {
            p[496] = static_cast<std::uint8_t>(n);
            p[499] = cLevel;
            p[500] = p[501] = ptype;
        } else {
            p[488] = static_cast<std::uint8_t>(n);
            p[491] = cLevel;
            p[496] = p[497] = ptype;
        }
    }
    void Put(std::uint64_t off, const Bytes& b) {
        Grow(off + b.size());
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(off));
    }
    void Grow(std::size_t n) {
        if (bytes.size() < n) bytes.resize(n, 0);
    }

    bool m_b4K;
    bool m_bAnsi;
    Bytes bytes;
};

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvtestXXXXXX").string();
        if (mkdtemp(tmpl.data())) m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void WriteBytes(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The engine class the application makes for a file type: the ANSI engine for ANSI files.
inline std::unique_ptr<qv::PstClass> MakeEngine(bool bAnsi) {
    if (bAnsi) return std::make_unique<qv::Pst32Class>();
    return std::make_unique<qv::PstClass>();
}

// An engine on a written image, the way a Standard open prepares it: the header read
// with the given setting and the temporary block-record file open.
struct OpenedEngine {
    explicit OpenedEngine(bool bAnsi = false) : pEngine(MakeEngine(bAnsi)), engine(*pEngine) {}
    TempDir dir;
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine;
    qv::PstClass& engine;
    bool Open(const Bytes& b, std::uint8_t cryptSetting, std::int64_t llAdjustment = 0) {
        WriteBytes(dir.Path() / "file.ost", b);
        engine.m_pServices = &services;
        if (!engine.OpenFile(dir.Path() / "file.ost")) return false;
        engine.m_llAdjustment = llAdjustment;
        if (!engine.ReadHeader(cryptSetting)) return false;
        return engine.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite);
    }
    std::uint64_t TempSize() { return engine.m_fileTemp.Length(); }
    // A Unicode sample file opened as the Standard scan does: both B-trees, the name map
    // when asked, and the folder tree.
    bool OpenSample(const std::filesystem::path& path, bool bNameMap) {
        std::ifstream in(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!Open(bytes, 1)) return false;
        engine.m_nFileType = 2;
        if (engine.LoadNodeBTree() != 1 || engine.LoadBlockBTree() != 1) return false;
        if (bNameMap && engine.LoadNameToIdMap() == -1) return false;
        engine.m_vecNodes = engine.BuildFolderTree();
        return true;
    }
};

}  // namespace qvtest
