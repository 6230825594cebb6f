// Items from the test-file builder, read by the engine and written by the writers:
// contacts (with a 12 MiB picture read through the capture buffer) and appointments of
// each recurrence kind read back by the Python readers, and the attachment saver on a
// mail that carries a file and embedded items.
#include <optional>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/built_box.h"
#include "tests/writers/writer_test_util.h"
#include "writers/item_bytes.h"
#include "writers/left_body.h"
#include "writers/mbox/mbox_writer.h"
#include "writers/mime/mime.h"
#include "writers/msg/msg_writer.h"
#include "writers/save/item_encoder.h"
#include "writers/writer_util.h"

namespace {

using namespace qvw;
using qv::PstClass;

// A built mailbox opened by the engine of its layout (the ANSI one for ANSI files) with its
// indexes and named properties loaded.
struct BuilderMailbox {
    explicit BuilderMailbox(qvfix::Layout layout = qvfix::Layout::Unicode512, std::size_t maxHeapBlock = 0)
        : layout(layout),
          maxHeapBlock(maxHeapBlock),
          pEngine(qvtest::MakeEngine(layout == qvfix::Layout::Ansi)),
          e(*pEngine) {}
    qvfix::Layout layout;
    std::size_t maxHeapBlock;  // small: heaps spread over several blocks
    TempDir dir;
    qv::PlainAppServices services;
    std::unique_ptr<PstClass> pEngine;
    PstClass& e;
    qvfix::BuiltFile file;
    // Damage done to the built file before it is written (none when empty).
    std::function<void(qvfix::BuiltFile&)> fnDamage;

    bool Open(const qvfix::Model& m) {
        qvfix::Options opt;
        opt.layout = layout;
        opt.maxHeapBlock = maxHeapBlock;
        file = qvfix::Build(m, opt);
        if (fnDamage) fnDamage(file);
        const auto path = dir.Path() / "box.ost";
        if (!file.Write(path)) return false;
        e.m_pServices = &services;
        e.m_pathWorkFolder = dir.Path();
        if (!e.OpenFile(path)) return false;
        if (!e.ReadHeader(layout == qvfix::Layout::Unicode4K ? 3 : 0)) return false;
        if (!e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return false;
        e.m_nFileType = layout == qvfix::Layout::Ansi ? 1 : 2;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
    qv::MessageRecord* Read(std::size_t i) { return e.ReadMessage(e.m_ppNamedPropList, file.map.messageNids.at(i)); }
};

struct FreeMessageFn {
    PstClass* pEngine;
    void operator()(qv::MessageRecord* p) const { pEngine->FreeMessage(p); }
};
using MessagePtr = std::unique_ptr<qv::MessageRecord, FreeMessageFn>;

qvfix::Bytes RandomBytes(std::size_t cb, std::uint32_t seed) {
    std::mt19937 rng(seed);
    qvfix::Bytes b(cb);
    for (auto& c : b) c = static_cast<std::uint8_t>(rng());
    return b;
}

std::string Sha256(const TempDir& dir, const qvfix::Bytes& b) {
    const auto p = dir.Path() / "blob.bin";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return RunPython(dir.Path(), "import sys,hashlib;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                     {p.string()})
        .strOutput.substr(0, 64);
}

class BuilderItems : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HavePythonReaders()) GTEST_SKIP() << "python3 with vobject and icalendar not available";
    }
};

// The 12 MiB picture is read through the capture buffer and written whole, once in each
// layout; the birthday and the card's other lines are read back in every zone from the
// same contact with a small picture, and from one with only a name.
TEST_F(BuilderItems, ContactsReadBackInTwoZones) {
    const qvfix::Bytes bigPicture = RandomBytes(12 * 1024 * 1024 + 3, 7);
    const qvfix::Bytes smallPicture = RandomBytes(3000, 8);
    qvfix::Model m;
    auto& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo full;
    full.displayName = u"J\u00fcrgen Smith, Jr.";
    full.givenName = u"J\u00fcrgen";
    full.surname = u"Smith, Jr.";
    full.company = u"ACME; Inc.";
    full.jobTitle = u"Chief \u4e2d";
    full.email1 = u"jurgen@example.com";
    full.businessPhone = u"+1 555 0100";
    full.mobilePhone = u"+1 555 0101";
    full.street = u"Main St 1\r\nBack door";
    full.city = u"Springfield";
    full.postalCode = u"12345";
    full.country = u"\u00d6sterreich";
    full.birthday = FileTimeOfUnix(UnixUtc(1965, 3, 1, 12));
    full.picture = bigPicture;
    contacts.messages.push_back(qvfix::Contact(full));
    full.picture = smallPicture;
    contacts.messages.push_back(qvfix::Contact(full));
    qvfix::ContactInfo bare;
    bare.displayName = u"Nobody";
    contacts.messages.push_back(qvfix::Contact(bare));

    const std::string adrEmpty = R"(["ADR",["","","","","","",""]])";
    TempDir hashDir;
    auto fullCard = [&](const qvfix::Bytes& picture) {
        return "[[\"N\",[" + J(u"Smith, Jr.") + "," + J(u"J\u00fcrgen") + ",\"\",\"\",\"\"]],[\"FN\"," +
               J(u"J\u00fcrgen Smith, Jr.") + "],[\"ORG\",[" + J(u"ACME; Inc.") + "]]," +
               "[\"EMAIL\",\"jurgen@example.com\"]," + adrEmpty + ",[\"ADR\",[\"\",\"\"," +
               J(u"Main St 1\nBack door") + ",\"Springfield\",\"\",\"12345\"," + J(u"\u00d6sterreich") + "]]," +
               adrEmpty + ",[\"TEL\",\"+1 555 0100\"],[\"TEL\",\"+1 555 0101\"],[\"TITLE\"," + J(u"Chief \u4e2d") +
               "],[\"BDAY\",\"1965-03-01\"],[\"PHOTO\",\"sha256:" + Sha256(hashDir, picture) + ":" +
               std::to_string(picture.size()) + "\"]]";
    };
    const std::string expected[] = {
        fullCard(bigPicture), fullCard(smallPicture),
        "[[\"N\",[\"\",\"\",\"\",\"\",\"\"]],[\"FN\",\"Nobody\"]," + adrEmpty + "," + adrEmpty + "," + adrEmpty + "]"};

    for (auto layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K}) {
        BuilderMailbox box(layout);
        ASSERT_TRUE(box.Open(m));
        // Writes item i as a card and its expected list beside it; the paths for the check.
        auto writeCard = [&](std::size_t i, std::vector<std::string>& args) {
            MessagePtr msg(box.Read(i), {&box.e});
            ASSERT_TRUE(msg && msg->pContact);
            const auto path = box.dir.Path() / ("card" + std::to_string(i) + ".vcf");
            box.e.WriteVCard(msg.get(), path);
            const auto expPath = box.dir.Path() / ("exp" + std::to_string(i) + ".json");
            std::ofstream(expPath, std::ios::binary) << expected[i];
            args.push_back(path.string());
            args.push_back(expPath.string());
            EXPECT_EQ(box.e.m_pCaptureBuffer, nullptr);
            EXPECT_EQ(box.e.m_bCaptureData, 0);
        };
        for (const char* tz : kZones) {
            SCOPED_TRACE(tz);
            TzScope scope(tz);
            std::vector<std::string> args;
            if (tz == kZones[0]) writeCard(0, args);
            writeCard(1, args);
            writeCard(2, args);
            const PyResult r = RunPython(box.dir.Path(), kVCardCheck, args, tz);
            EXPECT_EQ(r.nExit, 0) << r.strOutput;
        }
    }
}

