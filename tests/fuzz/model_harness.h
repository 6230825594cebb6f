#pragma once
// The libFuzzer entry points every whole-file harness shares (included once, by the
// harness's own source): its seeds, written on request, and the structure-aware mutation
// (see model_input.h). The harness defines LLVMFuzzerTestOneInput and kSeedPrefix, the
// start of the names of the seeds it takes ("" for all).
#include "tests/fuzz/save_harness.h"

namespace qvfuzz {
extern const char* const kSeedPrefix;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qvfuzz::WriteSeedsIfAsked(qvfuzz::kSeedPrefix);
    qvfuzz::UseThreads(false);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed) {
    return qvfuzz::MutateStructured(data, size, maxSize, seed);
}
