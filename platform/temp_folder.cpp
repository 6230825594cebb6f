// Room platform/: stand-ins for the Windows services.
#include "platform/temp_folder.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>

namespace qv {

std::filesystem::path SystemTempFolder() {
    const char* env = std::getenv("TMPDIR");
    // An empty or relative value such as "tmp" falls through to /tmp, so the folder never depends
    // on the working directory.
    if (env && *env == '/') return std::filesystem::path(env);
    return std::filesystem::path("/tmp");
}

// The error number is read first; only an error none of the cases below match (0, EIO and the
// like) costs a statvfs call.
FolderFault FolderFaultOf(const std::filesystem::path& folder, int nErrno) {
    switch (nErrno) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return FolderFault::NoRoom;
        case EROFS: return FolderFault::ReadOnly;
        case ENOTDIR: return FolderFault::NotAFolder;
        case ENOENT: return FolderFault::Missing;
        case EACCES:
        case EPERM: return FolderFault::NoAccess;
        default: break;
    }
    // Free room is f_bavail blocks of f_frsize bytes; for example, 200 blocks of 4096 bytes give
    // 819200, under 1048576, so NoRoom. When statvfs itself fails, the answer stays Other.
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) == 0 &&
        static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < (1ull << 20))
        return FolderFault::NoRoom;
    return FolderFault::Other;
}

const char* FolderFaultWords(FolderFault fault) {
    switch (fault) {
        case FolderFault::ReadOnly: return "is read-only";
        case FolderFault::NotAFolder: return "is not a folder (it, or a folder on its path, is a file)";
        case FolderFault::Missing: return "does not exist";
        case FolderFault::NoAccess: return "cannot be written by this user";
        case FolderFault::NoRoom: return "has no room left";
        // Other falls through to the general wording after the switch.
        case FolderFault::Other: break;
    }
    return "cannot be used";
}

}  // namespace qv
