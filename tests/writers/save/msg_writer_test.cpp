// The .msg output read back by independent readers: python3-olefile for the compound
// file's storages and streams, msgconvert (Email::Outlook::Message) for the message as a
// mail reader sees it: subject, sender, recipients, body, attachment bytes, one embedded
// message, and a contact's addresses through the named-property map.
#include <gtest/gtest.h>

#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/save/save_test_util.h"
#include "tests/writers/writer_test_util.h"
#include "writers/item_bytes.h"
#include "writers/msg/msg_writer.h"
#include "writers/save/save_job.h"

namespace {

using namespace qvw;
namespace save = qv::save;
namespace fs = std::filesystem;

// A built mailbox opened by the engine of its layout (the ANSI one for ANSI files).
struct MsgMailbox {
    // Members are built in declaration order, so pEngine exists before e binds to it. The ANSI
    // engine is chosen only for the Ansi layout, and every other layout gets the default engine.
    explicit MsgMailbox(qvfix::Options opt = {})
        : opt(opt), pEngine(qvtest::MakeEngine(opt.layout == qvfix::Layout::Ansi)), e(*pEngine) {}
    qvfix::Options opt;
    TempDir dir;
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine;
    qv::PstClass& e;
    qvfix::BuiltFile file;

    // Brings the engine to a readable state in a fixed order. It builds and writes the model to
    // box.ost, then points the engine at the services and work folder before it opens anything.
    // Next it reads the header with 3 for the Unicode4K layout and 0 otherwise, and opens the temp
    // file. It then loads the node and block B-trees (each must return 1) and the name-to-id map
    // (-1 is failure), and last builds the folder tree. Any failing step returns false at once,
    // and the engine stays as far as it got.
    bool Open(const qvfix::Model& m) {
        file = qvfix::Build(m, opt);
        const auto path = dir.Path() / "box.ost";
        if (!file.Write(path)) return false;
        e.m_pServices = &services;
        e.m_pathWorkFolder = dir.Path();
        if (!e.OpenFile(path) || !e.ReadHeader(opt.layout == qvfix::Layout::Unicode4K ? 3 : 0)) return false;
        if (!e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return false;
        e.m_nFileType = e.HasAnsiText() ? 1 : 2;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
    // Turns a fixture folder index into the engine's node number through the builder's nid map. An
    // index past the map throws from at(), and a nid the engine cannot find gives -1.
    std::int64_t Node(std::size_t iFolder) { return e.FindNodeNumber(file.map.folderNids.at(iFolder)).value_or(-1); }
};

using Host = qvw::QuietSaveHost;

// Both probes must exit with status 0. Every test below is skipped otherwise, so a machine without
// the readers reports skips, not failures.
bool HaveMsgReaders() {
    return std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") == 0 &&
           std::system("command -v msgconvert >/dev/null 2>&1") == 0;
}

// Structure: every stream's name and, for text streams, the decoded text.
const char* kMsgOleDump = R"PY(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
for entry in sorted(ole.listdir(streams=True, storages=False)):
    name = '/'.join(entry)
    data = ole.openstream(entry).read()
    if name.endswith('001F'):
        print(name + '=' + data.decode('utf-16-le'))
    elif name.endswith('0102') and '__nameid' not in name:
        print(name + '=#' + data.hex())
    else:
        print(name)
)PY";

// The message as msgconvert turns it into MIME, read by Python's email package.
const char* kConverted = R"PY(
import sys, subprocess, email, email.policy
out = subprocess.run(['msgconvert', '--outfile', '-', sys.argv[1]], capture_output=True, check=True).stdout
m = email.message_from_bytes(out, policy=email.policy.default)
print('subject=' + str(m['subject']))
print('from=' + str(m['from']))
print('to=' + str(m['to']))
for part in m.walk():
    if part.get_content_maintype() == 'multipart':
        continue
    name = part.get_filename()
    if part.get_content_type() == 'message/rfc822':
        inner = part.get_payload()[0]
        print('embedded=' + str(inner['subject']))
    elif name:
        print('attachment=' + name + ':' + part.get_payload(decode=True).hex())
    elif part.get_content_type() == 'text/plain':
        print('body=' + part.get_content().strip())
)PY";

TEST(MsgOutput, IndependentReadersGetTheMessageBack) {
    if (!HaveMsgReaders()) GTEST_SKIP() << "python3-olefile or msgconvert not available";
    qvfix::Model m;
    // Three folders, one item each: a mail with a sender, one To recipient, a file and an embedded
    // message; a contact; and an appointment. Each item type takes its own path through the
    // writer.
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Quarterly report", u"Numbers inside");
    mail.senderName = u"Ann Smith";
    mail.senderEmail = u"ann@example.com";
    mail.recipients.push_back({u"Bob Jones", u"bob@example.com", u"SMTP", qvfix::kTo, {}});
    // Four bytes that appear as the hex "0001feff" both in the olefile dump and in msgconvert's
    // attachment line.
    mail.attachments.push_back({u"data.bin", {0x00, 0x01, 0xFE, 0xFF}, nullptr, u"application/octet-stream", u"", {}});
    qvfix::Attachment inner;
    inner.fileName = u"inner";
    inner.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner subject", u"Inner body"));
    mail.attachments.push_back(inner);
    inbox.messages.push_back(mail);
    auto& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo ci;
    ci.displayName = u"Cy Young";
    ci.givenName = u"Cy";
    ci.surname = u"Young";
    ci.email1 = u"cy@example.com";
    contacts.messages.push_back(qvfix::Contact(ci));
    auto& calendar = m.AddFolder(u"Calendar", u"IPF.Appointment");
    qvfix::AppointmentInfo ai;
    ai.subject = u"Planning";
    ai.location = u"Room 1";
    ai.start = 0x01D6'0000'0000'0000ULL;
    // The end lies 36,000,000,000 ticks of 100 ns after the start, one hour. In hex that is
    // 0x861C46800, which is the difference between the expected 820D and 820E values below.
    ai.end = ai.start + 36'000'000'000ULL;
    calendar.messages.push_back(qvfix::Appointment(ai));
    MsgMailbox box;
    ASSERT_TRUE(box.Open(m));

    TempDir out;
    Host host;
    // The request goes through RunSave, the same path a real save takes. The .msg files are read
    // back from the output folder it reports, not from a path the test builds itself.
    save::SaveRequest req;
    req.format = save::Format::Msg;
    req.outputParent = out.Path();
    req.strMailboxName = u"box.ost";
    req.strTimeText = "t";
    const char16_t* names[] = {u"Inbox", u"Contacts", u"Calendar"};
    // One SaveFolder per fixture folder, each with a one-element path of its own node and name.
    // That path is the subfolder the expected file paths below start with.
    for (std::size_t i : {0u, 1u, 2u}) {
        save::SaveFolder f;
        f.llNode = box.Node(i);
        f.path.push_back({f.llNode, names[i]});
        req.folders.push_back(f);
    }
    const save::SaveResult r = save::RunSave(box.e, req, host);
    // One item per folder, so three saved items are expected.
    ASSERT_EQ(r.cSaved, 3);
    // The expected name is the item's number in its folder, a space, then the subject, inside the
    // folder's own subfolder.
    const fs::path mailPath = r.outputFolder / "Inbox/1 Quarterly report.msg";
    ASSERT_TRUE(fs::exists(mailPath));

    // The dump lists stream paths. These checks pin the subject's Unicode text stream, the first
    // recipient's address, the first attachment's bytes, and the second attachment's embedded
    // storage holding its own subject stream. The named-property GUID stream must also exist, even
    // though the mail itself uses no named fields.
    const std::string dump = RunPython(out.Path(), kMsgOleDump, {mailPath.string()}).strOutput;
    EXPECT_NE(dump.find("__substg1.0_0037001F=Quarterly report\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("__recip_version1.0_#00000000/__substg1.0_3003001F=bob@example.com\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("__attach_version1.0_#00000000/__substg1.0_37010102=#0001feff\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("__attach_version1.0_#00000001/__substg1.0_3701000D/__substg1.0_0037001F=Inner subject\n"),
              std::string::npos) << dump;
    EXPECT_NE(dump.find("__nameid_version1.0/__substg1.0_00020102"), std::string::npos) << dump;

    // The same file seen as MIME by msgconvert: the sender has to come out as name plus address,
    // and the embedded message as a message/rfc822 part.
    const std::string conv = RunPython(out.Path(), kConverted, {mailPath.string()}).strOutput;
    EXPECT_NE(conv.find("subject=Quarterly report\n"), std::string::npos) << conv;
    EXPECT_NE(conv.find("from=Ann Smith <ann@example.com>\n"), std::string::npos) << conv;
    EXPECT_NE(conv.find("bob@example.com"), std::string::npos) << conv;
    EXPECT_NE(conv.find("body=Numbers inside\n"), std::string::npos) << conv;
    EXPECT_NE(conv.find("attachment=data.bin:0001feff\n"), std::string::npos) << conv;
    EXPECT_NE(conv.find("embedded=Inner subject\n"), std::string::npos) << conv;

    // The contact's address is a named property: its id maps to PSETID_Address, LID 0x8083.
    const fs::path contactPath = r.outputFolder / "Contacts/1 Cy Young.msg";
    // Only the tail of the stream name is matched, because the contact's address sits under a
    // named id whose number depends on the writer's map. The exact mapping is checked by the next
    // script.
    const std::string cdump = RunPython(out.Path(), kMsgOleDump, {contactPath.string()}).strOutput;
    EXPECT_NE(cdump.find("001F=cy@example.com\n"), std::string::npos) << cdump;
    // Each 8-byte map entry is a LID followed by an index-and-kind word. Shifting its low half
    // right by one gives the GUID index, and the GUID list in the stream starts at index 3. For
    // example, a word of 0x00050006 gives index 3, the first GUID, and property id 0x8000 + 5 =
    // 0x8005. The script prints that id's text only when the LID and set match.
    const PyResult named = RunPython(out.Path(), R"PY(
import sys, struct, olefile
ole = olefile.OleFileIO(sys.argv[1])
guids = ole.openstream('__nameid_version1.0/__substg1.0_00020102').read()
entries = ole.openstream('__nameid_version1.0/__substg1.0_00030102').read()
for i in range(0, len(entries), 8):
    lid, ik = struct.unpack('<II', entries[i:i+8])
    gi = (ik & 0xFFFF) >> 1
    guid = guids[(gi - 3) * 16:(gi - 2) * 16]
    pid = 0x8000 + (ik >> 16)
    name = '__substg1.0_%04X001F' % pid
    if lid == 0x8083 and guid.hex() == '0420060000000000c000000000000046':
        print(ole.openstream(name).read().decode('utf-16-le'))
)PY", {contactPath.string()});
    // The output must be exactly one line. A second entry mapping the same LID and set would print
    // twice and fail the check.
    EXPECT_EQ(named.strOutput, "cy@example.com\n");

    // The appointment's start and end and its location: named properties of
    // PSETID_Appointment (LIDs 0x820D, 0x820E, 0x8208), the times inline in the
    // properties stream.
    const fs::path apptPath = r.outputFolder / "Calendar/1 Planning.msg";
    // Fixed-size properties sit in the top-level properties stream as 16-byte records after a
    // 32-byte header: tag, flags and an 8-byte value. The script finds each time under the tag
    // built from the mapped id with type 0x0040. The location is a string, so it is read from its
    // own stream instead.
    const PyResult appt = RunPython(out.Path(), R"PY(
import sys, struct, olefile
ole = olefile.OleFileIO(sys.argv[1])
guids = ole.openstream('__nameid_version1.0/__substg1.0_00020102').read()
entries = ole.openstream('__nameid_version1.0/__substg1.0_00030102').read()
props = ole.openstream('__properties_version1.0').read()
fixed = {}
for i in range(32, len(props) - 15, 16):
    tag, flags, value = struct.unpack('<IIQ', props[i:i+16])
    fixed[tag] = value
for i in range(0, len(entries), 8):
    lid, ik = struct.unpack('<II', entries[i:i+8])
    gi = (ik & 0xFFFF) >> 1
    if guids[(gi - 3) * 16:(gi - 2) * 16].hex() != '0220060000000000c000000000000046':
        continue
    pid = 0x8000 + (ik >> 16)
    if lid in (0x820D, 0x820E):
        print('%04X=%x' % (lid, fixed[(pid << 16) | 0x0040]))
    elif lid == 0x8208:
        print('%04X=%s' % (lid, ole.openstream('__substg1.0_%04X001F' % pid).read().decode('utf-16-le')))
)PY", {apptPath.string()});
    // 820D must equal ai.start unchanged, and 820E ai.start plus 0x861C46800. Any time conversion
    // in the writer would show up here.
    EXPECT_EQ(appt.strOutput, "820D=1d6000000000000\n820E=1d6000861c46800\n8208=Room 1\n") << appt.strOutput;
}

// The top-level properties of a .msg as olefile reads them, one "key=value" line each:
// texts by their id ("5D01=..."), times as hex ("3A42@=..."), and the texts, times and
// numbers ("#=") of named properties by set and LID through the file's name map
// ("address:801A=...", "appointment:8205#=2"; another set's as "named:", an id the map
// does not hold as "unnamed:").
const char* kTopProps = R"PY(
import sys, struct, olefile
ole = olefile.OleFileIO(sys.argv[1])
sets = {'0420060000000000c000000000000046': 'address', '0220060000000000c000000000000046': 'appointment'}
names = {}
if ole.exists('__nameid_version1.0/__substg1.0_00030102'):
    guids = ole.openstream('__nameid_version1.0/__substg1.0_00020102').read()
    entries = ole.openstream('__nameid_version1.0/__substg1.0_00030102').read()
    for i in range(0, len(entries) - 7, 8):
        lid, ik = struct.unpack('<II', entries[i:i+8])
        gi = (ik & 0xFFFF) >> 1
        g = guids[(gi - 3) * 16:(gi - 2) * 16].hex() if gi >= 3 else ''
        names[0x8000 + (ik >> 16)] = '%s:%04X' % (sets.get(g, 'named'), lid)
def key(pid):
    return names.get(pid, 'unnamed:%04X' % pid if pid >= 0x8000 else '%04X' % pid)
lines = []
for entry in ole.listdir(streams=True, storages=False):
    if len(entry) != 1 or not entry[0].startswith('__substg1.0_') or not entry[0].endswith('001F'):
        continue
    lines.append(key(int(entry[0][12:16], 16)) + '=' + ole.openstream(entry).read().decode('utf-16-le'))
props = ole.openstream('__properties_version1.0').read()
for i in range(32, len(props) - 15, 16):
    tag, flags, value = struct.unpack('<IIQ', props[i:i+16])
    if tag & 0xFFFF == 0x0040:
        lines.append('%s@=%x' % (key(tag >> 16), value))
    elif tag & 0xFFFF == 0x0003 and tag >> 16 >= 0x8000:
        lines.append('%s#=%d' % (key(tag >> 16), value & 0xFFFFFFFF))
print('\n'.join(sorted(lines)))
)PY";

// The .msg of the first item of a one-folder mailbox.
struct OneItemMsg {
    // Owns the mailbox, so the engine outlives the message that Write reads from it.
    MsgMailbox box;
    TempDir out;
    fs::path path;
    // Only the layout differs from the builder's default options.
    explicit OneItemMsg(qvfix::Layout layout) : box(OptionsOf(layout)) {}
    // Static, so the constructor can call it in the member initializer before box exists.
    static qvfix::Options OptionsOf(qvfix::Layout layout) {
        qvfix::Options o;
        o.layout = layout;
        return o;
    }
    // Calls BuildMsgBytes directly on the first message of a one-folder mailbox, without RunSave,
    // so a test can inspect a single item's .msg. The message record is freed before the bytes are
    // checked, so a failed build does not leak it. Each call overwrites out/m.msg.
    bool Write(const qvfix::Message& item, const char16_t* folderClass = u"IPF.Note") {
        qvfix::Model m;
        m.AddFolder(u"Folder", folderClass).messages.push_back(item);
        if (!box.Open(m)) return false;
        const std::uint64_t nid = box.file.map.messageNids.at(0);
        qv::MessageRecord* pMsg = box.e.ReadMessageWithEntryId(nid);
        if (!pMsg) return false;
        const std::optional<std::string> bytes = qv::msg::BuildMsgBytes(box.e, *pMsg, nid);
        box.e.FreeMessage(pMsg);
        if (!bytes) return false;
        path = out.Path() / "m.msg";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before any script reads it.
        std::ofstream(path, std::ios::binary) << *bytes;
        return true;
    }
    // Returns kTopProps's sorted "key=value" lines, each ending in a newline.
    std::string Props() { return RunPython(out.Path(), kTopProps, {path.string()}).strOutput; }
    // msgconvert's complaints (its standard error) while it converts the file.
    std::string ConvertWarnings() {
        // A clean run returns only the standard error text. A nonzero exit is prefixed with "exit
        // N: ", so an expectation of "" catches both warnings and failures.
        const PyResult r = RunPython(out.Path(), R"PY(
import sys, subprocess
r = subprocess.run(['msgconvert', '--outfile', '-', sys.argv[1]], capture_output=True)
sys.stdout.write(r.stderr.decode('utf-8', 'replace'))
sys.exit(r.returncode)
)PY", {path.string()});
        return r.nExit == 0 ? r.strOutput : "exit " + std::to_string(r.nExit) + ": " + r.strOutput;
    }
};

// Every test that loops over this array writes each item once from a Unicode file and once from an
// ANSI file.
const qvfix::Layout kBothLayouts[] = {qvfix::Layout::Unicode512, qvfix::Layout::Ansi};

// An Exchange sender's SMTP addresses (0x5D01 sender, 0x5D02 sent-representing) and every
// address type come across as the item stores them, so a reply reaches the sender; a
// sender that has only an SMTP address gets no invented SMTP properties.
TEST(MsgOutput, SendersKeepTheirSmtpAddressesAndAddressTypes) {
    if (!HaveMsgReaders()) GTEST_SKIP() << "python3-olefile or msgconvert not available";
    struct Case {
        const char* name;
        std::vector<qvfix::Prop> props;
        std::vector<std::string> present, absent;
    };
    // Each case lists lines that must appear exactly and keys that must start no line at all. An
    // absent "5D02=" therefore fails on any value, even an empty one.
    const Case cases[] = {
        {"exchange",
         {qvfix::PString(0x0042, u"Terry Mah"), qvfix::PString(0x0064, u"EX"),
          qvfix::PString(0x0065, u"/o=Org/ou=Site/cn=Recipients/cn=boss"), qvfix::PString(0x0C1A, u"Terry Mah"),
          qvfix::PString(0x0C1E, u"EX"), qvfix::PString(0x0C1F, u"/o=Org/ou=Site/cn=Recipients/cn=terrymah1"),
          qvfix::PString(0x5D01, u"terrymah@example.com"), qvfix::PString(0x5D02, u"boss@example.com")},
         {"5D01=terrymah@example.com", "5D02=boss@example.com", "0C1E=EX", "0064=EX",
          "0C1F=/o=Org/ou=Site/cn=Recipients/cn=terrymah1", "0065=/o=Org/ou=Site/cn=Recipients/cn=boss"},
         {}},
        {"exchange_sender_only",
         {qvfix::PString(0x0042, u"Terry Mah"), qvfix::PString(0x0C1E, u"EX"),
          qvfix::PString(0x0C1F, u"/o=Org/cn=terrymah1"), qvfix::PString(0x5D01, u"terrymah@example.com")},
         {"5D01=terrymah@example.com", "0C1E=EX"},
         {"5D02="}},
        {"smtp",
         {qvfix::PString(0x0042, u"Ann"), qvfix::PString(0x0064, u"SMTP"), qvfix::PString(0x0065, u"ann@example.com"),
          qvfix::PString(0x0C1E, u"SMTP"), qvfix::PString(0x0C1F, u"ann@example.com")},
         {"0064=SMTP", "0065=ann@example.com", "0C1E=SMTP", "0C1F=ann@example.com"},
         {"5D01=", "5D02="}},
    };
    for (const qvfix::Layout layout : kBothLayouts) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (layout == qvfix::Layout::Ansi ? " ansi" : " unicode"));
            auto mail = qvfix::Mail(u"Hello", u"body");
            mail.recipients.push_back({u"Bob", u"bob@example.com", u"SMTP", qvfix::kTo, {}});
            // The case's properties replace the whole fixture property list of the mail, so sender
            // fields come only from the case.
            mail.props = c.props;
            OneItemMsg msg(layout);
            ASSERT_TRUE(msg.Write(mail));
            // The leading newline lets the first line match the same "\n" + line + "\n" pattern as
            // the others, and print's trailing newline closes the last line.
            const std::string props = "\n" + msg.Props();
            for (const std::string& line : c.present)
                EXPECT_NE(props.find("\n" + line + "\n"), std::string::npos) << line << " in" << props;
            for (const std::string& key : c.absent)
                EXPECT_EQ(props.find("\n" + key), std::string::npos) << key << " in" << props;
            EXPECT_EQ(msg.ConvertWarnings(), "");
        }
    }
}

