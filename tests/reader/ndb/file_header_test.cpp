// Room tests/reader/ndb/: tests of the node and block layer.
// Opening, the adjustment factor, the header and the variant detection, on small files
// made here: a header plus the page-type words the searches look for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "reader/PstClass.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

struct Word { std::uint64_t at; std::uint16_t value; };

struct FileSpec {
    std::size_t size = 0x10000;
    std::int64_t headerAt = 0;  // -1: no header
    std::uint16_t wVer = 23;
    std::uint8_t crypt = 1;
    std::vector<Word> words;
};

// Builds a zero-filled image, then writes the header magic, the version word at header byte 10 and
// the crypt byte at both the Unicode and the ANSI crypt offsets, so either layout's reader finds
// it. Words are placed afterwards and overwrite header bytes where they overlap.
std::vector<std::uint8_t> Make(const FileSpec& s) {
    std::vector<std::uint8_t> f(s.size, 0);
    // The `>= 0` test comes before the cast, so a headerAt of -1 cannot wrap into a huge size_t
    // that would pass the fit check.
    if (s.headerAt >= 0 && static_cast<std::size_t>(s.headerAt) + kHeaderSize <= s.size) {
        std::uint8_t* h = f.data() + s.headerAt;
        PutLe<std::uint32_t>(h, kHeaderMagic);
        PutLe<std::uint16_t>(h + 10, s.wVer);
        h[kHeaderCryptOffset] = s.crypt;
        h[kAnsiHeaderCryptOffset] = s.crypt;
    }
    for (const auto& w : s.words)
        if (w.at < s.size) {
            f[w.at] = static_cast<std::uint8_t>(w.value);
            // The high byte is written only when it fits. In LastWordPastEnd the size is 0x49F1,
            // so the word at 0x49F0 keeps only its low byte 0x81 and cannot match.
            if (w.at + 1 < s.size) f[w.at + 1] = static_cast<std::uint8_t>(w.value >> 8);
        }
    return f;
}

// Gives three page-type words 0x200 apart at 0x45F0, 0x47F0 and 0x49F0, each moved by shift. A
// shift of 0x200 puts them at 0x47F0, 0x49F0 and 0x4BF0; a shift of -16 puts them at 0x45E0,
// 0x47E0 and 0x49E0.
std::vector<Word> Unicode512At(std::int64_t shift) {
    return {{static_cast<std::uint64_t>(0x45F0 + shift), 0x8484},
            {static_cast<std::uint64_t>(0x47F0 + shift), 0x8383},
            {static_cast<std::uint64_t>(0x49F0 + shift), 0x8181}};
}

