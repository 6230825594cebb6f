// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Compressed RTF decoded in pieces: the text of every split of the stream is the text of
// the whole, and both are what the former whole-stream decoder made of it, for sound,
// cut, damaged and random streams alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "reader/PstClass.h"
#include "reader/messaging/rtf_decompress.h"
#include "tests/fixtures/ost_builder.h"

// Named, not anonymous: a batched build compiles this file with others.
namespace rtf_stream_test {

using qv::PstClass;
using qv::RtfDecoder;
using Bytes = std::vector<std::uint8_t>;

// The whole-stream decoder as it stood before the text could be made in pieces, kept as
// the measure of what the text must be (nullopt: no text).
std::optional<std::string> FormerText(const Bytes& s) {
    constexpr char kPreset[] =
        "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
        "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0"
        "\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{s[at]} | std::uint32_t{s[at + 1]} << 8 | std::uint32_t{s[at + 2]} << 16 |
               std::uint32_t{s[at + 3]} << 24;
    };
    if (s.size() < 16) return std::nullopt;
    const std::uint32_t cbComp = u32(0), cbRaw = u32(4);
    const bool bMela = u32(8) == 0x414C454D;
    if (cbRaw > PstClass::kMaxRtfRawSize) return std::nullopt;
    std::size_t end = s.size();
    if (cbComp >= 12 && cbComp <= s.size() - 4) end = std::size_t{cbComp} + 4;
    const std::size_t cbIn = end - 16;
    const std::size_t cbCap = std::min<std::size_t>(cbRaw, 2 * (bMela ? cbIn : cbIn * 9 + 17));
    std::string out;
    bool bComplete = false;
    if (bMela) {
        out.assign(s.begin() + 16, s.begin() + 16 + std::min<std::size_t>(cbRaw, cbIn));
        bComplete = out.size() == cbRaw;
    } else {
        std::uint8_t ring[4096] = {};
        std::memcpy(ring, kPreset, 207);
        std::size_t wpos = 207, pos = 16;
        auto put = [&](std::uint8_t c) {
            if (out.size() >= cbCap) return false;
            ring[wpos] = c;
            wpos = (wpos + 1) % 4096;
            out.push_back(static_cast<char>(c));
            return true;
        };
        bool bStop = false;
        while (!bStop && pos < end) {
            const std::uint8_t control = s[pos++];
            for (int bit = 0; bit < 8 && !bStop; ++bit) {
                if (pos >= end) break;
                if (!(control & (1u << bit))) {
                    if (!put(s[pos++])) bStop = true;
                    continue;
                }
                if (end - pos < 2) {
                    pos = end;
                    break;
                }
                const unsigned ref = (unsigned{s[pos]} << 8) | s[pos + 1];
                pos += 2;
                if ((ref >> 4) == wpos) {
                    bComplete = bStop = true;
                    break;
                }
                for (std::size_t k = 0; k < (ref & 0xF) + 2u && !bStop; ++k)
                    if (!put(ring[((ref >> 4) + k) % 4096])) bStop = true;
                if (bStop) break;
            }
            if (bStop) break;
        }
        if (!bStop) bComplete = out.size() == cbRaw;
    }
    if (!bComplete) {
        std::size_t depth = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\\') ++i;
            else if (out[i] == '{') ++depth;
            else if (out[i] == '}' && depth > 0) --depth;
        }
        out.append(std::min(depth, cbCap + 19 - out.size()), '}');
    }
    return out;
}

std::optional<std::string> WholeText(const Bytes& s) {
    // An exact-size copy: a read past the property shows under the address sanitizer.
    std::vector<std::uint8_t> copy(s);
    std::size_t cb = 0;
    char* p = PstClass::DecompressRtf(copy.empty() ? nullptr : copy.data(), copy.size(), &cb);
    if (!p) return std::nullopt;
    std::string text(p, cb);
    EXPECT_EQ(p[cb], 0);
    std::free(p);
    return text;
}

// The text of the stream given in the pieces the cuts make (ascending offsets).
std::optional<std::string> PiecesText(const Bytes& s, const std::vector<std::size_t>& cuts) {
    const auto plan = RtfDecoder::PlanOf(s.data(), std::min<std::size_t>(s.size(), 16), s.size());
    if (!plan) return std::nullopt;
    RtfDecoder decoder(*plan);
    std::string text;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        std::vector<std::uint8_t> piece(s.begin() + at, s.begin() + cut);  // exact size
        decoder.Add(piece.data(), piece.size(), text);
        at = cut;
    }
    std::vector<std::uint8_t> rest(s.begin() + at, s.end());
    decoder.Add(rest.data(), rest.size(), text);
    decoder.Finish(text);
    EXPECT_EQ(decoder.TextSize(), text.size());
    EXPECT_LE(text.size(), plan->TextBound());
    return text;
}

