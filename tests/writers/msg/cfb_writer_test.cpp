// The compound-file writer, read back two ways: by python3-olefile in its strictest mode
// (every storage, class id and stream as the tree holds them) and by the small reader of
// cfb_reader.h, which checks what olefile lets pass. Streams read while the file is
// written (sources) give the bytes of the same streams held, or fail the write.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "platform/byte_reader.h"
#include "platform/text.h"
#include "tests/writers/msg/cfb_reader.h"
#include "tests/writers/writer_test_util.h"
#include "writers/msg/cfb_writer.h"

namespace {

using qv::msg::CfbStorage;
using qv::msg::WriteCompoundFile;
using namespace qvw;

// Bytes that differ with the stream and the offset, so a misplaced sector shows.
std::string CfbPattern(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    // This is a xorshift generator over a 32-bit state. Seed 0 starts the state at 1 rather than
    // at zero, a state xorshift never leaves. Each output byte is the low byte of the next state.
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Steps each byte by 17 from first, wrapping at 256. For example, first 3 gives 3, 20, 37 and so
// on, and different first bytes give ids that differ in every byte.
std::array<std::uint8_t, 16> Clsid(std::uint8_t first) {
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + 17 * i);
    return id;
}

using cfbtest::Reader;

// Class ids and held streams compare directly, and storages compare pairwise by name and subtree.
// Checking the size first keeps std::equal inside b. Sources are not compared.
bool Equal(const CfbStorage& a, const CfbStorage& b) {
    if (a.clsid != b.clsid || a.streams != b.streams || a.storages.size() != b.storages.size()) return false;
    return std::equal(a.storages.begin(), a.storages.end(), b.storages.begin(),
                      [](const auto& x, const auto& y) { return x.first == y.first && Equal(x.second, y.second); });
}

// ---- the trees ----

CfbStorage Streams(std::initializer_list<std::size_t> sizes) {
    CfbStorage st;
    std::uint32_t seed = 1;
    // Each stream is named by its size, so a size given twice leaves a single stream. Each stream
    // takes the next seed.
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
            // These are property-like names whose tag steps by 7 with alternating type suffixes; p
            // = 1 gives __substg1.0_0E07001F. Sizes p * 37 % 700 stay under 700, well below the
            // mini stream cutoff.
            std::snprintf(name, sizeof name, "__substg1.0_%04X%s", 0x0E00 + p * 7, p % 2 ? "001F" : "0102");
            level->streams[name] = CfbPattern(static_cast<std::size_t>(p * 37 % 700), seed++);
        }
        for (int r = 0; r < 5; ++r) {
            char name[32];
            std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", r);
            level->storages[name].streams["__properties_version1.0"] = CfbPattern(8 + 16 * r, seed++);
        }
        // Names of every length from 1 to 31, using a different letter at each depth so no two
        // names clash.
        for (std::size_t len = 1; len <= 31; ++len) level->streams[std::string(len, static_cast<char>('a' + depth))] = CfbPattern(len, seed++);
        // At over 4096 bytes, this gives each level a stream in regular sectors.
        level->streams["__properties_version1.0"] = CfbPattern(5000 + depth, seed++);
        CfbStorage& attach = level->storages["__attach_version1.0_#00000000"];
        // 9000 bytes plus 512 per depth puts the attachment data in regular sectors, with a
        // different sector count at each level.
        attach.streams["__substg1.0_37010102"] = CfbPattern(9000 + 512 * depth, seed++);
        CfbStorage& inner = attach.storages["__substg1.0_3701000D"];
        inner.clsid = Clsid(static_cast<std::uint8_t>(0x20 + depth));
        // The next level is built inside this embedded storage, so the sixth level lies six
        // attachments down.
        level = &inner;
    }
    // An empty stream inside a storage of its own.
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
    // The comma operator makes each pass store seed * 3 bytes made from the current seed, then
    // advance the seed. The first name gets 21 bytes from seed 7.
    for (const char* n : names) root.streams[n] = CfbPattern(seed * 3, seed), ++seed;
    root.storages["\xC3\xA9t\xC3\xA9"].streams["\xC3\x89T\xC3\x89x"] = "x";  // été / ÉTÉx
    root.storages["\xC3\xA9t\xC3\xA9"].clsid = Clsid(1);
    // operator[] on its own makes a storage with no children.
    root.storages["empty storage"];
    return root;
}

