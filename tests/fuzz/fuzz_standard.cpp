// Whole damaged files through the Standard scan and every writer: faster than all modes.
#include "tests/fuzz/file_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qvfuzz::RunFileInput(data, size, qvfuzz::kStandard);
}
