#include "platform/local_time.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/filetime.h"

namespace qv {
namespace {

// The zone's rules are learnt in blocks of 2^25 seconds (about 388 days) over the years
// 1601-2200; times outside them are asked of the library.
constexpr int kBlockShift = 25;
constexpr std::int64_t kBlockSeconds = std::int64_t{1} << kBlockShift;
constexpr std::int64_t kFirstBlock = -348;  // holds 1601-01-01
constexpr std::int64_t kEndBlock = 217;     // past 2200-01-01
// Probes two days apart: no zone's rules change twice within two days (the closest
// changes in the zone database, 1600-2200, are about four days apart), so between two probes
// lies at most one change, and every change is found.
constexpr std::int64_t kProbeStep = 2 * 86400;

struct ZoneState {
    long gmtoff = 0;
    int isdst = 0;
    const char* zone = nullptr;
};

struct Change {
    std::int64_t from = 0;  // first second of this state
    ZoneState state;
};

struct Block {
    enum Status : std::uint8_t { kUnknown, kLearnt, kLibrary };
    Status status = kUnknown;
    std::vector<Change> changes;  // the state at the block's start, then each change
};

struct ZoneCache {
    bool bStarted = false;
    bool bHasTz = false;
    std::string tz;  // TZ as it was when the blocks were learnt
    std::vector<Block> blocks;
};

thread_local ZoneCache t_cache;

ZoneState StateOf(const std::tm& tm) { return {tm.tm_gmtoff, tm.tm_isdst, tm.tm_zone}; }

bool SameState(const ZoneState& a, const ZoneState& b) {
    return a.gmtoff == b.gmtoff && a.isdst == b.isdst &&
           (a.zone == b.zone || (a.zone && b.zone && std::strcmp(a.zone, b.zone) == 0));
}

std::tm Shifted(std::int64_t t, const ZoneState& z) {
    std::tm tm = UnixSecondsToUtcTm(t + z.gmtoff);
    tm.tm_isdst = z.isdst;
    tm.tm_gmtoff = z.gmtoff;
    tm.tm_zone = z.zone;
    return tm;
}

std::optional<std::tm> LibraryLocalTm(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return std::nullopt;
    return tm;
}

// The library's state at t, when the arithmetic reproduces its fields there (zones that
// count leap seconds do not).
std::optional<ZoneState> CheckedState(std::int64_t t) {
    const std::optional<std::tm> tm = LibraryLocalTm(t);
    if (!tm) return std::nullopt;
    const ZoneState s = StateOf(*tm);
    const std::tm mine = Shifted(t, s);
    if (mine.tm_year != tm->tm_year || mine.tm_mon != tm->tm_mon || mine.tm_mday != tm->tm_mday ||
        mine.tm_hour != tm->tm_hour || mine.tm_min != tm->tm_min || mine.tm_sec != tm->tm_sec ||
        mine.tm_wday != tm->tm_wday || mine.tm_yday != tm->tm_yday)
        return std::nullopt;
    return s;
}

// The states of block b and the exact seconds they change; false when the library fails or
// the arithmetic does not reproduce it somewhere in the block.
bool Learn(std::int64_t b, std::vector<Change>& changes) {
    const std::int64_t start = b * kBlockSeconds;
    const std::int64_t last = start + kBlockSeconds - 1;
    std::optional<ZoneState> s = CheckedState(start);
    if (!s) return false;
    changes.push_back({start, *s});
    std::int64_t left = start;
    for (std::int64_t probe = std::min(start + kProbeStep, last);; probe = std::min(probe + kProbeStep, last)) {
        const std::optional<ZoneState> p = CheckedState(probe);
        if (!p) return false;
        // The first second whose state differs from the left one, as often as it changes.
        while (!SameState(*p, changes.back().state)) {
            std::int64_t lo = left, hi = probe;
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                const std::optional<std::tm> m = LibraryLocalTm(mid);
                if (!m) return false;
                (SameState(StateOf(*m), changes.back().state) ? lo : hi) = mid;
            }
            const std::optional<ZoneState> h = CheckedState(hi);
            if (!h) return false;
            changes.push_back({hi, *h});
            left = hi;
        }
        if (probe == last) return true;
        left = probe;
    }
}

// The blocks learnt hold only for the TZ they were learnt under.
void ForgetIfTzChanged(ZoneCache& c) {
    const char* tz = std::getenv("TZ");
    if (c.bStarted && (tz != nullptr) == c.bHasTz && (!tz || c.tz == tz)) return;
    c.bStarted = true;
    c.bHasTz = tz != nullptr;
    c.tz = tz ? tz : "";
    c.blocks.assign(static_cast<std::size_t>(kEndBlock - kFirstBlock), Block{});
}

}  // namespace

std::optional<std::tm> UnixSecondsToLocalTm(std::int64_t t) {
    const std::int64_t b = t >> kBlockShift;  // arithmetic shift: floor division
    if (b < kFirstBlock || b >= kEndBlock) return LibraryLocalTm(t);
    ZoneCache& c = t_cache;
    ForgetIfTzChanged(c);
    Block& block = c.blocks[static_cast<std::size_t>(b - kFirstBlock)];
    if (block.status == Block::kUnknown) {
        block.status = Learn(b, block.changes) ? Block::kLearnt : Block::kLibrary;
        if (block.status == Block::kLibrary) block.changes = {};
    }
    if (block.status == Block::kLibrary) return LibraryLocalTm(t);
    const auto it = std::upper_bound(block.changes.begin(), block.changes.end(), t,
                                     [](std::int64_t x, const Change& ch) { return x < ch.from; });
    return Shifted(t, std::prev(it)->state);
}

}  // namespace qv
