#include "writers/msg/cfb_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"

namespace qv::msg {
namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kMiniSector = 64;
constexpr std::uint64_t kMiniCutoff = 4096;  // smaller streams live in the mini stream
constexpr std::uint32_t kIdsPerSector = kSector / 4;
constexpr std::uint32_t kHeaderFatIds = 109;                   // FAT sector ids in the header
constexpr std::uint32_t kIdsPerDifSector = kIdsPerSector - 1;  // the last id links the next one
constexpr std::uint32_t kEntrySize = 128;
constexpr std::uint32_t kEntriesPerSector = kSector / kEntrySize;
constexpr std::size_t kMaxName = 31;         // UTF-16 units, the terminating NUL not counted
constexpr std::uint64_t kMaxStream = 0x80000000;  // the largest stream 512-byte sectors allow
constexpr std::uint64_t kMaxRegSect = 0xFFFFFFFA;

constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

constexpr std::uint8_t kTypeStorage = 1, kTypeStream = 2, kTypeRoot = 5;
constexpr std::uint8_t kRed = 0, kBlack = 1;

struct Entry {
    std::array<char16_t, kMaxName> name{};
    std::array<char16_t, kMaxName> key{};  // the name upper-cased: siblings are ordered by it
    std::uint8_t cch = 0;
    std::uint8_t type = 0;
    std::uint8_t color = kBlack;
    const CfbStorage* pStorage = nullptr;
    const std::string* pStream = nullptr;  // held bytes, or
    const CfbSource* pSource = nullptr;    // bytes read while the file is written
    std::uint64_t cb = 0;                  // a stream's size
    std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
    std::uint32_t start = 0;
};

// Simple upper-case mapping of the scripts a stream name plausibly uses (Latin, Greek,
// Cyrillic, full-width Latin); other characters compare as they are.
char16_t Upper(char16_t c) {
    const auto pair = [c](bool bUpperEven) -> char16_t {
        return ((c & 1) == 0) == bUpperEven ? c : static_cast<char16_t>(c - 1);
    };
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    if (c >= 0xE0 && c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return pair(true);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return pair(false);
    if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : static_cast<char16_t>(c - 0x20);
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return static_cast<char16_t>(c - 0x25);
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return static_cast<char16_t>(c - 0x3F);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) return pair(true);
    if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 0x20);
    return c;
}

// Strict UTF-8 to UTF-16 into the entry; false for malformed text, an empty or too long
// name, or a character a name may not hold.
bool SetName(Entry& e, std::string_view utf8) {
    std::size_t n = 0;
    const auto put = [&](char16_t u) {
        if (n == kMaxName) return false;
        e.name[n] = u;
        e.key[n] = Upper(u);
        ++n;
        return true;
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b0 = static_cast<std::uint8_t>(utf8[i]);
        std::uint32_t cp = 0;
        std::size_t len = 0;
        if (b0 < 0x80) cp = b0, len = 1;
        else if (b0 >= 0xC2 && b0 <= 0xDF) cp = b0 & 0x1Fu, len = 2;
        else if (b0 >= 0xE0 && b0 <= 0xEF) cp = b0 & 0x0Fu, len = 3;
        else if (b0 >= 0xF0 && b0 <= 0xF4) cp = b0 & 0x07u, len = 4;
        else return false;
        if (utf8.size() - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<std::uint8_t>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp == 0 || cp == '/' || cp == '\\' || cp == ':' || cp == '!') return false;
        if (cp < 0x10000) {
            if (!put(static_cast<char16_t>(cp))) return false;
        } else {
            cp -= 0x10000;
            if (!put(static_cast<char16_t>(0xD800 + (cp >> 10))) || !put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF))))
                return false;
        }
        i += len;
    }
    e.cch = static_cast<std::uint8_t>(n);
    return n > 0;
}

// The order of siblings: shorter names first, then by upper-cased character values.
bool Less(const Entry& a, const Entry& b) {
    if (a.cch != b.cch) return a.cch < b.cch;
    return std::lexicographical_compare(a.key.begin(), a.key.begin() + a.cch, b.key.begin(), b.key.begin() + b.cch);
}

bool Same(const Entry& a, const Entry& b) {
    return a.cch == b.cch && std::equal(a.key.begin(), a.key.begin() + a.cch, b.key.begin());
}