struct BuiltRecur {
    const char* pszName;
    qvfix::Recurrence rec;
    std::int64_t tStart;
    std::vector<std::int64_t> first;
    int nCount;  // 0: never ends
};

// In both engines: the ANSI one reads the appointment's 8-bit texts and its named
// properties from an ANSI file.
TEST_F(BuilderItems, AppointmentsOfEachRecurrenceKind) {
    const std::int64_t kMon = UnixUtc(2024, 3, 4, 9);
    const std::int64_t kDay = 86400;
    auto rec = [](qvfix::RecurKind k, std::uint32_t interval, std::uint32_t days, std::uint32_t dom, std::uint32_t month,
                  qvfix::RecurEnd end, std::uint32_t count) {
        qvfix::Recurrence r;
        r.kind = k;
        r.interval = interval;
        r.weekDays = days;
        r.dayOfMonth = dom;
        r.month = month;
        r.end = end;
        r.count = count;
        return r;
    };
    const BuiltRecur kCases[] = {
        {"single", {}, kMon, {}, 0},
        {"daily", rec(qvfix::RecurKind::Daily, 2, 0, 1, 1, qvfix::RecurEnd::Count, 3), kMon,
         {kMon, kMon + 2 * kDay, kMon + 4 * kDay}, 3},
        {"weekly", rec(qvfix::RecurKind::Weekly, 1, 0x0A, 1, 1, qvfix::RecurEnd::Count, 4), kMon,
         {kMon, kMon + 2 * kDay, kMon + 7 * kDay, kMon + 9 * kDay}, 4},
        {"monthly", rec(qvfix::RecurKind::Monthly, 1, 0, 4, 1, qvfix::RecurEnd::Never, 0), kMon,
         {kMon, UnixUtc(2024, 4, 4, 9), UnixUtc(2024, 5, 4, 9)}, 0},
        {"yearly", rec(qvfix::RecurKind::Yearly, 1, 0, 4, 3, qvfix::RecurEnd::Count, 3), kMon,
         {kMon, UnixUtc(2025, 3, 4, 9), UnixUtc(2026, 3, 4, 9)}, 3},
    };
    qvfix::Model m;
    auto& cal = m.AddFolder(u"Calendar", u"IPF.Appointment");
    for (const BuiltRecur& k : kCases) {
        qvfix::AppointmentInfo a;
        a.subject = std::u16string(u"Meeting ") + std::u16string(k.pszName, k.pszName + std::strlen(k.pszName)) + u"; \u00e9";
        a.location = u"Room 1, east";
        a.body = u"Agenda:\r\n1. items";
        a.start = FileTimeOfUnix(k.tStart);
        a.end = FileTimeOfUnix(k.tStart + 1800);
        a.recurrence = k.rec;
        cal.messages.push_back(qvfix::Appointment(a));
    }
    for (auto layout : {qvfix::Layout::Unicode512, qvfix::Layout::Ansi}) {
        BuilderMailbox box(layout);
        ASSERT_TRUE(box.Open(m));
        for (const char* tz : kZones) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(layout)) + " " + tz);
            TzScope scope(tz);
            // Every case's file and expected object, read back by one run of the check.
            std::vector<std::string> args;
            for (std::size_t i = 0; i < std::size(kCases); ++i) {
                const BuiltRecur& k = kCases[i];
                MessagePtr msg(box.Read(i), {&box.e});
                ASSERT_TRUE(msg && msg->pCalendar) << k.pszName;
                const auto path = box.dir.Path() / (std::string(k.pszName) + ".ics");
                box.e.WriteICalendar(msg.get(), path);
                std::string first;
                for (std::int64_t t : k.first) first += (first.empty() ? "\"" : ",\"") + IsoUtc(t) + "\"";
                std::string exp = "{\"SUMMARY\":" + J(std::u16string(u"Meeting ") + std::u16string(k.pszName, k.pszName + std::strlen(k.pszName)) + u"; \u00e9") +
                                  ",\"LOCATION\":\"Room 1, east\",\"DESCRIPTION\":\"Agenda:\\n1. items\",\"DTSTART\":\"" +
                                  IsoUtc(k.tStart) + "\",\"DTEND\":\"" + IsoUtc(k.tStart + 1800) + "\",\"STATUS\":\"CONFIRMED\"";
                if (!k.first.empty()) exp += ",\"occurrences\":" + std::to_string(k.first.size()) + ",\"first\":[" + first + "]";
                if (k.nCount) exp += ",\"count\":" + std::to_string(k.nCount);
                const auto expPath = box.dir.Path() / (std::string(k.pszName) + ".json");
                std::ofstream(expPath, std::ios::binary) << exp << "}";
                args.push_back(path.string());
                args.push_back(expPath.string());
            }
            const PyResult r = RunPython(box.dir.Path(), kICalendarCheck, args, tz);
            EXPECT_EQ(r.nExit, 0) << r.strOutput;
        }
    }
}

// ---- The attachment saver ------------------------------------------------------------

