// Room tests/reader/recovery/: tests of the recovery scans.
// Deep mode: property-context heaps carved out of the raw bytes, each checked through its
// page map, and read back as summaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "reader/recovery/scans.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::DeepScanHit;
using qv::PstClass;

// The scan's buffer size; the AcrossBuffers placement starts a heap 101 bytes before the end of
// the first buffer, so the carving must join two reads to find it.
constexpr std::size_t kChunk = qv::scan_detail::kScanChunk;

// Four mails in three folders: two in Inbox (one with a 900-character body and a sender), one in
// Archive and one in deleted items. The tests that build from this model expect exactly four
// message nodes, one heap each.
qvfix::Model ScanDeepMailModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(qvfix::Mail(u"Deep subject", u"first body"));
    auto big = qvfix::Mail(u"Longer one", std::u16string(900, u'x'));
    big.senderName = u"Ann Lee";
    big.senderEmail = u"ann@example.org";
    inbox.messages.push_back(big);
    m.AddFolder(u"Archive").messages.push_back(qvfix::Mail(u"Archived", u"old"));
    m.deletedItems.messages.push_back(qvfix::Mail(u"Deleted", u"gone"));
    return m;
}

// True only when one hit matches both the offset and the length, so a hit at the right offset with
// a different extent does not count.
bool HasHit(const std::vector<DeepScanHit>& hits, std::uint64_t ib, std::uint32_t cb) {
    return std::any_of(hits.begin(), hits.end(),
                       [&](const DeepScanHit& h) { return h.ib == ib && h.cb == cb; });
}

// One built-file case; the name is only the test's suffix.
struct DeepBuiltCase {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

class DeepBuilt : public ::testing::TestWithParam<DeepBuiltCase> {};

// A whole file is built in the given layout and encoding, then carved. The hits must be sorted by
// offset and match the engine's stored list in count. Each message's data block must be among them
// with its raw size and read back as an IPM.Note with its own subject.
TEST_P(DeepBuilt, FindsEveryMessageHeap) {
    qvfix::Options opt;
    opt.layout = GetParam().layout;
    opt.encoding = GetParam().encoding;
    qvfix::BuiltFile f = qvfix::Build(ScanDeepMailModel(), opt);
    // The flag tells the engine the bytes use the ANSI layout.
    ScanEngine deep(opt.layout == qvfix::Layout::Ansi);
    ASSERT_TRUE(deep.Write(f.bytes));
    // The encoding's enum value is passed straight through as the carving's setting byte.
    const auto hits = deep.e.CarvePropertyContexts(static_cast<std::uint8_t>(opt.encoding));
    EXPECT_EQ(hits.size(), deep.e.m_vecCarvedHeaps.size());
    EXPECT_TRUE(
        std::is_sorted(hits.begin(), hits.end(),
                       [](const DeepScanHit& a, const DeepScanHit& b) { return a.ib < b.ib; }));
    ASSERT_EQ(f.map.messageNids.size(), 4u);
    // A multiset, because the order of the message nodes need not follow the subjects' order.
    std::multiset<std::u16string> subjects;
    for (std::uint32_t nid : f.map.messageNids) {
        const qvfix::NodeInfo* n = BuiltNode(f, nid);
        ASSERT_NE(n, nullptr);
        const qvfix::BlockInfo* b = BuiltBlock(f, n->bidData);
        ASSERT_NE(b, nullptr);
        // An internal block would be an XBLOCK; this test needs each heap in one leaf block so
        // that its offset is itself a hit.
        ASSERT_FALSE(b->internal);
        EXPECT_TRUE(HasHit(hits, b->offset, b->rawSize)) << std::hex << b->offset;
        const qv::MessageSummary* s = deep.e.ReadSummaryAt(b->offset, b->rawSize);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_strMessageClass, u"IPM.Note");
        subjects.insert(s->m_strSubject);
    }
    EXPECT_EQ(subjects, (std::multiset<std::u16string>{u"Deep subject", u"Longer one", u"Archived",
                                                       u"Deleted"}));
    // The progress range ends at 10000 and the position reaches it, so the carving reports its
    // scan as finished.
    EXPECT_EQ(deep.services.m_rangeUpper.load(), 10000);
    EXPECT_EQ(deep.services.m_pos.load(), 10000);
}

