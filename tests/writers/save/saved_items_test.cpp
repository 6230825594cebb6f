// Items saved as messages keep what the item holds, in every form that writes a message:
// a contact's card and an appointment's event as parts, recipients known only by an
// address, a sender known only by an X.500 address, bodies kept only as RTF; and the MBOX
// save's separator lines, folders without items and attachment folders. Files of the
// test-file builder in both text layouts, saved by the save job (and the item list's
// "Save as EML"), read back by Python's email package, python3-vobject and
// python3-icalendar.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/text.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/writers/save/save_test_util.h"
#include "tests/writers/writer_test_util.h"
#include "writers/save/save_job.h"

namespace {

using namespace qvw;
namespace save = qv::save;
namespace fs = std::filesystem;

// The RTF of a body that wraps HTML, and of one that is RTF only.
constexpr const char* kRtfHtml =
    "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
    "{\\*\\htmltag19 <html><body><p>}\\htmlrtf {\\htmlrtf0 Hello \\'e9t\\'e9}"
    "{\\*\\htmltag72 </p></body></html>}}";
constexpr const char* kRtfPlain =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0 First line\\par "
    "Second \\'e9\\line third{\\v hidden}\\tab end\\par}";

qvfix::Message Sent(std::u16string subject, std::vector<qvfix::Prop> props) {
    auto m = qvfix::Mail(std::move(subject), u"text");
    m.props = std::move(props);
    return m;
}

// Inbox: recipients, senders, RTF-only bodies, a mail with an attachment; Sent Items: a mail
// of the same subject with another attachment; Contacts, Calendar, and Empty (no items).
qvfix::Model SavedModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto r = qvfix::Mail(u"Addresses", u"x");
    r.recipients = {{u"nobody@yahoo.com", u"", u"SMTP", qvfix::kTo, {}},
                    {u"Plain Name", u"", u"SMTP", qvfix::kTo, {}},
                    {u"Ann", u"ann@example.com", u"SMTP", qvfix::kTo, {}},
                    {u"'quoted@example.org'", u"", u"SMTP", qvfix::kTo, {}},
                    {u"Two @ signs@example.org", u"", u"SMTP", qvfix::kTo, {}},
                    {u" cc.only@example.org ", u"", u"SMTP", qvfix::kCc, {}}};
    inbox.messages.push_back(r);
    inbox.messages.push_back(Sent(u"X500 sender", {qvfix::PString(0x0042, u"Terry Mah"),
                                                   qvfix::PString(0x0C1E, u"EX"),
                                                   qvfix::PString(0x0C1F, u"/o=Org/ou=Site/cn=terrymah1")}));
    inbox.messages.push_back(Sent(
        u"Exchange sender",
        {qvfix::PString(0x0042, u"Sam"), qvfix::PString(0x0064, u"EX"),
         qvfix::PString(0x0065, u"/O=First Organization/OU=Exchange Administrative Group/CN=sam"),
         qvfix::PString(0x5D02, u"sam@example.com")}));
    // The third keeps a blank text beside its RTF.
    for (const auto& [subject, rtf, text] : {std::tuple{u"RTF html", kRtfHtml, u""}, std::tuple{u"RTF plain", kRtfPlain, u""},
                                             std::tuple{u"RTF blank text", kRtfPlain, u" \r\n"}}) {
        auto mail = qvfix::Mail(subject, text);
        mail.rtfCompressed = qvfix::CompressRtf(rtf);
        inbox.messages.push_back(mail);
    }
    auto report = qvfix::Mail(u"Report", u"see attached");
    report.attachments.push_back({u"inbox.txt", {'i', 'n'}, nullptr, u"text/plain", u"", {}});
    inbox.messages.push_back(report);
    auto& sent = m.AddFolder(u"Sent Items");
    auto copy = qvfix::Mail(u"Report", u"see attached");
    copy.attachments.push_back({u"sent.txt", {'s', 'e', 'n', 't'}, nullptr, u"text/plain", u"", {}});
    sent.messages.push_back(copy);

