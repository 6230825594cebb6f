#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// What is wrong with a path chosen for recovery before any engine reads it: nothing there,
// a folder, a file the user may not read, a file that cannot be opened for another reason,
// an empty file. Each has its own text, so the user learns the one true reason at once
// instead of a chain of notices that blame the file type or the recovery mode.
#include <QString>

namespace qv::ui {

enum class PathProblem {
    None,
    Missing,     // nothing at that path
    NotAFile,    // a folder, or anything else that is not a regular file
    Unreadable,  // the user has no permission to read it
    CannotOpen,  // it cannot be opened for another reason
    Empty,       // 0 bytes
};

PathProblem CheckOstFile(const QString& path);

// The text that tells the user what is wrong; empty for None.
QString PathProblemMessage(PathProblem problem);

// How the check opens a file for reading: 0 when it opens, else the errno of the failure.
// Tests put their own in its place (they run as root, whom no file mode keeps out).
extern int (*g_pfnOpenForReading)(const char* path);

}  // namespace qv::ui