INSTANTIATE_TEST_SUITE_P(Encodings, DeepBuilt,
                         ::testing::Values(DeepBuiltCase{"none", qvfix::Layout::Unicode512, qvfix::Encoding::None},
                                           DeepBuiltCase{"permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
                                           DeepBuiltCase{"ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None},
                                           DeepBuiltCase{"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
                                           DeepBuiltCase{"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- One heap placed in noise ---------------------------------------------------------

// The decoded bytes of the first message's heap, and where its subject's text lies.
struct Heap {
    Bytes bytes;
    std::size_t subjectAt = 0;
};
// Builds the model with default options and copies the raw bytes of the first message's data
// block. The subject's UTF-16 code units are searched for in memory order. When they are not
// found, subjectAt equals the size, which the test rejects before using it.
Heap SampleHeap() {
    qvfix::BuiltFile f = qvfix::Build(ScanDeepMailModel());
    const qvfix::NodeInfo* n = BuiltNode(f, f.map.messageNids.front());
    const qvfix::BlockInfo* b = BuiltBlock(f, n->bidData);
    Heap h;
    h.bytes.assign(f.bytes.begin() + static_cast<std::ptrdiff_t>(b->offset),
                   f.bytes.begin() + static_cast<std::ptrdiff_t>(b->offset + b->rawSize));
    const std::u16string subject = u"Deep subject";
    const auto* p = reinterpret_cast<const std::uint8_t*>(subject.data());
    auto it = std::search(h.bytes.begin(), h.bytes.end(), p, p + subject.size() * 2);
    h.subjectAt = static_cast<std::size_t>(it - h.bytes.begin());
    return h;
}

// Where the heap is put in the noise file: two odd offsets, a copy of its first word inside it,
// cut at the end, flush with the end, or across a buffer boundary.
enum class Place { OddOffsets, HnpmWordInside, CutInPageMap, EndsWithFile, AcrossBuffers };
struct PlaceCase {
    const char* name;
    Place place;
};
const PlaceCase kPlaces[] = {
    {"odd_offsets", Place::OddOffsets},
    // The heap's first word met again inside its data: the heap goes on past it.
    {"hnpm_word_inside", Place::HnpmWordInside},
    {"cut_in_its_page_map", Place::CutInPageMap},
    {"ends_with_the_file", Place::EndsWithFile},
    {"across_two_buffers", Place::AcrossBuffers},
};

class DeepPlaced : public ::testing::TestWithParam<std::tuple<qvfix::Encoding, PlaceCase>> {};

// One sample heap, plain or permuted, is copied into seeded random noise at the chosen offsets.
// The carving must report each copy with the heap's full length and read it back, or report
// nothing when the heap is cut short.
TEST_P(DeepPlaced, CarvesTheWholeHeapOrNothing) {
    const auto& [enc, c] = GetParam();
    Heap heap = SampleHeap();
    ASSERT_LT(heap.subjectAt, heap.bytes.size());
    const auto cb = static_cast<std::uint32_t>(heap.bytes.size());
    // The heap's first little-endian word, read to be written again inside the heap.
    const std::uint16_t ibHnpm = qv::GetLe<std::uint16_t>(heap.bytes.data());

    std::size_t cbFile = 64 * 1024;
    std::vector<std::uint64_t> at;
    switch (c.place) {
        case Place::OddOffsets:
            at = {1001, 20003};
            break;
        case Place::HnpmWordInside:
            // Overwrites the subject's first character with that word; this is why the subject is
            // later compared from its second character on.
            qv::PutLe<std::uint16_t>(heap.bytes.data() + heap.subjectAt, ibHnpm);
            at = {777};
            break;
        case Place::CutInPageMap:
            // With cb bytes of heap, the copy starts at 65536 - cb + 3, so its last three bytes
            // fall past the end and are dropped by the clamp below.
            at = {cbFile - cb + 3};  // three bytes of the page map lie beyond the end
            break;
        case Place::EndsWithFile:
            at = {cbFile - cb};
            break;
        case Place::AcrossBuffers:
            cbFile = kChunk + 16 * 1024;
            at = {kChunk - 101};
            break;
    }
    // A fixed seed, so the noise bytes are the same on every run.
    std::mt19937 rng(7);
    Bytes file(cbFile);
    for (auto& x : file) x = static_cast<std::uint8_t>(rng());
    Bytes stored = heap.bytes;
    // Only the permute encoding is applied here, because this suite runs with None and Permute
    // only.
    if (enc == qvfix::Encoding::Permute) qvfix::EncodePermute(stored.data(), stored.size());
    for (std::uint64_t p : at) {
        // Clamps the copy at the end of the file; only the cut placement loses bytes this way.
        const std::size_t n = std::min<std::size_t>(stored.size(), file.size() - p);
        std::copy_n(stored.begin(), n, file.begin() + static_cast<std::ptrdiff_t>(p));
    }

    ScanEngine deep;
    ASSERT_TRUE(deep.Write(file));
    const auto hits = deep.e.CarvePropertyContexts(static_cast<std::uint8_t>(enc));
    // A heap with part of its page map missing must give no hit, not a shortened one.
    if (c.place == Place::CutInPageMap) {
        EXPECT_TRUE(hits.empty());
        return;
    }
    // Hits are matched to the offsets by index, so the expected offsets are listed in ascending
    // order.
    ASSERT_EQ(hits.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        EXPECT_EQ(hits[i].ib, at[i]);
        EXPECT_EQ(hits[i].cb, cb);
        const qv::MessageSummary* s = deep.e.ReadSummaryAt(hits[i].ib, hits[i].cb);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->m_strMessageClass, u"IPM.Note");
        EXPECT_EQ(s->m_strSubject.substr(1),
                  std::u16string(u"Deep subject").substr(1));  // the first may be changed
    }
}

// Every place is run with both encodings, ten cases, each named by encoding and place.
INSTANTIATE_TEST_SUITE_P(Places, DeepPlaced,
                         ::testing::Combine(::testing::Values(qvfix::Encoding::None,
                                                              qvfix::Encoding::Permute),
                                            ::testing::ValuesIn(kPlaces)),
                         [](const auto& info) {
                             return std::string(qvfix::EncodingName(std::get<0>(info.param))) +
                                    "_" + std::get<1>(info.param).name;
                         });

// ---- Encodings that hide the signature in the raw bytes, and a stopped scan -------------

struct NoHitCase {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    // When set, the scan is stopped before the carving begins.
    bool bStopped;
};
// The cyclic encoding and the 4 KB layout are found through the blocks' trailers; a
// stopped scan finds nothing. Either way the progress ends at its end.
const NoHitCase kNoHits[] = {
    {"cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, false},
    {"4k_pages", qvfix::Layout::Unicode4K, qvfix::Encoding::None, false},
    {"stopped", qvfix::Layout::Unicode512, qvfix::Encoding::None, true},
};

class DeepNoHits : public ::testing::TestWithParam<NoHitCase> {};

// Files in the cyclic encoding and in the 4 KB layout must still give hits; a stopped scan must
// give none. In all three cases the progress must end at its upper bound.
TEST_P(DeepNoHits, NothingFoundAndProgressEnds) {
    const NoHitCase& c = GetParam();
    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    qvfix::BuiltFile f = qvfix::Build(ScanDeepMailModel(), opt);
    ScanEngine deep;
    ASSERT_TRUE(deep.Write(f.bytes));
    if (c.bStopped) deep.services.Stop();
    // SettingOf turns the layout and encoding into the setting byte; an empty result is expected
    // only for the stopped case.
    EXPECT_EQ(deep.e.CarvePropertyContexts(SettingOf(c.layout, c.encoding)).empty(), c.bStopped);
    EXPECT_EQ(deep.services.m_rangeUpper.load(), 10000);
    EXPECT_EQ(deep.services.m_pos.load(), 10000);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepNoHits, ::testing::ValuesIn(kNoHits),
                         [](const auto& info) { return std::string(info.param.name); });

// ReadSummaryAt must give null for a zero length, an offset at the end of the file, and a length
// of 0x10000.
TEST(DeepSummary, UnusableExtentsGiveNoSummary) {
    qvfix::BuiltFile f = qvfix::Build(ScanDeepMailModel());
    ScanEngine deep;
    ASSERT_TRUE(deep.Write(f.bytes));
    EXPECT_EQ(deep.e.ReadSummaryAt(0x4000, 0), nullptr);
    EXPECT_EQ(deep.e.ReadSummaryAt(f.bytes.size(), 100), nullptr);
    EXPECT_EQ(deep.e.ReadSummaryAt(0x4000, 0x10000), nullptr);  // longer than a heap can be
}

}  // namespace