    auto& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo ci;
    ci.displayName = u"Bob Jones";
    ci.givenName = u"Bob";
    ci.surname = u"Jones";
    ci.email1 = u"bob@example.com";
    ci.businessPhone = u"+1 555 0100";
    ci.street = u"1 Main St";
    ci.city = u"Springfield";
    ci.birthday = Ft(1980, 5, 17, 0);
    contacts.messages.push_back(qvfix::Contact(ci));
    auto& cal = m.AddFolder(u"Calendar", u"IPF.Appointment");
    qvfix::AppointmentInfo ai;
    ai.subject = u"Weekly sync";
    ai.location = u"Room 4";
    ai.start = Ft(2024, 3, 4, 9);
    ai.end = Ft(2024, 3, 4, 10);
    ai.recurrence.kind = qvfix::RecurKind::Weekly;
    ai.recurrence.weekDays = 1 << 1;
    ai.recurrence.end = qvfix::RecurEnd::Count;
    ai.recurrence.count = 5;
    cal.messages.push_back(qvfix::Appointment(ai));
    m.AddFolder(u"Empty");
    return m;
}

using Host = qvw::QuietSaveHost;

struct SavedShape {
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;
};

// Every message of the saved tree (each .eml, each message of each .mbox), one line per
// value: "<file>|<subject>|<key>\t<value>". Keys: from, to, cc, body (the first part's type
// and text), parts (the top-level parts' types and names), card (FN, TEL, ADR, EMAIL,
// BDAY of its vCard part), event (DTSTART, DTEND, LOCATION, RRULE of its .ics part); and
// per mbox message "separator" (its From_ line).
constexpr const char* kDescribe = R"PY(
import email, email.policy, mailbox, os, sys
import icalendar, vobject
def describe(where, raw, separator=None):
    m = email.message_from_bytes(raw, policy=email.policy.default)
    key = where + '|' + str(m['subject'] or '') + '|'
    out = []
    if separator is not None: out.append(('separator', separator))
    for f in ('from', 'to', 'cc'):
        h = m[f]
        if h is None: continue
        vals = []
        for g in h.groups:
            if g.display_name is not None and not g.addresses:
                vals.append('group:' + g.display_name)
            for a in g.addresses:
                vals.append(a.display_name + '<' + a.username + '@' + a.domain + '>')
        out.append((f, ', '.join(vals)))
    parts = list(m.iter_parts()) if m.is_multipart() else [m]
    first = parts[0]
    body = first.get_content() if first.get_content_type().startswith('text/') else ''
    out.append(('body', first.get_content_type() + ' ' + body.replace('\r\n', '\n')))
    out.append(('parts', ' '.join(p.get_content_type() + ':' + (p.get_filename() or '-') for p in parts[1:])))
    for p in parts[1:]:
        data = p.get_payload(decode=True)
        if p.get_content_type() == 'text/x-vcard':
            c = vobject.readOne(data.decode('utf-8'))
            adr = ' / '.join(a.value.street + ';' + a.value.city for a in c.contents.get('adr', [])
                             if a.value.street or a.value.city)
            vals = [c.fn.value, c.tel.value, adr, c.email.value, c.bday.value]
            out.append(('card', ' | '.join(vals)))
        elif (p.get_filename() or '').endswith('.ics'):
            ev = [x for x in icalendar.Calendar.from_ical(data).walk() if x.name == 'VEVENT'][0]
            vals = [ev['dtstart'].to_ical().decode(), ev['dtend'].to_ical().decode(),
                    str(ev['location']), ev['rrule'].to_ical().decode()]
            out.append(('event', ' | '.join(vals)))
    for k, v in out:
        print(key + k + '\t' + v.replace('\n', '\\n'))
