#pragma once
// Room reader/ndb/: file and header, variant detection, B-trees, blocks.
// Whether the file ends before the end its own header records: a copy cut short (an
// interrupted download or copy, a full disk) loses the pages and blocks that lay past the
// cut, and a scan of it must say so rather than report the part it read as the whole.
#include <cstdint>

namespace qv {

class File;

// Bytes missing from the end of the file: the end the header records (ibFileEof, and the
// last allocation map page ibAMapLast with the page it is) less the file's length len.
// The header is read where the shift llAdjustment puts it and only believed when its
// partial CRC (which covers both fields) matches; 0 when it does not, when there is no
// header, and when the file is as long as the header says or longer.
std::uint64_t MissingBytesAtEnd(const File& f, std::uint64_t len, std::int64_t llAdjustment);

}  // namespace qv
