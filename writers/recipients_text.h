#pragma once
// The recipients of a message as the values of its To, CC and BCC header fields, from the
// rows of its recipient table. Shared by the writers that put recipients into a header.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/messaging/recipient_table.h"
#include "writers/eml_text.h"

namespace qv::eml {

// One recipient: "name <addr-spec>" (the name an RFC 2047 word where it needs one), the
// address alone in angle brackets when there is no name. A recipient without an address
// whose name is an addr-spec, alone or in quotes ('a@b.c', "a@b.c"), is that address, bare
// ("a@b.c"); one whose name holds one address beside the rest (AddressInName) is that
// address under the rest; any other name without an
// address becomes the empty group "name:;", kept without inventing an address. An
// address that is no addr-spec (X.500) is kept whole as AddrSpecValue writes it. Empty
// when the row holds neither name nor address.
std::string RecipientValue(std::u16string_view name, std::u16string_view address,
                           const TextMode& mode);

// The address an entry of a display list (or a name) is, without the blanks and the
// quotes (' or ") around it: mail programs show a recipient typed as an address and never
// resolved as 'a@b.c'. Empty when it is no addr-spec.
std::u16string AddressOfName(std::u16string_view name);

// A name that holds one address: the address, and the rest as the name (empty when
// nothing else is there, quotes around it removed).
struct NameAndAddress {
    std::u16string name, address;
};

// The address a recipient's name holds when it has no address of its own: the whole name
// as AddressOfName takes it ('a@b.c'), or the one address inside it, in parentheses, in
// angle brackets or as a word beside the name ("Ann Lee (a@b.c)", "Ann Lee <a@b.c>",
// "a@b.c Ann"), the same address more than once counting as one. nullopt when the name
// holds no address, several, or an '@' outside its address.
std::optional<NameAndAddress> AddressInName(std::u16string_view name);

// The entries of a display list (0x0E04, 0x0E03, 0x0E02: the item's recipients as text,
// beside its recipient table), trimmed, in order. Entries are separated by ';'; a ','
// separates them too where one of the parts it separates is an address ("a@b.c, Ann"),
// but not inside a name ("Razzaq, Saqib").
std::vector<std::u16string> SplitDisplayList(std::u16string_view list);

// The To, CC or BCC value of a display list, for an item whose recipient table cannot be
// read: each entry as RecipientValue writes a name without an address (an address as
// itself); empty when the list holds no entry.
std::string DisplayListValue(std::u16string_view list, const TextMode& mode);

// The recipients of one kind in table order, joined by ", "; empty when there are none.
std::string RecipientListValue(const std::vector<RecipientRow>& rows, RecipientKind kind,
                               const TextMode& mode);

}  // namespace qv::eml
