// Room app/finder/: the OST file finder.
#include "app/finder/ost_file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QFile>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv::ui {
namespace {

// Closes the folder however the loop over its entries ends.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::string Join(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

enum class EntryKind { Folder, RegularFile, Other };

// The kind of one entry, without following a link to a folder; a link to a regular file
// counts as that file.
EntryKind KindOf(int dirFd, const dirent& entry) {
    unsigned char type = entry.d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
        if (fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
        if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
        if (S_ISREG(st.st_mode)) return EntryKind::RegularFile;
        if (S_ISLNK(st.st_mode)) type = DT_LNK;
    }
    if (type == DT_DIR) return EntryKind::Folder;
    if (type == DT_REG) return EntryKind::RegularFile;
    if (type == DT_LNK && fstatat(dirFd, entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
        return EntryKind::RegularFile;
    return EntryKind::Other;
}

}  // namespace

bool HasOstExtension(QStringView name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot + 1).compare(QLatin1String("ost"), Qt::CaseInsensitive) == 0;
}

bool IsPseudoFileSystem(long long fsType) {
    switch (static_cast<unsigned long long>(fsType) & 0xFFFFFFFFull) {
        case 0x9FA0:      // proc
        case 0x62656572:  // sysfs
        case 0x1CD1:      // devpts
        case 0x64626720:  // debugfs
        case 0x74726163:  // tracefs
        case 0x73636673:  // securityfs
        case 0x27E0EB:    // cgroup
        case 0x63677270:  // cgroup2
        case 0x6165676C:  // pstore
        case 0xCAFE4A11:  // bpf
        case 0x62656570:  // configfs
        case 0x65735543:  // fusectl
        case 0x42494E4D:  // binfmt_misc
        case 0xF97CFF8C:  // selinuxfs
        case 0xDE5E81E4:  // efivarfs
        case 0x19800202:  // mqueue
        case 0x0187:      // autofs: entering its folders mounts them
            return true;
        default:
            return false;
    }
}

void FindOstFilesInFolder(const QString& folder, const COstWalk& walk) {
    auto stopRequested = [&walk] { return walk.fnStopRequested && walk.fnStopRequested(); };
    std::set<std::pair<dev_t, ino_t>> seen;
    // Folders still to walk, the next one on top. The first may be a link the user chose.
    std::vector<std::pair<std::string, bool>> pending{{QFile::encodeName(folder).toStdString(), true}};
    std::vector<std::string> children;
    while (!pending.empty() && !stopRequested()) {
        auto [path, bFollow] = std::move(pending.back());
        pending.pop_back();
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (bFollow ? 0 : O_NOFOLLOW));
        if (fd < 0) continue;  // no access, or replaced by a link since it was listed
        DirPtr dir(fdopendir(fd));
        if (!dir) {
            close(fd);
            continue;
        }
        struct stat st {};
        struct statfs fs {};
        if (fstat(fd, &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
        if (fstatfs(fd, &fs) != 0 || IsPseudoFileSystem(fs.f_type)) continue;

        children.clear();
        while (!stopRequested()) {
            const dirent* entry = readdir(dir.get());
            if (!entry) break;
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = Join(path, entry->d_name);
            const QString shown = QFile::decodeName(QByteArray::fromStdString(full));
            if (walk.fnEntry) walk.fnEntry(shown);
            switch (KindOf(fd, *entry)) {
                case EntryKind::Folder:
                    children.push_back(full);
                    break;
                case EntryKind::RegularFile:
                    if (HasOstExtension(QFile::decodeName(entry->d_name)) && walk.fnFound)
                        walk.fnFound(shown);
                    break;
                case EntryKind::Other:
                    break;
            }
        }
        // Subfolders in the order they were listed: the first is walked next.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(std::move(*it), false);
    }
}

}  // namespace qv::ui
