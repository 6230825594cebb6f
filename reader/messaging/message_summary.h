#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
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
    // 1 when the item's own properties were lost or failed their check, and the fields
    // were taken from the row its folder's contents table keeps of it: the item is read
    // in part.
    std::uint8_t m_bRebuilt = 0;
    // 1 for a folder's heap (it carries a folder's counts): Deep mode's list, which cannot
    // tell a carved heap's node, passes over it.
    std::uint8_t m_bFolder = 0;
    // 1 for a carved property context whose tree could not be found (its links broken and
    // not found again): it gives nothing, and Deep mode says so.
    std::uint8_t m_bTreeLost = 0;
};

// What a summary holds when the message could not be read: To "Unknown", From, Subject
// and class "unknown", every other field empty.
void SetSummaryFailureDefaults(MessageSummary& summary);

// The summary's texts of a FILETIME in local time ("2011-03-04 T 17:05:09"; "Invalid
// DateTime" when it cannot be converted), of PidTagMessageFlags ("Read,Attachment") and
// of PidTagImportance ("LOW", "Normal", "High"; empty for other values).
std::u16string SummaryTimeText(std::uint64_t ft);
std::u16string SummaryFlagsText(std::uint32_t flags);
std::u16string SummaryImportanceText(std::uint32_t importance);

}  // namespace qv
