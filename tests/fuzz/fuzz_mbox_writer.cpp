// One message of a small damaged file encoded for an MBOX file (the .eml text with its
// separator line).
#include "tests/fuzz/model_harness.h"

const char* const qvfuzz::kSeedPrefix = "";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto* file = qvfuzz::InputFile(data, size))
        qvfuzz::WriterPath(qvfuzz::RunSettings::Of(data[0]), *file, qv::save::Format::Mbox);
    return 0;
}
