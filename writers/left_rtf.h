#pragma once
// A compressed RTF that the item's read left in the file (qv::PstClass::m_bLeaveLargeBodies)
// made into the text of the "rtf-body.rtf" part while the part is written: its blocks are
// read in order and decompressed piece by piece, never held whole, into the same text as
// PstClass::DecompressRtf gives of a held copy.
#include <cstdint>
#include <functional>
#include <optional>

#include "reader/messaging/rtf_decompress.h"

namespace qv {
class PstClass;
}

namespace qv::wr {

// What a first look at the value (bid, cb bytes) finds: no text at all (the header refuses
// it), a text that a source can give, or one to be had from a held copy (its first blocks
// do not read, or it gives no byte).
struct LeftRtfLook {
    enum class Kind { NoText, Source, Hold };
    Kind kind = Kind::Hold;
    RtfDecoder::Plan plan;
};
LeftRtfLook LookAtLeftRtf(PstClass& e, std::uint64_t bid, std::uint64_t cb);

// A part's content source (CMimeBody::SetContentSource) of the text; false when the
// blocks do not bring the value's cb bytes.
std::function<bool(const std::function<bool(const char*, std::size_t)>&)> LeftRtfSource(PstClass& e,
                                                                                         std::uint64_t bid,
                                                                                         std::uint64_t cb,
                                                                                         const RtfDecoder::Plan& plan);

}  // namespace qv::wr
