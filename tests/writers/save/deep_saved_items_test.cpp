// Items recovered in Deep mode carry true values in every saved form. Deep mode reads no
// recipient table, so To and CC come from the display lists: an address typed as a name
// must stay an address, a name a name. Its named properties (an appointment's times,
// location and reminder, a contact's e-mail) are read through the file's own name map,
// found through the index or among the carved heaps; without a map they are left out,
// never filled with another property's value, and an appointment without a start is
// saved as a message rather than as a calendar readers refuse. Files of the test-file
// builder, carved and saved by the save job as EML, MBOX and MSG, read back by Python's
// email package, python3-icalendar, python3-vobject and olefile.
#include <gtest/gtest.h>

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

qvfix::Model DeepModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Display lists", u"text");
    mail.recipients = {{u"Administrator", u"admin@xp.local", u"SMTP", qvfix::kTo, {}},
                       {u"saqib.razzaq@xp.local", u"saqib.razzaq@xp.local", u"SMTP", qvfix::kTo, {}},
                       {u"Razzaq, Saqib", u"saqib@xp.local", u"SMTP", qvfix::kCc, {}},
                       {u"cc@xp.local", u"cc@xp.local", u"SMTP", qvfix::kCc, {}}};
    mail.props = {qvfix::PString(0x0E04, u"Administrator; 'saqib.razzaq@xp.local'"),
                  qvfix::PString(0x0E03, u"Razzaq, Saqib; \"cc@xp.local\"")};
    inbox.messages.push_back(mail);
    // Display lists as they show recipients: the address in parentheses, in angle brackets
    // or as a word beside the name, and a name alone.
    auto entries = qvfix::Mail(u"Display entries", u"text");
    entries.props.push_back(qvfix::PString(0x0E04, u"John Doe (pst-test-1@aranetic.com); Ann Lee <ann@xp.local>"));
    entries.props.push_back(qvfix::PString(0x0E03, u"Administrator"));
    entries.props.push_back(qvfix::PString(0x0E02, u"crijajo@gmail.com Cialli"));
    inbox.messages.push_back(entries);

    qvfix::ContactInfo ci;
    ci.displayName = u"Bob Jones";
    ci.givenName = u"Bob";
    ci.surname = u"Jones";
    ci.email1 = u"bob@example.com";
    m.AddFolder(u"Contacts", u"IPF.Contact").messages.push_back(qvfix::Contact(ci));

    qvfix::AppointmentInfo ai;
    ai.subject = u"Weekly sync";
    ai.location = u"Room 4";
    ai.body = u"Agenda";
    ai.start = Ft(2024, 3, 4, 9);
    ai.end = Ft(2024, 3, 4, 10);
    qvfix::Message appt = qvfix::Appointment(ai);
    // A reminder 15 minutes before the start.
    for (qvfix::Prop& p : appt.props)
        if (p.named && p.named->lid == 0x8503) p = qvfix::Named(qvfix::kPsetidCommon, 0x8503, qvfix::PBool(0, true));
    appt.props.push_back(qvfix::Named(qvfix::kPsetidCommon, 0x8501, qvfix::PInt32(0, 15)));
    m.AddFolder(u"Calendar", u"IPF.Appointment").messages.push_back(appt);
    return m;
}

// Where the name map can be had: through the node and block B-trees; only among the
// carved heaps (the node tree's root is gone); nowhere (its heap is gone).
enum class MapAt { Index, CarvedHeap, Nowhere };

struct Case {
    qvfix::Layout layout;
    MapAt map;
};

using Host = qvw::QuietSaveHost;

