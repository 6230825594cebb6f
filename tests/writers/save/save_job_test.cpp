// The save job on files of the test-file builder: the output tree equals the listings of
// the saved folders in every format, each file read back by an independent reader;
// names from the mailbox cleaned and kept apart; a planted link, Stop midway, a full
// disk (a file-size limit in a child process) and date ranges under a pinned zone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/item_readable.h"
#include "writers/save/folder_items.h"
#include "writers/save/item_encoder.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/save/save_test_util.h"
#include "tests/writers/writer_test_util.h"
#include "writers/mbox/mbox_writer.h"
#include "writers/save/save_job.h"
#include "writers/save/save_names.h"

namespace {

using namespace qvw;
using qv::PstClass;
namespace save = qv::save;
namespace fs = std::filesystem;
namespace text = qv::text;

struct Mailbox : BuiltMailbox {
    // damage, when given, changes the built bytes before they are written.
    bool Open(const qvfix::Model& m, const std::function<void(qvfix::BuiltFile&)>& damage = {}) {
        file = qvfix::Build(m, {});
        if (damage) damage(file);
        return OpenBuilt();
    }
    std::int64_t Node(std::size_t iFolder) { return e.FindNodeNumber(file.map.folderNids.at(iFolder)).value_or(-1); }
    // A folder of the model (index in model order) with its path of names.
    save::SaveFolder Folder(std::vector<std::pair<std::size_t, std::u16string>> steps) {
        save::SaveFolder f;
        for (auto& [i, name] : steps) f.path.push_back({Node(i), name});
        f.llNode = f.path.back().llKey;
        return f;
    }
};

// Records the log; stops the job once cStopAfter items were saved: the status line names
// each ("[i / n]"), after the line a folder starts with ("[0 / n]"), which names none.
struct JobHost : save::ISaveHost {
    std::int64_t cStopAfter = -1;
    std::int64_t cStatus = 0;
    std::vector<std::u16string> log;
    bool IsProcessRunning() override { return cStopAfter < 0 || cStatus < cStopAfter; }
    void Status(const std::u16string& s) override {
        if (s.find(u"[0 / ") == std::u16string::npos) ++cStatus;
    }
    void Log(const std::u16string& line) override { log.push_back(line); }
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
};

struct Checked {
    int nExit = -1;
    std::map<std::string, std::pair<std::string, std::string>> files;  // path -> kind, detail
};

Checked CheckTree(const fs::path& work, const fs::path& root) {
    Checked c;
    const PyResult r = RunPython(work, ReadAll(fs::path(QV_SOURCE_DIR) / "tests/writers/save/save_check.py"),
                                 {root.string()});
    c.nExit = r.nExit;
    std::size_t i = 0;
    while (i < r.strOutput.size()) {
        std::size_t end = r.strOutput.find('\n', i);
        if (end == std::string::npos) end = r.strOutput.size();
        const std::string line = r.strOutput.substr(i, end - i);
        const auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        if (t1 != std::string::npos && t2 != std::string::npos)
            c.files[line.substr(0, t1)] = {line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
        i = end + 1;
    }
    return c;
}

save::SaveRequest Request(save::Format f, const fs::path& out) {
    save::SaveRequest r;
    r.format = f;
    r.outputParent = out;
    r.strMailboxName = u"box.ost";
    r.strTimeText = "2026-01-02 03-04-05";
    return r;
}

class SaveJob : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HavePythonReaders()) GTEST_SKIP() << "python3 with vobject and icalendar not available";
    }
};

// Inbox (mails, one with a "From " body line and an attachment), Inbox/Sub, Contacts,
// Calendar. Model order of folders: 0 Inbox, 1 Sub, 2 Contacts, 3 Calendar.
qvfix::Model TreeModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto a = qvfix::Mail(u"First", u"Hello\r\nFrom here on it is quoted\r\n>From too\r\n");
    a.senderName = u"Ann";
    a.senderEmail = u"ann@example.com";
    a.deliveryTime = Ft(2024, 3, 1);
    a.attachments.push_back({u"note.txt", {'h', 'i'}, nullptr, u"text/plain", u"", {}});
    inbox.messages.push_back(a);
    auto b = qvfix::Mail(u"Second", u"Body two");
    b.deliveryTime = Ft(2024, 3, 2);
    inbox.messages.push_back(b);
    auto& sub = inbox.AddFolder(u"Sub");
    auto c = qvfix::Mail(u"Nested", u"Deep down");
    c.deliveryTime = Ft(2024, 3, 3);
    sub.messages.push_back(c);
    auto& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo ci;
    ci.displayName = u"Bob Jones";
    ci.givenName = u"Bob";
    ci.surname = u"Jones";
    contacts.messages.push_back(qvfix::Contact(ci));
    auto& cal = m.AddFolder(u"Calendar", u"IPF.Appointment");
    qvfix::AppointmentInfo ai;
    ai.subject = u"Meeting";
    ai.start = Ft(2024, 3, 4, 9);
    ai.end = Ft(2024, 3, 4, 10);
    cal.messages.push_back(qvfix::Appointment(ai));
    return m;
}

std::vector<save::SaveFolder> TreeFolders(Mailbox& box) {
    const std::u16string top = u"Top of Personal Folders";
    return {box.Folder({{0, u"Inbox"}}), box.Folder({{0, u"Inbox"}, {1, u"Sub"}}),
            box.Folder({{2, u"Contacts"}}), box.Folder({{3, u"Calendar"}})};
}