// A recipient whose display name is an address and that has no address of its own gets
// that address as its SMTP address, so a reply can reach it and msgconvert shows it; a name
// that is no address, or a recipient with an address of another kind, stays as stored.
TEST(MsgOutput, ARecipientNamedByItsAddressGetsThatAddress) {
    if (!HaveMsgReaders()) GTEST_SKIP() << "python3-olefile or msgconvert not available";
    auto mail = qvfix::Mail(u"Hi", u"body");
    // The first recipient's name has spaces around an address and no address of its own. The
    // second has a plain name. The third carries an EX address and type.
    mail.recipients = {{u" nobody@example.com ", u"", u"", qvfix::kTo},
                       {u"Just A Name", u"", u"", qvfix::kCc},
                       {u"x500@example.com", u"/o=Org/cn=x500", u"EX", qvfix::kCc}};
    for (const qvfix::Layout layout : kBothLayouts) {
        SCOPED_TRACE(layout == qvfix::Layout::Ansi ? "ansi" : "unicode");
        OneItemMsg msg(layout);
        ASSERT_TRUE(msg.Write(mail));
        // e[0][-1] is the last character of the recipient storage name, its index:
        // "__recip_version1.0_#00000002" gives '2'. Characters 12 to 15 of "__substg1.0_3003001F"
        // give "3003".
        const PyResult r = RunPython(msg.out.Path(), R"PY(
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
for e in sorted(ole.listdir()):
    if e[0].startswith('__recip') and e[1][12:16] in ('3002', '3003', '39FE'):
        print(e[0][-1] + ' ' + e[1][12:16] + '=' + ole.openstream(e).read().decode('utf-16-le'))
)PY", {msg.path.string()});
        // The first recipient's address comes out trimmed of its spaces. Recipient 1 prints
        // nothing, because the name-only recipient gets no type or address streams.
        EXPECT_EQ(r.strOutput,
                  "0 3002=SMTP\n0 3003=nobody@example.com\n0 39FE=nobody@example.com\n"
                  "2 3002=EX\n2 3003=/o=Org/cn=x500\n2 39FE=/o=Org/cn=x500\n");  // as the builder stores it
        // The name-only recipient leaves msgconvert nothing to show but its name.
        mail.recipients.erase(mail.recipients.begin() + 1);
        OneItemMsg plain(layout);
        ASSERT_TRUE(plain.Write(mail));
        EXPECT_EQ(plain.ConvertWarnings(), "");
        // Puts the name-only recipient back at index 1, so the next layout's pass sees the same
        // three recipients.
        mail.recipients.insert(mail.recipients.begin() + 1, {u"Just A Name", u"", u"", qvfix::kCc});
    }
}

