// Whole damaged ANSI files (every encoding) through all three scan modes and the writers.
#include "tests/fuzz/file_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qvfuzz::RunFileInput(data, size, qvfuzz::kAllModes, true);
}
