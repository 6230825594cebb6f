#pragma once
// A Compound File Binary file (the container of .msg files) from a tree of storages and
// streams held in memory: version 3, 512-byte sectors, streams under 4096 bytes in the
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

struct CfbStorage {
    std::array<std::uint8_t, 16> clsid{};  // all zero: none
    // Names are UTF-8, at most 31 UTF-16 characters, without '/', '\\', ':', '!' or NUL,
    // unique within a storage regardless of case (streams and storages together).
    std::map<std::string, std::string> streams;
    std::map<std::string, CfbStorage> storages;
};

// A tree laid out as a file: everything up to the large streams made, the large streams
// (4096 bytes and more) still those of the tree, which must outlive it. Written in file
// order, so that a large stream goes from the tree to its destination without a second
// copy of it in one buffer of the whole file.
class CfbFile {
public:
    // nullopt when the tree cannot be written as a valid file (a bad or too long name, two
    // names differing only in case, a stream over 2 GiB).
    static std::optional<CfbFile> Lay(const CfbStorage& root);
    std::uint64_t Size() const { return m_cbSize; }
    // Hands the file's bytes to fnWrite in order, in pieces; false as soon as it refuses one.
    bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const;
    // The file's bytes gathered in one buffer (for those that need the whole file at once).
    std::string Bytes() const;

private:
    std::string m_head;
    std::vector<const std::string*> m_vecLarge;
    std::uint64_t m_cbSize = 0;
};

// The file's bytes in one buffer; nullopt where CfbFile::Lay gives none.
std::optional<std::string> WriteCompoundFile(const CfbStorage& root);

}  // namespace qv::msg
