#pragma once
// The engine for ANSI files (32-bit ids, 12-byte page and block trailers). It replaces
// every operation but SaveAsEml; the logic is shared with the Unicode engine through
// layout traits, so each replacement is a thin forward.
#include "reader/PstClass.h"

namespace qv {

class Pst32Class : public PstClass {
public:
    Pst32Class() = default;
};

}  // namespace qv
