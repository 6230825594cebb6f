#pragma once
// Room tests/reader/util/: helpers shared by the reader tests.
// Owning pointers for what the engine hands out and frees itself: a message record and a
// node's subnode list, and the subnode list of a message node read as the engine reads it.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "reader/PstClass.h"
#include "reader/messaging/message_ptr.h"

namespace qvtest {

using EngineMessageFree = qv::FreeMessageFn;
using EngineMessagePtr = qv::MessagePtr;

struct EngineListFree {
    qv::PstClass* pEngine;
    void operator()(qv::SubnodeEntry* p) const { pEngine->FreeSubnodeList(p); }
};
using EngineListPtr = std::unique_ptr<qv::SubnodeEntry, EngineListFree>;

// The subnode list of node nid; null when it has none or it cannot be read.
inline EngineListPtr EngineSubnodesOf(qv::PstClass& e, std::uint64_t nid) {
    qv::SubnodeEntry* p = nullptr;
    if (qv::BlockRecord* pSub = e.FindSubnodeBlock(nid)) {
        p = e.ReadSubnodeTree(pSub, nullptr);
        std::free(pSub);
    }
    return EngineListPtr(p, {&e});
}

}  // namespace qvtest
