// Distribution-list members, multi-valued strings and voting options: well-formed
// values, values cut short or lying about their sizes, and lists kept per item.
#include <gtest/gtest.h>

#include "items/message_record.h"
#include "items/multi_value.h"
#include "tests/items/prop_rows.h"

namespace qv::test {
namespace {

// ---- Distribution-list members -----------------------------------------------------

Bytes OneOff(bool bUnicode, std::u16string_view name, std::u16string_view type,
             std::u16string_view email) {
    // Sixteen fixed bytes placed after the leading zero word; every entry built here carries the
    // same ones, and the tests never vary them.
    const Bytes uid = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                       0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    // Each entry's header is 24 bytes: a zero 32-bit word, the sixteen bytes, a zero 16-bit word,
    // then a 16-bit word that differs between wide and 8-bit entries. The Unicode-and-eight-bit
    // test reads both entries with one Unicode engine, so the decoder must take each entry's
    // string width from this word.
    Bytes e = Cat({Le32(0), uid, Le16(0), Le16(bUnicode ? 0x9001 : 0x1001)});
    // Display name, address type and address follow in that order, each with its own terminator:
    // two zero bytes when wide, one when 8-bit.
    for (auto s : {name, type, email}) {
        if (bUnicode) {
            e = Cat({e, Utf16(s), {0, 0}});
        } else {
            // Only the low byte of each unit is kept, so u"René" gives 'R', 'e', 'n', 0xE9, 'e'
            // followed by a zero byte.
            for (char16_t c : s) e.push_back(static_cast<std::uint8_t>(c));  // Latin-1 range only
            e.push_back(0);
        }
    }
    // Worked size: OneOff(true, u"A", u"SMTP", u"a@x") is 24 header bytes plus 4 + 10 + 8 string
    // bytes, 46 in all.
    return e;
}

// A multi-valued binary: count, offsets, values back to back.
Bytes MultiValue(const std::vector<Bytes>& values) {
    // The count comes first, as a little-endian 32-bit word.
    Bytes head = Le32(static_cast<std::uint32_t>(values.size()));
    // The first value starts just past the count and the offset table: for two values 4 + 4 * 2 =
    // 12.
    std::uint32_t off = 4 + 4 * static_cast<std::uint32_t>(values.size());
    Bytes body;
    for (const Bytes& v : values) {
        // Offsets are measured from the start of the whole blob and are the running total, so
        // MultiValue({{1, 2}, {3}}) holds count 2, offsets 12 and 14, then bytes 1, 2, 3: 15
        // bytes.
        head = Cat({head, Le32(off)});
        off += static_cast<std::uint32_t>(v.size());
        body = Cat({body, v});
    }
    // No end offset is written: the last value runs to the end of the blob, which is why a
    // shortened blob shortens its last value.
    return Cat({head, body});
}

// Decodes a single value under id and copies out the member list. A null list and an empty list
// both come back empty, so tests that must tell them apart check pDistListMembers themselves.
std::vector<DistListMember> MembersOf(PstClass& engine, const Bytes& blob, std::uint32_t id = 0x8054) {
    Rows rows;
    rows.Add(id, blob);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    return msg->pDistListMembers ? *msg->pDistListMembers : std::vector<DistListMember>{};
}

// One wide and one 8-bit entry in the same blob. Both must come back as the same UTF-16 text and
// both get the same label, whatever their width.
TEST(DistList, UnicodeAndEightBitEntriesEachInTheirWidth) {
    UnicodeEngine engine;
    const Bytes blob = MultiValue({OneOff(true, u"Anna Łukasz", u"SMTP", u"anna@example.org"),
                                   OneOff(false, u"René", u"SMTP", u"rene@example.org")});
    auto members = MembersOf(engine, blob);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].strDisplayName, u"Anna Łukasz");
    EXPECT_EQ(members[0].strAddressType, u"SMTP");
    EXPECT_EQ(members[0].strEmailAddress, u"anna@example.org");
    EXPECT_EQ(members[0].strLabel, u"Incoming Member");
    EXPECT_EQ(members[1].strDisplayName, u"René");
    EXPECT_EQ(members[1].strEmailAddress, u"rene@example.org");
    EXPECT_EQ(members[1].strLabel, u"Incoming Member");
}

