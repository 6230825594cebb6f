// Items written on several threads: the same files, byte for byte, as one thread writes,
// in every layout and encoding of the test-file builder; a stop part way leaves only whole
// files, each the one a full run writes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/writer_test_util.h"
#include "writers/item_export.h"

namespace {

using namespace qvw;
using qv::ItemOutcome;
using qv::PstClass;

std::u16string Number(int n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// Mail of several shapes: non-ASCII text (quoted-printable), HTML, attachments, an
// embedded message (nested boundaries), contacts and appointments.
qvfix::Model ExportModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 40; ++i) {
        auto mail = qvfix::Mail(u"Gr\u00fc\u00dfe " + Number(i),
                                u"Zeile \u00e4\u00f6\u00fc " + Number(i * 7) + u"\r\n.\r\nEnde");
        qvfix::Recipient ann;
        ann.name = u"Ann";
        ann.email = u"ann@example.com";
        mail.recipients.push_back(ann);
        if (i % 3 == 0) mail.html = "<p>caf\xc3\xa9 " + std::to_string(i) + "</p>";
        if (i % 4 == 0) {
            qvfix::Attachment att;
            att.fileName = u"a.bin";
            att.data = qvfix::Bytes(3000 + i, 0xA5);
            mail.attachments.push_back(att);
        }
        if (i % 5 == 0) {
            auto inner = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner", u"inner text"));
            qvfix::Attachment text;
            text.fileName = u"in.txt";
            text.data = qvfix::Bytes(100, 'x');
            inner->attachments.push_back(text);
            qvfix::Attachment embedded;
            embedded.fileName = u"inner.eml";
            embedded.embedded = inner;
            mail.attachments.push_back(embedded);
        }
        inbox.messages.push_back(mail);
    }
    auto& contacts = m.AddFolder(u"Contacts", u"IPF.Contact");
    qvfix::ContactInfo c;
    c.displayName = u"J\u00fcrgen";
    c.email1 = u"j@example.com";
    contacts.messages.push_back(qvfix::Contact(c));
    auto& cal = m.AddFolder(u"Calendar", u"IPF.Appointment");
    qvfix::AppointmentInfo a;
    a.subject = u"Weekly";
    a.recurrence.kind = qvfix::RecurKind::Weekly;
    a.recurrence.weekDays = 2;
    cal.messages.push_back(qvfix::Appointment(a));
    return m;
}

struct ExportMailbox {
    TempDir dir;
    qv::PlainAppServices services;
    PstClass e;
    qvfix::BuiltFile file;

    bool Open(const qvfix::Model& m, qvfix::Layout layout, qvfix::Encoding encoding) {
        file = qvfix::Build(m, {.layout = layout, .encoding = encoding});
        const auto path = dir.Path() / "box.ost";
        if (!file.Write(path)) return false;
        e.m_pServices = &services;
        e.m_pathWorkFolder = dir.Path();
        e.m_nFileType = 2;
        const std::uint8_t crypt =
            layout == qvfix::Layout::Unicode4K ? 3 : static_cast<std::uint8_t>(encoding);
        return e.OpenFile(path) && e.ReadHeader(crypt) &&
               e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite) &&
               e.LoadNodeBTree() == 1 && e.LoadBlockBTree() == 1 && e.LoadNameToIdMap() != -1 &&
               e.ReadStoreRecordKey(0x21) >= 0;
    }
};

// Writes every message of the box into a new folder with n threads; stops the services
// after cStopAfter items have been written (0: never).
struct ExportRun {
    std::filesystem::path out;
    std::vector<ItemOutcome> outcomes;
};

ExportRun Export(ExportMailbox& box, const std::string& name, unsigned nThreads, std::size_t cStopAfter = 0) {
    ExportRun r;
    r.out = box.dir.Path() / name;
    std::filesystem::create_directory(r.out);
    const auto& nids = box.file.map.messageNids;
    std::atomic<std::size_t> cDone{0};
    auto job = [&](PstClass& engine, std::size_t i) {
        qv::MessageRecord* pMsg = engine.ReadMessageWithEntryId(nids[i]);
        const auto path = r.out / (std::to_string(i + 1) + ".eml");
        const bool bOk = pMsg && engine.SaveAsEml(pMsg, path, nids[i], 0, {}) == path;
        engine.FreeMessage(pMsg);
        if (cStopAfter && ++cDone >= cStopAfter) box.services.Stop();
        return bOk;
    };
    qv::ItemRunOptions opt;
    opt.nThreads = nThreads;
    opt.nBoundarySeed = 1234;
    r.outcomes = qv::RunItemsInParallel(box.e, nids.size(), job, opt);
    box.services.Start();
    return r;
}