class AttachmentSaver : public ::testing::Test {
protected:
    void SetUp() override {
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        qvfix::Message carrier = qvfix::Mail(u"Carrier", u"See attached.");
        qvfix::Attachment file;
        file.fileName = u"../../notes.txt";
        file.data = RandomBytes(10000, 3);  // in a block of its own
        m_data = file.data;
        carrier.attachments.push_back(file);
        qvfix::Attachment mail;
        mail.fileName = u"Inner mail";
        qvfix::Message inner = qvfix::Mail(u"Inner subject", u"Inner body");
        qvfix::Attachment innerFile;
        innerFile.fileName = u"inner.txt";
        innerFile.data = {'i', 'n', 'n', 'e', 'r'};
        inner.attachments.push_back(innerFile);
        qvfix::Attachment deeper;
        deeper.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Deeper subject", u"Deeper body"));
        inner.attachments.push_back(deeper);
        mail.embedded = std::make_shared<qvfix::Message>(inner);
        carrier.attachments.push_back(mail);
        qvfix::Attachment contact;
        contact.fileName = u"Card";
        qvfix::ContactInfo ci;
        ci.displayName = u"Ann Lee";
        ci.givenName = u"Ann";
        ci.surname = u"Lee";
        ci.picture = {0xFF, 0xD8, 0xFF, 0xE0, 'p', 'i', 'c', 0xFF, 0xD9};
        contact.embedded = std::make_shared<qvfix::Message>(qvfix::Contact(ci));
        carrier.attachments.push_back(contact);
        qvfix::Attachment appt;
        appt.fileName = u"Meeting";
        qvfix::AppointmentInfo ai;
        ai.subject = u"Inner meeting";
        ai.start = FileTimeOfUnix(UnixUtc(2024, 3, 4, 9));
        appt.embedded = std::make_shared<qvfix::Message>(qvfix::Appointment(ai));
        carrier.attachments.push_back(appt);
        qvfix::Attachment empty;
        empty.fileName = u"empty.bin";
        carrier.attachments.push_back(empty);
        inbox.messages.push_back(carrier);
        ASSERT_TRUE(m_box.Open(m));
        m_nid = m_box.file.map.messageNids.at(0);
        m_msg.reset(m_box.Read(0));
        ASSERT_TRUE(m_msg);
        m_out = m_box.dir.Path() / "out";
        std::filesystem::create_directory(m_out);
    }
    // The 1-based position of the attachment with this name in the record's list (an
    // embedded item is named by its subject).
    std::int32_t Number(std::u16string_view name) {
        std::int32_t n = 1;
        for (qv::AttachmentRecord* a = m_msg->pAttachments; a; a = a->pNext, ++n)
            if (a->pLongFileName && m_box.e.RecordText(a->pLongFileName) == name) return n;
        ADD_FAILURE() << "no attachment of that name";
        return 0;
    }
    std::size_t FilesIn(const std::filesystem::path& p) {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(p), {}));
    }
    BuilderMailbox m_box;
    MessagePtr m_msg{nullptr, {&m_box.e}};
    std::uint64_t m_nid = 0;
    qvfix::Bytes m_data;
    std::filesystem::path m_out;
};

TEST_F(AttachmentSaver, NumbersOutOfRangeWriteNothing) {
    for (std::int32_t n : {0, -1, 6, 1000}) {
        const auto path = m_out / "a";
        EXPECT_EQ(m_box.e.SaveAttachment(m_msg.get(), path, n, m_nid), std::filesystem::path()) << n;
    }
    EXPECT_EQ(m_box.e.SaveAttachment(nullptr, m_out / "a", 1, m_nid), std::filesystem::path());
    EXPECT_EQ(FilesIn(m_out), 0u);
}

TEST_F(AttachmentSaver, RawBytesAndEmptyAttachment) {
    const auto path = m_out / "a";
    EXPECT_EQ(m_box.e.SaveAttachment(m_msg.get(), path, Number(u"../../notes.txt"), m_nid), path);
    const std::string got = ReadAll(path);
    EXPECT_EQ(got.size(), m_data.size());
    EXPECT_TRUE(got == std::string(m_data.begin(), m_data.end()));
    EXPECT_EQ(m_box.e.m_pCaptureBuffer, nullptr);
    EXPECT_EQ(m_box.e.m_bCaptureData, 0);
    const auto emptyPath = m_out / "e";
    EXPECT_EQ(m_box.e.SaveAttachment(m_msg.get(), emptyPath, Number(u"empty.bin"), m_nid), emptyPath);
    ASSERT_TRUE(std::filesystem::exists(emptyPath));
    EXPECT_EQ(std::filesystem::file_size(emptyPath), 0u);
}

TEST_F(AttachmentSaver, EmbeddedItemsGetTheirExtension) {
    struct Case {
        const char16_t* pszName;
        const char* pszExt;
        const char* pszContains;
    };
    const Case kCases[] = {{u"Inner subject", ".eml", "Inner body"},
                             {u"Ann Lee", ".vcf", "FN:Ann Lee"},
                             {u"Inner meeting", ".ics", "SUMMARY:Inner meeting"}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.pszExt);
        const std::int32_t n = Number(k.pszName);
        const auto path = m_out / ("item" + std::to_string(n));
        const auto got = m_box.e.SaveAttachment(m_msg.get(), path, n, m_nid);
        auto expected = path;
        expected += k.pszExt;
        EXPECT_EQ(got, expected);
        EXPECT_NE(ReadAll(got).find(k.pszContains), std::string::npos) << ReadAll(got);
        // A second save never replaces the first file: it takes a numbered name.
        const auto again = m_box.e.SaveAttachment(m_msg.get(), path, n, m_nid);
        auto numbered = path;
        numbered += std::string(" (2)") + k.pszExt;
        EXPECT_EQ(again, numbered);
    }
    // Only the saved files: the nested writers' temporary files are gone.
    EXPECT_EQ(FilesIn(m_out), 6u);
    std::size_t nTemp = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_box.dir.Path()))
        if (entry.path().filename().string().rfind("qvitem", 0) == 0) ++nTemp;
    EXPECT_EQ(nTemp, 0u);
}

// A saved embedded mail carries its own file and its own embedded mail, whose text is
// read from that mail's own subnodes.
TEST_F(AttachmentSaver, AnEmbeddedMailKeepsItsOwnAttachments) {
    const auto got = m_box.e.SaveAttachment(m_msg.get(), m_out / "inner", Number(u"Inner subject"), m_nid);
    ASSERT_FALSE(got.empty());
    const std::string text = ReadAll(got);
    for (const char* want : {"inner.txt", "aW5uZXI=" /* "inner" */, "Deeper subject", "Deeper body"})
        EXPECT_NE(text.find(want), std::string::npos) << want << " missing in\n" << text;
}

// An embedded contact's picture is an attachment of its own: the saved card shows it.
TEST_F(AttachmentSaver, AnEmbeddedContactKeepsItsPicture) {
    const auto got = m_box.e.SaveAttachment(m_msg.get(), m_out / "card", Number(u"Ann Lee"), m_nid);
    ASSERT_FALSE(got.empty());
    const std::string text = ReadAll(got);
    EXPECT_NE(text.find("FN:Ann Lee"), std::string::npos) << text;
    EXPECT_NE(text.find("PHOTO;ENCODING=b"), std::string::npos) << text;
    EXPECT_NE(text.find("/9j/4HBpY//Z"), std::string::npos) << text;  // the picture's bytes
}

