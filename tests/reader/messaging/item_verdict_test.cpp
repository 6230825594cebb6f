// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Whether a listed item has readable data is judged without reading what the judgement does
// not need (a body kept in subnodes is not read), and is what a whole read of the item says:
// on every item of builder files of each layout, healthy and damaged (own blocks and
// contents tables zeroed, block-index entries removed, random byte changes; Standard and
// Advanced scans), and of every sample file, whole and with random byte changes.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "items/message_record.h"
#include "reader/messaging/item_readable.h"
#include "reader/messaging/message_ptr.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

// The verdict of the item read whole, as the save and the preview read it.
bool WholeReadVerdict(PstClass& e, std::uint64_t nid) {
    const qv::MessagePtr msg(e.ReadMessageWithEntryId(nid), qv::FreeMessageFn{&e});
    return msg && qv::HasReadableData(e, *msg, nid);
}

struct Verdicts {
    std::size_t cItems = 0, cWithoutData = 0;
};

// Every message node the scan listed: the verdict agrees with the whole read.
Verdicts CompareVerdicts(PstClass& e) {
    Verdicts v;
    std::set<std::uint64_t> nids;
    for (const qv::NodeRecord& n : e.m_vecNodes)
        if (PstClass::GetNidType(n.nid) == 4) nids.insert(n.nid);
    for (std::uint64_t nid : nids) {
        ++v.cItems;
        const bool bWhole = WholeReadVerdict(e, nid);
        EXPECT_EQ(qv::ListedItemHasReadableData(e, nid), bWhole) << "node 0x" << std::hex << nid;
        v.cWithoutData += bWhole ? 0 : 1;
    }
    return v;
}

// Items of every kind, and items of which little is left: a long body (kept in subnodes),
// HTML, attachments, recipients, a contact, a recurring appointment, a distribution list, an
// item of nothing but its class, and such items with a recipient or an attachment.
qvfix::Model VerdictModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 6; ++i) {
        auto mail = qvfix::Mail(u"Mail " + qv::text::FromUtf8(std::to_string(i)),
                                std::u16string(i % 2 ? 9000 : 20, u'a' + i));
        if (i % 3 == 0) mail.html = "<html><body>" + std::string(6000, 'h') + "</body></html>";
        if (i % 2 == 0) mail.recipients.push_back({u"Jane Doe", u"jane@example.com"});
        if (i % 3 == 1) {
            qvfix::Attachment& a = mail.attachments.emplace_back();
            a.fileName = u"notes.txt";
            a.data = qvfix::Bytes(i == 4 ? 30000 : 10, 'n');
        }
        inbox.messages.push_back(mail);
    }
    qvfix::Message onlyClass = qvfix::Mail(u"Gone", u"Body");
    onlyClass.onlyClass = true;
    inbox.messages.push_back(onlyClass);
    qvfix::Message withRecipient = onlyClass;
    withRecipient.recipients.push_back({u"John Roe", u"john@example.com"});
    inbox.messages.push_back(withRecipient);
    qvfix::Message withAttachment = onlyClass;
    withAttachment.attachments.push_back({u"kept.bin", {'k'}, nullptr, {}, {}, {}});
    inbox.messages.push_back(withAttachment);
    qvfix::ContactInfo c;
    c.displayName = u"Ann Example";
    c.email1 = u"ann@example.com";
    m.AddFolder(u"Contacts", u"IPF.Contact").messages.push_back(qvfix::Contact(c));
    qvfix::AppointmentInfo a;
    a.subject = u"Weekly";
    a.start = qvfix::FileTimeFromUnix(1234567890);
    a.end = a.start + 36000000000ULL;
    a.recurrence.kind = qvfix::RecurKind::Weekly;
    a.recurrence.weekDays = 2;
    auto& calendar = m.AddFolder(u"Calendar", u"IPF.Appointment");
    calendar.messages.push_back(qvfix::Appointment(a));
    calendar.messages.push_back(qvfix::DistList(u"Team", {{u"Ann", u"ann@example.com"}, {u"Bo", u"bo@example.com"}}));
    return m;
}

const qvfix::Layout kVerdictLayouts[] = {qvfix::Layout::Ansi, qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K};

qvfix::Options VerdictOptions(qvfix::Layout l) {
    qvfix::Options o;
    o.layout = l;
    o.encoding = l == qvfix::Layout::Unicode4K ? qvfix::Encoding::None : qvfix::Encoding::Permute;
    return o;
}

void ZeroBlockOf(qvfix::BuiltFile& f, std::uint64_t bid) {
    for (const qvfix::BlockInfo& b : f.map.blocks)
        if (b.bid == bid) qvfix::ZeroRange(f.bytes, b.offset, b.storedSize);
}