// A balanced search tree over the sorted siblings [lo, hi): each middle entry roots its
// half. Every level but the deepest is full, so with the deepest level red (below a root
// that is not alone) every path from the root to a leaf crosses the same number of black
// entries: a valid red-black tree.
std::uint32_t Link(std::vector<Entry>& entries, std::size_t lo, std::size_t hi, unsigned depth, unsigned deepest) {
    if (lo == hi) return kNoStream;
    const std::size_t mid = lo + (hi - lo) / 2;
    Entry& e = entries[mid];
    e.left = Link(entries, lo, mid, depth + 1, deepest);
    e.right = Link(entries, mid + 1, hi, depth + 1, deepest);
    e.color = depth == deepest && deepest > 0 ? kRed : kBlack;
    return static_cast<std::uint32_t>(mid);
}

std::size_t CountEntries(const CfbStorage& st) {
    std::size_t n = st.streams.size() + st.sources.size() + st.storages.size();
    for (const auto& [name, sub] : st.storages) n += CountEntries(sub);
    return n;
}

std::uint64_t Ceil(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit; }

// The directory entries in storage order: the root first, then each storage's children
// next to one another, sorted and linked into their tree. Empty when the tree is invalid.
std::vector<Entry> Directory(const CfbStorage& root) {
    std::vector<Entry> entries;
    entries.reserve(1 + CountEntries(root));
    Entry& r = entries.emplace_back();
    SetName(r, "Root Entry");
    r.type = kTypeRoot;
    r.pStorage = &root;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type == kTypeStream) continue;
        const CfbStorage& st = *entries[i].pStorage;
        const std::size_t first = entries.size();
        for (const auto& [name, bytes] : st.streams) {
            Entry& e = entries.emplace_back();
            if (!SetName(e, name) || bytes.size() > kMaxStream) return {};
            e.type = kTypeStream;
            e.pStream = &bytes;
            e.cb = bytes.size();
        }
        for (const auto& [name, source] : st.sources) {
            Entry& e = entries.emplace_back();
            // A source goes after the mini stream, which is made before anything is read.
            if (!SetName(e, name) || source.cb < kMiniCutoff || source.cb > kMaxStream || !source.fnRead) return {};
            e.type = kTypeStream;
            e.pSource = &source;
            e.cb = source.cb;
        }
        for (const auto& [name, sub] : st.storages) {
            Entry& e = entries.emplace_back();
            if (!SetName(e, name)) return {};
            e.type = kTypeStorage;
            e.pStorage = &sub;
        }
        const auto begin = entries.begin() + static_cast<std::ptrdiff_t>(first);
        std::sort(begin, entries.end(), Less);
        if (std::adjacent_find(begin, entries.end(), Same) != entries.end()) return {};
        const std::size_t n = entries.size() - first;
        if (n > 0)
            entries[i].child = Link(entries, first, entries.size(), 0, static_cast<unsigned>(std::bit_width(n) - 1));
    }
    return entries;
}

}  // namespace

