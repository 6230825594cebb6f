// Room reader/ndb/: the node and block layer: file, header, detection, alignment, B-trees, blocks, data and subnode trees.
#include "reader/ndb/value_read_bound.h"

#include "reader/PstClass.h"

namespace qv {

ValueReadBound::ValueReadBound(PstClass& e) : m_e(e), m_pOuter(e.m_pValueRead) { e.m_pValueRead = this; }

ValueReadBound::~ValueReadBound() { m_e.m_pValueRead = m_pOuter; }

bool ValueReadBound::Admit(const BlockRecord& block) {
    if (m_bCut) return false;
    if (m_cBlocks >= kBlocksBeforeStop && m_e.m_pServices && m_e.m_pServices->IsStopRequested()) {
        m_bCut = true;
        m_bCutByStop = true;
        ++m_e.m_cReadsStopped;
        return false;
    }
    // A healthy value names each of its blocks once, and all of them lie in the file.
    const std::uint64_t key = PstClass::BlockKey(block.bid);
    bool bNew = true;
    if (!m_bAny) {
        m_keyFirst = key;
        m_bAny = true;
    } else if (m_keys.empty()) {
        bNew = key != m_keyFirst;
        if (bNew) m_keys = {m_keyFirst, key};
    } else {
        bNew = m_keys.insert(key).second;
    }
    if (!bNew || block.cb > m_e.m_llFileSize || m_cbRead > m_e.m_llFileSize - block.cb) {
        m_bCut = true;
        return false;
    }
    m_cbRead += block.cb;
    ++m_cBlocks;
    return true;
}

}  // namespace qv