class TempFile {
public:
    // The name joins the process id and a counter that rises with each file, so several files in
    // one test, or in parallel test processes, get distinct paths.
    explicit TempFile(const std::vector<std::uint8_t>& bytes) {
        static int n = 0;
        m_path = fs::temp_directory_path() /
                 ("qv_header_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".ost");
        // The unnamed ofstream is flushed and closed at the end of this statement, so every byte
        // is on disk before any engine opens the path.
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Every test declares its engine after its TempFile, so the engine is destroyed first and the
    // file is removed only after that.
    ~TempFile() { fs::remove(m_path); }
    const fs::path& Path() const { return m_path; }
private:
    fs::path m_path;
};

struct AdjustCase {
    const char* name;
    FileSpec spec;
    // Copied into m_nCryptSetting before FindAdjustmentFactor runs; the 4K rows use 3, all the
    // other rows 1.
    int cryptSetting;
    std::int64_t previous;       // factor before the search
    std::int64_t expectedFactor;
    int expectedHeader;          // ReadHeader(1) after the search
    // In these rows it is 1 when the words sit unshifted or 16 bytes early, and -1 when the header
    // is missing or everything sits a sector or page late.
    int expectedVersion;         // DetectFileVersion on a fresh engine
};

// Builds a FileSpec with crypt left at its default of 1; tests that need another crypt byte change
// it afterwards.
FileSpec Spec(std::size_t size, std::int64_t headerAt, std::uint16_t wVer, std::vector<Word> words) {
    FileSpec s;
    s.size = size;
    s.headerAt = headerAt;
    s.wVer = wVer;
    s.words = std::move(words);
    return s;
}

const std::size_t kBig = 0x600000;  // over 5 MB: the search reads one window

// In ExtraSectorInFront the header and words both move by 0x200, so the factor becomes 0x200 and
// the header reads at it. In NoWordsKeepsPrevious nothing matches, so the factor stays 0x77 and no
// header is found 0x77 bytes in.
const AdjustCase kAdjustCases[] = {
    {"Unshifted", Spec(0x10000, 0, 23, Unicode512At(0)), 1, 0, 0, 1, 1},
    {"ExtraSectorInFront", Spec(0x10000, 0x200, 23, Unicode512At(0x200)), 1, 0, 0x200, 1, -1},
    {"SixteenBytesEarlySmall", Spec(0x10000, 0, 23, Unicode512At(-16)), 1, 0, -16, 1, 1},
    {"SixteenBytesEarlyBig", Spec(kBig, 0, 23, Unicode512At(-16)), 1, 0, -16, 1, 1},
    {"NoWordsKeepsPrevious", Spec(0x10000, 0, 23, {}), 1, 0x77, 0x77, 0, 1},
    {"FourKUnshifted", Spec(0x40000, 0, 36, {{0x21FE8, 0x8686}, {0x22FE8, 0x8484}}), 3, 0, 0, 1, 1},
    {"FourKShifted", Spec(0x40000, 0x1000, 36, {{0x22FE8, 0x8686}, {0x23FE8, 0x8484}}), 3, 0, 0x1000, 1, -1},
    {"BadMagic", Spec(0x10000, -1, 23, Unicode512At(0)), 1, 0, 0, 0, -1},
    {"HundredBytes", Spec(100, 0, 23, {}), 1, 0, 0, 0, -1},
    // The last probe word would lie past the end: no match, not a stale value.
    {"LastWordPastEnd", Spec(0x49F1, 0, 23, Unicode512At(0)), 1, 0, 0, 1, 1},
};

// Makes gtest print the case name on failure instead of the struct's raw bytes.
void PrintTo(const AdjustCase& c, std::ostream* os) { *os << c.name; }

class AdjustTest : public ::testing::TestWithParam<AdjustCase> {};

}  // namespace

// A second, fresh engine runs DetectFileVersion so that it starts without the factor the first
// engine found.
TEST_P(AdjustTest, FactorHeaderAndVersion) {
    const auto& c = GetParam();
    TempFile file(Make(c.spec));
    {
        PstClass e;
        ASSERT_EQ(e.OpenFile(file.Path()), 1);
        e.m_nCryptSetting = c.cryptSetting;
        e.m_llAdjustment = c.previous;
        // The factor is both returned and stored; the next line checks the stored copy.
        EXPECT_EQ(e.FindAdjustmentFactor(), c.expectedFactor);
        EXPECT_EQ(e.m_llAdjustment, c.expectedFactor);
        EXPECT_EQ(e.ReadHeader(1), c.expectedHeader);
        if (c.expectedHeader == 1) {
            EXPECT_EQ(e.CryptMethod(), 1);
        }
    }
    {
        PstClass e;
        ASSERT_EQ(e.OpenFile(file.Path()), 1);
        EXPECT_EQ(e.DetectFileVersion(), c.expectedVersion);
    }
}

// gtest requires generated test names to be unique and made only of letters, digits and
// underscores, which the case names keep.
INSTANTIATE_TEST_SUITE_P(Table, AdjustTest, ::testing::ValuesIn(kAdjustCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileHeader, ShiftedHeaderIsReadAtTheFactorAndOffsetsMoveWithIt) {
    auto spec = Spec(0x10000, 0x200, 23, Unicode512At(0x200));
    // Crypt byte 2 in the file against a setting of 1, so the CryptMethod check shows which one
    // wins.
    spec.crypt = 2;
    TempFile file(Make(spec));
    PstClass e;
    ASSERT_EQ(e.OpenFile(file.Path()), 1);
    e.m_nCryptSetting = 1;
    ASSERT_EQ(e.FindAdjustmentFactor(), 0x200);
    EXPECT_EQ(e.ReadHeader(1), 1);
    // AdjustOffset adds the factor: 0x4400 + 0x200 = 0x4600.
    EXPECT_EQ(e.AdjustOffset(0x4400), 0x4600);
    // The user's setting replaces the file's own method.
    EXPECT_EQ(e.CryptMethod(), 1);
    std::uint8_t b[2];
    EXPECT_TRUE(e.ReadAdjusted(0x45F0, b, 2));
    // The low byte is stored first, so 0x84 is the first byte of the word placed there.
    EXPECT_EQ(b[0], 0x84);  // 0x45F0 + 0x200 holds the AMap word
}

TEST(FileHeader, AdjustedOffsetsOutsideTheFileNeverReachARead) {
    TempFile file(Make(Spec(0x1000, 0, 23, {})));
    PstClass e;
    ASSERT_EQ(e.OpenFile(file.Path()), 1);
    std::uint8_t b[16];
    e.m_llAdjustment = -0x100;
    // 0x80 - 0x100 is -0x80, before the file's start; at 0x100 the adjusted offset is 0, and 16
    // bytes fit in the 0x1000-byte file.
    EXPECT_FALSE(e.ReadAdjusted(0x80, b, sizeof b));     // negative after adjustment
    EXPECT_TRUE(e.ReadAdjusted(0x100, b, sizeof b));
    e.m_llAdjustment = 0;
    EXPECT_FALSE(e.ReadAdjusted(0x1000, b, sizeof b));   // at the end
    EXPECT_FALSE(e.ReadAdjusted(~0ULL, b, sizeof b));    // wraps
    e.m_llAdjustment = INT64_MAX;
    EXPECT_FALSE(e.ReadAdjusted(0x10, b, sizeof b));     // overflowing sum
}

// Closing and opening a shorter file must leave no header state from the first file behind.
TEST(FileHeader, ShortFileDoesNotReuseAnEarlierHeader) {
    TempFile good(Make(Spec(0x10000, 0, 23, Unicode512At(0))));
    TempFile tiny(Make(Spec(100, 0, 23, {})));
    PstClass e;
    ASSERT_EQ(e.OpenFile(good.Path()), 1);
    ASSERT_EQ(e.ReadHeader(1), 1);
    ASSERT_EQ(e.IsValidHeader(), 1);
    e.CloseFile();
    ASSERT_EQ(e.OpenFile(tiny.Path()), 1);
    EXPECT_EQ(e.ReadHeader(1), 0);
    EXPECT_EQ(e.IsValidHeader(), 0);
}

TEST(FileHeader, FourKFlagFollowsVersionAndSetting) {
    struct Case { std::uint16_t wVer; int setting; std::uint8_t before; std::uint8_t after; };
    const Case cases[] = {
        {23, 3, 0, 1}, {23, 1, 1, 0}, {20, 1, 1, 1}, {20, 1, 0, 0}, {36, 0, 0, 1}, {35, 2, 1, 0},
        {14, 3, 0, 1},
    };
    for (const auto& c : cases) {
        TempFile file(Make(Spec(0x1000, 0, c.wVer, {})));
        PstClass e;
        ASSERT_EQ(e.OpenFile(file.Path()), 1);
        e.m_b4KPages = c.before;
        EXPECT_EQ(e.ReadHeader(static_cast<std::uint8_t>(c.setting)), 1);
        EXPECT_EQ(e.m_b4KPages, c.after) << "wVer " << c.wVer << " setting " << c.setting;
        // IsValidHeader follows the version alone.
        e.m_b4KPages = c.before;
        EXPECT_EQ(e.IsValidHeader(), 1);
        std::uint8_t expect = c.wVer >= 36 ? 1 : (c.wVer >= 21 ? 0 : c.before);
        EXPECT_EQ(e.m_b4KPages, expect) << "IsValidHeader wVer " << c.wVer;
    }
}

TEST(FileHeader, DetectCryptMethodPerKind) {
    auto uni = Spec(0x1000, 0, 23, {});
    uni.crypt = 2;
    TempFile uniFile(Make(uni));
    TempFile fourK(Make(Spec(0x1000, 0, 36, {})));
    auto ansi = Spec(0x1000, 0, 14, {});
    ansi.crypt = 1;
    auto ansiBytes = Make(ansi);
    // Poisoning the Unicode crypt offset shows that an ANSI file's method comes from the ANSI
    // field, which still holds 1.
    ansiBytes[kHeaderCryptOffset] = 0x55;  // not the ANSI field
    TempFile ansiFile(ansiBytes);

    PstClass e;
    ASSERT_EQ(e.OpenFile(uniFile.Path()), 1);
    EXPECT_EQ(e.DetectCryptMethod(1), 2);
    EXPECT_EQ(e.DetectCryptMethod(2), 4);
    e.CloseFile();
    ASSERT_EQ(e.OpenFile(fourK.Path()), 1);
    EXPECT_EQ(e.DetectCryptMethod(1), 3);
    e.CloseFile();
    ASSERT_EQ(e.OpenFile(ansiFile.Path()), 1);
    EXPECT_EQ(e.DetectCryptMethod(0), 1);
    EXPECT_EQ(e.CryptMethod(), 1);
}

TEST(FileHeader, AnsiVariantIsDetectedForBothAnsiVersions) {
    for (std::uint16_t wVer : {14, 15}) {
        // ANSI page-type words sit 4 bytes later than the Unicode ones at 0x45F4, 0x47F4 and
        // 0x49F4.
        TempFile f(Make(Spec(0x10000, 0, wVer, {{0x45F4, 0x8484}, {0x47F4, 0x8383}, {0x49F4, 0x8080}})));
        PstClass e;
        ASSERT_EQ(e.OpenFile(f.Path()), 1);
        EXPECT_EQ(e.DetectFileVersion(), 0) << wVer;
    }
    // ANSI pages under a header that does not say ANSI.
    TempFile f(Make(Spec(0x10000, 0, 23, {{0x45F4, 0x8484}, {0x47F4, 0x8383}, {0x49F4, 0x8080}})));
    PstClass e;
    ASSERT_EQ(e.OpenFile(f.Path()), 1);
    EXPECT_EQ(e.DetectFileVersion(), 0);
    EXPECT_EQ(e.m_llAdjustment, 0);
}

TEST(FileHeader, OpenRefusesWhatIsNotAFile) {
    PstClass e;
    EXPECT_EQ(e.OpenFile(fs::temp_directory_path() / "qv-no-such-file.ost"), 0);
    // A directory is refused just as a missing path is; CloseFile still returns 1 with nothing
    // open.
    EXPECT_EQ(e.OpenFile(fs::temp_directory_path()), 0);
    EXPECT_EQ(e.CloseFile(), 1);
}

namespace {
// The override shows LoadNodeBTree is virtual. The heap-owning vector member means a base-only
// destruction would leave memory unreleased.
struct CountingEngine : PstClass {
    int* pCalls;
    explicit CountingEngine(int* p) : pCalls(p) {}
    int LoadNodeBTree() override { return ++*pCalls; }
    std::vector<std::uint8_t> extra = std::vector<std::uint8_t>(1000);  // must be released too
};
}  // namespace

TEST(Engine, SlotsDispatchToADerivedEngineAndDeleteThroughTheBase) {
    int calls = 0;
    std::unique_ptr<PstClass> p = std::make_unique<CountingEngine>(&calls);
    EXPECT_EQ(p->LoadNodeBTree(), 1);
    EXPECT_EQ(calls, 1);
    p.reset();  // ASan reports a mismatch if the destructor were not virtual
}

TEST(Engine, NewEngineState) {
    PstClass e;
    EXPECT_EQ(e.m_llNodeCount, 1);
    EXPECT_EQ(e.m_llBlockRecordCount, 1);
    EXPECT_TRUE(e.m_vecNodes.empty());
    ASSERT_NE(e.m_ppNamedPropList, nullptr);
    EXPECT_EQ(*e.m_ppNamedPropList, nullptr);
    ASSERT_EQ(e.m_vecCategoryLabels.size(), 11u);
    EXPECT_EQ(e.m_vecCategoryLabels[0], u"CATEGORIES:NONE");
    EXPECT_EQ(e.m_vecCategoryLabels[10], u"CATEGORIES:PHONE-CALL");
    EXPECT_EQ(e.m_nodeCurrent.iFirstChild, -1);
    // The node map is expected to start with at least 50001 buckets, so it is presized rather than
    // grown on first use.
    EXPECT_GE(e.m_mapTreeItemNode.bucket_count(), 50001u);
}
