// Room tests/reader/recovery/: tests of the recovery scans.
// The Deep carving's accounting against the file's own node index: whole files of every
// layout and encoding give no count; a message heap the carving cannot read past is
// counted, with the intact ones that Advanced reads apart, also where the node page that
// lists it fails its checksum; random byte changes are either carved past or said.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "reader/messaging/listed_items.h"
#include "reader/recovery/deep_account.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

constexpr int kDeepAccountingMessages = 30;

qvfix::Model Mails() {
    qvfix::Model m = InboxOfMails(kDeepAccountingMessages);
    m.AddFolder(u"Archive").messages.push_back(qvfix::Mail(u"Archived", u"old"));
    return m;
}

// A few entries per B-tree page: several leaves under the roots.
qvfix::BuiltFile Build(qvfix::Layout layout, qvfix::Encoding encoding = qvfix::Encoding::None) {
    qvfix::Options opt;
    opt.layout = layout;
    opt.encoding = encoding;
    opt.btreeFanout = 8;
    return qvfix::Build(Mails(), opt);
}

// Deep mode on the bytes: the subjects of the carved items whose summary reads. As the
// Deep list does once read, the hits that give no item are noted against the index.
std::set<std::u16string> Carve(ScanEngine& x, const qvfix::Bytes& b, std::uint8_t setting) {
    std::set<std::u16string> out;
    if (!x.Write(b)) return out;
    const std::vector<qv::DeepScanHit> hits = x.e.CarvePropertyContexts(setting);
    std::vector<bool> listed(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const qv::MessageSummary* s = x.e.ReadSummaryAt(hits[i].ib, hits[i].cb);
        listed[i] = qv::IsAccountedCarvedItem(s);
        if (s && !s->m_strSubject.empty()) out.insert(s->m_strSubject);
    }
    qv::NoteDeepListing(x.e, listed);
    return out;
}

struct DeepAccountingShape {
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};
const DeepAccountingShape kDeepAccountingShapes[] = {
    {qvfix::Layout::Unicode512, qvfix::Encoding::None},   {qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
    {qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic}, {qvfix::Layout::Ansi, qvfix::Encoding::None},
    {qvfix::Layout::Ansi, qvfix::Encoding::Permute},      {qvfix::Layout::Unicode4K, qvfix::Encoding::None},
};

std::string DeepAccountingNameOf(const DeepAccountingShape& s) {
    return std::string(qvfix::LayoutName(s.layout)) + " encoding " + std::to_string(int(s.encoding));
}

TEST(DeepAccounting, WholeFilesOfEveryLayoutAreWhole) {
    for (const DeepAccountingShape& s : kDeepAccountingShapes) {
        SCOPED_TRACE(DeepAccountingNameOf(s));
        const qvfix::BuiltFile f = Build(s.layout, s.encoding);
        ScanEngine x(s.layout == qvfix::Layout::Ansi);
        EXPECT_EQ(Carve(x, f.bytes, SettingOf(s.layout, s.encoding)).size(), std::size_t{kDeepAccountingMessages} + 1);
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        EXPECT_TRUE(facts.Whole());
        EXPECT_TRUE(facts.bDeepAudited);
        // Every folder and message of the node tree was looked for (the store's own folders
        // besides).
        EXPECT_GT(facts.cDeepListedItems, f.map.folderNids.size() + f.map.messageNids.size());
    }
}

// A message's heap block damaged where the carving cannot read past it: zeroed, or one
// byte of its signature changed (the CRC then fails too). The one item is counted; its
// data is no longer intact, so Advanced is not said to read it. A heap whose CRC is made
// anew after the change is intact: Advanced reads it. A heap whose trailer alone is
// zeroed is carved by its signature where the index places it: nothing is counted.
TEST(DeepAccounting, AnUncarvableMessageHeapIsCounted) {
    enum Damage { kZeroData, kSignature, kZeroTrailer, kSignatureCrcAnew };
    for (const DeepAccountingShape& s : {kDeepAccountingShapes[0], kDeepAccountingShapes[3]}) {
        for (const Damage d : {kZeroData, kSignature, kZeroTrailer, kSignatureCrcAnew}) {
            SCOPED_TRACE(DeepAccountingNameOf(s) + " damage " + std::to_string(int(d)));
            qvfix::BuiltFile f = Build(s.layout, s.encoding);
            const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids[3]);
            ASSERT_NE(node, nullptr);
            const qvfix::BlockInfo* block = f.map.FindBlock(node->bidData);
            ASSERT_NE(block, nullptr);
            ASSERT_FALSE(block->internal);
            const bool bAnsi = s.layout == qvfix::Layout::Ansi;
            const std::uint64_t trailer = block->offset + (block->storedSize + (bAnsi ? 12 : 16) + 63) / 64 * 64 -
                                          (bAnsi ? 12 : 16);
            switch (d) {
                case kZeroData: qvfix::ZeroRange(f.bytes, block->offset, block->storedSize); break;
                case kZeroTrailer: qvfix::ZeroRange(f.bytes, trailer, bAnsi ? 12 : 16); break;
                case kSignature:
                case kSignatureCrcAnew: {
                    f.bytes[block->offset + 3] ^= 0x01;  // bClientSig: no property context
                    if (d == kSignature) break;
                    const std::uint32_t crc = qvfix::Crc32(f.bytes.data() + block->offset, block->storedSize);
                    for (int i = 0; i < 4; ++i) f.bytes[trailer + (bAnsi ? 8 : 4) + i] = std::uint8_t(crc >> (8 * i));
                    break;
                }
            }
            ScanEngine x(bAnsi);
            const auto subjects = Carve(x, f.bytes, SettingOf(s.layout, s.encoding));
            const qv::ScanFacts& facts = x.e.m_scanFacts;
            EXPECT_EQ(facts.cDeepLostIndexPages, 0u);
            if (d == kZeroTrailer) {
                EXPECT_TRUE(subjects.count(u"Mail 3"));
                EXPECT_TRUE(facts.Whole());
                continue;
            }
            EXPECT_FALSE(subjects.count(u"Mail 3"));
            EXPECT_EQ(facts.cDeepItemsNotFound, 1u);
            EXPECT_EQ(facts.cDeepItemsIntact, d == kSignatureCrcAnew ? 1u : 0u);
            EXPECT_FALSE(facts.Whole());
        }
    }
}

