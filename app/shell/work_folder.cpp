// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/temp_folder.h"

namespace qv::ui {
namespace {

namespace fs = std::filesystem;

// Deeper trees than this are left in place rather than walked: nothing of ours nests
// that far, and the walk must stay bounded whatever was put into the folder.
constexpr int kMaxDepth = 64;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { if (m_fd >= 0) ::close(m_fd); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
private:
    int m_fd;
};

WorkFolderStatus Judge(const struct stat& st, uid_t owner) {
    if (S_ISLNK(st.st_mode)) return WorkFolderStatus::IsLink;
    if (!S_ISDIR(st.st_mode)) return WorkFolderStatus::NotADirectory;
    if (st.st_uid != owner) return WorkFolderStatus::NotOurs;
    return WorkFolderStatus::Ok;
}

// The names in an open directory, read before anything is removed so that removing does
// not disturb the listing.
std::vector<std::string> ListNames(int dirFd) {
    std::vector<std::string> names;
    int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) return names;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return names;
    }
    ::rewinddir(dir);
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// Removes what is inside the directory open as dirFd. Works on names relative to open
// directories only, and opens sub-directories with O_NOFOLLOW, so a link met on the way
// is removed itself and never entered. Returns true when nothing was left behind.
bool EmptyDirectory(int dirFd, const fs::path& dirPath, int depth,
                    const std::function<bool(const fs::path&)>& keep) {
    bool emptied = true;
    for (const std::string& name : ListNames(dirFd)) {
        fs::path full = dirPath / name;
        struct stat st{};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = false;
            continue;
        }
        if (keep && keep(full)) {
            emptied = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kMaxDepth) {
                emptied = false;
                continue;
            }
            UniqueFd sub(::openat(dirFd, name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid()) {
                emptied = false;
                continue;
            }
            EmptyDirectory(sub.get(), full, depth + 1, keep);
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) emptied = false;
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            emptied = false;
        }
    }
    return emptied;
}

}  // namespace

std::string DescribeRefusal(const WorkFolderResult& result) {
    const std::string where = result.folder.string();
    switch (result.status) {
        case WorkFolderStatus::Ok:
        case WorkFolderStatus::Missing:
            return {};
        case WorkFolderStatus::IsLink:
            return "The work folder " + where +
                   " is a symbolic link. It was not used; remove it or choose another temporary path.";
        case WorkFolderStatus::NotADirectory:
            return "The work folder " + where +
                   " is not a folder. It was not used; remove it or choose another temporary path.";
        case WorkFolderStatus::NotOurs:
            return "The work folder " + where +
                   " belongs to another user. It was not used; choose another temporary path.";
        case WorkFolderStatus::CannotCreate:
            return "The work folder " + where + " cannot be created.";
    }
    return {};
}

int WorkFolderErrno(const fs::path& workFolder, int err) {
    if (err != ENOENT || workFolder.empty()) return err;
    if (::mkdir(workFolder.c_str(), 0700) != 0) return errno != EEXIST ? errno : err;
    ::rmdir(workFolder.c_str());
    return err;
}

CWorkFolder::CWorkFolder(fs::path tempPath, uid_t owner)
    : m_tempPath(std::move(tempPath)), m_owner(owner) {}

fs::path CWorkFolder::Path() const {
    fs::path base = m_tempPath.empty() ? qv::SystemTempFolder() : m_tempPath;
    return base / kWorkFolderName;
}

WorkFolderResult CWorkFolder::Inspect() const {
    WorkFolderResult result{WorkFolderStatus::Ok, Path()};
    struct stat st{};
    if (::lstat(result.folder.c_str(), &st) != 0) {
        result.status = WorkFolderStatus::Missing;
        return result;
    }
    result.status = Judge(st, m_owner);
    return result;
}

WorkFolderResult CWorkFolder::Get() const {
    WorkFolderResult result{WorkFolderStatus::Ok, Path()};
    if (::mkdir(result.folder.c_str(), 0700) != 0 && errno != EEXIST) {
        result.status = WorkFolderStatus::CannotCreate;
        return result;
    }
    // Whether we just made it or it was there: check what the name holds now, through a
    // descriptor that cannot be a link, so the check and the mode change hit one object.
    UniqueFd fd(::open(result.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        result.status = Inspect().status;
        if (result.status == WorkFolderStatus::Ok || result.status == WorkFolderStatus::Missing)
            result.status = WorkFolderStatus::CannotCreate;
        return result;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) {
        result.status = WorkFolderStatus::CannotCreate;
        return result;
    }
    result.status = Judge(st, m_owner);
    if (result.ok() && (st.st_mode & 077) != 0) ::fchmod(fd.get(), 0700);
    return result;
}

WorkFolderResult CWorkFolder::Clean(const std::function<bool(const fs::path&)>& keep) const {
    WorkFolderResult result = Inspect();
    if (result.status == WorkFolderStatus::Missing) {
        result.status = WorkFolderStatus::Ok;
        return result;
    }
    if (!result.ok()) return result;
    UniqueFd fd(::open(result.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Swapped for a link or a file since the look above: leave it alone.
        result.status = Inspect().status;
        if (result.status == WorkFolderStatus::Ok) result.status = WorkFolderStatus::CannotCreate;
        if (result.status == WorkFolderStatus::Missing) result.status = WorkFolderStatus::Ok;
        return result;
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || Judge(st, m_owner) != WorkFolderStatus::Ok) {
        result.status = WorkFolderStatus::NotOurs;
        return result;
    }
    // Failures to remove are not reported: a file that stays is found again next time.
    if (EmptyDirectory(fd.get(), result.folder, 0, keep)) ::rmdir(result.folder.c_str());
    return result;
}

}  // namespace qv::ui
