// The compound-file writer, read back two ways: by python3-olefile in its strictest mode
// (every storage, class id and stream as the tree holds them) and by a small reader here
// that checks what olefile lets pass: every chain in range and ending where its size says,
// no sector or mini sector in two chains or left unaccounted for, unused directory slots
// as the format marks them, and each storage's children a red-black search tree in the
// format's order (shorter names first, then case-blind).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "platform/byte_reader.h"
#include "platform/text.h"
#include "tests/writers/writer_test_util.h"
#include "writers/msg/cfb_writer.h"

namespace {

using qv::msg::CfbStorage;
using qv::msg::WriteCompoundFile;
using namespace qvw;

constexpr std::uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Bytes that differ with the stream and the offset, so a misplaced sector shows.
std::string CfbPattern(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::array<std::uint8_t, 16> Clsid(std::uint8_t first) {
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + 17 * i);
    return id;
}

// Case-blind key of the reader: ASCII and Latin-1 letters, enough for the names used here.
std::u16string Key(std::u16string s) {
    for (char16_t& c : s)
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c = static_cast<char16_t>(c - 0x20);
    return s;
}

bool Before(const std::u16string& a, const std::u16string& b) {
    return a.size() != b.size() ? a.size() < b.size() : Key(a) < Key(b);
}

class Reader {
public:
    explicit Reader(const std::string& file) : m_file(file) {}

    // The tree the file holds; throws with the first rule broken.
    CfbStorage Read() {
        if (m_file.size() < 1024 || m_file.size() % 512 != 0) Fail("size not whole sectors");
        m_cSect = m_file.size() / 512 - 1;
        static constexpr std::uint8_t kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (std::memcmp(m_file.data(), kSig, 8) != 0) Fail("signature");
        if (U16(24) != 0x3E || U16(26) != 3 || U16(28) != 0xFFFE || U16(30) != 9 || U16(32) != 6 || U32(40) != 0 ||
            U32(56) != 4096)
            Fail("header fields");
        for (std::size_t i = 8; i < 24; ++i)
            if (m_file[i] != 0) Fail("header class id");
        ReadFat();
        m_owner.assign(m_cSect, 0);
        for (std::uint32_t s : m_fatSectors) Claim(s, 1, kFatSect);
        for (std::uint32_t s : m_difSectors) Claim(s, 2, kDifSect);
        const std::string dir = Chain(U32(48), 3);
        m_cEntries = dir.size() / 128;
        m_dir = dir;
        if (U32(64) == 0 && U32(60) != kEnd) Fail("mini FAT start without mini FAT");
        const std::string miniFat = U32(64) ? Chain(U32(60), 4) : std::string();
        if (miniFat.size() != std::size_t{U32(64)} * 512) Fail("mini FAT length");
        for (std::size_t i = 0; i < miniFat.size() / 4; ++i)
            m_miniFat.push_back(qv::GetLe<std::uint32_t>(Bytes(miniFat) + 4 * i));

        const std::uint8_t* root = Entry(0);
        if (root[66] != 5 || Name(0) != u"Root Entry" || root[67] != 1) Fail("root entry");
        if (qv::GetLe<std::uint32_t>(root + 68) != kNoStream || qv::GetLe<std::uint32_t>(root + 72) != kNoStream)
            Fail("root with siblings");
        const std::uint64_t miniSize = qv::GetLe<std::uint64_t>(root + 120);
        if (miniSize % 64 != 0) Fail("mini stream size");
        if (miniSize == 0) {
            if (qv::GetLe<std::uint32_t>(root + 116) != kEnd) Fail("empty mini stream start");
        } else {
            m_mini = Chain(qv::GetLe<std::uint32_t>(root + 116), 5);
            if (m_mini.size() != (miniSize + 511) / 512 * 512) Fail("mini stream chain length");
            m_mini.resize(miniSize);
        }
        if (m_miniFat.size() < miniSize / 64) Fail("mini FAT shorter than the mini stream");
        for (std::size_t i = miniSize / 64; i < m_miniFat.size(); ++i)
            if (m_miniFat[i] != kFree) Fail("mini FAT entry past the mini stream in use");
        m_miniOwner.assign(miniSize / 64, false);

        m_seen.assign(m_cEntries, false);
        m_seen[0] = true;
        CfbStorage tree;
        ReadStorage(0, tree);

        for (std::size_t i = 1; i < m_cEntries; ++i) {
            if (m_seen[i]) continue;
            const std::uint8_t* e = Entry(i);
            for (std::size_t k = 0; k < 128; ++k)
                if ((k < 68 || k >= 80) && e[k] != 0) Fail("entry " + std::to_string(i) + " unreached but not unused");
            for (std::size_t k : {68u, 72u, 76u})
                if (qv::GetLe<std::uint32_t>(e + k) != kNoStream) Fail("unused entry's links");
        }
        const auto cUsed = static_cast<std::size_t>(std::count(m_seen.begin(), m_seen.end(), true));
        if (cUsed + 4 <= m_cEntries) Fail("a whole unused directory sector");
        for (std::size_t s = 0; s < m_cSect; ++s)
            if (!m_owner[s] && m_fat[s] != kFree) Fail("sector " + std::to_string(s) + " in use but in no chain");
        for (std::size_t m = 0; m < m_miniOwner.size(); ++m)
            if (!m_miniOwner[m] && m_miniFat[m] != kFree) Fail("mini sector in use but in no chain");
        return tree;
    }

private:
    [[noreturn]] static void Fail(const std::string& why) { throw std::runtime_error(why); }
    static const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }
    std::uint16_t U16(std::size_t off) const { return qv::GetLe<std::uint16_t>(Bytes(m_file) + off); }
    std::uint32_t U32(std::size_t off) const { return qv::GetLe<std::uint32_t>(Bytes(m_file) + off); }
    std::uint32_t SectorU32(std::uint32_t s, std::size_t i) const { return U32((s + 1) * 512ull + 4 * i); }

