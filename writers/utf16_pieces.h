#pragma once
// UTF-16LE text handed over in pieces, made into UTF-8 straight from its bytes: a large
// body's text is converted as its blocks are read, with no copy of it in units first.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::wr {

// Appends the UTF-8 of nUnits UTF-16LE units at p to out, up to the first zero unit, in
// the bytes text::AppendUtf8 gives: a surrogate pair as one character, a surrogate
// without its partner as U+FFFD. high: in, a high surrogate that ended the previous piece
// (0 for none), to pair with this piece's first unit; out, a high surrogate that ends
// this piece, left unwritten for the next (never one before a zero unit). Answers the
// units before the zero unit, nUnits when there is none.
std::size_t AppendUtf16LeAsUtf8(const std::uint8_t* p, std::size_t nUnits, char16_t& high, std::string& out);

}  // namespace qv::wr
