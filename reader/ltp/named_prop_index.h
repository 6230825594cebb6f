#pragma once
// Room reader/ltp/: heap-on-node, property and table contexts, the property walk, the named-property map.
// Constant-time lookup of a raw property id in the named-property list. The list stays
// the owner; the index is rebuilt whenever it is asked about a list with another head,
// and the engine drops it whenever it frees or replaces the list.
#include <cstdint>
#include <unordered_map>

#include "reader/disk/records.h"

namespace qv {

class NamedPropIndex {
public:
    // The entry a parser maps a raw id to: the first entry of the list with exactly that
    // mapped id (the list is sorted by mapped id, later-read entries first among equals,
    // so this is the entry a walk from the head would stop at). Null when none.
    const NamedPropEntry* Find(const NamedPropEntry* pHead, std::uint32_t rawId) {
        if (!pHead) return nullptr;
        if (pHead != m_pHead) Build(pHead);
        auto it = m_map.find(rawId);
        return it == m_map.end() ? nullptr : it->second;
    }
    void Reset() {
        m_pHead = nullptr;
        m_map.clear();
    }

private:
    void Build(const NamedPropEntry* pHead) {
        m_map.clear();
        for (const NamedPropEntry* p = pHead; p; p = p->pNext) m_map.try_emplace(p->ulMappedId, p);
        m_pHead = pHead;
    }
    const NamedPropEntry* m_pHead = nullptr;
    std::unordered_map<std::uint32_t, const NamedPropEntry*> m_map;
};

}  // namespace qv