// Three ids each add to one list instead of replacing it; the third member being "C" shows that
// rows are read in order. No contact record is made for these ids.
TEST(DistList, AllThreeIdsAppendInReadOrder) {
    UnicodeEngine engine;
    Rows rows;
    rows.Add(0x8054, MultiValue({OneOff(true, u"A", u"SMTP", u"a@x")}))
        .Add(0x806E, MultiValue({OneOff(true, u"B", u"SMTP", u"b@x")}))
        .Add(0x815A, MultiValue({OneOff(true, u"C", u"SMTP", u"c@x")}));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pDistListMembers, nullptr);
    ASSERT_EQ(msg->pDistListMembers->size(), 3u);
    EXPECT_EQ((*msg->pDistListMembers)[2].strDisplayName, u"C");
    EXPECT_EQ(msg->pContact, nullptr);
}

struct DamagedBlobCase {
    const char* name;
    Bytes blob;
    std::size_t members;
};

// 24 header bytes plus "Name" (10), "SMTP" (10) and "n@x" (8): 52 bytes. The damaged blobs below
// cut it at known points.
const Bytes kWholeEntry = OneOff(true, u"Name", u"SMTP", u"n@x");

// Each single-entry blob has offset 8, just past the count and one offset. An entry is dropped
// when its header is cut (20 of 24 bytes kept) or its offset lies outside the value or inside the
// count-and-offset area (2 < 8). It is kept when only its last string is short.
// LastEntryEndsExactly checks that an entry ending on the value's last byte is not lost.
const std::vector<DamagedBlobCase> kDamagedBlobs = {
    {"CountAndOffsetOnly", Cat({Le32(1), Le32(8)}), 0},
    {"TooShortForOffset", {1, 0, 0}, 0},
    {"FirstOffsetBeyondValue", Cat({Le32(1), Le32(0x7FFFFFF0), kWholeEntry}), 0},
    {"FirstOffsetInsideOffsetTable", Cat({Le32(1), Le32(2), kWholeEntry}), 0},
    {"HeaderCutShort", Cat({Le32(1), Le32(8), Bytes(kWholeEntry.begin(), kWholeEntry.begin() + 20)}), 0},
    {"LastEntryEndsExactly", MultiValue({kWholeEntry, kWholeEntry}), 2},
    // The e-mail address lacks its terminator at the end of the value: cut there, kept.
    {"EmailWithoutTerminator", Cat({Le32(1), Le32(8), Bytes(kWholeEntry.begin(), kWholeEntry.end() - 2)}), 1},
    // One odd byte after the address type: the last string cannot even hold a unit.
    {"OddByteAtEnd", Cat({Le32(1), Le32(8), Bytes(kWholeEntry.begin(), kWholeEntry.end() - 7)}), 1},
};

class DistListDamageTest : public ::testing::TestWithParam<DamagedBlobCase> {};

TEST_P(DistListDamageTest, GivesFewerMembersNeverReadsPastValue) {
    UnicodeEngine engine;
    Rows rows;
    rows.Add(0x8054, GetParam().blob);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pDistListMembers, nullptr);  // set even when nothing was found
    EXPECT_EQ(msg->pDistListMembers->size(), GetParam().members);
}

// Each instance is named after its case, so a failure names the blob that caused it.
INSTANTIATE_TEST_SUITE_P(Members, DistListDamageTest, ::testing::ValuesIn(kDamagedBlobs),
                         [](const auto& info) { return std::string(info.param.name); });

// Cuts a two-entry blob at every length from 0 to its full size. Rows copies each value into a
// block of exactly its size, so ASan catches any read past the cut. The count may only grow with n
// and must reach 2 on the whole blob.
TEST(DistList, EveryTruncationStaysInBounds) {
    UnicodeEngine engine;
    // A wide entry followed by an 8-bit one, so the cuts cross both string widths.
    const Bytes blob = MultiValue({OneOff(true, u"Wide", u"SMTP", u"w@x"), OneOff(false, u"Narrow", u"EX", u"/o=x")});
    std::size_t last = 0;
    // n runs up to blob.size() inclusive, so the last pass decodes the uncut blob, whose count the
    // final check reads.
    for (std::size_t n = 0; n <= blob.size(); ++n) {
        auto members = MembersOf(engine, Bytes(blob.begin(), blob.begin() + n));
        EXPECT_LE(members.size(), 2u);
        EXPECT_GE(members.size(), last) << n;  // more bytes never lose a member
        last = members.size();
    }
    EXPECT_EQ(last, 2u);
}

