// Room tests/platform/: the stand-ins for the Windows services.
// Chunks read ahead on helper threads come to the taker in file order, whole, with what
// the first look left beside them; a failed read reaches the taker after every chunk
// before it; a taker that stops early ends the helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/memory.h"
#include "platform/read_ahead.h"

namespace {

using namespace qv;
using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// A file in memory: zeros past its end, as the file class reads them; a read at failAt
// throws.
struct MemFile {
    Bytes bytes;
    std::uint64_t failAt = UINT64_MAX;
    std::atomic<int> cReads{0};
    void Read(std::uint64_t pos, std::uint8_t* p, std::size_t cb) {
        ++cReads;
        if (pos == failAt) throw std::runtime_error("read failed");
        std::memset(p, 0, cb);
        if (pos < bytes.size())
            std::memcpy(p, bytes.data() + pos, std::min<std::uint64_t>(cb, bytes.size() - pos));
    }
};

// The first look: the sum of the chunk's bytes.
using Sum = std::uint64_t;
void SumOf(std::uint64_t, const std::uint8_t* p, std::size_t cb, Sum& s) {
    s = 0;
    for (std::size_t i = 0; i < cb; ++i) s += p[i];
}

ReadAhead<Sum> Make(MemFile& f, std::uint64_t begin, std::uint64_t end, std::size_t chunk,
                    std::size_t round, unsigned helpers) {
    return ReadAhead<Sum>([&f](std::uint64_t pos, std::uint8_t* p, std::size_t cb) { f.Read(pos, p, cb); },
                          SumOf, begin, end, chunk, round, helpers);
}

struct ReadCase {
    const char* name;
    std::size_t cbFile;
    std::uint64_t begin;
    std::size_t chunk, round;
};
const ReadCase kReadCases[] = {
    {"empty", 0, 0, 4096, 512},
    {"begin_past_end", 1000, 2048, 4096, 512},
    {"one_page", 512, 0, 4096, 512},
    {"less_than_a_page", 100, 0, 4096, 512},
    {"exactly_one_chunk", 4096, 0, 4096, 512},
    {"chunks_and_a_cut_page", 5 * 4096 + 700, 0, 4096, 512},
    {"from_an_offset", 9 * 4096 + 512, 1536, 4096, 512},
    {"many_small_chunks", 300 * 1024 + 1, 512, 1024, 512},
};

TEST(ReadAhead, ChunksComeInFileOrderWholeWithTheirFirstLook) {
    for (const ReadCase& c : kReadCases) {
        for (unsigned helpers : {0u, 1u, 2u, 5u}) {
            SCOPED_TRACE(std::string(c.name) + " helpers " + std::to_string(helpers));
            MemFile f;
            f.bytes = Pattern(c.cbFile);
            // What a serial loop reads: whole chunks, the last rounded up to whole pages.
            std::vector<std::pair<std::uint64_t, std::size_t>> want;
            for (std::uint64_t pos = c.begin; pos < c.cbFile; pos += c.chunk) {
                const std::uint64_t left = c.cbFile - pos;
                want.push_back({pos, left >= c.chunk ? c.chunk
                                                     : (left + c.round - 1) / c.round * c.round});
            }
            auto ra = Make(f, c.begin, c.cbFile, c.chunk, c.round, helpers);
            EXPECT_EQ(ra.ChunkCount(), want.size());
            std::size_t i = 0;
            while (const auto* ch = ra.Next()) {
                ASSERT_LT(i, want.size());
                EXPECT_EQ(ch->pos, want[i].first);
                ASSERT_EQ(ch->cb, want[i].second);
                Bytes expect(ch->cb, 0);
                f.Read(ch->pos, expect.data(), expect.size());
                EXPECT_EQ(std::memcmp(ch->data, expect.data(), ch->cb), 0);
                Sum s = 0;
                SumOf(0, expect.data(), expect.size(), s);
                EXPECT_EQ(*ch->extra, s);
                ++i;
            }
            EXPECT_EQ(i, want.size());
            EXPECT_EQ(ra.Next(), nullptr);  // and stays at the end
        }
    }
}

TEST(ReadAhead, AFailedReadComesAfterTheChunksBeforeIt) {
    for (unsigned helpers : {0u, 1u, 3u}) {
        for (std::uint64_t failChunk : {0u, 4u, 9u}) {
            SCOPED_TRACE("helpers " + std::to_string(helpers) + " failing chunk " +
                         std::to_string(failChunk));
            MemFile f;
            f.bytes = Pattern(10 * 1024);
            f.failAt = failChunk * 1024;
            auto ra = Make(f, 0, f.bytes.size(), 1024, 512, helpers);
            std::uint64_t cTaken = 0;
            try {
                while (const auto* ch = ra.Next()) {
                    EXPECT_EQ(ch->pos, cTaken * 1024);
                    ++cTaken;
                }
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "read failed");
            }
            EXPECT_EQ(cTaken, failChunk);
            EXPECT_EQ(ra.Next(), nullptr);  // nothing after the failed chunk
        }
    }
}

TEST(ReadAhead, AFailedFirstLookFailsItsChunkLikeARead) {
    MemFile f;
    f.bytes = Pattern(8 * 1024);
    ReadAhead<int> ra([&f](std::uint64_t pos, std::uint8_t* p, std::size_t cb) { f.Read(pos, p, cb); },
                      [](std::uint64_t pos, const std::uint8_t*, std::size_t, int&) {
                          if (pos == 3 * 1024) throw std::length_error("bad chunk");
                      },
                      0, f.bytes.size(), 1024, 512, 2);
    int cTaken = 0;
    EXPECT_THROW(
        {
            while (ra.Next()) ++cTaken;
        },
        std::length_error);
    EXPECT_EQ(cTaken, 3);
}

TEST(ReadAhead, ATakerThatStopsEndsTheHelpersWithinAFewChunks) {
    for (unsigned helpers : {1u, 4u}) {
        MemFile f;
        f.bytes = Pattern(1000 * 512);
        {
            auto ra = Make(f, 0, f.bytes.size(), 512, 512, helpers);
            ASSERT_NE(ra.Next(), nullptr);
            ASSERT_NE(ra.Next(), nullptr);
        }  // the scan stops here
        // The helpers read no further than the chunks held at once (taken plus ahead).
        EXPECT_LE(f.cReads.load(), static_cast<int>(2 + helpers + 2));
    }
}

TEST(LargeAllocation, SmallAndLargeSizesAreWritableAndFreed) {
    for (std::size_t cb : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                           (std::size_t{2} << 20) - 1, std::size_t{2} << 20,
                           (std::size_t{5} << 20) + 3}) {
        auto* p = static_cast<std::uint8_t*>(AllocateLarge(cb));
        ASSERT_NE(p, nullptr);
        if (cb > 1) {
            p[0] = 1;
            p[cb - 1] = 2;
            EXPECT_EQ(p[0] + p[cb - 1], 3);
        }
        FreeLarge(p, cb);
    }
    std::vector<std::uint64_t, LargeAllocator<std::uint64_t>> v;
    for (std::uint64_t i = 0; i < 1'000'000; ++i) v.push_back(i);  // grows through large sizes
    EXPECT_EQ(v[999'999], 999'999u);
}

}  // namespace
