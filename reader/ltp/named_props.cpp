// Room reader/ltp/: heap-on-node, property and table contexts, the property walk, the named-property map.
// The named-property map: node 0x61's entry and string streams turned into the list
// that the property parsers map raw ids 0x8000 and up through.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "reader/PstClass.h"

namespace qv {

namespace {

constexpr std::uint64_t kNameToIdMapNid = 0x61;
constexpr std::uint32_t kEntryStreamId = 0x0003, kStringStreamId = 0x0004;

std::optional<NameIdEntry> ReadNameIdEntry(const ByteReader& r, std::size_t off) {
    auto rec = r.Sub(off, NameIdEntry::kDiskSize);
    if (!rec) return std::nullopt;
    NameIdEntry e;
    e.dwPropertyID = *rec->U32(0);
    e.wGuidWord = *rec->U16(4);
    e.wPropIdx = *rec->U16(6);
    return e;
}

// The name of a string-named entry: a 32-bit byte length at the offset, then UTF-16LE.
// Null when the length or the name does not lie inside the string stream.
char* ReadStringName(const ByteReader& strings, std::uint32_t ib) {
    auto cb = strings.U32(ib);
    if (!cb || *cb == 0) return nullptr;
    auto name = strings.Sub(std::size_t{ib} + 4, *cb);
    if (!name) return nullptr;
    return PstClass::NarrowUnicode(name->Data(), name->Size());
}

}  // namespace

int PstClass::LoadNameToIdMap() {
    if (!m_ppNamedPropList) return 0;
    // Without the map a named property's raw id would be read as whatever property has it
    // as its LID: such values are left out, and the items that lose some say so.
    auto lost = [this] {
        m_scanFacts.bNameMapLost = true;
        m_bLeaveOutUnmappedNames = 1;
        m_bNameMapIncomplete = 1;
        return 0;
    };
    auto freeSubnodes = [this](SubnodeEntry* p) { FreeSubnodeList(p); };
    auto freeRows = [](PropRow* p) { FreePropRows(p); };
    try {
        std::unique_ptr<SubnodeEntry, decltype(freeSubnodes)> subnodes(nullptr, freeSubnodes);
        if (BlockRecord* pSub = FindSubnodeBlockAny(kNameToIdMapNid)) {
            BlockRecord rec = *pSub;
            std::free(pSub);
            subnodes.reset(ReadSubnodeTree(&rec, nullptr));
        }
        BlockRecord* pData = FindDataBlock(kNameToIdMapNid);
        if (!pData) return lost();
        std::uint64_t bid = pData->bid;
        std::free(pData);

        std::unique_ptr<PropRow, decltype(freeRows)> rows(
            ReadPropertyContext(m_ppNamedPropList, bid, subnodes.get()), freeRows);
        if (!rows) return lost();
        ByteReader entryStream, stringStream;
        bool bEntries = false;
        for (std::uint32_t i = 0; i < rows->cValues; ++i) {
            const PropValue* v = rows->ppValues[i];
            if (v->ulPropId == kEntryStreamId) {
                entryStream = ByteReader(v->pData, static_cast<std::size_t>(v->cbData));
                bEntries = v->pData != nullptr;
            } else if (v->ulPropId == kStringStreamId) {
                stringStream = ByteReader(v->pData, static_cast<std::size_t>(v->cbData));
            }
        }
        if (!bEntries) return lost();

        NamedPropEntry* pHead = BuildNamedPropList(entryStream.Data(), entryStream.Size(),
                                                   stringStream.Data(), stringStream.Size());
        // The previous list is released: nothing else holds it.
        NamedPropEntry* pOld = *m_ppNamedPropList;
        *m_ppNamedPropList = pHead;
        if (pOld) FreeNamedPropList(pOld);
        m_namedPropIndex.Reset();
        m_scanFacts.bNameMapLost = false;
        m_bNameMapIncomplete = 0;
        return 1;
    } catch (const std::bad_alloc&) {
    } catch (const FileError&) {
    }
    return -1;
}

NamedPropEntry* PstClass::BuildNamedPropList(const std::uint8_t* pEntries, std::size_t cbEntries,
                                             const std::uint8_t* pStrings, std::size_t cbStrings) {
    ByteReader entryStream(pEntries, cbEntries), stringStream(pStrings, cbStrings);
    std::vector<NamedPropEntry*> entries;
    try {
        for (std::size_t off = 0;; off += NameIdEntry::kDiskSize) {
            auto rec = ReadNameIdEntry(entryStream, off);
            if (!rec || rec->wGuidWord == 0) break;
            auto* e = static_cast<NamedPropEntry*>(std::calloc(1, sizeof(NamedPropEntry)));
            if (!e) throw std::bad_alloc();
            entries.push_back(e);
            e->ulGuidWord = rec->wGuidWord;
            e->ulMappedId = 0x8000u + rec->wPropIdx;
            if ((rec->wGuidWord & 1) == 0) {
                e->ulKind = 1;
                auto* pLid = static_cast<std::uint8_t*>(std::malloc(4));
                if (!pLid) throw std::bad_alloc();
                PutLe(pLid, rec->dwPropertyID);
                e->pValue = pLid;
            } else {
                e->ulKind = 2;
                e->pValue = ReadStringName(stringStream, rec->dwPropertyID);
            }
        }
        // Sorted by mapped id; among equal ids the entry read later comes first. One
        // sort instead of an insertion per entry.
        std::vector<std::size_t> order(entries.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (entries[a]->ulMappedId != entries[b]->ulMappedId)
                return entries[a]->ulMappedId < entries[b]->ulMappedId;
            return a > b;
        });
        NamedPropEntry* pHead = nullptr;
        for (std::size_t k = order.size(); k-- > 0;) {
            entries[order[k]]->pNext = pHead;
            pHead = entries[order[k]];
        }
        return pHead;
    } catch (...) {
        for (NamedPropEntry* e : entries) {
            std::free(e->pValue);
            std::free(e);
        }
        throw;
    }
}

}  // namespace qv
