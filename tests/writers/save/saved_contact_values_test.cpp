// Saved contacts and distribution lists carry their true values in every form: a
// contact's e-mail addresses and nothing stored beside them (the work address's country,
// the number lists of 0x8028, 0x8027, 0x8026), its birthday and anniversary as the same
// days whatever the machine's time zone, and a distribution list's members. Files of the
// test-file builder in both text layouts, saved by the save job as .vcf, .eml, MBOX and
// .msg, read back by python3-vobject, Python's email package, python3-olefile and
// msgconvert.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

qvfix::Prop Address(std::uint32_t lid, qvfix::Prop p) { return qvfix::Named(qvfix::kPsetidAddress, lid, std::move(p)); }

// A list of 32-bit numbers, as 0x8028 and 0x8026 store them.
qvfix::Prop Numbers(std::vector<std::uint32_t> values) {
    qvfix::Prop p{0, qvfix::kPtMvInt32, {}, {}};
    for (std::uint32_t v : values)
        for (int i = 0; i < 4; ++i) p.value.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return p;
}

// Contacts: Cy Young, with three e-mail addresses among values that are none, a birthday
// entered in Tokyo as 2000-01-01 (15:00 UTC the day before, the local day kept beside it)
// and an anniversary stored as a moment only; the list Team of two members, and the list
// Crew of two members with notes of its own.
qvfix::Model ContactsModel() {
    qvfix::Model m;
    auto& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo ci;
    ci.displayName = u"Cy Young";
    ci.givenName = u"Cy";
    ci.surname = u"Young";
    ci.email1 = u"one@example.com";
    ci.birthday = Ft(1999, 12, 31, 15);
    auto contact = qvfix::Contact(ci);
    contact.props.push_back(Address(0x8049, qvfix::PString(0, u"\u65E5\u672C")));
    contact.props.push_back(Address(0x8028, Numbers({0, 1})));
    contact.props.push_back(Address(0x8027, qvfix::PInt32(0, 0x8000)));
    contact.props.push_back(Address(0x8026, Numbers({0x8000, 0x8017})));
    contact.props.push_back(Address(0x8093, qvfix::PString(0, u"two@example.com")));
    contact.props.push_back(Address(0x8092, qvfix::PString(0, u"SMTP")));
    contact.props.push_back(Address(0x80A3, qvfix::PString(0, u"three@example.com")));
    contact.props.push_back(Address(0x80A2, qvfix::PString(0, u"SMTP")));
    contact.props.push_back(Address(0x80DE, qvfix::PTime(0, Ft(2000, 1, 1, 0))));
    contact.props.push_back(qvfix::PTime(0x3A41, Ft(2005, 9, 2, 22)));
    contacts.messages.push_back(contact);
    contacts.messages.push_back(
        qvfix::DistList(u"Team", {{u"Ann Lee", u"ann@example.com"}, {u"Bob", u"bob@example.org"}}));
    auto crew = qvfix::DistList(u"Crew", {{u"Cy", u"cy@example.com"}, {u"Dee", u"dee@example.org"}});
    crew.body = u"Notes";
    contacts.messages.push_back(crew);
    return m;
}

using Host = qvw::QuietSaveHost;

struct ContactShape {
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;
};

class SavedContactValues : public ::testing::TestWithParam<qvfix::Layout> {
protected:
    void SetUp() override {
        if (!HavePythonReaders() || std::system("/usr/bin/python3 -c 'import olefile' >/dev/null 2>&1") != 0 ||
            std::system("command -v msgconvert >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "python3 with vobject, icalendar and olefile, or msgconvert not available";
    }
};

// Every form in every zone: the same e-mails, days and members (after a list's own notes),
// and msgconvert has nothing to say about the .msg files.
TEST_P(SavedContactValues, EveryFormInEveryZoneHasTheStoredValues) {
    const qvfix::Layout layout = GetParam();
    qvtest::BuiltScan s(layout);
    ASSERT_TRUE(s.Scan(ContactsModel(), ContactShape{layout, qvfix::Encoding::Permute, 0}));
    const std::int64_t llFolder = s.e.FindNodeNumber(s.file.map.folderNids.at(0)).value_or(-1);
    const std::string kCard = "Cy Young emails=one@example.com,two@example.com,three@example.com "
                              "bday=2000-01-01 anniversary=2005-09-02";
    const std::string kTeam = "Team text=Ann Lee <ann@example.com>|Bob <bob@example.org>";
    const std::string kCrew = "Crew text=Notes||Cy <cy@example.com>|Dee <dee@example.org>";
    const std::string want = "eml " + kCrew + "\neml " + kCrew + "\neml " + kCard + "\neml " + kTeam + "\neml " +
                             kTeam + "\nmbox " + kCrew + "\nmbox " + kCard + "\nmbox " + kTeam +
                             "\nmsg Crew emails=,, bday= anniversary= "
                             "members=Cy <cy@example.com>|Dee <dee@example.org> ids=2"
                             "\nmsg " + kCard + " members= ids=0\nmsg Team emails=,, bday= anniversary= "
                             "members=Ann Lee <ann@example.com>|Bob <bob@example.org> ids=2\nvcf " + kCard + "\n";
    for (const char* tz : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        SCOPED_TRACE(tz);
        TzScope zone(tz);
        TempDir out;
        s.e.m_pathWorkFolder = out.Path();
        Host host;
        std::vector<std::string> roots;
        for (const auto& [format, bAllAsEml] : {std::pair{save::Format::Eml, false}, std::pair{save::Format::Eml, true},
                                                std::pair{save::Format::Mbox, false}, std::pair{save::Format::Msg, false}}) {
            save::SaveRequest req;
            req.format = format;
            req.bAllAsEml = bAllAsEml;
            req.outputParent = out.Path() / std::to_string(roots.size());
            fs::create_directories(req.outputParent);
            req.strMailboxName = u"box.ost";
            req.strTimeText = "t";
            save::SaveFolder folder;
            folder.path.push_back({llFolder, u"Contacts"});
            folder.llNode = llFolder;
            req.folders.push_back(folder);
            const save::SaveResult r = save::RunSave(s.e, req, host);
            EXPECT_EQ(r.cSaved, 3);
            roots.push_back(r.outputFolder.string());
        }
        const PyResult r = RunPython(
            out.Path(), ReadAll(fs::path(QV_SOURCE_DIR) / "tests/writers/save/contact_values_check.py"), roots, tz);
        EXPECT_EQ(r.nExit, 0) << r.strOutput;
        EXPECT_EQ(r.strOutput, want);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SavedContactValues, ::testing::Values(qvfix::Layout::Unicode512, qvfix::Layout::Ansi),
                         [](const auto& info) { return info.param == qvfix::Layout::Ansi ? "Ansi" : "Unicode"; });

}  // namespace