// A contact's .msg keeps every field its vCard shows: names, company, postal addresses
// with their labels, phones and faxes, e-mail addresses, web page, birthday and
// anniversary, and the rest. Each value is checked in the .vcf first, so the table cannot
// list a field the card leaves out.
TEST(MsgOutput, AContactKeepsEveryFieldItsCardShows) {
    if (!HaveMsgReaders()) GTEST_SKIP() << "python3-olefile or msgconvert not available";
    struct Field {
        std::uint16_t tag;  // 0: a named property of the address set
        std::uint32_t lid;
        const char* value;
    };
    // All values are distinct, so a value found in the card or the props can only have come from
    // its own field.
    const Field fields[] = {
        {0x3A11, 0, "Surname-v"}, {0x3A06, 0, "Given-v"}, {0x3A44, 0, "Middle-v"},
        {0x3A45, 0, "Prefix-v"}, {0x3A05, 0, "Generation-v"}, {0x3A4F, 0, "Nick-v"},
        {0x3A16, 0, "Company-v"}, {0x3A18, 0, "Department-v"}, {0x3A17, 0, "Title-v"},
        {0x3A46, 0, "Profession-v"}, {0x3A19, 0, "Office-v"}, {0x3A51, 0, "http://work.example.com/"},
        {0x3A30, 0, "Assistant-v"}, {0x3A4E, 0, "Manager-v"}, {0x3A48, 0, "Spouse-v"},
        {0x3A5E, 0, "HomeBox-v"}, {0x3A5D, 0, "HomeStreet-v"}, {0x3A59, 0, "HomeCity-v"},
        {0x3A5C, 0, "HomeState-v"}, {0x3A5B, 0, "HomeCode-v"}, {0x3A5A, 0, "HomeCountry-v"},
        {0x3A2B, 0, "WorkBox-v"}, {0x3A29, 0, "WorkStreet-v"}, {0x3A27, 0, "WorkCity-v"},
        {0x3A28, 0, "WorkState-v"}, {0x3A2A, 0, "WorkCode-v"}, {0x3A26, 0, "WorkCountry-v"},
        {0x3A64, 0, "OtherBox-v"}, {0x3A63, 0, "OtherStreet-v"}, {0x3A5F, 0, "OtherCity-v"},
        {0x3A62, 0, "OtherState-v"}, {0x3A61, 0, "OtherCode-v"}, {0x3A60, 0, "OtherCountry-v"},
        {0x3A24, 0, "+1 101"}, {0x3A08, 0, "+1 102"}, {0x3A1B, 0, "+1 103"}, {0x3A1E, 0, "+1 104"},
        {0x3A25, 0, "+1 105"}, {0x3A09, 0, "+1 106"}, {0x3A2F, 0, "+1 107"}, {0x3A2D, 0, "+1 108"},
        {0x3A1C, 0, "+1 109"}, {0x3A1F, 0, "+1 110"}, {0x3A21, 0, "+1 111"}, {0x3A23, 0, "+1 112"},
        {0x3A1A, 0, "+1 113"}, {0x3A1D, 0, "+1 114"}, {0x3A2C, 0, "+1 115"}, {0x3A4B, 0, "+1 116"},
        {0x3A02, 0, "+1 117"}, {0x3A57, 0, "+1 118"}, {0x3A2E, 0, "+1 119"},
        {0, 0x801A, "HomeLabel-v"}, {0, 0x801B, "WorkLabel-v"}, {0, 0x801C, "OtherLabel-v"},
        {0, 0x8083, "one@example.com"}, {0, 0x8093, "two@example.com"}, {0, 0x80A3, "three@example.com"},
        {0, 0x8062, "im@example.com"}, {0, 0x80D8, "http://freebusy.example.com/"},
    };
    const std::uint64_t ftBirthday = FileTimeOfUnix(UnixUtc(1980, 5, 17, 12));
    const std::uint64_t ftAnniversary = FileTimeOfUnix(UnixUtc(2005, 9, 3, 12));
    for (const qvfix::Layout layout : kBothLayouts) {
        SCOPED_TRACE(layout == qvfix::Layout::Ansi ? "ansi" : "unicode");
        // An empty ContactInfo, so every field below comes only from the table's properties.
        auto contact = qvfix::Contact({});
        for (const Field& f : fields) {
            const std::u16string v = qv::text::FromUtf8(f.value);
            // A nonzero tag gives a plain string property. Zero gives a named property of the
            // address set under the field's LID.
            contact.props.push_back(f.tag ? qvfix::PString(f.tag, v)
                                          : qvfix::Named(qvfix::kPsetidAddress, f.lid, qvfix::PString(0, v)));
        }
        contact.props.push_back(qvfix::PTime(0x3A42, ftBirthday));
        contact.props.push_back(qvfix::PTime(0x3A41, ftAnniversary));
        OneItemMsg msg(layout);
        ASSERT_TRUE(msg.Write(contact, u"IPF.Contact"));

        // The same record the .msg was built from is read again, so the card and the .msg show the
        // same item.
        qv::MessageRecord* pMsg = msg.box.e.ReadMessageWithEntryId(msg.box.file.map.messageNids.at(0));
        ASSERT_NE(pMsg, nullptr);
        std::optional<std::string> card = qv::wr::BuildVCardBytes(msg.box.e, *pMsg);
        msg.box.e.FreeMessage(pMsg);
        ASSERT_TRUE(card);
        // vCard folding splits long lines with CRLF plus a space. Removing each three-character
        // fold rejoins them, so long values such as the URLs are found whole.
        for (std::size_t at; (at = card->find("\r\n ")) != std::string::npos;) card->erase(at, 3);  // unfolded

        const std::string props = "\n" + msg.Props();
        for (const Field& f : fields) {
            // Builds the key the way kTopProps names properties: {0x3A11} gives "3A11", and {0,
            // 0x801A} gives "address:801A". Twelve characters plus the terminator fit in 16.
            char key[16];
            std::snprintf(key, sizeof key, f.tag ? "%04X" : "address:%04X",
                          static_cast<unsigned>(f.tag ? f.tag : f.lid));
            EXPECT_NE(card->find(f.value), std::string::npos) << f.value << " not in the card";
            EXPECT_NE(props.find("\n" + std::string(key) + "=" + f.value + "\n"), std::string::npos)
                << key << " in" << props;
        }
        // Each date must show in the card as a day and in the .msg as the unchanged FILETIME, in
        // kTopProps's "tag@=hex" form.
        for (const auto& [tag, ft, day] : {std::tuple{"3A42", ftBirthday, "BDAY:1980-05-17"},
                                           std::tuple{"3A41", ftAnniversary, "X-MS-ANNIVERSARY:2005-09-03"}}) {
            char line[48];
            std::snprintf(line, sizeof line, "\n%s@=%llx\n", tag, static_cast<unsigned long long>(ft));
            EXPECT_NE(card->find(day), std::string::npos) << day << " not in the card";
            EXPECT_NE(props.find(line), std::string::npos) << tag << " in" << props;
        }
        EXPECT_EQ(msg.ConvertWarnings(), "");
    }
}

