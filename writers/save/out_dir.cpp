/*
 * Writes files through open directory handles. Each file is created under a unique hidden
 * temporary name with O_EXCL and O_NOFOLLOW, filled piece by piece by a producer, closed, and then
 * renamed to a free name without replacing anything. On any failure the temporary file is unlinked
 * and errno becomes a WriteStatus. COutDir owns its descriptor, and a move hands that ownership
 * over. WriteFileAt does the same in the parent folder of a path the user gave, and replaces an
 * existing file only when asked.
 */
#include "writers/save/out_dir.h"
#include "writers/writer_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdio.h>

namespace qv::save {
namespace {

// Rename without replacing: renameat2 with RENAME_NOREPLACE, or where the file system
// lacks it, a hard link and an unlink (which also never replaces).
int RenameNoReplace(int fromFd, const char* from, int toFd, const char* to) {
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS means the flag is not supported here. Any other error, such as EEXIST,
    // returns -1 with errno intact, so the caller can try the next name.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // linkat fails with EEXIST when the target exists, so this fallback never replaces a file
    // either.
    if (::linkat(fromFd, from, toFd, to, 0) != 0) return -1;
    ::unlinkat(fromFd, from, 0);
    return 0;
}

std::string TempName() {
    // The counter is atomic, so threads running WriteTemp at once get distinct names, and the pid
    // keeps processes apart. For example, pid 1234 at its seventh call gives ".qvsave-1234-7.tmp".
    static std::atomic<std::uint64_t> s_counter{0};
    char name[64];
    std::snprintf(name, sizeof name, ".qvsave-%ld-%llu.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(++s_counter));
    return name;
}

}  // namespace

WriteStatus StatusOfErrno(int err) {
    // No space (ENOSPC), quota (EDQUOT) and the file-size limit (EFBIG) give DiskFull; every other
    // errno gives Failed.
    return err == ENOSPC || err == EDQUOT || err == EFBIG ? WriteStatus::DiskFull : WriteStatus::Failed;
}

COutDir::~COutDir() {
    if (m_fd >= 0) ::close(m_fd);
}

COutDir::COutDir(COutDir&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_names(std::move(other.m_names)) {
    // Setting the source's descriptor to -1 keeps its destructor from closing the handle this
    // object now owns.
    other.m_fd = -1;
}

COutDir& COutDir::operator=(COutDir&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_names = std::move(other.m_names);
        other.m_fd = -1;
    }
    return *this;
}

COutDir COutDir::Open(const std::filesystem::path& path) {
    COutDir dir;
    // The user named this folder: a link there is theirs to follow. Below it nothing is.
    dir.m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The path is kept only on success, so an invalid folder has an empty Path.
    if (dir.m_fd >= 0) dir.m_path = path;
    return dir;
}

COutDir COutDir::MakeNewDir(const std::string& stem, WriteStatus* pStatus) {
    COutDir sub;
    // This default covers running out of tries and a failed openat below.
    if (pStatus) *pStatus = WriteStatus::Failed;
    for (int nTry = 0; nTry < 10000; ++nTry) {
        // Take yields the stem first, then "stem (n)". EEXIST from mkdirat means something on
        // disk, a link included, already has the name, so the next name is tried.
        const std::string name = m_names.Take(stem, "");
        if (::mkdirat(m_fd, name.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            if (pStatus) *pStatus = StatusOfErrno(errno);
            return sub;
        }
        // Made just now by us; O_NOFOLLOW still refuses a link swapped in meanwhile.
        sub.m_fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Returns an invalid folder and leaves *pStatus as Failed.
        if (sub.m_fd < 0) return sub;
        sub.m_path = m_path / name;
        if (pStatus) *pStatus = WriteStatus::Ok;
        return sub;
    }
    return sub;
}

int COutDir::CreateTemp(std::string* pTempName, WriteStatus* pStatus) const {
    // Only EEXIST collisions with leftover temporary names are retried, up to 100 times.
    for (int nTry = 0; nTry < 100; ++nTry) {
        std::string name = TempName();
        const int fd = ::openat(m_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *pTempName = std::move(name);
            *pStatus = WriteStatus::Ok;
            return fd;
        }
        if (errno != EEXIST) {
            *pStatus = StatusOfErrno(errno);
            return -1;
        }
    }
    *pStatus = WriteStatus::Failed;
    return -1;
}

void COutDir::RemoveTemp(const std::string& tempName) const { ::unlinkat(m_fd, tempName.c_str(), 0); }

WriteStatus COutDir::Publish(const std::string& tempName, const std::string& stem, const std::string& ext,
                             std::string* pName) {
    return PublishFrom(*this, tempName, stem, ext, pName);
}

WriteStatus COutDir::PublishFrom(const COutDir& from, const std::string& tempName, const std::string& stem,
                                 const std::string& ext, std::string* pName) {
    for (int nTry = 0; nTry < 10000; ++nTry) {
        const std::string name = m_names.Take(stem, ext);
        // The two handles may be different folders; the rename needs both on one file system.
        if (RenameNoReplace(from.m_fd, tempName.c_str(), m_fd, name.c_str()) == 0) {
            if (pName) *pName = name;
            return WriteStatus::Ok;
        }
        // Only a taken name moves on to the next "(n)"; any other error ends the loop.
        if (errno != EEXIST) break;
    }
    // errno is saved and restored around RemoveTemp so that callers still see the rename's cause.
    const int err = errno;
    from.RemoveTemp(tempName);
    errno = err;
    return StatusOfErrno(err);
}

WriteStatus COutDir::WriteNewFile(const std::string& stem, const std::string& ext, std::string_view bytes,
                                  std::string* pName) {
    std::string temp;
    if (const WriteStatus status = WriteTemp(bytes, &temp); status != WriteStatus::Ok) return status;
    return Publish(temp, stem, ext, pName);
}

WriteStatus COutDir::WriteTemp(std::string_view bytes, std::string* pTempName) const {
    return WriteTemp([bytes](const PieceFn& fnPiece) { return fnPiece(bytes); }, pTempName);
}

WriteStatus COutDir::WriteTemp(const Producer& fnProduce, std::string* pTempName) const {
    WriteStatus status = WriteStatus::Failed;
    const int fd = CreateTemp(pTempName, &status);
    if (fd < 0) return status;
    // The errno of the write that failed; EIO where the producer itself gave up.
    int errWrite = 0;
    bool bWritten = false;
    try {
        // errno is copied at once, before close can overwrite it.
        bWritten = fnProduce([fd, &errWrite](std::string_view piece) {
            if (wr::WriteAllFd(fd, piece)) return true;
            errWrite = errno;
            return false;
        });
    } catch (...) {
        ::close(fd);
        RemoveTemp(*pTempName);
        throw;
    }
    // A producer that returns false without a failed write leaves errWrite at 0, which gives EIO
    // and so Failed.
    int err = bWritten ? 0 : (errWrite ? errWrite : EIO);
    const bool bClosed = ::close(fd) == 0;
    // A close that fails after every write succeeded still fails the file, with close's errno.
    if (bWritten && !bClosed) err = errno;
    if (!bWritten || !bClosed) {
        RemoveTemp(*pTempName);
        return StatusOfErrno(err);
    }
    return WriteStatus::Ok;
}

WriteStatus WriteFileAt(const std::filesystem::path& path, std::string_view bytes, bool bReplace) {
    return WriteFileAt(path, [bytes](const COutDir::PieceFn& fnPiece) { return fnPiece(bytes); }, bReplace);
}

WriteStatus WriteFileAt(const std::filesystem::path& path, const COutDir::Producer& fnProduce, bool bReplace) {
    std::filesystem::path parent = path.parent_path();
    // A bare file name such as "a.eml" has an empty parent, so the current folder is used.
    if (parent.empty()) parent = ".";
    COutDir dir = COutDir::Open(parent);
    if (!dir.IsValid()) return StatusOfErrno(errno);
    const std::string name = path.filename().string();
    std::string temp;
    if (const WriteStatus status = dir.WriteTemp(fnProduce, &temp); status != WriteStatus::Ok) return status;
    // With bReplace, renameat atomically replaces an existing name, a link included, without
    // following it.
    const int rc = bReplace ? ::renameat(dir.Fd(), temp.c_str(), dir.Fd(), name.c_str())
                            : RenameNoReplace(dir.Fd(), temp.c_str(), dir.Fd(), name.c_str());
    if (rc != 0) {
        const int err = errno;
        dir.RemoveTemp(temp);
        // errno is restored so that callers can tell EEXIST, an existing file, apart from other
        // failures.
        errno = err;
        return StatusOfErrno(err);
    }
    return WriteStatus::Ok;
}

}  // namespace qv::save