root = sys.argv[1]
for dirpath, _, names in os.walk(root):
    for name in sorted(names):
        p = os.path.join(dirpath, name)
        rel = os.path.relpath(p, root)
        if name.endswith('.eml'):
            describe(rel, open(p, 'rb').read())
        elif name.endswith('.mbox'):
            lines = open(p, 'rb').read().split(b'\n')
            seps = [l.decode() for l in lines if l.startswith(b'From ')]
            box = mailbox.mbox(p, create=False)
            for i, k in enumerate(box.keys()):
                describe(rel, box.get_bytes(k), ' '.join(seps[i].split()[:2]))
)PY";

using Described = std::map<std::string, std::string>;

Described Describe(const fs::path& work, const fs::path& root) {
    const PyResult r = RunPython(work, kDescribe, {root.string()});
    EXPECT_EQ(r.nExit, 0) << r.strOutput;
    return qvw::TabLines(r.strOutput);
}

// The value of key for the message of that subject in the first file whose path starts
// with prefix.
std::string Value(const Described& d, const std::string& prefix, const std::string& subject, const std::string& key) {
    for (const auto& [k, v] : d) {
        const auto bar1 = k.find('|'), bar2 = k.rfind('|');
        if (k.compare(0, prefix.size(), prefix) == 0 && k.substr(bar1 + 1, bar2 - bar1 - 1) == subject &&
            k.substr(bar2 + 1) == key)
            return v;
    }
    return "<none>";
}

class SavedItems : public ::testing::TestWithParam<qvfix::Layout> {
protected:
    void SetUp() override {
        if (!HavePythonReaders()) GTEST_SKIP() << "python3 with vobject and icalendar not available";
    }
};

