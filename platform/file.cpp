#include "platform/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

namespace qv {
namespace {

// Generations are unique across every File of the process.
std::uint64_t NextGeneration() {
    static std::atomic<std::uint64_t> s_next{0};
    return ++s_next;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& o) noexcept
    : m_fd(o.m_fd), m_path(std::move(o.m_path)), m_readOnlyLength(o.m_readOnlyLength),
      m_bReadOnly(o.m_bReadOnly), m_whole(std::move(o.m_whole)), m_bWhole(o.m_bWhole),
      m_nGeneration(o.m_nGeneration), m_cWrites(o.m_cWrites.load()) {
    o.m_fd = -1;
    o.m_whole.clear();
    o.m_bWhole = false;
    o.m_nGeneration = NextGeneration();
}

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        Close();
        m_fd = o.m_fd;
        m_path = std::move(o.m_path);
        m_readOnlyLength = o.m_readOnlyLength;
        m_bReadOnly = o.m_bReadOnly;
        m_whole = std::move(o.m_whole);
        m_bWhole = o.m_bWhole;
        m_nGeneration = o.m_nGeneration;
        m_cWrites.store(o.m_cWrites.load());
        o.m_fd = -1;
        o.m_whole.clear();
        o.m_bWhole = false;
        o.m_nGeneration = NextGeneration();
    }
    return *this;
}

bool File::Open(const std::filesystem::path& path, Mode mode) {
    Close();
    // Non-blocking while we look at what the path is: opening a named pipe or a device
    // for reading would otherwise wait, possibly for ever, before it can be refused.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
        case Mode::ReadOnly: flags |= O_RDONLY; break;
        case Mode::CreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
    }
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    m_fd = fd;
    m_path = path;
    m_bReadOnly = mode == Mode::ReadOnly;
    m_readOnlyLength = static_cast<std::uint64_t>(st.st_size);
    if (m_bReadOnly && m_readOnlyLength <= s_cbReadWholeUpTo) {
        // Read with the descriptor's own reads; anything short of the whole length (a file
        // shrinking meanwhile, an error) leaves the file to its positioned reads.
        std::vector<unsigned char> whole(static_cast<std::size_t>(m_readOnlyLength));
        try {
            if (ReadAt(0, whole.data(), whole.size()) == whole.size()) {
                m_whole = std::move(whole);
                m_bWhole = true;
            }
        } catch (const FileError&) {
        }
    }
    return true;
}

bool File::CreateUnique(const std::filesystem::path& folder, const std::string& prefix) {
    Close();
    std::string pattern = (folder / (prefix + "XXXXXX")).string();
    // mkostemp creates with O_EXCL: a link or file already under the name is never used.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    m_fd = fd;
    m_path = pattern;
    m_bReadOnly = false;
    m_readOnlyLength = 0;
    return true;
}

void File::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_whole.clear();
    m_whole.shrink_to_fit();
    m_bWhole = false;
    m_nGeneration = NextGeneration();
}

std::uint64_t File::Length() const {
    if (m_fd < 0) throw FileError("file not open");
    if (m_bReadOnly) return m_readOnlyLength;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) throw FileError(std::string("fstat: ") + std::strerror(errno));
    return static_cast<std::uint64_t>(st.st_size);
}

std::size_t File::ReadAt(std::uint64_t offset, void* p, std::size_t cb) const {
    if (m_fd < 0) throw FileError("file not open");
    auto* out = static_cast<unsigned char*>(p);
    std::size_t got = 0;
    if (m_bWhole) {
        if (offset < m_whole.size()) {
            got = std::min<std::size_t>(cb, m_whole.size() - static_cast<std::size_t>(offset));
            if (got > 0) std::memcpy(out, m_whole.data() + offset, got);
        }
        if (got < cb) std::memset(out + got, 0, cb - got);
        return got;
    }
    while (got < cb) {
        if (offset + got > static_cast<std::uint64_t>(INT64_MAX)) break;
        ssize_t n = ::pread(m_fd, out + got, cb - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(std::string("read: ") + std::strerror(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < cb) std::memset(out + got, 0, cb - got);
    return got;
}

void File::WriteAt(std::uint64_t offset, const void* p, std::size_t cb) {
    if (m_fd < 0) throw FileError("file not open");
    const auto* in = static_cast<const unsigned char*>(p);
    std::size_t done = 0;
    // Counted before the bytes change, so a copy checked after the write is never taken
    // for current.
    m_cWrites.fetch_add(1, std::memory_order_acq_rel);
    while (done < cb) {
        ssize_t n = ::pwrite(m_fd, in + done, cb - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // Nothing written and no error: the device took nothing, as when it is full (a
        // second try would wait for ever).
        if (n == 0) errno = ENOSPC;
        if (n <= 0) {
            const int err = errno;
            throw WriteError(std::string("write: ") + std::strerror(err), err);
        }
        done += static_cast<std::size_t>(n);
    }
}

void File::Truncate(std::uint64_t length) {
    if (m_fd < 0) throw FileError("file not open");
    m_nGeneration = NextGeneration();  // a mapping past the new end would fault
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        const int err = errno;
        throw WriteError(std::string("truncate: ") + std::strerror(err), err);
    }
}

}  // namespace qv
