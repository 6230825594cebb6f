// The body text file (checked by decoding it as the UTF-16 its mark promises) and the
// item-field copier.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "reader/PstClass.h"
#include "tests/writers/writer_test_util.h"

namespace {

using namespace qvw;
using qv::PstClass;

// One row of the body-file table: the plain and HTML inputs to place in the envelope, and the
// UTF-16 text the file must hold after its two-byte mark.
struct BodyCase {
    const char* pszName;
    const char16_t* pszPlain;  // null: none
    bool bPlainSizeZero;
    const char* pszHtml;       // bytes, null: none
    std::uint32_t nCodepage;
    std::u16string expected;
};

// Each case's file must start with FF FE, hold whole UTF-16 code units, and decode to the expected
// text. The cases show the choice made: the plain body wins when both are present; a plain body of
// size 0 falls back to the HTML one. HTML bytes are decoded by their internet code page: in 1252,
// byte 0x80 becomes U+20AC; in 65001, C3 A9 becomes é and E4 B8 AD becomes 中.
TEST(BodyFile, MarkThenOneBodyReadableAsUtf16) {
    const BodyCase kCases[] = {
        {"neither body", nullptr, false, nullptr, 0, u""},
        {"plain body", u"abc", false, nullptr, 0, u"abc"},
        {"both: the plain one", u"plain \u00e9\u4e2d\r\nline", false, "<p>html</p>", 0, u"plain \u00e9\u4e2d\r\nline"},
        {"plain of size 0: the HTML one", u"ignored", true, "<p>x</p>", 0, u"<p>x</p>"},
        {"8-bit HTML in code page 1252", nullptr, false, "<p>caf\xE9 \x80</p>", 1252, u"<p>caf\u00e9 \u20ac</p>"},
        {"8-bit HTML without a code page", nullptr, false, "<b>\xE9</b>", 0, u"<b>\u00e9</b>"},
        {"UTF-8 HTML", nullptr, false, "<b>\xC3\xA9\xE4\xB8\xAD</b>", 65001, u"<b>\u00e9\u4e2d</b>"},
    };
    // One engine and one folder serve every case, so each case overwrites the same body.txt.
    PstClass e;
    TempDir dir;
    for (const BodyCase& k : kCases) {
        SCOPED_TRACE(k.pszName);
        Record r;
        if (k.pszPlain) {
            r.Env().pPlainBody = W(k.pszPlain);
            // The size is in bytes, two per UTF-16 unit: "abc" gives 6. The zero-size flag sets 0
            // instead, which makes the writer pass over the plain text.
            r.Env().llPlainBodySize = k.bPlainSizeZero ? 0 : 2 * std::u16string_view(k.pszPlain).size();
        }
        if (k.pszHtml) {
            r.Env().pHtmlBody = B(k.pszHtml);
            // strlen is enough here because no HTML string in the table holds a zero byte.
            r.Env().llHtmlBodySize = std::strlen(k.pszHtml);
            r.Env().nInternetCodepage = k.nCodepage;
        }
        const auto path = dir.Path() / "body.txt";
        // WriteBodyFile reports success with 1 and failure with 0.
        ASSERT_EQ(e.WriteBodyFile(r.p, path), 1);
        const std::string bytes = ReadAll(path);
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
        EXPECT_EQ(bytes.size() % 2, 0u);
        EXPECT_EQ(qv::text::FromUtf16Le(bytes.data() + 2, bytes.size() - 2), k.expected);
    }
}

// Pins the exact bytes for "abc", and shows two results. A record without an envelope still
// succeeds and writes only the mark. A path inside a folder that does not exist returns 0.
TEST(BodyFile, ExactBytesOfAPlainBodyAndFailures) {
    PstClass e;
    TempDir dir;
    Record r;
    r.Env().pPlainBody = W(u"abc");
    r.Env().llPlainBodySize = 6;
    const auto path = dir.Path() / "b.txt";
    EXPECT_EQ(e.WriteBodyFile(r.p, path), 1);
    // The length 8 is given because the literal holds zero bytes; without it the string would end
    // at the first one.
    EXPECT_EQ(ReadAll(path), std::string("\xFF\xFE" "a\0b\0c\0", 8));
    Record noEnvelope;
    EXPECT_EQ(e.WriteBodyFile(noEnvelope.p, path), 1);
    EXPECT_EQ(ReadAll(path), "\xFF\xFE");
    EXPECT_EQ(e.WriteBodyFile(r.p, dir.Path() / "missing" / "b.txt"), 0);
}

// A link planted at an output path is not followed: the file it points to stays as it was.
TEST(WriterFiles, LinksAtTheOutputPathAreNotFollowed) {
    PstClass e;
    TempDir dir;
    const auto target = dir.Path() / "precious.txt";
    std::ofstream(target) << "keep me";
    const auto link = dir.Path() / "out";
    // The link named "out" points at the file that must survive; every writer below is handed the
    // link's path.
    std::filesystem::create_symlink(target, link);
    Record r;
    r.Contact().pGivenName = W(u"Ann");
    r.Env().pPlainBody = W(u"x");
    r.Env().llPlainBodySize = 2;
    // The results of the card and calendar writers are not checked here, only that the target
    // keeps its text.
    e.WriteVCard(r.p, link);
    e.WriteICalendar(r.p, link);
    EXPECT_EQ(e.WriteBodyFile(r.p, link), 0);
    EXPECT_EQ(ReadAll(target), "keep me");
}

// The attachment saver: a link at the output path is not followed, and inline data whose
// size field was replaced by a larger one is never read past its copy.
TEST(WriterFiles, AttachmentSaverKeepsToTheCopyAndFollowsNoLink) {
    PstClass e;
    TempDir dir;
    Record r;
    auto& a = r.AddAttachment();
    a.nAttachMethod = 1;
    a.pData = B("abc");
    // The declared size (1 MiB) is far larger than the three bytes actually held in the record.
    a.llDataSize = 1 << 20;

    const auto target = dir.Path() / "precious.txt";
    std::ofstream(target) << "keep me";
    const auto link = dir.Path() / "out";
    std::filesystem::create_symlink(target, link);
    // The saver reports that it wrote nothing by returning an empty path.
    EXPECT_EQ(e.SaveAttachment(r.p, link, 1, 0), std::filesystem::path());
    EXPECT_EQ(ReadAll(target), "keep me");

    const auto path = dir.Path() / "a.bin";
    // Attachment numbers are 1-based. The nid 0 is enough because the data is inline in the
    // record.
    ASSERT_EQ(e.SaveAttachment(r.p, path, 1, 0), path);
    const std::string got = ReadAll(path);
    EXPECT_EQ(got.substr(0, 3), "abc");
    // Under 64 bytes proves the saver wrote from the three-byte copy and did not trust the 1 MiB
    // size.
    EXPECT_LT(got.size(), 64u);
}

// ---- Item fields ------------------------------------------------------------------------

TEST(ItemFields, NullRecordAndResetLeaveEverythingEmpty) {
    PstClass e;
    Record r;
    r.Subject(u"Hello");
    r.Contact().pGivenName = W(u"Ann");
    // FillItemFields copies the record into the engine's m_itemFields and returns 1.
    ASSERT_EQ(e.FillItemFields(r.p), 1);
    EXPECT_EQ(e.m_itemFields.envelope.itemSubject.strText, u"Hello");
    // A null record still returns 1 and clears every group: envelope, contact and calendar.
    EXPECT_EQ(e.FillItemFields(nullptr), 1);
    EXPECT_TRUE(e.m_itemFields.envelope.itemSubject.strText.empty());
    EXPECT_TRUE(e.m_itemFields.contact.strGivenName.empty());
    EXPECT_EQ(e.m_itemFields.calendar.nItemType, 0u);
    EXPECT_EQ(e.ResetItemFields(), 1);
}

// Binary values become uppercase hex, two characters a byte, so 3 bytes give "0180FF" and a count
// of 6. Text counts are in characters without a terminator, so "body 中" counts 6. The 11 HTML
// bytes decode to 11 characters, with 0xE9 becoming é.
TEST(ItemFields, KindsOfFields) {
    PstClass e;
    Record r;
    auto& env = r.Env();
    env.pSenderEntryId = B(std::string("\x01\x80\xFF", 3));
    env.llSenderEntryIdSize = 3;
    env.pReceivedByEntryId = B(std::string("\x00\x10", 2));
    env.cbReceivedByEntryId = 2;
    env.pSenderSearchKey = B("SMTP:A@X");
    env.pHtmlBody = B("<p>caf\xE9</p>");
    env.llHtmlBodySize = 11;
    env.pPlainBody = W(u"body \u4e2d");
    env.pDeliveryTime = FT(0x01D1234567890ABCULL);
    env.nImportance = 2;
    env.dPercentComplete = 0.5;
    env.pConversationIndexText = W(u"0A0B");  // four characters, no terminator counted
    env.llConversationIndexTextSize = 8;
    r.Subject(u"Re: x");
    env.pSubject->nMarker = 1;
    env.pSubject->nPrefixLength = 4;
    // The key's zero byte is in the middle, so a copy that stopped at the first zero would give
    // only "41".
    r.p->pRecordKey = B(std::string("\x41\x00\x42", 3));
    r.p->llRecordKeySize = 3;
    r.p->nItemType = qv::ITEM_TYPE_APPOINTMENT;
    r.p->pEntryIdText = B(std::string("4\0" "1\0", 4));  // no terminator: the count bounds it
    r.p->cbEntryIdText = 4;
    r.Cal().pLocation = W(u"Room");
    r.Cal().wRecurFrequency = qv::RECUR_FREQ_WEEKLY;
    r.Contact().pEmail1Binary = B(std::string("\x00\x01", 2));
    r.Contact().llEmail1BinarySize = 2;
    // An attachment is added so that pAttachments is not null and its pointer can be compared
    // below.
    auto& a = r.AddAttachment();
    (void)a;
    ASSERT_EQ(e.FillItemFields(r.p), 1);
    // A reference to the engine's member, which each fill overwrites.
    const qv::ItemFieldRecords& f = e.m_itemFields;
    EXPECT_EQ(f.envelope.strSenderEntryId, u"0180FF");
    EXPECT_EQ(f.envelope.cchSenderEntryId, 6u);
    EXPECT_EQ(f.envelope.strReceivedByEntryId, u"0010");
    EXPECT_EQ(f.envelope.cchReceivedByEntryId, 4u);
    EXPECT_EQ(f.envelope.strSenderSearchKey, u"SMTP:A@X");
    EXPECT_EQ(f.envelope.strHtmlBody, u"<p>caf\u00e9</p>");
    EXPECT_EQ(f.envelope.cchHtmlBody, 11u);
    EXPECT_EQ(f.envelope.strPlainBody, u"body \u4e2d");
    EXPECT_EQ(f.envelope.cchPlainBody, 6u);
    EXPECT_EQ(f.envelope.ftDeliveryTime, 0x01D1234567890ABCULL);
    EXPECT_EQ(f.envelope.nImportance, 2u);
    EXPECT_EQ(f.envelope.dPercentComplete, 0.5);
    EXPECT_EQ(f.envelope.strConversationIndexText, u"0A0B");
    EXPECT_EQ(f.envelope.itemSubject.nMarker, 1u);
    EXPECT_EQ(f.envelope.itemSubject.nPrefixLength, 4u);
    EXPECT_EQ(f.envelope.itemSubject.strText, u"Re: x");
    // Every byte of the record key, its zero byte included.
    EXPECT_EQ(f.strRecordKey, u"410042");
    EXPECT_EQ(f.cchRecordKey, 6u);
    // The four bytes "4\0" "1\0" read as UTF-16 give the two characters "41".
    EXPECT_EQ(f.strEntryIdText, u"41");
    EXPECT_EQ(f.cchEntryIdText, 2u);
    EXPECT_EQ(f.calendar.strLocation, u"Room");
    EXPECT_EQ(f.calendar.wRecurFrequency, qv::RECUR_FREQ_WEEKLY);
    EXPECT_EQ(f.calendar.nItemType, qv::ITEM_TYPE_APPOINTMENT);
    EXPECT_EQ(f.contact.strEmail1Binary, u"0001");
    // Pointer values are kept whole (64-bit), not followed and not owned.
    EXPECT_EQ(f.contact.pAttachments, r.p->pAttachments);
    // The cursor stays null even though the list is not empty.
    EXPECT_EQ(f.contact.pAttachmentCursor, nullptr);

    // A second fill of another item starts from nothing.
    Record mail;
    mail.Subject(u"Plain mail");
    // Every field set by the richer item above must come back empty or zero, from the hex texts
    // and counts to the pointers and the delivery time.
    ASSERT_EQ(e.FillItemFields(mail.p), 1);
    EXPECT_EQ(e.m_itemFields.envelope.itemSubject.strText, u"Plain mail");
    EXPECT_TRUE(e.m_itemFields.envelope.strSenderEntryId.empty());
    EXPECT_EQ(e.m_itemFields.envelope.cchSenderEntryId, 0u);
    EXPECT_TRUE(e.m_itemFields.strRecordKey.empty());
    EXPECT_TRUE(e.m_itemFields.calendar.strLocation.empty());
    EXPECT_EQ(e.m_itemFields.calendar.wRecurFrequency, 0);
    EXPECT_EQ(e.m_itemFields.contact.pAttachments, nullptr);
    EXPECT_EQ(e.m_itemFields.envelope.ftDeliveryTime, 0u);
}

}  // namespace
