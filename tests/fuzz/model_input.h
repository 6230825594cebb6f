#pragma once
// Small whole files for the per-path fuzz harnesses: the input is one byte of settings and
// then the bytes of an OST/PST file, which the mutations change directly. The seeds are
// models from the test-file builder of at most 64 KB that still hold every structure the
// readers meet (both B-trees over two levels, a folder tree, data trees over XBLOCK and
// XXBLOCK, subnodes over SLBLOCK and SIBLOCK, values and table rows kept in subnodes,
// heaps over several blocks (under an XXBLOCK for the larger items), recipient and
// attachment tables, an embedded message, the name-to-id map), one per layout and
// encoding. A small file keeps an input to well under a millisecond, so the harnesses
// reach millions of inputs.
//
// Byte 0: bits 0-1 the layout the run is opened as (0 ANSI, 1 Unicode with 512-byte pages,
// 2 Unicode with 4 KB pages, 3 as 1), bits 2-3 the encoding setting (0 none, 1 permute,
// 2 cyclic, 3 the 4 KB setting), bits 4-7 which item the harness reads whole (the n-th
// message or Deep hit, modulo their count). A changed byte 0 is the wrong manual choice a
// user can make in the settings dialog.
//
// The 4 KB layout keeps its first allocation map at 0x22000: the 131 KB of zeros between
// its header and the density list are not part of the input (inputs stay small and
// the mutations land on real structures); the file is made whole again before the run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/disk/disk_trailers.h"
#include "reader/disk/layout.h"
#include "platform/byte_reader.h"
#include "tests/fixtures/ost_builder.h"

namespace qvfuzz {

namespace fs = std::filesystem;

// The zeros of the 4 KB layout left out of an input.
inline constexpr std::uint64_t kGapFrom = 0x400, kGapTo = 0x21000;

enum class RunLayout : std::uint8_t { Ansi = 0, Unicode = 1, Unicode4K = 2 };

struct RunSettings {
    RunLayout layout = RunLayout::Unicode;
    std::uint8_t setting = 0;  // encoding setting, as the settings dialog passes it
    unsigned pick = 0;         // the item read whole
    int FileType() const { return layout == RunLayout::Ansi ? 1 : 2; }

    static RunSettings Of(std::uint8_t b) {
        RunSettings s;
        const unsigned l = b & 3u;
        s.layout = l == 0 ? RunLayout::Ansi : l == 2 ? RunLayout::Unicode4K : RunLayout::Unicode;
        s.setting = static_cast<std::uint8_t>((b >> 2) & 3u);
        s.pick = b >> 4;
        return s;
    }
};

// The input of a file (the gap's bytes dropped; WriteInputFile puts them back).
inline qvfix::Bytes InputOfFile(std::uint8_t selector, const qvfix::Bytes& file) {
    qvfix::Bytes in{selector};
    if (RunSettings::Of(selector).layout == RunLayout::Unicode4K && file.size() > kGapTo) {
        if (std::any_of(file.begin() + kGapFrom, file.begin() + kGapTo, [](std::uint8_t b) { return b != 0; }))
            std::abort();  // the builder put something where inputs keep nothing
        in.insert(in.end(), file.begin(), file.begin() + kGapFrom);
        in.insert(in.end(), file.begin() + kGapTo, file.end());
    } else {
        in.insert(in.end(), file.begin(), file.end());
    }
    return in;
}

// The model: few items, each small, but with the deep shapes forced by the builder's
// limits (see SeedOptions).
inline qvfix::Model SmallModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Hello there", u"");
    // A body over several data blocks: an XXBLOCK with the small block size below.
    for (int i = 0; i < 12; ++i) mail.body += u"Line of a body. ";
    mail.html = "<html><body><p>Hi</p></body></html>";
    mail.rtfCompressed = qvfix::CompressRtf("{\\rtf1\\ansi {\\b bold} text}");
    mail.senderName = u"Sender";
    mail.senderEmail = u"s@example.com";
    mail.recipients.push_back({u"Rita", u"r@example.com"});
    mail.recipients.push_back({u"Carl", u"c@example.com", u"SMTP", qvfix::kCc});
    mail.attachments.push_back({u"a.bin", qvfix::Bytes(300, 0x41)});
    auto inner = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner", u"Inner body"));
    qvfix::Attachment emb;
    emb.fileName = u"inner";
    emb.embedded = inner;
    mail.attachments.push_back(emb);
    inbox.messages.push_back(mail);
    inbox.messages.push_back(qvfix::Report(u"REPORT.IPM.Note.NDR", u"Lost", u"Report"));
    auto& sub = inbox.AddFolder(u"Sub");
    sub.messages.push_back(qvfix::Mail(u"In sub", u"Short"));

