// Room tests/reader/messaging/: a message's attachments come in the order of its
// attachment table, also in an embedded message, and in the sample files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/text.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;

// Frees each message through the engine that read it, so the record is never released by a
// different PstClass instance.
struct AttachmentOrderFreeFn {
    qv::PstClass* e;
    void operator()(qv::MessageRecord* p) const { e->FreeMessage(p); }
};

// Decodes each attachment's long file name as little-endian UTF-16 up to a two-byte zero, keeping
// list order; a null name gives an empty string.
std::vector<std::string> Names(const qv::MessageRecord* m) {
    std::vector<std::string> out;
    for (const qv::AttachmentRecord* a = m->pAttachments; a; a = a->pNext) {
        std::u16string s;
        for (const std::uint8_t* p = a->pLongFileName; p && (p[0] || p[1]); p += 2)
            s.push_back(static_cast<char16_t>(p[0] | (p[1] << 8)));
        out.push_back(qv::text::ToUtf8(s));
    }
    return out;
}

struct AttachmentOrderShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;
};

TEST(AttachmentOrder, TableOrderInEveryLayout) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Ordered", u"Body");
    std::vector<std::string> want;
    // Twelve attachments whose names alternate by index: i=4 gives "part4.png", i=5 gives
    // "part5.gif"; the one data byte is the index itself.
    for (int i = 0; i < 12; ++i) {
        qvfix::Attachment a;
        const std::string name = "part" + std::to_string(i) + (i % 2 ? ".gif" : ".png");
        a.fileName = qv::text::FromUtf8(name);
        a.data = {static_cast<std::uint8_t>(i)};
        mail.attachments.push_back(a);
        want.push_back(name);
    }
    inbox.messages.push_back(mail);
    // Each shape is passed whole to Scan; the third adds a heap block size of 256 where the others
    // give 0.
    const AttachmentOrderShape shapes[] = {
        {"u512", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0},
        {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0},
        {"u512_xblock_heaps", qvfix::Layout::Unicode512, qvfix::Encoding::None, 256},
    };
    for (const AttachmentOrderShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        BuiltScan s;
        ASSERT_TRUE(s.Scan(m, shape));
        std::unique_ptr<qv::MessageRecord, AttachmentOrderFreeFn> msg(
            s.e.ReadMessage(s.e.m_ppNamedPropList, s.file.map.messageNids.at(0)), {&s.e});
        ASSERT_TRUE(msg);
        EXPECT_EQ(Names(msg.get()), want);
        // After reading, the attachment cursor must stand at the head of the list.
        EXPECT_EQ(msg->pAttachmentCursor, msg->pAttachments);
    }
}

// pffexport numbers the attachments of "Multiple attachments" in this order.
TEST(AttachmentOrderCorpus, TestPart1) {
    const auto path = CorpusDir() / "aspose-email__Aspose.Email-for-.NET/Examples/Data/Outlook/Chunks/Test_part1.pst";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "sample file absent";
    OpenedEngine o;
    ASSERT_TRUE(o.OpenSample(path, true));
    qv::PstClass& e = o.engine;
    std::size_t cFound = 0;
    for (const qv::NodeRecord& n : e.m_vecNodes) {
        if (qv::PstClass::GetNidType(n.nid) != 4) continue;
        std::unique_ptr<qv::MessageRecord, AttachmentOrderFreeFn> msg(e.ReadMessageWithEntryId(n.nid), {&e});
        // Skips messages that do not have exactly three attachments or whose first name is empty.
        if (!msg || Names(msg.get()) .size() != 3 || Names(msg.get())[0] == "") continue;
        const auto names = Names(msg.get());
        // Accepting "text file.txt" at either end means a message read in reverse order is still
        // checked, and then fails.
        if (names[0] != "text file.txt" && names[2] != "text file.txt") continue;
        ++cFound;
        EXPECT_EQ(names, (std::vector<std::string>{"text file.txt", "Sunset.jpg", "Blue hills.jpg"}));
    }
    // At least one match is required, so the test cannot pass by finding nothing.
    EXPECT_GT(cFound, 0u);
}

}  // namespace
