#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The work folder: one folder under the temporary path that holds the temporary
// block-record file and the preview files. It lives in a shared place (/tmp by default),
// so another user may have planted something under its name: it is used only when it is a
// real directory of ours, it is created private (0700), and emptying it never follows a
// link out of it.
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qv::ui {

inline constexpr const char* kWorkFolderName = "CorvaneQuelvarTmpv6";

enum class WorkFolderStatus {
    Ok,
    Missing,        // nothing of that name (only from Inspect)
    IsLink,         // a symbolic link stands under the name
    NotADirectory,  // a file or device stands under the name
    NotOurs,        // a directory of another user
    CannotCreate,
};

struct WorkFolderResult {
    WorkFolderStatus status = WorkFolderStatus::Ok;
    std::filesystem::path folder;  // the work folder's path, also when refused
    bool ok() const { return status == WorkFolderStatus::Ok; }
};

// A sentence for the user that says why a work folder was refused.
std::string DescribeRefusal(const WorkFolderResult& result);

class CWorkFolder {
public:
    // tempPath empty: the system's temporary folder (qv::SystemTempFolder). owner: the user who must own the
    // folder (the effective user unless a test says otherwise).
    explicit CWorkFolder(std::filesystem::path tempPath = {}, uid_t owner = ::geteuid());

    // <temporary path>/CorvaneQuelvarTmpv6, whether or not it exists.
    std::filesystem::path Path() const;

    // What stands under the name now, without changing anything.
    WorkFolderResult Inspect() const;

    // The folder, created with mode 0700 when missing; refused when a link, not a
    // directory, or not ours. A folder of ours with a looser mode is tightened to 0700.
    WorkFolderResult Get() const;

    // Removes everything inside the folder, then the folder itself. Entries for which
    // keep() says true stay (files an engine still holds open), and so does their folder.
    // Nothing is done to a refused folder; a missing one is fine.
    WorkFolderResult Clean(const std::function<bool(const std::filesystem::path&)>& keep = {}) const;

private:
    std::filesystem::path m_tempPath;
    uid_t m_owner;
};

// The error to give of a file that could not be made in the work folder (err from the
// attempt): where the work folder itself is missing, why it cannot be made (the temporary
// folder is read-only, not a folder, not to be written), which is what the user must
// mend; else err.
int WorkFolderErrno(const std::filesystem::path& workFolder, int err);

}  // namespace qv::ui
