#pragma once
// Pieces the benchmark programs share: a stopwatch, a temporary file for the block
// records, and opening a file with the setting from the command line.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "reader/PstClass.h"

namespace qvbench {

// Seconds since t0.
inline double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A new empty file under /tmp (mkstemp), removed when this goes; path empty on failure.
struct TempPath {
    std::string path;
    explicit TempPath(const char* pszPrefix = "qvbench") {
        std::string tmpl = std::string("/tmp/") + pszPrefix + "XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd >= 0) {
            close(fd);
            path = tmpl;
        }
    }
    ~TempPath() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove(path, ec);
    }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
};

// Opens argv[1] and reads its header with the setting argv[2], or the one the file
// detects when there is none. False, with a message, when either fails.
inline bool OpenWithSetting(qv::PstClass& e, int argc, char** argv) {
    if (!e.OpenFile(argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return false;
    }
    const auto setting =
        static_cast<std::uint8_t>(argc > 2 ? std::atoi(argv[2]) : e.DetectCryptMethod(1));
    if (!e.ReadHeader(setting)) {
        std::fprintf(stderr, "not a Unicode file\n");
        return false;
    }
    return true;
}

}  // namespace qvbench
