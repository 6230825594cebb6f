#pragma once
// Room platform/: stand-ins for the Windows services.
// The temporary folder, and what a folder that refused a file says of itself. The window
// and ostscan take the folder by one rule and word its faults by one reading of the
// error, so that both name the same folder for the same reason.
#include <filesystem>

namespace qv {

// $TMPDIR when it names an absolute path, else /tmp. Whether it exists is not asked: a
// folder that cannot take a file is named where the file fails, never swapped silently
// for another one.
std::filesystem::path SystemTempFolder();

// Why a file could not be made or written in a folder, as its error says it.
enum class FolderFault {
    NoRoom,      // the disk or a quota is full, or a file-size limit was hit
    ReadOnly,    // the folder's file system is mounted read-only
    NotAFolder,  // the path or a folder on it is a plain file
    Missing,     // the folder does not exist
    NoAccess,    // the user may not write there
    Other,       // another error: its own text says it
};

// The fault that nErrno (0: not known) tells of folder. Only an error that does not tell
// (0, EIO and the like) is judged by the room the folder's file system has left: less
// than 1 MiB counts as no room.
FolderFault FolderFaultOf(const std::filesystem::path& folder, int nErrno);

// What the fault says of the folder, to follow its name ("is read-only"): one wording for
// the window and ostscan.
const char* FolderFaultWords(FolderFault fault);

}  // namespace qv
