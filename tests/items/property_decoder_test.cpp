// The decoder from property rows to the item record: which property fills which field
// and how, the classification of the item, the attachment cursor, and damaged values.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "items/message_record.h"
#include "tests/items/prop_rows.h"

namespace qv::test {
namespace {

// ---- Fields filled by copies, per sub-record --------------------------------------

struct CopyCase {
    const char* name;
    std::uint32_t id;
    // Returns the field's buffer, read through BufferOf.
    std::function<const std::uint8_t*(const MessageRecord&)> field;
    std::function<std::uint64_t(const MessageRecord&)> size = {};  // the field's size, when it has one
};

// Each accessor reaches into its sub-record without a null check, so every id must create that
// sub-record for its case to pass.
const std::vector<CopyCase> kCopyCases = {
    {"MessageComment", 0x3004, [](auto& m) { return m.pComment; }},
    {"MessageRecordKey", 0x0FF9, [](auto& m) { return m.pRecordKey; },
     [](auto& m) { return m.llRecordKeySize; }},
    {"MessageCreationTime", 0x3007, [](auto& m) { return m.pCreationTime; }},
    {"MessageContactLinkName", 0x8586, [](auto& m) { return m.pContactLinkName; }},
    {"EnvelopePlainBody", 0x1000, [](auto& m) { return m.pEnvelope->pPlainBody; },
     [](auto& m) { return m.pEnvelope->llPlainBodySize; }},
    {"EnvelopeHtmlBody", 0x1013, [](auto& m) { return m.pEnvelope->pHtmlBody; },
     [](auto& m) { return m.pEnvelope->llHtmlBodySize; }},
    {"EnvelopeSenderEntryId", 0x0C19, [](auto& m) { return m.pEnvelope->pSenderEntryId; },
     [](auto& m) { return m.pEnvelope->llSenderEntryIdSize; }},
    {"EnvelopeReceivedByEntryId", 0x003F, [](auto& m) { return m.pEnvelope->pReceivedByEntryId; },
     [](auto& m) { return std::uint64_t{m.pEnvelope->cbReceivedByEntryId}; }},
    {"EnvelopeProp6F04", 0x6F04, [](auto& m) { return m.pEnvelope->pProp6F04; },
     [](auto& m) { return std::uint64_t{m.pEnvelope->cbProp6F04}; }},
    {"EnvelopeDisplayTo", 0x0E04, [](auto& m) { return m.pEnvelope->pDisplayTo; }},
    {"EnvelopeSenderEmail", 0x0C1F, [](auto& m) { return m.pEnvelope->pSenderEmailAddress; }},
    {"EnvelopeTransportHeaders", 0x007D, [](auto& m) { return m.pEnvelope->pTransportHeaders; }},
    {"EnvelopeRtfCompressed", 0x1009, [](auto& m) { return m.pEnvelope->pRtfCompressed; }},
    {"EnvelopeTaskGlobalId", 0x8519, [](auto& m) { return m.pEnvelope->pTaskGlobalId; },
     [](auto& m) { return m.pEnvelope->llTaskGlobalIdSize; }},
    {"EnvelopeRssItemXml", 0x8905, [](auto& m) { return m.pEnvelope->pPostRssItemXml; }},
    {"StoreIpmSubtree", 0x35E0, [](auto& m) { return m.pStoreInfo->pIpmSubtreeEntryId; }},
    {"JournalLogType", 0x8712, [](auto& m) { return m.pJournal->pLogType; }},
    {"JournalLogStart", 0x8706, [](auto& m) { return m.pJournal->pLogStart; }},
    {"ContactGivenName", 0x3A06, [](auto& m) { return m.pContact->pGivenName; }},
    {"ContactEmail1", 0x8083, [](auto& m) { return m.pContact->pEmail1Address; }},
    {"ContactWorkAddress", 0x801B, [](auto& m) { return m.pContact->pWorkAddress; }},
    {"ContactImAddress", 0x802A, [](auto& m) { return m.pContact->pImAddress; }},
    {"ContactDistListName", 0x8053, [](auto& m) { return m.pContact->pDistListName; }},
    {"ContactEmail2Binary", 0x8091, [](auto& m) { return m.pContact->pEmail2Binary; },
     [](auto& m) { return m.pContact->llEmail2BinarySize; }},
    {"CalendarLocation", 0x8208, [](auto& m) { return m.pCalendar->pLocation; }},
    {"CalendarStart", 0x820D, [](auto& m) { return m.pCalendar->pAppointmentStart; }},
    {"CalendarAttendees", 0x8238, [](auto& m) { return m.pCalendar->pAllAttendees; }},
    {"CalendarOnlinePassword", 0x8249, [](auto& m) { return m.pCalendar->pOnlinePassword; }},
};

class CopyFieldTest : public ::testing::TestWithParam<CopyCase> {};

// The copy adds two zero bytes after the value, and where the field has a size, that size counts
// only the value's bytes: 9 units give 18 bytes, and 20 are read.
TEST_P(CopyFieldTest, UnicodeTextEndsInTwoZeroBytes) {
    UnicodeEngine engine;
    const Bytes value = Utf16(u"Grüße, 東京");
    Rows rows;
    rows.Add(GetParam().id, value);
    auto msg = NewMessage();
    // 0 is the success return; the null-record test shows -1.
    ASSERT_EQ(engine.FillMessageRecord(rows.Head(), msg.get()), 0);
    EXPECT_EQ(BufferOf(GetParam().field(*msg), value.size() + 2), WithZeros(value));
    if (GetParam().size) {
        EXPECT_EQ(GetParam().size(*msg), value.size());
    }
}

TEST_P(CopyFieldTest, AnsiTextStaysEightBit) {
    AnsiEngine engine;
    // The literal is split so that \xDF does not take the following 'e' into its hex escape.
    const Bytes value = Ansi("Gr\xFC\xDF" "e");
    Rows rows;
    rows.Add(GetParam().id, value);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    // Even 8-bit text gets two zero bytes after it.
    EXPECT_EQ(BufferOf(GetParam().field(*msg), value.size() + 2), WithZeros(value));
}

// A value without bytes still gives a two-byte zero buffer and a size of 0, except 0x1009, which
// creates nothing.
TEST_P(CopyFieldTest, ValueWithoutDataGivesAnEmptyBufferOrNothing) {
    UnicodeEngine engine;
    Rows rows;
    rows.AddNoData(GetParam().id);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    if (GetParam().id == 0x1009) {  // an empty compressed body is no body at all
        EXPECT_EQ(msg->pEnvelope, nullptr);
        return;
    }
    EXPECT_EQ(BufferOf(GetParam().field(*msg), 2), Bytes({0, 0}));
    if (GetParam().size) {
        EXPECT_EQ(GetParam().size(*msg), 0u);
    }
}

// A second value of the same id replaces the first without leaking it (ASan checks).
TEST_P(CopyFieldTest, LaterValueReplacesEarlier) {
    UnicodeEngine engine;
    Rows rows;
    // Both values are read, and the second must win: "2nd" is 6 bytes plus 2 zero bytes, 8 in all.
    rows.Text(GetParam().id, u"first value").Text(GetParam().id, u"2nd");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(BufferOf(GetParam().field(*msg), 8), WithZeros(Utf16(u"2nd")));
}

INSTANTIATE_TEST_SUITE_P(Fields, CopyFieldTest, ::testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An odd-sized value still ends in a whole zero unit when read as UTF-16.
TEST(CopyRule, OddSizeEndsInAlignedZeroUnit) {
    UnicodeEngine engine;
    Rows rows;
    // 3 bytes: the copy pads one zero byte so that the two-byte terminator starts at the even
    // offset 4, giving 6 bytes.
    rows.Add(0x3004, {'A', 0, 'B'});
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(BufferOf(msg->pComment, 6), Bytes({'A', 0, 'B', 0, 0, 0}));
}

// ---- Numbers, flags and their guards ----------------------------------------------

struct NumberCase {
    const char* name;
    std::uint32_t id;
    Bytes value;
    std::function<std::int64_t(const MessageRecord&)> field;
    std::int64_t expected;
};

// Traces: a 2-byte size is accepted as 0x1234, while some fields ignore anything shorter than 4
// bytes. False is stored as -1. The flag is read from the value's second byte, so 0x0100 sets it
// and the upper 16 bits are ignored. A presence flag times 10 plus the value gives 12 for value 2.
// Only the low 16 bits of 0xABCD0002 give the gender. Any non-zero 16-bit permission gives 1. The
// 64-bit percent is an IEEE double; a 4-byte one is ignored.
const std::vector<NumberCase> kNumberCases = {
    {"MessageSize", 0x0E08, Le32(123456), [](auto& m) { return m.nMessageSize; }, 123456},
    {"MessageSizeShortValue", 0x0E08, {0x34, 0x12}, [](auto& m) { return m.nMessageSize; }, 0x1234},
    {"RecurringNeedsFourBytes", 0x8223, {1, 0}, [](auto& m) { return m.bRecurring; }, 0},
    {"RecurringAlsoFrom8002", 0x8002, Le32(1), [](auto& m) { return m.bRecurring; }, 1},
    {"AlternateRecipientTrue", 0x0002, Le32(1),
     [](auto& m) { return m.pEnvelope->nAlternateRecipientAllowed; }, 1},
    {"AlternateRecipientFalse", 0x0002, Le32(0),
     [](auto& m) { return m.pEnvelope->nAlternateRecipientAllowed; }, -1},
    {"FlagFromHighBitsOfWord", 0x0029, Le32(0x0100),
     [](auto& m) { return m.pEnvelope->bReadReceiptRequested; }, 1},
    {"FlagIgnoresUpperWord", 0x0029, Le32(0x00010000),
     [](auto& m) { return m.pEnvelope->bReadReceiptRequested; }, 0},
    {"ImportanceMarksPresence", 0x0017, Le32(2),
     [](auto& m) { return m.pEnvelope->bHasImportance * 10 + m.pEnvelope->nImportance; }, 12},
    {"TaskStatusMarksPresence", 0x81E8, Le32(2),
     [](auto& m) { return m.pEnvelope->bHasTaskStatus * 10 + m.pEnvelope->nTaskStatus; }, 12},
    {"ActualEffortTwoBytesIgnored", 0x8110, {5, 0},
     [](auto& m) { return m.pEnvelope->nTaskActualEffort; }, 0},
    {"ActualEffortFourBytes", 0x8110, Le32(90), [](auto& m) { return m.pEnvelope->nTaskActualEffort; }, 90},
    {"InternetCodepage", 0x3FDE, Le32(65001),
     [](auto& m) { return m.pEnvelope->nInternetCodepage; }, 65001},
    {"PercentComplete", 0x8102, Le64(0x3FE0000000000000ULL),  // 0.5
     [](auto& m) { return static_cast<std::int64_t>(m.pEnvelope->dPercentComplete * 100); }, 50},
    {"PercentCompleteShortIgnored", 0x81F6, Le32(0x3FE00000),
     [](auto& m) { return static_cast<std::int64_t>(m.pEnvelope->dPercentComplete * 100); }, 0},
    {"NoteColor", 0x8B00, Le32(3), [](auto& m) { return m.pEnvelope->nNoteColor; }, 3},
    {"FolderUnread", 0x3603, Le32(7), [](auto& m) { return m.pFolderInfo->nContentUnreadCount; }, 7},
    {"FolderSubfolders", 0x360A, Le32(0x100), [](auto& m) { return m.pFolderInfo->bHasSubfolders; }, 1},
    {"StoreValidFolderMask", 0x35DF, Le32(0xFF), [](auto& m) { return m.pStoreInfo->nValidFolderMask; }, 0xFF},
    {"JournalDuration", 0x8344, Le32(30), [](auto& m) { return m.pJournal->nLogDuration; }, 30},
    {"JournalPrinted", 0x870E, Le16(1), [](auto& m) { return m.pJournal->bLogDocumentPrinted; }, 1},
    {"ContactMailPermissionOff", 0x3A0E, Le16(0), [](auto& m) { return m.pContact->bMailPermission; }, 0},
    {"ContactMailPermissionOn", 0x3A0E, Le16(0xFFFF), [](auto& m) { return m.pContact->bMailPermission; }, 1},
    {"ContactGender", 0x3A4D, Le32(0xABCD0002), [](auto& m) { return m.pContact->nGender; }, 2},
    {"ContactChecksumNeedsFour", 0x804C, {1, 2}, [](auto& m) { return m.pContact->nDistListChecksum; }, 0},
    {"ContactHasPicture", 0x8015, Le32(1), [](auto& m) { return m.pContact->nHasPicture; }, 1},
    {"CalendarReminderDelta", 0x8076, Le32(15), [](auto& m) { return m.pCalendar->nReminderDelta; }, 15},
    {"CalendarColor", 0x81FD, Le32(4), [](auto& m) { return m.pCalendar->nAppointmentColor; }, 4},
    {"CalendarAllDay", 0x8215, Le16(1), [](auto& m) { return m.pCalendar->bAppointmentSubType; }, 1},
    {"CalendarBusy", 0x8205, Le32(2),
     [](auto& m) { return m.pCalendar->bBusyStatusSet * 10 + m.pCalendar->nBusyStatus; }, 12},
};

class NumberFieldTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberFieldTest, Fills) {
    UnicodeEngine engine;
    Rows rows;
    rows.Add(GetParam().id, GetParam().value);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(GetParam().field(*msg), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, NumberFieldTest, ::testing::ValuesIn(kNumberCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each id without bytes still creates its sub-record. 0x0E07 makes the envelope with zero flags,
// 0x3A06 the contact with an empty given name, and 0x8205 the calendar. The last three account for
// the journal, folder and store records.
TEST(SubRecords, PropertyWithoutDataStillCreatesItsRecord) {
    UnicodeEngine engine;
    Rows rows;
    rows.AddNoData(0x0E07).AddNoData(0x3A06).AddNoData(0x8205).AddNoData(0x8711).AddNoData(0x3602)
        .AddNoData(0x67FF);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pEnvelope, nullptr);
    EXPECT_EQ(msg->pEnvelope->nMessageFlags, 0u);
    ASSERT_NE(msg->pContact, nullptr);
    EXPECT_EQ(BufferOf(msg->pContact->pGivenName, 2), Bytes({0, 0}));
    ASSERT_NE(msg->pCalendar, nullptr);
    // The busy status counts as set even though no bytes were read, leaving its value at 0.
    EXPECT_EQ(msg->pCalendar->bBusyStatusSet, 1);
    EXPECT_EQ(msg->pCalendar->nBusyStatus, 0u);
    EXPECT_NE(msg->pJournal, nullptr);
    EXPECT_NE(msg->pFolderInfo, nullptr);
    EXPECT_NE(msg->pStoreInfo, nullptr);
}

// None of these creates a record. For 0x8539, 8 bytes hold only the count and first offset that
// the companies test shows are skipped, so no text remains.
TEST(SubRecords, ExceptionsCreateNothing) {
    UnicodeEngine engine;
    Rows rows;
    rows.AddNoData(0x002E).Add(0x1009, {}).Add(0x8216, Bytes(46, 0)).Add(0x8539, Bytes(8, 1));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->pEnvelope, nullptr);
    EXPECT_EQ(msg->pCalendar, nullptr);
    EXPECT_EQ(msg->pCompanies, nullptr);
}

TEST(SubRecords, OriginalEntryIdOnlyCreatesTheEnvelope) {
    UnicodeEngine engine;
    Rows rows;
    rows.Add(0x3A12, Bytes(24, 7));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_NE(msg->pEnvelope, nullptr);
}

// The class sets only the item type; no sub-record is made for it.
TEST(SubRecords, OnlyAClassLeavesEverySubRecordNull) {
    UnicodeEngine engine;
    Rows rows;
    rows.Text(0x001A, u"IPM.Note");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->nItemType, ITEM_TYPE_MAIL);
    EXPECT_EQ(msg->pEnvelope, nullptr);
    EXPECT_EQ(msg->pContact, nullptr);
    EXPECT_EQ(msg->pCalendar, nullptr);
    EXPECT_EQ(msg->pJournal, nullptr);
}

// ---- Precedence between two sources of one field -----------------------------------

struct PrecedenceCase {
    const char* name;
    std::uint32_t first, second;
    std::uint32_t winner;  // whose value the field ends with
    std::function<const std::uint8_t*(const MessageRecord&)> field;
};

// first is added before second. Some fields take the later value whatever its id, some keep the
// main id in either order, and a fallback id never replaces a main value.
const std::vector<PrecedenceCase> kPrecedenceCases = {
    {"TaskOwnerMainFirst", 0x811F, 0x821A, 0x811F, [](auto& m) { return m.pEnvelope->pTaskOwner; }},
    {"TaskOwnerMainSecond", 0x821A, 0x811F, 0x811F, [](auto& m) { return m.pEnvelope->pTaskOwner; }},
    {"TaskDueMainSecond", 0x81E3, 0x8105, 0x8105, [](auto& m) { return m.pEnvelope->pTaskDueDate; }},
    {"Email1LaterWins", 0x3003, 0x8083, 0x8083, [](auto& m) { return m.pContact->pEmail1Address; }},
    {"Email1LaterWinsOtherOrder", 0x8083, 0x3003, 0x3003, [](auto& m) { return m.pContact->pEmail1Address; }},
    {"Email1DisplayMainFirst", 0x8084, 0x8019, 0x8084,
     [](auto& m) { return m.pContact->pEmail1OriginalDisplayName; }},
    {"Email1DisplayMainSecond", 0x8019, 0x8084, 0x8084,
     [](auto& m) { return m.pContact->pEmail1OriginalDisplayName; }},
    {"ImFallbackSecond", 0x8062, 0x8293, 0x8062, [](auto& m) { return m.pContact->pImAddress; }},
    {"StartMainSecond", 0x810A, 0x820D, 0x820D, [](auto& m) { return m.pCalendar->pAppointmentStart; }},
    {"StartMainFirst", 0x820D, 0x810A, 0x820D, [](auto& m) { return m.pCalendar->pAppointmentStart; }},
    {"LocationFallbackSecond", 0x8208, 0x8074, 0x8208, [](auto& m) { return m.pCalendar->pLocation; }},
    {"LogTypeLaterWins", 0x8700, 0x8712, 0x8712, [](auto& m) { return m.pJournal->pLogType; }},
    {"LogTypeFallbackSecond", 0x8712, 0x831A, 0x8712, [](auto& m) { return m.pJournal->pLogType; }},
};

class PrecedenceTest : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(PrecedenceTest, RightSourceWins) {
    const auto& c = GetParam();
    UnicodeEngine engine;
    Rows rows;
    // Text built from the id's low four bits: 0x811F gives "from P" and 0x821A gives "from K".
    auto textOf = [](std::uint32_t id) { return u"from " + std::u16string(1, u'A' + (id & 0xF)); };
    rows.Text(c.first, textOf(c.first)).Text(c.second, textOf(c.second));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    const Bytes expected = Utf16(textOf(c.winner));
    EXPECT_EQ(BufferOf(c.field(*msg), expected.size() + 2), WithZeros(expected));
}

INSTANTIATE_TEST_SUITE_P(Fields, PrecedenceTest, ::testing::ValuesIn(kPrecedenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fallback id with no main value still fills the field: "owner" is 10 bytes plus 2, and
// "display" is 14 plus 2.
TEST(Precedence, FallbackAloneFills) {
    UnicodeEngine engine;
    Rows rows;
    rows.Text(0x821A, u"owner").Text(0x8019, u"display");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(BufferOf(msg->pEnvelope->pTaskOwner, 12), WithZeros(Utf16(u"owner")));
    EXPECT_EQ(BufferOf(msg->pContact->pEmail1OriginalDisplayName, 16), WithZeros(Utf16(u"display")));
}

// The e-mail fields hold e-mail addresses only: the work address's country (0x8049) and
// the number lists stored beside the addresses (0x8028, 0x8027, 0x8026), in any order
// around the addresses, leave each field with its own address; alone they leave the
// fields empty and still make a contact record.
TEST(Contact, EmailFieldsTakeOnlyAddresses) {
    // Runs the addresses both before and after the other four values, so neither order may
    // overwrite an address.
    for (const bool bAddressesFirst : {true, false}) {
        SCOPED_TRACE(bAddressesFirst ? "addresses first" : "addresses last");
        UnicodeEngine engine;
        Rows rows;
        auto addAddresses = [&] {
            rows.Text(0x8083, u"one@example.com").Text(0x8093, u"two@example.com").Text(0x80A3, u"three@example.com");
        };
        if (bAddressesFirst) addAddresses();
        // A non-Latin country text and three number lists, which must not be taken as addresses.
        rows.Text(0x8049, u"\u65E5\u672C").Add(0x8028, Cat({Le32(1), Le32(0)})).Add(0x8027, Le32(0x8000))
            .Add(0x8026, Cat({Le32(2), Le32(0x8017), Le32(0x8000)}));
        if (!bAddressesFirst) addAddresses();
        auto msg = NewMessage();
        engine.FillMessageRecord(rows.Head(), msg.get());
        ASSERT_NE(msg->pContact, nullptr);
        for (const auto& [field, text] : {std::pair{msg->pContact->pEmail1Address, u"one@example.com"},
                                          std::pair{msg->pContact->pEmail2Address, u"two@example.com"},
                                          std::pair{msg->pContact->pEmail3Address, u"three@example.com"}}) {
            const Bytes want = Utf16(text);
            EXPECT_EQ(BufferOf(field, want.size() + 2), WithZeros(want));
        }
    }
    // On their own, these values create the contact but leave the address fields null, not empty
    // buffers.
    UnicodeEngine engine;
    Rows rows;
    rows.Text(0x8049, u"Japan").Add(0x8028, Le32(0)).Add(0x8027, Le32(0)).Add(0x8026, Le32(0));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pContact, nullptr);
    EXPECT_EQ(msg->pContact->pEmail1Address, nullptr);
    EXPECT_EQ(msg->pContact->pEmail2Address, nullptr);
    EXPECT_EQ(msg->pContact->pEmail3Address, nullptr);
}

TEST(Precedence, PredecessorChangeListReplacesRecordKey) {
    UnicodeEngine engine;
    // The first byte, 22, is the count of the bytes that follow, here 1 to 22.
    Bytes pcl = {22};
    for (int i = 1; i <= 22; ++i) pcl.push_back(static_cast<std::uint8_t>(i));
    Rows rows;
    rows.Add(0x0FF9, Bytes(16, 0xEE)).Add(0x65E3, pcl);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->llRecordKeySize, 16u);
    // The key keeps its size of 16 but now holds PCL bytes 1 to 16 (those after the count byte),
    // followed by one zero byte.
    EXPECT_EQ(BufferOf(msg->pRecordKey, 17), WithZeros(Bytes(pcl.begin() + 1, pcl.begin() + 17), 1));
}

TEST(Precedence, ShortPredecessorChangeListReadsOnlyWhatItHas) {
    UnicodeEngine engine;
    Rows rows;
    // The count byte says 22, but only 2 bytes follow. The later 0x65E3 values, one without bytes
    // and one with only a count byte, do not replace the key.
    rows.Add(0x0FF9, Bytes(16, 0xEE)).Add(0x65E3, {22, 0xA1, 0xA2}).AddNoData(0x65E3).Add(0x65E3, {9});
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    // The key holds only the 2 bytes present, and its size says so.
    EXPECT_EQ(msg->llRecordKeySize, 2u);
    EXPECT_EQ(BufferOf(msg->pRecordKey, 4), Bytes({0xA1, 0xA2, 0, 0}));
}

TEST(StoreRecord, Prop7C07IsAlways24BytesAndReplaced) {
    UnicodeEngine engine;
    Rows rows;
    // 30 bytes and then 3: the later value replaces the earlier one in a 24-byte buffer.
    rows.Add(0x7C07, Bytes(30, 0x11)).Add(0x7C07, {1, 2, 3});
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    Bytes expected = {1, 2, 3};
    // Past the later value's 3 bytes, the buffer is zero-filled.
    expected.resize(24, 0);
    EXPECT_EQ(BufferOf(msg->pStoreInfo->pProp7C07, 24), expected);
}

TEST(Envelope, ConversationIndexAsUppercaseHex) {
    UnicodeEngine engine;
    Rows rows;
    // Each byte becomes two uppercase hex digits as UTF-16: 01 AB gives "01AB", 4 units, and the
    // size of 8 bytes does not count a terminator.
    rows.Add(0x0071, {0x01, 0xAB});
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->pEnvelope->llConversationIndexTextSize, 8u);
    EXPECT_EQ(BufferOf(msg->pEnvelope->pConversationIndexText, 8), Utf16(u"01AB"));
}

TEST(Message, CompaniesSkipCountAndFirstOffset) {
    UnicodeEngine engine;
    Rows rows;
    // The first 8 bytes (count and first offset) are skipped and the rest is copied as text:
    // "ACME" is 8 bytes, plus 2 zero bytes.
    rows.Add(0x8539, Cat({Le32(1), Le32(8), Utf16(u"ACME")}));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(BufferOf(msg->pCompanies, 10), WithZeros(Utf16(u"ACME")));
}

TEST(Contact, ChildrensNamesFromOffsetEight) {
    UnicodeEngine engine;
    Rows rows;
    // The 9-byte value holds 'X' after the 8-byte head and ends with two zero bytes in the buffer.
    rows.Add(0x3A58, Bytes(8, 1)).Add(0x3A58, {1, 0, 0, 0, 8, 0, 0, 0, 'X'});
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(BufferOf(msg->pContact->pChildrensNames, 3), Bytes({'X', 0, 0}));
}

// Times are the raw FILETIME: a birthday in 1950 keeps its date.
TEST(Contact, BirthdayBefore1970KeepsItsRawTime) {
    UnicodeEngine engine;
    // 116444736000000000 is the 1970 epoch as a FILETIME. Subtracting 20 × 365 days in 100-ns
    // units gives a day in early 1950, a value below the epoch.
    const std::uint64_t ft1950 = 116444736000000000ULL - 20ULL * 365 * 86400 * 10000000ULL;
    Rows rows;
    // A zero anniversary is kept as 8 zero bytes rather than dropped.
    rows.Add(0x3A42, Le64(ft1950)).Add(0x3A41, Le64(0));
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(BufferOf(msg->pContact->pBirthday, 8), Le64(ft1950));
    EXPECT_EQ(BufferOf(msg->pContact->pWeddingAnniversary, 8), Le64(0));
}

// The days entered in the owner's zone are times of the address set; a value of another
// type under the same id (a named property of another set) neither fills them nor makes
// the item a contact.
TEST(Contact, LocalDaysTakeOnlyTimes) {
    const std::uint64_t ft = 125911584000000000ULL;  // 2000-01-01 00:00 UTC
    struct Case {
        const char* name;
        std::uint32_t type;
        Bytes value;
        bool bKept;
    };
    // Only an 8-byte value of type 0x0040 is kept. Eight bytes of text, a 4-byte time or 8 bytes
    // of binary fill nothing and make no contact.
    const Case kCases[] = {{"time", 0x0040, Le64(ft), true},
                           {"text of eight bytes", 0x001F, Utf16(u"text"), false},
                           {"short time", 0x0040, Le32(1), false},
                           {"binary", 0x0102, Le64(ft), false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        UnicodeEngine engine;
        Rows rows;
        rows.AddTyped(0x80DE, c.type, c.value).AddTyped(0x80DF, c.type, c.value);
        auto msg = NewMessage();
        engine.FillMessageRecord(rows.Head(), msg.get());
        if (!c.bKept) {
            EXPECT_EQ(msg->pContact, nullptr);
            continue;
        }
        ASSERT_NE(msg->pContact, nullptr);
        EXPECT_EQ(BufferOf(msg->pContact->pBirthdayLocal, 8), Le64(ft));
        EXPECT_EQ(BufferOf(msg->pContact->pWeddingAnniversaryLocal, 8), Le64(ft));
    }
}

// ---- Properties whose target depends on the named-property list ----------------------

TEST(NamedPropertyState, WithoutListTaskFieldsAndStartZone) {
    UnicodeEngine engine;
    // The definition starts with an 8-byte head whose fourth 16-bit word is the name length in
    // units (3); the name follows, then 10 more bytes.
    Bytes tz = Cat({{2, 1}, Le16(6), Le16(0), Le16(3), Utf16(u"UTC"), Bytes(10, 0)});
    Rows rows;
    // Without a named-property list, 0x820E fills the task role, 0x8209 the acceptance state and
    // 0x8243 the start zone key.
    rows.Text(0x820E, u"role").U32(0x8209, 2).Add(0x8243, tz);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    ASSERT_NE(msg->pEnvelope, nullptr);
    EXPECT_EQ(BufferOf(msg->pEnvelope->pTaskRole, 10), WithZeros(Utf16(u"role")));
    EXPECT_EQ(msg->pEnvelope->nTaskAcceptanceState, 2u);
    ASSERT_NE(msg->pCalendar, nullptr);
    EXPECT_EQ(msg->pCalendar->pAppointmentEnd, nullptr);
    EXPECT_EQ(msg->pCalendar->pOrganizerAlias, nullptr);
    EXPECT_EQ(BufferOf(msg->pCalendar->pStartTimeZoneKey, 8), WithZeros(Utf16(u"UTC")));
}

TEST(NamedPropertyState, WithListCalendarFields) {
    UnicodeEngine engine;
    // Loads a one-entry list for this test; the guard frees it when it goes out of scope.
    NamedPropsLoaded loaded(engine);
    Rows rows;
    // With the list loaded, the same three ids fill the calendar instead: end time, workspace URL
    // and organizer alias. No envelope is made.
    rows.Add(0x820E, Le64(42)).Text(0x8209, u"url").Text(0x8243, u"alias");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->pEnvelope, nullptr);
    ASSERT_NE(msg->pCalendar, nullptr);
    EXPECT_EQ(BufferOf(msg->pCalendar->pAppointmentEnd, 8), Le64(42));
    EXPECT_EQ(BufferOf(msg->pCalendar->pMeetingWorkspaceUrl, 8), WithZeros(Utf16(u"url")));
    EXPECT_EQ(BufferOf(msg->pCalendar->pOrganizerAlias, 12), WithZeros(Utf16(u"alias")));
    EXPECT_EQ(msg->pCalendar->pStartTimeZoneKey, nullptr);
}

struct TimeZoneCase {
    const char* name;
    Bytes value;
    bool bFilled;
    std::u16string key;
};

// A definition whose fourth word is the name length in units, followed by the name and cbAfter
// zero bytes.
Bytes TzDef(std::uint16_t cch, std::u16string_view name, std::size_t cbAfter) {
    return Cat({{2, 1}, Le16(6), Le16(2), Le16(cch), Utf16(name), Bytes(cbAfter, 0)});
}

// A key is taken only when the length word fits in the value and bytes remain after the name. A
// name ending on the value's last byte is rejected, and so is an 8-byte head alone. 0x8001 is
// above 0x7FFF and is rejected, as is a length of 200 units in a value far shorter.
const std::vector<TimeZoneCase> kTimeZoneCases = {
    {"WellFormed", TzDef(5, u"Tokyo", 40), true, u"Tokyo"},
    {"EmptyName", TzDef(0, u"", 4), true, u""},
    {"NameReachesTheEnd", TzDef(5, u"Tokyo", 0), false, u""},
    {"LengthPastTheEnd", TzDef(200, u"Tokyo", 2), false, u""},
    {"NegativeLength", TzDef(0x8001, u"Tokyo", 2), false, u""},
    {"HeaderOnly", Bytes(8, 0), false, u""},
    {"Short", {2, 1, 6}, false, u""},
};

class TimeZoneKeyTest : public ::testing::TestWithParam<TimeZoneCase> {};

TEST_P(TimeZoneKeyTest, KeyName) {
    UnicodeEngine engine;
    Rows rows;
    rows.Add(0x825F, GetParam().value);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    // The calendar record is made even when the key is rejected.
    ASSERT_NE(msg->pCalendar, nullptr);
    if (!GetParam().bFilled) {
        EXPECT_EQ(msg->pCalendar->pEndTimeZoneKey, nullptr);
        return;
    }
    const Bytes expected = Utf16(GetParam().key);
    EXPECT_EQ(BufferOf(msg->pCalendar->pEndTimeZoneKey, expected.size() + 2), WithZeros(expected));
}

INSTANTIATE_TEST_SUITE_P(Calendar, TimeZoneKeyTest, ::testing::ValuesIn(kTimeZoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Walk and failure handling ---------------------------------------------------------

TEST(Walk, NullRecordAndNullRows) {
    UnicodeEngine engine;
    Rows rows;
    rows.Text(0x3004, u"x");
    // A null record returns -1 and leaves the row's data in place.
    EXPECT_EQ(engine.FillMessageRecord(rows.Head(), nullptr), -1);
    EXPECT_NE(rows.Value(0, 0)->pData, nullptr);
    auto msg = NewMessage();
    // Null rows return 0 and fill nothing.
    EXPECT_EQ(engine.FillMessageRecord(nullptr, msg.get()), 0);
    EXPECT_EQ(msg->pComment, nullptr);
}

TEST(Walk, ValuesWithoutUseAreReleasedOthersKept) {
    UnicodeEngine engine;
    Rows rows;
    rows.Text(0x1234, u"unused").Text(0x3004, u"kept").Text(0x0C1A, u"sender name");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    // The decoder frees a value it has no use for and nulls its pointer. Values it uses stay in
    // the rows, which free them on release.
    EXPECT_EQ(rows.Value(0, 0)->pData, nullptr);
    EXPECT_NE(rows.Value(0, 1)->pData, nullptr);
    EXPECT_NE(rows.Value(0, 2)->pData, nullptr);
}

TEST(Walk, HoleEndsOnlyItsRow) {
    UnicodeEngine engine;
    Rows rows;
    // The null slot ends the rest of its row, so the value after it is never read; the next row is
    // still read.
    rows.Text(0x3004, u"a").AddHole().Text(0x0070, u"after hole");
    rows.NewRow().Text(0x0E04, u"next row");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_NE(msg->pComment, nullptr);
    EXPECT_EQ(msg->pEnvelope->pConversationTopic, nullptr);
    EXPECT_NE(msg->pEnvelope->pDisplayTo, nullptr);
}

// ---- Item classification ---------------------------------------------------------------

struct ClassCase {
    const char* name;
    std::uint32_t id;
    std::string_view cls;
    std::uint32_t type;
};

// The comparison ignores case. "IPM.Note" matches alone or followed by a dot, but "IPM.Notes" does
// not. Report classes are matched by their prefix. Folder classes, read from 0x3613, map IPF.*
// names to the same types. Contab, DistList, meeting and post classes count as other.
const std::vector<ClassCase> kClassCases = {
    {"Note", 0x001A, "IPM.Note", ITEM_TYPE_MAIL},
    {"NoteLowerCase", 0x001A, "ipm.note", ITEM_TYPE_MAIL},
    {"NoteSmime", 0x001A, "IPM.Note.SMIME", ITEM_TYPE_MAIL},
    {"NoteSmimeSigned", 0x001A, "IPM.Note.SMIME.MultipartSigned", ITEM_TYPE_MAIL},
    {"NotePrefixOfWord", 0x001A, "IPM.Notes", ITEM_TYPE_OTHER},
    {"Empty", 0x001A, "", ITEM_TYPE_OTHER},
    {"BareIpm", 0x001A, "IPM", ITEM_TYPE_OTHER},
    {"TruncatedSticky", 0x001A, "IPM.Stick", ITEM_TYPE_OTHER},
    {"StickyNote", 0x001A, "IPM.StickyNote", ITEM_TYPE_STICKY_NOTE},
    {"Contact", 0x001A, "IPM.Contact", ITEM_TYPE_CONTACT},
    {"ContactSubclass", 0x001A, "IPM.Contact.Custom", ITEM_TYPE_CONTACT},
    {"Contab", 0x001A, "IPM.Contab", ITEM_TYPE_OTHER},
    {"DistList", 0x001A, "IPM.DistList", ITEM_TYPE_OTHER},
    {"Report", 0x001A, "REPORT.IPM.Note.NDR", ITEM_TYPE_REPORT},
    {"ReportLower", 0x001A, "report.ipm.note.ipnrn", ITEM_TYPE_REPORT},
    {"Activity", 0x001A, "IPM.Activity", ITEM_TYPE_JOURNAL},
    {"Occurrence", 0x001A, "IPM.Appointment.Occurrence", ITEM_TYPE_APPOINTMENT},
    {"Task", 0x001A, "IPM.Task", ITEM_TYPE_TASK},
    {"Meeting", 0x001A, "IPM.Schedule.Meeting.Request", ITEM_TYPE_OTHER},
    {"Post", 0x001A, "IPM.Post", ITEM_TYPE_OTHER},
    {"FolderNote", 0x3613, "IPF.Note", ITEM_TYPE_MAIL},
    {"FolderNoteLower", 0x3613, "ipf.note", ITEM_TYPE_MAIL},
    {"FolderHomepage", 0x3613, "IPF.Note.OutlookHomepage", ITEM_TYPE_MAIL},
    {"FolderContact", 0x3613, "IPF.Contact", ITEM_TYPE_CONTACT},
    {"FolderJournal", 0x3613, "IPF.Journal", ITEM_TYPE_JOURNAL},
    {"FolderCalendar", 0x3613, "IPF.Appointment", ITEM_TYPE_APPOINTMENT},
    {"FolderSticky", 0x3613, "IPF.StickyNote", ITEM_TYPE_STICKY_NOTE},
    {"FolderTask", 0x3613, "IPF.Task", ITEM_TYPE_TASK},
    {"FolderOther", 0x3613, "IPF.Configuration", ITEM_TYPE_OTHER},
};

class ClassificationTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassificationTest, Unicode) {
    UnicodeEngine engine;
    Rows rows;
    // Each character is widened to one unit; every class in the table is ASCII.
    std::u16string wide(GetParam().cls.begin(), GetParam().cls.end());
    rows.Text(GetParam().id, wide);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->nItemType, GetParam().type);
    // The class text is kept exactly as given, in the case it was written.
    EXPECT_EQ(BufferOf(msg->pMessageClass, 2 * wide.size() + 2), WithZeros(Utf16(wide)));
}

TEST_P(ClassificationTest, Ansi) {
    AnsiEngine engine;
    Rows rows;
    // The 8-bit class is matched with the same rules.
    rows.Text8(GetParam().id, GetParam().cls);
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->nItemType, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Classes, ClassificationTest, ::testing::ValuesIn(kClassCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Classification, NonLatinLetterIsNotAsciiByItsLowByte) {
    // U+0149 has the low byte 0x49 ('I'): it must not pass for "IPM.Note".
    UnicodeEngine engine;
    Rows rows;
    // The comparison must look at the whole unit, not only its low byte.
    rows.Text(0x001A, u"\u0149PM.Note");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->nItemType, ITEM_TYPE_OTHER);
}

// A damaged heap's entry whose id was flipped into the class's, with a time's type and
// bytes, is no class: the item's own class after it decides.
TEST(Classification, ValueOfAnotherTypeIsNoClass) {
    UnicodeEngine engine;
    Rows rows;
    // The first value's type is a time, so it is not read as a class even though its id matches.
    // Its bytes are opaque.
    rows.AddTyped(0x001A, 0x0040, Bytes{0x90, 0x14, 0x58, 0x97, 0x62, 0x84, 0xC4, 0x01}).Text(0x001A, u"IPM.Appointment");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->nItemType, ITEM_TYPE_APPOINTMENT);
}

