// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "reader/PstClass.h"
#include "tests/reader/util/berlin_zone.h"
#include "tests/reader/ltp/heap_sample.h"
#include "tests/reader/recovery/scan_util.h"

using namespace qv;
using namespace qvtest;

namespace {

// Converts Unix seconds to a FILETIME, which counts 100-nanosecond ticks from 1601-01-01;
// 11644473600 is the number of seconds between 1601 and 1970. For example, FileTime(0) =
// 11644473600 * 10^7 = 116444736000000000, and FileTime(-86400) is one day less. The sum stays
// positive for any input after 1601.
constexpr std::uint64_t FileTime(std::int64_t unixSeconds) {
    return static_cast<std::uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
}

// Builds a property-context heap from the props and hands it to the engine. The call must return
// the engine's own m_summary, and a copy of it is returned, so a later parse on the same engine
// cannot change what a test holds. A null result gives an empty summary.
MessageSummary Parse(PstClass& e, const std::vector<SampleProp>& props) {
    auto heap = MakePcHeap(props);
    MessageSummary* s = e.ParseMessageSummary(e.m_ppNamedPropList, heap.data(),
                                              static_cast<std::uint16_t>(heap.size()), nullptr);
    EXPECT_EQ(s, &e.m_summary);
    return s ? *s : MessageSummary{};
}

// Properties in ascending id order. ExchangeSenderBuilt relies on this when it inserts at index 5,
// which is just before 0x0C1F. Importance 2 reads as "High" and flags 0x11 as "Read,Attachment".
// The last two times are the epoch itself and one day before it.
std::vector<SampleProp> FullMessage() {
    return {Long(0x0017, 2),
            Unicode(0x001A, u"IPM.Note"),
            Unicode(0x0037, u"Quarterly figures"),
            Time(0x0039, FileTime(1299254709)),  // 2011-03-04 16:05:09 UTC
            Unicode(0x0042, u"Ann Lee"),
            Unicode(0x0C1F, u"ALEE"),
            Unicode(0x0E04, u"Bob; Carol"),
            Time(0x0E06, FileTime(1309521600)),  // 2011-07-01 12:00:00 UTC (summer time)
            Long(0x0E07, 0x11),
            Time(0x3007, FileTime(0)),
            Time(0x3008, FileTime(-86400))};
}

}  // namespace

// The expected times are one hour ahead of UTC in March and two in July, so the local zone's
// summer time is applied. The sender's name and address are joined as "name <address>". Flag bit
// 0x10 alone does not set m_bHasAttachments.
TEST(MessageSummary, AllElevenFieldsOfAPropertyContext) {
    PstClass e;
    MessageSummary s = Parse(e, FullMessage());
    EXPECT_EQ(s.m_strTo, u"Bob; Carol");
    EXPECT_EQ(s.m_strFrom, u"Ann Lee <ALEE>");
    EXPECT_EQ(s.m_strSubject, u"Quarterly figures");
    EXPECT_EQ(s.m_strMessageClass, u"IPM.Note");
    EXPECT_EQ(s.m_strImportance, u"High");
    EXPECT_EQ(s.m_strFlags, u"Read,Attachment");
    EXPECT_EQ(s.m_strSubmitTime, u"2011-03-04 T 17:05:09");
    EXPECT_EQ(s.m_strDeliveryTime, u"2011-07-01 T 14:00:00");
    EXPECT_EQ(s.m_strCreationTime, u"1970-01-01 T 01:00:00");
    EXPECT_EQ(s.m_strModificationTime, u"1969-12-31 T 01:00:00");  // before 1970 works
    EXPECT_EQ(s.m_bHasAttachments, 0);  // only a node's subnodes say so
}