// Embedded items whose heaps span several blocks, in both layouts: each is parsed from its
// XBLOCK, as the EML and MSG writers read it (the saver once parsed the joined blocks'
// bytes as one heap and lost the values kept past the first block).
TEST(AttachmentSaverHeaps, EmbeddedItemsWhoseHeapsSpanSeveralBlocks) {
    qvfix::Model m;
    qvfix::Message carrier = qvfix::Mail(u"Carrier", u"");
    qvfix::Message inner = qvfix::Mail(u"Inner subject", u"Inner body");
    qvfix::Attachment innerFile;
    innerFile.fileName = u"inner.txt";
    innerFile.data = {'i', 'n', 'n', 'e', 'r'};
    inner.attachments.push_back(innerFile);
    qvfix::Attachment mail;
    mail.embedded = std::make_shared<qvfix::Message>(inner);
    carrier.attachments.push_back(mail);
    qvfix::ContactInfo ci;
    ci.displayName = u"Ann Lee";
    ci.givenName = u"Ann";
    ci.surname = u"Lee";
    ci.company = u"ACME";
    qvfix::Attachment card;
    card.embedded = std::make_shared<qvfix::Message>(qvfix::Contact(ci));
    carrier.attachments.push_back(card);
    m.AddFolder(u"Inbox").messages.push_back(carrier);
    for (auto layout : {qvfix::Layout::Unicode512, qvfix::Layout::Ansi}) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        BuilderMailbox box(layout, 256);
        ASSERT_TRUE(box.Open(m));
        MessagePtr msg(box.Read(0), {&box.e});
        ASSERT_TRUE(msg);
        const std::uint64_t nid = box.file.map.messageNids.at(0);
        const auto mailPath = box.e.SaveAttachment(msg.get(), box.dir.Path() / "mail", 1, nid);
        ASSERT_FALSE(mailPath.empty());
        const std::string text = ReadAll(mailPath);
        for (const char* want : {"Subject: Inner subject", "Inner body", "inner.txt", "aW5uZXI=" /* "inner" */})
            EXPECT_NE(text.find(want), std::string::npos) << want << " missing in\n" << text;
        const auto cardPath = box.e.SaveAttachment(msg.get(), box.dir.Path() / "card", 2, nid);
        ASSERT_FALSE(cardPath.empty());
        const std::string vcf = ReadAll(cardPath);
        for (const char* want : {"FN:Ann Lee", "N:Lee;Ann;", "ORG:ACME"})
            EXPECT_NE(vcf.find(want), std::string::npos) << want << " missing in\n" << vcf;
    }
}

// An attachment larger than the first capture buffer is read again into a larger one
// and saved whole.
TEST(AttachmentSaverLarge, DataBeyondTheFirstCaptureIsSavedWhole) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    qvfix::Message carrier = qvfix::Mail(u"Big", u"");
    qvfix::Attachment big;
    big.fileName = u"big.bin";
    big.data = RandomBytes(0x1E00000 + 5000, 11);
    carrier.attachments.push_back(big);
    inbox.messages.push_back(carrier);
    BuilderMailbox box;
    ASSERT_TRUE(box.Open(m));
    MessagePtr msg(box.Read(0), {&box.e});
    ASSERT_TRUE(msg && msg->pAttachments);
    const auto path = box.dir.Path() / "big.out";
    EXPECT_EQ(box.e.SaveAttachment(msg.get(), path, 1, box.file.map.messageNids.at(0)), path);
    const std::string got = ReadAll(path);
    EXPECT_EQ(got.size(), big.data.size());
    EXPECT_TRUE(got == std::string(big.data.begin(), big.data.end()));
    EXPECT_EQ(box.e.m_pCaptureBuffer, nullptr);
}

// The first capture is the size the attachment declares, at most the file's length; a size
// that is short, zero or absent only makes the read repeat in a larger buffer, never cuts
// the data, and one that is negative or claims gigabytes neither loses the data nor takes
// that much memory first.
TEST(AttachmentSaverLarge, AWrongDeclaredSizeStillGivesTheWholeData) {
    const auto data = RandomBytes(300000, 5);
    for (std::optional<std::int32_t> declared :
         {std::optional<std::int32_t>{}, std::optional<std::int32_t>{100}, std::optional<std::int32_t>{0},
          std::optional<std::int32_t>{299999}, std::optional<std::int32_t>{-1},
          std::optional<std::int32_t>{0x7FFFFFFF}, std::optional<std::int32_t>{0x30000000}}) {
        qvfix::Model m;
        qvfix::Message carrier = qvfix::Mail(u"Sized", u"");
        qvfix::Attachment a;
        a.fileName = u"a.bin";
        a.data = data;
        if (declared) a.props.push_back(qvfix::PInt32(0x0E20, *declared));
        carrier.attachments.push_back(a);
        m.AddFolder(u"Inbox").messages.push_back(carrier);
        BuilderMailbox box;
        ASSERT_TRUE(box.Open(m));
        MessagePtr msg(box.Read(0), {&box.e});
        ASSERT_TRUE(msg && msg->pAttachments);
        const auto path = box.dir.Path() / "a.out";
        EXPECT_EQ(box.e.SaveAttachment(msg.get(), path, 1, box.file.map.messageNids.at(0)), path);
        const std::string got = ReadAll(path);
        EXPECT_TRUE(got == std::string(data.begin(), data.end())) << declared.value_or(-1) << ": " << got.size();
    }
}

TEST_F(AttachmentSaver, MissingDataBlockIsReportedByNoFile) {
    const std::int32_t n = Number(u"../../notes.txt");
    qv::AttachmentRecord* a = m_msg->pAttachments;
    for (std::int32_t i = 1; i < n; ++i) a = a->pNext;
    ASSERT_TRUE(a && !a->pData);
    for (std::uint64_t bid : {std::uint64_t{0x7FFFFFF0}, std::uint64_t{0}, ~std::uint64_t{0}}) {
        a->llDataBid = bid;
        const auto path = m_out / "missing";
        EXPECT_EQ(m_box.e.SaveAttachment(m_msg.get(), path, n, m_nid), std::filesystem::path());
        EXPECT_FALSE(std::filesystem::exists(path)) << bid;
    }
    EXPECT_EQ(m_box.e.m_pCaptureBuffer, nullptr);
}

}  // namespace

// ---- A large value ------------------------------------------------------------------

