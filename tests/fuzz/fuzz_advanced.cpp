// Small damaged files through the Advanced scan: the alignment search, the page scan that
// rebuilds the indexes, the folder tree linked from them and the search for missing blocks.
#include "tests/fuzz/model_harness.h"

const char* const qvfuzz::kSeedPrefix = "";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto* file = qvfuzz::InputFile(data, size))
        qvfuzz::AdvancedPath(qvfuzz::RunSettings::Of(data[0]), *file);
    return 0;
}
