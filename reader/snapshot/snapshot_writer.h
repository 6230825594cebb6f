#pragma once
// Room reader/snapshot/: the recovery snapshot file: its reader, writer and the restore of an engine.
// Writing a recovery snapshot of an engine's finished scan into a sink that the caller
// commits only when everything was written (a file saved under a temporary name and
// renamed into place), so a failed or stopped save never leaves a partial snapshot.
#include <cstddef>
#include <functional>
#include <string>

#include "reader/snapshot/snapshot_format.h"

namespace qv {
class PstClass;
}

namespace qv::snapshot {

class Sink {
public:
    virtual ~Sink() = default;
    // All cb bytes, or false.
    virtual bool Write(const void* p, std::size_t cb) = 0;
};

enum class WriteStatus {
    Ok,
    BadPath,            // a path is empty or longer than 4096 bytes
    NoBlockRecordFile,  // Standard or Advanced result without its block-record file
    ReadFailed,         // the block-record file could not be read whole
    WriteFailed,        // the sink refused bytes
    Stopped,            // the running check answered false
};

struct WriteResult {
    WriteStatus status = WriteStatus::Ok;
    std::string reason;
    bool ok() const { return status == WriteStatus::Ok; }
};

// The path and the six settings.
WriteResult WriteHead(const Head& head, Sink& sink);

// The engine part in the form of the recovery mode: the hits of a Deep result, else the
// block-record file (streamed in pieces, 64-bit length), the node table and the block
// index in ascending key order. running is asked between pieces; a false answer ends the
// write with Stopped, and the caller throws away what was written.
WriteResult WriteEngine(const PstClass& e, std::int32_t nRecoveryMode, Sink& sink,
                        const std::function<bool()>& running = {});

}  // namespace qv::snapshot