TEST_F(SaveJob, FilesEqualTheListingsInEveryFormat) {
    Mailbox box;
    ASSERT_TRUE(box.Open(TreeModel()));
    // The listing rule picks what a folder shows; the save must hold exactly those rows.
    ASSERT_EQ(save::ListFolderItems(box.e, box.Node(0), {}).size(), 2u);

    TempDir out;
    JobHost host;
    save::SaveRequest req = Request(save::Format::Eml, out.Path());
    req.folders = TreeFolders(box);
    req.bAttachmentsAsFiles = true;
    const save::SaveResult r = save::RunSave(box.e, req, host);
    EXPECT_EQ(r.cSaved, 5);
    EXPECT_EQ(r.cFailed, 0);
    EXPECT_EQ(r.outputFolder.filename().string(), "box.ost recovered 2026-01-02 03-04-05");
    EXPECT_EQ(text::ToUtf8(r.strEndText).rfind("Saving completed. 5 items saved", 0), 0u) << text::ToUtf8(r.strEndText);
    const Checked c = CheckTree(out.Path(), r.outputFolder);
    EXPECT_EQ(c.nExit, 0);
    using P = std::pair<std::string, std::string>;
    const std::map<std::string, P> expected = {
        {"Inbox/1 Second.eml", {"eml", "Second"}},
        {"Inbox/2 First.eml", {"eml", "First"}},
        {"Inbox/2 First attachments/note.txt", {"other", "2"}},
        {"Inbox/Sub/1 Nested.eml", {"eml", "Nested"}},
        {"Contacts/1 Bob Jones.vcf", {"vcf", "Bob Jones"}},
        {"Calendar/1 Meeting.ics", {"ics", "Meeting"}},
    };
    EXPECT_EQ(c.files, expected);

    // MBOX: one file per folder beside its sub-folders; each message equals its .eml.
    JobHost host2;
    req.format = save::Format::Mbox;
    req.bAttachmentsAsFiles = false;
    const save::SaveResult rm = save::RunSave(box.e, req, host2);
    EXPECT_EQ(rm.cSaved, 5);
    EXPECT_EQ(rm.outputFolder.filename().string(), "box.ost recovered 2026-01-02 03-04-05 (2)");
    const Checked cm = CheckTree(out.Path(), rm.outputFolder);
    EXPECT_EQ(cm.nExit, 0);
    const std::map<std::string, P> expectedMbox = {
        {"Inbox.mbox", {"mbox", "2\tSecond\tFirst"}},
        {"Inbox/Sub.mbox", {"mbox", "1\tNested"}},
        {"Contacts.mbox", {"mbox", "1\tBob Jones"}},
        {"Calendar.mbox", {"mbox", "1\tMeeting"}},
    };
    EXPECT_EQ(cm.files, expectedMbox);
    const std::string mbox = ReadAll(rm.outputFolder / "Inbox.mbox");
    EXPECT_NE(mbox.find("\n>From here on it is quoted\n>>From too\n"), std::string::npos);
    EXPECT_NE(mbox.find("\n\nFrom ann@example.com Fri Mar  1 12:00:00 2024\n"), std::string::npos);
    // Python's mailbox module reads back the stored message; unquoted it is the .eml.
    const PyResult same = RunPython(out.Path(), R"PY(
import mailbox, re, sys
box = mailbox.mbox(sys.argv[1], create=False)
msgs = [box.get_bytes(k) for k in box.keys()]
emls = [open(p, 'rb').read().replace(b'\r\n', b'\n') for p in sys.argv[2:]]
for m, e in zip(msgs, emls):
    m = re.sub(rb'(?m)^>(>*From )', rb'\1', m)
    if m.rstrip(b'\n') != e.rstrip(b'\n'):
        print('differs'); sys.exit(1)
print(len(msgs))
)PY", {(rm.outputFolder / "Inbox.mbox").string(), (r.outputFolder / "Inbox/1 Second.eml").string(),
       (r.outputFolder / "Inbox/2 First.eml").string()});
    EXPECT_EQ(same.strOutput, "2\n");

    // MSG: one compound file per item, contacts and appointments too.
    JobHost hostMsg;
    req.format = save::Format::Msg;
    const save::SaveResult rs = save::RunSave(box.e, req, hostMsg);
    EXPECT_EQ(rs.cSaved, 5);
    const Checked cs = CheckTree(out.Path(), rs.outputFolder);
    EXPECT_EQ(cs.nExit, 0);
    const std::map<std::string, P> expectedMsg = {
        {"Inbox/1 Second.msg", {"msg", "Second"}},
        {"Inbox/2 First.msg", {"msg", "First"}},
        {"Inbox/Sub/1 Nested.msg", {"msg", "Nested"}},
        {"Contacts/1 Bob Jones.msg", {"msg", "Bob Jones"}},
        {"Calendar/1 Meeting.msg", {"msg", "Meeting"}},
    };
    EXPECT_EQ(cs.files, expectedMsg);
    JobHost hostMsg2;
    const save::SaveResult rs2 = save::RunSave(box.e, req, hostMsg2);
    EXPECT_EQ(ReadAll(rs2.outputFolder / "Inbox/2 First.msg"), ReadAll(rs.outputFolder / "Inbox/2 First.msg"));

    // The same request gives the same bytes: MIME boundaries do not vary between runs.
    JobHost host3;
    req.format = save::Format::Eml;
    const save::SaveResult again = save::RunSave(box.e, req, host3);
    EXPECT_EQ(ReadAll(again.outputFolder / "Inbox/2 First.eml"), ReadAll(r.outputFolder / "Inbox/2 First.eml"));
}

TEST_F(SaveJob, NamesFromTheMailboxAreCleanedAndKeptApart) {
    qvfix::Model m;
    const std::u16string longSubject(300, u'\u00e9');
    // Listed in the reverse of the order added: numbered 1 for the last.
    qvfix::Folder f1{u"a/b", u"IPF.Note", {}, {}, {}};
    for (const std::u16string s : {u"same", u"same", u"tab\there\x01", u"", longSubject.c_str(), u".hidden",
                                   u"a/b", u"../../x"})
        f1.messages.push_back(qvfix::Mail(s, u"x"));
    m.folders.push_back(f1);
    m.AddFolder(u"a_b");
    m.AddFolder(u"..");
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    TempDir out;
    JobHost host;
    save::SaveRequest req = Request(save::Format::Eml, out.Path());
    req.folders = {box.Folder({{0, u"a/b"}}), box.Folder({{1, u"a_b"}}), box.Folder({{2, u".."}})};
    const save::SaveResult r = save::RunSave(box.e, req, host);
    EXPECT_EQ(r.cSaved, 8);
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(r.outputFolder))
        names.insert(fs::relative(entry.path(), r.outputFolder).string());
    const std::string cut = save::CutUtf8(text::ToUtf8(longSubject), save::kMaxNameBytes - 24);
    // Every name stays inside the output folder, none hidden, none over 255 bytes.
    for (const std::string& n : names) {
        for (const auto& part : fs::path(n)) {
            EXPECT_NE(part.string().front(), '.') << n;
            EXPECT_LE(part.string().size(), 255u) << n;
            EXPECT_EQ(part.string().find_first_of(std::string("\\\t\x01", 3)), std::string::npos) << n;
        }
    }
    EXPECT_TRUE(names.count("a_b") && names.count("a_b (2)") && names.count("__")) << ::testing::PrintToString(names);
    EXPECT_TRUE(names.count("a_b/1 ______x.eml"));
    EXPECT_TRUE(names.count("a_b/2 a_b.eml"));
    EXPECT_TRUE(names.count("a_b/3 _hidden.eml"));
    EXPECT_TRUE(names.count("a_b/4 " + cut + ".eml")) << cut.size();
    EXPECT_TRUE(names.count("a_b/5.eml"));
    EXPECT_TRUE(names.count("a_b/6 tabhere.eml"));
    EXPECT_TRUE(names.count("a_b/7 same.eml") && names.count("a_b/8 same.eml"));
    EXPECT_EQ(CheckTree(out.Path(), r.outputFolder).nExit, 0);
}

// A folder lets go of its item names once its items are in place; a sub-folder saved
// later under the name of one of those files still gets the next free name, and the
// file stays as it was.
TEST_F(SaveJob, ASubFolderNamedAsAnItemFileTakesTheNextFreeName) {
    qvfix::Model m;
    auto& a = m.AddFolder(u"A");
    a.messages.push_back(qvfix::Mail(u"x", u"body of x"));
    a.AddFolder(u"1 x.eml").messages.push_back(qvfix::Mail(u"y", u"body of y"));
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    TempDir out;
    JobHost host;
    save::SaveRequest req = Request(save::Format::Eml, out.Path());
    req.folders = {box.Folder({{0, u"A"}}), box.Folder({{0, u"A"}, {1, u"1 x.eml"}})};
    const save::SaveResult r = save::RunSave(box.e, req, host);
    EXPECT_EQ(r.cSaved, 2);
    EXPECT_TRUE(fs::is_regular_file(r.outputFolder / "A" / "1 x.eml"));
    EXPECT_TRUE(fs::is_regular_file(r.outputFolder / "A" / "1 x.eml (2)" / "1 y.eml"));
    EXPECT_EQ(CheckTree(out.Path(), r.outputFolder).nExit, 0);
}

