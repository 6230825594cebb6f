// Damaged files through the save job as mbox files: separator lines from damaged senders
// and times, "From " quoting, the .eml text of every item.
#include "tests/fuzz/save_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qvfuzz::RunSaveInput(data, size, qv::save::Format::Mbox);
}