// A value whose bytes were not read leaves the pointer null. A damaged value with bytes, by
// contrast, sets it to an empty list.
TEST(DistList, ValueWithoutDataSetsNothing) {
    UnicodeEngine engine;
    Rows rows;
    rows.AddNoData(0x8054);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->pDistListMembers, nullptr);
}

// The member properties stay with the item as stored, for writers that carry them on:
// multi-valued binaries only, a value of another type under the same id (a named property
// of another set) is not taken for them.
TEST(DistList, MemberValuesKeptAsStored) {
    // The second value's items are opaque fills of 24 and 30 bytes; they are never parsed, only
    // kept as stored.
    const Bytes oneOff = MultiValue({OneOff(true, u"A", u"SMTP", u"a@x"), OneOff(true, u"B", u"SMTP", u"b@x")});
    const Bytes ids = MultiValue({Bytes(24, 0x11), Bytes(30, 0x22)});
    // Under 0x1102 both raw blobs are kept. Under 0x0102 only the members are parsed, as the
    // checks below show.
    for (const std::uint32_t type : {0x1102u, 0x0102u}) {
        SCOPED_TRACE(type);
        UnicodeEngine engine;
        Rows rows;
        rows.AddTyped(0x8054, type, oneOff).AddTyped(0x8055, type, ids);
        auto msg = NewMessage();
        engine.FillMessageRecord(rows.Head(), msg.get());
        ASSERT_NE(msg->pDistListMembers, nullptr);
        EXPECT_EQ(msg->pDistListMembers->size(), 2u);  // parsed either way, as before
        // Any type other than 0x1102 leaves both raw copies null.
        if (type != 0x1102u) {
            EXPECT_EQ(msg->pDistListOneOffMembers, nullptr);
            EXPECT_EQ(msg->pDistListMemberIds, nullptr);
            continue;
        }
        // Each raw copy holds the whole stored blob, count and offsets included, and its size
        // equals the stored value's size.
        EXPECT_EQ(msg->llDistListOneOffMembersSize, oneOff.size());
        EXPECT_EQ(BufferOf(msg->pDistListOneOffMembers, oneOff.size()), oneOff);
        EXPECT_EQ(msg->llDistListMemberIdsSize, ids.size());
        EXPECT_EQ(BufferOf(msg->pDistListMemberIds, ids.size()), ids);
    }
}

// The values of a multi-valued property: each from its offset to the next one's; a count
// the value cannot hold is cut, a value outside the bytes left out, offsets running
// backwards end the list.
TEST(MultiValueItems, SplitsAndChecksEveryOffset) {
    struct Case {
        const char* name;
        Bytes value;
        std::vector<Bytes> items;
    };
    // Traces: 1000 offsets cannot fit in 9 bytes, so the count is cut to the single offset that
    // fits (8), giving {9}. With offsets 16, 18, 200 over 21 bytes, [16,18) is kept and [18,200)
    // left out. Offset 4 lies inside the 12-byte table and is skipped, while 12 runs to the end.
    // With offsets 17, 16, 16, the first item already runs backwards, so nothing is returned.
    const Case kCases[] = {
        {"two values", MultiValue({{1, 2}, {3}}), {{1, 2}, {3}}},
        {"empty value", MultiValue({{}, {7}}), {{}, {7}}},
        {"no values", Le32(0), {}},
        {"too short for a count", {1, 0}, {}},
        {"count beyond the table", Cat({Le32(1000), Le32(8), {9}}), {{9}}},
        {"offset past the end", Cat({Le32(3), Le32(16), Le32(18), Le32(200), {5, 6, 7}}), {{5, 6}}},
        {"offset inside the table", Cat({Le32(2), Le32(4), Le32(12), {5}}), {{5}}},
        {"offsets backwards", Cat({Le32(3), Le32(17), Le32(16), Le32(16), {1, 2}}), {}},
    };
    // Each item is copied into a Bytes so that the whole list can be compared with the expected
    // one.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> got;
        for (const auto item : MultiValueItems(c.value.data(), c.value.size()))
            got.emplace_back(item.begin(), item.end());
        EXPECT_EQ(got, c.items);
    }
}

