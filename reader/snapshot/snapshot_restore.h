#pragma once
// Room reader/snapshot/: the recovery snapshot file: its reader, writer and the restore of an engine.
// Turning a checked snapshot into an engine that serves the result as after its scan: the
// engine class of the stored file type with the stored settings, the mailbox file open
// (refused when its length is not the stored one), and the indexes, counters and state
// that the scan left: the hits, or the block-record file written afresh under a unique
// name in the caller's folder, the node table, the block index, the record counters, the
// 4 KB-page flag as the file's header tells it, the named-property list (refused when it
// is corrupt), the deleted-items folder and the store's record key.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "reader/snapshot/snapshot_format.h"
#include "reader/snapshot/snapshot_reader.h"

namespace qv {
class AppServices;
class PstClass;
}  // namespace qv

namespace qv::snapshot {

enum class RestoreStatus {
    Ok,
    OstNotOpened,       // the mailbox file named in the snapshot cannot be opened
    OstLengthMismatch,  // it is not the file the snapshot was made of
    TempFileFailed,     // the block-record file cannot be made or written
    ReadFailed,         // the snapshot or the mailbox file could not be read
    NameMapCorrupt,     // the named-property map answered -1
    Stopped,            // the running check answered false
};

// Where a restore stands, for the caller's log.
enum class RestorePhase { OpeningOst, LoadingAttributes };

struct RestoreOptions {
    // Folder for the new block-record file (the work folder); it must exist.
    std::filesystem::path workFolder;
    // The engine's services (running flag, progress); null: DefaultAppServices().
    AppServices* services = nullptr;
    std::function<void(RestorePhase)> onPhase;
    // The engine for a file type; null: the ANSI engine for 1, the Unicode one for 2.
    std::function<std::unique_ptr<PstClass>(std::int32_t nFileType)> makeEngine;
};

struct RestoreResult {
    RestoreStatus status = RestoreStatus::Ok;
    std::string reason;
    std::unique_ptr<PstClass> engine;     // set when ok
    std::filesystem::path blockRecordFile;  // the new block-record file (index form)
    // TempFileFailed: the error of making or writing it (0 when none was given), which
    // tells what is wrong with the work folder.
    int nTempErrno = 0;
    bool ok() const { return status == RestoreStatus::Ok; }
};

// The engine of the content; on failure nothing is left behind (no engine, no file).
// snapshot is the source the content was parsed from (the block-record image is copied
// from it).
RestoreResult Restore(const Content& content, const Source& snapshot, const RestoreOptions& options);

// The file name prefix of the block-record files that restores make.
inline constexpr const char* kBlockRecordPrefix = "snapTmp-";

}  // namespace qv::snapshot