// The node leaf that lists a message fails its checksum (a byte past its entries
// changed) and is read all the same: with the message's heap left whole nothing is
// counted; with it damaged (no property context) the one item is counted, not passed
// over with the page.
TEST(DeepAccounting, AMessageOfANodePageFailingItsChecksumIsCounted) {
    for (const DeepAccountingShape& s : {kDeepAccountingShapes[0], kDeepAccountingShapes[3], kDeepAccountingShapes[5]}) {
        for (const bool bHeapDamaged : {false, true}) {
            SCOPED_TRACE(DeepAccountingNameOf(s) + (bHeapDamaged ? " heap damaged" : " heap whole"));
            qvfix::BuiltFile f = Build(s.layout, s.encoding);
            const std::uint64_t nid = f.map.messageNids[3];
            const qvfix::PageInfo* leaf = nullptr;
            for (const qvfix::PageInfo& p : f.map.pages) {
                if (!p.nbt || p.level != 0) continue;
                const auto nids = qvfix::NodeLeafNids(f, p);
                if (std::find(nids.begin(), nids.end(), nid) != nids.end()) leaf = &p;
            }
            ASSERT_NE(leaf, nullptr);
            ASSERT_LE(leaf->entries, 8u);  // byte 480 lies past the entries in every layout
            f.bytes[leaf->offset + 480] ^= 0x5A;
            if (bHeapDamaged) {
                const qvfix::BlockInfo* block = f.map.FindBlock(f.map.FindNode(nid)->bidData);
                ASSERT_NE(block, nullptr);
                f.bytes[block->offset + 3] ^= 0x01;  // bClientSig: no property context
            }
            ScanEngine x(s.layout == qvfix::Layout::Ansi);
            const auto subjects = Carve(x, f.bytes, SettingOf(s.layout, s.encoding));
            const qv::ScanFacts& facts = x.e.m_scanFacts;
            EXPECT_EQ(facts.cDeepLostIndexPages, 0u);
            EXPECT_EQ(subjects.count(u"Mail 3"), bHeapDamaged ? 0u : 1u);
            EXPECT_EQ(facts.cDeepItemsNotFound, bHeapDamaged ? 1u : 0u);
            EXPECT_EQ(facts.Whole(), !bHeapDamaged);
        }
    }
}