CfbStorage NeedsDifat() {
    // More than 109 FAT sectors: the FAT ids continue in a DIFAT sector.
    CfbStorage root = Streams({0, 10, 4096});
    // One FAT sector maps 128 sectors and the header lists at most 109 FAT sectors. 109 * 128 *
    // 512 bytes fill every sector those can map, so one more byte, plus the other streams,
    // directory and FAT, needs FAT sectors listed in a DIFAT sector.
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
         // i % 64 + 1 gives 1 to 64 bytes, so each stream takes exactly one mini sector. The 129
         // entries then overflow the 128 that one mini FAT sector holds.
         for (int i = 0; i < 129; ++i) s.streams["m" + std::to_string(i)] = CfbPattern(1 + i % 64, i + 1);
         return s;
     }},
    {"every_sibling_count", [] {  // each tree shape from 1 to 70 children: full, one short, one over
         CfbStorage s;
         // Storage n<n> holds n empty streams, so each sibling count from 1 to 70 builds its own
         // red-black tree.
         for (int n = 1; n <= 70; ++n)
             for (int i = 0; i < n; ++i) s.storages["n" + std::to_string(n)].streams["e" + std::to_string(i)] = "";
         return s;
     }},
    {"many_entries_deep", ManyAndDeep},
    {"names", Names},
    {"difat", NeedsDifat},
};

// Opens each file with incorrect-level defects raised as errors. It then writes beside the file a
// .txt of sorted lines: the root's class id, each stream's path, length and CRC-32, and each
// storage's path and class id.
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
    // olefile prints an all-zero class id as empty text.
    if (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; })) return "";
    char buf[40];
    // The first three fields are read little-endian and the last eight bytes are printed in order,
    // which is the usual GUID text.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  qv::GetLe<std::uint32_t>(id.data()), qv::GetLe<std::uint16_t>(id.data() + 4),
                  qv::GetLe<std::uint16_t>(id.data() + 6), id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return buf;
}

// Builds the same lines from the tree. prefix grows by each storage's name plus '/', as olefile
// joins paths. The lines come out unsorted and the caller sorts them.
void Expected(const CfbStorage& st, const std::string& prefix, std::vector<std::string>& lines) {
    for (const auto& [name, bytes] : st.streams) {
        char tail[32];
        // zlib's crc32 returns uLong, hence %08lx. Starting from 0 matches Python's zlib.crc32.
        std::snprintf(tail, sizeof tail, "\t%zu\t%08lx", bytes.size(),
                      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        lines.push_back("S\t" + prefix + name + tail);
    }
    for (const auto& [name, sub] : st.storages) {
        lines.push_back("D\t" + prefix + name + "\t" + ClsidText(sub.clsid));
        Expected(sub, prefix + name + "/", lines);
    }
}

// When python3 cannot import olefile, the test skips only the olefile comparison.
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
        // Writing the same tree twice must give the same bytes.
        EXPECT_EQ(WriteCompoundFile(trees.back()), file) << "the same tree gave other bytes";
        try {
            // Reader throws at the first broken rule, and its message becomes the test failure.
            EXPECT_TRUE(Equal(Reader(*file).Read(), trees.back())) << "the file holds another tree";
        } catch (const std::exception& ex) {
            ADD_FAILURE() << ex.what();
        }
        paths.push_back((dir.Path() / (std::string(c.name) + ".msg")).string());
        std::ofstream(paths.back(), std::ios::binary) << *file;
    }
    // By this point the writer and Reader checks above have already run for every tree.
    if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile not available";
    const PyResult r = RunPython(dir.Path(), kOleDump, paths);
    ASSERT_EQ(r.nExit, 0) << r.strOutput;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(kTrees[i].name);
        // The root line has an empty name field, as the script writes it. Both sides are sorted,
        // so line order does not matter.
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

