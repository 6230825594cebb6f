// One attachment of an item as a file of its own (the preview's "Save attachment as…" and
// open on double click): the bytes of a plain attachment, an embedded item as the kind it
// is, the rule for the chosen name's extension, no existing file replaced unless agreed,
// and copies that never meet each other.
#include <gtest/gtest.h>

#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/save/save_test_util.h"
#include "tests/writers/writer_test_util.h"
#include "writers/save/attachment_file.h"

namespace {

using namespace qvw;
namespace save = qv::save;
namespace fs = std::filesystem;

struct AttachmentMailbox : BuiltMailbox {
    bool Open() {
        qvfix::Model m;
        auto mail = qvfix::Mail(u"With attachments", u"body");
        mail.attachments.push_back({u"data.bin", {0x00, 0x01, 0xFE, 0xFF}, nullptr, u"", u"", {}});
        qvfix::Attachment inner;
        inner.fileName = u"inner";
        inner.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner subject", u"Inner body"));
        mail.attachments.push_back(inner);
        qvfix::ContactInfo ci;
        ci.displayName = u"Cy Young";
        ci.givenName = u"Cy";
        qvfix::Attachment card;
        card.fileName = u"card";
        card.embedded = std::make_shared<qvfix::Message>(qvfix::Contact(ci));
        mail.attachments.push_back(card);
        m.AddFolder(u"Inbox").messages.push_back(mail);
        file = qvfix::Build(m, {});
        if (!OpenBuilt()) return false;
        for (std::size_t i = 0; i < e.m_vecNodes.size(); ++i)
            if (qv::PstClass::GetNidType(e.m_vecNodes[i].nid) == 4) item.llNode = static_cast<std::int64_t>(i);
        return item.llNode >= 0;
    }
    save::SaveItem item;
};

TEST(AttachmentFile, SavesBytesAndEmbeddedItemsByTheirKind) {
    AttachmentMailbox box;
    ASSERT_TRUE(box.Open());
    TempDir out;
    const fs::path o = out.Path();
    struct Case {
        std::int32_t n;
        const char* chosen;
        const char* written;  // empty: nothing written
        const char* startsWith;
    } cases[] = {
        {1, "picked.bin", "picked.bin", "\x00\x01\xFE\xFF"},
        {2, "inner.eml", "inner.eml", ""},
        {2, "inner2", "inner2.eml", ""},
        {3, "card.eml", "card.vcf", "BEGIN:VCARD"},
        {3, "card.txt", "card.txt.vcf", "BEGIN:VCARD"},
        {4, "none.bin", "", ""},
        {0, "none.bin", "", ""},
    };
    for (const Case& c : cases) {
        const save::AttachmentFile r = save::SaveAttachmentAs(box.e, box.item, c.n, o / c.chosen, false);
        if (!*c.written) {
            EXPECT_TRUE(r.path.empty()) << c.n;
            EXPECT_FALSE(r.strReason.empty());
            EXPECT_FALSE(fs::exists(o / c.chosen));
            continue;
        }
        EXPECT_EQ(r.path, o / c.written) << c.chosen;
        const std::string bytes = ReadAll(o / c.written);
        const std::string prefix = c.n == 1 ? std::string(c.startsWith, 4) : std::string(c.startsWith);
        EXPECT_EQ(bytes.substr(0, prefix.size()), prefix) << c.chosen;
        if (c.n == 2) { EXPECT_NE(bytes.find("Subject: Inner subject"), std::string::npos); }
    }

    // An existing file: kept unless the user agreed to replace that very name.
    const save::AttachmentFile kept = save::SaveAttachmentAs(box.e, box.item, 1, o / "picked.bin", false);
    EXPECT_TRUE(kept.path.empty());
    EXPECT_EQ(qv::text::ToUtf8(kept.strReason), "the file exists already");
    EXPECT_EQ(save::SaveAttachmentAs(box.e, box.item, 3, o / "card.eml", true).path, fs::path());  // card.vcf exists
    EXPECT_EQ(save::SaveAttachmentAs(box.e, box.item, 2, o / "inner.eml", true).path, o / "inner.eml");
    std::size_t cFiles = 0;
    for (const auto& entry : fs::directory_iterator(o)) {
        ++cFiles;
        EXPECT_NE(entry.path().filename().string().rfind(".qvsave-", 0), 0u) << "a temporary file was left";
    }
    EXPECT_EQ(cFiles, 5u);

    // Copies for opening: each in a folder of its own, under the attachment's name.
    const save::AttachmentFile a = save::SaveAttachmentCopy(box.e, box.item, 1, o, u"../data.bin");
    const save::AttachmentFile b = save::SaveAttachmentCopy(box.e, box.item, 1, o, u"../data.bin");
    ASSERT_FALSE(a.path.empty());
    ASSERT_FALSE(b.path.empty());
    EXPECT_NE(a.path, b.path);
    EXPECT_EQ(a.path.parent_path().parent_path(), o);
    EXPECT_EQ(a.path.filename(), "___data.bin");  // cleaned: no way out of its folder
    EXPECT_EQ(ReadAll(a.path), std::string("\x00\x01\xFE\xFF", 4));
    EXPECT_EQ(save::SaveAttachmentCopy(box.e, box.item, 2, o, u"inner").path.filename(), "inner.eml");
}

}  // namespace
