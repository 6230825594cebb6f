#pragma once
// Room tests/reader/ltp/: tests of heaps, property and table contexts and the named-property map.
// Small in-memory property-context heaps for the parser tests: one heap block with the
// BTH header as item 1, the records as item 2 and each out-of-line value as an item of
// its own. Only what the parsers read; whole files come from the test-file builder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qvtest {

struct SampleProp {
    std::uint16_t id = 0;
    std::uint16_t type = 0;
    std::vector<std::uint8_t> value;  // inline types: the 4 value bytes
    bool inlineValue = false;
};

inline std::vector<std::uint8_t> Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
inline std::vector<std::uint8_t> Le64(std::uint64_t v) {
    std::vector<std::uint8_t> b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return b;
}
inline std::vector<std::uint8_t> Utf16(std::u16string_view s) {
    std::vector<std::uint8_t> b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}
inline std::vector<std::uint8_t> Bytes8(std::string_view s) { return {s.begin(), s.end()}; }

inline SampleProp Unicode(std::uint16_t id, std::u16string_view s) { return {id, 0x1F, Utf16(s)}; }
inline SampleProp String8(std::uint16_t id, std::string_view s) { return {id, 0x1E, Bytes8(s)}; }
inline SampleProp Long(std::uint16_t id, std::uint32_t v) { return {id, 0x03, Le32(v), true}; }
inline SampleProp Time(std::uint16_t id, std::uint64_t ft) { return {id, 0x40, Le64(ft)}; }
inline SampleProp Binary(std::uint16_t id, std::vector<std::uint8_t> v) { return {id, 0x102, v}; }

// A property-context heap block (records in the order given; give them sorted by id).
inline std::vector<std::uint8_t> MakePcHeap(const std::vector<SampleProp>& props) {
    std::vector<std::vector<std::uint8_t>> items;
    items.push_back({0xB5, 2, 6, 0, 0x40, 0, 0, 0});  // BTH header, root = item 2
    std::vector<std::uint8_t> records;
    std::vector<std::vector<std::uint8_t>> values;
    for (const auto& p : props) {
        std::uint32_t v = 0;
        if (p.inlineValue) {
            for (std::size_t i = 0; i < 4 && i < p.value.size(); ++i) v |= p.value[i] << (8 * i);
        } else {
            values.push_back(p.value);
            v = static_cast<std::uint32_t>(2 + values.size()) << 5;  // items 3, 4, ...
        }
        records.push_back(static_cast<std::uint8_t>(p.id));
        records.push_back(static_cast<std::uint8_t>(p.id >> 8));
        records.push_back(static_cast<std::uint8_t>(p.type));
        records.push_back(static_cast<std::uint8_t>(p.type >> 8));
        for (auto b : Le32(v)) records.push_back(b);
    }
    items.push_back(records);
    for (auto& v : values) items.push_back(v);

    std::vector<std::uint8_t> heap(12, 0);  // HNHDR
    heap[2] = 0xEC;
    heap[3] = 0xBC;
    heap[4] = 0x20;  // hidUserRoot: item 1
    std::vector<std::uint16_t> offsets{static_cast<std::uint16_t>(heap.size())};
    for (auto& it : items) {
        heap.insert(heap.end(), it.begin(), it.end());
        offsets.push_back(static_cast<std::uint16_t>(heap.size()));
    }
    if (heap.size() % 2) heap.push_back(0);
    const std::uint16_t ibHnpm = static_cast<std::uint16_t>(heap.size());
    heap[0] = static_cast<std::uint8_t>(ibHnpm);
    heap[1] = static_cast<std::uint8_t>(ibHnpm >> 8);
    auto put16 = [&](std::uint16_t w) {
        heap.push_back(static_cast<std::uint8_t>(w));
        heap.push_back(static_cast<std::uint8_t>(w >> 8));
    };
    put16(static_cast<std::uint16_t>(items.size()));  // cAlloc
    put16(0);                                          // cFree
    for (auto o : offsets) put16(o);
    return heap;
}

// A malloc'd copy with a zero byte after it, for the parsers that take over their buffer.
inline std::uint8_t* MallocCopyWithNul(const std::vector<std::uint8_t>& b) {
    auto* p = static_cast<std::uint8_t*>(std::malloc(b.size() + 1));
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p[b.size()] = 0;
    return p;
}

}  // namespace qvtest
