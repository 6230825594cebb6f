// The EML writer on messages read from files of the test-file builder, every text mode,
// read back by Python's email package: headers, bodies, attachment bytes, embedded items.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/disk/page_image.h"
#include "tests/writers/eml_check_util.h"

namespace {

namespace fs = std::filesystem;
using qv::AttachmentRecord;
using qv::MessageRecord;
using qv::PstClass;

using qvw::Hex;
using qvw::Json;

// Frees a message the engine read at the end of the test.
struct MessageGuard {
    // Holds the engine by reference, so the engine must outlive the guard. Each use builds it only
    // after the null ASSERT, so it never frees a null record.
    PstClass& e;
    MessageRecord* p;
    ~MessageGuard() { e.FreeMessage(p); }
};

// Byte i is (i × 7 + 3) mod 256: 3, 10 and 17 for i = 0, 1 and 2, and 6 for i = 37. Calling it
// again with the same n rebuilds the expected bytes.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7 + 3) & 255);
    return v;
}

// Reads little-endian UTF-16 pairs up to the first zero pair, and a null pointer gives an empty
// string. For bytes 'A', 0, 0, 0 the result is u"A".
std::u16string Utf16(const std::uint8_t* p) {
    std::u16string s;
    for (std::size_t i = 0; p && (p[i] || p[i + 1]); i += 2)
        s.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return s;
}

// Holds non-ASCII letters, quotes, and a CR LF followed by text shaped like a header line.
const std::u16string kSubject = u"Gr\u00FC\u00DFe, \"quoted\"\r\nX-Injected: 1 \u2013 \u20AC";
// The subject expected on reading back: the CR LF has become one blank, so the header-like text
// stays inside the Subject value.
const std::u16string kSubjectRead = u"Gr\u00FC\u00DFe, \"quoted\" X-Injected: 1 \u2013 \u20AC";
const std::u16string kBody = u"Hallo J\u00F6rg,\r\nder Bericht.\r\n";
const std::string kHtml =
    "<html><body><p>Gr\xC3\xBC\xC3\x9F"
    "e</p></body></html>";
// The builder stores this compressed, and the expectation below wants these uncompressed bytes
// back as rtf-body.rtf.
const std::string kRtf = "{\\rtf1\\ansi hello {\\b bold}}";

// Builds one mail with HTML and RTF bodies, a sender, To and Cc recipients, three file
// attachments, an embedded mail carrying its own file, and an embedded contact and appointment.
qvfix::Message FullMail() {
    auto m = qvfix::Mail(kSubject, kBody);
    m.html = kHtml;
    m.rtfCompressed = qvfix::CompressRtf(kRtf);
    m.senderName = u"M\u00FCller, J\u00F6rg";
    m.senderEmail = u"joerg@example.org";
    m.recipients.push_back({u"Bob Jones", u"bob@example.org"});
    m.recipients.push_back({u"Zo\u00E9", u"zoe@example.org", u"SMTP", qvfix::kCc});

    qvfix::Attachment note;
    note.fileName = u"note.txt";
    note.data = {'h', 'e', 'l', 'l', 'o'};
    m.attachments.push_back(note);
    qvfix::Attachment big;
    big.fileName = u"big.bin";
    big.data = Pattern(100000);  // more than one data block
    m.attachments.push_back(big);
    qvfix::Attachment named;
    named.fileName = u"Pr\u00FCfung \u00FC.pdf";
    named.data = {1, 2, 3, 0, 255};
    // Expected back in angle brackets as the part's cid, although it is stored without them.
    named.contentId = u"part1@example.org";
    m.attachments.push_back(named);

    auto inner = qvfix::Mail(u"Inner \u00E9", u"Inner body");
    inner.senderName = u"Eve";
    inner.senderEmail = u"eve@example.org";
    qvfix::Attachment innerFile;
    innerFile.fileName = u"inner.txt";
    innerFile.data = {'i', 'n'};
    inner.attachments.push_back(innerFile);
    qvfix::Attachment embedded;
    embedded.fileName = u"Forwarded";
    embedded.embedded = std::make_shared<qvfix::Message>(inner);
    m.attachments.push_back(embedded);

    qvfix::ContactInfo ci;
    ci.displayName = u"Ann Card";
    ci.email1 = u"ann@example.org";
    qvfix::Attachment contact;
    contact.fileName = u"Ann";
    // The record may carry this name or the contact's display name; the check below accepts
    // either.
    contact.embedded = std::make_shared<qvfix::Message>(qvfix::Contact(ci));
    m.attachments.push_back(contact);

    qvfix::AppointmentInfo ai;
    ai.subject = u"Meeting";
    ai.start = qvfix::FileTimeFromUnix(1591012800);
    ai.end = ai.start + 36000000000ULL;
    qvfix::Attachment appointment;
    // No file name is given: the check expects the record under the appointment's subject and the
    // part as Meeting.ics.
    appointment.embedded = std::make_shared<qvfix::Message>(qvfix::Appointment(ai));
    m.attachments.push_back(appointment);
    return m;
}

