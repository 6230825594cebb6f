// An embedded item whose property heap spreads over several blocks, saved from files of
// each block encoding and the 4 KB layout: the XBLOCK that lists the heap's blocks is never encoded, so it
// must be read as stored for the item to come out.
#include <gtest/gtest.h>

#include <memory>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/writer_test_util.h"

namespace {

using namespace qvw;
using qv::PstClass;

// One run's file shape: the builder's layout and block encoding, and the setting byte given to
// ReadHeader. The setting pairs the three encodings with 0, 1 and 2 and the 4 KB layout with 3,
// the same rule OpenShape uses in the EML tests.
struct EncodingCase {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::uint8_t setting;
};

class EmbeddedOverBlocks : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EmbeddedOverBlocks, SavedWithItsSubject) {
    const EncodingCase& c = GetParam();
    // The loop below adds 120 strings of 400 UTF-16 units, 120 × 800 = 96,000 bytes, which is
    // above the 65,536 of 64 KB. Tags run from 0x6700 to 0x6777, and the letters cycle from a to
    // z, so k = 27 gives 'b'.
    auto inner = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner subject", u"Inner body"));
    // Enough heap items that the inner item's heap is larger than 64 KB.
    for (std::uint16_t k = 0; k < 120; ++k)
        inner->props.push_back(
            qvfix::PString(static_cast<std::uint16_t>(0x6700 + k), std::u16string(400, u'a' + k % 26)));
    qvfix::Message carrier = qvfix::Mail(u"Carrier", u"outer");
    qvfix::Attachment att;
    att.fileName = u"inner";
    att.embedded = inner;
    carrier.attachments.push_back(att);
    qvfix::Model m;
    m.AddFolder(u"Inbox").messages.push_back(carrier);

    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    qvfix::BuiltFile file = qvfix::Build(m, opt);
    TempDir dir;
    const auto ostPath = dir.Path() / "box.ost";
    ASSERT_TRUE(file.Write(ostPath));
    qv::PlainAppServices services;
    PstClass e;
    e.m_pServices = &services;
    e.m_pathWorkFolder = dir.Path();
    // The steps follow OpenShape's order: open the file, read the header with the run's setting,
    // then the B-trees, the name map and the folder tree. Here the temp file is opened between the
    // header and the B-trees.
    ASSERT_TRUE(e.OpenFile(ostPath));
    ASSERT_TRUE(e.ReadHeader(c.setting));
    ASSERT_TRUE(e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite));
    e.m_nFileType = 2;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    ASSERT_NE(e.LoadNameToIdMap(), -1);
    e.m_vecNodes = e.BuildFolderTree();

    const std::uint64_t nid = file.map.messageNids.at(0);
    // unique_ptr skips its deleter on null, so FreeMessage runs only on a record that was read, on
    // every exit after this point.
    auto release = [&e](qv::MessageRecord* p) { e.FreeMessage(p); };
    std::unique_ptr<qv::MessageRecord, decltype(release)> msg(
        e.ReadMessage(e.m_ppNamedPropList, nid), release);
    ASSERT_TRUE(msg && msg->pAttachments);
    const auto out = dir.Path() / "saved";
    const auto got = e.SaveAttachment(msg.get(), out, 1, nid);
    auto expected = out;
    expected += ".eml";
    // Equality shows the attachment was written under the requested name with .eml appended.
    ASSERT_EQ(got, expected);
    const std::string text = ReadAll(got);
    // The inner subject appears only if the embedded item's heap was read; on failure the first
    // 400 characters are printed.
    EXPECT_NE(text.find("Inner subject"), std::string::npos) << text.substr(0, 400);
}

// Each case is named by its name field, e.g.
// Encodings/EmbeddedOverBlocks.SavedWithItsSubject/cyclic.
INSTANTIATE_TEST_SUITE_P(Encodings, EmbeddedOverBlocks,
                         ::testing::Values(
                             EncodingCase{"none", qvfix::Layout::Unicode512, qvfix::Encoding::None, 0},
                             EncodingCase{"permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 1},
                             EncodingCase{"cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 2},
                             EncodingCase{"unicode4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