// One line per value of every saved item: "<kind>|<subject>|<key>\t<value>", kind being
// the file's extension (an mbox message "mbox"). eml/mbox: to, cc, bcc (mailboxes as
// name<address>, groups as group:name), event and card parts present; ics: event (DTSTART
// | DTEND | LOCATION | TRIGGER; a calendar without DTSTART prints an error); vcf: email
// (every EMAIL value); msg: recip (name|type|address|smtp per recipient) and named (each
// named property of PSETID_Address and PSETID_Appointment/Common that the file carries,
// as lid=value).
constexpr const char* kDescribeDeep = R"PY(
import datetime, email, email.policy, mailbox, os, struct, sys
import icalendar, olefile, vobject
out = []
def eml(kind, raw):
    m = email.message_from_bytes(raw, policy=email.policy.default)
    if m.defects or any(p.defects for p in m.walk()): out.append((kind, str(m['subject']), 'defects', 'yes'))
    key = (kind, str(m['subject'] or ''))
    for f in ('to', 'cc', 'bcc'):
        h = m[f]
        if h is None: continue
        vals = []
        for g in h.groups:
            if g.display_name is not None and not g.addresses: vals.append('group:' + g.display_name)
            for a in g.addresses: vals.append(a.display_name + '<' + a.username + '@' + a.domain + '>')
        out.append(key + (f, ', '.join(vals)))
    names = [p.get_filename() or '' for p in m.walk()]
    out.append(key + ('parts', ' '.join(n for n in names if n)))
def ics(raw, subject):
    cal = icalendar.Calendar.from_ical(raw)
    ev = [c for c in cal.walk() if c.name == 'VEVENT'][0]
    if 'dtstart' not in ev: raise ValueError('no DTSTART')
    alarm = [c for c in ev.walk() if c.name == 'VALARM']
    vals = [ev['dtstart'].to_ical().decode(), ev['dtend'].to_ical().decode() if 'dtend' in ev else '-',
            str(ev.get('location', '-')), alarm[0]['trigger'].to_ical().decode() if alarm else '-']
    out.append(('ics', str(ev.get('summary', '')), 'event', ' | '.join(vals)))
def ft(v):
    return (datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=v // 10)).strftime('%Y%m%dT%H%M%SZ')
def msg(p):
    ole = olefile.OleFileIO(p)
    def text(path):
        return ole.openstream(path).read().decode('utf-16-le') if ole.exists(path) else ''
    subject = text('__substg1.0_0037001F')
    recips = []
    for entry in sorted(ole.listdir(streams=False, storages=True)):
        if len(entry) == 1 and entry[0].startswith('__recip_version1.0_'):
            r = entry[0]
            recips.append('|'.join(text(r + '/__substg1.0_' + t + '001F') for t in ('3001', '3002', '3003', '39FE')))
    out.append(('msg', subject, 'recip', ', '.join(recips)))
    guids = ole.openstream('__nameid_version1.0/__substg1.0_00020102').read()
    entries = ole.openstream('__nameid_version1.0/__substg1.0_00030102').read()
    lids = {}
    for i in range(0, len(entries) - 7, 8):
        lid, kind, idx = struct.unpack('<IHH', entries[i:i + 8])
        lids[0x8000 + idx] = lid
    props = ole.openstream('__properties_version1.0').read()[32:]
    named = []
    for i in range(0, len(props) - 15, 16):
        tag, = struct.unpack('<I', props[i:i + 4])
        pid, ptype = tag >> 16, tag & 0xFFFF
        if pid not in lids: continue
        if ptype == 0x001F: v = text('__substg1.0_%04X001F' % pid)
        elif ptype == 0x0040: v = ft(struct.unpack('<Q', props[i + 8:i + 16])[0])
        else: v = str(struct.unpack('<i', props[i + 8:i + 12])[0])
        named.append('%04X=%s' % (lids[pid], v))
    out.append(('msg', subject, 'named', ' '.join(sorted(named))))
bad = False
for dirpath, _, names in os.walk(sys.argv[1]):
    for name in sorted(names):
        p = os.path.join(dirpath, name)
        try:
            if name.endswith('.eml'): eml('eml', open(p, 'rb').read())
            elif name.endswith('.mbox'):
                box = mailbox.mbox(p, create=False)
                for k in box.keys(): eml('mbox', box.get_bytes(k))
            elif name.endswith('.ics'): ics(open(p, 'rb').read(), name)
            elif name.endswith('.vcf'):
                card = vobject.readOne(open(p, 'rb').read().decode('utf-8'))
                out.append(('vcf', card.fn.value, 'email', ' '.join(e.value for e in card.contents.get('email', []))))
            elif name.endswith('.msg'): msg(p)
        except Exception as e:
            bad = True
            out.append(('BAD', name, 'error', repr(e)))
for k, s, f, v in sorted(out): print(k + '|' + s + '|' + f + '\t' + v)
sys.exit(1 if bad else 0)
)PY";