// A node leaf zeroed: what it listed cannot be told, and the lost page is said.
TEST(DeepAccounting, ALostNodePageIsSaid) {
    for (const DeepAccountingShape& s : {kDeepAccountingShapes[0], kDeepAccountingShapes[3], kDeepAccountingShapes[5]}) {
        SCOPED_TRACE(DeepAccountingNameOf(s));
        qvfix::BuiltFile f = Build(s.layout, s.encoding);
        const qvfix::PageInfo* leaf = nullptr;
        for (const qvfix::PageInfo& p : f.map.pages)
            if (p.nbt && p.level == 0) leaf = &p;
        ASSERT_NE(leaf, nullptr);
        qvfix::ZeroPage(f, leaf->offset);
        ScanEngine x(s.layout == qvfix::Layout::Ansi);
        Carve(x, f.bytes, SettingOf(s.layout, s.encoding));
        EXPECT_EQ(x.e.m_scanFacts.cDeepLostIndexPages, 1u);
        EXPECT_FALSE(x.e.m_scanFacts.Whole());
    }
}

// Random byte changes past the header (a header whose own fields are damaged names no
// tree to check against): every run carves every message of the whole file or says
// what it could not.
TEST(DeepAccounting, RandomByteChangesAreCarvedOrSaid) {
    struct Case {
        DeepAccountingShape shape;
        std::uint32_t seed;
        std::size_t cFlips;
    };
    const Case cases[] = {
        {kDeepAccountingShapes[0], 1, 20}, {kDeepAccountingShapes[0], 2, 60}, {kDeepAccountingShapes[0], 3, 200}, {kDeepAccountingShapes[2], 4, 60},
        {kDeepAccountingShapes[3], 5, 20}, {kDeepAccountingShapes[3], 6, 200}, {kDeepAccountingShapes[5], 7, 60},
    };
    int cSaid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(DeepAccountingNameOf(c.shape) + " seed " + std::to_string(c.seed));
        qvfix::BuiltFile f = Build(c.shape.layout, c.shape.encoding);
        qvfix::FlipBytes(f.bytes, c.seed, c.cFlips, f.map.headerSize);
        ScanEngine x(c.shape.layout == qvfix::Layout::Ansi);
        const auto subjects = Carve(x, f.bytes, SettingOf(c.shape.layout, c.shape.encoding));
        if (subjects.size() >= std::size_t{kDeepAccountingMessages} + 1) continue;
        ++cSaid;
        EXPECT_FALSE(x.e.m_scanFacts.Whole());
    }
    EXPECT_GT(cSaid, 0);  // the changes did cost items
}

}  // namespace

namespace {

// A file that lacks only its last byte: every item is carved and nothing is counted
// beyond the bytes missing; cut to half, the pages in the missing part are the cut's
// matter, not counted as lost.
TEST(DeepAccounting, AMissingEndCountsNoLostPages) {
    for (const DeepAccountingShape& s : {kDeepAccountingShapes[0], kDeepAccountingShapes[3]}) {
        SCOPED_TRACE(DeepAccountingNameOf(s));
        const qvfix::BuiltFile f = Build(s.layout, s.encoding);
        const bool bAnsi = s.layout == qvfix::Layout::Ansi;
        qvfix::Bytes cut = f.bytes;
        cut.pop_back();
        ScanEngine x(bAnsi);
        EXPECT_EQ(Carve(x, cut, SettingOf(s.layout, s.encoding)).size(), std::size_t{kDeepAccountingMessages} + 1);
        EXPECT_EQ(x.e.m_scanFacts.cbMissing, 1u);
        EXPECT_EQ(x.e.m_scanFacts.cDeepItemsNotFound, 0u);
        EXPECT_EQ(x.e.m_scanFacts.cDeepLostIndexPages, 0u);

        qvfix::Bytes half(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.bytes.size() / 2));
        ScanEngine y(bAnsi);
        Carve(y, half, SettingOf(s.layout, s.encoding));
        EXPECT_GT(y.e.m_scanFacts.cbMissing, 0u);
        EXPECT_EQ(y.e.m_scanFacts.cDeepLostIndexPages, 0u);
    }
}

}  // namespace
