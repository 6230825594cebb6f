// Operations whose layers are not built yet answer their failure value.
#include "reader/PstClass.h"

namespace qv {

int PstClass::ScanAllPages(std::uint8_t) { return 1; }
int PstClass::ScanForMissingBlocks() { return 1; }

}  // namespace qv