// Rules the cases fix: an address that starts with '.' is dropped. A missing name still leaves the
// leading space. An empty address keeps its brackets. 8-bit text is widened, so 0xFC becomes ü.
// With an address type of EX (in any case), 0x5D01 replaces the X.500 path. 0x5D02 replaces it
// only when 0x0065 equals 0x0C1F. An empty 0x5D01 falls back to the path. An SMTP type ignores
// 0x5D01.
TEST(MessageSummary, SenderTexts) {
    struct Case {
        const char* what;
        std::vector<SampleProp> props;
        std::u16string from;
    };
    const std::vector<Case> cases = {
        {"name and address", {Unicode(0x0042, u"Ann Lee"), Unicode(0x0C1F, u"ALEE")},
         u"Ann Lee <ALEE>"},
        {"address starting with a dot", {Unicode(0x0042, u"Ann Lee"), Unicode(0x0C1F, u".ALEE")},
         u"Ann Lee"},
        {"name only", {Unicode(0x0042, u"Ann Lee")}, u"Ann Lee"},
        {"address only", {Unicode(0x0C1F, u"ann@example.org")}, u" <ann@example.org>"},
        {"8-bit texts", {String8(0x0042, "J\xfcrgen"), String8(0x0C1F, "jm@example.org")},
         u"J\u00fcrgen <jm@example.org>"},
        {"empty address", {Unicode(0x0042, u"Ann"), Unicode(0x0C1F, u"")}, u"Ann <>"},
        // Exchange senders: the SMTP form stored beside the X.500 path.
        {"Exchange sender with its own SMTP form",
         {Unicode(0x0042, u"Ann Lee"), Unicode(0x0C1E, u"EX"), Unicode(0x0C1F, u"/O=ORG/OU=SITE/CN=ALEE"),
          Unicode(0x5D01, u"ann@example.org"), Unicode(0x5D02, u"boss@example.org")},
         u"Ann Lee <ann@example.org>"},
        {"the SMTP form of the representing address when it is the same",
         {Unicode(0x0042, u"Ann Lee"), Unicode(0x0065, u"/O=ORG/CN=ALEE"), Unicode(0x0C1E, u"ex"),
          Unicode(0x0C1F, u"/O=ORG/CN=ALEE"), Unicode(0x5D02, u"ann@example.org")},
         u"Ann Lee <ann@example.org>"},
        {"sent for another user: that user's SMTP form is not the sender's",
         {Unicode(0x0042, u"Boss"), Unicode(0x0065, u"/O=ORG/CN=BOSS"), Unicode(0x0C1E, u"EX"),
          Unicode(0x0C1F, u"/O=ORG/CN=ALEE"), Unicode(0x5D02, u"boss@example.org")},
         u"Boss </O=ORG/CN=ALEE>"},
        {"Exchange sender without an SMTP form",
         {Unicode(0x0042, u"Ann Lee"), Unicode(0x0C1E, u"EX"), Unicode(0x0C1F, u"/O=ORG/CN=ALEE"),
          Unicode(0x5D01, u"")},
         u"Ann Lee </O=ORG/CN=ALEE>"},
        {"an SMTP sender keeps its address",
         {Unicode(0x0042, u"Ann Lee"), Unicode(0x0C1E, u"SMTP"), Unicode(0x0C1F, u"ann@example.org"),
          Unicode(0x5D01, u"other@example.org")},
         u"Ann Lee <ann@example.org>"},
        {"8-bit Exchange sender",
         {String8(0x0042, "J\xfcrgen"), String8(0x0C1E, "EX"), String8(0x0C1F, "/O=ORG/CN=JM"),
          String8(0x5D01, "jm@example.org")},
         u"J\u00fcrgen <jm@example.org>"},
    };
    // A fresh engine for each case, so no field of an earlier case can leak into the next.
    for (const auto& c : cases) {
        PstClass e;
        EXPECT_EQ(Parse(e, c.props).m_strFrom, c.from) << c.what;
    }
}

// The SMTP form lies past the properties that otherwise end the walk (the times): the
// walk goes on for it, and the other fields stay as they were.
TEST(MessageSummary, ExchangeSenderOfAFullMessage) {
    std::vector<SampleProp> props = FullMessage();
    props.insert(props.begin() + 5, Unicode(0x0C1E, u"EX"));  // sorted: just before 0x0C1F
    // Appended in id order after 0x3008: the walk must pass a further property beyond the times
    // before it reaches 0x5D01.
    props.push_back(Long(0x3FFD, 1252));
    props.push_back(Unicode(0x5D01, u"ann@example.org"));
    PstClass e;
    const MessageSummary s = Parse(e, props);
    EXPECT_EQ(s.m_strFrom, u"Ann Lee <ann@example.org>");
    EXPECT_EQ(s.m_strSubject, u"Quarterly figures");
    EXPECT_EQ(s.m_strTo, u"Bob; Carol");
    EXPECT_EQ(s.m_strModificationTime, u"1969-12-31 T 01:00:00");
}