TEST(Classification, FirstMessageClassDecidesContainerClassReplaces) {
    UnicodeEngine engine;
    Rows rows;
    // Only the first class decides the type; a second one under the same id is ignored.
    rows.Text(0x001A, u"IPM.Contact").Text(0x001A, u"IPM.Note");
    auto msg = NewMessage();
    engine.FillMessageRecord(rows.Head(), msg.get());
    EXPECT_EQ(msg->nItemType, ITEM_TYPE_CONTACT);
    EXPECT_NE(rows.Value(0, 1)->pData, nullptr);  // left for the row release

    Rows more;
    more.Text(0x3613, u"IPF.Task");
    // A later decode into the same record with a folder class replaces both the type and the
    // stored class: "IPF.Task" is 16 bytes plus 2.
    engine.FillMessageRecord(more.Head(), msg.get());
    EXPECT_EQ(msg->nItemType, ITEM_TYPE_TASK);
    EXPECT_EQ(BufferOf(msg->pMessageClass, 18), WithZeros(Utf16(u"IPF.Task")));

    // A new decode counts afresh.
    Rows again;
    // A fresh decode counts its first class as first again, so the type becomes journal.
    again.Text(0x001A, u"IPM.Activity");
    engine.FillMessageRecord(again.Head(), msg.get());
    EXPECT_EQ(msg->nItemType, ITEM_TYPE_JOURNAL);
}

TEST(Classification, ComparisonSlots) {
    UnicodeEngine engine;
    const Bytes note = WithZeros(Utf16(u"ipm.NOTE"));
    // An ASCII pattern is compared with zero-terminated UTF-16 text, ignoring case; the result is
    // -1, 0 or 1.
    EXPECT_EQ(engine.CompareNoCase("IPM.Note", note.data()), 0);
    EXPECT_EQ(engine.CompareNoCaseN("IPM.Note.", note.data(), 9), 1);  // '.' > end of text
    // Only 6 characters are compared, and "IPM.No" matches.
    EXPECT_EQ(engine.CompareNoCaseN("IPM.Nose", note.data(), 6), 0);
    EXPECT_EQ(engine.CompareNoCaseN("IPM.Nose", note.data(), 7), -1);  // 'S' < 'T'
    EXPECT_EQ(engine.CompareNoCase("IPM", note.data()), -1);  // a shorter text is not equal
}

}  // namespace
}  // namespace qv::test