    auto& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo c;
    c.displayName = u"Ann Smith";
    c.givenName = u"Ann";
    c.surname = u"Smith";
    c.email1 = u"ann@example.com";
    c.birthday = qvfix::FileTimeFromUnix(400000000);
    contacts.messages.push_back(qvfix::Contact(c));

    auto& cal = m.AddFolder(u"Calendar", u"IPF.Appointment");
    qvfix::AppointmentInfo a;
    a.subject = u"Weekly";
    a.location = u"Room";
    a.start = qvfix::FileTimeFromUnix(1700000000);
    a.end = qvfix::FileTimeFromUnix(1700003600);
    a.recurrence.kind = qvfix::RecurKind::Weekly;
    a.recurrence.weekDays = 0x0A;
    a.recurrence.end = qvfix::RecurEnd::Count;
    a.recurrence.count = 5;
    a.attendees.push_back({u"Rita", u"r@example.com"});
    cal.messages.push_back(qvfix::Appointment(a));
    return m;
}

inline qvfix::Options SeedOptions(qvfix::Layout layout, qvfix::Encoding enc) {
    qvfix::Options opt;
    opt.layout = layout;
    opt.encoding = enc;
    opt.maxDataBlock = 64;   // XBLOCK and XXBLOCK data trees
    opt.xblockFanout = 3;
    opt.maxHeapBlock = 256;  // heaps over several blocks
    opt.btreeFanout = 4;     // both B-trees over two levels or more
    opt.subnodeFanout = 2;   // SIBLOCK subnode trees
    opt.maxHeapItem = 256;   // the body, the attachment's data and larger tables' rows in
                             // subnodes, over data trees
    opt.sparePages = 1;
    if (layout == qvfix::Layout::Unicode4K) {
        // Blocks take 512 bytes and pages 4 KB here: fewer, fuller ones keep the file
        // within 64 KB with the same shapes (only the larger heaps span several blocks).
        opt.maxDataBlock = 240;
        opt.xblockFanout = 2;
        opt.maxHeapBlock = 1200;
        opt.btreeFanout = 40;
        opt.sparePages = 0;
        opt.maxHeapItem = 400;  // only the tables' rows in subnodes: within 64 KB
    }
    return opt;
}

struct Seed {
    std::string name;
    qvfix::Bytes input;
};

// One seed per layout and encoding (the 4 KB layout is read unencoded only), in nine
// item choices each.
inline std::vector<Seed> Seeds() {
    const qvfix::Model model = SmallModel();
    struct Kind {
        const char* name;
        qvfix::Layout layout;
        qvfix::Encoding enc;
        bool compress;
        std::uint8_t selector;
    };
    static const Kind kKinds[] = {
        {"ansi-none", qvfix::Layout::Ansi, qvfix::Encoding::None, true, 0x00},
        {"ansi-permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute, true, 0x04},
        {"ansi-cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic, true, 0x08},
        {"u512-none", qvfix::Layout::Unicode512, qvfix::Encoding::None, true, 0x01},
        {"u512-permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, true, 0x05},
        {"u512-cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, true, 0x09},
        // Blocks that zlib does not shrink stay uncompressed: both kinds are in the file.
        {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, true, 0x0E},
    };
    std::vector<Seed> seeds;
    for (const Kind& k : kKinds) {
        qvfix::Options opt = SeedOptions(k.layout, k.enc);
        opt.compress = k.compress;
        const qvfix::BuiltFile f = qvfix::Build(model, opt);
        // Each seed in the item-picking bits too: every message is the one read by some
        // seed from the start; 15 is fuzz_file's whole road.
        for (unsigned pick : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 15u})
            seeds.push_back({std::string(k.name) + "-" + std::to_string(pick),
                             InputOfFile(static_cast<std::uint8_t>(k.selector | pick << 4), f.bytes)});
    }
    return seeds;
}

// With QV_FUZZ_SEED_DIR set, writes the seeds whose names start with prefix there and
// exits (the harnesses call this from LLVMFuzzerInitialize).
inline void WriteSeedsIfAsked(std::string_view prefix) {
    const char* dir = std::getenv("QV_FUZZ_SEED_DIR");
    if (!dir) return;
    for (const Seed& s : Seeds())
        if (s.name.starts_with(prefix) && !qvfix::WriteFile(fs::path(dir) / s.name, s.input)) std::exit(1);
    std::exit(0);
}

// The input's file in a temporary file of the process, rewritten for each input: the
// engine reads files by name. The folder is made once and removed by the caller's
// environment (scripts/fuzz gives each run a folder of its own).
inline const fs::path& ScratchDir() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "qvfuzzXXXXXX").string();
        if (!::mkdtemp(t.data())) std::abort();
        return fs::path(t);
    }();
    return dir;
}