    void ReadFat() {
        const std::uint32_t cFat = U32(44), cDif = U32(72);
        for (std::uint32_t i = 0; i < 109; ++i) {
            const std::uint32_t id = U32(76 + 4 * i);
            if (i < cFat) m_fatSectors.push_back(id);
            else if (id != kFree) Fail("header DIFAT entry past the FAT in use");
        }
        std::uint32_t d = U32(68);
        for (std::uint32_t k = 0; k < cDif; ++k) {
            if (d >= m_cSect || std::count(m_difSectors.begin(), m_difSectors.end(), d)) Fail("DIFAT chain");
            m_difSectors.push_back(d);
            for (std::uint32_t i = 0; i < 127; ++i) {
                const std::uint32_t id = SectorU32(d, i);
                if (m_fatSectors.size() < cFat) m_fatSectors.push_back(id);
                else if (id != kFree) Fail("DIFAT entry past the FAT in use");
            }
            d = SectorU32(d, 127);
        }
        if (d != kEnd) Fail("DIFAT chain end");
        if (m_fatSectors.size() != cFat) Fail("FAT sectors listed");
        for (std::uint32_t s : m_fatSectors) {
            if (s >= m_cSect) Fail("FAT sector out of range");
            for (std::uint32_t i = 0; i < 128; ++i) m_fat.push_back(SectorU32(s, i));
        }
        if (m_fat.size() < m_cSect) Fail("FAT shorter than the file");
        for (std::size_t s = m_cSect; s < m_fat.size(); ++s)
            if (m_fat[s] != kFree) Fail("FAT entry past the file in use");
    }

