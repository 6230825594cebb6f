#pragma once
// Room app/finder/: the OST file finder.
// The walk of a folder tree for OST files, apart from any widget: it runs on the finder's
// worker and reports through the callbacks, which must not touch widgets themselves.
//
// The walk never follows a link to a folder and never enters a folder twice (by device
// and inode, so bind mounts cannot loop either), skips the kernel's pseudo file systems
// (/proc, /sys and the like), and keeps its pending folders on an explicit stack, so
// neither a link cycle nor a deep tree can make it endless or exhaust the call stack.
#include <QString>
#include <QStringView>
#include <functional>

namespace qv::ui {

struct COstWalk {
    // Polled before every entry; true ends the walk at once.
    std::function<bool()> fnStopRequested;
    // Every entry's full path, as the walk passes it (for a status line).
    std::function<void(const QString&)> fnEntry;
    // A regular file (or a link to one) whose name ends in ".ost", any case.
    std::function<void(const QString&)> fnFound;
};

// Walks folder and everything below it. The folder itself may be reached through a link;
// nothing below it is.
void FindOstFilesInFolder(const QString& folder, const COstWalk& walk);

// True when the text after the last '.' of name is "ost" in any case (".ost" counts).
bool HasOstExtension(QStringView name);

// True for the file-system types (statfs f_type) that hold no user files and whose
// walk could be endless or have side effects.
bool IsPseudoFileSystem(long long fsType);

}  // namespace qv::ui
