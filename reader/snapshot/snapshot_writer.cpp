// Room reader/snapshot/: the recovery snapshot file: its reader, writer and the restore of an engine.
#include "reader/snapshot/snapshot_writer.h"

#include <algorithm>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/PstClass.h"

namespace qv::snapshot {
namespace {

// 1 << 20 is 1,048,576 bytes: the size of each piece read from the block-record file, and the fill
// level at which WriteRecords hands its buffer to the sink.
constexpr std::size_t kChunkBytes = 1 << 20;

// Wraps the sink with a sticky failure flag, so a run of writes can go unchecked and be judged
// once through ok().
class Out {
public:
    explicit Out(Sink& sink) : m_sink(sink) {}
    // The && short-circuits: after the first refused write the sink is never called again, and
    // every later call answers false.
    bool Bytes(const void* p, std::size_t cb) { return m_ok = m_ok && m_sink.Write(p, cb); }
    template <class T>
    bool Le(T v) {
        std::uint8_t b[sizeof(T)];
        // Signed values go out as the little-endian bytes of their unsigned counterpart, so an
        // int64 of -1 becomes eight 0xFF bytes.
        PutLe<std::make_unsigned_t<T>>(b, static_cast<std::make_unsigned_t<T>>(v));
        return Bytes(b, sizeof b);
    }
    // A 32-bit length, then the bytes with no terminator: "abc" goes out as 03 00 00 00 'a' 'b'
    // 'c'.
    bool Path(const std::string& s) { return Le<std::uint32_t>(static_cast<std::uint32_t>(s.size())) && Bytes(s.data(), s.size()); }
    bool ok() const { return m_ok; }

private:
    Sink& m_sink;
    bool m_ok = true;
};

// An empty path, or one longer than kMaxPathBytes, is refused before anything is written.
bool PathFits(const std::string& s) { return !s.empty() && s.size() <= kMaxPathBytes; }

WriteResult Fail(WriteStatus status, std::string reason) { return {status, std::move(reason)}; }
WriteResult SinkFailed() { return Fail(WriteStatus::WriteFailed, "the snapshot file could not be written"); }
WriteResult StoppedResult() { return Fail(WriteStatus::Stopped, "the save was stopped"); }

// Records of cb bytes each, packed a piece at a time.
template <class Range, class F>
WriteResult WriteRecords(Out& out, const Range& range, std::size_t cb, F&& pack,
                         const std::function<bool()>& running) {
    std::vector<std::uint8_t> buf;
    // The buffer holds under kChunkBytes before the last record is appended, so kChunkBytes + cb
    // keeps it from reallocating.
    buf.reserve(kChunkBytes + cb);
    for (const auto& item : range) {
        buf.resize(buf.size() + cb);
        pack(item, buf.data() + buf.size() - cb);
        // With 16-byte index entries, 65,536 entries fill exactly 1,048,576 bytes and go out
        // together; running is asked only at these flushes.
        if (buf.size() >= kChunkBytes) {
            if (running && !running()) return StoppedResult();
            if (!out.Bytes(buf.data(), buf.size())) return SinkFailed();
            buf.clear();
        }
    }
    // The remainder goes out without asking running, so a range below one chunk is never stopped.
    if (!buf.empty() && !out.Bytes(buf.data(), buf.size())) return SinkFailed();
    return {};
}

WriteResult WriteDeep(const PstClass& e, Out& out, const std::function<bool()>& running) {
    // Deep form: adjustment, crypt-method byte, hit count, then the hits; the three fields are
    // checked together through ok().
    out.Le<std::int64_t>(e.m_llAdjustment);
    out.Le<std::uint8_t>(e.CryptMethod());
    out.Le<std::uint64_t>(e.m_vecCarvedHeaps.size());
    if (!out.ok()) return SinkFailed();
    return WriteRecords(out, e.m_vecCarvedHeaps, DeepScanHit::kDiskSize,
                        [](const DeepScanHit& h, std::uint8_t* p) { h.Write(p); }, running);
}

WriteResult WriteIndex(const PstClass& e, Out& out, const std::function<bool()>& running) {
    // The index form copies the scan's block-record file, so it must still be open.
    if (!e.m_fileTemp.IsOpen())
        return Fail(WriteStatus::NoBlockRecordFile, "the scan's block-record file is not open");
    const std::string tempPath = e.m_fileTemp.Path().string();
    if (!PathFits(tempPath)) return Fail(WriteStatus::BadPath, "the block-record file's path does not fit");
    std::uint64_t length = 0;
    try {
        length = e.m_fileTemp.Length();
    } catch (const FileError& x) {
        return Fail(WriteStatus::ReadFailed, x.what());
    }
    // Records are whole: a torn last record could not be loaded again.
    if (length % BbtRecord::kDiskSize != 0)
        return Fail(WriteStatus::ReadFailed, "the block-record file does not hold whole records");
    // The path and the 64-bit length go before the image so the reader knows how many bytes
    // follow.
    if (!out.Path(tempPath) || !out.Le<std::uint64_t>(length)) return SinkFailed();

    // Capped at the file's length: an empty file gets an empty buffer and the loop never runs.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkBytes)));
    for (std::uint64_t pos = 0; pos < length;) {
        if (running && !running()) return StoppedResult();
        const auto cb = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - pos));
        try {
            if (e.m_fileTemp.ReadAt(pos, buf.data(), cb) != cb)
                return Fail(WriteStatus::ReadFailed, "the block-record file became shorter while it was read");
        } catch (const FileError& x) {
            return Fail(WriteStatus::ReadFailed, x.what());
        }
        if (!out.Bytes(buf.data(), cb)) return SinkFailed();
        pos += cb;
    }

