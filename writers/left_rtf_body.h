#pragma once
// The body part's text of an item kept only as RTF, when its compressed RTF was left in the
// file (qv::PstClass::m_bLeaveLargeBodies): the blocks decompressed, read as RTF and made
// UTF-8 piece by piece, never held whole, into the same text as rtf::ReadRtfBody gives of a
// held copy.
#include <cstdint>
#include <functional>
#include <optional>

#include "reader/messaging/rtf_decompress.h"

namespace qv {
class PstClass;
}

namespace qv::wr {

// What the text is, read once through.
struct LeftRtfBodyText {
    bool bHtml = false;                 // the HTML the RTF wraps, else its plain text
    const char* pszEncoding = nullptr;  // eml::TextTransferEncoding of the whole text
    std::uint64_t cbUtf8 = 0;           // 0: the RTF gives no text
};

// The value (bid, cb bytes, its header's plan) read through once; nullopt when its blocks
// do not read whole or it does not start like RTF (the text must then be had another way).
// codePage: as for rtf::ReadRtfBody.
std::optional<LeftRtfBodyText> ScanLeftRtfBody(PstClass& e, std::uint64_t bid, std::uint64_t cb,
                                               const RtfDecoder::Plan& plan, unsigned codePage);

// A part's content source (CMimeBody::SetContentSource) of the text; false when the blocks
// do not read whole.
std::function<bool(const std::function<bool(const char*, std::size_t)>&)> LeftRtfBodySource(
    PstClass& e, std::uint64_t bid, std::uint64_t cb, const RtfDecoder::Plan& plan, unsigned codePage);

}  // namespace qv::wr