void SetHeaderU32(Bytes& b, std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The streams: sound ones of both forms, every prefix of a compressed one, damaged copies
// and random content under random header fields.
std::vector<Bytes> Streams() {
    std::vector<Bytes> v;
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 Hello {\\b world} \\{ \\\\"
        " aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\par\r\n{\\i again}}";
    const Bytes lz = qvfix::CompressRtf(rtf, true);
    v.push_back(lz);
    v.push_back(qvfix::CompressRtf(rtf, false));
    v.push_back(qvfix::CompressRtfQuick(rtf));
    for (std::size_t n = 0; n < lz.size(); ++n) v.emplace_back(lz.begin(), lz.begin() + n);
    std::mt19937 rng(11);
    for (int round = 0; round < 120; ++round) {
        Bytes s = round % 2 ? lz : qvfix::CompressRtf(rtf, false);
        for (int k = 0; k < 1 + round % 4; ++k) s[rng() % s.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        v.push_back(std::move(s));
    }
    for (int round = 0; round < 200; ++round) {
        Bytes s(16 + rng() % 300);
        for (auto& c : s) c = static_cast<std::uint8_t>(rng());
        SetHeaderU32(s, 4, rng() % 4 == 0 ? static_cast<std::uint32_t>(rng()) : rng() % 400);
        if (round % 3 == 0) std::memcpy(&s[8], "LZFu", 4);
        if (round % 7 == 0) std::memcpy(&s[8], "MELA", 4);
        if (round % 2 == 0) SetHeaderU32(s, 0, static_cast<std::uint32_t>(s.size() - 4 - rng() % 8));
        v.push_back(std::move(s));
    }
    return v;
}

TEST(RtfInPieces, EverySplitGivesTheWholeStreamsText) {
    std::mt19937 rng(5);
    std::size_t nStreams = 0;
    for (const Bytes& s : Streams()) {
        SCOPED_TRACE(::testing::Message() << "stream " << nStreams++ << " of " << s.size() << " bytes");
        const std::optional<std::string> former = FormerText(s);
        ASSERT_EQ(WholeText(s), former);
        if (!former) continue;
        // Every cut into two pieces, the header's bytes among them.
        for (std::size_t cut = 0; cut <= s.size(); ++cut) ASSERT_EQ(PiecesText(s, {cut}), former) << "cut " << cut;
        // A byte at a time, and random splits into many pieces.
        std::vector<std::size_t> each(s.size());
        for (std::size_t i = 0; i < each.size(); ++i) each[i] = i;
        ASSERT_EQ(PiecesText(s, each), former);
        for (int round = 0; round < 4; ++round) {
            std::vector<std::size_t> cuts;
            for (std::size_t at = rng() % 7; at < s.size(); at += 1 + rng() % 9) cuts.push_back(at);
            ASSERT_EQ(PiecesText(s, cuts), former);
        }
    }
}

TEST(RtfInPieces, QuickCompressionOfALargeTextRoundTrips) {
    // Runs, repeats further back than the ring reaches, and text in between.
    std::string rtf = "{\\rtf1\\ansi ";
    std::mt19937 rng(3);
    while (rtf.size() < 300000) {
        rtf += "word" + std::to_string(rng() % 5000) + " ";
        if (rng() % 50 == 0) rtf.append(rng() % 40, 'x');
    }
    rtf += "}";
    const Bytes s = qvfix::CompressRtfQuick(rtf);
    EXPECT_LT(s.size(), rtf.size());
    EXPECT_EQ(WholeText(s), rtf);
    // Pieces of about a data block's size.
    std::vector<std::size_t> cuts;
    for (std::size_t at = 8176; at < s.size(); at += 8176) cuts.push_back(at);
    EXPECT_EQ(PiecesText(s, cuts), rtf);
}

TEST(RtfInPieces, PlanNeedsTheWholeHeader) {
    const Bytes s = qvfix::CompressRtf("{\\rtf1 x}", true);
    EXPECT_FALSE(RtfDecoder::PlanOf(s.data(), 15, s.size()));
    EXPECT_FALSE(RtfDecoder::PlanOf(s.data(), 16, 15));  // the stream is shorter than a header
    EXPECT_TRUE(RtfDecoder::PlanOf(s.data(), 16, s.size()));
}

}  // namespace