// A leading 0x01 and the character after it are stripped, in UTF-16 and 8-bit alike. A lone 0x01
// leaves an empty subject.
TEST(MessageSummary, SubjectPrefixMarker) {
    struct Case {
        const char* what;
        SampleProp subject;
        std::u16string text;
    };
    const std::vector<Case> cases = {
        {"UTF-16 with marker", Unicode(0x0037, std::u16string(u"\x01\x04RE: Lunch")), u"RE: Lunch"},
        {"8-bit with marker", String8(0x0037, "\x01\x04RE: Lunch"), u"RE: Lunch"},
        {"no marker", Unicode(0x0037, u"RE: Lunch"), u"RE: Lunch"},
        {"marker alone", String8(0x0037, "\x01"), u""},
        {"empty", Unicode(0x0037, u""), u""},
    };
    for (const auto& c : cases) {
        PstClass e;
        EXPECT_EQ(Parse(e, {c.subject}).m_strSubject, c.text) << c.what;
    }
}

TEST(MessageSummary, ImportanceTexts) {
    const std::pair<std::uint32_t, const char16_t*> cases[] = {
        {0, u"LOW"}, {1, u"Normal"}, {2, u"High"}, {3, u""}, {0xFFFFFFFF, u""}};
    // Each value is checked through the parse and through SummaryImportanceText, so the two paths
    // must agree. 3 and 0xFFFFFFFF show that any value above 2 gives empty text.
    for (auto [value, text] : cases) {
        PstClass e;
        EXPECT_EQ(Parse(e, {Long(0x0017, value)}).m_strImportance, text) << value;
        EXPECT_EQ(SummaryImportanceText(value), text);
    }
    // Importance is a number: a string value of the same id is ignored.
    PstClass e;
    EXPECT_EQ(Parse(e, {String8(0x0017, "2")}).m_strImportance, u"");
}

// Bits 0 to 9 each add one word, in bit order, joined by commas; bits from 0x400 up are ignored.
// For example, 0xFFFFFC0C keeps only bits 2 and 3 of the low ten, giving "Submit,unsent", and
// 0x3FF gives all ten words.
TEST(MessageSummary, FlagWords) {
    const std::pair<std::uint32_t, const char16_t*> cases[] = {
        {0x000, u""},
        {0x001, u"Read"},
        {0x011, u"Read,Attachment"},
        {0x400, u""},
        {0x200, u"NRN pending"},
        {0x3FF, u"Read,Unmodified,Submit,unsent,Attachment,From Me,Associated,Resend,"
                u"NR Pending,NRN pending"},
        {0xFFFFFC0C, u"Submit,unsent"},
    };
    for (auto [value, text] : cases) {
        PstClass e;
        EXPECT_EQ(Parse(e, {Long(0x0E07, value)}).m_strFlags, text) << std::hex << value;
        EXPECT_EQ(SummaryFlagsText(value), text);
    }
}

TEST(MessageSummary, TimeTexts) {
    EXPECT_EQ(SummaryTimeText(FileTime(1299254709)), u"2011-03-04 T 17:05:09");
    // Values with the top bit set read as invalid, not as a date.
    EXPECT_EQ(SummaryTimeText(0x8000000000000000ULL), u"Invalid DateTime");
    EXPECT_EQ(SummaryTimeText(0xFFFFFFFFFFFFFFFFULL), u"Invalid DateTime");
    // A time value too short to hold a FILETIME.
    PstClass e;
    // A raw property of three bytes, shorter than the eight bytes a FILETIME needs. The parse must
    // still give text rather than read past the value.
    EXPECT_EQ(Parse(e, {{0x0039, 0x40, {1, 2, 3}}}).m_strSubmitTime, u"Invalid DateTime");
}

