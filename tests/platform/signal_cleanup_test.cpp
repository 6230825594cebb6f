// Files registered for removal vanish when the process is ended by a signal; others stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/signal_cleanup.h"

namespace {

namespace fs = std::filesystem;

TEST(SignalCleanup, ARegisteredFileVanishesWithAKilledProcessOthersStay) {
    char tmpl[] = "/tmp/qv_sig_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const fs::path temp = dir / ("AdvTmp-" + std::to_string(sig) + ".txt");
        const fs::path forgotten = dir / ("forgotten-" + std::to_string(sig));
        const fs::path other = dir / ("user-" + std::to_string(sig));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            qv::InstallSignalCleanup();
            std::ofstream(temp) << "records";
            std::ofstream(forgotten) << "closed normally";
            std::ofstream(other) << "not ours";
            bool ok = qv::RemoveOnSignal(temp) && qv::RemoveOnSignal(temp) &&
                      qv::RemoveOnSignal(forgotten);
            qv::ForgetOnSignal(forgotten);
            if (!ok) ::_exit(3);
            ::raise(sig);
            ::_exit(4);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_FALSE(fs::exists(temp)) << sig;
        EXPECT_TRUE(fs::exists(forgotten)) << sig;
        EXPECT_TRUE(fs::exists(other)) << sig;
    }
    fs::remove_all(dir);
}

TEST(SignalCleanup, OverlongPathsAreRefused) {
    EXPECT_FALSE(qv::RemoveOnSignal(fs::path(std::string(5000, 'a'))));
    EXPECT_FALSE(qv::RemoveOnSignal(fs::path()));
}

}  // namespace