std::optional<CfbFile> CfbFile::Lay(const CfbStorage& root) {
    std::vector<Entry> entries = Directory(root);
    if (entries.empty() || entries.size() >= kMaxRegSect) return std::nullopt;

    // Layout: FAT sectors, DIFAT sectors, directory, mini FAT, mini stream, then the large
    // streams in directory order, each chain in consecutive sectors.
    std::uint64_t cMini = 0, cBig = 0;
    for (Entry& e : entries) {
        if (e.type != kTypeStream) continue;
        const std::uint64_t cb = e.cb;
        if (cb == 0) {
            e.start = kEndOfChain;
        } else if (cb < kMiniCutoff) {
            e.start = static_cast<std::uint32_t>(cMini);
            cMini += Ceil(cb, kMiniSector);
        } else {
            cBig += Ceil(cb, kSector);
        }
    }
    if (cMini > kMaxRegSect) return std::nullopt;
    const std::uint64_t cDir = Ceil(entries.size(), kEntriesPerSector);
    const std::uint64_t cMiniFat = Ceil(cMini, kIdsPerSector);
    const std::uint64_t cMiniStream = Ceil(cMini * kMiniSector, kSector);
    const std::uint64_t cData = cDir + cMiniFat + cMiniStream + cBig;
    // The FAT covers itself and the DIFAT sectors that list it beyond the header's 109.
    std::uint64_t cFat = 0, cDif = 0;
    for (;;) {
        cDif = cFat > kHeaderFatIds ? Ceil(cFat - kHeaderFatIds, kIdsPerDifSector) : 0;
        const std::uint64_t need = Ceil(cData + cFat + cDif, kIdsPerSector);
        if (need <= cFat) break;
        cFat = need;
    }
    const std::uint64_t cTotal = cFat + cDif + cData;
    if (cTotal > kMaxRegSect) return std::nullopt;
    const auto difFirst = static_cast<std::uint32_t>(cFat);
    const auto dirFirst = static_cast<std::uint32_t>(difFirst + cDif);
    const auto miniFatFirst = static_cast<std::uint32_t>(dirFirst + cDir);
    const auto miniFirst = static_cast<std::uint32_t>(miniFatFirst + cMiniFat);
    const auto bigFirst = static_cast<std::uint32_t>(miniFirst + cMiniStream);

    // Everything before the large streams is made here; they follow it in the file, each
    // from its own bytes (see WriteTo).
    CfbFile file;
    file.m_cbSize = (cTotal + 1) * kSector;
    std::string& out = file.m_head;
    out.assign(static_cast<std::size_t>((std::uint64_t{bigFirst} + 1) * kSector), '\0');
    auto* const pFile = reinterpret_cast<std::uint8_t*>(out.data());
    const auto sector = [pFile](std::uint64_t s) { return pFile + (s + 1) * kSector; };

    // Header.
    static constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(pFile, kSignature, sizeof kSignature);
    PutLe<std::uint16_t>(pFile + 24, 0x003E);  // minor version
    PutLe<std::uint16_t>(pFile + 26, 3);       // major version: 512-byte sectors
    PutLe<std::uint16_t>(pFile + 28, 0xFFFE);  // little-endian
    PutLe<std::uint16_t>(pFile + 30, 9);       // sector shift
    PutLe<std::uint16_t>(pFile + 32, 6);       // mini sector shift
    PutLe<std::uint32_t>(pFile + 44, static_cast<std::uint32_t>(cFat));
    PutLe<std::uint32_t>(pFile + 48, dirFirst);
    PutLe<std::uint32_t>(pFile + 56, static_cast<std::uint32_t>(kMiniCutoff));
    PutLe<std::uint32_t>(pFile + 60, cMiniFat ? miniFatFirst : kEndOfChain);
    PutLe<std::uint32_t>(pFile + 64, static_cast<std::uint32_t>(cMiniFat));
    PutLe<std::uint32_t>(pFile + 68, cDif ? difFirst : kEndOfChain);
    PutLe<std::uint32_t>(pFile + 72, static_cast<std::uint32_t>(cDif));
    for (std::uint32_t k = 0; k < kHeaderFatIds; ++k) PutLe<std::uint32_t>(pFile + 76 + 4 * k, k < cFat ? k : kFreeSect);

    // DIFAT sectors: the FAT sector ids past the header's, each sector linking the next.
    for (std::uint64_t d = 0; d < cDif; ++d) {
        std::uint8_t* p = sector(difFirst + d);
        for (std::uint32_t k = 0; k < kIdsPerDifSector; ++k) {
            const std::uint64_t fat = kHeaderFatIds + d * kIdsPerDifSector + k;
            PutLe<std::uint32_t>(p + 4 * k, fat < cFat ? static_cast<std::uint32_t>(fat) : kFreeSect);
        }
        PutLe<std::uint32_t>(p + 4 * kIdsPerDifSector,
                             d + 1 < cDif ? static_cast<std::uint32_t>(difFirst + d + 1) : kEndOfChain);
    }

    // FAT: the FAT sectors are consecutive from sector 0, so it is one array in the file.
    std::uint8_t* const pFat = sector(0);
    std::memset(pFat, 0xFF, static_cast<std::size_t>(cFat * kSector));  // free
    const auto chain = [](std::uint8_t* pTable, std::uint64_t first, std::uint64_t n) {
        for (std::uint64_t k = 0; k < n; ++k)
            PutLe<std::uint32_t>(pTable + 4 * (first + k),
                                 k + 1 < n ? static_cast<std::uint32_t>(first + k + 1) : kEndOfChain);
    };
    for (std::uint64_t s = 0; s < cFat; ++s) PutLe<std::uint32_t>(pFat + 4 * s, kFatSect);
    for (std::uint64_t s = 0; s < cDif; ++s) PutLe<std::uint32_t>(pFat + 4 * (difFirst + s), kDifSect);
    chain(pFat, dirFirst, cDir);
    chain(pFat, miniFatFirst, cMiniFat);
    chain(pFat, miniFirst, cMiniStream);

    // Stream contents: small ones into the mini stream, chained in the mini FAT.
    std::uint8_t* const pMiniFat = sector(miniFatFirst);
    std::memset(pMiniFat, 0xFF, static_cast<std::size_t>(cMiniFat * kSector));
    std::uint8_t* const pMini = sector(miniFirst);
    std::uint64_t nextBig = bigFirst;
    for (Entry& e : entries) {
        if (e.type != kTypeStream || e.cb == 0) continue;
        if (e.cb < kMiniCutoff) {
            const std::string& bytes = *e.pStream;
            chain(pMiniFat, e.start, Ceil(bytes.size(), kMiniSector));
            std::memcpy(pMini + std::uint64_t{e.start} * kMiniSector, bytes.data(), bytes.size());
        } else {
            const std::uint64_t n = Ceil(e.cb, kSector);
            e.start = static_cast<std::uint32_t>(nextBig);
            chain(pFat, nextBig, n);
            file.m_vecLarge.push_back({e.pStream, e.pSource});
            nextBig += n;
        }
    }

    // Directory; the slots past the last entry are unused.
    std::uint8_t* const pDir = sector(dirFirst);
    for (std::size_t i = 0; i < cDir * kEntriesPerSector; ++i) {
        std::uint8_t* p = pDir + i * kEntrySize;
        if (i >= entries.size()) {
            PutLe<std::uint32_t>(p + 68, kNoStream);
            PutLe<std::uint32_t>(p + 72, kNoStream);
            PutLe<std::uint32_t>(p + 76, kNoStream);
            continue;
        }
        const Entry& e = entries[i];
        for (std::size_t k = 0; k < e.cch; ++k) PutLe<std::uint16_t>(p + 2 * k, e.name[k]);
        PutLe<std::uint16_t>(p + 64, static_cast<std::uint16_t>(2 * (e.cch + 1)));  // with the NUL
        p[66] = e.type;
        p[67] = e.color;
        PutLe<std::uint32_t>(p + 68, e.left);
        PutLe<std::uint32_t>(p + 72, e.right);
        PutLe<std::uint32_t>(p + 76, e.child);
        if (e.type != kTypeStream)
            std::memcpy(p + 80, e.pStorage->clsid.data(), e.pStorage->clsid.size());
        if (e.type == kTypeStream) {
            PutLe<std::uint32_t>(p + 116, e.start);
            PutLe<std::uint64_t>(p + 120, e.cb);
        } else if (e.type == kTypeRoot) {  // the root holds the mini stream
            PutLe<std::uint32_t>(p + 116, cMiniStream ? miniFirst : kEndOfChain);
            PutLe<std::uint64_t>(p + 120, cMini * kMiniSector);
        }
    }
    return file;
}

