// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/sender_address.h"

namespace qv {

bool IsExchangeAddressType(std::u16string_view type) {
    return type.size() == 2 && (type[0] | 0x20) == u'e' && (type[1] | 0x20) == u'x';
}

std::u16string_view ShownSenderAddress(const SenderAddressParts& parts) {
    if (!IsExchangeAddressType(parts.type)) return parts.address;
    if (!parts.smtp.empty()) return parts.smtp;
    if (!parts.otherSmtp.empty() && parts.otherAddress == parts.address) return parts.otherSmtp;
    return parts.address;
}

}  // namespace qv