// Builder files, whole and damaged, read by Standard and by Advanced: the verdicts agree on
// every item, and the damage leaves items both with and without readable data.
TEST(ItemVerdict, EqualsTheWholeReadOnBuilderFiles) {
    for (qvfix::Layout l : kVerdictLayouts) {
        const qvfix::Options opt = VerdictOptions(l);
        const qvfix::BuiltFile healthy = qvfix::Build(VerdictModel(), opt);
        const std::uint8_t setting = SettingOf(l, opt.encoding);
        std::vector<std::pair<std::string, qvfix::BuiltFile>> files;
        files.emplace_back("whole", healthy);
        {
            // Every item's own block zeroed: each reads from its row and its subnodes, or not at all.
            qvfix::BuiltFile f = healthy;
            for (std::uint64_t nid : f.map.messageNids) ZeroBlockOf(f, f.map.FindNode(nid)->bidData);
            files.emplace_back("own blocks zeroed", f);
            // The contents tables as well: only the subnodes are left.
            for (std::uint64_t nid : f.map.folderNids)
                if (const qvfix::NodeInfo* t = f.map.FindNode((nid & ~0x1FULL) | 0x0E)) ZeroBlockOf(f, t->bidData);
            files.emplace_back("own blocks and contents tables zeroed", f);
        }
        {
            qvfix::BuiltFile f = healthy;
            std::vector<std::uint64_t> bids;
            for (std::uint64_t nid : f.map.messageNids) bids.push_back(f.map.FindNode(nid)->bidData);
            EXPECT_GT(qvfix::RemoveBbtEntries(f, bids), 0u);
            files.emplace_back("own blocks' index entries removed", f);
        }
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            qvfix::BuiltFile f = healthy;
            qvfix::FlipBytes(f.bytes, seed, 150, f.map.headerSize);
            files.emplace_back("flipped, seed " + std::to_string(seed), f);
        }
        std::size_t cWithout = 0, cWith = 0;
        for (const auto& [name, f] : files) {
            for (const bool bAdvanced : {false, true}) {
                SCOPED_TRACE(std::string(qvfix::LayoutName(l)) + ", " + name + (bAdvanced ? ", Advanced" : ", Standard"));
                ScanEngine s(l == qvfix::Layout::Ansi);
                if (!(bAdvanced ? s.Advanced(f.bytes, setting) : s.Standard(f.bytes, setting))) continue;
                const Verdicts v = CompareVerdicts(s.e);
                cWithout += v.cWithoutData;
                cWith += v.cItems - v.cWithoutData;
                if (name == "whole") {
                    EXPECT_EQ(v.cItems, healthy.map.messageNids.size());
                    EXPECT_EQ(v.cWithoutData, 1u);  // the item of nothing but its class
                }
            }
        }
        // The cases compared hold both answers.
        EXPECT_GT(cWithout, 3u);
        EXPECT_GT(cWith, 3u);
    }
}

// A long body whose data blocks are all zeroed: the verdict does not read them (no damaged
// block is met), and answers as the whole read does, which meets them.
TEST(ItemVerdict, ABodyKeptInSubnodesIsNotRead) {
    for (qvfix::Layout l : kVerdictLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(l));
        qvfix::Model m;
        m.AddFolder(u"Inbox").messages.push_back(qvfix::Mail(u"Long", std::u16string(60000, u'x')));
        const qvfix::Options opt = VerdictOptions(l);
        qvfix::BuiltFile f = qvfix::Build(m, opt);
        const qvfix::NodeInfo* n = f.map.FindNode(f.map.messageNids.at(0));
        ASSERT_NE(n, nullptr);
        std::size_t cZeroed = 0;
        for (const qvfix::BlockInfo& b : f.map.blocks)
            if (b.bid != n->bidData && !b.internal && b.rawSize > 5000) {  // the body's data blocks
                qvfix::ZeroRange(f.bytes, b.offset, b.storedSize);
                ++cZeroed;
            }
        ASSERT_GT(cZeroed, 0u);
        ScanEngine s(l == qvfix::Layout::Ansi);
        ASSERT_TRUE(s.Standard(f.bytes, SettingOf(l, opt.encoding)));
        const std::uint64_t cDamagedBefore = s.e.m_cDamagedBlocks;
        EXPECT_TRUE(qv::ListedItemHasReadableData(s.e, n->nid));
        EXPECT_EQ(s.e.m_cDamagedBlocks, cDamagedBefore);
        EXPECT_TRUE(WholeReadVerdict(s.e, n->nid));
        EXPECT_GT(s.e.m_cDamagedBlocks, cDamagedBefore);
    }
}

// The sample files, whole and with 1,000 random byte changes, read by Standard:
// the verdicts agree on every item.
TEST(ItemVerdict, EqualsTheWholeReadOnTheSampleFiles) {
    std::size_t cFiles = 0, cItems = 0;
    for (const char* variant : {"Unicode", "ANSI"}) {
        for (const CorpusFile& cf : CorpusFiles(variant)) {
            const Bytes whole = ReadAll(cf.path);
            const std::uint8_t setting = cf.crypt == "none" ? 0 : cf.crypt == "cyclic" ? 2 : 1;
            for (std::uint32_t seed : {0u, 16u}) {
                SCOPED_TRACE(cf.path.filename().string() + " seed " + std::to_string(seed));
                Bytes b = whole;
                if (seed != 0) {
                    std::mt19937 r(seed);
                    for (int k = 0; k < 1000; ++k) b[r() % b.size()] ^= static_cast<std::uint8_t>(1 + r() % 255);
                }
                ScanEngine s(std::string(variant) == "ANSI");
                if (!s.Standard(b, setting)) continue;
                cItems += CompareVerdicts(s.e).cItems;
            }
            ++cFiles;
        }
    }
    if (cFiles == 0) GTEST_SKIP() << "no sample files";
    EXPECT_GT(cItems, 100u);
}

}  // namespace