// The first two shapes leave both block limits at zero. The third sets them to 256 and 700, so its
// files use small blocks under the Cyclic encoding.
struct Shape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock, maxDataBlock;
};

const Shape kShapes[] = {
    {"u512", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, 0},
    {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0, 0},
    {"u512_small_blocks", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 256, 700},
};

// nNonEnglish goes to m_bNonEnglishSupport; 0 and 1 give the _ansi and _utf8 runs of each shape.
struct Param {
    Shape shape;
    int nNonEnglish;
};

qvfix::Options ShapeOptions(const Shape& shape) {
    qvfix::Options opt;
    opt.layout = shape.layout;
    opt.encoding = shape.encoding;
    opt.maxHeapBlock = shape.maxHeapBlock;
    opt.maxDataBlock = shape.maxDataBlock;
    return opt;
}

// The built file opened as a Standard scan opens it, with the shape's encoding setting
// and the run's character option.
bool OpenShape(qvtest::OpenedEngine& o, const qvfix::BuiltFile& file, const Param& prm) {
    PstClass& e = o.engine;
    // The 4 KB layout always takes setting 3; otherwise the encoding's enum value is passed as the
    // setting.
    const std::uint8_t setting = prm.shape.layout == qvfix::Layout::Unicode4K
                                     ? 3
                                     : static_cast<std::uint8_t>(prm.shape.encoding);
    if (!o.Open(file.bytes, setting)) return false;
    e.m_nFileType = 2;
    // Any loader failure returns false, so the caller's ASSERT stops the test before a message is
    // read.
    if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1)
        return false;
    e.m_vecNodes = e.BuildFolderTree();
    // Set after the folder tree is built and before any message is written.
    e.m_bNonEnglishSupport = prm.nNonEnglish;
    return true;
}

class EmlFileTest : public ::testing::TestWithParam<Param> {};

// Reads a whole file as bytes; it is used only to add the report and the EML text to failure
// messages.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Paths relative to dir at every depth, so a stray file left anywhere in the run folder shows up
// in the comparison.
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(e.path(), dir).string());
    return names;
}