// An attachment of many blocks goes to each form in pieces, never whole: its data reaches
// the EML writer's base64 lines block by block, and the .msg file is handed to its
// destination in order, its attachment stream from the item's one copy. What is written is
// the attachment's data (and for .msg the bytes of the file made in one buffer).
TEST(LargeValue, ReachesEveryFormInPieces) {
    const qvfix::Bytes data = RandomBytes(3 * 1024 * 1024 + 5, 21);
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        SCOPED_TRACE(static_cast<int>(layout));
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        qvfix::Message mail = qvfix::Mail(u"Large", u"See attached.");
        qvfix::Attachment file;
        file.fileName = u"large.bin";
        file.data = data;
        mail.attachments.push_back(file);
        inbox.messages.push_back(mail);
        BuilderMailbox box(layout);
        ASSERT_TRUE(box.Open(m));
        const std::uint64_t nid = box.file.map.messageNids.at(0);
        MessagePtr msg(box.e.ReadMessageWithEntryId(nid), FreeMessageFn{&box.e});
        ASSERT_TRUE(msg && msg->pAttachments);
        qv::AttachmentRecord& a = *msg->pAttachments;

        // The source the EML writer reads from: block-sized pieces, the data whole.
        std::string got;
        std::size_t cPieces = 0, cbLargest = 0;
        const auto source = qv::wr::AttachmentSource(box.e, a, 1ULL << 30);
        ASSERT_TRUE(source([&](const char* p, std::size_t cb) {
            ++cPieces;
            cbLargest = std::max(cbLargest, cb);
            got.append(p, cb);
            return true;
        }));
        EXPECT_EQ(got, std::string(data.begin(), data.end()));
        EXPECT_GT(cPieces, 100u);
        EXPECT_LE(cbLargest, 0x10000u);

        // The EML carries it, decoded from its base64 as it was.
        const std::optional<std::string> eml = qv::wr::BuildEmlBytes(box.e, *msg, nid);
        ASSERT_TRUE(eml);
        CMimeMessage parsed;
        ASSERT_GT(parsed.Parse(eml->data(), eml->size()), 0u);
        bool bFound = false;
        for (const auto& part : parsed.GetParts())
            if (part->GetContentLength() == data.size()) {
                bFound = std::equal(data.begin(), data.end(), reinterpret_cast<const std::uint8_t*>(part->GetContent()));
                break;
            }
        EXPECT_TRUE(bFound);

        // The .msg in order, in pieces: the same bytes as the file made in one buffer.
        std::u16string reason;
        qv::save::NotSaved why{};
        const std::optional<qv::save::EncodedItem> enc =
            qv::save::EncodeItem(box.e, *msg, nid, qv::save::Format::Msg, false, 1, &reason, &why);
        ASSERT_TRUE(enc && enc->pMsg);
        EXPECT_TRUE(enc->bytes.empty());
        std::string written;
        std::size_t cbMost = 0;
        ASSERT_TRUE(enc->WriteTo([&](std::string_view piece) {
            cbMost = std::max(cbMost, piece.size());
            written.append(piece);
            return true;
        }));
        EXPECT_EQ(written.size(), enc->pMsg->Size());
        EXPECT_LT(cbMost, data.size() + 512);  // the attachment's stream, never the whole file
        const std::optional<std::string> whole = qv::msg::BuildMsgBytes(box.e, *msg, nid);
        ASSERT_TRUE(whole);
        EXPECT_TRUE(written == *whole);
        EXPECT_NE(written.find(std::string(data.begin(), data.begin() + 4096)), std::string::npos);

        // The .eml text reaches the file in pieces, none holding the attachment whole: the
        // same bytes as the text made whole (with the boundaries of the same seed).
        const std::optional<qv::save::EncodedItem> eml1 =
            qv::save::EncodeItem(box.e, *msg, nid, qv::save::Format::Eml, false, 1, &reason, &why);
        ASSERT_TRUE(eml1 && eml1->pEml);
        EXPECT_TRUE(eml1->bytes.empty());
        std::string emlWritten;
        std::size_t cEmlPieces = 0, cbEmlMost = 0;
        ASSERT_TRUE(eml1->WriteTo([&](std::string_view piece) {
            ++cEmlPieces;
            cbEmlMost = std::max(cbEmlMost, piece.size());
            emlWritten.append(piece);
            return true;
        }));
        std::optional<std::string> emlWhole;
        {
            ScopedMimeBoundarySeed seed(1);
            emlWhole = qv::wr::BuildEmlBytes(box.e, *msg, nid);
        }
        ASSERT_TRUE(emlWhole);
        EXPECT_TRUE(emlWritten == *emlWhole);
        EXPECT_GT(cEmlPieces, 2u);
        EXPECT_LT(cbEmlMost, data.size());

        // The MBOX text likewise, quoted on the way: the same bytes as the whole quoted.
        std::string mboxWritten;
        std::size_t cMboxPieces = 0, cbMboxMost = 0;
        qv::mbox::CQuotingWriter quoted(
            [&](std::string_view piece) {
                ++cMboxPieces;
                cbMboxMost = std::max(cbMboxMost, piece.size());
                mboxWritten.append(piece);
                return true;
            },
            qv::wr::kEmlPieceBytes);
        ASSERT_TRUE(quoted.Raw("From sep\n"));
        ASSERT_TRUE(eml1->WriteTo([&](std::string_view piece) { return quoted.Put(piece); }));
        ASSERT_TRUE(quoted.Finish());
        std::string mboxWhole;
        qv::mbox::CQuotingWriter quotedWhole([&](std::string_view piece) { return mboxWhole.append(piece), true; }, SIZE_MAX);
        ASSERT_TRUE(quotedWhole.Raw("From sep\n") && quotedWhole.Put(*emlWhole) && quotedWhole.Finish());
        EXPECT_TRUE(mboxWritten == mboxWhole);
        EXPECT_GT(cMboxPieces, 2u);
        EXPECT_LT(cbMboxMost, data.size());

        // A refused piece ends the write at once.
        std::size_t cRefused = 0;
        EXPECT_FALSE(eml1->WriteTo([&](std::string_view) { return ++cRefused, false; }));
        EXPECT_EQ(cRefused, 1u);
    }
}

// ---- A large body -------------------------------------------------------------------

namespace {

// A body of several MiB: lines of text with accents (quoted-printable), and in UTF-16 a
// character outside the BMP that the file's blocks cut wherever they fall.
std::u16string LargeBodyText(bool bWide, std::size_t nChars) {
    std::u16string s;
    const std::u16string line = bWide ? u"Caf\u00E9 r\u00E9sum\u00E9 \U0001F600 = line text\r\n"
                                      : u"Caf\u00E9 r\u00E9sum\u00E9 = line text\r\n";
    while (s.size() < nChars) s += line;
    return s;
}


// The item read as a save in EML or MBOX reads it: a large body left in the file.
qv::MessageRecord* ReadLeavingBodies(PstClass& e, std::uint64_t nid) {
    e.m_bLeaveLargeBodies = 1;
    qv::MessageRecord* p = e.ReadMessageWithEntryId(nid);
    e.m_bLeaveLargeBodies = 0;
    return p;
}

}  // namespace

