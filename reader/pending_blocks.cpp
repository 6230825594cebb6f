// Placeholders for the block layer until it lands: every lookup finds nothing.
#include <cstdlib>

#include "reader/PstClass.h"

namespace qv {

BlockRecord* PstClass::FindDataBlock(std::uint64_t) { return nullptr; }
BlockRecord* PstClass::FindSubnodeBlock(std::uint64_t) { return nullptr; }
std::uint64_t PstClass::ReadBlock(std::uint64_t, std::uint8_t**) { return 0; }
BlockRecord* PstClass::FindSubnode(SubnodeEntry*, std::uint64_t) { return nullptr; }
std::uint64_t PstClass::ReadSubnodeData(std::uint64_t, SubnodeEntry*, std::uint8_t**) { return 0; }
int PstClass::FreeSubnodeList(SubnodeEntry*) { return 1; }
std::optional<std::vector<std::uint8_t>> PstClass::ReadBlockBytes(const BlockRecord&, bool) {
    return std::nullopt;
}

}  // namespace qv