// Folders of one name side by side are told apart alike in every form, also where MBOX
// makes no folder for one of them (its mail is a file beside it) and one has no items.
TEST_F(SaveJob, FoldersOfOneNameAreToldApartAlikeInEveryForm) {
    qvfix::Model m;
    m.AddFolder(u"Top").messages.push_back(qvfix::Mail(u"a", u"body of a"));
    m.AddFolder(u"Top").AddFolder(u"In").messages.push_back(qvfix::Mail(u"b", u"body of b"));
    m.AddFolder(u"Top").messages.push_back(qvfix::Mail(u"c", u"body of c"));
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    const struct {
        save::Format format;
        std::set<std::string> files;
    } kCases[] = {
        {save::Format::Eml, {"Top/1 a.eml", "Top (2)/In/1 b.eml", "Top (3)/1 c.eml"}},
        {save::Format::Msg, {"Top/1 a.msg", "Top (2)/In/1 b.msg", "Top (3)/1 c.msg"}},
        {save::Format::Mbox, {"Top.mbox", "Top (2)/In.mbox", "Top (3).mbox"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(save::FormatName(c.format));
        TempDir out;
        JobHost host;
        save::SaveRequest req = Request(c.format, out.Path());
        req.folders = {box.Folder({{0, u"Top"}}), box.Folder({{1, u"Top"}}), box.Folder({{1, u"Top"}, {2, u"In"}}),
                       box.Folder({{3, u"Top"}})};
        const save::SaveResult r = save::RunSave(box.e, req, host);
        EXPECT_EQ(r.cSaved, 3);
        std::set<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(r.outputFolder))
            if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), r.outputFolder).string());
        EXPECT_EQ(files, c.files);
    }
}

TEST_F(SaveJob, APlantedLinkIsNotFollowed) {
    Mailbox box;
    ASSERT_TRUE(box.Open(TreeModel()));
    TempDir out, elsewhere;
    fs::create_directory_symlink(elsewhere.Path(), out.Path() / "box.ost recovered 2026-01-02 03-04-05");
    JobHost host;
    save::SaveRequest req = Request(save::Format::Eml, out.Path());
    req.folders = TreeFolders(box);
    const save::SaveResult r = save::RunSave(box.e, req, host);
    EXPECT_EQ(r.cSaved, 5);
    EXPECT_EQ(r.outputFolder.filename().string(), "box.ost recovered 2026-01-02 03-04-05 (2)");
    EXPECT_TRUE(fs::is_empty(elsewhere.Path()));
}

// Every file under root, by its path below root: its bytes.
std::map<std::string, std::string> TreeBytes(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadAll(entry.path());
    return files;
}

// The tree model with a folder "Bulk" (model index 4) of 150 mails, some with an attachment.
qvfix::Model BulkModel() {
    qvfix::Model m = TreeModel();
    auto& bulk = m.AddFolder(u"Bulk");
    for (int i = 0; i < 150; ++i) {
        auto mail = qvfix::Mail(u"Bulk " + text::FromUtf8(std::to_string(i % 40)), u"Body of item\r\nFrom line\r\n");
        mail.deliveryTime = Ft(2024, 3, 1 + i % 20);
        if (i % 7 == 0) mail.attachments.push_back({u"a.txt", {'x', static_cast<std::uint8_t>(i)}, nullptr, u"text/plain", u"", {}});
        if (i % 11 == 0) {
            // An embedded mail with an attachment of its own: saved as a multipart .eml, whose
            // boundaries must not depend on the thread or on what was saved before.
            auto inner = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner", u"inner text"));
            inner->attachments.push_back({u"in.txt", qvfix::Bytes(50, 'y'), nullptr, u"text/plain", u"", {}});
            mail.attachments.push_back({u"inner.eml", {}, inner, u"", u"", {}});
        }
        bulk.messages.push_back(mail);
    }
    return m;
}

// Items are read and encoded on several threads: names, bytes, mbox order and the
// attachment folders (embedded items as .eml too) are those of one thread.
TEST(SaveJobThreads, AnyNumberOfThreadsWritesTheSameTree) {
    Mailbox box;
    ASSERT_TRUE(box.Open(BulkModel()));
    std::vector<save::SaveFolder> folders = TreeFolders(box);
    folders.push_back(box.Folder({{4, u"Bulk"}}));
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        SCOPED_TRACE(static_cast<int>(f));
        std::map<std::string, std::string> first;
        for (unsigned nThreads : {1u, 4u, 7u}) {
            SCOPED_TRACE(nThreads);
            TempDir out;
            JobHost host;
            save::SaveRequest req = Request(f, out.Path());
            req.folders = folders;
            req.bAttachmentsAsFiles = true;
            req.ftFrom = Ft(2024, 3, 2, 0);  // some items outside the range
            req.nThreads = nThreads;
            const save::SaveResult r = save::RunSave(box.e, req, host);
            EXPECT_FALSE(r.bStopped);
            EXPECT_GT(r.cSaved, 100);
            EXPECT_GT(r.cOutsideRange, 0);
            const std::map<std::string, std::string> files = TreeBytes(r.outputFolder);
            if (nThreads == 1) first = files;
            else EXPECT_TRUE(files == first) << files.size() << " files against " << first.size();
        }
    }
}

// While items are written the status line says the save, not the listing, from a folder's
// first moment, and the bar counts the items the reading threads have written ahead of
// those saved in order: with the saving held before its first item until every item of
// the folder lies written under its temporary name, the bar has moved before the first
// item is named, and the status line then names each in turn.
TEST(SaveJobProgress, TheStatusSaysTheSaveAndTheBarCountsItemsWritten) {
    struct HoldingHost : save::ISaveHost {
        fs::path out;
        std::size_t cItems = 0;
        bool bHold = false;
        std::vector<std::string> events;
        std::size_t Written() const {
            std::size_t n = 0;
            for (const auto& entry : fs::recursive_directory_iterator(out))
                if (entry.path().filename().string().rfind(".qvsave-", 0) == 0) ++n;
            return n;
        }
        bool IsProcessRunning() override {
            if (bHold) {
                // Until the event: every item written, the saving thread still before the first.
                bHold = false;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (Written() < cItems && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                events.push_back("written " + std::to_string(Written()));
            }
            return true;
        }
        void Status(const std::u16string& s) override {
            events.push_back("status " + text::ToUtf8(s));
            if (s.find(u"[0 / ") != std::u16string::npos) bHold = true;
        }
        void Log(const std::u16string&) override {}
        void SetProgressRange(std::int64_t lower, std::int64_t upper) override {
            events.push_back("range " + std::to_string(lower) + " " + std::to_string(upper));
        }
        void SetProgressPos(std::int64_t pos) override { events.push_back("pos " + std::to_string(pos)); }
    };
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 6; ++i)
        inbox.messages.push_back(qvfix::Mail(u"Mail " + text::FromUtf8(std::to_string(i)), u"Body"));
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    TempDir out;
    HoldingHost host;
    host.out = out.Path();
    host.cItems = 6;
    save::SaveRequest req = Request(save::Format::Eml, out.Path());
    req.folders = {box.Folder({{0, u"Inbox"}})};
    req.nThreads = 4;
    const save::SaveResult r = save::RunSave(box.e, req, host);
    ASSERT_EQ(r.cSaved, 6);
    const std::vector<std::string>& ev = host.events;
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev[0], "range 0 6");
    EXPECT_EQ(ev[1], "status Saving Inbox [0 / 6]");
    // Six items lie written on four threads: a thread starts its next item only once it
    // is done with the one before, so at least two are done. The bar shows them before the
    // first item is named, and ends full.
    const auto first = std::find(ev.begin(), ev.end(), "status Saving Inbox [1 / 6]");
    EXPECT_NE(std::find(ev.begin(), first, "written 6"), first) << ::testing::PrintToString(ev);
    std::int64_t llAhead = 0;
    for (auto it = ev.begin(); it != first; ++it)
        if (it->rfind("pos ", 0) == 0) llAhead = std::stoll(it->substr(4));
    EXPECT_GE(llAhead, 2) << ::testing::PrintToString(ev);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), "pos 6"), 1) << ::testing::PrintToString(ev);
    std::vector<std::string> named;
    for (const std::string& e : ev)
        if (e.rfind("status ", 0) == 0) named.push_back(e);
    EXPECT_EQ(named, (std::vector<std::string>{"status Saving Inbox [0 / 6]", "status Saving Inbox [1 / 6]",
                                               "status Saving Inbox [2 / 6]", "status Saving Inbox [3 / 6]",
                                               "status Saving Inbox [4 / 6]", "status Saving Inbox [5 / 6]",
                                               "status Saving Inbox [6 / 6]"}));
}

