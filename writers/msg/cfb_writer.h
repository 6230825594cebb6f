#pragma once
// A Compound File Binary file (the container of .msg files) from a tree of storages and
// streams held in memory: version 3, 512-byte sectors, streams under 4096 bytes in the
// mini stream. The layout is computed in one pass and the file built in one buffer of its
// final size; nothing is shared between calls, so files may be built on many threads at
// once. The same tree always gives the same bytes (no time stamps, a fixed order).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qv::msg {

struct CfbStorage {
    std::array<std::uint8_t, 16> clsid{};  // all zero: none
    // Names are UTF-8, at most 31 UTF-16 characters, without '/', '\\', ':', '!' or NUL,
    // unique within a storage regardless of case (streams and storages together).
    std::map<std::string, std::string> streams;
    std::map<std::string, CfbStorage> storages;
};

// The file's bytes; nullopt when the tree cannot be written as a valid file (a bad or
// too long name, two names differing only in case, a stream over 2 GiB).
std::optional<std::string> WriteCompoundFile(const CfbStorage& root);

}  // namespace qv::msg
