#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Which address stands for the sender of an item. An Exchange sender (address type "EX")
// is stored with an X.500 path ("/O=ORG/OU=SITE/CN=RECIPIENTS/CN=NAME") that tells a
// reader nothing; Exchange keeps the SMTP form beside it, 0x5D01 for the sending user's
// address (0x0C1F) and 0x5D02 for the one sent for (0x0065). The item lists, the search
// and the saved files show the sender by this one rule, so they name the same address.
#include <string_view>

namespace qv {

// "EX" in any case of the letters.
bool IsExchangeAddressType(std::u16string_view type);

// One of the two sender addresses with its type and SMTP form, and the other one's
// address and SMTP form (empty views where nothing is stored).
struct SenderAddressParts {
    std::u16string_view type;
    std::u16string_view address;
    std::u16string_view smtp;
    std::u16string_view otherAddress;
    std::u16string_view otherSmtp;
};

// The address to show: the stored one, unless it is an Exchange address whose SMTP form
// is stored (its own, else the other's when the other address is this very one).
std::u16string_view ShownSenderAddress(const SenderAddressParts& parts);

}  // namespace qv