// The progress shows the whole save: one range, the items of every folder together
// (given Deep items too), positions that only go up and reach the end once; a stop leaves
// the bar short of it.
TEST(SaveJobProgress, OneRangeForTheWholeJob) {
    struct ProgressHost : JobHost {
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        std::vector<std::int64_t> positions;
        void SetProgressRange(std::int64_t lower, std::int64_t upper) override { ranges.push_back({lower, upper}); }
        void SetProgressPos(std::int64_t pos) override { positions.push_back(pos); }
    };
    Mailbox box;
    ASSERT_TRUE(box.Open(BulkModel()));
    std::vector<save::SaveFolder> folders = TreeFolders(box);
    folders.push_back(box.Folder({{4, u"Bulk"}}));
    save::SaveFolder given;  // rows given as the Deep list gives them
    given.path.push_back({-2, u"Lost & Found"});
    given.items = std::vector<save::SaveItem>{{1, -1, 1 << 20, u"not in the result"}};
    folders.push_back(given);
    for (std::int64_t cStopAfter : {std::int64_t(-1), std::int64_t(40)}) {
        SCOPED_TRACE(cStopAfter);
        TempDir out;
        ProgressHost host;
        host.cStopAfter = cStopAfter;
        save::SaveRequest req = Request(save::Format::Eml, out.Path());
        req.folders = folders;
        const save::SaveResult r = save::RunSave(box.e, req, host);
        ASSERT_EQ(host.ranges.size(), 1u);
        const std::int64_t total = host.ranges[0].second;
        EXPECT_EQ(host.ranges[0].first, 0);
        ASSERT_FALSE(host.positions.empty());
        EXPECT_TRUE(std::is_sorted(host.positions.begin(), host.positions.end()));
        EXPECT_EQ(std::adjacent_find(host.positions.begin(), host.positions.end()), host.positions.end());
        if (cStopAfter < 0) {
            EXPECT_FALSE(r.bStopped);
            EXPECT_EQ(total, r.cSaved + r.cFailed);
            EXPECT_GT(r.cSaved, 100);
            EXPECT_EQ(r.cFailed, 1);  // the given row is not in the scan result
            EXPECT_EQ(host.positions.back(), total);
        } else {
            EXPECT_TRUE(r.bStopped);
            EXPECT_LT(host.positions.back(), total);
        }
    }
}

// The threads read and write ahead of the items named and published: a stop keeps exactly
// the items taken before it, each as the whole run writes it (an mbox holds the first
// messages of the whole run's), and removes what was written ahead, temporary names and
// attachments included.
TEST(SaveJobThreads, AStopKeepsTheItemsTakenAndNoTemporaryFile) {
    Mailbox box;
    ASSERT_TRUE(box.Open(BulkModel()));
    std::vector<save::SaveFolder> folders = TreeFolders(box);
    folders.push_back(box.Folder({{4, u"Bulk"}}));
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        SCOPED_TRACE(static_cast<int>(f));
        std::map<std::string, std::string> whole;
        for (std::int64_t cStopAfter : {-1, 7, 60}) {
            SCOPED_TRACE(cStopAfter);
            TempDir out;
            JobHost host;
            host.cStopAfter = cStopAfter;
            save::SaveRequest req = Request(f, out.Path());
            req.folders = folders;
            req.bAttachmentsAsFiles = true;
            req.nThreads = 4;
            const save::SaveResult r = save::RunSave(box.e, req, host);
            const std::map<std::string, std::string> files = TreeBytes(r.outputFolder);
            for (const auto& entry : fs::recursive_directory_iterator(out.Path()))
                EXPECT_NE(entry.path().filename().string().rfind(".qv", 0), 0u) << "left behind: " << entry.path();
            if (cStopAfter < 0) {
                whole = files;
                continue;
            }
            EXPECT_TRUE(r.bStopped);
            EXPECT_EQ(r.cSaved, cStopAfter);
            std::int64_t cMessages = 0;
            for (const auto& [path, bytes] : files) {
                ASSERT_TRUE(whole.count(path)) << path;
                if (f == save::Format::Mbox) {
                    EXPECT_EQ(whole.at(path).compare(0, bytes.size(), bytes), 0) << path;
                    for (std::size_t at = 0; (at = bytes.find("From ", at)) != std::string::npos; at += 5)
                        if (at == 0 || bytes.compare(at - 2, 2, "\n\n") == 0) ++cMessages;
                } else {
                    EXPECT_EQ(whole.at(path), bytes) << path;
                    if (path.find(" attachments/") == std::string::npos) ++cMessages;
                }
            }
            EXPECT_EQ(cMessages, cStopAfter);
        }
    }
}

TEST_F(SaveJob, StopMidwayLeavesWholeFilesAndTrueCounts) {
    Mailbox box;
    ASSERT_TRUE(box.Open(TreeModel()));
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        TempDir out;
        JobHost host;
        host.cStopAfter = 3;  // the fourth item is never begun
        save::SaveRequest req = Request(f, out.Path());
        req.folders = TreeFolders(box);
        const save::SaveResult r = save::RunSave(box.e, req, host);
        EXPECT_TRUE(r.bStopped);
        EXPECT_EQ(r.cSaved, 3);
        EXPECT_EQ(text::ToUtf8(r.strEndText).rfind("Saving stopped. 3 items saved", 0), 0u);
        // The listed items it never came to are counted after that text: 5 listed, 3 saved.
        EXPECT_EQ(r.cNotReached, 2);
        const std::string end = text::ToUtf8(r.strEndText);
        EXPECT_TRUE(end.ends_with(" in " + r.outputFolder.string() +
                                  ". 2 of the 5 listed items not saved: the save stopped before them."))
            << end;
        const Checked c = CheckTree(out.Path(), r.outputFolder);
        EXPECT_EQ(c.nExit, 0);
        std::size_t cMessages = 0;
        for (const auto& [path, kd] : c.files)
            cMessages += kd.first == "mbox" ? std::stoul(kd.second) : 1;
        EXPECT_EQ(cMessages, 3u) << ::testing::PrintToString(c.files);
    }
}

