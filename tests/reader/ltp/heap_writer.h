#pragma once
// Room tests/reader/ltp/: tests of heaps, property and table contexts and the named-property map.
// A small writer of heap-on-node blocks for the heap tests: items, the page map, BTH
// headers, property-context records and table-context TCINFO, laid out as the file
// format describes them. Written apart from the reader so both cannot share a slip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace heaptest {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline Bytes Utf16(const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) Put16(b, static_cast<std::uint16_t>(c));
    return b;
}
inline Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One block of a heap. Block 0 carries the heap header; later blocks a page header.
class HeapBlockWriter {
public:
    explicit HeapBlockWriter(std::uint16_t blockIndex = 0) : m_blockIndex(blockIndex) {}

    // Adds an item and answers its heap id.
    std::uint32_t Add(const Bytes& item) {
        m_items.push_back(item);
        return (std::uint32_t{m_blockIndex} << 16) | static_cast<std::uint32_t>(m_items.size() << 5);
    }

    Bytes Build(std::uint8_t clientSig = 0xBC, std::uint32_t hidUserRoot = 0) const {
        Bytes b;
        if (m_blockIndex == 0) {
            Put16(b, 0);  // ibHnpm, set below
            b.push_back(0xEC);
            b.push_back(clientSig);
            Put32(b, hidUserRoot);
            Put32(b, 0);  // fill levels
        } else {
            Put16(b, 0);
        }
        std::vector<std::uint16_t> starts;
        for (const Bytes& it : m_items) {
            starts.push_back(static_cast<std::uint16_t>(b.size()));
            b.insert(b.end(), it.begin(), it.end());
        }
        std::uint16_t end = static_cast<std::uint16_t>(b.size());
        while (b.size() % 2) b.push_back(0);
        Set16(b, 0, static_cast<std::uint16_t>(b.size()));
        Put16(b, static_cast<std::uint16_t>(m_items.size()));
        Put16(b, 0);
        for (std::uint16_t s : starts) Put16(b, s);
        Put16(b, end);
        return b;
    }

private:
    std::uint16_t m_blockIndex;
    std::vector<Bytes> m_items;
};

inline Bytes BthHeader(std::uint8_t cbKey, std::uint8_t cbEnt, std::uint8_t levels,
                       std::uint32_t hidRoot) {
    Bytes b{0xB5, cbKey, cbEnt, levels};
    Put32(b, hidRoot);
    return b;
}

struct PcRecord {
    std::uint16_t id;
    std::uint16_t type;
    std::uint32_t value;  // inline value or HNID
};

inline Bytes PcRecords(const std::vector<PcRecord>& recs) {
    Bytes b;
    for (const PcRecord& r : recs) {
        Put16(b, r.id);
        Put16(b, r.type);
        Put32(b, r.value);
    }
    return b;
}
inline Bytes PcRecords(std::initializer_list<PcRecord> recs) { return PcRecords(std::vector<PcRecord>(recs)); }

struct Column {
    std::uint16_t id;
    std::uint16_t type;
    std::uint16_t ibData;
    std::uint8_t cbData;
    std::uint8_t iBit;
};

inline Bytes TcInfo(const std::vector<Column>& cols, std::uint16_t cbRow, std::uint32_t hidRowIndex,
                    std::uint32_t hnidRows) {
    Bytes b{0x7C, static_cast<std::uint8_t>(cols.size())};
    Put16(b, cbRow);  // end of 4- and 8-byte cells
    Put16(b, cbRow);  // end of 2-byte cells
    Put16(b, cbRow);  // end of 1-byte cells
    Put16(b, cbRow);  // row size including the cell-existence bitmap
    Put32(b, hidRowIndex);
    Put32(b, hnidRows);
    Put32(b, 0);
    for (const Column& c : cols) {
        Put32(b, (std::uint32_t{c.id} << 16) | c.type);
        Put16(b, c.ibData);
        b.push_back(c.cbData);
        b.push_back(c.iBit);
    }
    return b;
}

inline Bytes RowIndexRecords(std::size_t cRows) {
    Bytes b;
    for (std::size_t i = 0; i < cRows; ++i) {
        Put32(b, static_cast<std::uint32_t>(0x100 + i));  // row id
        Put32(b, static_cast<std::uint32_t>(i));          // row number
    }
    return b;
}

// Hands a copy to a parser that takes its buffer over.
inline std::uint8_t* MallocCopy(const Bytes& b) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(b.size() ? b.size() : 1));
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    return p;
}

}  // namespace heaptest
