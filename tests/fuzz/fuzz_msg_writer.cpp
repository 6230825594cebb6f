// Damaged files through the save job as .msg files: the compound-file writer, the
// recipient table, embedded items and the named-property map on damaged records.
#include "tests/fuzz/save_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qvfuzz::RunSaveInput(data, size, qv::save::Format::Msg);
}