// A valid stream sits beside the named one, so any refusal can only come from the name.
CfbStorage WithStream(std::string name) {
    CfbStorage s;
    s.streams["fine"] = "x";
    s.streams[std::move(name)] = "y";
    return s;
}

// The cases are names over 31 UTF-16 units (a character outside the BMP counts as two, so 30 + 2 =
// 32), names holding '/', '\\', ':', '!' or NUL, invalid UTF-8, and names whose key matches a
// sibling's, whether stream or storage.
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
         // A bad name three storages down is refused just as one at the root.
         s.storages["a"].storages["b"].storages["c"].streams[std::string(40, 'z')] = "";
         return s;
     }},
};

TEST(CompoundFile, RefusesTreesNoValidFileHolds) {
    // For every tree here, WriteCompoundFile must give no file.
    for (const BadTree& c : kBadTrees) EXPECT_EQ(WriteCompoundFile(c.make()), std::nullopt) << c.name;
}

// ---- streams read while the file is written ----

using qv::msg::CfbFile;
using qv::msg::CfbSource;

// A source handing out bytes in pieces of cbPiece, after cbFail of them failing (npos: never).
CfbSource SourceOf(std::uint64_t cbDeclared, std::string bytes, std::size_t cbPiece,
                   std::size_t cbFail = std::string::npos) {
    // The lambda owns its copy of bytes, so it can run again on each write. Pieces start at 0,
    // cbPiece and so on, and a piece starting at or past cbFail fails before it is handed on. With
    // cbPiece 4000 and cbFail 12000, pieces at 0, 4000 and 8000 go out and the one at 12000 fails.
    // It returns true only when cbFail is npos and every piece was taken.
    return CfbSource{cbDeclared, [bytes = std::move(bytes), cbPiece, cbFail](
                                     const std::function<bool(std::string_view)>& fnPiece) {
                         for (std::size_t at = 0; at < bytes.size(); at += cbPiece) {
                             if (at >= cbFail) return false;
                             if (!fnPiece(std::string_view(bytes).substr(at, cbPiece))) return false;
                         }
                         return cbFail == std::string::npos;
                     }};
}

// A message-like tree with two large streams beside small ones; the sources stand in the
// second storage, the held copy of the same bytes gives the file expected.
CfbStorage TwoLarge(const std::string& first, const std::string& second) {
    CfbStorage root = Streams({10, 4095, 5000});
    root.storages["a"].streams["data"] = first;
    root.storages["b"].streams["data"] = second;
    // A small stream in the source's own storage puts a mini stream entry beside the source.
    root.storages["b"].streams["small"] = "x";
    return root;
}

TEST(CompoundFileSources, GiveTheBytesOfTheSameStreamsHeld) {
    // first is exactly the 4096-byte cutoff, the smallest source allowed. second ends 17 bytes
    // into its 301st sector.
    const std::string first = CfbPattern(4096, 3), second = CfbPattern(512 * 300 + 17, 4);
    const std::optional<std::string> want = WriteCompoundFile(TwoLarge(first, second));
    ASSERT_TRUE(want);
    // Pieces of one byte, of less than a sector, of several sectors, and of more than a whole
    // stream.
    for (std::size_t cbPiece : {std::size_t{1}, std::size_t{511}, std::size_t{8176}, std::size_t{1} << 20}) {
        SCOPED_TRACE(cbPiece);
        // This is the same tree with both data streams turned into sources, so its names and
        // layout match the held tree's.
        CfbStorage tree = TwoLarge("", "");
        tree.storages["a"].streams.erase("data");
        tree.storages["a"].sources["data"] = SourceOf(first.size(), first, cbPiece);
        tree.storages["b"].streams.erase("data");
        tree.storages["b"].sources["data"] = SourceOf(second.size(), second, cbPiece);
        const std::optional<CfbFile> file = CfbFile::Lay(tree);
        ASSERT_TRUE(file);
        // Lay knows the file's size before any source is read.
        EXPECT_EQ(file->Size(), want->size());
        std::string got;
        ASSERT_TRUE(file->WriteTo([&](std::string_view piece) {
            got.append(piece);
            return true;
        }));
        EXPECT_EQ(file->FailedSource(), nullptr);
        EXPECT_TRUE(got == *want);
        // Written a second time, the sources are read again: the same bytes.
        EXPECT_EQ(file->Bytes(), want);
    }
}

