/*
 * Runs one encoded item through the mbox quoting writer after its separator line. The quoted
 * output is kept in memory up to kMboxHeldBytes and moves to a temporary file in dir once it grows
 * past that. WriteQuotedMboxMessage later replays whichever of the two holds the output.
 * QuoteMboxMessage must succeed before the replay.
 */
#include "writers/save/mbox_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "writers/item_bytes.h"
#include "writers/mbox/mbox_writer.h"
#include "writers/writer_util.h"

namespace qv::save {

WriteStatus QuoteMboxMessage(const EncodedItem& enc, std::string_view separator, const COutDir& dir,
                             QuotedMboxMessage* pOut) {
    int fd = -1;
    WriteStatus status = WriteStatus::Ok;
    int errWrite = 0;
    auto toFile = [&](std::string_view piece) {
        if (wr::WriteAllFd(fd, piece)) return true;
        errWrite = errno;
        return false;
    };
    auto store = [&](std::string_view piece) {
        if (fd < 0 && pOut->held.size() + piece.size() <= kMboxHeldBytes) {
            pOut->held.append(piece);
            return true;
        }
        // On the first overflow, the held bytes are written to the new file ahead of the piece,
        // which keeps the order, and the memory is freed.
        if (fd < 0) {
            std::string name;
            fd = dir.CreateTemp(&name, &status);
            if (fd < 0) return false;
            pOut->file = CTempFile(&dir, std::move(name));
            const bool bHeld = toFile(pOut->held);
            std::string().swap(pOut->held);
            if (!bHeld) return false;
        }
        return toFile(piece);
    };
    mbox::CQuotingWriter quoted(store, wr::kEmlPieceBytes);
    bool bDone = false;
    try {
        bDone = quoted.Raw(separator) && enc.WriteTo([&quoted](std::string_view piece) { return quoted.Put(piece); }) &&
                quoted.Finish();
    } catch (...) {
        if (fd >= 0) ::close(fd);
        throw;
    }
    // A close that fails after a complete write still counts as a failure, with its errno kept.
    if (fd >= 0 && ::close(fd) != 0 && bDone) {
        bDone = false;
        errWrite = errno;
    }
    if (bDone) return WriteStatus::Ok;
    pOut->held.clear();
    pOut->file = CTempFile();
    // A failure to create the file takes precedence over a write's errno. With neither, the result
    // is Failed, as when the encoded item refuses to write.
    if (status != WriteStatus::Ok) return status;
    return errWrite ? StatusOfErrno(errWrite) : WriteStatus::Failed;
}

bool WriteQuotedMboxMessage(const QuotedMboxMessage& m, const COutDir& dir, const COutDir::PieceFn& fnPiece) {
    if (!m.file) return fnPiece(m.held);
    const int fd = ::openat(dir.Fd(), m.file.Name().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const std::unique_ptr<char[]> buffer(new char[wr::kEmlPieceBytes]);
    bool bOk = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), wr::kEmlPieceBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bOk = false;
            break;
        }
        if (n == 0) break;
        if (!fnPiece(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) {
            bOk = false;
            break;
        }
    }
    // errno is kept across close, so the caller sees the error from the read or from fnPiece.
    const int err = errno;
    ::close(fd);
    errno = err;
    return bOk;
}

}  // namespace qv::save
