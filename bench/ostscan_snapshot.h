#pragma once
// ostscan's --snapshot-save and --snapshot-load: a scan's result written as a recovery
// snapshot, and a snapshot read back into an engine instead of a scan, through the same
// reader and writer as the program's commands.
#include <filesystem>
#include <memory>
#include <optional>

#include "reader/snapshot/snapshot_format.h"

namespace qv {
class AppServices;
class PstClass;
}  // namespace qv

namespace ostscan {

// Writes the snapshot under a temporary name in the same folder and renames it into place
// once complete; false (with the reason on standard error) when it could not be written.
bool SaveSnapshot(const qv::PstClass& e, const qv::snapshot::Head& head, const std::filesystem::path& file);

struct LoadedSnapshot {
    std::unique_ptr<qv::PstClass> engine;
    qv::snapshot::Settings settings;
    std::filesystem::path blockRecordFile;  // the caller removes it
};

// Reads, checks and restores a snapshot, the block-record file made in tempDir; nullopt
// (with the reason on standard error) when it is refused. When tempDir could not take the
// block-record file, *pTempErrno gets the error and the caller says it (nothing printed).
std::optional<LoadedSnapshot> LoadSnapshot(const std::filesystem::path& file, const std::filesystem::path& tempDir,
                                           qv::AppServices& services, int* pTempErrno);

}  // namespace ostscan
