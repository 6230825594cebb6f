#pragma once
// A Compound File Binary file (the container of .msg files) from a tree of storages and
// streams, held in memory or read as the file is written (sources): version 3, 512-byte sectors, streams under 4096 bytes in the
// mini stream. The layout is computed in one pass and the file written in order; nothing
// is shared between calls, so files may be built on many threads at once. The same tree always gives the same bytes (no time stamps, a fixed order).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::msg {

// A stream whose bytes are not held but read while the file is written, in order, in
// pieces: its size must be known before (the layout places everything by it).
struct CfbSource {
    std::uint64_t cb = 0;  // the size it is laid out with
    // Hands the bytes to fnPiece in order; false when they could not all be had. Bytes
    // other than cb in number fail the file's write (see CfbFile::WriteTo).
    std::function<bool(const std::function<bool(std::string_view)>& fnPiece)> fnRead;
};

struct CfbStorage {
    std::array<std::uint8_t, 16> clsid{};  // all zero: none
    // Names are UTF-8, at most 31 UTF-16 characters, without '/', '\\', ':', '!' or NUL,
    // unique within a storage regardless of case (streams and storages together).
    std::map<std::string, std::string> streams;
    std::map<std::string, CfbStorage> storages;
    // Streams of 4096 bytes and more read while the file is written (smaller ones are held
    // in streams); their names share the rule above with the others'.
    std::map<std::string, CfbSource> sources;
};

// A tree laid out as a file: everything up to the large streams made, the large streams
// (4096 bytes and more) still those of the tree, held or read as they are written (its
// sources), which must outlive it. Written in file
// order, so that a large stream goes from the tree to its destination without a second
// copy of it in one buffer of the whole file.
class CfbFile {
public:
    // nullopt when the tree cannot be written as a valid file (a bad or too long name, two
    // names differing only in case, a stream over 2 GiB, a source under 4096 bytes or
    // without its function).
    static std::optional<CfbFile> Lay(const CfbStorage& root);
    std::uint64_t Size() const { return m_cbSize; }
    // Hands the file's bytes to fnWrite in order, in pieces; false as soon as it refuses one,
    // or when a source fails or brings other than its size in bytes (FailedSource then
    // names it: what was written is no valid file, and must be dropped).
    bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const;
    // The source that failed the last WriteTo; null when none did.
    const CfbSource* FailedSource() const { return m_pFailedSource; }
    // The file's bytes gathered in one buffer (for those that need the whole file at once);
    // nullopt where WriteTo fails.
    std::optional<std::string> Bytes() const;

private:
    std::string m_head;
    // The large streams in file order: held bytes, or a source read while writing.
    struct Large {
        const std::string* pBytes = nullptr;
        const CfbSource* pSource = nullptr;
    };
    std::vector<Large> m_vecLarge;
    mutable const CfbSource* m_pFailedSource = nullptr;
    std::uint64_t m_cbSize = 0;
};

// The file's bytes in one buffer; nullopt where CfbFile::Lay gives none.
std::optional<std::string> WriteCompoundFile(const CfbStorage& root);

}  // namespace qv::msg