// The first parse fills every field. The second must clear them, so each parse starts by resetting
// the summary.
TEST(MessageSummary, EachParseStartsFromEmptyFields) {
    PstClass e;
    Parse(e, FullMessage());
    MessageSummary s = Parse(e, {Unicode(0x0037, u"Only a subject")});
    EXPECT_EQ(s.m_strSubject, u"Only a subject");
    EXPECT_EQ(s.m_strTo, u"");
    EXPECT_EQ(s.m_strFrom, u"");
    EXPECT_EQ(s.m_strImportance, u"");
    EXPECT_EQ(s.m_strFlags, u"");
    EXPECT_EQ(s.m_strSubmitTime, u"");
    EXPECT_EQ(s.m_strCreationTime, u"");
}

// The defaults of a failed read: To is "Unknown" with a capital, From, Subject and class are
// "unknown", and the rest are empty. m_bHasAttachments is set to 1 before each read so that its
// reset to 0 can be seen.
TEST(MessageSummary, FailedReadsAfterAGoodOneResetEveryField) {
    PstClass e;
    Parse(e, FullMessage());
    e.m_summary.m_bHasAttachments = 1;
    // A folder node, then a message node that has no data block.
    for (std::uint64_t nid : {std::uint64_t{0x122}, std::uint64_t{0x200024}}) {
        Parse(e, FullMessage());
        e.m_summary.m_bHasAttachments = 1;
        const MessageSummary* s = e.GetMessageSummary(nid);
        ASSERT_EQ(s, &e.m_summary);
        EXPECT_EQ(s->m_strTo, u"Unknown") << nid;
        EXPECT_EQ(s->m_strFrom, u"unknown");
        EXPECT_EQ(s->m_strSubject, u"unknown");
        EXPECT_EQ(s->m_strMessageClass, u"unknown");
        EXPECT_EQ(s->m_strImportance, u"");
        EXPECT_EQ(s->m_strFlags, u"");
        EXPECT_EQ(s->m_strSubmitTime, u"");
        EXPECT_EQ(s->m_strDeliveryTime, u"");
        EXPECT_EQ(s->m_strCreationTime, u"");
        EXPECT_EQ(s->m_strModificationTime, u"");
        EXPECT_EQ(s->m_bHasAttachments, 0);
    }
}

TEST(MessageSummary, DamagedHeapsGiveADefinedResult) {
    // Seeded byte flips over a full message heap: each parse must stay inside the heap
    // (the sanitizer build checks) and answer the engine's summary.
    const auto clean = MakePcHeap(FullMessage());
    // A fixed seed keeps the flips the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 4000; ++round) {
        auto heap = clean;
        // The number of flipped bytes cycles from 1 to 6 over the rounds.
        const int flips = 1 + round % 6;
        for (int k = 0; k < flips; ++k)
            heap[rng() % heap.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        PstClass e;
        EXPECT_EQ(e.ParseMessageSummary(e.m_ppNamedPropList, heap.data(),
                                        static_cast<std::uint16_t>(heap.size()), nullptr),
                  &e.m_summary);
        // The same damaged bytes also go through the folder-name and record-key parsers, each
        // given its own NUL-ended malloc copy.
        e.ParseFolderName(e.m_ppNamedPropList, MallocCopyWithNul(heap),
                          static_cast<std::uint16_t>(heap.size()), nullptr);
        e.ParseRecordKey(e.m_ppNamedPropList, MallocCopyWithNul(heap),
                         static_cast<std::uint16_t>(heap.size()), nullptr);
    }
    // Cut heaps: every length from nothing to whole.
    for (std::size_t n = 0; n <= clean.size(); ++n) {
        std::vector<std::uint8_t> heap(clean.begin(), clean.begin() + n);
        PstClass e;
        // A length of zero passes a null pointer with size 0.
        e.ParseMessageSummary(e.m_ppNamedPropList, heap.empty() ? nullptr : heap.data(),
                              static_cast<std::uint16_t>(n), nullptr);
    }
}

namespace {

// One build configuration for each instance; name also names the instance in its test id.
struct SenderShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;  // small: the heap spread over an XBLOCK's blocks
    bool bDeep;                // Deep mode carves 512-byte pages without or with permute
};

class ExchangeSenderBuilt : public ::testing::TestWithParam<SenderShape> {};

}  // namespace

