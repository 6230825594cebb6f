/*
 * Builds display names for an item's damage from its record alone, never from the file. The names
 * come from three places: the nDamagedParts bits, the bDamaged flag on each attachment in the
 * pAttachments chain, and cAttachmentsUnread. HasDamagedParts checks the same three places.
 * DamagedPartNames lists bit names in kParts order, then damaged attachments in chain order, then
 * the unread count. DamagedPartsText joins that list with commas.
 */
#include "items/damaged_parts.h"

#include <cstring>

#include "platform/text.h"

namespace qv {
namespace {

std::u16string Utf16Z(const std::uint8_t* p) {
    if (!p) return {};
    // Counts 16-bit units up to the first unit whose two bytes are both zero, so p must contain
    // such a unit.
    std::size_t n = 0;
    while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
    return text::FromUtf16Le(p, 2 * n);
}

std::string AttachmentLabel(const AttachmentRecord& a, std::size_t nIndex) {
    std::u16string name = Utf16Z(a.pLongFileName);
    if (name.empty()) name = Utf16Z(a.pFileName);
    // For example, the third attachment with no stored name becomes "attachment 3".
    if (name.empty()) return "attachment " + std::to_string(nIndex);
    return "attachment \"" + text::ToUtf8(name) + "\"";
}

}  // namespace

bool HasDamagedParts(const MessageRecord& msg) {
    if (msg.nDamagedParts != 0 || msg.cAttachmentsUnread != 0) return true;
    for (const AttachmentRecord* a = msg.pAttachments; a; a = a->pNext)
        if (a->bDamaged) return true;
    return false;
}

std::vector<std::string> DamagedPartNames(const MessageRecord& msg) {
    static constexpr struct {
        std::uint32_t bit;
        const char* name;
    } kParts[] = {
        {DAMAGED_PROPERTIES_LOST, "properties lost"},
        {DAMAGED_PROPERTIES, "properties"},
        {DAMAGED_CONTENTS_TABLE, "folder's contents table"},
        {DAMAGED_PLAIN_BODY, "plain-text body"},
        {DAMAGED_HTML_BODY, "HTML body"},
        {DAMAGED_RTF_BODY, "RTF body"},
        {DAMAGED_RECIPIENTS, "recipient table"},
        {DAMAGED_ATTACHMENT_TABLE, "attachment table"},
        {DAMAGED_SUBNODES, "subnode list"},
        {DAMAGED_NAMED_FIELDS, "named fields"},
    };
    std::vector<std::string> names;
    // Properties lost says more than properties damaged (a value of the lost heap read from
    // a damaged subnode): one name for the one part.
    std::uint32_t nParts = msg.nDamagedParts;
    // When both bits are set, for example, only "properties lost" is listed.
    if (nParts & DAMAGED_PROPERTIES_LOST) nParts &= ~std::uint32_t{DAMAGED_PROPERTIES};
    for (const auto& part : kParts)
        if (nParts & part.bit) names.emplace_back(part.name);
    std::size_t nIndex = 1;
    // nIndex advances for every attachment, damaged or not, so each label gives the attachment's
    // position in the chain.
    for (const AttachmentRecord* a = msg.pAttachments; a; a = a->pNext, ++nIndex)
        if (a->bDamaged) names.push_back(AttachmentLabel(*a, nIndex));
    if (msg.cAttachmentsUnread == 1)
        names.emplace_back("1 attachment unreadable");
    else if (msg.cAttachmentsUnread > 1)
        names.push_back(std::to_string(msg.cAttachmentsUnread) + " attachments unreadable");
    return names;
}

std::string DamagedPartsText(const MessageRecord& msg) {
    std::string out;
    for (const std::string& name : DamagedPartNames(msg)) {
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace qv
