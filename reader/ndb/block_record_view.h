#pragma once
// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
// A read-only shared mapping of the block-record file. A block lookup reads its 24-byte
// record from here instead of making one positioned read of the file per lookup; writes
// through the file stay visible, since the mapping and the writes share the page cache.
// The view follows the file: it maps again when the file was reopened, truncated or has
// grown well past it, and a record it does not cover is read from the file as before. A
// small file is copied instead of mapped, and a large one is not mapped at all: every page
// a lookup touches stays mapped into the process, and the kernel maps whole runs of the
// page cache around each fault (a large folio at a time), so a few thousand lookups spread
// over a large file's records made it resident as a whole; letting the pages go again
// every few lookups cost more than the positioned reads it saved.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "reader/disk/records.h"

namespace qv {

class BlockRecordView {
public:
    // Record files up to cbKeptWhole bytes are mapped and stay so: their pages cost at most
    // that much memory. Larger ones are read with positioned reads.
    static constexpr std::size_t kKeptWhole = std::size_t{32} << 20;
    // Record files smaller than cbMinMapped are not mapped: a mapping costs a page fault per
    // page and, when it goes, an interruption of every processor the process ran on. Such a
    // file is copied whole instead once kCopyAfter lookups in a row went to the file, and
    // the copy serves lookups until the file is written to again.
    static constexpr std::size_t kMinMapped = std::size_t{64} << 10;
    explicit BlockRecordView(std::size_t cbKeptWhole = kKeptWhole, std::size_t cbMinMapped = kMinMapped)
        : m_cbKeptWhole(cbKeptWhole), m_cbMinMapped(cbMinMapped) {}
    ~BlockRecordView() { Unmap(); }
    BlockRecordView(const BlockRecordView&) = delete;
    BlockRecordView& operator=(const BlockRecordView&) = delete;

    // Brings the view up to date with the file before record n (1-based) is looked up.
    // Never throws: a file that cannot be measured or mapped leaves the view empty. With
    // bNow a small file is copied at once: readers on other threads are about to use the
    // view, and a copy taken later would change it under them.
    void Follow(const File& file, std::int64_t n, bool bNow = false);
    // Record n from the view; nullopt when the view does not cover it or shows another
    // state of the file. Safe to call from several threads while nobody calls Follow.
    std::optional<BbtRecord> Record(const File& file, std::int64_t n) const;
    void Unmap();

    static constexpr std::uint32_t kCopyAfter = 8;

private:
    void FollowSmall(const File& file, std::int64_t n, bool bNow);
    bool CopyShows(const File& file) const {
        return m_copyGeneration == file.Generation() && m_copyWrites == file.Writes();
    }

    std::size_t m_cbKeptWhole;
    std::size_t m_cbMinMapped;
    const std::uint8_t* m_p = nullptr;
    std::size_t m_cb = 0;
    std::uint64_t m_nGeneration = 0;
    // The copy of a small file, as it was at (generation, writes).
    std::vector<std::uint8_t> m_copy;
    std::uint64_t m_copyGeneration = 0;
    std::uint64_t m_copyWrites = 0;
    std::uint32_t m_cFileLookups = 0;  // lookups that went to the file since the last copy
    // The file was found larger than cbKeptWhole at this generation: read, not mapped.
    bool m_bLarge = false;
    std::uint64_t m_nLargeGeneration = 0;
};

}  // namespace qv
