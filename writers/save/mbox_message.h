#pragma once
// One message of an mbox file, made on a reading thread for the saving thread to append:
// its separator line and its text quoted as the text is made, held in memory while small,
// else in a temporary file of the folder, so a large message is never held whole.
#include <cstddef>
#include <string>
#include <string_view>

#include "writers/save/item_encoder.h"
#include "writers/save/out_dir.h"

namespace qv::save {

// Past this size a quoted message goes to a temporary file.
inline constexpr std::size_t kMboxHeldBytes = 8u << 20;

struct QuotedMboxMessage {
    std::string held;  // the separator line and the quoted text, when small
    CTempFile file;    // else their file in the folder
};

// The message of enc after its separator line into *pOut. Ok, or the status of the
// write of its temporary file that failed (Failed too when its text could not be made
// whole); nothing is kept then.
WriteStatus QuoteMboxMessage(const EncodedItem& enc, std::string_view separator, const COutDir& dir,
                             QuotedMboxMessage* pOut);

// Its bytes to fnPiece in order; false when one was refused or its file could not be read.
bool WriteQuotedMboxMessage(const QuotedMboxMessage& m, const COutDir& dir, const COutDir::PieceFn& fnPiece);

}  // namespace qv::save
