#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// An item read by the engine, released through the engine that read it when it goes out
// of scope.
#include <memory>

#include "reader/PstClass.h"

namespace qv {

struct FreeMessageFn {
    PstClass* pEngine;
    void operator()(MessageRecord* p) const { pEngine->FreeMessage(p); }
};
using MessagePtr = std::unique_ptr<MessageRecord, FreeMessageFn>;

}  // namespace qv