// Each item keeps its own lists: decoding or releasing one leaves the other's alone, as
// when an embedded item is decoded and released while its parent is shown.
TEST(PerItemLists, TwoItemsKeepTheirOwnListsThroughRelease) {
    UnicodeEngine engine;
    Rows first, second;
    // 0x800F feeds pMultiValueStrings and 0x853A feeds pMultiValueStringsW, as the string tests
    // below split them.
    first.Add(0x8054, MultiValue({OneOff(true, u"Parent member", u"SMTP", u"p@x")}))
        .Add(0x800F, MultiValue({Utf16(u"one")}))
        .Add(0x853A, MultiValue({Utf16(u"contact one")}));
    second.Add(0x8054, MultiValue({OneOff(true, u"Embedded member", u"SMTP", u"e@x")}))
        .Add(0x800F, MultiValue({Utf16(u"two")}))
        .Add(0x853A, MultiValue({Utf16(u"contact two")}));
    auto parent = NewMessage();
    engine.FillMessageRecord(first.Head(), parent.get());
    {
        auto embedded = NewMessage();
        engine.FillMessageRecord(second.Head(), embedded.get());
        ASSERT_EQ(embedded->pDistListMembers->size(), 1u);
        EXPECT_EQ((*embedded->pDistListMembers)[0].strDisplayName, u"Embedded member");
        EXPECT_EQ(*embedded->pMultiValueStrings, std::vector<std::u16string>{u"two"});
    }
    // The parent's three lists must still hold its own values after the other record was freed.
    ASSERT_EQ(parent->pDistListMembers->size(), 1u);
    EXPECT_EQ((*parent->pDistListMembers)[0].strDisplayName, u"Parent member");
    EXPECT_EQ(*parent->pMultiValueStrings, std::vector<std::u16string>{u"one"});
    EXPECT_EQ(*parent->pMultiValueStringsW, std::vector<std::u16string>{u"contact one"});
}

// ---- Multi-valued strings -------------------------------------------------------------

struct MultiValueCase {
    const char* name;
    // 1 gives the ANSI engine; any other value gives the Unicode engine.
    int fileType;
    std::uint32_t id;
    Bytes value;
    std::vector<std::u16string> strings;
};

// Traces: offsets 12 and 18 split "abcdef" into two 6-byte halves. ANSI values are widened byte by
// byte, so 0xE9 becomes é. 0x853A is read as UTF-16 even in an ANSI file. A zero unit ends a
// string inside its value. With offsets 16, 20, 18, the second item runs backwards and ends the
// list after "aa".
const std::vector<MultiValueCase> kMultiValueCases = {
    {"UnicodeTwoValues", 2, 0x800F, Cat({Le32(2), Le32(12), Le32(18), Utf16(u"abcdef")}), {u"abc", u"def"}},
    {"AnsiTwoValuesWidened", 1, 0x807F, Cat({Le32(2), Le32(12), Le32(18), Ansi("caf\xE9 1caf\xE9 2")}),
     {u"café 1", u"café 2"}},
    {"WideFormIgnoresAnsiFile", 1, 0x853A, Cat({Le32(1), Le32(8), Utf16(u"Jürgen")}), {u"Jürgen"}},
    {"ValueEndsAtZero", 2, 0x81C8, Cat({Le32(1), Le32(8), Utf16(u"ab"), {0, 0}, Utf16(u"cd")}), {u"ab"}},
    {"EightBytesGiveNothing", 2, 0x800F, Cat({Le32(1), Le32(8)}), {}},
    {"ThirdOffsetBeforeSecond", 2, 0x800F, Cat({Le32(3), Le32(16), Le32(20), Le32(18), Utf16(u"aabbcc")}),
     {u"aa"}},
    {"SecondOffsetBeforeFirst", 2, 0x800F, Cat({Le32(2), Le32(14), Le32(12), Utf16(u"aabb")}), {}},
    {"OffsetPastEndSkipped", 2, 0x800F, Cat({Le32(3), Le32(16), Le32(20), Le32(0x1000), Utf16(u"aabb")}),
     {u"aa"}},
    {"OffsetIntoTableSkipped", 2, 0x800F, Cat({Le32(2), Le32(0), Le32(12), Utf16(u"ok")}), {u"ok"}},
    {"HugeCount", 2, 0x800F, Cat({Le32(0xFFFFFFFF), Le32(12), Utf16(u"xyzw")}), {}},
    {"OddLengthDropsHalfUnit", 2, 0x800F, Cat({Le32(1), Le32(8), Utf16(u"ab"), {'c'}}), {u"ab"}},
};