// The input's file written straight from the input into the one file of the process,
// rewritten in place (its pages in the page cache reused, no copy of the input made): the
// 4 KB layout's gap is a range of zeros, written only where the last input left other bytes.
inline const fs::path* WriteInputFile(const std::uint8_t* data, std::size_t size) {
    static const fs::path path = ScratchDir() / "input.ost";
    static const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    static std::uint64_t cbDirtyGap = 0;  // bytes of the gap the last file wrote, from kGapFrom
    static const std::uint8_t kZeros[kGapTo - kGapFrom] = {};
    if (fd < 0 || size < 1) return nullptr;
    const std::uint8_t* p = data + 1;
    const std::size_t n = size - 1;
    auto put = [](const std::uint8_t* from, std::size_t cb, std::uint64_t at) {
        return cb == 0 || ::pwrite(fd, from, cb, static_cast<off_t>(at)) == static_cast<ssize_t>(cb);
    };
    std::uint64_t cbFile = n;
    bool bOk = true;
    if (RunSettings::Of(data[0]).layout == RunLayout::Unicode4K && n > kGapFrom) {
        cbFile = n + (kGapTo - kGapFrom);
        bOk = put(p, kGapFrom, 0) && put(kZeros, cbDirtyGap, kGapFrom) &&
              put(p + kGapFrom, n - kGapFrom, kGapTo);
        cbDirtyGap = 0;
    } else {
        bOk = put(p, n, 0);
        cbDirtyGap = n > kGapFrom ? std::min<std::uint64_t>(n, kGapTo) - kGapFrom : 0;
    }
    if (!bOk || ::ftruncate(fd, static_cast<off_t>(cbFile)) != 0) {
        cbDirtyGap = kGapTo - kGapFrom;
        return nullptr;
    }
    return &path;
}

// ---------------------------------------------------------------------------------------
// The structure-aware mutation: B-tree pages and blocks found in an input's file by the
// layout byte 0 names, so that a mutation can land inside one structure and its trailer's
// CRC can be made right again afterwards (the recovery scans trust only pages and blocks
// whose CRC matches; a random change almost never gets past that check).
// ---------------------------------------------------------------------------------------

struct Span {
    std::size_t at = 0;  // in the input
    std::size_t size = 0;
};

// Input offset of a file offset (the 4 KB gap left out); SIZE_MAX inside the gap.
inline std::size_t InputAt(RunLayout layout, std::uint64_t fileAt) {
    if (layout == RunLayout::Unicode4K && fileAt >= kGapFrom) {
        if (fileAt < kGapTo) return SIZE_MAX;
        fileAt -= kGapTo - kGapFrom;
    }
    return static_cast<std::size_t>(fileAt + 1);
}

namespace detail {

template <class L>
struct Structures {
    using T = qv::TrailerAt<L>;
    std::uint8_t* data;
    std::size_t size;
    RunLayout layout;
    std::vector<Span> pages, blocks;

    const std::uint8_t* At(std::uint64_t fileAt, std::size_t n) const {
        const std::size_t i = InputAt(layout, fileAt);
        return i != SIZE_MAX && i <= size && n <= size - i ? data + i : nullptr;
    }

    static bool IsPageType(std::uint8_t t) { return t >= 0x80 && t <= 0x86; }

