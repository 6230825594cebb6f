#pragma once
// The item-list fields of one message, as the grid and the search show them.
#include <cstdint>
#include <string>

namespace qv {

struct MessageSummary {
    std::u16string m_strTo;
    std::u16string m_strFrom;
    std::u16string m_strSubject;
    std::uint8_t m_bHasAttachments = 0;
    std::u16string m_strMessageClass;
    std::u16string m_strImportance;
    std::u16string m_strCreationTime;
    std::u16string m_strModificationTime;
    std::u16string m_strDeliveryTime;
    std::u16string m_strSubmitTime;
    std::u16string m_strFlags;
};

}  // namespace qv
