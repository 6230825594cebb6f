// Whole damaged files through the Deep carving and the writers.
#include "tests/fuzz/file_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qvfuzz::RunFileInput(data, size, qvfuzz::kDeep);
}
