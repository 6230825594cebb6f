// Subjects with and without a stored prefix, and the attachment cursor that spreads
// attachment-table rows over the attachment records.
#include <gtest/gtest.h>

#include "items/message_record.h"
#include "tests/items/prop_rows.h"

namespace qv::test {
namespace {

// One row value of property 0x0037 and the subject record it must yield. The expected text is
// compared with two zero bytes appended, so each case also checks that the stored text is
// terminated.
struct SubjectCase {
    const char* name;
    bool bUnicode;
    Bytes value;
    std::uint32_t marker, prefixLength;
    Bytes text;  // without the zero bytes
};

// A value whose first character is 0x01 is read as a marker followed by a prefix-length character.
// For example, "\x01\x04Re: Hello" expects marker 1, length 4 and text "Re: Hello". A lone 0x01
// gives marker 1, length 0 and no text. Other leading characters, control ones included, stay as
// text. The one-byte Unicode value {0x01} expects marker 0 and text {0x01, 0}.
const std::vector<SubjectCase> kSubjectCases = {
    {"UnicodePlain", true, Utf16(u"Hello"), 0, 0, Utf16(u"Hello")},
    {"UnicodePrefixed", true, Utf16(u"\x01\x04Re: Hello"), 1, 4, Utf16(u"Re: Hello")},
    {"UnicodeUmlautFirst", true, Utf16(u"Übersicht"), 0, 0, Utf16(u"Übersicht")},
    {"UnicodeCyrillicFirst", true, Utf16(u"Отчёт"), 0, 0, Utf16(u"Отчёт")},
    {"UnicodeControlNotMarker", true, Utf16(u"\x02\x03text"), 0, 0, Utf16(u"\x02\x03text")},
    {"UnicodeMarkerOnly", true, Utf16(u"\x01"), 1, 0, {}},
    {"UnicodeOddSize", true, {0x01}, 0, 0, {0x01, 0}},
    {"AnsiPlain", false, Ansi("Hello"), 0, 0, Ansi("Hello")},
    {"AnsiPrefixed", false, Ansi("\x01\x04Re: Hello"), 1, 4, Ansi("Re: Hello")},
    {"AnsiHighByteFirst", false, Ansi("\xDC" "bersicht"), 0, 0, Ansi("\xDC" "bersicht")},
    {"AnsiMarkerOnly", false, {0x01}, 1, 0, {}},
};

class SubjectTest : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(SubjectTest, Decodes) {
    const auto& c = GetParam();
    UnicodeEngine wide;
    AnsiEngine narrow;
    // The cast gives both branches of the conditional the type PstClass&, so one reference can
    // name either engine.
    PstClass& engine = c.bUnicode ? static_cast<PstClass&>(wide) : narrow;
    Rows rows;
    rows.Add(0x0037, c.value);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pEnvelope, nullptr);
    const SubjectRecord* s = msg->pEnvelope->pSubject;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nMarker, c.marker);
    EXPECT_EQ(s->nPrefixLength, c.prefixLength);
    // Reading two bytes past the expected text takes in the terminator, so a missing zero pair
    // fails here.
    EXPECT_EQ(BufferOf(s->pText, c.text.size() + 2), WithZeros(c.text));
}

INSTANTIATE_TEST_SUITE_P(Envelope, SubjectTest, ::testing::ValuesIn(kSubjectCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A later 0x0037 row with no bytes, after "first", leaves pSubject null, so the earlier subject is
// not kept.
TEST(Subject, EmptySubjectClearsEarlierOne) {
    UnicodeEngine engine;
    Rows rows;
    rows.Text(0x0037, u"first").Add(0x0037, {});
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pEnvelope, nullptr);
    EXPECT_EQ(msg->pEnvelope->pSubject, nullptr);
}

// ---- Attachment cursor -------------------------------------------------------------

// A message with n empty attachment records at the head of its list.
RecordPtr MessageWithAttachments(int n) {
    auto msg = NewMessage();
    for (int i = 0; i < n; ++i) {
        // Each record is pushed onto the head, so the list runs from the newest record to the
        // oldest. The records are empty, so their order does not matter to the tests.
        auto* a = NewRecord<AttachmentRecord>();
        a->pNext = msg->pAttachments;
        msg->pAttachments = a;
    }
    return msg;
}

// Follows pNext from the head, giving the records in the order the reader walks them.
std::vector<AttachmentRecord*> List(MessageRecord& m) {
    std::vector<AttachmentRecord*> out;
    for (auto* a = m.pAttachments; a; a = a->pNext) out.push_back(a);
    return out;
}

// Four table rows meet three records. Row i fills record i-1 in list order, so the first record
// gets subnode 0x101 and size 1000. The fourth row finds no record and is skipped.
TEST(AttachmentCursor, TableRowsFillRecordsInOrderExtraRowSkipped) {
    UnicodeEngine engine;
    auto msg = MessageWithAttachments(3);
    Rows rows;
    for (std::uint32_t i = 1; i <= 4; ++i) {
        // Each row after the first starts with NewRow, which is what moves the fill to the next
        // record.
        if (i > 1) rows.NewRow();
        rows.U32(0x67F2, 0x100 + i).U32(0x0E20, 1000 * i).U32(0x3705, 1);
    }
    // The cursor must point at the first record before the fill; otherwise the rows are read as
    // the item's own.
    msg->pAttachmentCursor = msg->pAttachments;
    engine.FillMessageRecord(rows.Head(), msg.get());
    auto list = List(*msg);
    ASSERT_EQ(list.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]->nSubnodeId, 0x101 + i);
        EXPECT_EQ(list[i]->llDataSize, 1000 * (i + 1));
    }
    EXPECT_NE(rows.Value(3, 0)->pData, nullptr);  // skipped values stay with the rows
    EXPECT_EQ(msg->pAttachmentCursor, msg->pAttachments);  // the record's cursor is not moved
}