// A source that brings other than it declared fails the write and is named; one whose
// destination refuses a piece is not (the source is sound).
TEST(CompoundFileSources, ASourceBringingOtherThanDeclaredFailsTheWrite) {
    const std::string data = CfbPattern(20000, 5);
    struct Case {
        const char* name;
        std::uint64_t cbDeclared;
        std::string bytes;
        std::size_t cbFail;
    };
    // The cases declare one byte more and one byte less than given, give only half the bytes, fail
    // after three 4000-byte pieces, and fail before the first piece.
    const Case kCases[] = {
        {"one_byte_short", data.size() + 1, data, std::string::npos},
        {"one_byte_over", data.size() - 1, data, std::string::npos},
        {"half_then_nothing", data.size(), data.substr(0, 10000), std::string::npos},
        {"fails_midway", data.size(), data, 12000},
        {"fails_at_once", data.size(), data, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CfbStorage tree = Streams({10, 5000});
        tree.sources["data"] = SourceOf(c.cbDeclared, c.bytes, 4000, c.cbFail);
        const std::optional<CfbFile> file = CfbFile::Lay(tree);
        ASSERT_TRUE(file);
        EXPECT_FALSE(file->WriteTo([](std::string_view) { return true; }));
        // The failing source is named by its address in the tree passed to Lay.
        EXPECT_EQ(file->FailedSource(), &tree.sources["data"]);
        // Bytes() writes the file again, the source fails again, and so there is no file.
        EXPECT_EQ(file->Bytes(), std::nullopt);
    }
    CfbStorage tree = Streams({10});
    tree.sources["data"] = SourceOf(data.size(), data, 4000);
    const std::optional<CfbFile> file = CfbFile::Lay(tree);
    ASSERT_TRUE(file);
    std::size_t cPieces = 0;
    // The destination refuses its third piece: cPieces counts up before the comparison, so the
    // write stops at 3.
    EXPECT_FALSE(file->WriteTo([&](std::string_view) { return ++cPieces < 3; }));
    EXPECT_EQ(cPieces, 3u);
    // A refusal by the destination names no source.
    EXPECT_EQ(file->FailedSource(), nullptr);
    // The same file then writes through, reading the source again from its start.
    EXPECT_TRUE(file->WriteTo([](std::string_view) { return true; }));
}

// A source is laid after the mini stream: one under 4096 bytes, or without its function,
// is refused like any tree no valid file holds.
TEST(CompoundFileSources, RefusesSourcesTheMiniStreamWouldHold) {
    // Sources under 4096 bytes would belong in the mini stream, and sources are laid after it.
    for (std::uint64_t cb : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4095}}) {
        CfbStorage tree;
        tree.sources["s"] = SourceOf(cb, std::string(static_cast<std::size_t>(cb), 'x'), 100);
        EXPECT_EQ(CfbFile::Lay(tree), std::nullopt) << cb;
    }
    CfbStorage tree;
    // A source with no function to read it.
    tree.sources["s"] = CfbSource{5000, nullptr};
    EXPECT_EQ(CfbFile::Lay(tree), std::nullopt);
    CfbStorage clash = WithStream("s");
    // A source named S beside a stream named s has the same key.
    clash.sources["S"] = SourceOf(5000, std::string(5000, 'x'), 100);
    EXPECT_EQ(CfbFile::Lay(clash), std::nullopt);
}

}  // namespace