// A named field is written only from the property that the file's map resolves to that
// name, and only for the kinds of item its set belongs to. A contact's properties beyond
// the map (0x810C and 0x8110, read like an appointment's busy status and a task's effort)
// name nothing; a mail's own e-mail address (0x3003) is no contact's first e-mail address
// and stays under its tag; a contact's e-mail field on a mail is left out. An appointment's
// own names stay.
TEST(MsgOutput, NamedFieldsOnlyUnderTheNamesTheyHold) {
    if (!HaveMsgReaders()) GTEST_SKIP() << "python3-olefile or msgconvert not available";
    // Lower-case hex with no prefix, matching kTopProps's "%x" output for times.
    auto Hex = [](std::uint64_t v) {
        char s[24];
        std::snprintf(s, sizeof s, "%llx", static_cast<unsigned long long>(v));
        return std::string(s);
    };
    qvfix::ContactInfo ci;
    ci.displayName = u"Ann Lee";
    ci.email1 = u"ann@example.org";
    auto contact = qvfix::Contact(ci);
    contact.props.push_back(qvfix::PInt32(0x810C, 0x8017));
    contact.props.push_back(qvfix::PInt32(0x8110, 0x8017));
    auto mailWithAddress = qvfix::Mail(u"Own address", u"body");
    // A plain tagged address on a mail. It must stay under 3003 and not be turned into a contact's
    // named field.
    mailWithAddress.props.push_back(qvfix::PString(0x3003, u"petersburg@example.org"));
    mailWithAddress.props.push_back(qvfix::PString(0x3002, u"SMTP"));
    auto mailWithContactField = qvfix::Mail(u"Stray field", u"body");
    // A contact-set named property on a mail item. The mail case expects neither an address: key
    // nor a 3003 taken from it.
    mailWithContactField.props.push_back(
        qvfix::Named(qvfix::kPsetidAddress, 0x8083, qvfix::PString(0, u"stray@example.org")));
    qvfix::AppointmentInfo ai;
    ai.subject = u"Sync";
    ai.start = FileTimeOfUnix(UnixUtc(2024, 3, 4, 9));
    ai.end = ai.start + 36000000000ULL;
    struct Case {
        const char* name;
        qvfix::Message item;
        const char16_t* folderClass;
        std::vector<std::string> present;
        std::vector<std::string> absentPrefixes;
    };
    // For each case, "present" lines must match exactly and "absentPrefixes" must start no line.
    // The appointment's start is compared in the same lower-case hex kTopProps prints.
    const Case cases[] = {
        {"contact", contact, u"IPF.Contact", {"address:8083=ann@example.org"}, {"appointment:", "unnamed:"}},
        {"mail_own_address", mailWithAddress, u"IPF.Note", {"3003=petersburg@example.org", "3002=SMTP"},
         {"address:", "unnamed:"}},
        {"mail_contact_field", mailWithContactField, u"IPF.Note", {}, {"address:", "3003=", "unnamed:"}},
        {"appointment", qvfix::Appointment(ai), u"IPF.Appointment",
         {"appointment:8205#=2", "appointment:820D@=" + Hex(ai.start)}, {"address:", "unnamed:"}},
    };
    for (const qvfix::Layout layout : kBothLayouts)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (layout == qvfix::Layout::Ansi ? " ansi" : " unicode"));
            OneItemMsg msg(layout);
            ASSERT_TRUE(msg.Write(c.item, c.folderClass));
            // The contact's extra ids lie beyond the file's map.
            EXPECT_EQ(msg.box.e.FindNamedProp(msg.box.e.m_ppNamedPropList, 0x810C), nullptr);
            const std::string props = "\n" + msg.Props();
            for (const std::string& line : c.present)
                EXPECT_NE(props.find("\n" + line + "\n"), std::string::npos) << line << " in" << props;
            for (const std::string& prefix : c.absentPrefixes)
                EXPECT_EQ(props.find("\n" + prefix), std::string::npos) << prefix << " in" << props;
        }
}