// A stop that cuts a long value's read short (an attachment of a thousand blocks) leaves the
// item unwritten, whatever the host answers when the item is taken: the save says it was
// stopped, counts the item among those it never came to, and names no damaged part.
TEST(SaveJobStop, AReadCutByAStopIsNeitherWrittenNorNamedDamaged) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto first = qvfix::Mail(u"First", u"Short body");
    first.deliveryTime = Ft(2024, 3, 1);
    inbox.messages.push_back(first);
    auto big = qvfix::Mail(u"Long", u"Body before a long attachment");
    big.deliveryTime = Ft(2024, 3, 2);
    qvfix::Attachment a;
    a.fileName = u"file.bin";
    a.data.resize(std::size_t{8} << 20);
    for (std::size_t i = 0; i < a.data.size(); ++i) a.data[i] = static_cast<std::uint8_t>(i * 7 + i / 4093);
    big.attachments.push_back(a);
    inbox.messages.push_back(big);
    inbox.messages.push_back(qvfix::Mail(u"Third", u"After it"));
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        for (int nThreads : {1, 3}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(f)) + " threads " + std::to_string(nThreads));
            TempDir out;
            JobHost host;  // runs on: only the engine hears the stop, from the first block on
            save::SaveRequest req = Request(f, out.Path());
            req.folders = {box.Folder({{0, u"Inbox"}})};
            req.bAttachmentsAsFiles = true;
            req.nThreads = nThreads;
            box.services.Stop();
            const save::SaveResult r = save::RunSave(box.e, req, host);
            box.services.Start();
            EXPECT_TRUE(r.bStopped);
            EXPECT_EQ(r.cSaved, 1);
            EXPECT_EQ(r.cFailed, 0);
            EXPECT_EQ(r.cDamaged, 0);
            EXPECT_EQ(r.cNotReached, 2);
            const std::string end = text::ToUtf8(r.strEndText);
            EXPECT_EQ(end.rfind("Saving stopped. 1 item saved", 0), 0u) << end;
            for (const std::u16string& line : host.log)
                EXPECT_EQ(line.find(u"damaged"), std::u16string::npos) << text::ToUtf8(line);
            // Only the first item, whole: no file of the cut one, nor of its attachment.
            const std::map<std::string, std::string> files = TreeBytes(r.outputFolder);
            ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files.size());
            const auto& [path, bytes] = *files.begin();
            EXPECT_EQ(path.find("Long"), std::string::npos) << path;
            EXPECT_EQ(bytes.find("Body before a long attachment"), std::string::npos) << path;
            EXPECT_LT(bytes.size(), std::size_t{1} << 20) << path;
        }
        // The item alone, as the item list saves it: not written, and said stopped.
        TempDir out;
        save::SaveItem item;
        item.llNumber = 2;
        item.llNode = box.e.FindNodeNumber(box.file.map.messageNids.at(1)).value_or(-1);
        const fs::path target = out.Path() / "long.file";
        std::string damaged;
        box.services.Stop();
        const std::u16string reason = save::SaveOneItem(box.e, item, f, target, false, &damaged);
        box.services.Start();
        EXPECT_EQ(text::ToUtf8(reason), "the save was stopped");
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(damaged, "");
    }
}

// A large body is read from the file by a save in EML and MBOX while the item is written:
// a stop heard on the way leaves no file of the item, says it stopped and names no damage,
// as for an item whose body is held.
TEST(SaveJobStop, ALargeBodyCutByAStopIsNeitherWrittenNorNamedDamaged) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(qvfix::Mail(u"First", u"Short body"));
    std::u16string body;
    // More blocks than a value reads before it hears a stop.
    while (body.size() < (std::size_t{3} << 20)) body += u"A long body's line of text\r\n";
    inbox.messages.push_back(qvfix::Mail(u"Long", body));
    inbox.messages.push_back(qvfix::Mail(u"Third", u"After it"));
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    for (save::Format f : {save::Format::Eml, save::Format::Mbox}) {
        SCOPED_TRACE(static_cast<int>(f));
        TempDir out;
        JobHost host;
        save::SaveRequest req = Request(f, out.Path());
        req.folders = {box.Folder({{0, u"Inbox"}})};
        box.services.Stop();
        const save::SaveResult r = save::RunSave(box.e, req, host);
        box.services.Start();
        EXPECT_TRUE(r.bStopped);
        EXPECT_EQ(r.cSaved, 1);
        EXPECT_EQ(r.cFailed, 0);
        EXPECT_EQ(r.cDamaged, 0);
        for (const auto& [path, bytes] : TreeBytes(r.outputFolder))
            EXPECT_EQ(bytes.find("A long body's line"), std::string::npos) << path;

        save::SaveItem item;
        item.llNumber = 2;
        item.llNode = box.e.FindNodeNumber(box.file.map.messageNids.at(1)).value_or(-1);
        const fs::path target = out.Path() / "long.file";
        std::string damaged;
        box.services.Stop();
        EXPECT_EQ(text::ToUtf8(save::SaveOneItem(box.e, item, f, target, false, &damaged)), "the save was stopped");
        box.services.Start();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_EQ(damaged, "");
        // Not stopped, the item is written whole.
        EXPECT_EQ(text::ToUtf8(save::SaveOneItem(box.e, item, f, target, false, &damaged)), "");
        const std::string saved = ReadAll(target);
        EXPECT_NE(saved.find("A long body's line of text\r\nA long body's line"), std::string::npos);
        EXPECT_GT(saved.size(), body.size());
        EXPECT_EQ(damaged, "");
    }
}

// In a child process with a file-size limit: every write past it fails with EFBIG.
TEST_F(SaveJob, AFullDiskEndsTheJobAtOnce) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 6; ++i) {
        auto mail = qvfix::Mail(u"Mail " + text::FromUtf8(std::to_string(i)), std::u16string(3000, u'x'));
        inbox.messages.push_back(mail);
    }
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        TempDir out;
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // Room for about two and a half messages in the mbox; each .eml fits alone,
            // so for EML the limit is lowered once the first two are out.
            const rlim_t cb = f == save::Format::Mbox ? 12000u : 2000u;
            rlimit lim{cb, cb};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            JobHost host;
            save::SaveRequest req = Request(f, out.Path());
            req.folders = {box.Folder({{0, u"Inbox"}})};
            const save::SaveResult r = save::RunSave(box.e, req, host);
            ::_exit(r.bDiskFull ? static_cast<int>(r.cSaved) : 100);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        const int cSaved = WEXITSTATUS(status);
        ASSERT_LT(cSaved, 6) << "the job did not see the full disk";
        fs::path root;
        for (const auto& entry : fs::directory_iterator(out.Path())) root = entry.path();
        const Checked c = CheckTree(out.Path(), root);
        EXPECT_EQ(c.nExit, 0) << ::testing::PrintToString(c.files);
        std::size_t cMessages = 0;
        for (const auto& [path, kd] : c.files) {
            EXPECT_NE(path.find(".qvsave-"), 0u) << "a temporary file was left: " << path;
            cMessages += kd.first == "mbox" ? std::stoul(kd.second) : 1;
        }
        EXPECT_EQ(cMessages, static_cast<std::size_t>(cSaved));
        if (f == save::Format::Mbox) { EXPECT_GT(cSaved, 0); }
    }
}

TEST_F(SaveJob, DateRangesByDeliveryElseCreationTimeInTheLocalZone) {
    // Delivered 2024-03-09 23:30 UTC is 2024-03-10 00:30 in Berlin.
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto late = qvfix::Mail(u"late", u"x");
    late.deliveryTime = FileTimeOfUnix(UnixUtc(2024, 3, 9, 23, 30));
    inbox.messages.push_back(late);
    auto early = qvfix::Mail(u"early", u"x");
    early.deliveryTime = FileTimeOfUnix(UnixUtc(2024, 3, 8, 22, 59));  // 23:59 on the 8th in Berlin
    inbox.messages.push_back(early);
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    TzScope tz("Europe/Berlin");
    struct Case {
        int fromDay, toDay;  // March 2024, both days included; 0: open
        std::int64_t cSaved;
    } cases[] = {{10, 10, 1}, {9, 9, 0}, {8, 8, 1}, {0, 9, 1}, {10, 0, 1}, {0, 0, 2}};
    for (const Case& k : cases) {
        TempDir out;
        JobHost host;
        save::SaveRequest req = Request(save::Format::Eml, out.Path());
        req.folders = {box.Folder({{0, u"Inbox"}})};
        if (k.fromDay) req.ftFrom = save::LocalDayStart(2024, 3, k.fromDay);
        if (k.toDay) req.ftTo = save::LocalDayStart(2024, 3, k.toDay + 1);
        const save::SaveResult r = save::RunSave(box.e, req, host);
        EXPECT_EQ(r.cSaved, k.cSaved) << k.fromDay << ".." << k.toDay;
        EXPECT_EQ(r.cSaved + r.cOutsideRange, 2) << k.fromDay << ".." << k.toDay;
    }
}

// The save of the first folder of the model, "Inbox", into out.
save::SaveResult SaveInbox(Mailbox& box, save::Format f, const fs::path& out, JobHost& host) {
    save::SaveRequest req = Request(f, out);
    req.folders = {box.Folder({{0, u"Inbox"}})};
    return save::RunSave(box.e, req, host);
}

