#pragma once
// Room reader/snapshot/: the recovery snapshot file: its reader, writer and the restore of an engine.
// Reading a recovery snapshot: every field is read once, in order, and checked before it
// is used, into a Content that nothing else sees until the whole file has passed. A file
// that fails any check is refused as a whole, with the reason in words for the log.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "reader/snapshot/snapshot_format.h"

namespace qv {
class File;
}

namespace qv::snapshot {

// Where the snapshot's bytes come from: an open file or a buffer.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly cb bytes at off; false when they cannot all be read.
    virtual bool Read(std::uint64_t off, void* p, std::size_t cb) const = 0;
};

class FileSource : public Source {
public:
    explicit FileSource(const File& file);
    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t off, void* p, std::size_t cb) const override;

private:
    const File& m_file;
    std::uint64_t m_size;
};

class MemorySource : public Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    bool Read(std::uint64_t off, void* p, std::size_t cb) const override;

private:
    std::span<const std::uint8_t> m_bytes;
};

struct ParseResult {
    std::optional<Content> content;  // empty when refused
    std::string reason;              // why it was refused
    // The file has no magic, so the head stands for one: a file too short for the first
    // path's length, or a path length or a setting that no snapshot holds, means the file
    // is some other file, not a damaged snapshot.
    bool notSnapshot = false;
    bool ok() const { return content.has_value(); }
};

// Reads and checks the whole snapshot. Refused: the file ends early or runs on after its
// last table; a path length outside 1..4096; a setting outside its values; a count that
// the bytes left cannot hold; an image length that is not a whole number of 24-byte
// records; an adjustment factor farther from 0 than the mailbox file is long; a
// block-index record number outside the image (the sentinel key excepted); no
// dummy record 0; a node link outside the table, a node linked as child or sibling twice,
// or links that loop; a hit outside the mailbox file or longer than 65,535 bytes. Throws
// nothing but std::bad_alloc.
ParseResult Parse(const Source& source);

}  // namespace qv::snapshot
