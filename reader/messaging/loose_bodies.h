#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// The bodies of a message whose property heap is lost, found by their content among the
// large values its subnode list still holds: the heap named which subnode holds which
// property, so without it a value is known only by what it looks like. Compressed RTF
// carries its own signature; HTML opens with its markup; plain text is text that is not a
// block of transport headers, a display list or a list of message ids (which are text too,
// and often as large). Other texts (a named property's, say) cannot be told from a body by
// their content: the caller takes a kind only when one value alone has it.
#include <cstddef>
#include <cstdint>

namespace qv {

enum class LooseBodyKind : std::uint8_t { None, Plain, Html, Rtf };

// What one large value is, as a body, judged by its first cb bytes (its first data block
// is enough: a few thousand characters at most are looked at) and its whole size cbTotal.
// bUnicodeText: the file keeps texts in UTF-16 (a plain-text body is then UTF-16LE, else
// 8-bit text).
LooseBodyKind LooseBodyKindOf(const std::uint8_t* p, std::size_t cb, std::uint64_t cbTotal, bool bUnicodeText);

}  // namespace qv