// Items whose body never came back (Deep mode cannot reach bodies kept outside the heap)
// are saved and counted; the store's configuration items are no mail and are left out.
TEST_F(SaveJob, MailWithoutBodyIsCountedAndSystemItemsLeftOut) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto html = qvfix::Mail(u"Html only", u"");
    html.html = "<p>text</p>";
    auto rtf = qvfix::Mail(u"Rtf only", u"");
    rtf.rtfCompressed = qvfix::CompressRtf("{\\rtf1 text}");
    auto settings = qvfix::Mail(u"Categories", u"");
    settings.messageClass = u"IPM.Configuration.CategoryList";
    auto lower = qvfix::Mail(u"Views", u"");
    lower.messageClass = u"ipm.configuration";
    auto alike = qvfix::Mail(u"Alike", u"");  // only named like one: a mail without body
    alike.messageClass = u"IPM.ConfigurationX";
    qvfix::ContactInfo ci;
    ci.displayName = u"Bob Jones";
    for (const auto& msg : {qvfix::Mail(u"Plain", u"text"), html, rtf, qvfix::Mail(u"Empty", u""), settings,
                            lower, alike, qvfix::Contact(ci)})
        inbox.messages.push_back(msg);
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        SCOPED_TRACE(save::FormatName(f));
        TempDir out;
        JobHost host;
        const save::SaveResult r = SaveInbox(box, f, out.Path(), host);
        EXPECT_EQ(r.cSaved, 6);
        EXPECT_EQ(r.cFailed, 0);
        EXPECT_EQ(r.cWithoutBody, 2);  // "Empty" and "Alike"
        EXPECT_EQ(r.cSystemItems, 2);
        const std::string end = text::ToUtf8(r.strEndText);
        EXPECT_EQ(end.rfind("Saving completed. 6 items saved, 2 of them without a body, "
                            "2 system items (IPM.Configuration) left out in ", 0), 0u) << end;
        EXPECT_EQ(host.log.back(), r.strEndText);
        // The log names each item left out, with its class, as it names those not saved.
        std::vector<std::string> leftOut;
        for (const std::u16string& line : host.log)
            if (text::ToUtf8(line).find("left out: a system item") != std::string::npos)
                leftOut.push_back(text::ToUtf8(line));
        // (The listing shows the last added first.)
        EXPECT_EQ(leftOut, (std::vector<std::string>{
                               "Item 3 \"Views\" of Inbox left out: a system item (ipm.configuration).",
                               "Item 4 \"Categories\" of Inbox left out: a system item (IPM.Configuration.CategoryList)."}));
        std::string all;
        for (const auto& [path, bytes] : TreeBytes(r.outputFolder)) all += path + "\n" + bytes;
        EXPECT_EQ(all.find("Categories"), std::string::npos);
        EXPECT_EQ(all.find("Views"), std::string::npos);
    }
}

// The blocks of a message's own heap and of its folder's contents table: with both zeroed
// nothing of a mail without subnodes reads.
void ZeroHeapAndContentsRow(qvfix::BuiltFile& f, std::uint64_t nid, bool bContentsTable) {
    const qvfix::NodeInfo* node = f.map.FindNode(nid);
    const qvfix::BlockInfo* heap = f.map.FindBlock(node->bidData);
    qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);
    if (!bContentsTable) return;
    const qvfix::BlockInfo* table = f.map.FindBlock(f.map.FindNode((node->nidParent & ~0x1Fu) | 0x0E)->bidData);
    qvfix::ZeroRange(f.bytes, table->offset, table->storedSize);
}

// Every item a folder lists is saved or counted as not saved with its reason: a mail of
// which nothing reads (its heap block and its folder's contents table zeroed) has no
// readable data. The folder's log line counts it, its own line says why, and the end text
// gives the reasons after the counts, in every format.
TEST_F(SaveJob, ListedItemsNotSavedAreCountedWithTheirReason) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (const char16_t* s : {u"One", u"Lost", u"Three"}) inbox.messages.push_back(qvfix::Mail(s, u"body"));
    Mailbox box;
    ASSERT_TRUE(box.Open(m, [](qvfix::BuiltFile& f) { ZeroHeapAndContentsRow(f, f.map.messageNids.at(1), true); }));
    ASSERT_EQ(save::ListFolderItems(box.e, box.Node(0), {}).size(), 3u);
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        SCOPED_TRACE(save::FormatName(f));
        TempDir out;
        JobHost host;
        const save::SaveResult r = SaveInbox(box, f, out.Path(), host);
        EXPECT_EQ(r.cSaved, 2);
        EXPECT_EQ(r.cFailed, 1);
        EXPECT_EQ(r.cNotSaved[static_cast<std::size_t>(save::NotSaved::NoReadableData)], 1);
        EXPECT_EQ(r.cDamaged, 0);
        const auto files = TreeBytes(r.outputFolder);
        EXPECT_EQ(files.size(), f == save::Format::Mbox ? 1u : 2u);
        const std::string end = text::ToUtf8(r.strEndText);
        EXPECT_EQ(end.rfind("Saving finished with errors. 2 saved, 1 not saved in ", 0), 0u) << end;
        EXPECT_TRUE(end.ends_with(". 1 item not saved: 1 no readable data.")) << end;
        EXPECT_EQ(std::count(host.log.begin(), host.log.end(), u"Saving folder Inbox: 3 items."), 1);
        const auto notSaved = std::count_if(host.log.begin(), host.log.end(), [](const std::u16string& l) {
            return l.starts_with(u"Item ") && l.ends_with(u" of Inbox not saved: no readable data.");
        });
        EXPECT_EQ(notSaved, 1);
    }
}

// What reads of an item reaches every form alike: a record that lost its envelope, class
// and times (its property block damaged) keeps its recipient table and its attachment,
// and the .eml text (MBOX's too) and the .msg each carry them, with no headers or body
// beyond those; a record with none of these has nothing readable, in every form alike.
TEST_F(SaveJob, ItemWithoutItsPropertiesIsWrittenAlikeInEveryForm) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    qvfix::Message kept = qvfix::Mail(u"Kept", u"body");
    kept.recipients.push_back({u"Jane Doe", u"jane@example.com"});
    const std::string data = "attached words";
    qvfix::Attachment& att = kept.attachments.emplace_back();
    att.fileName = u"notes.txt";
    att.data.assign(data.begin(), data.end());
    inbox.messages.push_back(kept);
    inbox.messages.push_back(qvfix::Mail(u"Bare", u"body"));
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    auto contains16 = [](const std::string& bytes, std::u16string_view s) {
        return bytes.find(std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2)) != std::string::npos;
    };
    for (std::size_t k : {0u, 1u}) {
        SCOPED_TRACE(k);
        save::SaveItem item;
        item.llNode = box.e.FindNodeNumber(box.file.map.messageNids.at(k)).value_or(-1);
        std::uint64_t nid = 0;
        std::u16string reason;
        save::MessagePtr msg = save::ReadSaveItem(box.e, item, &nid, &reason);
        ASSERT_TRUE(msg);
        ASSERT_TRUE(qv::HasReadableData(box.e, *msg, nid));
        qv::FreeEnvelope(msg->pEnvelope);
        msg->pEnvelope = nullptr;
        for (std::uint8_t** p : {&msg->pMessageClass, &msg->pCreationTime, &msg->pLastModificationTime}) {
            std::free(*p);
            *p = nullptr;
        }
        EXPECT_EQ(qv::HasReadableData(box.e, *msg, nid), k == 0);
        if (k == 1) continue;
        for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
            SCOPED_TRACE(save::FormatName(f));
            save::NotSaved why = save::NotSaved::WriteFailed;
            const std::optional<save::EncodedItem> enc = save::EncodeItem(box.e, *msg, nid, f, false, 1, &reason, &why);
            ASSERT_TRUE(enc) << text::ToUtf8(reason);
            // Every form is handed to its file in pieces rather than held in bytes.
            std::string file;
            ASSERT_TRUE(enc->WriteTo([&file](std::string_view piece) {
                file.append(piece);
                return true;
            }));
            if (f == save::Format::Msg) {
                EXPECT_EQ(enc->ext, ".msg");
                EXPECT_TRUE(contains16(file, u"jane@example.com"));
                EXPECT_TRUE(contains16(file, u"notes.txt"));
                EXPECT_NE(file.find(data), std::string::npos);
                continue;
            }
            EXPECT_EQ(enc->ext, ".eml");
            EXPECT_NE(file.find("To: "), std::string::npos) << file;
            EXPECT_NE(file.find("<jane@example.com>"), std::string::npos) << file;
            EXPECT_NE(file.find("notes.txt"), std::string::npos) << file;
            EXPECT_NE(file.find("YXR0YWNoZWQgd29yZHM="), std::string::npos) << file;  // base64
            for (const char* field : {"Subject:", "From:", "Date:"})
                EXPECT_EQ(file.find(field), std::string::npos) << field;
        }
    }
}

