#pragma once
// File access for the mailbox file and the engine's own temporary files: a plain
// descriptor with positioned reads, so no shared file position and 64-bit offsets.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {

// Raised for an I/O failure (not for reading past the end, which is a short read).
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write that failed, with its errno (ENOSPC, EDQUOT or EFBIG when the file system or a
// limit left no room): the fault of where the file lies, never of a file being read.
class WriteError : public FileError {
public:
    WriteError(const std::string& what, int nErrno) : FileError(what), m_nErrno(nErrno) {}
    int Errno() const { return m_nErrno; }

private:
    int m_nErrno;
};

class File {
public:
    enum class Mode { ReadOnly, CreateReadWrite, ReadWrite };
    // A read-only file of at most this many bytes is read whole when opened and its reads
    // served from memory, which spares a system call per read. 0, the program's setting,
    // reads every file through the descriptor, so that a file changed on disk while open
    // reads as it is now. The fuzz harnesses, which read small files many times, set it.
    static inline std::uint64_t s_cbReadWholeUpTo = 0;

    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& o) noexcept;
    File& operator=(File&& o) noexcept;

    // Opens a regular file; false on failure (errno kept). CreateReadWrite creates
    // or empties it with mode 0600.
    bool Open(const std::filesystem::path& path, Mode mode);
    // Creates a new file named prefix plus six unique characters in folder, mode 0600,
    // open for reading and writing. Nothing that stood in the folder before is opened,
    // replaced or followed. False on failure (errno kept).
    bool CreateUnique(const std::filesystem::path& folder, const std::string& prefix);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // Length in bytes (for a read-only file, as it was when opened); throws FileError when
    // the file is not open or fstat fails.
    std::uint64_t Length() const;

    // Reads up to cb bytes at offset. Bytes past the end of the file are zero-filled;
    // the answer is the number of bytes that really came from the file. Throws FileError
    // for an I/O error or a file that is not open.
    std::size_t ReadAt(std::uint64_t offset, void* p, std::size_t cb) const;

    // Writes all cb bytes at offset or throws WriteError.
    void WriteAt(std::uint64_t offset, const void* p, std::size_t cb);
    // Throws WriteError when the length cannot be set.
    void Truncate(std::uint64_t length);

    const std::filesystem::path& Path() const { return m_path; }
    // The descriptor, for a read-only mapping of the file; -1 when closed.
    int Descriptor() const { return m_fd; }
    // Changes whenever the file is closed (also before each open) or truncated, so a
    // mapping made of it earlier can tell that it no longer shows this file.
    std::uint64_t Generation() const { return m_nGeneration; }
    // Changes with every write through this File (and with the generation): a copy of the
    // content taken earlier is current while both are unchanged.
    std::uint64_t Writes() const { return m_cWrites.load(std::memory_order_acquire); }

private:
    int m_fd = -1;
    std::filesystem::path m_path;
    // Length of a file opened read-only, taken once at open: readers bound every read by
    // it, and an fstat per block read would cost a system call each time.
    std::uint64_t m_readOnlyLength = 0;
    bool m_bReadOnly = false;
    // The whole content of a small read-only file, when m_bWhole.
    std::vector<unsigned char> m_whole;
    bool m_bWhole = false;
    std::uint64_t m_nGeneration = 0;
    std::atomic<std::uint64_t> m_cWrites{0};
};

}  // namespace qv