TEST_P(EmlFileTest, MessageWithEveryKindOfPartReadsBackExactly) {
    // The check runs in Python's email package, so the test is skipped where that interpreter is
    // absent.
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const Param& prm = GetParam();
    qvfix::Model model;
    model.AddFolder(u"Inbox").messages.push_back(FullMail());
    qvfix::Options opt = ShapeOptions(prm.shape);
    const qvfix::BuiltFile file = qvfix::Build(model, opt);

    qvtest::OpenedEngine o;
    PstClass& e = o.engine;
    ASSERT_TRUE(OpenShape(o, file, prm));

    // A fresh work folder, so the final listing can prove SaveAsEml leaves nothing in it.
    const fs::path dir = o.dir.Path() / "run";
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "out");
    e.m_pathWorkFolder = dir / "work";

    const std::uint64_t nid = file.map.messageNids.at(0);
    MessageRecord* pMsg = e.ReadMessage(e.m_ppNamedPropList, nid);
    ASSERT_NE(pMsg, nullptr);
    // Frees the record on every exit, including a failed ASSERT further down.
    const MessageGuard guard{e, pMsg};

    const fs::path out = dir / "out" / "full.eml";
    // SaveAsEml returns the path it wrote, and equality shows the requested name was kept.
    ASSERT_EQ(e.SaveAsEml(pMsg, out, nid, 0, u""), out);

    // Expected parts in the record's attachment order.
    std::map<std::u16string, std::vector<std::uint8_t>> data = {
        {u"note.txt", {'h', 'e', 'l', 'l', 'o'}},
        {u"big.bin", Pattern(100000)},
        {u"Pr\u00FCfung \u00FC.pdf", {1, 2, 3, 0, 255}},
    };
    // The expected parts open with the HTML body; the plain body gets no part of its own in this
    // list.
    std::vector<std::string> parts = {"{\"type\": \"text/html\", \"text\": " + Json(kHtml) +
                                      "}"};
    // Walks the record's own attachment list, so the expected parts follow the order the engine
    // read them in.
    for (AttachmentRecord* a = pMsg->pAttachments; a; a = a->pNext) {
        const std::u16string name = Utf16(a->pLongFileName);
        // Records whose method is 5 are embedded items. Every other record must be one of the
        // three file attachments, found by its name.
        if (a->nAttachMethod != 5) {
            ASSERT_TRUE(data.count(name)) << qv::text::ToUtf8(name);
            std::string p =
                "{\"type\": \"application/octet-stream\", \"filename\": " + Json(name) +
                ", \"hex\": \"" + Hex(data[name]) + "\"";
            // Only this attachment has a content ID.
            if (name == u"Pr\u00FCfung \u00FC.pdf") p += ", \"cid\": \"<part1@example.org>\"";
            parts.push_back(p + "}");
        } else if (name == u"Meeting" || name == u"Ann Card" || name == u"Ann") {
            // Appointments travel as octet streams, contacts as vCard text.
            const bool bMeeting = name == u"Meeting";
            // For example, "Ann Card" or "Ann" yields Ann Card.vcf or Ann.vcf, and "Meeting"
            // yields Meeting.ics.
            const std::u16string fname = name + (bMeeting ? u".ics" : u".vcf");
            parts.push_back(std::string("{\"type\": \"") +
                            (bMeeting ? "application/octet-stream" : "text/x-vcard") +
                            "\", \"filename\": " + Json(fname) + "}");
        } else {
            // The builder names an embedded mail after its subject or the name given.
            const std::string inner =
                "{\"from\": {\"name\": \"Eve\", \"addr\": \"eve@example.org\"}, \"headers\": "
                "{\"Subject\": " +
                Json(u"Inner \u00E9") +
                "}, \"parts\": ["
                "{\"type\": \"text/plain\", \"text\": \"Inner body\"}, "
                "{\"type\": \"application/octet-stream\", \"filename\": \"inner.txt\", \"hex\": "
                "\"696e\"}]}";
            // An embedded mail with an empty name is expected as unknown.eml.
            parts.push_back("{\"type\": \"message/rfc822\", \"filename\": " +
                            Json((name.empty() ? u"unknown" : name) + u".eml") +
                            ", \"message\": " + inner + "}");
        }
    }
    // The RTF body comes last, after every attachment, as the uncompressed bytes of kRtf.
    parts.push_back("{\"type\": \"application/rtf\", \"filename\": \"rtf-body.rtf\", \"hex\": \"" +
                    Hex(std::vector<std::uint8_t>(kRtf.begin(), kRtf.end())) + "\"}");
    // Header expectations: the decoded sender, the read-back subject, To and CC with their display
    // names, and a Date header present. No BCC is listed because FullMail has none.
    std::string expect =
        "{\"from\": {\"name\": " + Json(u"M\u00FCller, J\u00F6rg") +
        ", \"addr\": \"joerg@example.org\"}, \"headers\": {\"Subject\": " + Json(kSubjectRead) +
        "}, \"mailboxes\": {\"To\": [[\"Bob Jones\", \"bob@example.org\"]], \"CC\": [[" +
        Json(u"Zo\u00E9") + ", \"zoe@example.org\"]]}, \"present\": [\"Date\"], \"parts\": [";
    // Joins the parts with ", " before every part but the first, giving a JSON array.
    for (std::size_t i = 0; i < parts.size(); ++i) expect += (i ? ", " : "") + parts[i];
    expect += "]}";
    std::ofstream(dir / "expect.json") << expect;
    // The checker's output and errors go to report.txt, which is printed on failure together with
    // the first 3000 bytes of the EML.
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR +
                            "/tests/writers/eml_check.py '" + out.string() + "' '" +
                            (dir / "expect.json").string() + "' > '" +
                            (dir / "report.txt").string() + "' 2>&1";
    // std::system returns 0 here only when eml_check.py exits 0.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << Slurp(dir / "report.txt") << "\n--- file:\n"
                                           << Slurp(out).substr(0, 3000);
    // Only the output was created; the work folder is empty again.
    EXPECT_EQ(Listing(dir),
              (std::set<std::string>{"work", "out", "out/full.eml", "expect.json", "report.txt"}));
}

