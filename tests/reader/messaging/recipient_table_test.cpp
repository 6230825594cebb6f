// Room tests/reader/messaging/: the recipient table of a message, read from files of the
// test-file builder in every Unicode layout and encoding (rows in the heap and in a
// subnode), and from a sample file with 200 recipients.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text.h"
#include "reader/messaging/recipient_table.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;
using qv::RecipientKind;
using qv::RecipientRow;

// One file shape per test instance: layout, encoding and a heap block limit, which is zero in
// every shape except the last, where it is 256.
struct RecipientTableShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;
};

// Each entry runs the whole suite once, and its name becomes the instance suffix through the
// lambda in INSTANTIATE_TEST_SUITE_P.
const RecipientTableShape kRecipientTableShapes[] = {
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None, 0},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 0},
    {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0},
    {"u512_xblock_heaps", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 256},
};

// Decimal text as UTF-16, so that Num(150) gives u"150" for building and checking names and
// addresses.
std::u16string Num(std::size_t n) { return qv::text::FromUtf8(std::to_string(n)); }

const std::u16string kX500 =
    u"/O=HOME ORGANIZATION/OU=EXCHANGE ADMINISTRATIVE GROUP (FYDIBOHF23SPDLT)/CN=RECIPIENTS/CN=BOB";

// Address type defaults to SMTP; the Exchange rows below pass "EX" and add their extra properties
// afterwards.
qvfix::Recipient Rcpt(std::u16string name, std::u16string email, std::uint32_t type,
                      std::u16string addrType = u"SMTP") {
    qvfix::Recipient r;
    r.name = std::move(name);
    r.email = std::move(email);
    r.type = type;
    r.addrType = std::move(addrType);
    return r;
}

// Builds three messages in Inbox order (Kinds, Many, Nobody), and the test reads them back by that
// index from messageNids. Kinds stores six rows, but only four are expected back.
qvfix::Model Sample() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Kinds", u"Body");
    mail.recipients.push_back(Rcpt(u"Ann Example", u"ann@example.com", qvfix::kTo));
    // An Exchange recipient: the stored address is X.500, the SMTP one is kept beside it.
    auto bob = Rcpt(u"B\u00f6b \u4e2d", kX500, qvfix::kCc, u"EX");
    bob.props.push_back(qvfix::PString(0x39FE, u"bob@corp.example"));
    mail.recipients.push_back(bob);
    // An Exchange recipient without an SMTP address keeps the stored one.
    auto eve = Rcpt(u"Eve", kX500 + u"2", qvfix::kBcc, u"EX");
    eve.props.push_back(qvfix::PString(0x39FE, u""));
    mail.recipients.push_back(eve);
    // A copy kept for resending (MAPI_P1) and an originator row name no recipient.
    auto p1 = Rcpt(u"Ann Example", u"ann@example.com", qvfix::kTo);
    p1.props.push_back(qvfix::PInt32(0x0C15, 0x10000001));
    mail.recipients.push_back(p1);
    auto orig = Rcpt(u"Sender", u"sender@example.com", qvfix::kTo);
    orig.props.push_back(qvfix::PInt32(0x0C15, 0));
    mail.recipients.push_back(orig);
    // Submitted flag in the high bits: still a To recipient.
    auto sub = Rcpt(u"Zo\u00eb", u"zoe@example.com", qvfix::kTo);
    // The cast keeps the bit pattern of 0x80000001 while fitting the signed 32-bit property value.
    sub.props.push_back(qvfix::PInt32(0x0C15, static_cast<std::int32_t>(0x80000001u)));
    mail.recipients.push_back(sub);
    inbox.messages.push_back(mail);

    // Enough rows that the table keeps them in a subnode of its own.
    auto many = qvfix::Mail(u"Many", u"Body");
    // The kind follows i % 3. Rows 0 and 150 become Cc, and rows 1 and 299 become To, which the
    // test checks again at those indexes.
    for (int i = 0; i < 300; ++i)
        many.recipients.push_back(Rcpt(u"User " + Num(i),
                                       u"user" + Num(i) + u"@example.com",
                                       i % 3 == 0 ? qvfix::kCc : qvfix::kTo));
    inbox.messages.push_back(many);
    // A message with no recipients at all, so that reading its table yields no result.
    inbox.messages.push_back(qvfix::Mail(u"Nobody", u"Body"));
    return m;
}