// The cursor is left as NewMessage made it, so these are item rows. Attachment property 0x3707
// reaches no record and its value stays in the rows, while 0x3004 still fills the message's
// comment.
TEST(AttachmentCursor, ItemRowsSkipAttachmentProperties) {
    UnicodeEngine engine;
    auto msg = MessageWithAttachments(1);
    Rows rows;
    rows.Text(0x3707, u"a.txt").Text(0x3001, u"Display").Text(0x3004, u"comment");
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->pAttachments->pLongFileName, nullptr);
    EXPECT_NE(rows.Value(0, 0)->pData, nullptr);
    EXPECT_NE(msg->pComment, nullptr);
}

TEST(AttachmentCursor, DisplayNameFillsLongNameOnlyWhileEmpty) {
    UnicodeEngine engine;
    auto msg = MessageWithAttachments(3);
    Rows rows;
    rows.Text(0x3001, u"shown").Text(0x3707, u"long.txt");  // long name wins though later
    rows.NewRow().Text(0x3001, u"second");                  // a row's first value: next record
    rows.NewRow().Text(0x3704, u"C.TXT");
    msg->pAttachmentCursor = msg->pAttachments;
    engine.FillMessageRecord(rows.Head(), msg.get());
    auto list = List(*msg);
    // Byte counts are the UTF-16 text plus its two-byte terminator: "long.txt" is 8×2+2 = 18,
    // "second" is 14, and "C.TXT" is 12.
    EXPECT_EQ(BufferOf(list[0]->pLongFileName, 18), WithZeros(Utf16(u"long.txt")));
    EXPECT_EQ(BufferOf(list[1]->pLongFileName, 14), WithZeros(Utf16(u"second")));
    EXPECT_EQ(list[1]->pFileName, nullptr);
    EXPECT_EQ(BufferOf(list[2]->pFileName, 12), WithZeros(Utf16(u"C.TXT")));
    EXPECT_EQ(list[2]->pLongFileName, nullptr);
}

// The first fill, with no cursor, sets the item's creation time, modification time and record key.
// The second fill, with the cursor on the attachment, brings its own values for these three. They
// must not overwrite the item's, though 0x3707 still fills the record's long name.
TEST(AttachmentCursor, AttachmentOwnTimesDoNotReplaceTheItemTimes) {
    UnicodeEngine engine;
    auto msg = MessageWithAttachments(1);
    Rows item;
    item.Add(0x3007, Le64(111)).Add(0x3008, Le64(222)).Add(0x0FF9, Bytes(16, 1));
    engine.FillMessageRecord(item.Head(), msg.get());

    Rows attachment;
    attachment.Add(0x3007, Le64(999)).Add(0x3008, Le64(998)).Add(0x0FF9, Bytes(16, 2))
        .Text(0x3707, u"x.bin");
    msg->pAttachmentCursor = msg->pAttachments;
    engine.FillMessageRecord(attachment.Head(), msg.get());
    EXPECT_EQ(BufferOf(msg->pCreationTime, 8), Le64(111));
    EXPECT_EQ(BufferOf(msg->pLastModificationTime, 8), Le64(222));
    EXPECT_EQ(BufferOf(msg->pRecordKey, 16), Bytes(16, 1));
    EXPECT_NE(msg->pAttachments->pLongFileName, nullptr);
}

