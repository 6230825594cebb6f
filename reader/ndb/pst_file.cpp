// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// Opening the file, the adjustment factor, the header and the variant detection.
#include <cstring>
#include <new>
#include <vector>

#include "reader/PstClass.h"
#include "reader/ndb/alignment.h"
#include "reader/ndb/file_end.h"

namespace qv {
namespace {

constexpr std::uint16_t kAMap = 0x8484, kPMap = 0x8383, kBbtPage = 0x8080, kNbtPage = 0x8181,
                        kDList = 0x8686;
// Where the page-type words lie in an unshifted file.
constexpr std::int64_t kUnicodeAMapWord = UnicodeLayout::kAMapPtypeWord;
constexpr std::int64_t kAnsiAMapWord = AnsiLayout::kAMapPtypeWord;
// The density list's page lies one page before the 4 KB layout's first allocation map.
constexpr std::int64_t k4KDListWord = Unicode4KLayout::kAMapPtypeWord - 0x1000;
// The searches look no further than the first 5 MB of the file.
constexpr std::size_t kSearchWindow = 0x500000;

bool IsBTreeWord(std::uint16_t w) { return w == kBbtPage || w == kNbtPage; }

// The first bytes of the file, read once, with the page-type word tests made in place.
// A word that does not lie wholly inside the window (or the file) never matches.
class SearchWindow {
public:
    explicit SearchWindow(const File& f, std::uint64_t fileLen) {
        std::size_t cb = static_cast<std::size_t>(std::min<std::uint64_t>(fileLen, kSearchWindow));
        m_data.resize(cb);  // may throw bad_alloc: the caller answers as for a failed window
        m_data.resize(f.ReadAt(0, m_data.data(), cb));
    }
    std::optional<std::uint16_t> Word(std::size_t p) const {
        return ByteReader(m_data.data(), m_data.size()).U16(p);
    }
    bool Is(std::size_t p, std::uint16_t w) const { return Word(p) == w; }
    bool IsBTree(std::size_t p) const {
        auto w = Word(p);
        return w && IsBTreeWord(*w);
    }
    // First p with AMap, PMap and a B-tree page word 0x200 apart.
    std::optional<std::int64_t> Find512() const {
        return FirstWhere(0x84, 0x402, [&](std::size_t p) { return Is(p + 0x200, kPMap) && IsBTree(p + 0x400); });
    }
    // First p with a density list word and an AMap word 0x1000 later.
    std::optional<std::int64_t> Find4K() const {
        return FirstWhere(0x86, 0x1002, [&](std::size_t p) { return Is(p + 0x1000, kAMap); });
    }

private:
    // First p, with p + cbNeeded inside the window, where the word b b lies and more(p)
    // holds.
    template <class More>
    std::optional<std::int64_t> FirstWhere(std::uint8_t b, std::size_t cbNeeded, More&& more) const {
        if (m_data.size() < cbNeeded) return std::nullopt;
        std::optional<std::int64_t> found;
        align_detail::FindRepeatedByte(m_data.data(), m_data.size() - cbNeeded + 1, b, [&](std::size_t p) {
            if (more(p)) found = static_cast<std::int64_t>(p);
            return found.has_value();
        });
        return found;
    }