// The recipients from the recipient table, an Exchange sender, three levels of embedded
// mail each with its own HTML body, file and recipients, and the exceptions of a recurring
// appointment: every level read back by Python's email package.
constexpr char16_t kX500Ann[] = u"/O=HOME ORGANIZATION/OU=EXCHANGE/CN=RECIPIENTS/CN=ann";
constexpr char16_t kX500Carl[] = u"/O=HOME ORGANIZATION/OU=EXCHANGE/CN=RECIPIENTS/CN=carl";
// Marks the two embedded items of the recurring appointment as its exceptions.
constexpr char16_t kExceptionClass[] = u"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";

// Copies the string's bytes as they are into the attachment data.
qvfix::Attachment FileAttachment(std::u16string name, std::string data) {
    qvfix::Attachment a;
    a.fileName = std::move(name);
    a.data.assign(data.begin(), data.end());
    return a;
}
// Sets no file name. A non-empty displayName is stored as string property 0x3001, which the
// appointment's exceptions use.
qvfix::Attachment EmbeddedAttachment(const qvfix::Message& m, std::u16string displayName = {}) {
    qvfix::Attachment a;
    a.embedded = std::make_shared<qvfix::Message>(m);
    if (!displayName.empty()) a.props.push_back(qvfix::PString(0x3001, displayName));
    return a;
}

// Returns four items in order: the recipient and nesting mail, the appointment, then the two
// Exchange senders. check(i) relies on this order through messageNids.at(i).
std::vector<qvfix::Message> FidelityItems() {
    auto m = qvfix::Mail(u"Recipients", u"outer body");
    m.senderName = u"Ann Lee";
    m.senderEmail = kX500Ann;
    m.props.push_back(qvfix::PString(0x0064, u"EX"));
    m.props.push_back(qvfix::PString(0x0C1E, u"EX"));
    m.props.push_back(qvfix::PString(0x5D02, u"ann@example.org"));
    // The cases: plain SMTP, EX without any SMTP value, EX carrying one in 0x39FE, no address at
    // all, and a Bcc with a non-ASCII name.
    m.recipients = {
        {u"Bob Jones", u"bob@example.org"},
        {u"Smith, Carl", kX500Carl, u"EX"},
        {u"Dora", u"/O=ORG/CN=dora", u"EX", qvfix::kCc, {qvfix::PString(0x39FE, u"dora@example.org")}},
        {u"No Address", u"", u"", qvfix::kCc},
        {u"Zo\u00E9", u"zoe@example.org", u"SMTP", qvfix::kBcc},
    };

    // Three levels, each with its own HTML, file and recipients, are nested inside-out: l3 into
    // l2, l2 into l1, and l1 into m.
    auto l3 = qvfix::Mail(u"Level 3", u"three");
    l3.html = "<p>three</p>";
    l3.recipients = {{u"Eve", u"eve@example.org"}};
    l3.attachments.push_back(FileAttachment(u"c.txt", "ccc"));
    auto l2 = qvfix::Mail(u"Level 2", u"two");
    l2.html = "<p>two</p>";
    l2.recipients = {{u"Finn", u"finn@example.org", u"SMTP", qvfix::kCc}};
    l2.attachments.push_back(FileAttachment(u"b.txt", "bb"));
    l2.attachments.push_back(EmbeddedAttachment(l3));
    auto l1 = qvfix::Mail(u"Level 1", u"one");
    l1.html = "<p>one</p>";
    l1.attachments.push_back(FileAttachment(u"a.txt", "a"));
    l1.attachments.push_back(EmbeddedAttachment(l2));
    m.attachments.push_back(EmbeddedAttachment(l1));

    // Exceptions of a recurring appointment are stored under the name "Untitled"; the
    // second one keeps the appointment's subject.
    qvfix::AppointmentInfo ai;
    ai.subject = u"Weekly sync";
    ai.start = qvfix::FileTimeFromUnix(1591012800);
    ai.end = ai.start + 18000000000ULL;
    ai.recurrence.kind = qvfix::RecurKind::Weekly;
    ai.recurrence.weekDays = 0x02;
    auto appointment = qvfix::Appointment(ai);
    auto moved = qvfix::Mail(u"Sync moved", u"");
    moved.messageClass = kExceptionClass;
    auto plain = qvfix::Mail(u"", u"");
    plain.messageClass = kExceptionClass;
    appointment.attachments.push_back(EmbeddedAttachment(moved, u"Untitled"));
    appointment.attachments.push_back(EmbeddedAttachment(plain, u"Untitled"));

    // Exchange senders: the sending user's SMTP address where the representing one is
    // the same user; none stored at all.
    auto own = qvfix::Mail(u"Own SMTP", u"x");
    own.senderName = u"Carl";
    own.senderEmail = kX500Carl;
    own.props.push_back(qvfix::PString(0x0064, u"EX"));
    own.props.push_back(qvfix::PString(0x5D01, u"carl@example.org"));
    // A copy of own whose last property is dropped, which is the 0x5D01 value only because that
    // value was pushed last.
    auto none = own;
    none.subject = u"No SMTP";
    none.props.pop_back();
    return {m, appointment, own, none};
}

