/*
 * Writes the card once through both scans, stopping as soon as the delimiter scan holds too many;
 * a failed write or that overflow gives nullopt.
 */
#include "writers/card_scan.h"

#include <string_view>

#include "writers/card_text.h"

namespace qv::wr {

std::optional<CardScan> ScanComposedCard(const ComposedCard& card) {
    CardScan scan;
    const bool bWritten = card.WriteTo([&scan](std::string_view piece) {
        scan.text.Add(piece);
        scan.bytes.Add(piece);
        return !scan.bytes.TooManyDelimiters();
    });
    if (!bWritten || scan.bytes.TooManyDelimiters()) return std::nullopt;
    return scan;
}

}  // namespace qv::wr
