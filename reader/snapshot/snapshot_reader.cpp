// Room reader/snapshot/: the recovery snapshot file: its reader, writer and the restore of an engine.
#include "reader/snapshot/snapshot_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"

namespace qv::snapshot {

std::string PathUtf8(const std::string& bytes) {
    // Valid UTF-8 comes back from a decode and encode unchanged; anything else (bytes of
    // a code page, overlong forms) does not.
    if (text::ToUtf8(text::FromUtf8(bytes)) == bytes) return bytes;
    return text::ToUtf8(text::FromAnsi(bytes));
}

FileSource::FileSource(const File& file) : m_file(file), m_size(file.Length()) {}

bool FileSource::Read(std::uint64_t off, void* p, std::size_t cb) const {
    if (off > m_size || m_size - off < cb) return false;
    try {
        return m_file.ReadAt(off, p, cb) == cb;
    } catch (const FileError&) {
        return false;
    }
}

bool MemorySource::Read(std::uint64_t off, void* p, std::size_t cb) const {
    if (off > m_bytes.size() || m_bytes.size() - off < cb) return false;
    if (cb) std::memcpy(p, m_bytes.data() + off, cb);
    return true;
}

namespace {

// Records are read in pieces of this many bytes, so a large table never needs one read
// as large as itself.
constexpr std::size_t kChunkBytes = 1 << 20;

class Cursor {
public:
    explicit Cursor(const Source& s) : m_s(s), m_size(s.Size()) {}

    std::uint64_t Pos() const { return m_pos; }
    std::uint64_t Left() const { return m_size - m_pos; }

