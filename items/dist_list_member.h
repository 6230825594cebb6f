#pragma once
// One member of a distribution list, kept by value in the engine's member vector.
#include <string>

namespace qv {

struct DistListMember {
    std::u16string strDisplayName;
    std::u16string strAddressType;
    std::u16string strEmailAddress;
    std::u16string strLabel;
};

}  // namespace qv
