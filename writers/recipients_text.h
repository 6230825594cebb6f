#pragma once
// The recipients of a message as the values of its To, CC and BCC header fields, from the
// rows of its recipient table. Shared by the writers that put recipients into a header.
#include <string>
#include <string_view>
#include <vector>

#include "reader/messaging/recipient_table.h"
#include "writers/eml_text.h"

namespace qv::eml {

// One recipient: "name <addr-spec>" (the name an RFC 2047 word where it needs one), the
// address alone in angle brackets when there is no name. A recipient without an address
// whose name is an addr-spec, alone or in single quotes ('a@b.c'), is that address, bare
// ("a@b.c"); any other name without an
// address becomes the empty group "name:;", kept without inventing an address. An
// address that is no addr-spec (X.500) is kept whole as AddrSpecValue writes it. Empty
// when the row holds neither name nor address.
std::string RecipientValue(std::u16string_view name, std::u16string_view address,
                           const TextMode& mode);

// The recipients of one kind in table order, joined by ", "; empty when there are none.
std::string RecipientListValue(const std::vector<RecipientRow>& rows, RecipientKind kind,
                               const TextMode& mode);

}  // namespace qv::eml