// The message tree of a .msg as olefile reads it, compared with the expected JSON: each
// message's subject, HTML body, recipients (kind, name, stored and SMTP address; an SMTP
// recipient's address is its SMTP address) and
// attachments (a file's name and bytes, or an embedded message), at every level.
const char* kMsgTree = R"PY(
import sys, json, struct, olefile
ole = olefile.OleFileIO(sys.argv[1])
entries = ole.listdir(streams=True, storages=True)
def stream(st, name):
    path = '/'.join(st + [name])
    return ole.openstream(path).read() if ole.exists(path) else None
def text(st, pid):
    b = stream(st, '__substg1.0_%04X001F' % pid)
    return None if b is None else b.decode('utf-16-le')
def fixed(st, header):
    data = stream(st, '__properties_version1.0') or b''
    return {struct.unpack('<I', data[i:i+4])[0]: struct.unpack('<Q', data[i+8:i+16])[0]
            for i in range(header, len(data) - 15, 16)}
def children(st, prefix):
    return sorted({e[len(st)] for e in entries
                   if len(e) > len(st) and e[:len(st)] == st and e[len(st)].startswith(prefix)})
def message(st):
    m = {'subject': text(st, 0x0037), 'recipients': [], 'attachments': []}
    html = stream(st, '__substg1.0_10130102')
    if html is not None:
        m['html'] = html.decode('latin-1')
    for r in children(st, '__recip_version1.0_#'):
        rs = st + [r]
        m['recipients'].append([fixed(rs, 8).get(0x0C150003, 0) & 0xFFFFFFFF, text(rs, 0x3001),
                                text(rs, 0x3003), text(rs, 0x39FE)])
    for a in children(st, '__attach_version1.0_#'):
        at = st + [a]
        if ole.exists('/'.join(at + ['__substg1.0_3701000D'])):
            m['attachments'].append({'message': message(at + ['__substg1.0_3701000D'])})
        else:
            m['attachments'].append({'name': text(at, 0x3707),
                                     'hex': (stream(at, '__substg1.0_37010102') or b'').hex()})
    return m
