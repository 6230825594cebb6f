// Room tests/reader/ltp/: tests of heaps, property and table contexts and the named-property map.
// The named-property list made from name-to-id streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reader/PstClass.h"
#include "tests/reader/ltp/heap_writer.h"

namespace {

using namespace heaptest;
using qv::NamedPropEntry;
using qv::PstClass;

struct Streams {
    Bytes entries, strings;
    void Rec(std::uint32_t dw, std::uint16_t guidWord, std::uint16_t idx) {
        Put32(entries, dw);
        Put16(entries, guidWord);
        Put16(entries, idx);
    }
    std::uint32_t Name(const Bytes& utf16, std::uint32_t cbClaimed) {
        auto off = static_cast<std::uint32_t>(strings.size());
        Put32(strings, cbClaimed);
        strings.insert(strings.end(), utf16.begin(), utf16.end());
        return off;
    }
};

struct Entry {
    std::uint32_t mapped;
    std::uint32_t kind;
    std::uint32_t lid;  // kind 1
    bool bHasName;      // kind 2
    std::string name;
    std::uint32_t guidWord;
};

std::vector<Entry> Read(const Streams& s) {
    NamedPropEntry* head = PstClass::BuildNamedPropList(s.entries.data(), s.entries.size(),
                                                        s.strings.data(), s.strings.size());
    std::vector<Entry> out;
    for (NamedPropEntry* p = head; p; p = p->pNext) {
        Entry e{p->ulMappedId, p->ulKind, 0, false, {}, p->ulGuidWord};
        if (p->ulKind == 1) std::memcpy(&e.lid, p->pValue, 4);
        if (p->ulKind == 2 && p->pValue) {
            e.bHasName = true;
            e.name = static_cast<const char*>(p->pValue);
        }
        out.push_back(e);
    }
    PstClass().FreeNamedPropList(head);
    return out;
}

TEST(NamedPropList, NumericThenStringName) {
    Streams s;
    s.Rec(0x8233, 2 << 1, 0);
    s.Rec(s.Name(Utf16(u"Keywords"), 16), 3 << 1 | 1, 1);
    auto list = Read(s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].mapped, 0x8000u);
    EXPECT_EQ(list[0].kind, 1u);
    EXPECT_EQ(list[0].lid, 0x8233u);
    EXPECT_EQ(list[0].guidWord, 4u);
    EXPECT_EQ(list[1].mapped, 0x8001u);
    EXPECT_EQ(list[1].kind, 2u);
    EXPECT_TRUE(list[1].bHasName);
    EXPECT_EQ(list[1].name, "Keywords");
}

// Ids and string offsets are 32-bit in every layout: a numeric name above 0xFFFF and a
// name that lies more than 64 KB into the string stream are read whole.
TEST(NamedPropList, IdsAndNameOffsetsKeepTheir32Bits) {
    Streams s;
    s.strings.assign(0x10004, 0);  // names before this one fill the first 64 KB
    s.Rec(0x00012345, 2 << 1, 0);
    const std::uint32_t off = s.Name(Utf16(u"Far"), 6);
    ASSERT_GT(off, 0xFFFFu);
    s.Rec(off, 3 << 1 | 1, 1);
    auto list = Read(s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].lid, 0x12345u);
    ASSERT_TRUE(list[1].bHasName);
    EXPECT_EQ(list[1].name, "Far");
}

TEST(NamedPropList, ZeroWordEndsTheWalk) {
    Streams s;
    s.Rec(0x8501, 2 << 1, 3);
    s.Rec(0x8502, 0, 4);       // N and GUID word 0
    s.Rec(0x8503, 2 << 1, 5);  // not reached
    auto list = Read(s);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].mapped, 0x8003u);
}

TEST(NamedPropList, UnreadableStringNamesKeepAnEntryWithoutName) {
    struct Case {
        const char* name;
        std::uint32_t offsetFromEnd;  // offset = size of the string stream - this
        std::uint32_t cbClaimed;
    };
    const Case cases[] = {
        {"offset at the end", 0, 4},
        {"offset past the end", -8u, 4},
        {"length field cut by the end", 2, 4},
        {"length past the end", 12, 40},
        {"length 0xFFFFFFFF", 12, 0xFFFFFFFF},
        {"length 0", 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Streams s;
        s.Name(Utf16(u"ab"), 4);  // a good name first
        s.Name(Utf16(u"abcd"), c.cbClaimed);
        std::uint32_t off = static_cast<std::uint32_t>(s.strings.size()) - c.offsetFromEnd;
        s.Rec(off, 3 << 1 | 1, 2);
        auto list = Read(s);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].kind, 2u);
        EXPECT_FALSE(list[0].bHasName);
    }
}

TEST(NamedPropList, SortedByMappedIdLaterRecordsFirstAmongEquals) {
    Streams s;
    s.Rec(0x1111, 2 << 1, 7);
    s.Rec(0x2222, 2 << 1, 2);
    s.Rec(0x3333, 2 << 1, 7);  // same mapped id as the first, read later
    s.Rec(0x4444, 2 << 1, 0);
    auto list = Read(s);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].lid, 0x4444u);
    EXPECT_EQ(list[1].lid, 0x2222u);
    EXPECT_EQ(list[2].lid, 0x3333u);
    EXPECT_EQ(list[3].lid, 0x1111u);

    // The parsers map 0x8007 to the later record's name.
    NamedPropEntry* head = PstClass::BuildNamedPropList(s.entries.data(), s.entries.size(),
                                                        nullptr, 0);
    PstClass e;
    const NamedPropEntry* hit = e.FindNamedProp(&head, 0x8007);
    ASSERT_NE(hit, nullptr);
    std::uint32_t lid = 0;
    std::memcpy(&lid, hit->pValue, 4);
    EXPECT_EQ(lid, 0x3333u);
    EXPECT_EQ(e.FindNamedProp(&head, 0x8001), nullptr);
    e.FreeNamedPropList(head);
}

TEST(NamedPropList, PartialRecordAndEmptyStream) {
    Streams s;
    s.Rec(0x8233, 2 << 1, 0);
    s.entries.resize(s.entries.size() + 5, 0x11);  // a cut record at the end
    EXPECT_EQ(Read(s).size(), 1u);
    EXPECT_EQ(PstClass::BuildNamedPropList(nullptr, 0, nullptr, 0), nullptr);
}

}  // namespace