    bool Take(void* p, std::size_t cb) {
        if (Left() < cb) return false;
        if (!m_s.Read(m_pos, p, cb)) return false;
        m_pos += cb;
        return true;
    }
    template <class T>
    std::optional<T> Le() {
        std::uint8_t b[sizeof(T)];
        if (!Take(b, sizeof b)) return std::nullopt;
        return GetLe<std::make_unsigned_t<T>>(b);
    }
    bool Skip(std::uint64_t cb) {
        if (Left() < cb) return false;
        m_pos += cb;
        return true;
    }
    // count records of size cb each, handed to f(reader of one record) in order.
    template <class F>
    bool Records(std::uint64_t count, std::size_t cb, F&& f) {
        std::vector<std::uint8_t> buf;
        const std::uint64_t perChunk = std::max<std::uint64_t>(1, kChunkBytes / cb);
        for (std::uint64_t done = 0; done < count;) {
            const std::uint64_t n = std::min(perChunk, count - done);
            buf.resize(static_cast<std::size_t>(n) * cb);
            if (!Take(buf.data(), buf.size())) return false;
            for (std::uint64_t i = 0; i < n; ++i)
                if (!f(ByteReader(buf.data() + i * cb, cb))) return false;
            done += n;
        }
        return true;
    }

private:
    const Source& m_s;
    std::uint64_t m_size;
    std::uint64_t m_pos = 0;
};

ParseResult Refuse(std::string reason) { return ParseResult{std::nullopt, std::move(reason)}; }

const char* kEndsEarly = "the snapshot file ends before its last table";

// A stored path: a length of 1..4096 that the bytes left can hold, then the bytes.
// lengthOutOfRange tells a length no path has from a file that ends early.
std::optional<std::string> ReadPath(Cursor& c, const char* what, std::string& why,
                                    bool* lengthOutOfRange = nullptr) {
    auto n = c.Le<std::uint32_t>();
    if (!n) {
        why = kEndsEarly;
        return std::nullopt;
    }
    if (*n < 1 || *n > kMaxPathBytes) {
        why = std::string("the length of the ") + what + " path (" + std::to_string(*n) +
              ") is outside 1.." + std::to_string(kMaxPathBytes);
        if (lengthOutOfRange) *lengthOutOfRange = true;
        return std::nullopt;
    }
    std::string s(*n, '\0');
    if (!c.Take(s.data(), s.size())) {
        why = std::string("the ") + what + " path runs past the end of the snapshot file";
        return std::nullopt;
    }
    return s;
}

bool InRange(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

std::string CheckSettings(const Settings& s) {
    if (!InRange(s.nFileType, 1, 2))
        return "the file type " + std::to_string(s.nFileType) + " is neither 1 nor 2";
    if (!InRange(s.nEncryptionType, 0, 3))
        return "the encoding " + std::to_string(s.nEncryptionType) + " is outside 0..3";
    if (!InRange(s.bHandleAlignment, 0, 1))
        return "the alignment flag " + std::to_string(s.bHandleAlignment) + " is neither 0 nor 1";
    if (!InRange(s.nRecoveryMode, 1, 3))
        return "the recovery mode " + std::to_string(s.nRecoveryMode) + " is outside 1..3";
    if (!InRange(s.bNonEnglishChars, 0, 1))
        return "the non-English flag " + std::to_string(s.bNonEnglishChars) + " is neither 0 nor 1";
    if (!InRange(s.bEmlPlainTextBody, 0, 1))
        return "the plain-text option " + std::to_string(s.bEmlPlainTextBody) + " is neither 0 nor 1";
    return {};
}

// A count of records of cb bytes each that the bytes left can hold.
std::string CheckCount(const Cursor& c, std::uint64_t count, std::size_t cb, const char* what) {
    if (count > c.Left() / cb)
        return std::string("the number of ") + what + " (" + std::to_string(count) +
               ") is more than the snapshot file holds";
    return {};
}

// The links of the node table: each -1 or a position in the table; no node is the first
// child or next sibling of two nodes; and following first-child and next-sibling links
// from the nodes nothing links to reaches every node, so no walk of them can loop.
std::string CheckNodeLinks(const std::vector<NodeRecord>& nodes) {
    const std::size_t n = nodes.size();
    auto valid = [n](std::int64_t link) {
        return link == kNoLink || (link >= 0 && static_cast<std::uint64_t>(link) < n);
    };
    std::vector<std::uint8_t> linkedTo(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const NodeRecord& r = nodes[i];
        if (!valid(r.iFirstChild) || !valid(r.iParent) || !valid(r.iNextSibling))
            return "node record " + std::to_string(i) + " links outside the node table";
        for (std::int64_t link : {r.iFirstChild, r.iNextSibling}) {
            if (link == kNoLink) continue;
            if (linkedTo[static_cast<std::size_t>(link)]++)
                return "node record " + std::to_string(link) + " is linked as child or sibling twice";
        }
    }
    std::vector<std::uint8_t> reached(n, 0);
    std::vector<std::size_t> stack;
    std::size_t cReached = 0;
    for (std::size_t s = 0; s < n; ++s) {
        if (linkedTo[s]) continue;
        stack.push_back(s);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            if (reached[i]) continue;
            reached[i] = 1;
            ++cReached;
            for (std::int64_t link : {nodes[i].iFirstChild, nodes[i].iNextSibling})
                if (link != kNoLink) stack.push_back(static_cast<std::size_t>(link));
        }
    }
    if (cReached != n) return "the links of the node table form a loop";
    return {};
}

// The adjustment factor moves offsets within the mailbox file: it is never farther from
// 0 than the file is long.
bool AdjustmentFits(const Content& out, std::string& why) {
    const std::uint64_t magnitude = out.adjustment < 0 ? 0 - static_cast<std::uint64_t>(out.adjustment)
                                                       : static_cast<std::uint64_t>(out.adjustment);
    if (magnitude <= out.ostLength) return true;
    why = "the adjustment factor " + std::to_string(out.adjustment) + " lies outside the OST file";
    return false;
}

bool ReadDeepPart(Cursor& c, Content& out, std::string& why) {
    auto adj = c.Le<std::int64_t>();
    auto crypt = c.Le<std::uint8_t>();
    auto h = c.Le<std::uint64_t>();
    if (!adj || !crypt || !h) {
        why = kEndsEarly;
        return false;
    }
    out.adjustment = static_cast<std::int64_t>(*adj);
    out.cryptMethod = *crypt;
    if (!AdjustmentFits(out, why)) return false;
    if (why = CheckCount(c, *h, DeepScanHit::kDiskSize, "hits"); !why.empty()) return false;
    out.hits.reserve(static_cast<std::size_t>(*h));
    const std::uint64_t length = out.ostLength;
    const bool bRead = c.Records(*h, DeepScanHit::kDiskSize, [&](const ByteReader& r) {
        const DeepScanHit hit = *DeepScanHit::Read(r);
        if (hit.cb > kMaxHitBytes || hit.ib > length || hit.cb > length - hit.ib) {
            why = "hit " + std::to_string(out.hits.size()) + " lies outside the OST file or is longer than " +
                  std::to_string(kMaxHitBytes) + " bytes";
            return false;
        }
        out.hits.push_back(hit);
        return true;
    });
    if (!bRead && why.empty()) why = kEndsEarly;
    return bRead;
}

bool ReadIndexPart(Cursor& c, Content& out, std::string& why) {
    auto temp = ReadPath(c, "block-record file", why);
    if (!temp) return false;
    out.tempPath = std::move(*temp);
    auto l = c.Le<std::uint64_t>();
    if (!l) {
        why = kEndsEarly;
        return false;
    }
    if (*l % BbtRecord::kDiskSize != 0) {
        why = "the block-record image length " + std::to_string(*l) + " is not a multiple of " +
              std::to_string(BbtRecord::kDiskSize);
        return false;
    }
    out.imageOffset = c.Pos();
    out.imageLength = *l;
    if (!c.Skip(*l)) {
        why = "the block-record image runs past the end of the snapshot file";
        return false;
    }
    auto adj = c.Le<std::int64_t>();
    auto crypt = c.Le<std::uint8_t>();
    auto n = c.Le<std::uint64_t>();
    if (!adj || !crypt || !n) {
        why = kEndsEarly;
        return false;
    }
    out.adjustment = static_cast<std::int64_t>(*adj);
    out.cryptMethod = *crypt;
    if (!AdjustmentFits(out, why)) return false;
    if (why = CheckCount(c, *n, NodeRecord::kDiskSize, "node records"); !why.empty()) return false;
    if (*n == 0) {
        why = "the node table has no dummy record 0";
        return false;
    }
    out.nodes.reserve(static_cast<std::size_t>(*n));
    if (!c.Records(*n, NodeRecord::kDiskSize, [&](const ByteReader& r) {
            out.nodes.push_back(*NodeRecord::Read(r));
            return true;
        })) {
        why = kEndsEarly;
        return false;
    }
    if (out.nodes[0].nid != 0) {
        why = "node record 0 is not the dummy record";
        return false;
    }
    if (why = CheckNodeLinks(out.nodes); !why.empty()) return false;

    auto m = c.Le<std::uint64_t>();
    if (!m) {
        why = kEndsEarly;
        return false;
    }
    if (why = CheckCount(c, *m, kIndexEntrySize, "block-index entries"); !why.empty()) return false;
    const std::uint64_t cRecords = out.imageLength / BbtRecord::kDiskSize;
    out.blockIndex.reserve(static_cast<std::size_t>(*m));
    const bool bRead = c.Records(*m, kIndexEntrySize, [&](const ByteReader& r) {
        const BlockIndexEntry entry{*r.U64(0), *r.U64(8)};
        // The key that closes each load has no record of its own.
        // Record numbers are held in 32 bits; the sentinel's too.
        if ((entry.key != PstClass::kIndexSentinel && (entry.record < 1 || entry.record > cRecords)) ||
            entry.record >= static_cast<std::uint64_t>(PstClass::kMaxBlockRecordCount)) {
            why = "block-index entry " + std::to_string(out.blockIndex.size()) +
                  " names record " + std::to_string(entry.record) + " of " + std::to_string(cRecords);
            return false;
        }
        out.blockIndex.push_back(entry);
        return true;
    });
    if (!bRead) {
        if (why.empty()) why = kEndsEarly;
        return false;
    }
    return true;
}

}  // namespace

ParseResult Parse(const Source& source) {
    Cursor c(source);
    Content out;
    std::string why;
    // A file cut short in its head may still be a snapshot; values out of range are not.
    auto notSnapshot = [&why] {
        ParseResult refused = Refuse(why);
        refused.notSnapshot = true;
        return refused;
    };
    // A file too short for the first field has nothing of a snapshot at all: an empty
    // file, or a few stray bytes, is some other file, as a text file is.
    if (const std::uint64_t size = source.Size(); size < sizeof(std::uint32_t)) {
        why = size == 0 ? std::string("the file is empty")
                        : "the file is " + std::to_string(size) + " byte" + (size == 1 ? "" : "s") +
                              " long, too short for the length of a snapshot's first path";
        return notSnapshot();
    }
    bool bLengthOutOfRange = false;
    auto path = ReadPath(c, "OST file", why, &bLengthOutOfRange);
    if (!path) return bLengthOutOfRange ? notSnapshot() : Refuse(why);
    out.head.ostPath = std::move(*path);
    std::int32_t v[6];
    for (std::int32_t& x : v) {
        auto r = c.Le<std::int32_t>();
        if (!r) return Refuse(kEndsEarly);
        x = static_cast<std::int32_t>(*r);
    }
    out.head.settings = Settings{v[0], v[1], v[2], v[3], v[4], v[5]};
    if (why = CheckSettings(out.head.settings); !why.empty()) return notSnapshot();
    auto length = c.Le<std::uint64_t>();
    if (!length) return Refuse(kEndsEarly);
    out.ostLength = *length;
    const bool bRead = out.IsDeep() ? ReadDeepPart(c, out, why) : ReadIndexPart(c, out, why);
    if (!bRead) return Refuse(why);
    if (c.Left() != 0)
        return Refuse(std::to_string(c.Left()) + " bytes follow the last table of the snapshot file");
    return ParseResult{std::move(out), {}};
}

}  // namespace qv::snapshot