got = message([])
want = json.load(open(sys.argv[2], encoding='utf-8'))
if got != want:
    print('got:  ' + json.dumps(got, ensure_ascii=False, sort_keys=True))
    print('want: ' + json.dumps(want, ensure_ascii=False, sort_keys=True))
    sys.exit(1)
)PY";

// The recipients of every message msgconvert finds, nested ones included, as a mail
// reader shows them.
const char* kConvertedRecipients = R"PY(
import sys, subprocess, email, email.policy
out = subprocess.run(['msgconvert', '--outfile', '-', sys.argv[1]], capture_output=True, check=True).stdout
def walk(m, depth):
    print('%d subject=%s to=%s cc=%s' % (depth, m['subject'], m['to'], m['cc']))
    for part in m.walk():
        if part.get_content_type() == 'message/rfc822':
            walk(part.get_payload()[0], depth + 1)
walk(email.message_from_bytes(out, policy=email.policy.default), 0)
)PY";

// The name is moved and the string's bytes are copied one for one into the attachment data.
qvfix::Attachment MsgFileAttachment(std::u16string name, std::string data) {
    qvfix::Attachment a;
    a.fileName = std::move(name);
    a.data.assign(data.begin(), data.end());
    return a;
}

// Stores a copy of m, so each level must be complete before it is embedded in the level above.
// That is why the test builds from level 3 upward.
qvfix::Attachment Embedded(const qvfix::Message& m) {
    qvfix::Attachment a;
    a.embedded = std::make_shared<qvfix::Message>(m);
    return a;
}

