// Small damaged files along every road: one input in 32 takes the whole road (Auto Detect,
// the three scans, every item read and written by every writer, then the save job in a
// format chosen by the input's length, with the scans' threads); the others one road each:
// those of the per-path harnesses, and Auto Detect (the header, else the pages).
//
// Which inputs take the whole road goes by a checksum of the whole input, not by a byte
// of it: a whole-road input finds more, so the corpus fills with them, and a byte that
// mutations mostly leave alone would then send most runs down the whole road (a road
// twenty times as long). A checksum changes with every mutation, so the share stays one
// in 32 of the runs, while each input still takes the same road every time it is run.
#include <zlib.h>

#include "tests/fuzz/model_harness.h"

const char* const qvfuzz::kSeedPrefix = "";

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qvfuzz;
    const auto* file = InputFile(data, size);
    if (!file) return 0;
    const RunSettings s = RunSettings::Of(data[0]);
    const bool bWhole = ::crc32(0, data, static_cast<uInt>(size)) % 32 == 0;
    UseThreads(bWhole);
    if (bWhole) {
        DetectPath(*file);
        for (unsigned mode : {kStandard, kAdvanced, kDeep}) WholeRoad(mode, s, *file);
        static constexpr qv::save::Format kFormats[] = {qv::save::Format::Eml, qv::save::Format::Mbox,
                                                        qv::save::Format::Msg};
        SaveJob(s, *file, kFormats[size % 3], size % 2 == 0);
        return 0;
    }
    switch (s.pick % 6) {
        case 0: StandardPath(s, *file); break;
        case 1: AdvancedPath(s, *file); break;
        case 2: DeepPath(s, *file); break;
        case 3: WriterPath(s, *file, qv::save::Format::Msg); break;
        case 4: DetectPath(*file); break;
        default: WriterPath(s, *file, qv::save::Format::Eml); break;
    }
    return 0;
}
