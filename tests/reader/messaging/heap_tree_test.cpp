// Room tests/reader/messaging/: tests of folders, messages and summaries.
// A heap spread over more blocks than one XBLOCK lists lies under an XXBLOCK: the summary,
// the whole message, and the folder's contents table read every one of its blocks, in
// each layout and encoding, in the Standard and the Advanced scan.
#include <gtest/gtest.h>

#include <string>

#include "items/message_record.h"
#include "reader/messaging/message_summary.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

qvfix::Model ManyPropsModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Big heap", u"The body");
    // Enough heap items to fill many heap blocks of 256 bytes.
    for (std::uint16_t k = 0; k < 30; ++k)
        mail.props.push_back(qvfix::PString(static_cast<std::uint16_t>(0x6700 + k), std::u16string(40, u'a' + k % 26)));
    inbox.messages.push_back(mail);
    inbox.messages.push_back(qvfix::Mail(u"Small", u"Short"));
    return m;
}

struct Case {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding enc;
};

class HeapTree : public ::testing::TestWithParam<Case> {};

TEST_P(HeapTree, EveryReaderTakesTheBlocksOfAnXXBlock) {
    const Case c = GetParam();
    qvfix::Options o;
    o.layout = c.layout;
    o.encoding = c.enc;
    o.maxHeapBlock = 256;  // many heap blocks...
    o.xblockFanout = 2;    // ...more than one XBLOCK lists
    const qvfix::BuiltFile f = qvfix::Build(ManyPropsModel(), o);
    const std::uint8_t setting = SettingOf(c.layout, c.enc);
    for (bool bAdvanced : {false, true}) {
        SCOPED_TRACE(bAdvanced ? "advanced" : "standard");
        ScanEngine s(c.layout == qvfix::Layout::Ansi);
        ASSERT_TRUE(bAdvanced ? s.Advanced(f.bytes, setting) : s.Standard(f.bytes, setting));
        s.e.InvalidateNodeLookup();
        int cBig = 0, cRead = 0;
        for (const qv::NodeRecord& n : s.e.m_vecNodes) {
            if (qv::PstClass::GetNidType(n.nid) != 4) continue;
            bool bPastEnd = false;
            const auto block = s.e.ReadNodeBlock(n.nid, bPastEnd);
            ASSERT_TRUE(block);
            const bool bXX = block->bInternal && block->bytes.size() > 2 && block->bytes[1] == 2;
            cBig += bXX;
            const qv::MessageSummary* sum = s.e.GetMessageSummary(n.nid);
            ASSERT_NE(sum, nullptr);
            EXPECT_EQ(sum->m_strSubject, bXX ? u"Big heap" : u"Small");
            qv::MessageRecord* msg = s.e.ReadMessageWithEntryId(n.nid);
            ASSERT_NE(msg, nullptr);
            ASSERT_NE(msg->pEnvelope, nullptr);
            EXPECT_NE(msg->pEnvelope->pPlainBody, nullptr);
            s.e.FreeMessage(msg);
            ++cRead;
        }
        EXPECT_EQ(cBig, 1) << "the model no longer makes an XXBLOCK heap";
        EXPECT_EQ(cRead, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HeapTree,
                         ::testing::Values(Case{"ansi", qvfix::Layout::Ansi, qvfix::Encoding::None},
                                           Case{"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
                                           Case{"u512", qvfix::Layout::Unicode512, qvfix::Encoding::None},
                                           Case{"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
                                           Case{"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