// A 0x3701 row without data puts its value, 0x1234F, into nSubnodeId, replacing the 0x8025 given
// by 0x67F2 before it. pData stays null.
TEST(AttachmentData, SubnodeReportedWhenDataNotRead) {
    UnicodeEngine engine;
    auto msg = MessageWithAttachments(1);
    Rows rows;
    rows.U32(0x67F2, 0x8025).AddNoData(0x3701, 0x1234F);
    msg->pAttachmentCursor = msg->pAttachments;
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->pAttachments->nSubnodeId, 0x1234Fu);
    EXPECT_EQ(msg->pAttachments->pData, nullptr);
}

// Inline data is binary in both variants: bytes after a zero must survive.
TEST(AttachmentData, InlineBytesKeptInBothVariants) {
    // The zero at index 4 means a copy stopping at the first zero would keep only 4 of the 8
    // bytes. The 4000 given in 0x0E20 is replaced by the 8 actually stored.
    const Bytes data = {0x89, 'P', 'N', 'G', 0x00, 0x0D, 0x0A, 0xFF};
    for (int fileType : {1, 2}) {
        auto pEngine = EngineForFileType(fileType);
        PstClass& engine = *pEngine;
        auto msg = MessageWithAttachments(1);
        Rows rows;
        rows.U32(0x0E20, 4000).Add(0x3701, data);
        msg->pAttachmentCursor = msg->pAttachments;
        engine.FillMessageRecord(rows.Head(), msg.get());
        EXPECT_EQ(msg->pAttachments->llDataSize, data.size()) << fileType;
        EXPECT_EQ(BufferOf(msg->pAttachments->pData, data.size()), data) << fileType;
    }
}

// A size value after the inline bytes (rows out of order in a damaged heap) keeps the byte
// count: the writers copy llDataSize bytes from pData.
TEST(AttachmentData, SizeAfterInlineBytesKeepsTheirCount) {
    // Whatever size follows the inline bytes, whether 4000, 0xFFFFFFFF or 0, llDataSize stays at
    // the 3 bytes held in pData.
    const Bytes data = {1, 2, 3};
    for (std::uint32_t size : {4000u, 0xFFFFFFFFu, 0u}) {
        UnicodeEngine engine;
        auto msg = MessageWithAttachments(1);
        Rows rows;
        rows.Add(0x3701, data).U32(0x0E20, size);
        msg->pAttachmentCursor = msg->pAttachments;
        engine.FillMessageRecord(rows.Head(), msg.get());
        EXPECT_EQ(msg->pAttachments->llDataSize, data.size()) << size;
        EXPECT_EQ(BufferOf(msg->pAttachments->pData, data.size()), data) << size;
    }
}

// 0xFFFFFFFF read as a signed 32-bit -1 widens to all 64 bits set. The one-byte 0x7FFE value sets
// bHidden to 1, and 0x370B without data leaves nRenderingPosition at 0.
TEST(AttachmentData, SizeIsSignExtended) {
    UnicodeEngine engine;
    auto msg = MessageWithAttachments(1);
    Rows rows;
    rows.U32(0x0E20, 0xFFFFFFFF).Add(0x7FFE, {1}).AddNoData(0x370B);
    msg->pAttachmentCursor = msg->pAttachments;
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->pAttachments->llDataSize, ~0ULL);
    EXPECT_EQ(msg->pAttachments->bHidden, 1);
    EXPECT_EQ(msg->pAttachments->nRenderingPosition, 0u);
}

// The 14-byte name is cut at its zero, so "junk" is dropped. The 10 characters left widen to 22
// bytes with the terminator, each \xE9 becoming é. The Text8 MIME tag widens the same way, 10
// characters to 22 bytes.
TEST(AttachmentText, AnsiWidenedUpToFirstZero) {
    AnsiEngine engine;
    auto msg = MessageWithAttachments(1);
    Rows rows;
    rows.Add(0x3707, Ansi(std::string("R\xE9sum\xE9.doc\0junk", 14))).Text8(0x370E, "text/plain");
    msg->pAttachmentCursor = msg->pAttachments;
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(BufferOf(msg->pAttachments->pLongFileName, 22), WithZeros(Utf16(u"Résumé.doc")));
    EXPECT_EQ(BufferOf(msg->pAttachments->pMimeTag, 22), WithZeros(Utf16(u"text/plain")));
}

// A 0x3001 row without data still gives a long name, one holding only the two-byte terminator. A
// 0x3704 row without data leaves pFileName null.
TEST(AttachmentText, DisplayNameWithoutDataGivesEmptyName) {
    UnicodeEngine engine;
    auto msg = MessageWithAttachments(1);
    Rows rows;
    rows.AddNoData(0x3001).AddNoData(0x3704);
    msg->pAttachmentCursor = msg->pAttachments;
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(BufferOf(msg->pAttachments->pLongFileName, 2), Bytes({0, 0}));
    EXPECT_EQ(msg->pAttachments->pFileName, nullptr);
}

}  // namespace
}  // namespace qv::test