// OffsetPastEndSkipped loses "bb" because its end, 0x1000, lies past the value.
// OffsetIntoTableSkipped drops offset 0 and keeps [12, end). HugeCount's 16 bytes hold only three
// offsets, so offset 12 falls inside that table. An odd trailing byte is dropped, not read as half
// a unit.
class MultiValueTest : public ::testing::TestWithParam<MultiValueCase> {};

TEST_P(MultiValueTest, Strings) {
    const auto& c = GetParam();
    auto pEngine = EngineForFileType(c.fileType);
    PstClass& engine = *pEngine;
    Rows rows;
    rows.Add(c.id, c.value);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    // 0x853A fills the wide list; every other id here fills the plain list.
    auto* list = c.id == 0x853A ? msg->pMultiValueStringsW : msg->pMultiValueStrings;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(*list, c.strings);
}

// Makes no checks: it passes if decoding every prefix of the value neither crashes nor reads past
// the value's block under ASan.
TEST_P(MultiValueTest, EveryTruncationStaysInBounds) {
    const auto& c = GetParam();
    auto pEngine = EngineForFileType(c.fileType);
    PstClass& engine = *pEngine;
    for (std::size_t n = 0; n <= c.value.size(); ++n) {
        Rows rows;
        rows.Add(c.id, Bytes(c.value.begin(), c.value.begin() + n));
        auto msg = NewMessage();
        engine.FillMessageRecord(rows.Head(), msg.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Strings, MultiValueTest, ::testing::ValuesIn(kMultiValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two ids feed one list, in row order, and the wide list stays null because no 0x853A value is
// present.
TEST(MultiValue, IdsAppendToOneListInReadOrder) {
    UnicodeEngine engine;
    Rows rows;
    rows.Add(0x81C8, MultiValue({Utf16(u"x")})).Add(0x800F, MultiValue({Utf16(u"y"), Utf16(u"z")}));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(*msg->pMultiValueStrings, (std::vector<std::u16string>{u"x", u"y", u"z"}));
    EXPECT_EQ(msg->pMultiValueStringsW, nullptr);
}

// ---- Voting options ---------------------------------------------------------------------

Bytes Counted(std::u16string_view s) {
    // A one-byte count of UTF-16 units, then the units themselves with no terminator:
    // Counted(u"No") is 5 bytes.
    return Cat({{static_cast<std::uint8_t>(s.size())}, Utf16(s)});
}

// A verb stream: vote options (opaque here) ending in FF FF FF FF, then the 0x0104 tag
// and each verb's name twice.
Bytes VerbStream(const std::vector<std::u16string>& verbs, std::uint16_t tag = 0x0104) {
    // A 16-bit word, the verb count, opaque option bytes and the FF FF FF FF marker. The decoder
    // must seek the marker rather than parse the options.
    Bytes s = Cat({Le16(0x0102), Le32(static_cast<std::uint32_t>(verbs.size())),
                   Ansi("\x04Reply\x00\x00"), Le32(0xFFFFFFFF)});
    // The tag follows the marker directly; the tests pass other tags to check that the decoder
    // rejects them.
    s = Cat({s, Le16(tag)});
    // Each verb's name appears twice, and the tests below cut the second copy to check that the
    // first is still used.
    for (const auto& v : verbs) s = Cat({s, Counted(v), Counted(v)});
    return s;
}

// The names that come before the voting options; only names after "Reply to Folder" are collected.
const std::vector<std::u16string> kStandardVerbs = {u"Reply", u"Reply to All", u"Forward",
                                                    u"Reply to Folder"};

// Returns "<null>" when no options buffer was made, so a missing buffer and an empty text compare
// differently. It also expects the envelope to exist for any 0x8520 value.
std::u16string VotingOptionsOf(const Bytes& stream) {
    UnicodeEngine engine;
    Rows rows;
    rows.Add(0x8520, stream);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_NE(msg->pEnvelope, nullptr);
    if (!msg->pEnvelope || !msg->pEnvelope->pVotingOptions) return u"<null>";
    std::u16string out;
    // Reads little-endian units up to the decoder's zero terminator.
    for (const std::uint8_t* p = msg->pEnvelope->pVotingOptions; p[0] | p[1]; p += 2)
        out += static_cast<char16_t>(p[0] | (p[1] << 8));
    return out;
}

// The names after "Reply to Folder" are joined by commas, with no trailing separator and non-Latin
// text kept.
TEST(VotingOptions, NamesAfterReplyToFolder) {
    auto verbs = kStandardVerbs;
    verbs.insert(verbs.end(), {u"Yes", u"No", u"Maybe ☂"});
    EXPECT_EQ(VotingOptionsOf(VerbStream(verbs)), u"Yes,No,Maybe ☂");
}

// An empty text, not "<null>", is expected in every case: no names after the marker, no "Reply to
// Folder", a wrong tag, a bare marker, or two bytes too short for one.
TEST(VotingOptions, NothingToCollect) {
    EXPECT_EQ(VotingOptionsOf(VerbStream(kStandardVerbs)), u"");
    EXPECT_EQ(VotingOptionsOf(VerbStream({u"Reply", u"Yes"})), u"");              // no marker
    EXPECT_EQ(VotingOptionsOf(VerbStream({u"Reply to Folder", u"Yes"}, 0x0103)), u"");  // bad tag
    EXPECT_EQ(VotingOptionsOf(Le32(0xFFFFFFFF)), u"");  // no room for the tag
    EXPECT_EQ(VotingOptionsOf({0xFF, 0xFF}), u"");
}

// An empty name is skipped without leaving an empty item or a stray comma.
TEST(VotingOptions, EmptyNameAfterMarkerSkipped) {
    EXPECT_EQ(VotingOptionsOf(VerbStream({u"Reply to Folder", u"", u"Yes"})), u"Yes");
}

TEST(VotingOptions, LaterFfffffffWins) {
    // A decoy end marker before the real one: reading from it would find no tag.
    Bytes s = Cat({Le32(0xFFFFFFFF), Le16(0x0001), VerbStream({u"Reply to Folder", u"Yes", u"No"})});
    EXPECT_EQ(VotingOptionsOf(s), u"Yes,No");
}

TEST(VotingOptions, LastNameWithoutItsRepeatIsKept) {
    Bytes s = VerbStream({u"Reply to Folder", u"Yes", u"No"});
    // Removes the 5-byte second copy of "No"; the first copy alone still counts.
    s.resize(s.size() - Counted(u"No").size());
    EXPECT_EQ(VotingOptionsOf(s), u"Yes,No");
}

TEST(VotingOptions, CountRunningPastTheEndStops) {
    // A count of 200 with only 4 bytes after it: that name is dropped and the names before it are
    // kept.
    Bytes s = Cat({VerbStream({u"Reply to Folder", u"Yes"}), {200}, Utf16(u"No")});
    EXPECT_EQ(VotingOptionsOf(s), u"Yes");
}

TEST(VotingOptions, EveryTruncationStaysInBounds) {
    auto verbs = kStandardVerbs;
    verbs.insert(verbs.end(), {u"Approve", u"Reject"});
    const Bytes s = VerbStream(verbs);
    // Makes no checks: it passes if no prefix of the stream makes the decoder read past the
    // value's block under ASan.
    for (std::size_t n = 0; n <= s.size(); ++n) VotingOptionsOf(Bytes(s.begin(), s.begin() + n));
}

// A value without bytes still makes the envelope but leaves the options pointer null.
TEST(VotingOptions, ValueWithoutDataCreatesEnvelopeOnly) {
    UnicodeEngine engine;
    Rows rows;
    rows.AddNoData(0x8520);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pEnvelope, nullptr);
    EXPECT_EQ(msg->pEnvelope->pVotingOptions, nullptr);
}

}  // namespace
}  // namespace qv::test