// A large plain or HTML body is left in the file by the save's read, and reaches the EML
// and MBOX writers from its blocks in pieces: the record never holds it, no piece written
// holds it whole, and the file is the same as the one made of the body held; the .msg
// likewise takes it from the blocks. A short body is held as ever.
TEST(LargeBody, ReachesEmlAndMboxInPiecesAsTheHeldBodyWould) {
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        SCOPED_TRACE(static_cast<int>(layout));
        const bool bWide = layout != qvfix::Layout::Ansi;
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        inbox.messages.push_back(qvfix::Mail(u"Plain", LargeBodyText(bWide, 1200 << 10)));
        qvfix::Message both = qvfix::Mail(u"Both", LargeBodyText(bWide, 1100 << 10));
        both.html = "<html><body>";
        while (both.html.size() < (1100 << 10)) both.html += "<p>caf\xE9 = para</p>\r\n";
        both.html += "</body></html>";
        inbox.messages.push_back(both);
        inbox.messages.push_back(qvfix::Mail(u"Short", u"A short body."));
        BuilderMailbox box(layout);
        ASSERT_TRUE(box.Open(m));
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const std::uint64_t nid = box.file.map.messageNids.at(i);
            MessagePtr held(box.e.ReadMessageWithEntryId(nid), FreeMessageFn{&box.e});
            MessagePtr left(ReadLeavingBodies(box.e, nid), FreeMessageFn{&box.e});
            ASSERT_TRUE(held && held->pEnvelope && left && left->pEnvelope);
            const qv::MessageEnvelope& h = *held->pEnvelope;
            const qv::MessageEnvelope& l = *left->pEnvelope;
            EXPECT_EQ(left->nDamagedParts, held->nDamagedParts);
            EXPECT_EQ(l.llPlainBodySize, h.llPlainBodySize);
            EXPECT_EQ(l.llHtmlBodySize, h.llHtmlBodySize);
            EXPECT_EQ(l.pPlainBody == nullptr, i < 2);
            EXPECT_EQ(l.llPlainBodyBid != 0, i < 2);
            EXPECT_EQ(l.pHtmlBody == nullptr && l.llHtmlBodyBid != 0, i == 1);
            for (const int nPlainPart : {0, 1}) {
                box.e.m_bEmlPlainTextBody = nPlainPart;
                // The text of an MBOX message is this .eml text, quoted as it is written.
                const std::string want = Written(box.e, *held, nid, qv::save::Format::Eml);
                std::size_t cbMost = 0;
                const std::string got = Written(box.e, *left, nid, qv::save::Format::Mbox, &cbMost);
                EXPECT_TRUE(got == want) << nPlainPart << " " << got.size() << " " << want.size();
                if (i < 2) {
                    EXPECT_LT(cbMost, std::size_t{1280} << 10);  // a piece, never a whole body
                }
            }
            box.e.m_bEmlPlainTextBody = 0;
            // The record the save read stays as it was: the .eml reads the body from the file.
            EXPECT_EQ(l.pPlainBody == nullptr, i < 2);
            // So does the .msg, in pieces: the file of the body held.
            std::size_t cbMsgMost = 0;
            const std::string msgLeft = Written(box.e, *left, nid, qv::save::Format::Msg, &cbMsgMost);
            EXPECT_TRUE(msgLeft == Written(box.e, *held, nid, qv::save::Format::Msg));
            EXPECT_EQ(l.pPlainBody == nullptr, i < 2);
            EXPECT_EQ(l.pHtmlBody == nullptr && l.llHtmlBodyBid != 0, i == 1);
            if (i < 2) {
                EXPECT_LT(cbMsgMost, std::size_t{1100} << 10);
            }
        }
        // The source of a left body gives its text in pieces of about a block's.
        MessagePtr left(ReadLeavingBodies(box.e, box.file.map.messageNids.at(0)), FreeMessageFn{&box.e});
        ASSERT_TRUE(left && left->pEnvelope);
        std::size_t cPieces = 0, cbLargest = 0;
        const auto source = qv::wr::LeftBodySource(box.e, left->pEnvelope->llPlainBodyBid,
                                                   left->pEnvelope->llPlainBodySize, {bWide, 1252});
        ASSERT_TRUE(source([&](const char*, std::size_t cb) {
            ++cPieces;
            cbLargest = std::max(cbLargest, cb);
            return true;
        }));
        EXPECT_GT(cPieces, 100u);
        EXPECT_LE(cbLargest, 0x18000u);
    }
}