    void Claim(std::uint32_t s, int tag, std::uint32_t mark) {
        if (s >= m_cSect) Fail("sector out of range");
        if (m_owner[s]) Fail("sector " + std::to_string(s) + " in two chains");
        if (m_fat[s] != mark) Fail("FAT/DIFAT sector not marked");
        m_owner[s] = tag;
    }

    // The bytes of a chain of sectors.
    std::string Chain(std::uint32_t s, int tag) {
        std::string out;
        while (s != kEnd) {
            if (s >= m_cSect) Fail("chain leaves the file");
            if (m_owner[s]) Fail("sector " + std::to_string(s) + " in two chains");
            m_owner[s] = tag;
            out.append(m_file, (s + 1) * 512ull, 512);
            s = m_fat[s];
            if (s == kFree || s == kFatSect || s == kDifSect) Fail("chain runs into a special sector");
        }
        return out;
    }

    std::string MiniChain(std::uint32_t m) {
        std::string out;
        while (m != kEnd) {
            if (m >= m_miniOwner.size()) Fail("mini chain leaves the mini stream");
            if (m_miniOwner[m]) Fail("mini sector in two chains");
            m_miniOwner[m] = true;
            out.append(m_mini, m * 64ull, 64);
            m = m_miniFat[m];
        }
        return out;
    }

    const std::uint8_t* Entry(std::size_t id) const {
        if (id >= m_cEntries) Fail("entry id out of range");
        return Bytes(m_dir) + id * 128;
    }

    std::u16string Name(std::size_t id) const {
        const std::uint8_t* e = Entry(id);
        const std::uint16_t cb = qv::GetLe<std::uint16_t>(e + 64);
        if (cb < 4 || cb > 64 || cb % 2 != 0) Fail("name length");
        std::u16string name;
        for (std::size_t k = 0; k + 1 < cb / 2u; ++k) {
            const char16_t c = qv::GetLe<std::uint16_t>(e + 2 * k);
            if (c == 0) Fail("NUL inside a name");
            name += c;
        }
        if (qv::GetLe<std::uint16_t>(e + cb - 2) != 0) Fail("name not terminated");
        return name;
    }

    // In-order walk of one storage's children; returns the black height.
    int Walk(std::uint32_t id, bool bParentRed, std::vector<std::uint32_t>& order) {
        if (id == kNoStream) return 1;
        if (id >= m_cEntries || m_seen[id]) Fail("child link to a missing or reused entry");
        m_seen[id] = true;
        const std::uint8_t* e = Entry(id);
        if (e[67] > 1) Fail("colour");
        const bool bRed = e[67] == 0;
        if (bRed && bParentRed) Fail("red entry under a red one");
        const int left = Walk(qv::GetLe<std::uint32_t>(e + 68), bRed, order);
        order.push_back(id);
        const int right = Walk(qv::GetLe<std::uint32_t>(e + 72), bRed, order);
        if (left != right) Fail("unequal black heights");
        return left + (bRed ? 0 : 1);
    }

    void ReadStorage(std::uint32_t id, CfbStorage& out) {
        const std::uint8_t* e = Entry(id);
        std::memcpy(out.clsid.data(), e + 80, 16);
        const std::uint32_t child = qv::GetLe<std::uint32_t>(e + 76);
        if (child != kNoStream && Entry(child)[67] != 1) Fail("red tree root");
        std::vector<std::uint32_t> order;
        Walk(child, false, order);
        for (std::size_t i = 1; i < order.size(); ++i)
            if (!Before(Name(order[i - 1]), Name(order[i]))) Fail("siblings out of order");
        for (std::uint32_t c : order) {
            const std::uint8_t* ce = Entry(c);
            const std::string name = qv::text::ToUtf8(Name(c));
            const std::uint32_t start = qv::GetLe<std::uint32_t>(ce + 116);
            const std::uint64_t size = qv::GetLe<std::uint64_t>(ce + 120);
            for (std::size_t k = 96; k < 116; ++k)
                if (ce[k] != 0) Fail("state or time stamps set");
            if (ce[66] == 1) {
                if (start != 0 || size != 0) Fail("storage with a start or size");
                ReadStorage(c, out.storages[name]);
            } else if (ce[66] == 2) {
                if (qv::GetLe<std::uint32_t>(ce + 76) != kNoStream) Fail("stream with children");
                for (std::size_t k = 80; k < 96; ++k)
                    if (ce[k] != 0) Fail("stream with a class id");
                std::string bytes;
                if (size == 0) {
                    if (start != kEnd) Fail("empty stream's start");
                } else if (size < 4096) {
                    bytes = MiniChain(start);
                    if (bytes.size() != (size + 63) / 64 * 64) Fail("mini chain length of " + name);
                } else {
                    bytes = Chain(start, 6);
                    if (bytes.size() != (size + 511) / 512 * 512) Fail("chain length of " + name);
                }
                bytes.resize(size);
                out.streams[name] = std::move(bytes);
            } else {
                Fail("entry type");
            }
        }
    }

