// Small damaged ANSI files (every encoding) through one of the three scans per input (by
// the item bits of byte 0), read as ANSI whatever byte 0's layout bits say.
#include "tests/fuzz/model_harness.h"

const char* const qvfuzz::kSeedPrefix = "ansi";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* file = qvfuzz::InputFile(data, size);
    if (!file) return 0;
    qvfuzz::RunSettings s = qvfuzz::RunSettings::Of(data[0]);
    s.layout = qvfuzz::RunLayout::Ansi;
    switch (s.pick % 3) {
        case 0: qvfuzz::StandardPath(s, *file); break;
        case 1: qvfuzz::AdvancedPath(s, *file); break;
        default: qvfuzz::DeepPath(s, *file); break;
    }
    return 0;
}
