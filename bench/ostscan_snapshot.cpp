/*
 * Saves a scanned engine as a recovery snapshot and loads one back into an engine. Saving goes
 * through a sink that writes the head and then the engine into a new file beside the target. The
 * sink renames that file over the target only after both writes succeed and the data is flushed.
 * On any earlier failure the sink's destructor removes the file, and the target is left as it was.
 * Loading opens and parses the file, then restores an engine whose block-record file is made in
 * the given folder.
 */
#include "bench/ostscan_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/file.h"
#include "reader/PstClass.h"
#include "reader/snapshot/snapshot_reader.h"
#include "reader/snapshot/snapshot_restore.h"
#include "reader/snapshot/snapshot_writer.h"

namespace ostscan {
namespace {

namespace snap = qv::snapshot;

// A new file beside the target, renamed over it only by Commit; removed otherwise.
class ReplacingFileSink : public snap::Sink {
public:
    explicit ReplacingFileSink(const std::filesystem::path& target) : m_target(target) {
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        std::string pattern = (folder / (target.filename().string() + ".XXXXXX")).string();
        // mkostemp replaces the six X's in pattern with a unique name and creates that file
        // exclusively. Because it edits the string in place, pattern then holds the real name.
        // O_CLOEXEC keeps the descriptor out of child processes.
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        // The temporary name is kept only on success, so the destructor unlinks only a file this
        // sink created.
        if (m_fd >= 0) m_temp = pattern;
    }
    ~ReplacingFileSink() override {
        if (m_fd >= 0) ::close(m_fd);
        // A name still held here means Commit did not rename it, so the partial file is removed.
        if (!m_temp.empty()) ::unlink(m_temp.c_str());
    }
    bool IsOpen() const { return m_fd >= 0; }
    bool Write(const void* p, std::size_t cb) override {
        const auto* at = static_cast<const char*>(p);
        while (cb > 0) {
            const ssize_t n = ::write(m_fd, at, cb);
            if (n < 0 && errno == EINTR) continue;
            // A zero-byte write is treated as failure, so the loop cannot spin forever.
            if (n <= 0) return false;
            at += n;
            cb -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Commit() {
        // fsync comes before the rename, so the target name never shows data that is not yet on
        // disk.
        const bool ok = ::fsync(m_fd) == 0 && ::close(m_fd) == 0;
        // The descriptor is cleared whatever the outcome, so the destructor does not close it a
        // second time.
        m_fd = -1;
        if (!ok || ::rename(m_temp.c_str(), m_target.c_str()) != 0) return false;
        // Clearing the name stops the destructor from unlinking it after the rename.
        m_temp.clear();
        return true;
    }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
};

}  // namespace

bool SaveSnapshot(const qv::PstClass& e, const snap::Head& head, const std::filesystem::path& file) {
    ReplacingFileSink sink(file);
    if (!sink.IsOpen()) {
        std::cerr << "ostscan: cannot create the snapshot " << file << ": " << std::strerror(errno) << "\n";
        return false;
    }
    snap::WriteResult r = snap::WriteHead(head, sink);
    // The engine is written only after the head succeeds.
    if (r.ok()) r = snap::WriteEngine(e, head.settings.nRecoveryMode, sink);
    // Commit runs only when both writes succeeded; otherwise the sink's destructor removes the
    // temporary file.
    if (r.ok() && !sink.Commit()) r = {snap::WriteStatus::WriteFailed, "the snapshot could not be renamed into place"};
    if (!r.ok()) {
        std::cerr << "ostscan: snapshot not saved: " << r.reason << "\n";
        return false;
    }
    return true;
}

std::optional<LoadedSnapshot> LoadSnapshot(const std::filesystem::path& file, const std::filesystem::path& tempDir,
                                           qv::AppServices& services, int* pTempErrno) {
    qv::File f;
    if (!f.Open(file, qv::File::Mode::ReadOnly)) {
        std::cerr << "ostscan: cannot open the snapshot " << file << "\n";
        return std::nullopt;
    }
    const snap::FileSource source(f);
    snap::ParseResult parsed = snap::Parse(source);
    if (!parsed.ok()) {
        if (parsed.notSnapshot)
            std::cerr << "ostscan: " << file << " is not a recovery snapshot: it does not begin as a snapshot does ("
                      << parsed.reason << ")\n";
        else
            std::cerr << "ostscan: snapshot refused: " << parsed.reason << "\n";
        return std::nullopt;
    }
    snap::RestoreOptions options;
    options.workFolder = tempDir;
    options.services = &services;
    snap::RestoreResult r = snap::Restore(*parsed.content, source, options);
    // Only a temp-file failure that carries an errno goes back to the caller unprinted. A
    // TempFileFailed with errno 0 falls through to the general message.
    if (r.status == snap::RestoreStatus::TempFileFailed && r.nTempErrno != 0) {
        *pTempErrno = r.nTempErrno;
        return std::nullopt;
    }
    if (!r.ok()) {
        std::cerr << "ostscan: snapshot not restored: " << r.reason << "\n";
        return std::nullopt;
    }
    return LoadedSnapshot{std::move(r.engine), parsed.content->head.settings, r.blockRecordFile};
}

}  // namespace ostscan