    const std::string& m_file;
    std::size_t m_cSect = 0, m_cEntries = 0;
    std::vector<std::uint32_t> m_fatSectors, m_difSectors, m_fat, m_miniFat;
    std::vector<int> m_owner;
    std::vector<bool> m_miniOwner, m_seen;
    std::string m_dir, m_mini;
};

bool Equal(const CfbStorage& a, const CfbStorage& b) {
    if (a.clsid != b.clsid || a.streams != b.streams || a.storages.size() != b.storages.size()) return false;
    return std::equal(a.storages.begin(), a.storages.end(), b.storages.begin(),
                      [](const auto& x, const auto& y) { return x.first == y.first && Equal(x.second, y.second); });
}

// ---- the trees ----

CfbStorage Streams(std::initializer_list<std::size_t> sizes) {
    CfbStorage st;
    std::uint32_t seed = 1;
    for (std::size_t n : sizes) st.streams["s" + std::to_string(n)] = CfbPattern(n, seed++);
    return st;
}

CfbStorage ManyAndDeep() {
    // A message-like tree: hundreds of properties, recipients and attachments, embedded
    // messages six levels down, names of every length the format allows.
    CfbStorage root;
    root.clsid = Clsid(0x0B);
    CfbStorage* level = &root;
    std::uint32_t seed = 100;
    for (int depth = 0; depth < 6; ++depth) {
        for (int p = 0; p < 60; ++p) {
            char name[32];
            std::snprintf(name, sizeof name, "__substg1.0_%04X%s", 0x0E00 + p * 7, p % 2 ? "001F" : "0102");
            level->streams[name] = CfbPattern(static_cast<std::size_t>(p * 37 % 700), seed++);
        }
        for (int r = 0; r < 5; ++r) {
            char name[32];
            std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", r);
            level->storages[name].streams["__properties_version1.0"] = CfbPattern(8 + 16 * r, seed++);
        }
        for (std::size_t len = 1; len <= 31; ++len) level->streams[std::string(len, static_cast<char>('a' + depth))] = CfbPattern(len, seed++);
        level->streams["__properties_version1.0"] = CfbPattern(5000 + depth, seed++);
        CfbStorage& attach = level->storages["__attach_version1.0_#00000000"];
        attach.streams["__substg1.0_37010102"] = CfbPattern(9000 + 512 * depth, seed++);
        CfbStorage& inner = attach.storages["__substg1.0_3701000D"];
        inner.clsid = Clsid(static_cast<std::uint8_t>(0x20 + depth));
        level = &inner;
    }
    root.storages["__nameid_version1.0"].streams["__substg1.0_00020102"] = "";
    return root;
}

