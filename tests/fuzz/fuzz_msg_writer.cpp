// One message of a small damaged file encoded as a .msg file: the compound-file writer,
// the recipient table, embedded items and the named-property map on damaged records.
#include "tests/fuzz/model_harness.h"

const char* const qvfuzz::kSeedPrefix = "";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (const auto* file = qvfuzz::InputFile(data, size))
        qvfuzz::WriterPath(qvfuzz::RunSettings::Of(data[0]), *file, qv::save::Format::Msg);
    return 0;
}
