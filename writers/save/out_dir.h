#pragma once
// The folders and files of a save, reached through open directory handles: every file
// is written under a temporary name in its own directory and renamed into place without
// replacing anything, and no symbolic link is followed (a link planted where a folder
// or file is to go makes that name count as taken). So Stop, a crash or a full disk never
// leave a half-written file under a final name, and nothing the user has is replaced.
#include <cstdint>
#include <filesystem>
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
    int CreateTemp(std::string* pTempName, WriteStatus* pStatus);
    // Renames a finished temporary file to stem + ext (or a free "stem (n)" + ext);
    // removes it on failure.
    WriteStatus Publish(const std::string& tempName, const std::string& stem, const std::string& ext,
                        std::string* pName = nullptr);
    void RemoveTemp(const std::string& tempName);
    // The bytes whole in a new temporary file, closed; Ok with *pTempName set, or the
    // failure with nothing left behind.
    WriteStatus WriteTemp(std::string_view bytes, std::string* pTempName);

private:
    int m_fd = -1;
    std::filesystem::path m_path;
    CNameSet m_names;
};

// Writes bytes to a path the user chose: a temporary name in its folder, then a rename.
// bReplace: the user agreed to replace an existing file (a link there is replaced, not
// followed); otherwise an existing name fails with EEXIST.
WriteStatus WriteFileAt(const std::filesystem::path& path, std::string_view bytes, bool bReplace);

}  // namespace qv::save
