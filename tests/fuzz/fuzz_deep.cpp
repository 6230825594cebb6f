// Small damaged files through the Deep scan: every item heap carved from the raw bytes,
// and one hit's summary and message read.
#include "tests/fuzz/model_harness.h"

const char* const qvfuzz::kSeedPrefix = "";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto* file = qvfuzz::InputFile(data, size))
        qvfuzz::DeepPath(qvfuzz::RunSettings::Of(data[0]), *file);
    return 0;
}