CfbStorage Names() {
    CfbStorage root;
    const char* names[] = {
        "Gr\xC3\xBC\xC3\x9F" "e",                      // Grüße
        "GR\xC3\x9C" "SSE",                              // GRÜSSE: same key length differs
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",          // 日本語
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",  // Привет
        "\xF0\x9F\x93\x8E" "clip",                       // a character outside the BMP: two units
        "0123456789012345678901234567890",               // 31 characters, the most a name holds
        "012345678901234567890123456789\xC3\xA9",        // 30 + é
        "01234567890123456789012345678\xF0\x9F\x93\x8E", // 29 + two units
        "b", "A", "a1", "B2", "Z", "_",
    };
    std::uint32_t seed = 7;
    for (const char* n : names) root.streams[n] = CfbPattern(seed * 3, seed), ++seed;
    root.storages["\xC3\xA9t\xC3\xA9"].streams["\xC3\x89T\xC3\x89x"] = "x";  // été / ÉTÉx
    root.storages["\xC3\xA9t\xC3\xA9"].clsid = Clsid(1);
    root.storages["empty storage"];
    return root;
}

CfbStorage NeedsDifat() {
    // More than 109 FAT sectors: the FAT ids continue in a DIFAT sector.
    CfbStorage root = Streams({0, 10, 4096});
    root.streams["big"] = CfbPattern(109u * 128 * 512 + 1, 99);
    return root;
}

struct TreeCase {
    const char* name;
    std::function<CfbStorage()> make;
};

const TreeCase kTrees[] = {
    {"empty_root", [] { return CfbStorage{}; }},
    {"clsid_and_empty_stream", [] { CfbStorage s = Streams({0}); s.clsid = Clsid(3); return s; }},
    {"one_byte", [] { return Streams({1}); }},
    {"mini_sizes", [] { return Streams({1, 63, 64, 65, 511, 512, 513, 4095}); }},
    {"big_sizes", [] { return Streams({4096, 4097, 512 * 9 - 1, 512 * 9, 512 * 9 + 1}); }},
    {"all_sizes", [] { return Streams({0, 1, 63, 64, 4095, 4096, 4097, 512 * 20 - 1, 512 * 20 + 1, 0x12345}); }},
    {"mini_fat_past_one_sector", [] {  // 129 mini sectors: two mini FAT sectors
         CfbStorage s;
         for (int i = 0; i < 129; ++i) s.streams["m" + std::to_string(i)] = CfbPattern(1 + i % 64, i + 1);
         return s;
     }},
    {"every_sibling_count", [] {  // each tree shape from 1 to 70 children: full, one short, one over
         CfbStorage s;
         for (int n = 1; n <= 70; ++n)
             for (int i = 0; i < n; ++i) s.storages["n" + std::to_string(n)].streams["e" + std::to_string(i)] = "";
         return s;
     }},
    {"many_entries_deep", ManyAndDeep},
    {"names", Names},
    {"difat", NeedsDifat},
};

const char* kOleDump = R"PY(
import sys, zlib, olefile
for path in sys.argv[1:]:
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    lines = ['R\t\t' + ole.root.clsid]
    for entry in ole.listdir(streams=True, storages=True):
        name = '/'.join(entry)
        if ole.get_type(entry) == olefile.STGTY_STREAM:
            data = ole.openstream(entry).read()
            lines.append('S\t%s\t%d\t%08x' % (name, len(data), zlib.crc32(data)))
        else:
            lines.append('D\t%s\t%s' % (name, ole.getclsid(entry)))
    with open(path + '.txt', 'w', encoding='utf-8') as f:
        f.write('\n'.join(sorted(lines)) + '\n')
)PY";

// The class id as olefile prints it: empty when all zero.
std::string ClsidText(const std::array<std::uint8_t, 16>& id) {
    if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) return "";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  qv::GetLe<std::uint32_t>(id.data()), qv::GetLe<std::uint16_t>(id.data() + 4),
                  qv::GetLe<std::uint16_t>(id.data() + 6), id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return buf;
}