TEST_P(EmlFileTest, RecipientsSenderNestingAndExceptionsReadBack) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const Param& prm = GetParam();
    qvfix::Model model;
    auto& inbox = model.AddFolder(u"Inbox");
    for (auto& item : FidelityItems()) inbox.messages.push_back(item);
    qvfix::Options opt = ShapeOptions(prm.shape);
    opt.tableOwnSubnodeIds = true;
    const qvfix::BuiltFile file = qvfix::Build(model, opt);

    qvtest::OpenedEngine o;
    PstClass& e = o.engine;
    ASSERT_TRUE(OpenShape(o, file, prm));
    const fs::path dir = o.dir.Path() / "run";
    fs::create_directories(dir / "work");
    e.m_pathWorkFolder = dir / "work";

    // Each call overwrites expect.json and report.txt. An ASSERT failing inside the lambda ends
    // only that call, so later checks still run.
    auto check = [&](std::size_t i, const std::string& expect) {
        const std::uint64_t nid = file.map.messageNids.at(i);
        MessageRecord* pMsg = e.ReadMessage(e.m_ppNamedPropList, nid);
        ASSERT_NE(pMsg, nullptr);
        const MessageGuard guard{e, pMsg};
        const fs::path out = dir / (std::to_string(i) + ".eml");
        ASSERT_EQ(e.SaveAsEml(pMsg, out, nid, 0, u""), out);
        std::ofstream(dir / "expect.json") << expect;
        const std::string cmd = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR +
                                "/tests/writers/eml_check.py '" + out.string() + "' '" +
                                (dir / "expect.json").string() + "' > '" +
                                (dir / "report.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << Slurp(dir / "report.txt") << "\n--- file:\n"
                                               << Slurp(out).substr(0, 4000);
    };

    // The text is inserted unescaped, which holds only for text without quotes or backslashes.
    auto html = [](const char* s) {
        return std::string("{\"type\": \"text/html\", \"text\": \"") + s + "\"}";
    };
    auto file1 = [](const char* name, const std::string& data) {
        return std::string("{\"type\": \"application/octet-stream\", \"filename\": \"") + name +
               "\", \"hex\": \"" + Hex(data) + "\"}";
    };
    auto nested = [](const char* name, const std::string& message) {
        return std::string("{\"type\": \"message/rfc822\", \"filename\": \"") + name +
               "\", \"message\": " + message + "}";
    };
    // Each nested level is expected under its subject plus .eml, e.g. "Level 3.eml".
    const std::string level3 = "{\"mailboxes\": {\"To\": [[\"Eve\", \"eve@example.org\"]]}, "
                               "\"parts\": [" + html("<p>three</p>") + ", " +
                               file1("c.txt", "ccc") + "]}";
    const std::string level2 = "{\"mailboxes\": {\"CC\": [[\"Finn\", \"finn@example.org\"]]}, "
                               "\"parts\": [" + html("<p>two</p>") + ", " + file1("b.txt", "bb") +
                               ", " + nested("Level 3.eml", level3) + "]}";
    const std::string level1 = "{\"parts\": [" + html("<p>one</p>") + ", " + file1("a.txt", "a") +
                               ", " + nested("Level 2.eml", level2) + "]}";
    const std::string x500Carl = qv::text::ToUtf8(kX500Carl);
    // Carl's EX address has no SMTP value and is quoted whole at @invalid. Dora's stored SMTP
    // value replaces her X.500 address, and No Address has a null address.
    check(0, "{\"from\": {\"name\": \"Ann Lee\", \"addr\": \"ann@example.org\"}, "
             "\"mailboxes\": {"
             "\"To\": [[\"Bob Jones\", \"bob@example.org\"], "
             "[\"Smith, Carl\", \"\\\"" + x500Carl + "\\\"@invalid\"]], "
             "\"CC\": [[\"Dora\", \"dora@example.org\"], [\"No Address\", null]], "
             "\"BCC\": [[" + Json(u"Zo\u00E9") + ", \"zoe@example.org\"]]}, "
             "\"parts\": [{\"type\": \"text/plain\", \"text\": \"outer body\"}, " +
             nested("Level 1.eml", level1) + "]}");
    // The exception with a subject is named after it, while the empty one takes the appointment's
    // subject.
    check(1, "{\"parts\": [{\"type\": \"text/plain\"}, "
             "{\"type\": \"message/rfc822\", \"filename\": \"Sync moved.eml\"}, "
             "{\"type\": \"message/rfc822\", \"filename\": \"Weekly sync.eml\"}, "
             // The appointment's own event, after its attachments.
             "{\"type\": \"application/octet-stream\", \"filename\": \"Weekly sync.ics\"}]}");
    // The 0x5D01 value replaces the X.500 sender address.
    check(2, "{\"from\": {\"name\": \"Carl\", \"addr\": \"carl@example.org\"}}");
    // Without a stored SMTP address the X.500 one is kept whole, blanks and all.
    check(3, "{\"from\": {\"name\": \"Carl\", \"addr\": \"\\\"" + x500Carl + "\\\"@invalid\"}}");
    // Four saves through nested levels must still leave the work folder empty.
    EXPECT_TRUE(fs::is_empty(dir / "work"));
}

