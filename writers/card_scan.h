#pragma once
// A contact's card or an event written as a part of the item's own message while the
// message is written, its large text made from the file rather than held: what the part's
// header and the message's boundary need to know of the card's bytes (the transfer
// encoding a text part takes, its size, the delimiter lines it could clash with) comes
// from one write of it that keeps none of it.
#include <optional>

#include "writers/eml_text.h"
#include "writers/nested_eml.h"

namespace qv::wr {

struct ComposedCard;

struct CardScan {
    eml::TextEncodingScan text;   // the encoding a text/x-vcard part takes
    NestedMessageScan bytes;      // its size and the delimiters it holds
};

// The card written once into the scans; nullopt when it cannot be written (its text's
// blocks unreadable) or holds too many possible delimiters to keep.
std::optional<CardScan> ScanComposedCard(const ComposedCard& card);

}  // namespace qv::wr
