#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// The bodies of a message whose property heap is lost, found by their content among the
// large values its subnode list still holds: the heap named which subnode holds which
// property, so without it a value is known only by what it looks like. Compressed RTF
// carries its own signature; HTML opens with its markup; plain text is text that is not a
// block of transport headers (which is text too, and often as large).
#include <cstddef>
#include <cstdint>

namespace qv {

enum class LooseBodyKind : std::uint8_t { None, Plain, Html, Rtf };

// What the bytes of one large value are, as a body. bUnicodeText: the file keeps texts in
// UTF-16 (a plain-text body is then UTF-16LE, else 8-bit text).
LooseBodyKind LooseBodyKindOf(const std::uint8_t* p, std::size_t cb, bool bUnicodeText);

}  // namespace qv
