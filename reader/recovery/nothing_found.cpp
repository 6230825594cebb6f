// Room reader/recovery/: the recovery scans: page scan, missing blocks, Deep carving.
#include "reader/recovery/nothing_found.h"

#include <new>

#include "platform/byte_reader.h"
#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/recovery/layout_detect.h"

namespace qv {

namespace {

bool MagicAt(const File& f, std::uint64_t len, std::uint64_t at) {
    std::uint8_t b[4] = {};
    // False when fewer than four bytes remain past at or the read comes up short, so a truncated
    // file never matches.
    if (at >= len || len - at < sizeof b || f.ReadAt(at, b, sizeof b) != sizeof b) return false;
    return ByteReader(b, sizeof b).U32(0).value_or(0) == kHeaderMagic;
}

}  // namespace

void NoteNothingFound(PstClass& e) {
    e.m_scanFacts.bNothingFound = true;
    bool bMailbox = false;
    // A read error or allocation failure leaves bMailbox false, so the file is then noted as
    // holding no mailbox data.
    try {
        const File& f = e.m_fileOst;
        const std::uint64_t len = f.Length();
        // Short-circuits: the costlier page-layout detection runs only when no header magic is
        // found at the start or at the positive shift.
        bMailbox = MagicAt(f, len, 0) ||
                   (e.m_llAdjustment > 0 && MagicAt(f, len, static_cast<std::uint64_t>(e.m_llAdjustment))) ||
                   DetectFromPages(f, len).has_value();
    } catch (const FileError&) {
    } catch (const std::bad_alloc&) {
    }
    e.m_scanFacts.bNoMailboxData = !bMailbox;
}

}  // namespace qv
