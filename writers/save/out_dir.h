#pragma once
// The folders and files of a save, reached through open directory handles: every file
// is written under a temporary name in its own directory and renamed into place without
// replacing anything, and no symbolic link is followed (a link planted where a folder
// or file is to go makes that name count as taken). So Stop, a crash or a full disk never
// leave a half-written file under a final name, and nothing the user has is replaced.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "writers/save/save_names.h"

namespace qv::save {

// How a write ended. DiskFull covers no space, quota and the file-size limit: the
// whole save stops on it, since every later file would fail the same way.
enum class WriteStatus { Ok, Failed, DiskFull };

// errno of a failed write as a status.
WriteStatus StatusOfErrno(int err);

class COutDir {
public:
    COutDir() = default;
    ~COutDir();
    COutDir(COutDir&& other) noexcept;
    COutDir& operator=(COutDir&& other) noexcept;
    COutDir(const COutDir&) = delete;
    COutDir& operator=(const COutDir&) = delete;

    // An existing directory named by the user. Invalid on failure; errno tells why.
    static COutDir Open(const std::filesystem::path& path);

    bool IsValid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::filesystem::path& Path() const { return m_path; }

    // A new sub-folder named stem, or "stem (n)" when that name is taken (by anything,
    // a link too): never an existing folder. Invalid on failure (status in *pStatus).
    COutDir MakeNewDir(const std::string& stem, WriteStatus* pStatus = nullptr);

    // Writes the bytes as a new file named stem + ext (or "stem (n)" + ext when taken):
    // a temporary name first, then a rename that replaces nothing. *pName gets the name
    // used. Names handed out before are skipped through the directory's name set.
    WriteStatus WriteNewFile(const std::string& stem, const std::string& ext, std::string_view bytes,
                             std::string* pName = nullptr);

    // A new file with a temporary name, open for writing (O_EXCL, no link followed);
    // -1 on failure. *pTempName gets its name.
    int CreateTemp(std::string* pTempName, WriteStatus* pStatus) const;
    // Renames a finished temporary file to stem + ext (or a free "stem (n)" + ext);
    // removes it on failure.
    WriteStatus Publish(const std::string& tempName, const std::string& stem, const std::string& ext,
                        std::string* pName = nullptr);
    // The same for a temporary file of another folder of the save (the same file system).
    WriteStatus PublishFrom(const COutDir& from, const std::string& tempName, const std::string& stem,
                            const std::string& ext, std::string* pName = nullptr);
    void RemoveTemp(const std::string& tempName) const;
    // Lets go of the names given out so far, once the folder's items are all in place: a
    // large save would otherwise hold every name of every folder to its end. Names asked
    // for later (a sub-folder, a neighbour's mbox file) are still never given twice: the
    // file system refuses a name that exists, and the next free "(n)" is taken.
    void ForgetNames() { m_names = CNameSet(); }
    // The bytes whole in a new temporary file, closed; Ok with *pTempName set, or the
    // failure with nothing left behind. Safe on several threads at once, beside the
    // naming and publishing of one other thread: the bytes of many items are written at
    // once, their names given in order.
    WriteStatus WriteTemp(std::string_view bytes, std::string* pTempName) const;
    // The same for bytes that a producer hands over in order, in pieces (a file too large
    // to gather in one buffer): it calls the given function for each piece and answers
    // false when one was refused (or it could not make them).
    using PieceFn = std::function<bool(std::string_view)>;
    using Producer = std::function<bool(const PieceFn&)>;
    WriteStatus WriteTemp(const Producer& fnProduce, std::string* pTempName) const;

private:
    int m_fd = -1;
    std::filesystem::path m_path;
    CNameSet m_names;
};

// A temporary file of a folder, removed when let go of unless Release was called (it
// was published, or Publish removed it): whatever ends a save (Stop, a full disk, an
// error), the files written ahead and never published are removed. The folder must
// outlive it.
class CTempFile {
public:
    CTempFile() = default;
    CTempFile(const COutDir* pDir, std::string name) : m_pDir(pDir), m_name(std::move(name)) {}
    ~CTempFile() { Remove(); }
    CTempFile(CTempFile&& other) noexcept : m_pDir(other.m_pDir), m_name(std::move(other.m_name)) {
        other.m_name.clear();
    }
    CTempFile& operator=(CTempFile&& other) noexcept {
        if (this != &other) {
            Remove();
            m_pDir = other.m_pDir;
            m_name = std::move(other.m_name);
            other.m_name.clear();
        }
        return *this;
    }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    explicit operator bool() const { return !m_name.empty(); }
    const std::string& Name() const { return m_name; }
    void Release() { m_name.clear(); }

private:
    void Remove() {
        if (m_pDir && !m_name.empty()) m_pDir->RemoveTemp(m_name);
        m_name.clear();
    }
    const COutDir* m_pDir = nullptr;
    std::string m_name;
};

// Writes bytes to a path the user chose: a temporary name in its folder, then a rename.
// bReplace: the user agreed to replace an existing file (a link there is replaced, not
// followed); otherwise an existing name fails with EEXIST.
WriteStatus WriteFileAt(const std::filesystem::path& path, std::string_view bytes, bool bReplace);
// The same for bytes a producer hands over in pieces (see COutDir::WriteTemp).
WriteStatus WriteFileAt(const std::filesystem::path& path, const COutDir::Producer& fnProduce, bool bReplace);

}  // namespace qv::save
