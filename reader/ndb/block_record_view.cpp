// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
#include "reader/ndb/block_record_view.h"

#include <sys/mman.h>

#include <limits>

namespace qv {
namespace {

bool Covers(std::size_t cb, std::int64_t n) {
    return n >= 1 && static_cast<std::uint64_t>(n) <= cb / BbtRecord::kDiskSize;
}

}  // namespace

void BlockRecordView::Unmap() {
    m_copy.clear();
    if (m_p) ::munmap(const_cast<std::uint8_t*>(m_p), m_cb);
    m_p = nullptr;
    m_cb = 0;
}

void BlockRecordView::Follow(const File& file, std::int64_t n, bool bNow) {
    if (m_p && m_nGeneration != file.Generation()) Unmap();
    if (Covers(m_cb, n) || !file.IsOpen() || n < 1) return;
    // A file too large to map stays so until it is opened again or cut: it never shrinks
    // otherwise, and its length need not be asked for again at every lookup.
    if (m_bLarge && m_nLargeGeneration == file.Generation()) return;
    // A record within the first cbMinMapped bytes comes from the copy of a small file, or
    // from the file until a later one beyond them asks for the mapping.
    if (static_cast<std::uint64_t>(n) * BbtRecord::kDiskSize < m_cbMinMapped) {
        FollowSmall(file, n, bNow);
        return;
    }
    std::uint64_t len = 0;
    try {
        len = file.Length();
    } catch (const FileError&) {
        return;
    }
    if (len > std::numeric_limits<std::size_t>::max() || !Covers(static_cast<std::size_t>(len), n) ||
        len < m_cbMinMapped)
        return;
    if (len > m_cbKeptWhole) {
        Unmap();
        m_bLarge = true;
        m_nLargeGeneration = file.Generation();
        return;
    }
    // Records appended one by one after the mapping are read from the file until the
    // file has grown by half: mapping again for each would cost more than it saves.
    if (m_p && len < m_cb + m_cb / 2) return;
    Unmap();
    void* p = ::mmap(nullptr, static_cast<std::size_t>(len), PROT_READ, MAP_SHARED, file.Descriptor(), 0);
    if (p == MAP_FAILED) return;
    m_p = static_cast<const std::uint8_t*>(p);
    m_cb = static_cast<std::size_t>(len);
    m_nGeneration = file.Generation();
}

void BlockRecordView::FollowSmall(const File& file, std::int64_t n, bool bNow) {
    if (CopyShows(file) && Covers(m_copy.size(), n)) return;
    if (++m_cFileLookups < kCopyAfter && !bNow) return;
    m_cFileLookups = 0;
    m_copy.clear();
    try {
        const std::uint64_t len = file.Length();
        if (len >= m_cbMinMapped) return;  // grown: the mapping will serve it
        // Stamped before the read: a write meanwhile makes the copy stale at once.
        m_copyGeneration = file.Generation();
        m_copyWrites = file.Writes();
        m_copy.resize(static_cast<std::size_t>(len - len % BbtRecord::kDiskSize));
        if (file.ReadAt(0, m_copy.data(), m_copy.size()) != m_copy.size()) m_copy.clear();
    } catch (const FileError&) {
        m_copy.clear();
    }
}

std::optional<BbtRecord> BlockRecordView::Record(const File& file, std::int64_t n) const {
    if (!m_p && !m_copy.empty() && CopyShows(file) && Covers(m_copy.size(), n)) {
        const std::size_t off = static_cast<std::size_t>(n - 1) * BbtRecord::kDiskSize;
        return BbtRecord::Read(ByteReader(m_copy.data() + off, BbtRecord::kDiskSize));
    }
    if (!m_p || m_nGeneration != file.Generation() || !Covers(m_cb, n)) return std::nullopt;
    const std::size_t off = static_cast<std::size_t>(n - 1) * BbtRecord::kDiskSize;
    return BbtRecord::Read(ByteReader(m_p + off, BbtRecord::kDiskSize));
}

}  // namespace qv
