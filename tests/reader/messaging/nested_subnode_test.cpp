// Room tests/reader/messaging/: a subnode id that a table's own subnode tree repeats. A
// message's properties are looked up among the message's own subnodes, a table's values
// in the table's tree, whatever comes first in the flat list.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "items/message_record.h"
#include "reader/messaging/recipient_table.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;

struct NestedSubnodeShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;
};

const NestedSubnodeShape kNestedSubnodeShapes[] = {
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0},
    {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0},
    {"u512_xblock_heaps", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 256},
};

struct NestedSubnodeFreeFn {
    qv::PstClass* e;
    void operator()(qv::MessageRecord* p) const { e->FreeMessage(p); }
};

std::u16string NestedSubnodeText(const std::uint8_t* p) {
    std::u16string s;
    for (std::size_t i = 0; p && (p[i] || p[i + 1]); i += 2)
        s.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return s;
}

class NestedSubnodes : public ::testing::TestWithParam<NestedSubnodeShape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, NestedSubnodes, ::testing::ValuesIn(kNestedSubnodeShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(NestedSubnodes, TableSubnodeWithTheMessagesIdIsNotTheMessages) {
    // Large values go to subnodes: the message's HTML body and transport headers, and in
    // the recipient table a long recipient name. Numbered per tree, the table's first
    // subnode id equals the message's first.
    const std::string html = "<html><body>" + std::string(5000, 'h') + "</body></html>";
    const std::u16string headers = u"Received: " + std::u16string(2500, u'r');
    const std::u16string longName = u"N" + std::u16string(2500, u'n');
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Nested ids", u"Plain");
    mail.html = html;
    mail.props.push_back(qvfix::PString(0x007D, headers));
    qvfix::Recipient r;
    r.name = longName;
    r.email = u"long@example.com";
    mail.recipients.push_back(r);
    inbox.messages.push_back(mail);

    const NestedSubnodeShape& shape = GetParam();
    qvfix::Options opt;
    opt.layout = shape.layout;
    opt.encoding = shape.encoding;
    opt.maxHeapBlock = shape.maxHeapBlock;
    opt.tableOwnSubnodeIds = true;
    BuiltScan s;
    s.file = qvfix::Build(m, opt);
    ASSERT_TRUE(s.o.Open(s.file.bytes, SettingOf(shape.layout, shape.encoding)));
    s.e.m_nFileType = 2;
    ASSERT_EQ(s.e.LoadNodeBTree(), 1);
    ASSERT_EQ(s.e.LoadBlockBTree(), 1);
    ASSERT_NE(s.e.LoadNameToIdMap(), -1);
    s.e.m_vecNodes = s.e.BuildFolderTree();
    const std::uint32_t nid = s.file.map.messageNids.at(0);

    std::unique_ptr<qv::MessageRecord, NestedSubnodeFreeFn> msg(s.e.ReadMessage(s.e.m_ppNamedPropList, nid),
                                                          {&s.e});
    ASSERT_TRUE(msg && msg->pEnvelope);
    ASSERT_NE(msg->pEnvelope->pHtmlBody, nullptr);
    ASSERT_EQ(msg->pEnvelope->llHtmlBodySize, html.size());
    EXPECT_TRUE(std::memcmp(msg->pEnvelope->pHtmlBody, html.data(), html.size()) == 0)
        << "the HTML body is another subnode's data";
    const std::u16string got = NestedSubnodeText(msg->pEnvelope->pTransportHeaders);
    EXPECT_TRUE(got == headers) << "transport headers of " << got.size() << " characters";

    // The recipient table's own value still comes from its own tree.
    auto rows = qv::ReadRecipients(s.e, nid);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_TRUE((*rows)[0].strName == longName) << (*rows)[0].strName.size() << " characters";
}

// In the sample file the recipient table's nested 0x819F comes before the message's own:
// the HTML bodies of its HTML messages are some 1.5 KB, never the table's "-".
TEST(NestedSubnodesCorpus, HtmlBodiesOfTestPart1) {
    const auto path = CorpusDir() / "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/Chunks/Test_part1.pst";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "sample file absent";
    OpenedEngine o;
    ASSERT_TRUE(o.OpenSample(path, true));
    qv::PstClass& e = o.engine;
    std::size_t cHtml = 0;
    for (const qv::NodeRecord& n : e.m_vecNodes) {
        if (qv::PstClass::GetNidType(n.nid) != 4) continue;
        std::unique_ptr<qv::MessageRecord, NestedSubnodeFreeFn> msg(e.ReadMessageWithEntryId(n.nid), {&e});
        if (!msg || !msg->pEnvelope || !msg->pEnvelope->pHtmlBody) continue;
        ++cHtml;
        EXPECT_GT(msg->pEnvelope->llHtmlBodySize, 1000u) << "node " << n.nid;
    }
    EXPECT_EQ(cHtml, 31u);
}

}  // namespace
