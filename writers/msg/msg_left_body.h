#pragma once
// A large body that the item's read left in the file (qv::PstClass::m_bLeaveLargeBodies)
// as a .msg stream read from its blocks while the file is written: the same bytes as the
// property made of a held copy (plain text as UTF-16LE up to its first zero character, an
// ANSI file's 8-bit text converted; HTML up to its first zero byte), never held whole.
#include <cstdint>
#include <optional>

#include "writers/msg/cfb_writer.h"

namespace qv {
class PstClass;
}

namespace qv::msg {

struct LeftBodyForm {
    enum class Kind { Utf16Text, AnsiText, Bytes };
    Kind kind = Kind::Utf16Text;
    unsigned codePage = 0;  // AnsiText: the code page its bytes decode in
};

// The body's stream as a source, its size learnt by a first read through every block of
// it (bid, cb bytes). nullopt when it is to be held instead: the blocks do not read whole,
// or the text is too short for a source.
// The source fails when its blocks then bring other than that size.
std::optional<CfbSource> LeftBodyStream(PstClass& e, std::uint64_t bid, std::uint64_t cb, LeftBodyForm form);

// A value left in the file as its bytes (the compressed RTF), laid out by its size (cb)
// with no read ahead: the source fails when its blocks then bring other than that.
CfbSource LeftValueStream(PstClass& e, std::uint64_t bid, std::uint64_t cb);

}  // namespace qv::msg