class RecipientTable : public ::testing::TestWithParam<RecipientTableShape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, RecipientTable, ::testing::ValuesIn(kRecipientTableShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RecipientTable, RowsInTableOrderWithAddressesAndKinds) {
    BuiltScan s;
    // Scan builds and opens the sample in the shape's layout and encoding; every later read goes
    // through s.e.
    ASSERT_TRUE(s.Scan(Sample(), GetParam()));
    const auto& nids = s.file.map.messageNids;
    ASSERT_EQ(nids.size(), 3u);

    auto rows = qv::ReadRecipients(s.e, nids[0]);
    ASSERT_TRUE(rows);
    // Six rows were built, and the copy and originator rows are left out, so Ann, Bob, Eve and Zoë
    // remain in that order.
    ASSERT_EQ(rows->size(), 4u);
    const RecipientRow& ann = (*rows)[0];
    EXPECT_EQ(ann.kind, RecipientKind::To);
    EXPECT_EQ(ann.strName, u"Ann Example");
    EXPECT_EQ(ann.strAddressType, u"SMTP");
    EXPECT_EQ(ann.Address(), u"ann@example.com");
    const RecipientRow& bob = (*rows)[1];
    EXPECT_EQ(bob.kind, RecipientKind::Cc);
    EXPECT_EQ(bob.strName, u"B\u00f6b \u4e2d");
    EXPECT_EQ(bob.strAddressType, u"EX");
    EXPECT_EQ(bob.strEmailAddress, kX500);
    // For the EX row, strEmailAddress still holds the X.500 text, while Address() gives the SMTP
    // address stored beside it.
    EXPECT_EQ(bob.Address(), u"bob@corp.example");
    const RecipientRow& eve = (*rows)[2];
    EXPECT_EQ(eve.kind, RecipientKind::Bcc);
    // Because the SMTP property is empty, Address() falls back to the stored X.500 address.
    EXPECT_EQ(eve.Address(), kX500 + u"2");
    EXPECT_EQ((*rows)[3].strName, u"Zo\u00eb");
    EXPECT_EQ((*rows)[3].kind, RecipientKind::To);

    auto many = qv::ReadRecipients(s.e, nids[1]);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), 300u);
    // Checks the first, second, a middle and the last row, so that both the order and the kinds
    // survive the subnode storage.
    for (int i : {0, 1, 150, 299}) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*many)[i].strName, u"User " + Num(i));
        EXPECT_EQ((*many)[i].Address(), u"user" + Num(i) + u"@example.com");
        EXPECT_EQ((*many)[i].kind, i % 3 == 0 ? RecipientKind::Cc : RecipientKind::To);
    }

    // A table without rows, a node without subnodes and an unknown node give nothing.
    EXPECT_FALSE(qv::ReadRecipients(s.e, nids[2]));
    // A folder node, which is not a message, gives no rows.
    EXPECT_FALSE(qv::ReadRecipients(s.e, s.file.map.folderNids.at(0)));
    // A nid that the built file does not contain.
    EXPECT_FALSE(qv::ReadRecipients(s.e, std::uint64_t{0x7FFFFFE4}));
}

TEST(RecipientTableCorpus, TwoHundredRecipientsInOrder) {
    const auto path = CorpusDir() / "aquasync__ruby-msg/test/pst/200 recipients.pst";
    // The sample comes from an external corpus, so the test skips instead of failing when the file
    // is missing.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "sample file absent";
    OpenedEngine o;
    ASSERT_TRUE(o.OpenSample(path, false));
    qv::PstClass& e = o.engine;
    std::size_t cMessages = 0;
    for (const qv::NodeRecord& n : e.m_vecNodes) {
        // Only nodes whose nid type is 4 are read as messages.
        if (qv::PstClass::GetNidType(n.nid) != 4) continue;
        ++cMessages;
        auto rows = qv::ReadRecipients(e, n.nid);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 200u);
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const std::u16string want = u"xmailuser" + Num(i + 1) +
                                        u"@xmailserver.test";
            EXPECT_EQ((*rows)[i].Address(), want);
            EXPECT_EQ((*rows)[i].strName, want);
            EXPECT_EQ((*rows)[i].kind, RecipientKind::To);
        }
    }
    // The sample must hold exactly one such message, so an empty loop cannot pass.
    EXPECT_EQ(cMessages, 1u);
}

}  // namespace