// An ANSI file's large bodies in a code page of several bytes a character (the plain text
// in the item's, the HTML in its internet code page, ISO-2022-JP keeping a shift state
// across the blocks) reach every form in pieces: the file is the one made of the bodies
// held, and the text is the item's, not question marks.
TEST(LargeBody, ACodePageOfSeveralBytesStreamsAsTheHeldBodyWould) {
    const struct {
        const char* name;
        std::uint32_t messageCp, internetCp, textCp;
        std::u16string line;
    } kCases[] = {
        {"Shift-JIS, ISO-2022-JP HTML", 932, 50220, 932, u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 line text\r\n"},
        {"GB18030", 54936, 54936, 54936, u"\u4E2D\u6587\u6587\u672C \U00020000 line text\r\n"},
        {"Korean", 949, 949, 949, u"\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8 line text\r\n"},
        {"internet code page alone", 0, 50220, 932, u"\u65E5\u672C\u8A9E a line\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::u16string plainText;
        while (plainText.size() < (900 << 10)) plainText += c.line;
        std::u16string htmlText = u"<html><body>";
        while (htmlText.size() < (900 << 10)) htmlText += u"<p>" + c.line + u"</p>";
        htmlText += u"</body></html>";
        const std::string plain8 = qv::text::Encode(plainText, c.textCp);
        qvfix::Model m;
        qvfix::Message both = qvfix::Mail(u"Both", u"");
        both.html = qv::text::Encode(htmlText, c.internetCp);
        ASSERT_GE(plain8.size(), std::size_t{1} << 20);
        ASSERT_GE(both.html.size(), std::size_t{1} << 20);
        both.props.push_back(qvfix::PString8(0x1000, plain8));
        if (c.messageCp) both.props.push_back(qvfix::PInt32(0x3FFD, c.messageCp));
        both.props.push_back(qvfix::PInt32(0x3FDE, c.internetCp));
        m.AddFolder(u"Inbox").messages.push_back(both);
        BuilderMailbox box(qvfix::Layout::Ansi);
        ASSERT_TRUE(box.Open(m));
        const std::uint64_t nid = box.file.map.messageNids.at(0);
        MessagePtr held(box.e.ReadMessageWithEntryId(nid), FreeMessageFn{&box.e});
        MessagePtr left(ReadLeavingBodies(box.e, nid), FreeMessageFn{&box.e});
        ASSERT_TRUE(held && held->pEnvelope && held->pEnvelope->pPlainBody && left && left->pEnvelope);
        ASSERT_NE(left->pEnvelope->llPlainBodyBid, 0u);
        ASSERT_NE(left->pEnvelope->llHtmlBodyBid, 0u);
        {
            const qv::text::ItemCodePageScope codePage(held->nTextCodePage);
            EXPECT_TRUE(box.e.RecordText(held->pEnvelope->pPlainBody) == plainText);
        }
        for (const int nPlainPart : {0, 1}) {
            box.e.m_bEmlPlainTextBody = nPlainPart;
            const std::string want = Written(box.e, *held, nid, qv::save::Format::Eml);
            for (const auto format : {qv::save::Format::Eml, qv::save::Format::Mbox}) {
                std::size_t cbMost = 0;
                const std::string got = Written(box.e, *left, nid, format, &cbMost);
                EXPECT_TRUE(got == want) << nPlainPart << " " << got.size() << " " << want.size();
                EXPECT_LT(cbMost, std::size_t{1200} << 10);  // a piece, never a whole body
            }
        }
        box.e.m_bEmlPlainTextBody = 0;
        std::size_t cbMsgMost = 0;
        const std::string msgLeft = Written(box.e, *left, nid, qv::save::Format::Msg, &cbMsgMost);
        EXPECT_TRUE(msgLeft == Written(box.e, *held, nid, qv::save::Format::Msg));
        EXPECT_LT(cbMsgMost, std::size_t{512} << 10);
        // The saves read the bodies from the file: the record still holds neither.
        EXPECT_EQ(left->pEnvelope->pPlainBody, nullptr);
        EXPECT_EQ(left->pEnvelope->pHtmlBody, nullptr);
    }
}

// A body whose blocks fail their checks is left in the file as a healthy one, read as any
// other read reads it: the item names the same damaged parts, counts the same damaged
// blocks and gives the same file. A zeroed tree page is no tree: that body is held.
TEST(LargeBody, DamagedBlocksAreNamedAndCountedAsBefore) {
    for (const qvfix::BlockDamage how : {qvfix::BlockDamage::FlipCrc, qvfix::BlockDamage::ZeroData}) {
        for (const bool bTop : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(how) << (bTop ? " top" : " data"));
            qvfix::Model m;
            m.AddFolder(u"Inbox").messages.push_back(qvfix::Mail(u"Damaged", LargeBodyText(true, 1100 << 10)));
            BuilderMailbox box;
            box.fnDamage = [&](qvfix::BuiltFile& f) {
                // The body's data tree (the message's one large value), or its second data block.
                for (const qvfix::SubnodeInfo& s : qvfix::SubnodeEntries(f, f.map.messageNids.at(0))) {
                    const qvfix::BlockInfo* pTree = f.map.FindBlock(s.bidData);
                    if (!pTree || !pTree->internal) continue;
                    std::uint64_t bid = s.bidData;
                    if (!bTop) {
                        bid = 0;
                        for (int k = 7; k >= 0; --k) bid = (bid << 8) | f.bytes.at(pTree->offset + 16 + k);
                    }
                    ASSERT_TRUE(qvfix::DamageBlock(f, bid, how));
                    return;
                }
                FAIL() << "no data tree";
            };
            ASSERT_TRUE(box.Open(m));
            const std::uint64_t nid = box.file.map.messageNids.at(0);
            const std::uint64_t cBefore = box.e.m_cDamagedBlocks;
            MessagePtr held(box.e.ReadMessageWithEntryId(nid), FreeMessageFn{&box.e});
            const std::uint64_t cHeld = box.e.m_cDamagedBlocks - cBefore;
            MessagePtr left(ReadLeavingBodies(box.e, nid), FreeMessageFn{&box.e});
            const std::uint64_t cLeft = box.e.m_cDamagedBlocks - cBefore - cHeld;
            ASSERT_TRUE(held && held->pEnvelope && left && left->pEnvelope);
            EXPECT_NE(held->nDamagedParts & qv::DAMAGED_PLAIN_BODY, 0u);
            EXPECT_EQ(left->nDamagedParts, held->nDamagedParts);
            EXPECT_EQ(cLeft, cHeld);
            const bool bLeft = !(bTop && how == qvfix::BlockDamage::ZeroData);
            EXPECT_EQ(left->pEnvelope->llPlainBodyBid != 0, bLeft);
            EXPECT_EQ(left->pEnvelope->pPlainBody == nullptr, bLeft);
            EXPECT_EQ(left->pEnvelope->llPlainBodySize, held->pEnvelope->llPlainBodySize);
            EXPECT_TRUE(Written(box.e, *left, nid, qv::save::Format::Eml) == Written(box.e, *held, nid, qv::save::Format::Eml));
        }
    }
}

// ---- A contact's large note, an appointment's large description -------------------

namespace {

// A text of several MiB whose lines vary in length, so that its folds fall everywhere:
// what a card escapes (',', ';', '\', line breaks, a control character) and characters of
// one to three UTF-8 bytes (four in UTF-16) that the blocks cut wherever they fall.
std::u16string LargeNoteText(bool bWide, std::size_t nChars) {
    const std::u16string line = bWide ? u"Caf\u00E9, r\u00E9sum\u00E9; \u65E5\U0001F600 a\\b\tc\x01 end\r\n"
                                      : u"Caf\u00E9, r\u00E9sum\u00E9; \u20AC a\\b\tc\x01 end\r\n";
    std::u16string s;
    for (std::size_t i = 0; s.size() < nChars; ++i) {
        s.append(i % 89, u'x');
        s += line;
        if (i % 7 == 0) s += u'\r';  // a lone CR, or with the LF below a pair of its own
        if (i % 11 == 0) s += u'\n';
    }
    return s;
}

// A contact (with a picture: an attachment, whose damage its .eml pass names) and an
// appointment whose plain bodies are the text given.
qvfix::Model CardsWithText(const std::u16string& note, const std::u16string& description, bool bPicture) {
    qvfix::Model m;
    qvfix::ContactInfo c;
    c.displayName = u"Long Note";
    c.givenName = u"Long";
    c.surname = u"Note";
    c.email1 = u"note@example.com";
    if (bPicture) c.picture = RandomBytes(3000, 7);
    qvfix::Message contact = qvfix::Contact(c);
    contact.body = note;
    m.AddFolder(u"Contacts", u"IPF.Contact").messages.push_back(contact);
    qvfix::AppointmentInfo a;
    a.subject = u"Long description";
    a.location = u"Room 1";
    a.start = qvfix::FileTimeFromUnix(1700000000);
    a.end = a.start + 36000000000ULL;
    a.body = description;
    m.AddFolder(u"Calendar", u"IPF.Appointment").messages.push_back(qvfix::Appointment(a));
    return m;
}

}  // namespace

// A contact's note and an appointment's description of several MiB, left in the file by the
// save's read, reach the .vcf and .ics from the blocks in pieces: the record never holds
// the text, no piece written holds it whole, and the file is the one made of the body held.
TEST(LargeCardText, ReachesVcfAndIcsInPiecesAsTheHeldBodyWould) {
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        SCOPED_TRACE(static_cast<int>(layout));
        const bool bWide = layout != qvfix::Layout::Ansi;
        BuilderMailbox box(layout);
        ASSERT_TRUE(box.Open(CardsWithText(LargeNoteText(bWide, 1500 << 10), LargeNoteText(bWide, 1300 << 10), true)));
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const std::uint64_t nid = box.file.map.messageNids.at(i);
            MessagePtr held(box.e.ReadMessageWithEntryId(nid), FreeMessageFn{&box.e});
            MessagePtr left(ReadLeavingBodies(box.e, nid), FreeMessageFn{&box.e});
            ASSERT_TRUE(held && left && left->pEnvelope);
            ASSERT_EQ(left->pEnvelope->pPlainBody, nullptr);
            ASSERT_NE(left->pEnvelope->llPlainBodyBid, 0u);
            const std::string want = Written(box.e, *held, nid, qv::save::Format::Eml);

            std::u16string reason;
            qv::save::NotSaved why{};
            const std::optional<qv::save::EncodedItem> enc =
                qv::save::EncodeItem(box.e, *left, nid, qv::save::Format::Eml, false, 1, &reason, &why);
            ASSERT_TRUE(enc && enc->pCard);
            EXPECT_EQ(enc->ext, i == 0 ? ".vcf" : ".ics");
            EXPECT_TRUE(enc->bytes.empty());
            std::string got;
            std::size_t cPieces = 0, cbMost = 0;
            ASSERT_TRUE(enc->WriteTo([&](std::string_view piece) {
                ++cPieces;
                cbMost = std::max(cbMost, piece.size());
                got.append(piece);
                return true;
            }));
            EXPECT_TRUE(got == want) << got.size() << " " << want.size();
            EXPECT_NE(got.find(i == 0 ? "\r\nNOTE:Caf" : "\r\nDESCRIPTION:Caf"), std::string::npos);
            EXPECT_GT(got.size(), std::size_t{1400} << 10);
            EXPECT_GE(cPieces, 2u);
            EXPECT_LT(cbMost, std::size_t{1280} << 10);  // a piece, never the whole text
            // The record the save read still leaves the body in the file.
            EXPECT_EQ(left->pEnvelope->pPlainBody, nullptr);
            EXPECT_NE(left->pEnvelope->llPlainBodyBid, 0u);

            // A refused piece ends the write at once.
            std::size_t cRefused = 0;
            EXPECT_FALSE(enc->WriteTo([&](std::string_view) { return ++cRefused, false; }));
            EXPECT_EQ(cRefused, 1u);

            // As a message (every item as .eml, or MBOX) the body is read whole as before.
            EXPECT_TRUE(Written(box.e, *left, nid, qv::save::Format::Msg) ==
                        Written(box.e, *held, nid, qv::save::Format::Msg));
        }
    }
}

