// Files registered for removal vanish when the process is ended by a signal; others stay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/signal_cleanup.h"

namespace {

namespace fs = std::filesystem;

// Each signal gets its own forked child, so killing the child leaves the test runner running. The
// child writes three files, registers two, forgets one, then raises the signal.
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
        // Exit codes 3 and 4 let the parent tell a failed registration apart from a signal that
        // did not end the process.
        if (pid == 0) {
            qv::InstallSignalCleanup();
            std::ofstream(temp) << "records";
            std::ofstream(forgotten) << "closed normally";
            std::ofstream(other) << "not ours";
            // Registering the same path twice must succeed both times.
            bool ok = qv::RemoveOnSignal(temp) && qv::RemoveOnSignal(temp) &&
                      qv::RemoveOnSignal(forgotten);
            qv::ForgetOnSignal(forgotten);
            if (!ok) ::_exit(3);
            ::raise(sig);
            ::_exit(4);  // not reached: the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WTERMSIG must equal sig, so after removing the files the handler has to end the process
        // by that same signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_FALSE(fs::exists(temp)) << sig;
        EXPECT_TRUE(fs::exists(forgotten)) << sig;
        EXPECT_TRUE(fs::exists(other)) << sig;
    }
    fs::remove_all(dir);
}

// Another thread forgets a name and registers another in the same place while the signal
// arrives: the handler removes whole names only, never one made of parts of both.
TEST(SignalCleanup, ANameChangingWhileTheSignalArrivesIsNeverRemovedInParts) {
    char tmpl[] = "/tmp/qv_sig_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // The two names have equal length and differ in every byte.
    const std::string a(64, 'a'), b(64, 'b');
    std::vector<fs::path> mixes;  // what a torn copy of the two names would name
    // These are the names a copy torn at each split point would form. They exist as ordinary files
    // each round and must survive.
    for (std::size_t k : {1u, 16u, 32u, 48u, 63u}) {
        mixes.push_back(dir / (a.substr(0, k) + b.substr(k)));
        mixes.push_back(dir / (b.substr(0, k) + a.substr(k)));
    }
    // Each round delays the signal by a further 100 µs, so it lands at different points in the
    // churn.
    for (int round = 0; round < 20; ++round) {
        for (const fs::path& m : mixes) std::ofstream(m) << "not ours";
        const fs::path temp = dir / "AdvTmp.txt";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            qv::InstallSignalCleanup();
            std::ofstream(temp) << "records";
            if (!qv::RemoveOnSignal(temp)) ::_exit(3);
            std::atomic<bool> bStarted{false};
            std::thread churn([&] {
                for (;;) {
                    for (const std::string* p : {&a, &b}) {
                        // The name in the slot keeps alternating: register a, forget a, register
                        // b, forget b.
                        qv::RemoveOnSignal(dir / *p);
                        bStarted.store(true);
                        qv::ForgetOnSignal(dir / *p);
                    }
                }
            });
            // The spin waits until the churning thread has registered a name, so the signal
            // arrives while the churn is running.
            while (!bStarted.load()) {
            }
            ::usleep(static_cast<useconds_t>(round * 100));
            ::raise(SIGTERM);
            ::_exit(4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        // The registered file is removed even while another thread keeps changing the
        // registrations.
        EXPECT_FALSE(fs::exists(temp)) << round;
        for (const fs::path& m : mixes) EXPECT_TRUE(fs::exists(m)) << m;
    }
    fs::remove_all(dir);
}

TEST(SignalCleanup, OverlongPathsAreRefused) {
    // A 5000-character path and an empty path are both refused with false.
    EXPECT_FALSE(qv::RemoveOnSignal(fs::path(std::string(5000, 'a'))));
    EXPECT_FALSE(qv::RemoveOnSignal(fs::path()));
}

}  // namespace
