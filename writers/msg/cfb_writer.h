#pragma once
// A Compound File Binary file (the container of .msg files) from a tree of storages and
// streams held in memory, written through libgsf's OLE2 writer. Names sort the same way
// every time, so the same tree gives the same bytes.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qv::msg {

struct CfbStorage {
    std::array<std::uint8_t, 16> clsid{};  // all zero: none
    std::map<std::string, std::string> streams;
    std::map<std::string, CfbStorage> storages;
};

// The file's bytes; nullopt when the library reports a failure.
std::optional<std::string> WriteCompoundFile(const CfbStorage& root);

}  // namespace qv::msg