// Saved as a message (.eml of every item, MBOX, .msg), a contact or an appointment with a
// body of several MiB left in the file takes it from the blocks in pieces too: the body part
// and the card or event part the .eml carries are made while written, and every file is the
// one made of the body held.
TEST(LargeCardText, ReachesTheItemsMessageInPiecesAsTheHeldBodyWould) {
    const auto written = [](PstClass& e, qv::MessageRecord& msg, std::uint64_t nid, qv::save::Format format,
                            std::size_t* pcbMost) {
        std::u16string reason;
        qv::save::NotSaved why{};
        const std::optional<qv::save::EncodedItem> enc = qv::save::EncodeItem(e, msg, nid, format, true, 1, &reason, &why);
        EXPECT_TRUE(enc && (enc->pEml || enc->pMsg));
        std::string out;
        if (enc)
            EXPECT_TRUE(enc->WriteTo([&](std::string_view piece) {
                *pcbMost = std::max(*pcbMost, piece.size());
                out.append(piece);
                return true;
            }));
        return out;
    };
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        SCOPED_TRACE(static_cast<int>(layout));
        const bool bWide = layout != qvfix::Layout::Ansi;
        BuilderMailbox box(layout);
        ASSERT_TRUE(box.Open(CardsWithText(LargeNoteText(bWide, 3000 << 10), LargeNoteText(bWide, 2600 << 10), true)));
        for (std::size_t i = 0; i < 2; ++i) {
            const std::uint64_t nid = box.file.map.messageNids.at(i);
            MessagePtr held(box.e.ReadMessageWithEntryId(nid), FreeMessageFn{&box.e});
            MessagePtr left(ReadLeavingBodies(box.e, nid), FreeMessageFn{&box.e});
            ASSERT_TRUE(held && left && left->pEnvelope);
            ASSERT_NE(left->pEnvelope->llPlainBodyBid, 0u);
            for (const qv::save::Format format : {qv::save::Format::Eml, qv::save::Format::Mbox, qv::save::Format::Msg}) {
                SCOPED_TRACE(testing::Message() << "item " << i << " form " << static_cast<int>(format));
                std::size_t cbWant = 0, cbMost = 0;
                const std::string want = written(box.e, *held, nid, format, &cbWant);
                const std::string got = written(box.e, *left, nid, format, &cbMost);
                EXPECT_TRUE(got == want) << got.size() << " " << want.size();
                // A piece, never the whole body: the card's pieces of about 1 MiB grow in a
                // quoted-printable part, by the same bound whatever the body's size.
                EXPECT_GT(got.size(), std::size_t{5} << 20);
                EXPECT_LT(cbMost, std::size_t{2560} << 10);
                if (format != qv::save::Format::Msg)
                    EXPECT_NE(got.find(i == 0 ? "text/x-vcard" : ".ics\""), std::string::npos);
                // The record the save read still leaves the body in the file.
                EXPECT_EQ(left->pEnvelope->pPlainBody, nullptr);
                EXPECT_NE(left->pEnvelope->llPlainBodyBid, 0u);
            }
        }
    }
}

// A body whose blocks fail their checks is read whole by the save's read: the card is the
// one of the body held, as before.
TEST(LargeCardText, DamagedBlocksGiveTheCardOfTheHeldBody) {
    for (const qvfix::BlockDamage how : {qvfix::BlockDamage::FlipCrc, qvfix::BlockDamage::ZeroData}) {
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(how) << " item " << i);
            BuilderMailbox box;
            box.fnDamage = [&](qvfix::BuiltFile& f) {
                // The second data block of the item's one data tree, its body.
                for (const qvfix::SubnodeInfo& s : qvfix::SubnodeEntries(f, f.map.messageNids.at(i))) {
                    const qvfix::BlockInfo* pTree = f.map.FindBlock(s.bidData);
                    if (!pTree || !pTree->internal) continue;
                    std::uint64_t bid = 0;
                    for (int k = 7; k >= 0; --k) bid = (bid << 8) | f.bytes.at(pTree->offset + 16 + k);
                    ASSERT_TRUE(qvfix::DamageBlock(f, bid, how));
                    return;
                }
                FAIL() << "no data tree";
            };
            ASSERT_TRUE(box.Open(CardsWithText(LargeNoteText(true, 1100 << 10), LargeNoteText(true, 1100 << 10), false)));
            const std::uint64_t nid = box.file.map.messageNids.at(i);
            MessagePtr held(box.e.ReadMessageWithEntryId(nid), FreeMessageFn{&box.e});
            MessagePtr left(ReadLeavingBodies(box.e, nid), FreeMessageFn{&box.e});
            ASSERT_TRUE(held && held->pEnvelope && left && left->pEnvelope);
            EXPECT_NE(held->nDamagedParts & qv::DAMAGED_PLAIN_BODY, 0u);
            EXPECT_EQ(left->nDamagedParts, held->nDamagedParts);
            const std::string want = Written(box.e, *held, nid, qv::save::Format::Eml);
            EXPECT_NE(want.find(i == 0 ? "\r\nNOTE:" : "\r\nDESCRIPTION:"), std::string::npos);
            EXPECT_TRUE(Written(box.e, *left, nid, qv::save::Format::Eml) == want);
        }
    }
}
