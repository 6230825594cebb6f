// Small damaged files along every road: one input in sixteen (item bits 15 in byte 0)
// takes the whole road (the three scans, every item read and written by every writer,
// then the save job in a format chosen by the input's length, with the scans' threads);
// the others one road each, as the per-path harnesses run them.
#include "tests/fuzz/model_harness.h"

const char* const qvfuzz::kSeedPrefix = "";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qvfuzz;
    const auto* file = InputFile(data, size);
    if (!file) return 0;
    const RunSettings s = RunSettings::Of(data[0]);
    UseThreads(s.pick == 15);
    if (s.pick == 15) {
        for (unsigned mode : {kStandard, kAdvanced, kDeep}) WholeRoad(mode, s, *file);
        static constexpr qv::save::Format kFormats[] = {qv::save::Format::Eml, qv::save::Format::Mbox,
                                                        qv::save::Format::Msg};
        SaveJob(s, *file, kFormats[size % 3], size % 2 == 0);
        return 0;
    }
    switch (s.pick % 5) {
        case 0: StandardPath(s, *file); break;
        case 1: AdvancedPath(s, *file); break;
        case 2: DeepPath(s, *file); break;
        case 3: WriterPath(s, *file, qv::save::Format::Msg); break;
        default: WriterPath(s, *file, qv::save::Format::Eml); break;
    }
    return 0;
}