TEST(EmlFileLarge, AnAttachmentBeyondThirtyMebibytesKeepsEveryByte) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    // 0x1E00000 is 31,457,280 bytes, 30 MiB, so n = 31,461,379 is 4099 bytes past it.
    const std::size_t n = 0x1E00000 + 4099;
    qvfix::Model model;
    auto m = qvfix::Mail(u"large", u"see attachment");
    qvfix::Attachment big;
    big.fileName = u"large.bin";
    big.data = Pattern(n);
    m.attachments.push_back(big);
    model.AddFolder(u"Inbox").messages.push_back(m);
    const qvfix::BuiltFile file = qvfix::Build(model, {.layout = qvfix::Layout::Unicode4K});

    qvtest::OpenedEngine o;
    PstClass& e = o.engine;
    ASSERT_TRUE(o.Open(file.bytes, 3));
    e.m_nFileType = 2;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    ASSERT_NE(e.LoadNameToIdMap(), -1);
    const std::uint64_t nid = file.map.messageNids.at(0);
    MessageRecord* pMsg = e.ReadMessage(e.m_ppNamedPropList, nid);
    ASSERT_NE(pMsg, nullptr);
    const MessageGuard guard{e, pMsg};
    const fs::path out = o.dir.Path() / "large.eml";
    ASSERT_EQ(e.SaveAsEml(pMsg, out, nid, 0, u""), out);
    // Only the length is given, under "pattern", instead of about 63 MB of hex.
    std::ofstream(o.dir.Path() / "expect.json")
        << "{\"parts\": [{\"type\": \"text/plain\", \"text\": \"see attachment\"}, "
           "{\"type\": \"application/octet-stream\", \"filename\": \"large.bin\", \"pattern\": "
        << n << "}]}";
    // There is no redirect here, so the checker's output goes to the test's own output.
    const std::string cmd = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR +
                            "/tests/writers/eml_check.py '" + out.string() + "' '" +
                            (o.dir.Path() / "expect.json").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Three shapes times two character modes give six runs of each EmlFileTest test.
std::vector<Param> AllParams() {
    std::vector<Param> v;
    for (const auto& s : kShapes)
        for (int n : {0, 1}) v.push_back({s, n});
    return v;
}

// Names become e.g. u512_ansi or u512_small_blocks_utf8.
INSTANTIATE_TEST_SUITE_P(Files, EmlFileTest, ::testing::ValuesIn(AllParams()),
                         [](const auto& info) {
                             return std::string(info.param.shape.name) +
                                    (info.param.nNonEnglish ? "_utf8" : "_ansi");
                         });

}  // namespace
