#pragma once
// Room platform/: stand-ins for the Windows services.
// Files that must not outlive the process: a scan's block-record file in the work folder
// (which a snapshot names, so it keeps its name while the scan's result is shown) is
// removed when the process is ended by SIGINT, SIGTERM or SIGHUP. Normal exits remove
// it through the work-folder cleanup as before.
#include <filesystem>

namespace qv {

// Installs the handlers once (later calls do nothing). The handler removes every file
// still registered, then ends the process with the same signal.
void InstallSignalCleanup();

// Registers or forgets a file; false when the path is too long or all places are taken
// (the file then simply is not removed on a signal). Registering a name twice keeps
// one place. Safe from any thread.
bool RemoveOnSignal(const std::filesystem::path& path);
void ForgetOnSignal(const std::filesystem::path& path);

}  // namespace qv
