// A check of the harnesses' large-block cache (large_block_cache.cpp), run by scripts/fuzz:
// each misuse of a large block must still be reported by the sanitizer, as without the cache.
//   large_block_cache_check none|overrun|after-release|twice|overrun-reused
#include <cstdio>
#include <cstring>
#include <memory>

// Above the sanitizer's own size classes; read at run time, so that no compile-time check
// sees the overruns before the sanitizer's shadow does.
volatile std::size_t gSize = 200001;

int main(int argc, char** argv) {
    const char* what = argc > 1 ? argv[1] : "none";
    const std::size_t n = gSize;
    // Two rounds first, so that the block of the third comes from the cache.
    for (int round = 0; round < 2; ++round) {
        auto block = std::make_unique<char[]>(n);
        std::memset(block.get(), round, n);
    }
    char* p = new char[n];
    std::memset(p, 1, n);
    volatile char sink = 0;
    if (!std::strcmp(what, "overrun")) sink = p[n];
    if (!std::strcmp(what, "after-release")) {
        delete[] p;
        sink = p[5];
        return sink;
    }
    if (!std::strcmp(what, "twice")) delete[] p;
    if (!std::strcmp(what, "overrun-reused")) {
        // A smaller block of the same size class, reused: its end is where it was asked to be.
        delete[] p;
        p = new char[n - 7];
        sink = p[n - 7];
    }
    delete[] p;
    std::puts("no report");
    return sink;
}