TEST_P(SavedItems, MessagesKeepCardsEventsAddressesAndRtfText) {
    const qvfix::Layout layout = GetParam();
    qvtest::BuiltScan s(layout);
    ASSERT_TRUE(s.Scan(SavedModel(), SavedShape{layout, qvfix::Encoding::Permute, 0}));
    TempDir out;
    s.e.m_pathWorkFolder = out.Path();
    auto node = [&](std::size_t i) { return s.e.FindNodeNumber(s.file.map.folderNids.at(i)).value_or(-1); };
    const std::vector<std::u16string> names = {u"Inbox", u"Sent Items", u"Contacts", u"Calendar", u"Empty"};
    auto request = [&](save::Format f) {
        save::SaveRequest req;
        req.format = f;
        req.outputParent = out.Path();
        req.strMailboxName = u"box.ost";
        req.strTimeText = "2026-01-02 03-04-05";
        req.bAttachmentsAsFiles = true;
        for (std::size_t i = 0; i < names.size(); ++i) {
            save::SaveFolder folder;
            folder.path.push_back({node(i), names[i]});
            folder.llNode = node(i);
            req.folders.push_back(folder);
        }
        return req;
    };
    Host host;
    save::SaveRequest eml = request(save::Format::Eml);
    const save::SaveResult separate = save::RunSave(s.e, eml, host);
    eml.bAllAsEml = true;
    const save::SaveResult allEml = save::RunSave(s.e, eml, host);
    const save::SaveResult mbox = save::RunSave(s.e, request(save::Format::Mbox), host);
    for (const save::SaveResult* r : {&separate, &allEml, &mbox}) EXPECT_EQ(r->cSaved, 10);

    // The item list's "Save as EML" on the contact's row.
    const fs::path one = out.Path() / "one" / "contact.eml";
    fs::create_directories(one.parent_path());
    save::SaveItem contactRow{1, s.e.FindNodeNumber(s.file.map.messageNids.at(8)).value_or(-1), -1, u"Bob Jones"};
    EXPECT_EQ(save::SaveOneItem(s.e, contactRow, save::Format::Eml, one, false), u"");

    // Each card and event part equals the .vcf and .ics of the same item, field by field.
    const PyResult cards = RunPython(out.Path(), ReadAll(fs::path(QV_SOURCE_DIR) / "tests/writers/save/card_parts_check.py"),
                                     {separate.outputFolder.string(), allEml.outputFolder.string(),
                                      mbox.outputFolder.string()});
    EXPECT_EQ(cards.nExit, 0) << cards.strOutput;
    EXPECT_NE(cards.strOutput.find("contacts=1 appointments=1 problems=0"), std::string::npos) << cards.strOutput;

    const Described d = Describe(out.Path(), allEml.outputFolder);
    const Described dm = Describe(out.Path(), mbox.outputFolder);
    const Described d1 = Describe(out.Path(), one.parent_path());
    const std::string kCard = "Bob Jones | +1 555 0100 | 1 Main St;Springfield | bob@example.com | 1980-05-17";
    const std::string kEvent = "20240304T090000Z | 20240304T100000Z | Room 4 | FREQ=WEEKLY;COUNT=5;BYDAY=MO";
    struct Case {
        const char* subject;
        const char* key;
        std::string want;
    } cases[] = {
        // A recipient whose name is an address and who has no address is that address.
        {"Addresses", "to",
         "<nobody@yahoo.com>, group:Plain Name, Ann<ann@example.com>, <quoted@example.org>, "
         "group:Two @ signs@example.org"},
        {"Addresses", "cc", "<cc.only@example.org>"},
        // A sender known by an X.500 address only keeps it, as Exchange senders do.
        {"X500 sender", "from", "Terry Mah</o=Org/ou=Site/cn=terrymah1@invalid>"},
        {"Exchange sender", "from", "Sam<sam@example.com>"},
        // RTF-only bodies: the HTML the RTF wraps, else its text; the RTF stays attached.
        {"RTF html", "body", "text/html <html><body><p>Hello \u00e9t\u00e9</p></body></html>"},
        {"RTF html", "parts", "application/rtf:rtf-body.rtf"},
        {"RTF plain", "body", "text/plain First line\\nSecond \u00e9\\nthird\tend\\n"},
        {"RTF plain", "parts", "application/rtf:rtf-body.rtf"},
        {"RTF blank text", "body", "text/plain First line\\nSecond \u00e9\\nthird\tend\\n"},
        {"Bob Jones", "card", kCard},
        {"Bob Jones", "parts", "text/x-vcard:Bob Jones.vcf"},
        {"Weekly sync", "event", kEvent},
        {"Weekly sync", "parts", "application/octet-stream:Weekly sync.ics"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " " + c.key);
        EXPECT_EQ(Value(d, "", c.subject, c.key), c.want);
        EXPECT_EQ(Value(dm, "", c.subject, c.key), c.want);
    }
    EXPECT_EQ(Value(d1, "", "Bob Jones", "card"), kCard);

    // MBOX: the separator names the address the From field names; no file for a folder
    // without items; attachment folders named after their mailbox.
    EXPECT_EQ(Value(dm, "Inbox.mbox", "Exchange sender", "separator"), "From sam@example.com");
    EXPECT_EQ(Value(dm, "Inbox.mbox", "Addresses", "separator"), "From MAILER-DAEMON");
    EXPECT_FALSE(fs::exists(mbox.outputFolder / "Empty.mbox"));
    std::vector<std::string> attachments;
    for (const auto& entry : fs::recursive_directory_iterator(mbox.outputFolder))
        if (entry.is_regular_file() && entry.path().extension() == ".txt")
            attachments.push_back(fs::relative(entry.path(), mbox.outputFolder).string());
    std::sort(attachments.begin(), attachments.end());
    EXPECT_EQ(attachments, (std::vector<std::string>{"Inbox attachments/1 Report/inbox.txt",
                                                     "Sent Items attachments/1 Report/sent.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SavedItems, ::testing::Values(qvfix::Layout::Unicode512, qvfix::Layout::Ansi),
                         [](const auto& info) { return info.param == qvfix::Layout::Ansi ? "Ansi" : "Unicode"; });

}  // namespace
