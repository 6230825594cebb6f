// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/ost_path_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace qv::ui {
namespace {

// Opens read-only and closes at once, only to learn whether opening works: 0 on success, else the
// errno of the failure.
int OpenForReading(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

// Defaults to OpenForReading; tests can point it elsewhere to fake open failures.
int (*g_pfnOpenForReading)(const char* path) = OpenForReading;

// Checks run in a fixed order and the first problem found wins: Missing, NotAFile, then the open
// result, then Empty. For example, an empty file the user may not read reports Unreadable, not
// Empty.
PathProblem CheckOstFile(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return PathProblem::Missing;
    // Checked before any open: opening a pipe would wait for a writer.
    if (!info.isFile()) return PathProblem::NotAFile;
    const int err = g_pfnOpenForReading(QFile::encodeName(path).constData());
    // Only EACCES and EPERM count as a permission problem; any other errno becomes CannotOpen.
    if (err == EACCES || err == EPERM) return PathProblem::Unreadable;
    if (err != 0) return PathProblem::CannotOpen;
    if (info.size() == 0) return PathProblem::Empty;
    return PathProblem::None;
}

QString PathProblemMessage(PathProblem problem) {
    switch (problem) {
        case PathProblem::None:
            return {};
        case PathProblem::Missing:
            return QStringLiteral("Please select valid OST file path to continue the recovery process.");
        case PathProblem::NotAFile:
            return QStringLiteral(
                "The selected path is a folder, not a file. Please select an OST file to recover.");
        case PathProblem::Unreadable:
            return QStringLiteral(
                "The selected file cannot be read: you have no permission to read it. Please "
                "change its permissions or select another file to recover.");
        case PathProblem::CannotOpen:
            // Shown for every CannotOpen, whatever errno caused it.
            return QStringLiteral("File is already in use, please select another file to recover.");
        case PathProblem::Empty:
            return QStringLiteral(
                "The selected file is empty (0 bytes) and holds nothing to recover. Please select "
                "another file to recover.");
    }
    // Reached only for a value outside the enum's listed cases.
    return {};
}

}  // namespace qv::ui