    // After the image: adjustment, crypt byte, node count, the nodes, then the index count and its
    // entries.
    out.Le<std::int64_t>(e.m_llAdjustment);
    out.Le<std::uint8_t>(e.CryptMethod());
    out.Le<std::uint64_t>(e.m_vecNodes.size());
    if (!out.ok()) return SinkFailed();
    WriteResult r = WriteRecords(out, e.m_vecNodes, NodeRecord::kDiskSize,
                                 [](const NodeRecord& n, std::uint8_t* p) { n.Write(p); }, running);
    if (!r.ok()) return r;
    // The count precedes the entries so the reader can check it against the bytes left.
    if (!out.Le<std::uint64_t>(e.m_mapBlockIndex.size())) return SinkFailed();
    // The map is ordered: its entries go out in ascending key order.
    return WriteRecords(out, e.m_mapBlockIndex, kIndexEntrySize,
                        [](const auto& kv, std::uint8_t* p) {
                            // Each entry is 16 bytes: the key at 0 and the record number at 8,
                            // both as 64-bit values.
                            PutLe<std::uint64_t>(p, kv.first);
                            PutLe<std::uint64_t>(p + 8, kv.second);
                        },
                        running);
}

}  // namespace

WriteResult WriteHead(const Head& head, Sink& sink) {
    if (!PathFits(head.ostPath)) return Fail(WriteStatus::BadPath, "the OST file's path does not fit");
    Out out(sink);
    const Settings& s = head.settings;
    out.Path(head.ostPath);
    // Each of the six settings, the flags included, goes out as a 4-byte little-endian int32: 24
    // bytes in this order.
    for (std::int32_t v : {s.nFileType, s.nEncryptionType, s.bHandleAlignment, s.nRecoveryMode,
                           s.bNonEnglishChars, s.bEmlPlainTextBody})
        out.Le<std::int32_t>(v);
    return out.ok() ? WriteResult{} : SinkFailed();
}

WriteResult WriteEngine(const PstClass& e, std::int32_t nRecoveryMode, Sink& sink,
                        const std::function<bool()>& running) {
    Out out(sink);
    // The mailbox file's size comes first; any mode other than kModeDeep takes the index form.
    if (!out.Le<std::uint64_t>(e.m_llFileSize)) return SinkFailed();
    return nRecoveryMode == kModeDeep ? WriteDeep(e, out, running) : WriteIndex(e, out, running);
}

}  // namespace qv::snapshot
