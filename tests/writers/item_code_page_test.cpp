// The code page of an ANSI item's 8-bit texts: the item's own (0x3FFD, else 0x3FDE taken to
// its Windows family), else the store's, else the process setting. One table over files of
// the test-file builder; each row's texts are checked in the summary, the item fields, the
// body file, the vCard and the EML in both text modes (read back by Python's email package).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/message_ptr.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/util/corpus_util.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/writers/eml_check_util.h"
#include "tests/writers/writer_test_util.h"
#include "writers/save/save_job.h"

namespace {

namespace fs = std::filesystem;
using qv::MessageRecord;
using qv::PstClass;

// "日本語" in Shift-JIS, "Привет" in windows-1251, "café" in windows-1252.
const std::string kSjis = "\x93\xfa\x96\x7b\x8c\xea";
const std::u16string kJapanese = u"\u65E5\u672C\u8A9E";
const std::string kCp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2";
const std::u16string kRussian = u"\u041F\u0440\u0438\u0432\u0435\u0442";
const std::string kCp1252 = "caf\xe9";
const std::u16string kCafe = u"caf\u00E9";

struct CodePageCase {
    const char* name;
    qvfix::Layout layout;
    std::vector<qvfix::Prop> itemProps;   // the item's code-page properties
    std::vector<qvfix::Prop> storeProps;  // the store's
    std::string text8;                    // the item's texts as stored (ANSI rows)
    std::u16string expected;
};

void PrintTo(const CodePageCase& c, std::ostream* os) { *os << c.name; }

const CodePageCase kCases[] = {
    {"MessageCodepage932", qvfix::Layout::Ansi, {qvfix::PInt32(0x3FFD, 932)}, {}, kSjis, kJapanese},
    {"InternetCodepageOnly50220", qvfix::Layout::Ansi, {qvfix::PInt32(0x3FDE, 50220)}, {}, kSjis,
     kJapanese},
    {"InternetCodepageEucJp", qvfix::Layout::Ansi, {qvfix::PInt32(0x3FDE, 51932)}, {}, kSjis,
     kJapanese},
    {"MessageCodepageBeforeInternet", qvfix::Layout::Ansi,
     {qvfix::PInt32(0x3FDE, 50220), qvfix::PInt32(0x3FFD, 1251)}, {}, kCp1251, kRussian},
    {"NeitherTakesTheProcessSetting", qvfix::Layout::Ansi, {}, {}, kCp1252, kCafe},
    {"UnusableCodepageIsPassedOver", qvfix::Layout::Ansi, {qvfix::PInt32(0x3FDE, 1200)}, {},
     kCp1252, kCafe},
    {"StoreCodepage", qvfix::Layout::Ansi, {}, {qvfix::PInt32(0x3FFD, 1251)}, kCp1251, kRussian},
    {"ItemBeforeStore", qvfix::Layout::Ansi, {qvfix::PInt32(0x3FDE, 50220)},
     {qvfix::PInt32(0x3FFD, 1251)}, kSjis, kJapanese},
    // Unicode files hold UTF-16: a stored code page changes nothing.
    {"UnicodeFileKeepsUtf16", qvfix::Layout::Unicode512, {qvfix::PInt32(0x3FDE, 50220)},
     {qvfix::PInt32(0x3FFD, 1251)}, {}, kJapanese},
};

class ItemCodePage : public ::testing::TestWithParam<CodePageCase> {};

// The row's text as the builder stores it: the 8-bit bytes in ANSI files, else UTF-16.
qvfix::Prop TextProp(const CodePageCase& c, std::uint16_t id, std::string_view suffix) {
    if (c.layout == qvfix::Layout::Ansi) return qvfix::PString8(id, c.text8 + std::string(suffix));
    return qvfix::PString(id, c.expected + std::u16string(suffix.begin(), suffix.end()));
}

TEST_P(ItemCodePage, EveryTextOfTheItemIsDecodedWithIt) {
    const CodePageCase& c = GetParam();
    ASSERT_EQ(qv::text::AnsiCodePage(), 1252u);
    qvfix::Model model;
    model.storeProps = c.storeProps;
    auto mail = qvfix::Mail(u"", u"");
    for (const auto& p : c.itemProps) mail.props.push_back(p);
    mail.props.push_back(TextProp(c, 0x0037, ""));
    mail.props.push_back(TextProp(c, 0x1000, " body"));
    mail.senderEmail = u"a@example.org";
    mail.props.push_back(TextProp(c, 0x0042, ""));
    model.AddFolder(u"Inbox").messages.push_back(mail);
    qvfix::ContactInfo ci;
    ci.email1 = u"c@example.org";
    auto contact = qvfix::Contact(ci);
    for (const auto& p : c.itemProps) contact.props.push_back(p);
    contact.props.push_back(TextProp(c, 0x3A06, ""));  // given name
    model.AddFolder(u"Contacts", u"IPF.Contact").messages.push_back(contact);

    struct Shape {
        qvfix::Layout layout;
        qvfix::Encoding encoding;
        std::size_t maxHeapBlock;
    };
    qvtest::BuiltScan s(c.layout);
    ASSERT_TRUE(s.Scan(model, Shape{c.layout, qvfix::Encoding::Permute, 0}));
    PstClass& e = s.e;
    const std::uint64_t nidMail = s.file.map.messageNids.at(0);
    const std::uint64_t nidContact = s.file.map.messageNids.at(1);

    // The grid's row.
    const qv::MessageSummary sum = *e.GetMessageSummary(nidMail);
    EXPECT_EQ(sum.m_strSubject, c.expected);
    EXPECT_EQ(sum.m_strFrom, c.expected + u" <a@example.org>");

    qv::MessagePtr msg(e.ReadMessageWithEntryId(nidMail), {&e});
    ASSERT_NE(msg, nullptr);
    // The item fields.
    e.FillItemFields(msg.get());
    EXPECT_EQ(e.m_itemFields.envelope.itemSubject.strText, c.expected);
    EXPECT_EQ(e.m_itemFields.envelope.strPlainBody, c.expected + u" body");

    const fs::path dir = s.o.dir.Path() / "out";
    fs::create_directories(dir / "work");
    e.m_pathWorkFolder = dir / "work";
    // The body file.
    ASSERT_EQ(e.WriteBodyFile(msg.get(), dir / "body.txt"), 1);
    EXPECT_EQ(qvw::ReadAll(dir / "body.txt"),
              "\xFF\xFE" + qv::text::ToUtf16Le(c.expected + u" body"));

    // The EML in both text modes: UTF-8, and the item's own code page.
    if (access("/usr/bin/python3", X_OK) == 0) {
        for (int nNonEnglish : {1, 0}) {
            SCOPED_TRACE(nNonEnglish);
            // A Unicode file's item is written in the process code page, which holds
            // none of these characters.
            if (nNonEnglish == 0 && c.layout != qvfix::Layout::Ansi) continue;
            e.m_bNonEnglishSupport = nNonEnglish;
            const fs::path eml = dir / ("m" + std::to_string(nNonEnglish) + ".eml");
            ASSERT_EQ(e.SaveAsEml(msg.get(), eml, nidMail, 0, u""), eml);
            const std::string expect =
                "{\"from\": {\"name\": " + qvw::Json(c.expected) +
                ", \"addr\": \"a@example.org\"}, \"headers\": {\"Subject\": " +
                qvw::Json(c.expected) + "}, \"parts\": [{\"type\": \"text/plain\", \"text\": " +
                qvw::Json(c.expected + u" body") + "}]}";
            std::ofstream(dir / "expect.json") << expect;
            const std::string cmd = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR +
                                    "/tests/writers/eml_check.py '" + eml.string() + "' '" +
                                    (dir / "expect.json").string() + "' > '" +
                                    (dir / "report.txt").string() + "' 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << qvw::ReadAll(dir / "report.txt");
        }
    }

    // The contact's vCard (UTF-8).
    qv::MessagePtr card(e.ReadMessageWithEntryId(nidContact), {&e});
    ASSERT_NE(card, nullptr);
    e.WriteVCard(card.get(), dir / "c.vcf");
    EXPECT_NE(qvw::ReadAll(dir / "c.vcf").find("FN:" + qv::text::ToUtf8(c.expected) + "\r\n"),
              std::string::npos)
        << qvw::ReadAll(dir / "c.vcf");
    // Nothing of the item's code page stays behind on this thread.
    EXPECT_EQ(qv::text::TextCodePage(), 1252u);
}

INSTANTIATE_TEST_SUITE_P(Table, ItemCodePage, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Folder names of an ANSI store that names no code page: in the one its items name when
// they agree; a byte the code page in force has no character for stays visible as "%XX".
// Checked where the scan reports them (the tree's and ostscan's names) and as the folder
// a save writes.
struct FolderNameCase {
    const char* name;
    std::vector<std::vector<qvfix::Prop>> items;  // each item's code-page properties
    std::vector<qvfix::Prop> storeProps;
    std::u16string expected;
};

void PrintTo(const FolderNameCase& c, std::ostream* os) { *os << c.name; }

// "連絡先" in Shift-JIS: 98 41 97 8D 90 E6; 0x8D and 0x90 are holes of windows-1252.
const std::string kContactsSjis = "\x98\x41\x97\x8d\x90\xe6";
const std::u16string kContactsJapanese = u"\u9023\u7D61\u5148";
const std::u16string kContacts1252 = u"\u02DCA\u2014%8D%90\u00E6";

const FolderNameCase kFolderNameCases[] = {
    {"ItemsAgree", {{qvfix::PInt32(0x3FFD, 932)}, {}, {qvfix::PInt32(0x3FFD, 932)}}, {}, kContactsJapanese},
    {"ItemsNameTheFamily", {{qvfix::PInt32(0x3FDE, 50220)}, {qvfix::PInt32(0x3FDE, 51932)}}, {},
     kContactsJapanese},
    {"ItemsDisagree", {{qvfix::PInt32(0x3FFD, 932)}, {qvfix::PInt32(0x3FFD, 1251)}}, {}, kContacts1252},
    {"NoItemNamesOne", {{}, {}}, {}, kContacts1252},
    {"NoItems", {}, {}, kContacts1252},
    // The store's own code page wins; 0x98 has no character in windows-1251.
    {"StoreNamesOne", {{qvfix::PInt32(0x3FFD, 932)}}, {qvfix::PInt32(0x3FFD, 1251)},
     u"%98A\u2014\u040C\u0452\u0436"},
};

class FolderNameCodePage : public ::testing::TestWithParam<FolderNameCase> {};

struct QuietHost : qv::save::ISaveHost {
    bool IsProcessRunning() override { return true; }
    void Status(const std::u16string&) override {}
    void Log(const std::u16string&) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
};

TEST_P(FolderNameCodePage, TheTreeAndTheSaveShowTheName) {
    const FolderNameCase& c = GetParam();
    ASSERT_EQ(qv::text::AnsiCodePage(), 1252u);
    qvfix::Model model;
    model.storeProps = c.storeProps;
    std::u16string raw;  // the builder stores characters below 256 as those bytes
    for (char b : kContactsSjis) raw += static_cast<char16_t>(static_cast<unsigned char>(b));
    auto& folder = model.AddFolder(raw);
    for (const auto& props : c.items) {
        auto mail = qvfix::Mail(u"m", u"");
        for (const auto& p : props) mail.props.push_back(p);
        folder.messages.push_back(mail);
    }
    struct Shape {
        qvfix::Layout layout;
        qvfix::Encoding encoding;
        std::size_t maxHeapBlock;
    };
    qvtest::BuiltScan s(qvfix::Layout::Ansi);
    ASSERT_TRUE(s.Scan(model, Shape{qvfix::Layout::Ansi, qvfix::Encoding::Permute, 0}));
    PstClass& e = s.e;
    const std::uint64_t nidFolder = s.file.map.folderNids.at(0);
    EXPECT_EQ(e.GetFolderName(nidFolder), c.expected);
    EXPECT_EQ(qv::text::TextCodePage(), 1252u);

    // The save names its folder as the tree does.
    const auto node = e.FindNodeNumber(nidFolder);
    ASSERT_TRUE(node);
    const fs::path out = s.o.dir.Path() / "save";
    fs::create_directories(out);
    e.m_pathWorkFolder = s.o.dir.Path();
    qv::save::SaveRequest req;
    req.outputParent = out;
    req.strMailboxName = u"box.pst";
    req.strTimeText = "t";
    qv::save::SaveFolder f;
    f.llNode = *node;
    f.path.push_back({f.llNode, e.GetFolderName(nidFolder)});
    req.folders.push_back(f);
    QuietHost host;
    const qv::save::SaveResult r = qv::save::RunSave(e, req, host);
    EXPECT_EQ(r.cSaved, static_cast<std::int64_t>(c.items.size()));
    EXPECT_TRUE(fs::is_directory(r.outputFolder / qv::text::ToUtf8(c.expected))) << r.outputFolder;
}

INSTANTIATE_TEST_SUITE_P(Table, FolderNameCodePage, ::testing::ValuesIn(kFolderNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The sample whose contact stores 0x3FDE = 50220 and Shift-JIS texts, in a store that
// names no code page: the contact's name and its folder's come out in Japanese.
TEST(ItemCodePageCorpus, TheJapaneseContactReadsInJapanese) {
    const fs::path file = qvtest::CorpusDir() /
                          "markb-trustifi__pst-extractor/src/__tests__/testdata/contacts97-2002.pst";
    if (!fs::exists(file)) GTEST_SKIP() << "sample not present";
    qvtest::OpenedEngine o(true);
    PstClass& e = o.engine;
    e.m_pServices = &o.services;
    ASSERT_EQ(e.OpenFile(file), 1);
    ASSERT_EQ(e.ReadHeader(e.DetectCryptMethod(0)), 1);
    ASSERT_TRUE(e.m_fileTemp.Open(o.dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite));
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    ASSERT_NE(e.LoadNameToIdMap(), -1);
    e.m_vecNodes = e.BuildFolderTree();
    int cContacts = 0;
    for (const qv::NodeRecord& n : e.m_vecNodes) {
        if (PstClass::GetNidType(n.nid) != 4) continue;
        const std::u16string subject = e.GetMessageSummary(n.nid)->m_strSubject;
        // "コム ドット イグザンプル 殿"
        EXPECT_EQ(subject, u"\u30B3\u30E0 \u30C9\u30C3\u30C8 \u30A4\u30B0\u30B6\u30F3\u30D7\u30EB "
                           u"\u6BBF");
        // Its folder's name is in the items' code page too.
        EXPECT_EQ(e.GetFolderName(n.nidParent), u"\u9023\u7D61\u5148 (Contact dedicated)");
        qv::MessagePtr m(e.ReadMessageWithEntryId(n.nid), {&e});
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->nTextCodePage, 932u);
        e.WriteVCard(m.get(), o.dir.Path() / "c.vcf");
        EXPECT_NE(qvw::ReadAll(o.dir.Path() / "c.vcf").find(qv::text::ToUtf8(subject)),
                  std::string::npos);
        ++cContacts;
    }
    EXPECT_EQ(cContacts, 1);
}

}  // namespace