// The one rule of "no readable data" on a read record, as the listing's count, the preview
// and every form of the save apply it: a class alone, with the flags any heap gives or with
// an envelope or a contact record nothing filled, is none; any part of the item's own
// that reads is some. A recipient counts only where the item has a table to read it from
// (not a carved item, nid 0).
TEST_F(SaveJob, NothingButAClassIsNoReadableData) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    qvfix::Message withRecipient = qvfix::Mail(u"To Jane", u"body");
    withRecipient.recipients.push_back({u"Jane Doe", u"jane@example.com"});
    inbox.messages.push_back(qvfix::Mail(u"Alone", u"body"));
    inbox.messages.push_back(withRecipient);
    Mailbox box;
    ASSERT_TRUE(box.Open(m));
    enum class Keep { Class, ClassAndEmptyEnvelope, ClassAndEmptyContact, ClassAndFlags, ClassAndSubject, ClassAndCreationTime };
    struct Case {
        Keep keep;
        std::size_t iMessage;
        bool bCarved;
        bool bReadable;
    };
    const Case cases[] = {
        {Keep::Class, 0, false, false},
        {Keep::ClassAndEmptyEnvelope, 0, false, false},
        {Keep::ClassAndEmptyContact, 0, false, false},  // made for a property that held nothing
        {Keep::ClassAndFlags, 0, false, false},
        {Keep::ClassAndSubject, 0, false, true},
        {Keep::ClassAndCreationTime, 0, false, true},
        {Keep::Class, 1, false, true},  // its recipient table reads
        {Keep::Class, 1, true, false},  // carved: no table to read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(c.keep) << " message " << c.iMessage
                                        << (c.bCarved ? " carved" : ""));
        const std::uint64_t nid = box.file.map.messageNids.at(c.iMessage);
        save::MessagePtr msg(box.e.ReadMessageWithEntryId(nid), save::MessageDeleter{&box.e});
        ASSERT_TRUE(msg);
        ASSERT_TRUE(msg->pMessageClass);
        ASSERT_TRUE(qv::HasReadableData(box.e, *msg, nid));
        qv::MessageEnvelope* env = msg->pEnvelope;
        msg->pEnvelope = nullptr;
        for (std::uint8_t** p : {&msg->pCreationTime, &msg->pLastModificationTime}) {
            std::free(*p);
            *p = nullptr;
        }
        if (c.keep == Keep::ClassAndEmptyContact) {
            msg->pContact = qv::NewRecord<qv::ContactRecord>();
        } else if (c.keep != Keep::Class) {
            msg->pEnvelope = qv::NewRecord<qv::MessageEnvelope>();
            if (c.keep == Keep::ClassAndFlags) msg->pEnvelope->nMessageFlags = env->nMessageFlags;
            if (c.keep == Keep::ClassAndSubject) std::swap(msg->pEnvelope->pSubject, env->pSubject);
        }
        if (c.keep == Keep::ClassAndCreationTime) {
            msg->pCreationTime = static_cast<std::uint8_t*>(std::calloc(1, 10));
            msg->pCreationTime[0] = 1;
        }
        qv::FreeEnvelope(env);
        EXPECT_EQ(qv::HasReadableData(box.e, *msg, c.bCarved ? 0 : nid), c.bReadable);
    }
    // A whole item of a listing, judged by its node.
    EXPECT_TRUE(qv::ListedItemHasReadableData(box.e, box.file.map.messageNids.at(0)));
}

// A mail whose own heap block is zeroed is saved from what reads of it (the envelope its
// folder's contents table keeps), in every format, counted and logged as saved with its
// properties lost; nothing is said to have no readable data.
TEST_F(SaveJob, MailWhoseHeapIsLostIsSavedFromItsOtherParts) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (const char16_t* s : {u"One", u"Lost", u"Three"}) inbox.messages.push_back(qvfix::Mail(s, u"body"));
    Mailbox box;
    ASSERT_TRUE(box.Open(m, [](qvfix::BuiltFile& f) { ZeroHeapAndContentsRow(f, f.map.messageNids.at(1), false); }));
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        SCOPED_TRACE(save::FormatName(f));
        TempDir out;
        JobHost host;
        const save::SaveResult r = SaveInbox(box, f, out.Path(), host);
        EXPECT_EQ(r.cSaved, 3);
        EXPECT_EQ(r.cFailed, 0);
        EXPECT_EQ(r.cDamaged, 1);
        const std::string end = text::ToUtf8(r.strEndText);
        EXPECT_TRUE(end.ends_with(". 1 item saved with damaged parts.")) << end;
        const auto damaged = std::count_if(host.log.begin(), host.log.end(), [](const std::u16string& l) {
            return l.starts_with(u"Item ") && l.ends_with(u" of Inbox saved with damaged parts: properties lost.");
        });
        EXPECT_EQ(damaged, 1);
        std::string all;
        for (const auto& [path, bytes] : TreeBytes(r.outputFolder)) all += bytes;
        // The subject the contents table keeps: a header (EML, MBOX) or a stored UTF-16 value (.msg).
        const std::string subject = f == save::Format::Msg ? std::string("L\0o\0s\0t\0", 8) : "Subject: ";
        const std::size_t at = all.find(subject + (f == save::Format::Msg ? "" : "Lost"));
        const std::size_t atEncoded = all.find("Subject: =?utf-8?B?TG9zdA==?=");
        EXPECT_TRUE(at != std::string::npos || atEncoded != std::string::npos);
    }
}