struct NestedShape {
    const char* name;
    qvfix::Layout layout;
    std::size_t maxHeapBlock;  // small: the embedded items' heaps span several blocks
};

// GoogleTest calls this to print a parameter in failure messages, so failures show the shape's
// name instead of raw bytes.
void PrintTo(const NestedShape& s, std::ostream* os) { *os << s.name; }

class MsgNested : public ::testing::TestWithParam<NestedShape> {};

// Embedded messages keep what their own subnode tree holds, at every level: their
// recipient table, HTML body, attached files and further embedded messages. In the ANSI
// file the middle level stores Shift-JIS texts and code page 932.
TEST_P(MsgNested, EveryLevelKeepsItsRecipientsBodiesAndAttachments) {
    if (!HaveMsgReaders()) GTEST_SKIP() << "python3-olefile or msgconvert not available";
    const NestedShape& shape = GetParam();
    const bool bAnsi = shape.layout == qvfix::Layout::Ansi;
    auto l3 = qvfix::Mail(u"Level 3", u"three");
    l3.html = "<p>three</p>";
    l3.recipients = {{u"Eve", u"eve@example.org"}};
    l3.attachments.push_back(MsgFileAttachment(u"c.txt", "ccc"));
    // In the ANSI file the subject is stored as 8-bit bytes under code page 932 (0x3FFD). The
    // expected JSON still asks for the same Unicode subject as the Unicode layout, so the writer
    // must convert the text through that code page.
    auto l2 = qvfix::Mail(bAnsi ? u"" : u"Level 2 \u65E5\u672C", u"two");
    if (bAnsi) {
        l2.props.push_back(qvfix::PInt32(0x3FFD, 932));
        l2.props.push_back(qvfix::PString8(0x0037, "Level 2 \x93\xfa\x96\x7b"));
    }
    l2.html = "<p>two</p>";
    // Finn is an EX recipient carrying a separate SMTP address (0x39FE), and Gus is a Bcc.
    // Recipients given only a name and address are expected with kind 1 in the tree below.
    l2.recipients = {{u"Finn", u"/O=ORG/CN=finn", u"EX", qvfix::kCc, {qvfix::PString(0x39FE, u"finn@example.org")}},
                     {u"Gus", u"gus@example.org", u"SMTP", qvfix::kBcc}};
    l2.attachments.push_back(MsgFileAttachment(u"b.txt", "bb"));
    l2.attachments.push_back(Embedded(l3));
    auto l1 = qvfix::Mail(u"Level 1", u"one");
    l1.html = "<p>one</p>";
    l1.recipients = {{u"Dora", u"dora@example.org"}};
    l1.attachments.push_back(MsgFileAttachment(u"a.txt", "a"));
    l1.attachments.push_back(Embedded(l2));
    auto top = qvfix::Mail(u"Outer", u"outer body");
    top.recipients = {{u"Bob", u"bob@example.org"}};
    top.attachments.push_back(Embedded(l1));
    qvfix::Model m;
    m.AddFolder(u"Inbox").messages.push_back(top);

    qvfix::Options opt;
    opt.layout = shape.layout;
    opt.maxHeapBlock = shape.maxHeapBlock;
    // Set with the heap size for each shape, so every embedded item is read from the builder's
    // alternative subnode layout.
    opt.tableOwnSubnodeIds = true;
    MsgMailbox box(opt);
    ASSERT_TRUE(box.Open(m));
    const std::uint64_t nid = box.file.map.messageNids.at(0);
    qv::MessageRecord* pMsg = box.e.ReadMessageWithEntryId(nid);
    ASSERT_NE(pMsg, nullptr);
    const std::optional<std::string> bytes = qv::msg::BuildMsgBytes(box.e, *pMsg, nid);
    box.e.FreeMessage(pMsg);
    ASSERT_TRUE(bytes);
    TempDir out;
    const fs::path path = out.Path() / "m.msg";
    std::ofstream(path, std::ios::binary) << *bytes;

    // Produces the {"name","hex"} object kMsgTree emits for a file attachment, in lower-case hex:
    // "ccc" gives "636363". Key order does not matter, because the script compares parsed objects.
    auto file = [](const char* name, const std::string& data) {
        std::string hex;
        for (unsigned char c : data) {
            static constexpr char kHex[] = "0123456789abcdef";
            hex += kHex[c >> 4];
            hex += kHex[c & 15];
        }
        return std::string("{\"name\":\"") + name + "\",\"hex\":\"" + hex + "\"}";
    };
    // Each recipient is [kind, name, 3003, 39FE]. An SMTP recipient is expected with its address
    // in both positions. Level 3 has no further embedded message.
    const std::string level3 = R"({"subject":"Level 3","html":"<p>three</p>",)"
                               R"("recipients":[[1,"Eve","eve@example.org","eve@example.org"]],"attachments":[)" +
                               file("c.txt", "ccc") + "]}";
    const std::string level2 =
        "{\"subject\":" + J(u"Level 2 \u65E5\u672C") + R"(,"html":"<p>two</p>","recipients":[)"
        R"([2,"Finn","/O=ORG/CN=finn","finn@example.org"],[3,"Gus","gus@example.org","gus@example.org"]],)"
        R"("attachments":[)" + file("b.txt", "bb") + ",{\"message\":" + level3 + "}]}";
    const std::string level1 = R"({"subject":"Level 1","html":"<p>one</p>",)"
                               R"("recipients":[[1,"Dora","dora@example.org","dora@example.org"]],"attachments":[)" +
                               file("a.txt", "a") + ",{\"message\":" + level2 + "}]}";
    // The outer message has no "html" key, because kMsgTree adds one only when the HTML stream
    // exists. Writing an HTML stream for the outer mail would therefore fail the match.
    const std::string expected = R"({"subject":"Outer","recipients":[[1,"Bob","bob@example.org","bob@example.org"]],)"
                                 R"("attachments":[{"message":)" + level1 + "}]}";
    std::ofstream(out.Path() / "expected.json", std::ios::binary) << expected;
    const PyResult tree = RunPython(out.Path(), kMsgTree, {path.string(), (out.Path() / "expected.json").string()});
    // The script exits 1 and prints the got and want trees on any difference, and that output is
    // shown with the failure.
    EXPECT_EQ(tree.nExit, 0) << tree.strOutput;

    const std::string conv = RunPython(out.Path(), kConvertedRecipients, {path.string()}).strOutput;
    // Depths 0, 1 and 3 are matched line for line. Depth 2 is checked only for Finn's SMTP
    // address, which must reach msgconvert's output.
    for (const char* line : {"0 subject=Outer to=Bob <bob@example.org> cc=None\n",
                             "1 subject=Level 1 to=Dora <dora@example.org> cc=None\n",
                             "3 subject=Level 3 to=Eve <eve@example.org> cc=None\n"})
        EXPECT_NE(conv.find(line), std::string::npos) << line << "in:\n" << conv;
    EXPECT_NE(conv.find("finn@example.org"), std::string::npos) << conv;
}

// Each layout is run with maxHeapBlock 0 and with 256, the small size that splits the embedded
// items' heaps across blocks.
const NestedShape kNestedShapes[] = {
    {"unicode", qvfix::Layout::Unicode512, 0},
    {"unicode_xblock_heaps", qvfix::Layout::Unicode512, 256},
    {"ansi", qvfix::Layout::Ansi, 0},
    {"ansi_xblock_heaps", qvfix::Layout::Ansi, 256},
};

// The shape's name becomes the test name suffix, for example
// "Shapes/MsgNested.EveryLevelKeepsItsRecipientsBodiesAndAttachments/ansi".
INSTANTIATE_TEST_SUITE_P(Shapes, MsgNested, ::testing::ValuesIn(kNestedShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