using DeepDescribed = std::map<std::string, std::string>;

DeepDescribed DescribeDeep(const fs::path& work, const fs::path& root) {
    const PyResult r = RunPython(work, kDescribeDeep, {root.string()});
    EXPECT_EQ(r.nExit, 0) << r.strOutput;
    return qvw::TabLines(r.strOutput);
}

std::string DeepValue(const DeepDescribed& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? "<none>" : it->second;
}

class DeepSavedItems : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!HavePythonReaders() || std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 with vobject, icalendar and olefile not available";
    }
};

TEST_P(DeepSavedItems, AddressesAndNamedPropertiesAreTrueOrLeftOut) {
    const Case c = GetParam();
    const bool bAnsi = c.layout == qvfix::Layout::Ansi;
    const qvfix::Encoding enc = bAnsi ? qvfix::Encoding::None : qvfix::Encoding::Permute;
    qvfix::BuiltFile f = qvfix::Build(DeepModel(), {.layout = c.layout, .encoding = enc});
    if (c.map == MapAt::CarvedHeap) qvfix::ZeroNbtRoot(f);
    if (c.map == MapAt::Nowhere) {
        for (const qvfix::NodeInfo& n : f.map.nodes)
            if (n.nid == 0x61)
                for (const qvfix::BlockInfo& b : f.map.blocks)
                    if (b.bid == n.bidData) qvfix::ZeroRange(f.bytes, b.offset, b.storedSize);
    }
    qvtest::ScanEngine s(bAnsi);
    ASSERT_TRUE(s.Write(f.bytes));
    s.e.CarvePropertyContexts(static_cast<std::uint8_t>(enc));
    EXPECT_EQ(s.e.LoadDeepNameToIdMap(), c.map == MapAt::Nowhere ? 0 : 1);

    // The carved items as the Deep list has them.
    save::SaveFolder lost;
    lost.path.push_back({-2, u"Lost & Found"});
    lost.items.emplace();
    for (std::size_t i = 0; i < s.e.m_vecCarvedHeaps.size(); ++i) {
        const qv::DeepScanHit h = s.e.m_vecCarvedHeaps[i];
        const qv::MessageSummary* sum = s.e.ReadSummaryAt(h.ib, h.cb);
        if (!sum || (sum->m_strMessageClass.empty() && sum->m_strSubject.empty())) continue;
        lost.items->push_back({static_cast<std::int64_t>(lost.items->size() + 1), -1, static_cast<std::int64_t>(i),
                               sum->m_strSubject});
    }
    TempDir out;
    s.e.m_pathWorkFolder = out.Path();
    Host host;
    DeepDescribed d;
    for (save::Format format : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        save::SaveRequest req;
        req.format = format;
        req.outputParent = out.Path() / std::to_string(static_cast<int>(format));
        fs::create_directories(req.outputParent);
        req.strMailboxName = u"box.ost";
        req.strTimeText = "2026-01-02 03-04-05";
        req.folders.push_back(lost);
        const save::SaveResult r = save::RunSave(s.e, req, host);
        EXPECT_EQ(r.cFailed, 0);
        const DeepDescribed one = DescribeDeep(out.Path(), r.outputFolder);
        d.insert(one.begin(), one.end());
    }

    // Display lists: an address typed as a name is that address, quotes removed; an entry
    // that holds one address beside a name is that address under the name; a name stays
    // a name, a comma inside it separates nothing.
    const struct {
        const char* subject;
        const char* field;
        const char* value;
    } kLists[] = {
        {"Display lists", "to", "group:Administrator, <saqib.razzaq@xp.local>"},
        {"Display lists", "cc", "group:Razzaq, Saqib, <cc@xp.local>"},
        {"Display lists", "defects", "<none>"},
        {"Display entries", "to", "John Doe<pst-test-1@aranetic.com>, Ann Lee<ann@xp.local>"},
        {"Display entries", "cc", "group:Administrator"},
        {"Display entries", "bcc", "Cialli<crijajo@gmail.com>"},
        {"Display entries", "defects", "<none>"},
    };
    for (const char* kind : {"eml", "mbox"})
        for (const auto& l : kLists)
            EXPECT_EQ(DeepValue(d, std::string(kind) + "|" + l.subject + "|" + l.field), l.value) << kind;
    EXPECT_EQ(DeepValue(d, "msg|Display lists|recip"),
              "Administrator|||, saqib.razzaq@xp.local|SMTP|saqib.razzaq@xp.local|saqib.razzaq@xp.local, "
              "Razzaq, Saqib|||, cc@xp.local|SMTP|cc@xp.local|cc@xp.local");
    EXPECT_EQ(DeepValue(d, "msg|Display entries|recip"),
              "John Doe|SMTP|pst-test-1@aranetic.com|pst-test-1@aranetic.com, Ann Lee|SMTP|ann@xp.local|ann@xp.local, "
              "Administrator|||, Cialli|SMTP|crijajo@gmail.com|crijajo@gmail.com");

    if (c.map != MapAt::Nowhere) {
        EXPECT_EQ(DeepValue(d, "ics|Weekly sync|event"), "20240304T090000Z | 20240304T100000Z | Room 4 | -PT15M");
        EXPECT_EQ(DeepValue(d, "vcf|Bob Jones|email"), "bob@example.com");
        EXPECT_EQ(DeepValue(d, "eml|Weekly sync|parts"), "<none>");  // saved as .ics
        EXPECT_EQ(DeepValue(d, "mbox|Weekly sync|parts"), "Weekly sync.ics");
        EXPECT_EQ(DeepValue(d, "mbox|Bob Jones|parts"), "Bob Jones.vcf");
        const std::string named = DeepValue(d, "msg|Weekly sync|named");
        // (A .msg carries no reminder: the event's alarm shows it.)
        for (const char* want : {"820D=20240304T090000Z", "820E=20240304T100000Z", "8208=Room 4"})
            EXPECT_NE(named.find(want), std::string::npos) << want << " in " << named;
        const std::string card = DeepValue(d, "msg|Bob Jones|named");
        EXPECT_NE(card.find("8083=bob@example.com"), std::string::npos) << card;
        EXPECT_NE(card.find("8082=SMTP"), std::string::npos) << card;
    } else {
        // Nothing to resolve the named properties by: left out, the event saved as a
        // message with its text (an .ics without a start is refused by readers).
        EXPECT_EQ(DeepValue(d, "ics|Weekly sync|event"), "<none>");
        EXPECT_EQ(DeepValue(d, "eml|Weekly sync|parts"), "");
        EXPECT_EQ(DeepValue(d, "mbox|Weekly sync|parts"), "");
        EXPECT_EQ(DeepValue(d, "vcf|Bob Jones|email"), "");
        EXPECT_EQ(DeepValue(d, "msg|Weekly sync|named"), "");
        EXPECT_EQ(DeepValue(d, "msg|Bob Jones|named"), "");
    }
    for (const auto& [key, value] : d) EXPECT_NE(key.rfind("BAD", 0), 0u) << key << " " << value;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& i) {
    const char* map[] = {"MapThroughIndex", "MapAmongCarvedHeaps", "NoMap"};
    return std::string(i.param.layout == qvfix::Layout::Ansi ? "Ansi" : "Unicode") + map[static_cast<int>(i.param.map)];
}

INSTANTIATE_TEST_SUITE_P(Layouts, DeepSavedItems,
                         ::testing::Values(Case{qvfix::Layout::Unicode512, MapAt::Index},
                                           Case{qvfix::Layout::Unicode512, MapAt::CarvedHeap},
                                           Case{qvfix::Layout::Unicode512, MapAt::Nowhere},
                                           Case{qvfix::Layout::Ansi, MapAt::Index},
                                           Case{qvfix::Layout::Ansi, MapAt::CarvedHeap},
                                           Case{qvfix::Layout::Ansi, MapAt::Nowhere}),
                         CaseName);

}  // namespace
