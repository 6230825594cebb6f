#pragma once
// A small tmpfs mounted over a folder for a scope: a folder on a read-only file system
// (EROFS, which no permission bits give: root writes through them), or one that is full
// (ENOSPC). Mounting takes the right to mount, which root has on most machines but not in
// every container; Mounted() says whether it worked, and a test skips its case where not.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace qvtest {

class TmpfsMount {
public:
    TmpfsMount(const std::string& folder, bool bReadOnly) : m_folder(folder) {
        const unsigned long flags = MS_NOSUID | MS_NODEV | (bReadOnly ? MS_RDONLY : 0);
        m_bMounted = ::mount("tmpfs", folder.c_str(), "tmpfs", flags, "size=64k,mode=0700") == 0;
    }
    ~TmpfsMount() {
        if (m_bMounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool Mounted() const { return m_bMounted; }

    // Writes the file "fill" until the file system has no room left; true once a write
    // failed with ENOSPC.
    bool Fill() const {
        const int fd = ::open((m_folder + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::vector<char> block(4096, 'x');
        bool bFull = false;
        for (int i = 0; i < 1024 && !bFull; ++i)
            bFull = ::write(fd, block.data(), block.size()) < 0 && errno == ENOSPC;
        ::close(fd);
        return bFull;
    }

private:
    std::string m_folder;
    bool m_bMounted = false;
};

}  // namespace qvtest