    void Find() {
        const std::uint64_t fileSize = layout == RunLayout::Unicode4K && size - 1 > kGapFrom
                                           ? size - 1 + (kGapTo - kGapFrom)
                                           : size - 1;
        for (std::uint64_t off = T::kFirstScanPage; off + L::kPageSize <= fileSize; off += L::kPageSize) {
            const std::uint8_t* p = At(off, L::kPageSize);
            if (!p || p[L::kPtypeOffset] != p[L::kPtypeOffset + 1] || !IsPageType(p[L::kPtypeOffset]))
                continue;
            pages.push_back({static_cast<std::size_t>(p - data), L::kPageSize});
            if (p[L::kPtypeOffset] != 0x80 || p[L::kLevelOffset] != 0) continue;
            // A block B-tree leaf: its entries name the blocks.
            const std::size_t cEnt = L::kWideCount ? qv::GetLe<std::uint16_t>(p + L::kCountOffset)
                                                   : p[L::kCountOffset];
            for (std::size_t i = 0; i < std::min(cEnt, qv::kMaxBlockLeafEntries<L>); ++i) {
                const std::uint8_t* e = p + i * L::kBlockEntrySize;
                constexpr std::size_t w = sizeof(typename L::Id);
                const std::uint64_t ib = qv::GetLe<typename L::Id>(e + w);
                const std::uint16_t cb = qv::GetLe<std::uint16_t>(e + 2 * w);
                const std::uint64_t unit = (cb + T::kBlockTrailer + T::kBlockAlign - 1) / T::kBlockAlign * T::kBlockAlign;
                if (ib > fileSize || unit > fileSize - ib) continue;
                if (const std::uint8_t* b = At(ib, unit))
                    blocks.push_back({static_cast<std::size_t>(b - data), static_cast<std::size_t>(unit)});
            }
        }
    }

    // Page CRCs over the bytes before the page type; block CRCs over the bytes the
    // trailer's own size names.
    void FixCrcs() const {
        for (const Span& s : pages) {
            std::uint8_t* p = data + s.at;
            qv::PutLe<std::uint32_t>(p + L::kPtypeOffset + T::kPageCrc, qv::FormatCrc(p, L::kPtypeOffset));
        }
        for (const Span& s : blocks) {
            std::uint8_t* t = data + s.at + s.size - T::kBlockTrailer;
            const std::uint16_t cb = qv::GetLe<std::uint16_t>(t + T::kBlockCb);
            if (cb <= s.size - T::kBlockTrailer) qv::PutLe<std::uint32_t>(t + T::kBlockCrc, qv::FormatCrc(data + s.at, cb));
        }
    }
};

}  // namespace detail

// Calls fn with the structures of the input's file (data is changed in place by fn).
template <class Fn>
void WithStructures(std::uint8_t* data, std::size_t size, Fn&& fn) {
    if (size < 2) return;
    const RunLayout layout = RunSettings::Of(data[0]).layout;
    auto run = [&](auto l) {
        detail::Structures<decltype(l)> s{data, size, layout, {}, {}};
        s.Find();
        fn(s);
    };
    if (layout == RunLayout::Ansi)
        run(qv::AnsiLayout{});
    else if (layout == RunLayout::Unicode4K)
        run(qv::Unicode4KLayout{});
    else
        run(qv::UnicodeLayout{});
}

}  // namespace qvfuzz

// libFuzzer's own mutation, for the structure-aware one.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace qvfuzz {

// One mutation: mostly inside one page or block (its size kept, so nothing after it
// moves), sometimes over the whole input (cuts, inserts, byte 0); then, for most inputs,
// every page and block CRC made right again.
inline std::size_t MutateStructured(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                    unsigned seed) {
    std::uint32_t r = seed * 2654435761u + 1;
    auto next = [&] {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        return r;
    };
    bool bDone = false;
    if (size >= 2 && next() % 8 != 0) {
        WithStructures(data, size, [&](auto& s) {
            const std::size_t n = s.pages.size() + s.blocks.size();
            if (n == 0) return;
            const std::size_t k = next() % n;
            const Span sp = k < s.pages.size() ? s.pages[k] : s.blocks[k - s.pages.size()];
            LLVMFuzzerMutate(data + sp.at, sp.size, sp.size);
            bDone = true;
        });
    }
    if (!bDone) size = LLVMFuzzerMutate(data, size, maxSize);
    if (next() % 8 != 0) WithStructures(data, size, [](auto& s) { s.FixCrcs(); });
    return size;
}

}  // namespace qvfuzz