// An Exchange mailbox's items in a built file: the item list shows the SMTP address of
// the sender, read from the node (Standard) and from the carved heap (Deep) alike.
TEST_P(ExchangeSenderBuilt, SummariesShowTheSmtpAddress) {
    const SenderShape& shape = GetParam();
    const bool bAnsi = shape.layout == qvfix::Layout::Ansi;
    // ANSI files store 8-bit strings, so the text is converted to UTF-8 first; other layouts store
    // UTF-16.
    auto text = [bAnsi](std::uint16_t id, std::u16string_view v) {
        return bAnsi ? qvfix::PString8(id, qv::text::ToUtf8(v)) : qvfix::PString(id, v);
    };
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto own = qvfix::Mail(u"Own form", u"x");
    own.senderName = u"Saqib Razzaq";
    own.senderEmail = u"/O=HOME ORGANIZATION/OU=EXCHANGE/CN=RECIPIENTS/CN=SAQIB";
    // The sender is marked as an Exchange sender through both 0x0064 and 0x0C1E.
    for (std::uint16_t id : {0x0064, 0x0C1E}) own.props.push_back(text(id, u"EX"));
    own.props.push_back(text(0x5D01, u"saqib@home.example"));
    // A copy of own whose 0x5D01 (the last property pushed) is replaced by 0x5D02.
    auto represented = own;  // only the representing form, of the same user
    represented.subject = u"Representing form";
    represented.props.back() = text(0x5D02, u"saqib.r@home.example");
    // With its SMTP form popped, the expected sender falls back to the X.500 path.
    auto none = own;
    none.subject = u"No form";
    none.props.pop_back();
    // Not an Exchange sender, so its 0x5D01 must not be shown.
    auto internet = qvfix::Mail(u"Internet", u"y");
    internet.senderName = u"Ann";
    internet.senderEmail = u"ann@example.org";
    internet.props.push_back(text(0x5D01, u"not.shown@example.org"));
    for (const auto& msg : {own, represented, none, internet}) inbox.messages.push_back(msg);

    BuiltScan s(shape.layout);
    ASSERT_TRUE(s.Scan(m, shape));
    // In the order the messages were added to the Inbox, matched by index against messageNids.
    const std::vector<std::u16string> expected = {
        u"Saqib Razzaq <saqib@home.example>", u"Saqib Razzaq <saqib.r@home.example>",
        u"Saqib Razzaq </O=HOME ORGANIZATION/OU=EXCHANGE/CN=RECIPIENTS/CN=SAQIB>", u"Ann <ann@example.org>"};
    ASSERT_EQ(s.file.map.messageNids.size(), expected.size());
    // Deep mode must carve at least one property context before carved summaries can be read.
    if (shape.bDeep) {
        ASSERT_FALSE(s.e.CarvePropertyContexts(SettingOf(shape.layout, shape.encoding)).empty());
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t nid = s.file.map.messageNids[i];
        EXPECT_EQ(s.e.GetMessageSummary(nid)->m_strFrom, expected[i]);
        if (!shape.bDeep) continue;
        // The message's data block is found in the build map. Its summary is then read straight
        // from the block's file offset and raw size, so the carved path is checked apart from the
        // node lookup.
        const qvfix::BlockInfo* b = BuiltBlock(s.file, BuiltNode(s.file, nid)->bidData);
        ASSERT_NE(b, nullptr);
        const MessageSummary* carved = s.e.ReadSummaryAt(b->offset, b->rawSize);
        ASSERT_NE(carved, nullptr);
        EXPECT_EQ(carved->m_strFrom, expected[i]);
    }
}

// Covers ANSI and both Unicode page sizes, all three encodings, and a heap split into 256-byte
// blocks under an XBLOCK. The lambda names each instance by its shape name.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ExchangeSenderBuilt,
    ::testing::Values(SenderShape{"unicode", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, true},
                      SenderShape{"unicode4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0, false},
                      SenderShape{"ansi", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 0, true},
                      SenderShape{"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic, 0, false},
                      SenderShape{"xblock", qvfix::Layout::Unicode512, qvfix::Encoding::None, 256, false}),
    [](const auto& info) { return std::string(info.param.name); });