void Expected(const CfbStorage& st, const std::string& prefix, std::vector<std::string>& lines) {
    for (const auto& [name, bytes] : st.streams) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "\t%zu\t%08lx", bytes.size(),
                      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        lines.push_back("S\t" + prefix + name + tail);
    }
    for (const auto& [name, sub] : st.storages) {
        lines.push_back("D\t" + prefix + name + "\t" + ClsidText(sub.clsid));
        Expected(sub, prefix + name + "/", lines);
    }
}

bool HaveOlefile() { return std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") == 0; }

TEST(CompoundFile, TreesReadBackWholeAndWellFormed) {
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<CfbStorage> trees;
    for (const TreeCase& c : kTrees) {
        SCOPED_TRACE(c.name);
        trees.push_back(c.make());
        const std::optional<std::string> file = WriteCompoundFile(trees.back());
        ASSERT_TRUE(file);
        EXPECT_EQ(WriteCompoundFile(trees.back()), file) << "the same tree gave other bytes";
        try {
            EXPECT_TRUE(Equal(Reader(*file).Read(), trees.back())) << "the file holds another tree";
        } catch (const std::exception& ex) {
            ADD_FAILURE() << ex.what();
        }
        paths.push_back((dir.Path() / (std::string(c.name) + ".msg")).string());
        std::ofstream(paths.back(), std::ios::binary) << *file;
    }
    if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile not available";
    const PyResult r = RunPython(dir.Path(), kOleDump, paths);
    ASSERT_EQ(r.nExit, 0) << r.strOutput;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(kTrees[i].name);
        std::vector<std::string> want{"R\t\t" + ClsidText(trees[i].clsid)};
        Expected(trees[i], "", want);
        std::sort(want.begin(), want.end());
        std::string expected;
        for (const std::string& l : want) expected += l + "\n";
        EXPECT_EQ(ReadAll(paths[i] + ".txt"), expected);
    }
}

struct BadTree {
    const char* name;
    std::function<CfbStorage()> make;
};

CfbStorage WithStream(std::string name) {
    CfbStorage s;
    s.streams["fine"] = "x";
    s.streams[std::move(name)] = "y";
    return s;
}

const BadTree kBadTrees[] = {
    {"name_32_units", [] { return WithStream(std::string(32, 'n')); }},
    {"name_32_units_with_pair", [] { return WithStream(std::string(30, 'n') + "\xF0\x9F\x93\x8E"); }},
    {"empty_name", [] { return WithStream(""); }},
    {"slash", [] { return WithStream("a/b"); }},
    {"backslash", [] { return WithStream("a\\b"); }},
    {"colon", [] { return WithStream("a:b"); }},
    {"exclamation", [] { return WithStream("a!"); }},
    {"nul", [] { return WithStream(std::string("a\0b", 3)); }},
    {"bad_utf8", [] { return WithStream("a\xC3("); }},
    {"truncated_utf8", [] { return WithStream("a\xE6\x97"); }},
    {"overlong_utf8", [] { return WithStream("\xC0\xAF"); }},
    {"surrogate_utf8", [] { return WithStream("\xED\xA0\x80"); }},
    {"same_but_case", [] { CfbStorage s = WithStream("Name"); s.streams["NAME"] = ""; return s; }},
    {"same_but_latin1_case", [] { CfbStorage s = WithStream("\xC3\xBC"); s.streams["\xC3\x9C"] = ""; return s; }},
    {"stream_and_storage_alike", [] { CfbStorage s = WithStream("x"); s.storages["X"]; return s; }},
    {"deep_bad_name", [] {
         CfbStorage s;
         s.storages["a"].storages["b"].storages["c"].streams[std::string(40, 'z')] = "";
         return s;
     }},
};

TEST(CompoundFile, RefusesTreesNoValidFileHolds) {
    for (const BadTree& c : kBadTrees) EXPECT_EQ(WriteCompoundFile(c.make()), std::nullopt) << c.name;
}

}  // namespace