bool CfbFile::WriteTo(const std::function<bool(std::string_view)>& fnWrite) const {
    m_pFailedSource = nullptr;
    if (!fnWrite(m_head)) return false;
    static constexpr char kZeros[kSector] = {};
    for (const Large& large : m_vecLarge) {
        std::uint64_t cb = 0;
        if (large.pBytes) {
            cb = large.pBytes->size();
            if (!fnWrite(*large.pBytes)) return false;
        } else {
            // The layout placed everything after this stream by its size: a byte more or
            // less would leave the file's chains pointing at other data.
            const CfbSource& source = *large.pSource;
            bool bRefused = false, bOver = false;
            const bool bRead = source.fnRead([&](std::string_view piece) {
                if (piece.size() > source.cb - cb) {
                    bOver = true;
                    return false;
                }
                cb += piece.size();
                if (fnWrite(piece)) return true;
                bRefused = true;
                return false;
            });
            if (bRefused) return false;
            if (!bRead || bOver || cb != source.cb) {
                m_pFailedSource = &source;
                return false;
            }
        }
        const std::size_t cbPad = static_cast<std::size_t>((kSector - cb % kSector) % kSector);
        if (cbPad && !fnWrite(std::string_view(kZeros, cbPad))) return false;
    }
    return true;
}

std::optional<std::string> CfbFile::Bytes() const {
    std::string out;
    out.reserve(static_cast<std::size_t>(m_cbSize));
    if (!WriteTo([&out](std::string_view piece) {
            out.append(piece);
            return true;
        }))
        return std::nullopt;
    return out;
}

std::optional<std::string> WriteCompoundFile(const CfbStorage& root) {
    const std::optional<CfbFile> file = CfbFile::Lay(root);
    if (!file) return std::nullopt;
    return file->Bytes();
}

}  // namespace qv::msg
