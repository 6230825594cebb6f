// Small damaged files through the Standard scan: header, both B-trees, the name-to-id
// map, the folder tree with every folder's name, and one message read whole.
#include "tests/fuzz/model_harness.h"

const char* const qvfuzz::kSeedPrefix = "";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto* file = qvfuzz::InputFile(data, size))
        qvfuzz::StandardPath(qvfuzz::RunSettings::Of(data[0]), *file);
    return 0;
}
