#pragma once
// A file-size limit for a scope, as a full disk without a real one: every write past cb
// bytes fails with EFBIG (SIGXFSZ ignored) while it lives, for a plain user and for root
// alike. It holds for the whole process: the scope is to be no wider than the step under
// test.
#include <csignal>
#include <sys/resource.h>

namespace qvtest {

// Lowers the soft limit to cb and ignores SIGXFSZ; false when the limit cannot be set.
// Also for a child process before it runs the program under test.
inline bool LimitFileSize(rlim_t cb) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
    lim.rlim_cur = cb;
    return ::setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t cb) {
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        m_bSet = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0 && LimitFileSize(cb);
    }
    ~FileSizeLimit() {
        if (m_bSet) ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return m_bSet; }

private:
    rlimit m_old{};
    void (*m_oldSignal)(int) = SIG_DFL;
    bool m_bSet = false;
};

}  // namespace qvtest