std::map<std::string, std::string> Files(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = ReadAll(entry.path());
    return files;
}

TEST(ItemExport, ThreadsWriteTheBytesOfOneThreadInEveryLayout) {
    struct Case {
        qvfix::Layout layout;
        qvfix::Encoding encoding;
    };
    for (const Case& c : {Case{qvfix::Layout::Unicode512, qvfix::Encoding::None},
                          Case{qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
                          Case{qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
                          Case{qvfix::Layout::Unicode4K, qvfix::Encoding::None}}) {
        SCOPED_TRACE(qvfix::EncodingName(c.encoding));
        ExportMailbox box;
        ASSERT_TRUE(box.Open(ExportModel(), c.layout, c.encoding));
        const ExportRun one = Export(box, "one", 1);
        const ExportRun four = Export(box, "four", 4);
        const ExportRun again = Export(box, "again", 7);
        const auto files = Files(one.out);
        ASSERT_EQ(files.size(), box.file.map.messageNids.size());
        for (ItemOutcome o : one.outcomes) EXPECT_EQ(o, ItemOutcome::Done);
        EXPECT_EQ(Files(four.out), files);
        EXPECT_EQ(Files(again.out), files);
        EXPECT_EQ(four.outcomes, one.outcomes);
        // Nested messages keep boundaries of their own, and the texts were encoded.
        EXPECT_NE(files.at("1.eml").find("quoted-printable"), std::string::npos);
        // Each item's boundaries come from its own seed: no two items share one.
        EXPECT_NE(files.at("1.eml").substr(0, 400), files.at("2.eml").substr(0, 400));
    }
}

TEST(ItemExport, StopLeavesOnlyWholeFiles) {
    ExportMailbox box;
    ASSERT_TRUE(box.Open(ExportModel(), qvfix::Layout::Unicode512, qvfix::Encoding::None));
    const auto whole = Files(Export(box, "whole", 1).out);
    for (unsigned nThreads : {1u, 4u}) {
        const ExportRun stopped = Export(box, "stop" + std::to_string(nThreads), nThreads, 5);
        const auto files = Files(stopped.out);
        // The items under way when Stop came are finished; none starts after it.
        EXPECT_GE(files.size(), 5u);
        EXPECT_LT(files.size(), whole.size());
        std::size_t cDone = 0, cNotRun = 0;
        for (std::size_t i = 0; i < stopped.outcomes.size(); ++i) {
            const std::string name = std::to_string(i + 1) + ".eml";
            if (stopped.outcomes[i] == ItemOutcome::Done) {
                ++cDone;
                ASSERT_TRUE(files.count(name)) << name;
                EXPECT_EQ(files.at(name), whole.at(name)) << name;
            } else {
                EXPECT_EQ(stopped.outcomes[i], ItemOutcome::NotRun) << name;
                EXPECT_FALSE(files.count(name)) << name;
                ++cNotRun;
            }
        }
        EXPECT_EQ(cDone, files.size());
        EXPECT_GT(cNotRun, 0u);
    }
}

// A reader beside the engine finds what the engine finds, without changing it. Built as
// a reader, it goes without the tree-item map's table that only a source fills.
TEST(ItemExport, AttachedReaderSharesTheIndexes) {
    ExportMailbox box;
    ASSERT_TRUE(box.Open(ExportModel(), qvfix::Layout::Unicode512, qvfix::Encoding::None));
    box.e.PrepareSharedReads();
    PstClass reader{PstClass::AttachedReaderTag{}};
    EXPECT_LT(reader.m_mapTreeItemNode.bucket_count(), 50001u);
    ASSERT_TRUE(reader.AttachToSource(box.e));
    EXPECT_FALSE(PstClass().AttachToSource(reader));  // no chains of readers
    EXPECT_TRUE(reader.m_mapBlockIndex.empty());
    EXPECT_TRUE(reader.m_vecNodes.empty());
    for (const auto& b : box.file.map.blocks) {
        qv::BlockRecord* pOwn = box.e.LookupBlock(b.bid);
        ASSERT_NE(pOwn, nullptr);
        const qv::BlockRecord own = *pOwn;
        qv::BlockRecord* pShared = reader.LookupBlock(b.bid);
        ASSERT_NE(pShared, nullptr);
        EXPECT_EQ(pShared->ib, own.ib);
        EXPECT_EQ(pShared->cb, own.cb);
    }
    for (std::uint64_t nid : box.file.map.messageNids) {
        EXPECT_EQ(reader.FindNodeNumber(nid), box.e.FindNodeNumber(nid));
        const auto* s = reader.GetMessageSummary(nid);
        EXPECT_EQ(s->m_strSubject, box.e.GetMessageSummary(nid)->m_strSubject);
    }
    EXPECT_EQ(reader.LookupBlock(0xFFFFFF0), nullptr);
}

// Items read on several threads and taken in order on this one: every thread count and
// window gives the sequence of one thread, and a stop from either side takes nothing more.
namespace ordered {

struct Taken {
    std::vector<std::size_t> order;
    std::vector<std::u16string> subjects;
    std::vector<ItemOutcome> outcomes;
    std::atomic<std::size_t> cRead{0};
    std::mutex mutex;
    std::set<const PstClass*> engines;  // those that read
    std::map<const PstClass*, std::set<std::thread::id>> threads;  // the threads each read on
};

// Reads the subject of every message; item 3 fails. take answers goOn(i) (empty: true).
void ReadInOrder(ExportMailbox& box, Taken& t, unsigned nThreads, std::size_t nWindow,
         const std::function<bool(std::size_t)>& goOn = {}, const std::function<bool()>& keepRunning = {},
         qv::ItemReaders* pReaders = nullptr) {
    const auto& nids = box.file.map.messageNids;
    qv::ItemRunOptions opt;
    opt.nThreads = nThreads;
    opt.nWindow = nWindow;
    opt.keepRunning = keepRunning;
    opt.pReaders = pReaders;
    qv::RunItemsInOrder<std::u16string>(
        box.e, nids.size(),
        [&](PstClass& engine, std::size_t i, std::u16string& subject) {
            ++t.cRead;
            {
                std::lock_guard lock(t.mutex);
                t.engines.insert(&engine);
                t.threads[&engine].insert(std::this_thread::get_id());
            }
            subject = engine.GetMessageSummary(nids[i])->m_strSubject;
            if (i == 3) throw qv::FileError("unreadable");
        },
        [&](std::size_t i, std::u16string& subject, ItemOutcome outcome) {
            t.order.push_back(i);
            t.subjects.push_back(subject);
            t.outcomes.push_back(outcome);
            return !goOn || goOn(i);
        },
        opt);
}

TEST(ItemsInOrder, EveryThreadCountAndWindowTakesTheSequenceOfOneThread) {
    ExportMailbox box;
    ASSERT_TRUE(box.Open(ExportModel(), qvfix::Layout::Unicode512, qvfix::Encoding::None));
    Taken one;
    ReadInOrder(box, one, 1, 0);
    const std::size_t n = box.file.map.messageNids.size();
    ASSERT_EQ(one.order.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(one.order[i], i);
    EXPECT_EQ(one.outcomes[3], ItemOutcome::Failed);
    EXPECT_EQ(one.subjects[3], u"");  // a failed read leaves the default
    EXPECT_EQ(one.subjects[0], u"Gr\u00fc\u00dfe 0");
    for (unsigned nThreads : {2u, 4u, 7u})
        for (std::size_t nWindow : {std::size_t(1), std::size_t(3), std::size_t(0)}) {
            SCOPED_TRACE(std::to_string(nThreads) + " threads, window " + std::to_string(nWindow));
            Taken t;
            ReadInOrder(box, t, nThreads, nWindow);
            EXPECT_EQ(t.order, one.order);
            EXPECT_EQ(t.subjects, one.subjects);
            EXPECT_EQ(t.outcomes, one.outcomes);
            EXPECT_EQ(t.cRead.load(), n);
        }
}

// Engines attached once serve run after run (as many as a run has threads); engines of
// another source are not used, the run attaches its own.
TEST(ItemsInOrder, ReadersAttachedOnceServeSeveralRuns) {
    ExportMailbox box, other;
    ASSERT_TRUE(box.Open(ExportModel(), qvfix::Layout::Unicode512, qvfix::Encoding::None));
    ASSERT_TRUE(other.Open(ExportModel(), qvfix::Layout::Unicode4K, qvfix::Encoding::None));
    Taken one;
    ReadInOrder(box, one, 1, 0);
    qv::ItemRunOptions opt;
    opt.nThreads = 4;
    qv::ItemReaders readers(box.e, opt);
    ASSERT_EQ(readers.Count(), 4u);
    std::set<const PstClass*> attached;
    for (std::size_t i = 0; i < readers.Count(); ++i) attached.insert(&readers.Engine(i));
    // Each engine reads on one thread of its own, kept from run to run, also after runs
    // that the taking ended early or by an exception.
    std::map<const PstClass*, std::set<std::thread::id>> threads;
    for (unsigned nThreads : {0u, 2u, 4u, 1u, 3u}) {
        SCOPED_TRACE(nThreads);
        Taken t;
        ReadInOrder(box, t, nThreads, 3, {}, {}, &readers);
        EXPECT_EQ(t.subjects, one.subjects);
        EXPECT_EQ(t.outcomes, one.outcomes);
        if (nThreads == 1) {
            EXPECT_EQ(t.engines, std::set<const PstClass*>{&box.e});
        } else {
            EXPECT_LE(t.engines.size(), nThreads ? nThreads : 4u);
            for (const PstClass* e : t.engines) EXPECT_TRUE(attached.count(e));
            for (const auto& [e, ids] : t.threads) threads[e].insert(ids.begin(), ids.end());
        }
        Taken early;
        ReadInOrder(box, early, nThreads, 3, [](std::size_t i) { return i < 5; }, {}, &readers);
        EXPECT_EQ(early.order.size(), 6u);
        Taken thrown;
        EXPECT_THROW(ReadInOrder(box, thrown, nThreads, 3,
                                 [](std::size_t i) -> bool {
                                     if (i == 4) throw std::runtime_error("take failed");
                                     return true;
                                 },
                                 {}, &readers),
                     std::runtime_error);
        for (const Taken* r : {&early, &thrown})
            for (const auto& [e, ids] : r->threads)
                if (e != &box.e) threads[e].insert(ids.begin(), ids.end());
    }
    for (const auto& [e, ids] : threads) EXPECT_EQ(ids.size(), 1u);
    std::set<std::thread::id> all;
    for (const auto& [e, ids] : threads) all.insert(ids.begin(), ids.end());
    EXPECT_LE(all.size(), readers.Count());
    Taken otherOne, otherRun;
    ReadInOrder(other, otherOne, 1, 0);
    ReadInOrder(other, otherRun, 4, 0, {}, {}, &readers);
    EXPECT_EQ(otherRun.subjects, otherOne.subjects);
    for (const PstClass* e : otherRun.engines) EXPECT_FALSE(attached.count(e) || e == &box.e);
}

TEST(ItemsInOrder, StopTakesNothingMoreAndReadsLittleAhead) {
    ExportMailbox box;
    ASSERT_TRUE(box.Open(ExportModel(), qvfix::Layout::Unicode512, qvfix::Encoding::None));
    const std::size_t n = box.file.map.messageNids.size();
    for (unsigned nThreads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(nThreads) + " threads");
        // take says no at item 5.
        Taken t;
        ReadInOrder(box, t, nThreads, 4, [](std::size_t i) { return i < 5; });
        EXPECT_EQ(t.order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
        // No more than the window was read beyond the items taken.
        EXPECT_LE(t.cRead.load(), 5u + 4u);
        // The caller's own stop, asked only on this thread.
        Taken s;
        std::thread::id caller = std::this_thread::get_id();
        bool bOtherThread = false;
        ReadInOrder(box, s, nThreads, 4, {}, [&] {
            bOtherThread = bOtherThread || std::this_thread::get_id() != caller;
            return s.order.size() < 7;
        });
        EXPECT_EQ(s.order.size(), 7u);
        EXPECT_FALSE(bOtherThread);
        // The services' stop when no predicate is given.
        Taken v;
        ReadInOrder(box, v, nThreads, 4, [&](std::size_t i) {
            if (i == 2) box.services.Stop();
            return true;
        });
        box.services.Start();
        EXPECT_EQ(v.order.size(), 3u);
        // An exception from take ends the run and reaches the caller; the engine reads on.
        Taken x;
        EXPECT_THROW(ReadInOrder(box, x, nThreads, 4,
                         [](std::size_t i) -> bool {
                             if (i == 1) throw std::runtime_error("taken badly");
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_EQ(x.order.size(), 2u);
        Taken after;
        ReadInOrder(box, after, nThreads, 0);
        EXPECT_EQ(after.order.size(), n);
    }
    // A stop that comes while an item is read (which may have cut its reads short) drops
    // that item: one thread takes what it read before, as the threads do.
    Taken cut;
    ReadInOrder(box, cut, 1, 4, {}, [&] { return cut.cRead.load() < 3; });
    EXPECT_EQ(cut.order, (std::vector<std::size_t>{0, 1}));
}

}  // namespace ordered

}  // namespace
