// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/left_bodies.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "items/message_record.h"
#include "reader/PstClass.h"
#include "reader/ndb/data_tree_walk.h"

namespace qv {
namespace {

// Clears the list however its user ends.
struct ListClear {
    PstClass& e;
    ~ListClear() { e.m_leftValues.clear(); }
};

// The envelope field pair of a left body; null for any other property.
struct BodyFields {
    std::uint8_t** ppData;
    std::uint64_t* pSize;
    std::uint64_t* pBid;
};

BodyFields FieldsOf(MessageEnvelope& env, std::uint32_t nId) {
    if (nId == 0x1000) return {&env.pPlainBody, &env.llPlainBodySize, &env.llPlainBodyBid};
    if (nId == 0x1013) return {&env.pHtmlBody, &env.llHtmlBodySize, &env.llHtmlBodyBid};
    if (nId == 0x1009) return {&env.pRtfCompressed, &env.llRtfCompressedSize, &env.llRtfCompressedBid};
    return {nullptr, nullptr, nullptr};
}

// Reads one left value whole, as the heap's parse reads a value it keeps in a subnode:
// its bytes, or no data and the subnode id in the type field.
void HoldValue(PstClass& e, const PstClass::LeftValue& left, SubnodeEntry* pSubnodes) {
    PropValue& v = *left.pValue;
    v.bInFile = false;
    // The check that left the value counted the damage this read counts again.
    e.m_cDamagedBlocks -= std::min(left.cDamaged, e.m_cDamagedBlocks);
    std::uint8_t* p = nullptr;
    const DamageWatch watch(e);
    const std::uint64_t cb = e.ReadSubnodeData(left.nid, pSubnodes, &p);
    v.bDamaged = watch.Seen();
    if (cb != 0 && p) {
        v.pData = p;
        v.cbData = cb;
    } else {
        std::free(p);
        v.ulPropType = left.nid;
    }
}

}  // namespace

LeftBodiesScope::LeftBodiesScope(PstClass& e) : m_e(e), m_bAsked(e.m_bLeaveLargeBodies) {
    e.m_bLeaveLargeBodies = 0;
    e.m_leftValues.clear();
}

LeftBodiesScope::~LeftBodiesScope() {
    m_e.m_bLeaveLargeBodies = m_bAsked;
    m_e.m_leftValues.clear();
}

LeftBodiesScope::Allowed::~Allowed() { e.m_bLeaveLargeBodies = 0; }

LeftBodiesScope::Allowed LeftBodiesScope::Allow() {
    m_e.m_bLeaveLargeBodies = m_bAsked;
    return Allowed{m_e};
}

void HoldLeftValues(PstClass& e, const PropRow* pRows, SubnodeEntry* pSubnodes) {
    const ListClear clear{e};
    if (!pRows) return;
    for (const PstClass::LeftValue& left : e.m_leftValues) HoldValue(e, left, pSubnodes);
}

void HoldRepeatedLeftValues(PstClass& e, const PropRow* pRows, SubnodeEntry* pSubnodes) {
    auto& list = e.m_leftValues;
    for (std::size_t i = 0; i < list.size();) {
        std::size_t nSame = 0;
        for (const PropRow* r = pRows; r; r = r->pNext)
            for (std::uint32_t k = 0; r->ppValues && k < r->cValues && r->ppValues[k]; ++k)
                if (r->ppValues[k]->ulPropId == list[i].pValue->ulPropId) ++nSame;
        if (nSame > 1) {
            HoldValue(e, list[i], pSubnodes);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

void PlaceLeftValues(PstClass& e, MessageRecord& msg) {
    const ListClear clear{e};
    for (const PstClass::LeftValue& left : e.m_leftValues) {
        if (!msg.pEnvelope) msg.pEnvelope = NewRecord<MessageEnvelope>();
        const BodyFields f = FieldsOf(*msg.pEnvelope, left.pValue->ulPropId);
        if (!f.ppData) continue;
        std::free(*f.ppData);
        *f.ppData = nullptr;
        *f.pSize = left.cb;
        *f.pBid = left.bid;
    }
}

std::int64_t PstClass::StreamValueData(std::uint64_t bid, const DataSink& fnSink) {
    struct CountKept {
        PstClass& e;
        std::uint64_t c;
        ~CountKept() { e.m_cDamagedBlocks = c; }
    } kept{*this, m_cDamagedBlocks};
    const TreeWalkResult walk = WalkTreeAsRead(*this, bid, fnSink);
    return walk.bLost ? -1 : static_cast<std::int64_t>(walk.cb);
}

void PstClass::HoldLeftBodies(MessageRecord* pMsg, LeftKinds which) {
    MessageEnvelope* env = pMsg ? pMsg->pEnvelope : nullptr;
    if (!env) return;
    for (const std::uint32_t nId : {0x1000u, 0x1013u, 0x1009u}) {
        if (which != LeftKinds::All && (nId == 0x1009) != (which == LeftKinds::Rtf)) continue;
        const BodyFields f = FieldsOf(*env, nId);
        if (*f.pBid == 0 || *f.ppData) continue;
        // A held copy: the bytes, then zero bytes to an even length and a zero unit.
        const std::uint64_t cb = *f.pSize;
        if (cb > SIZE_MAX - 4) throw std::bad_alloc();
        auto* p = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(cb) + 3 + (cb & 1), 1));
        if (!p) throw std::bad_alloc();
        std::uint64_t at = 0;
        StreamValueData(*f.pBid, [&](const std::uint8_t* q, std::size_t n) {
            const std::size_t nTake = static_cast<std::size_t>(std::min<std::uint64_t>(n, cb - at));
            std::memcpy(p + at, q, nTake);
            at += nTake;
            return nTake == n;
        });
        *f.ppData = p;
        *f.pSize = at;
        *f.pBid = 0;
    }
}

}  // namespace qv