    std::vector<std::uint8_t> m_data;
};

// The window, or nullopt when it cannot be allocated.
std::optional<SearchWindow> ReadSearchWindow(const File& f, std::uint64_t fileLen) {
    try {
        return SearchWindow(f, fileLen);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// One page-type word at an absolute position; nullopt when it does not lie wholly inside
// the file, so a probe near the end never matches on stale or missing bytes.
std::optional<std::uint16_t> WordAt(const File& f, std::uint64_t fileLen, std::int64_t pos) {
    if (pos < 0 || static_cast<std::uint64_t>(pos) > fileLen ||
        fileLen - static_cast<std::uint64_t>(pos) < 2)
        return std::nullopt;
    std::uint8_t w[2];
    if (f.ReadAt(static_cast<std::uint64_t>(pos), w, 2) != 2) return std::nullopt;
    return static_cast<std::uint16_t>(w[0] | (w[1] << 8));
}

}  // namespace

int PstClass::OpenFile(const std::filesystem::path& path) {
    m_scanFacts = ScanFacts{};
    m_vecLiveNodeLeaves.clear();
    m_vecLostNodePages.clear();
    if (!m_fileOst.Open(path, File::Mode::ReadOnly)) return 0;
    try {
        m_llFileSize = m_fileOst.Length();
    } catch (const FileError&) {
        m_fileOst.Close();
        return 0;
    }
    return 1;
}

int PstClass::CloseFile() {
    m_fileOst.Close();
    return 1;
}

bool PstClass::ReadRaw(std::uint64_t ib, void* p, std::size_t cb) {
    if (!m_fileOst.IsOpen()) return false;
    std::uint64_t len = m_fileOst.Length();
    if (ib >= len && cb > 0) return false;
    m_fileOst.ReadAt(ib, p, cb);  // a range running past the end is zero-filled
    return true;
}

bool PstClass::ReadAdjusted(std::uint64_t ib, void* p, std::size_t cb) {
    if (ib > static_cast<std::uint64_t>(INT64_MAX)) return false;
    std::int64_t pos = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(ib), m_llAdjustment, &pos) || pos < 0)
        return false;
    return ReadRaw(static_cast<std::uint64_t>(pos), p, cb);
}

namespace {

// The header lies at the adjustment factor when that is positive, else at 0.
std::uint64_t HeaderPosition(std::int64_t llAdjustment) {
    return llAdjustment > 0 ? static_cast<std::uint64_t>(llAdjustment) : 0;
}

// Reads the whole header (cb bytes, the rest of out zeroed) or nothing: a short file must
// not leave stale bytes in use.
bool ReadWholeHeader(const File& f, std::uint64_t pos, std::uint8_t* out,
                     std::size_t cb = kHeaderSize) {
    std::uint8_t buf[kHeaderSize] = {};
    if (cb > kHeaderSize || f.ReadAt(pos, buf, cb) != cb) return false;
    std::memcpy(out, buf, kHeaderSize);
    return true;
}

std::uint16_t HeaderVersion(const std::uint8_t* h) { return GetLe<std::uint16_t>(h + 10); }
std::uint32_t HeaderMagic(const std::uint8_t* h) { return GetLe<std::uint32_t>(h); }

}  // namespace

int PstClass::ReadHeader(std::uint8_t cryptSetting) {
    if (ReadHeaderOf(FileLayout::Unicode, cryptSetting) != 1) return 0;
    std::uint16_t wVer = HeaderVersion(m_header);
    if (wVer >= 36 || cryptSetting == 3)
        m_b4KPages = 1;
    else if (wVer >= 21)
        m_b4KPages = 0;
    return 1;
}

int PstClass::ReadHeaderOf(FileLayout layout, std::uint8_t cryptSetting) {
    try {
        const std::size_t cb = WithLayout(layout, [](auto l) { return decltype(l)::kHeaderSize; });
        if (!ReadWholeHeader(m_fileOst, HeaderPosition(m_llAdjustment), m_header, cb)) return 0;
        if (HeaderMagic(m_header) != kHeaderMagic) return 0;
        m_scanFacts.cbMissing = MissingBytesAtEnd(m_fileOst, m_fileOst.Length(), m_llAdjustment);
        // The user's setting replaces what the file says; the block decoder follows it.
        SetCryptMethod(cryptSetting);
        return 1;
    } catch (const FileError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int PstClass::IsValidHeader() {
    try {
        if (!ReadWholeHeader(m_fileOst, HeaderPosition(m_llAdjustment), m_header)) return 0;
        if (HeaderMagic(m_header) != kHeaderMagic && m_llAdjustment == 0) {
            // No header at the start: where a map page of any layout puts the file's start
            // and a header lies there, the header has moved with the content. The factor
            // stays in the engine, so the detection goes on reading from there.
            const std::uint64_t len = m_fileOst.Length();
            std::optional<std::int64_t> at = FindShiftedHeaderAs<UnicodeLayout>(m_fileOst, len);
            if (!at) at = FindShiftedHeaderAs<Unicode4KLayout>(m_fileOst, len);
            if (!at) at = FindShiftedHeaderAs<AnsiLayout>(m_fileOst, len);
            if (at && ReadWholeHeader(m_fileOst, HeaderPosition(*at), m_header))
                m_llAdjustment = *at;
        }
        std::uint16_t wVer = HeaderVersion(m_header);
        if (wVer >= 36)
            m_b4KPages = 1;
        else if (wVer >= 21)
            m_b4KPages = 0;
        return HeaderMagic(m_header) == kHeaderMagic ? 1 : 0;
    } catch (const FileError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::uint8_t PstClass::DetectCryptMethod(int nFileKind) {
    if (nFileKind == 1) {
        if (!ReadWholeHeader(m_fileOst, HeaderPosition(m_llAdjustment), m_header)) return 4;
        return HeaderVersion(m_header) >= 36 ? 3 : m_header[kHeaderCryptOffset];
    }
    if (nFileKind == 0) {
        std::uint8_t buf[512];
        if (m_fileOst.ReadAt(HeaderPosition(m_llAdjustment), buf, sizeof buf) != sizeof buf) return 4;
        SetCryptMethod(buf[kAnsiHeaderCryptOffset]);
        return buf[kAnsiHeaderCryptOffset];
    }
    return 4;
}

std::int64_t PstClass::FindAdjustmentFactor() {
    return SearchAdjustment(m_nCryptSetting.load() == 3 ? FileLayout::Unicode4K
                                                        : FileLayout::Unicode);
}

std::int64_t PstClass::SearchAdjustment(FileLayout layout) {
    try {
        const std::uint64_t len = m_fileOst.Length();
        const bool b4K = layout == FileLayout::Unicode4K;
        // Measured from the map pages' own offsets wherever one survives: a pattern of
        // page types can be met at the wrong place (a later map with a B-tree page after
        // it) and give a healthy file a false shift.
        if (auto measured = WithLayout(layout, [&](auto l) {
                return MeasureAdjustmentAs<decltype(l)>(m_fileOst, len);
            })) {
            m_llAdjustment = *measured;
            return m_llAdjustment;
        }
        // No map page checks out: the page-type pattern is all there is to go by.
        // Where the first allocation map's page-type word lies in a file that is not shifted.
        const std::int64_t amapWord =
            WithLayout(layout, [](auto l) { return decltype(l)::kAMapPtypeWord; });
        auto word = [&](std::int64_t pos) { return WordAt(m_fileOst, len, pos); };
        const bool bInPlace =
            b4K ? word(k4KDListWord) == kDList && word(k4KDListWord + 0x1000) == kAMap
                : word(amapWord) == kAMap && word(amapWord + 0x200) == kPMap &&
                      IsBTreeWord(word(amapWord + 0x400).value_or(0));
        if (bInPlace) {
            m_llAdjustment = 0;
            return m_llAdjustment;
        }
        auto window = ReadSearchWindow(m_fileOst, len);
        if (!window) return m_llAdjustment;
        if (auto p = b4K ? window->Find4K() : window->Find512())
            m_llAdjustment = *p - (b4K ? k4KDListWord : amapWord);
        return m_llAdjustment;
    } catch (const FileError&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int PstClass::DetectFileVersion() {
    try {
        const std::uint64_t len = m_fileOst.Length();
        // A header that IsValidHeader found away from the start: the map page at the
        // factor tells the layout, the header's version the variant.
        if (m_llAdjustment > 0) {
            const std::int64_t a = m_llAdjustment;
            if (!ReadWholeHeader(m_fileOst, static_cast<std::uint64_t>(a), m_header) ||
                HeaderMagic(m_header) != kHeaderMagic)
                return -1;
            const unsigned v = m_header[10];
            if (v == 14 || v == 15)
                return MapPageGivesFactor<AnsiLayout>(m_fileOst, len, a + 0x4400, a) ? 0 : -1;
            return MapPageGivesFactor<UnicodeLayout>(m_fileOst, len, a + 0x4400, a) ||
                           MapPageGivesFactor<Unicode4KLayout>(m_fileOst, len, a + 0x22000, a)
                       ? 1
                       : -1;
        }
        auto word = [&](std::int64_t pos) { return WordAt(m_fileOst, len, pos); };
        auto isBTree = [&](std::int64_t pos) {
            auto w = word(pos);
            return w && IsBTreeWord(*w);
        };
        // wVer 14 and 15 both mark the ANSI variant.
        auto isAnsiVersion = [](unsigned v) { return v == 14 || v == 15; };

        // Stage A: the structures where an unshifted file has them.
        m_fileOst.ReadAt(0, m_header, kHeaderSize);
        if (HeaderMagic(m_header) == kHeaderMagic) {
            const unsigned v = m_header[10];
            if (isAnsiVersion(v)) {
                if (word(kAnsiAMapWord) == kAMap && word(kAnsiAMapWord + 0x200) == kPMap) return 0;
            } else if (word(kUnicodeAMapWord) == kAMap && word(kUnicodeAMapWord + 0x200) == kPMap) {
                return 1;
            }
            auto window = ReadSearchWindow(m_fileOst, len);
            if (!window) return -1;
            auto p = window->Find512();
            if (!p) return 1;
            const std::int64_t f =
                *p - (isAnsiVersion(HeaderVersion(m_header)) ? kAnsiAMapWord : kUnicodeAMapWord);
            m_llAdjustment = f;
            if (f == 4) {  // ANSI pages in a file whose header does not say ANSI
                m_llAdjustment = 0;
                return 0;
            }
            if (f == 0) return 1;
        }

        // Stage B: a shifted file, or a bad magic at offset 0.
        if (m_llAdjustment >= 0) {
            const std::int64_t a = m_llAdjustment;
            std::uint8_t head[11] = {};
            if (m_fileOst.ReadAt(static_cast<std::uint64_t>(a), head, sizeof head) < 4) return -1;
            if (GetLe<std::uint32_t>(head) != kHeaderMagic) return -1;
            std::memcpy(m_header, head, 4);
            if (isAnsiVersion(head[10])) {
                if (word(a + kAnsiAMapWord) == kAMap && word(a + kAnsiAMapWord + 0x200) == kPMap &&
                    isBTree(a + kAnsiAMapWord + 0x400))
                    return 0;
            } else if (word(a + kUnicodeAMapWord) == kAMap &&
                       word(a + kUnicodeAMapWord + 0x200) == kPMap &&
                       isBTree(a + kUnicodeAMapWord + 0x400)) {
                return 1;
            }
            return -1;
        }
        std::uint8_t v = 0;
        m_fileOst.ReadAt(10, &v, 1);
        return isAnsiVersion(v) ? 0 : 1;
    } catch (const FileError&) {
        return -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace qv