// A mail whose attachment lost one data block (zeroed, or its trailer's CRC changed) is
// still saved, and counted and logged as saved with that damaged part; the mails around
// it are saved as from the healthy file, and the healthy file reports no damage.
TEST_F(SaveJob, ItemWithDamagedAttachmentBlockIsSavedAndCounted) {
    // 20,000 bytes that do not repeat: a data tree of three blocks, whose middle one is
    // found by its bytes.
    std::vector<std::uint8_t> bytes(20000);
    std::uint32_t x = 12345;
    for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(qvfix::Mail(u"Before", u"first body"));
    auto mail = qvfix::Mail(u"Hurt", u"body of the damaged one");
    mail.attachments.push_back({u"data.bin", bytes, nullptr, u"application/octet-stream", u"", {}});
    inbox.messages.push_back(mail);
    inbox.messages.push_back(qvfix::Mail(u"After", u"last body"));
    const auto middleBlock = [&](const qvfix::BuiltFile& f) -> std::uint64_t {
        const auto it = std::search(f.bytes.begin(), f.bytes.end(), bytes.begin() + 10000, bytes.begin() + 10064);
        const auto at = static_cast<std::uint64_t>(it - f.bytes.begin());
        for (const qvfix::BlockInfo& b : f.map.blocks)
            if (!b.internal && b.offset <= at && at < b.offset + b.rawSize) return b.bid;
        return 0;
    };

    // What each item's own file holds, from the healthy file (MBOX: the one file).
    Mailbox healthy;
    ASSERT_TRUE(healthy.Open(m));
    ASSERT_NE(middleBlock(healthy.file), 0u);
    std::map<save::Format, std::map<std::string, std::string>> healthyFiles;
    for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
        SCOPED_TRACE(save::FormatName(f));
        TempDir out;
        JobHost host;
        const save::SaveResult r = SaveInbox(healthy, f, out.Path(), host);
        EXPECT_EQ(r.cSaved, 3);
        EXPECT_EQ(r.cDamaged, 0);
        const std::string end = text::ToUtf8(r.strEndText);
        EXPECT_EQ(end.rfind("Saving completed. 3 items saved in ", 0), 0u) << end;
        for (const std::u16string& line : host.log) EXPECT_EQ(line.find(u"damaged"), std::u16string::npos);
        healthyFiles[f] = TreeBytes(r.outputFolder);
    }

    for (const qvfix::BlockDamage how : {qvfix::BlockDamage::ZeroData, qvfix::BlockDamage::FlipCrc}) {
        Mailbox box;
        ASSERT_TRUE(box.Open(m, [&](qvfix::BuiltFile& f) { ASSERT_TRUE(qvfix::DamageBlock(f, middleBlock(f), how)); }));
        for (save::Format f : {save::Format::Eml, save::Format::Mbox, save::Format::Msg}) {
            SCOPED_TRACE(std::string(save::FormatName(f)) + (how == qvfix::BlockDamage::ZeroData ? " zeroed" : " crc"));
            TempDir out;
            JobHost host;
            const save::SaveResult r = SaveInbox(box, f, out.Path(), host);
            EXPECT_EQ(r.cSaved, 3);
            EXPECT_EQ(r.cFailed, 0);
            EXPECT_EQ(r.cDamaged, 1);
            const std::string end = text::ToUtf8(r.strEndText);
            EXPECT_EQ(end.rfind("Saving completed. 3 items saved in ", 0), 0u) << end;
            EXPECT_TRUE(end.ends_with(". 1 item saved with damaged parts.")) << end;
            std::vector<std::u16string> damaged;
            for (const std::u16string& line : host.log)
                if (line.find(u"damaged") != std::u16string::npos && line != r.strEndText) damaged.push_back(line);
            ASSERT_EQ(damaged.size(), 1u);
            EXPECT_TRUE(damaged[0].starts_with(u"Item ")) << text::ToUtf8(damaged[0]);
            EXPECT_TRUE(damaged[0].ends_with(u" \"Hurt\" of Inbox saved with damaged parts: attachment \"data.bin\"."))
                << text::ToUtf8(damaged[0]);
            // The other mails as from the healthy file; with only the CRC changed, the
            // damaged one too (its bytes were kept as they are).
            const auto files = TreeBytes(r.outputFolder);
            const auto& want = healthyFiles[f];
            ASSERT_EQ(files.size(), want.size());
            for (const auto& [path, content] : files) {
                ASSERT_EQ(want.count(path), 1u) << path;
                const bool bHurt = f == save::Format::Mbox || path.find("Hurt") != std::string::npos;
                if (!bHurt || how == qvfix::BlockDamage::FlipCrc) { EXPECT_EQ(content, want.at(path)) << path; }
                else EXPECT_NE(content, want.at(path)) << path;
            }
        }
    }
}

// A message quoted as the mbox file holds it: every kind of line end, "From " quoted at
// the start of a line only, the last line; lines long and short around the eight-byte
// steps of the copy. Each is handed over whole, and cut into pieces every way (a "From "
// line, its '>' run, a CR LF, cut anywhere, pieces of one byte), the quoted text going on
// in pieces of the size asked for: always the same bytes.
TEST(MboxWriter, QuotesFromLinesAsTheWholeHoweverCut) {
    const std::string kLong = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::pair<std::string, std::string> kCases[] = {
        {"Subject: x\r\n\r\nFrom me\r\n>From you\r\nno From\r", "Subject: x\n\n>From me\n>>From you\nno From\n\n"},
        {"", "\n"},
        {"x", "x\n\n"},
        {"\r\n", "\n\n"},
        {"a\rb\nc\r\nd", "a\nb\nc\nd\n\n"},
        {"a\r\r\nb\n\r", "a\n\nb\n\n\n"},
        {"From x\nFrom\n>>From y\n>From\n From z\nx From ", ">From x\nFrom\n>>>From y\n>From\n From z\nx From \n\n"},
        {"\rFrom a\r\n\nFrom b", "\n>From a\n\n>From b\n\n"},
        {">>>>Fro\r\n>>>>From\r\n>F>rom \r\nFrFrom \nFrom", ">>>>Fro\n>>>>From\n>F>rom \nFrFrom \nFrom\n\n"},
        {"From ", ">From \n\n"},
        {kLong + "\r\n" + kLong.substr(0, 7) + "\r\n" + kLong.substr(0, 8) + "\r" + kLong.substr(0, 9) + "\nFrom " + kLong,
         kLong + "\n" + kLong.substr(0, 7) + "\n" + kLong.substr(0, 8) + "\n" + kLong.substr(0, 9) + "\n>From " + kLong +
             "\n\n"},
        {std::string(20, '>') + "From " + kLong + "\r\n\r\n", ">" + std::string(20, '>') + "From " + kLong + "\n\n\n"},
    };
    for (const auto& [in, quoted] : kCases) {
        const std::string want = "From sep\n" + quoted;
        // Cut once at every place, and cut into pieces of every size up to 7.
        std::vector<std::vector<std::size_t>> cuts = {{}};
        for (std::size_t at = 0; at <= in.size(); ++at) cuts.push_back({at});
        for (std::size_t n = 1; n <= 7; ++n) {
            std::vector<std::size_t> each;
            for (std::size_t at = n; at < in.size(); at += n) each.push_back(at);
            cuts.push_back(each);
        }
        for (const auto& cut : cuts) {
            for (const std::size_t cbPiece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
                std::string got;
                std::size_t cbMost = 0;
                qv::mbox::CQuotingWriter w(
                    [&](std::string_view piece) {
                        cbMost = std::max(cbMost, piece.size());
                        got.append(piece);
                        return true;
                    },
                    cbPiece);
                ASSERT_TRUE(w.Raw("From sep\n"));
                std::size_t from = 0;
                for (const std::size_t at : cut) {
                    ASSERT_TRUE(w.Put(std::string_view(in).substr(from, at - from)));
                    from = at;
                }
                ASSERT_TRUE(w.Put(std::string_view(in).substr(from)));
                ASSERT_TRUE(w.Finish());
                EXPECT_EQ(got, want) << testing::PrintToString(in) << " cut at " << testing::PrintToString(cut)
                                     << " pieces of " << cbPiece;
                // Pieces of the size asked for: a short message goes on in one.
                if (cbPiece == 1u << 20) {
                    EXPECT_EQ(cbMost, want.size());
                } else {
                    EXPECT_LE(cbMost, cbPiece + 16);
                }
            }
        }
    }
    EXPECT_EQ(qv::mbox::UnquoteMessage(">From me\n>>From you\n>x\n"), "From me\n>From you\n>x\n");
    EXPECT_EQ(qv::mbox::SeparatorLine("a b@c", std::nullopt), "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n");
    // A refused piece stops it.
    qv::mbox::CQuotingWriter refused([](std::string_view) { return false; }, 1);
    EXPECT_FALSE(refused.Put("From a\nb\n"));
    EXPECT_FALSE(refused.Finish());
}

}  // namespace
