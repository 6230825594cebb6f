/*
 * Checks the platform layer's pieces one at a time: reads from a byte buffer that are checked
 * against its end, the file wrapper's opening, reading, zero fill and in-memory copy, code page
 * decoding and encoding, and the conversions between FILETIME and calendar fields. The file tests
 * make their own files under the system temp directory and remove them when they finish. The text
 * tests pass a code page explicitly, except the scope test, which asserts the process ANSI code
 * page first. The time tests set TZ for the process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "platform/filetime.h"
#include "platform/text.h"

using namespace qv;

// Reads are little-endian and must fit wholly inside the buffer. U32(3) needs bytes 3 to 6 of a
// 6-byte buffer, so it is refused. U16(4) ends exactly at the end, so it succeeds. Each result is
// tested as a boolean and is false when the read is refused.
TEST(ByteReader, RefusesEveryReadThatWouldPassTheEnd) {
    const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    ByteReader r(data, sizeof data);
    EXPECT_EQ(r.U32(0), 0x04030201u);
    EXPECT_EQ(r.U16(4), 0x0605u);
    EXPECT_FALSE(r.U32(3));
    EXPECT_FALSE(r.U8(6));
    // SIZE_MAX - 2 plus 8 wraps around to 5, which lies inside the buffer. A check written as
    // offset + size <= length would let this read through, so the reader must compare without
    // forming that sum.
    EXPECT_FALSE(r.U64(SIZE_MAX - 2));  // offset + size wraps
    EXPECT_FALSE(r.Sub(2, SIZE_MAX));
    // Sub(2, 3) covers the parent's bytes 2 to 4, which hold the values 3, 4 and 5. So sub->U16(1)
    // reads 4 and 5, while U16(2) would need a fourth byte.
    auto sub = r.Sub(2, 3);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->U16(1), 0x0504u);
    EXPECT_FALSE(sub->U16(2));  // the sub-range is a hard bound too
}

TEST(File, NamedPipeAndDirectoryAreRefusedAtOnce) {
    // A path the user picks may name a pipe: opening it must not wait for a writer.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("qv_file_fifo_" + std::to_string(::getpid()));
    // The directory name carries the process id, so two test runs at the same time do not share
    // the pipe.
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "mailbox.ost";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (File::Mode mode : {File::Mode::ReadOnly, File::Mode::ReadWrite}) {
        // The open runs on another thread, so an open that blocks cannot hang the test body, and
        // the 20-second wait bounds it.
        auto opened = std::async(std::launch::async, [&] {
            File f;
            return f.Open(fifo, mode);
        });
        if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the blocked open go so that the test ends.
            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
            ADD_FAILURE() << "opening a named pipe waited";
        }
        // The open must fail in both modes.
        EXPECT_FALSE(opened.get());
    }
    File d;
    // A directory is refused as well.
    EXPECT_FALSE(d.Open(dir, File::Mode::ReadOnly));
    std::filesystem::remove_all(dir);
}

TEST(File, ShortReadIsZeroFilledAndCounted) {
    auto path = std::filesystem::temp_directory_path() / "qv_file_test.bin";
    { std::ofstream(path, std::ios::binary) << "abcd"; }
    File f;
    ASSERT_TRUE(f.Open(path, File::Mode::ReadOnly));
    EXPECT_EQ(f.Length(), 4u);
    // Filling with 'x' makes any byte the read leaves untouched visible.
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // From offset 2 only "cd" is left. The count is 2, and the other six bytes of the request are
    // zeroed rather than left as 'x'.
    EXPECT_EQ(f.ReadAt(2, buf, sizeof buf), 2u);
    EXPECT_EQ(std::string(buf, 2), "cd");
    for (int i = 2; i < 8; ++i) EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(f.ReadAt(100, buf, 4), 0u);
    f.Close();
    // A closed file throws instead of returning a count.
    EXPECT_THROW(f.ReadAt(0, buf, 1), FileError);
    EXPECT_FALSE(f.Open(std::filesystem::temp_directory_path(), File::Mode::ReadOnly));
    std::filesystem::remove(path);
}

// A small read-only file read whole at open is served from memory, a larger one or a
// writable one by the descriptor: the same reads give the file's bytes, counts and zero
// fill either way, across the size where one becomes the other, and after a move. Only
// the copy read whole keeps the bytes once the file is emptied on disk.
TEST(File, SmallReadOnlyFilesReadWholeReadAsFromTheDisk) {
    const auto path = std::filesystem::temp_directory_path() / "qv_file_whole.bin";
    const std::uint64_t kEdge = 64 * 1024;
    struct Setting {
        // The destructor sets the threshold back to 0 even when an ASSERT leaves the test early.
        Setting(std::uint64_t cb) { File::s_cbReadWholeUpTo = cb; }
        ~Setting() { File::s_cbReadWholeUpTo = 0; }
    } setting(kEdge);
    // The sizes are empty, one byte, one page plus one, exactly the threshold and one past it, so
    // both ways of reading run on each side of the edge.
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{4097}, kEdge, kEdge + 1}) {
        std::string bytes(size, '\0');
        // The pattern changes with position, so a read taken from the wrong offset shows up.
        for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        { std::ofstream(path, std::ios::binary) << bytes; }
        File ro, rw;
        ASSERT_TRUE(ro.Open(path, File::Mode::ReadOnly));
        ASSERT_TRUE(rw.Open(path, File::Mode::ReadWrite));
        File moved(std::move(ro));
        // A moved-from file refuses even a zero-length read.
        EXPECT_THROW(ro.ReadAt(0, nullptr, 0), FileError);
        // The pairs are offset and count: the whole file, nothing, the middle, across the end, at
        // the end, past the end, and longer than the file.
        const std::uint64_t cases[][2] = {{0, size}, {0, 0}, {size / 2, 9}, {size > 3 ? size - 3 : 0, 8},
                                          {size, 4}, {size + 100, 4}, {0, size + 5}};
        auto expect = [&](File& f, const std::string& content, const char* which) {
            for (const auto& c : cases) {
                std::string want(c[1], '\0');
                // For size 4097 and {4094, 8}, inFile is min(8, 3) = 3. So want holds the file's
                // last three bytes followed by five zeros. Past the end, inFile is 0 and want is
                // all zeros.
                const std::uint64_t inFile = c[0] < content.size() ? std::min(c[1], content.size() - c[0]) : 0;
                if (inFile > 0) want.replace(0, inFile, content, c[0], inFile);
                // The extra trailing byte is a guard that shows a read wrote past its count.
                std::string got(c[1] + 1, 'x');
                EXPECT_EQ(f.ReadAt(c[0], got.data(), c[1]), inFile) << which << size << " at " << c[0];
                EXPECT_EQ(got.substr(0, c[1]), want) << which << size << " at " << c[0] << " for " << c[1];
                EXPECT_EQ(got.back(), 'x');  // nothing written past the read
            }
        };
        expect(moved, bytes, "read-only ");
        expect(rw, bytes, "read-write ");
        EXPECT_EQ(moved.Length(), size);
        // The file is emptied on disk through the writable handle while moved is still open.
        rw.Truncate(0);
        // Up to kEdge the read-only file was copied whole at open, so it still gives the old
        // bytes. Above kEdge its reads reach the emptied file and return zero counts with zero
        // fill.
        expect(moved, size <= kEdge ? bytes : std::string(), "read-only, emptied ");
    }
    std::filesystem::remove(path);
}

struct CodePageCase {
    const char* name;
    unsigned cp;
    std::string bytes;
    std::u16string text;
};

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, DecodesAndEncodesBack) {
    const auto& c = GetParam();
    EXPECT_EQ(text::Decode(c.bytes, c.cp), c.text);
    EXPECT_EQ(text::Encode(c.text, c.cp), c.bytes);
}

// Failure messages name each case instead of printing its raw bytes.
void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }

// The last argument names each instance after its name field, and gtest requires these names to be
// unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, CodePageTest,
    ::testing::Values(
        CodePageCase{"Euro1252", 1252, "\x80 \x9f\xe9", u"\u20AC \u0178\u00E9"},
        // The five holes of 1252 map to the C1 controls, as Windows does.
        CodePageCase{"Holes1252", 1252, "\x81\x8d\x8f\x90\x9d", u"\u0081\u008D\u008F\u0090\u009D"},
        CodePageCase{"Utf8", 65001, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00E9\u20AC\U0001F600"},
        CodePageCase{"Cyrillic1251", 1251, "\xcf\xf0\xe8\xe2\xe5\xf2", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
        CodePageCase{"ShiftJis932", 932, "\x82\xa0", u"\u3042"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each bad byte or cut-off sequence becomes one replacement character, and decoding goes on with
// the next byte. An encoded surrogate is refused byte by byte, which gives three replacements.
TEST(Text, BadBytesBecomeReplacementAndDecodingGoesOn) {
    EXPECT_EQ(text::Decode("a\xff" "b\xc3", 65001), u"a\uFFFDb\uFFFD");
    EXPECT_EQ(text::Decode("\xed\xa0\x80z", 65001), u"\uFFFD\uFFFD\uFFFDz");  // encoded surrogate
    EXPECT_EQ(text::Decode("x\x82", 932), u"x\uFFFD");  // lead byte cut off at the end
}

// Each byte with no character is written as % followed by two uppercase hex digits, so the name
// keeps its original bytes. Empty input gives an empty string.
TEST(Text, NamesKeepTheBytesNoCharacterStandsFor) {
    struct Row {
        const char* bytes;
        unsigned cp;
        std::u16string text;
    };
    const Row rows[] = {
        {"\x80" "a\x81\x8d\x8f\x90\x9d\xe9", 1252, u"\u20ACa%81%8D%8F%90%9D\u00E9"},  // the five holes
        {"x\x82", 932, u"x%82"},                                        // lead byte cut off
        {"\x82\xa0\x98\x41", 932, u"\u3042\u9023"},                     // nothing to show
        {"\x98" "A", 1251, u"%98A"},                                    // no character in 1251
        {"a\xff" "b\xc3", 65001, u"a%FFb%C3"},
        {"", 1252, u""},
    };
    for (const Row& r : rows) EXPECT_EQ(text::DecodeKeepingBytes(r.bytes, r.cp), r.text) << r.bytes;
}

// A stored code page maps to the Windows code page used to decode it. The result is 0 when no
// 8-bit decoding applies.
TEST(Text, StoredCodePagesTakeTheirWindowsFamily) {
    struct Row {
        unsigned stored, windows;
    };
    const Row rows[] = {
        {932, 932},    {50220, 932},  {50221, 932}, {50222, 932}, {51932, 932},  {20932, 932},
        {50225, 949},  {51949, 949},  {52936, 936}, {936, 936},   {28591, 1252}, {20127, 1252},
        {1252, 1252},  {28595, 1251}, {20866, 1251}, {1250, 1250}, {65001, 65001},
        // Nothing 8-bit text could be decoded with: absent, UTF-16, unknown.
        {0, 0},        {1200, 0},     {1201, 0},    {12345, 0},   {0xFFFFFFFF, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(text::WindowsCodePageFor(r.stored), r.windows) << r.stored;
}

TEST(Text, AnItemsCodePageHoldsForItsScopeOnItsThreadOnly) {
    // This is a precondition for the final checks, which rely on the process setting.
    ASSERT_EQ(text::AnsiCodePage(), 1252u);
    {
        const text::ItemCodePageScope outer(932);
        EXPECT_EQ(text::FromAnsi("\x82\xa0"), u"\u3042");
        {
            // A scope given 0 leaves the code page in force unchanged; it does not clear it.
            const text::ItemCodePageScope none(0);  // keeps the one in force
            EXPECT_EQ(text::TextCodePage(), 932u);
            const text::ItemCodePageScope inner(1251);
            EXPECT_EQ(text::FromAnsi("\xcf"), u"\u041F");
        }
        // The inner scopes end in reverse order of declaration, which restores 932.
        EXPECT_EQ(text::TextCodePage(), 932u);
        // Another thread decodes with the process setting meanwhile.
        EXPECT_EQ(std::async(std::launch::async, [] { return text::FromAnsi("\xe9"); }).get(),
                  u"\u00E9");
    }
    // Once the outer scope ends, the process setting is back in force.
    EXPECT_EQ(text::TextCodePage(), 1252u);
    EXPECT_EQ(text::ToAnsi(u"\u00E9"), "\xe9");
}

TEST(Text, UnmappableCharactersBecomeQuestionMarks) {
    // The result has one '?' per character, not per UTF-16 unit: the emoji's surrogate pair
    // becomes a single '?'.
    EXPECT_EQ(text::Encode(u"a\u4E2D\U0001F600b", 1252), "a??b");
    EXPECT_EQ(text::Encode(u"\u4E2D", 1251), "?");
    // A lone surrogate is replaced, not dropped.
    EXPECT_EQ(text::ToUtf8(u"\xD800x"), "\xef\xbf\xbdx");  // lone surrogate
}

// The 9 bytes hold four whole units and one odd trailing byte, which neither call returns. With
// true, decoding ends at the first NUL unit. With false, the NUL is kept and decoding goes on to
// '!'.
TEST(Text, Utf16LeStopsAtNulOnlyWhenAsked) {
    const std::uint8_t b[] = {'H', 0, 'i', 0, 0, 0, '!', 0, 'z'};
    EXPECT_EQ(text::FromUtf16Le(b, sizeof b, true), u"Hi");
    EXPECT_EQ(text::FromUtf16Le(b, sizeof b, false), std::u16string(u"Hi\0!", 4));
    // No terminating NUL is written.
    EXPECT_EQ(text::ToUtf16Le(u"Hi"), std::string("H\0i\0", 4));
}

TEST(FileTime, ConvertsAcrossTheUnixEpochInTheZoneOfThatDate) {
    // TZ stays set for the rest of the process.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2021-07-01 12:00:00 UTC is summer time in Berlin.
    std::uint64_t summer = UnixSecondsToFileTime(1625140800);
    auto tm = FileTimeToLocalTm(summer);
    ASSERT_TRUE(tm);
    EXPECT_EQ(FormatTm(*tm, "%Y-%m-%d %H:%M"), "2021-07-01 14:00");
    // 1965-01-01 00:00 UTC: before 1970, winter time.
    std::uint64_t old = UnixSecondsToFileTime(-157766400);
    tm = FileTimeToLocalTm(old);
    ASSERT_TRUE(tm);
    EXPECT_EQ(FormatTm(*tm, "%Y-%m-%d %H:%M"), "1965-01-01 01:00");
    // FILETIME 0 lies before the Unix epoch, so it converts to a negative count.
    EXPECT_EQ(FileTimeToUnixSeconds(0), -11644473600LL);
}

TEST(FileTime, UtcFieldsMatchTheCLibraryOverTheWholeRange) {
    // Edges of the range, of centuries and leap days, then times spread over all of it.
    std::vector<std::uint64_t> fts = {0,
                                      1,
                                      UnixSecondsToFileTime(-1),
                                      UnixSecondsToFileTime(0),
                                      UnixSecondsToFileTime(86399),
                                      UnixSecondsToFileTime(951782400),   // 2000-02-29
                                      UnixSecondsToFileTime(951868800),   // 2000-03-01
                                      UnixSecondsToFileTime(4107542400),  // 2100-03-01
                                      UnixSecondsToFileTime(-2208988800), // 1900-01-01
                                      UnixSecondsToFileTime(-5364662400), // 1800-01-01
                                      UINT64_MAX};
    // This is a fixed seed, so every run checks the same times.
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    // The shift-and-xor steps spread the values. Odd i keep the raw value over the whole 64-bit
    // range, and even i are reduced to fall below the bound.
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        fts.push_back(i % 2 ? x : x % (UnixSecondsToFileTime(4102444800)));  // half before 2100
    }
    for (const std::uint64_t ft : fts) {
        const std::time_t t = static_cast<std::time_t>(FileTimeToUnixSeconds(ft));
        std::tm want{};
        // gmtime_r is the reference: every field, including weekday, day of year and the DST flag,
        // must match.
        ASSERT_TRUE(gmtime_r(&t, &want));
        const std::optional<std::tm> got = FileTimeToUtcTm(ft);
        ASSERT_TRUE(got) << ft;
        EXPECT_EQ(std::make_tuple(got->tm_year, got->tm_mon, got->tm_mday, got->tm_hour, got->tm_min,
                                  got->tm_sec, got->tm_wday, got->tm_yday, got->tm_isdst),
                  std::make_tuple(want.tm_year, want.tm_mon, want.tm_mday, want.tm_hour, want.tm_min,
                                  want.tm_sec, want.tm_wday, want.tm_yday, want.tm_isdst))
            << ft;
        // Formatting must match as well, including the zone name.
        EXPECT_EQ(FormatTm(*got, "%a %b %e %T %Y %Z"), FormatTm(want, "%a %b %e %T %Y %Z")) << ft;
    }
}
