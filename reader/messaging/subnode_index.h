#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// A message's subnode list with a sorted index over it, for the reads of its parts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "reader/disk/records.h"

namespace qv {

// The subnode list in its order, with a sorted index: a subnode is found in O(log n)
// among the list's own entries, or among the entries of one entry's own tree (an
// attachment's data), since every tree numbers its subnodes afresh.
class SubnodeIndex {
public:
    explicit SubnodeIndex(SubnodeEntry* pList) {
        for (SubnodeEntry* p = pList; p; p = p->pNext) m_vecEntries.push_back(p);
        m_vecSorted.reserve(m_vecEntries.size());
        for (std::size_t i = 0; i < m_vecEntries.size(); ++i)
            m_vecSorted.emplace_back(m_vecEntries[i]->nid, i);
        std::sort(m_vecSorted.begin(), m_vecSorted.end());
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Position of the list's own entry with this id.
    std::size_t Find(std::uint64_t nid) const {
        const std::uint32_t nLevel = m_vecEntries.empty() ? 0 : m_vecEntries[0]->nLevel;
        return First(nid, 0, nLevel);
    }
    // Position of the entry with this id in the own tree of the entry at nParent.
    std::size_t FindChild(std::uint64_t nid, std::size_t nParent) const {
        if (nParent >= m_vecEntries.size()) return npos;
        const std::uint32_t nLevel = m_vecEntries[nParent]->nLevel;
        const std::size_t n = First(nid, nParent + 1, nLevel + 1);
        // It must lie before the list climbs back to the parent's level.
        for (std::size_t i = nParent + 1; n != npos && i < n; ++i)
            if (m_vecEntries[i]->nLevel <= nLevel) return npos;
        return n;
    }
    std::size_t Size() const { return m_vecEntries.size(); }
    SubnodeEntry* Entry(std::size_t i) const {
        return i < m_vecEntries.size() ? m_vecEntries[i] : nullptr;
    }
    const BlockRecord* Block(std::size_t i) const {
        return i < m_vecEntries.size() ? m_vecEntries[i]->pBlock : nullptr;
    }

private:
    // The first entry with this id at this level from position nFrom on.
    std::size_t First(std::uint64_t nid, std::size_t nFrom, std::uint32_t nLevel) const {
        if (nid > 0xFFFFFFFFULL) return npos;
        const auto id = static_cast<std::uint32_t>(nid);
        auto it = std::lower_bound(m_vecSorted.begin(), m_vecSorted.end(), std::make_pair(id, nFrom));
        for (; it != m_vecSorted.end() && it->first == id; ++it)
            if (m_vecEntries[it->second]->nLevel == nLevel) return it->second;
        return npos;
    }

    std::vector<SubnodeEntry*> m_vecEntries;
    std::vector<std::pair<std::uint32_t, std::size_t>> m_vecSorted;
};

}  // namespace qv
