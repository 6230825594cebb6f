#pragma once
// Measuring the adjustment factor of a file whose content is shifted, written once over
// the layout traits.
//
// The allocation-map pages (AMap, PMap, FMap, FPMap) carry their own intended file offset
// as the BID of their page trailer ([MS-PST] 2.2.2.7.1: for these pages the BID equals
// the IB). Where such a page's trailer checks out (type byte repeated, CRC of the page
// matching), its real position minus that BID is the factor: measured, not guessed from
// where a pattern of page types first occurs. A candidate is confirmed when the header
// found at that factor names B-tree roots that lie where the factor puts them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/disk/disk_btree_page.h"
#include "reader/disk/disk_trailers.h"
#include "reader/disk/layout.h"

namespace qv {
namespace align_detail {

// Where the header keeps BREFNBT.ib and BREFBBT.ib, and how many bytes hold the header.
template <class L>
struct HeaderRoots {
    static constexpr std::size_t kNbt = 224, kBbt = 240, kSize = kHeaderSize;
};
template <>
struct HeaderRoots<AnsiLayout> {
    static constexpr std::size_t kNbt = 188, kBbt = 196, kSize = 512;
};

// Map pages whose BID is their own offset.
inline bool IsMapPageType(std::uint8_t t) { return t >= 0x82 && t <= 0x85; }

// The factor a map page at raw position s (its first byte) gives, when its trailer
// checks out. page holds the whole page.
template <class L>
std::optional<std::int64_t> FactorOfMapPage(const std::uint8_t* page, std::uint64_t s) {
    using T = TrailerAt<L>;
    if (!IsMapPageType(IntactPageType<L>(page))) return std::nullopt;
    const std::uint64_t bid =
        static_cast<std::uint64_t>(GetLe<typename L::Id>(page + L::kPtypeOffset + T::kPageBid));
    // A map page lies on the page grid after the header.
    if (bid == 0 || bid % L::kPageSize != 0 || bid > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(s) - static_cast<std::int64_t>(bid);
}

// Bytes searched for map pages at most; the 512-byte layouts have one every 248 KB, the
// 4 KB layout one every 16 MB.
inline constexpr std::uint64_t kMeasureLimit = std::uint64_t{256} << 20;
// Bytes read at a time. A variable only so that the fuzz harnesses, whose files are a few
// dozen kilobytes, can keep every buffer small.
inline std::size_t g_cbMeasureChunk = std::size_t{1} << 20;

// Calls fn(i) in order for each i < n where d[i] and d[i + 1] are both b (d holds at least
// n + 1 bytes), until fn answers true; answers whether it did. memchr finds the candidates:
// the bytes looked for are rare in real data, and a byte-by-byte loop over hundreds of
// megabytes is what a search would otherwise cost.
template <class Fn>
bool FindRepeatedByte(const std::uint8_t* d, std::size_t n, std::uint8_t b, Fn&& fn) {
    const std::uint8_t* end = d + n;
    for (const std::uint8_t* p = d; p < end; ++p) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, b, static_cast<std::size_t>(end - p)));
        if (!p) return false;
        if (p[1] == b && fn(static_cast<std::size_t>(p - d))) return true;
    }
    return false;
}

// The starts s < cStarts of d whose page-type byte (at offset O) and its repeat are one
// map page type, in order.
template <std::size_t O>
void MapPageStarts(const std::uint8_t* d, std::size_t cStarts, std::vector<std::size_t>& out) {
    out.clear();
    for (unsigned t = 0x82; t <= 0x85; ++t)
        FindRepeatedByte(d + O, cStarts, static_cast<std::uint8_t>(t), [&](std::size_t s) {
            out.push_back(s);
            return false;
        });
    std::sort(out.begin(), out.end());
}

// Calls fn(factor) for every map page whose trailer checks out, in file order, at any
// byte position (a shift need not be a multiple of anything), until fn answers false or
// the search limit is reached.
template <class L, class Fn>
void ForEachMapPage(const File& f, std::uint64_t len, Fn&& fn, std::uint64_t limit = kMeasureLimit) {
    constexpr std::size_t P = L::kPageSize;
    if (len < P) return;
    const std::uint64_t end = std::min(len, limit);
    const std::size_t cbChunk = std::max(g_cbMeasureChunk, P);
    // Never larger than the file: a small file needs no megabyte of zeroed buffer.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(cbChunk + P, len)));
    std::vector<std::size_t> starts;
    // Chunk c holds the pages starting in [cs, cs + cbChunk), each read whole.
    for (std::uint64_t cs = 0; cs + P <= end; cs += cbChunk) {
        const std::size_t cb =
            static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), len - cs));
        f.ReadAt(cs, buf.data(), cb);
        if (cb < P) break;
        const std::size_t cStarts =
            std::min({static_cast<std::size_t>(std::min<std::uint64_t>(cbChunk, end - cs)), cb - P + 1});
        const std::uint8_t* d = buf.data();
        MapPageStarts<L::kPtypeOffset>(d, cStarts, starts);
        for (std::size_t s : starts)
            if (auto factor = FactorOfMapPage<L>(d + s, cs + s); factor && !fn(*factor)) return;
    }
}

// Header position for a factor, as the header readers take it.
inline std::uint64_t HeaderAt(std::int64_t factor) {
    return factor > 0 ? static_cast<std::uint64_t>(factor) : 0;
}

// What the header at a factor says of it: unreadable (no magic there), or whether both
// roots lie on B-tree pages of their own type once adjusted.
enum class HeaderVerdict { Unreadable, Confirms, Refutes };

template <class L>
HeaderVerdict CheckWithHeader(const File& f, std::uint64_t len, std::int64_t factor) {
    using H = HeaderRoots<L>;
    std::uint8_t h[H::kSize] = {};
    if (f.ReadAt(HeaderAt(factor), h, sizeof h) != sizeof h ||
        GetLe<std::uint32_t>(h) != kHeaderMagic)
        return HeaderVerdict::Unreadable;
    auto pageOfType = [&](std::size_t at, std::uint8_t ptype) {
        const auto ib = static_cast<std::uint64_t>(GetLe<typename L::Id>(h + at));
        if (ib > static_cast<std::uint64_t>(INT64_MAX)) return false;
        const std::int64_t pos = static_cast<std::int64_t>(ib) + factor;
        if (pos < 0 || static_cast<std::uint64_t>(pos) > len ||
            len - static_cast<std::uint64_t>(pos) < L::kPageSize)
            return false;
        std::uint8_t t[2] = {};
        f.ReadAt(static_cast<std::uint64_t>(pos) + L::kPtypeOffset, t, 2);
        return t[0] == ptype && t[1] == ptype;
    };
    return pageOfType(H::kNbt, kPtypeNBT) && pageOfType(H::kBbt, kPtypeBBT)
               ? HeaderVerdict::Confirms
               : HeaderVerdict::Refutes;
}

// Map pages looked at before the first measured factor is taken unconfirmed.
inline constexpr int kMaxCandidates = 64;

}  // namespace align_detail

// The file's adjustment factor measured from its map pages: the first factor that the
// header at it confirms, else the first one measured (a header that is gone or whose
// roots are damaged cannot outvote the map pages). nullopt when no map page checks out
// among the pages that start in the first limit bytes.
template <class L>
std::optional<std::int64_t> MeasureAdjustmentAs(const File& f, std::uint64_t len,
                                                std::uint64_t limit = align_detail::kMeasureLimit) {
    using namespace align_detail;
    std::optional<std::int64_t> first, confirmed;
    int cSeen = 0;
    ForEachMapPage<L>(f, len, [&](std::int64_t factor) {
        if (!first) first = factor;
        if (CheckWithHeader<L>(f, len, factor) == HeaderVerdict::Confirms) {
            confirmed = factor;
            return false;
        }
        return ++cSeen < kMaxCandidates;
    }, limit);
    return confirmed ? confirmed : first;
}

// A header found at a measured factor: the factor where a map page of this layout puts
// the file's start and the header's magic lies there. nullopt when none does.
template <class L>
std::optional<std::int64_t> FindShiftedHeaderAs(const File& f, std::uint64_t len) {
    using namespace align_detail;
    std::optional<std::int64_t> found;
    int cSeen = 0;
    ForEachMapPage<L>(f, len, [&](std::int64_t factor) {
        if (factor > 0 && CheckWithHeader<L>(f, len, factor) != HeaderVerdict::Unreadable) {
            found = factor;
            return false;
        }
        return ++cSeen < kMaxCandidates;
    });
    return found;
}

// The page at raw position pos is a map page whose trailer gives this factor.
template <class L>
bool MapPageGivesFactor(const File& f, std::uint64_t len, std::int64_t pos, std::int64_t factor) {
    if (pos < 0 || static_cast<std::uint64_t>(pos) > len ||
        len - static_cast<std::uint64_t>(pos) < L::kPageSize)
        return false;
    std::vector<std::uint8_t> page(L::kPageSize);
    f.ReadAt(static_cast<std::uint64_t>(pos), page.data(), page.size());
    return align_detail::FactorOfMapPage<L>(page.data(), static_cast<std::uint64_t>(pos)) == factor;
}

}  // namespace qv
