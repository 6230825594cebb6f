// Room tests/reader/recovery/: tests of the recovery scans.
// What the three recovery modes get back from damaged files, as one table: every damage
// kind of the test-file builder x every layout x every encoding. In each cell the best of
// Standard, Advanced (both with alignment handling, as a user of a damaged file runs them)
// and Deep recovers at least 90% of the messages whose heap blocks the damage did not
// touch, and where the damage is a shift, the measured adjustment factor is exact. The
// shares per damage kind and mode are printed for the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

std::u16string RecoveryTableSubject(int i) { return u"Item " + qv::text::FromUtf8(std::to_string(i)); }

// Messages of several sizes, so that some heaps span more than one block.
qvfix::Model TableModel() {
    qvfix::Model m;
    m.AddFolder(u"Inbox");
    m.AddFolder(u"Sent");
    for (int i = 0; i < 24; ++i) {
        auto mail = qvfix::Mail(RecoveryTableSubject(i), std::u16string(40 + 70 * i, u'a' + i % 26));
        m.folders[i % 3 == 2 ? 1 : 0].messages.push_back(mail);
    }
    m.deletedItems.messages.push_back(qvfix::Mail(RecoveryTableSubject(99), u"deleted"));
    return m;
}

struct Cell {
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

// A damaged file: its bytes, the byte ranges the damage changed or removed (blocks
// meeting them do not count), and the shift when the damage is one.
struct RecoveryTableDamaged {
    Bytes bytes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> touched;  // [from, to) of the original
    std::optional<std::int64_t> shift;
};

struct DamageKind {
    const char* name;
    std::function<RecoveryTableDamaged(qvfix::BuiltFile)> apply;
};

RecoveryTableDamaged Shifted(const qvfix::BuiltFile& f, std::int64_t n) {
    RecoveryTableDamaged d{qvfix::Shift(f.bytes, n, 0x5A), {}, n};
    if (n < 0) d.touched.push_back({0, static_cast<std::uint64_t>(-n)});
    return d;
}

RecoveryTableDamaged Cut(const qvfix::BuiltFile& f, std::uint64_t keep) {
    RecoveryTableDamaged d{f.bytes, {{keep, f.bytes.size()}}, std::nullopt};
    qvfix::Truncate(d.bytes, keep);
    return d;
}

const DamageKind kKinds[] = {
    {"shift +512", [](qvfix::BuiltFile f) { return Shifted(f, 512); }},
    {"shift -512", [](qvfix::BuiltFile f) { return Shifted(f, -512); }},
    {"shift +13", [](qvfix::BuiltFile f) { return Shifted(f, 13); }},
    {"shift -77", [](qvfix::BuiltFile f) { return Shifted(f, -77); }},
    {"zeroed header",
     [](qvfix::BuiltFile f) {
         qvfix::ZeroRange(f.bytes, 0, f.map.headerSize);
         return RecoveryTableDamaged{f.bytes, {}, std::nullopt};
     }},
    {"zeroed NBT root",
     [](qvfix::BuiltFile f) {
         qvfix::ZeroNbtRoot(f);
         return RecoveryTableDamaged{f.bytes, {}, std::nullopt};
     }},
    {"zeroed BBT root",
     [](qvfix::BuiltFile f) {
         qvfix::ZeroBbtRoot(f);
         return RecoveryTableDamaged{f.bytes, {}, std::nullopt};
     }},
    {"zeroed intermediate pages",
     [](qvfix::BuiltFile f) {
         qvfix::ZeroIntermediatePages(f, true);
         qvfix::ZeroIntermediatePages(f, false);
         return RecoveryTableDamaged{f.bytes, {}, std::nullopt};
     }},
    {"removed BBT entries",
     [](qvfix::BuiltFile f) {
         std::vector<std::uint64_t> bids;
         for (std::size_t i = 0; i < f.map.messageNids.size(); i += 3)
             bids.push_back(f.map.FindNode(f.map.messageNids[i])->bidData);
         qvfix::RemoveBbtEntries(f, bids);
         return RecoveryTableDamaged{f.bytes, {}, std::nullopt};
     }},
    {"truncated to 50%", [](qvfix::BuiltFile f) { return Cut(f, f.bytes.size() / 2); }},
    {"truncated to 75%", [](qvfix::BuiltFile f) { return Cut(f, f.bytes.size() * 3 / 4); }},
    {"byte flips",
     [](qvfix::BuiltFile f) {
         RecoveryTableDamaged d{f.bytes, {}, std::nullopt};
         for (std::uint64_t o : qvfix::FlipBytes(d.bytes, 7, 40, 0x4400)) d.touched.push_back({o, o + 1});
         return d;
     }},
    {"stale leaf copies",
     [](qvfix::BuiltFile f) {
         for (const qvfix::PageInfo& p : std::vector<qvfix::PageInfo>(f.map.pages))
             if (p.level == 0) qvfix::AddStaleLeafCopy(f, p.offset);
         return RecoveryTableDamaged{f.bytes, {}, std::nullopt};
     }},
};

// Blocks a message's summary needs: its data block and, for a heap over several blocks,
// the data blocks its XBLOCK lists (read from the healthy file).
std::vector<const qvfix::BlockInfo*> HeapBlocks(const qvfix::BuiltFile& f, std::uint64_t nid) {
    std::vector<const qvfix::BlockInfo*> out;
    const qvfix::NodeInfo* n = f.map.FindNode(nid);
    const qvfix::BlockInfo* b = n ? f.map.FindBlock(n->bidData) : nullptr;
    if (!b) return out;
    out.push_back(b);
    if (!b->internal) return out;
    const bool wide = f.map.layout != qvfix::Layout::Ansi;
    const std::uint8_t* x = f.bytes.data() + b->offset;
    const std::size_t c = x[2] | (x[3] << 8), w = wide ? 8 : 4;
    for (std::size_t i = 0; i < c; ++i) {
        std::uint64_t bid = 0;
        for (std::size_t k = 0; k < w; ++k) bid |= std::uint64_t{x[8 + i * w + k]} << (8 * k);
        if (const qvfix::BlockInfo* cb = f.map.FindBlock(bid)) out.push_back(cb);
    }
    return out;
}

std::uint64_t TrailerSize(qvfix::Layout l) {
    return l == qvfix::Layout::Unicode4K ? 24 : l == qvfix::Layout::Ansi ? 12 : 16;
}

bool Touched(const qvfix::BuiltFile& f, const RecoveryTableDamaged& d, std::uint64_t nid) {
    for (const qvfix::BlockInfo* b : HeapBlocks(f, nid)) {
        const std::uint64_t from = b->offset, to = b->offset + b->storedSize + 64 + TrailerSize(f.map.layout);
        for (const auto& [s, e] : d.touched)
            if (s < to && from < e) return true;
    }
    return HeapBlocks(f, nid).empty();
}

// Subjects of the messages a mode lists.
std::set<std::u16string> NodeSubjects(PstClass& e) {
    std::set<std::u16string> out;
    for (const qv::NodeRecord& n : e.m_vecNodes)
        if (PstClass::GetNidType(n.nid) == 4) out.insert(e.GetMessageSummary(n.nid)->m_strSubject);
    return out;
}

std::set<std::u16string> DeepSubjects(PstClass& e) {
    std::set<std::u16string> out;
    for (const qv::DeepScanHit& h : std::vector<qv::DeepScanHit>(e.m_vecCarvedHeaps))
        if (const qv::MessageSummary* s = e.ReadSummaryAt(h.ib, h.cb)) out.insert(s->m_strSubject);
    return out;
}

struct Shares {
    std::size_t cExpected = 0, cStandard = 0, cAdvanced = 0, cDeep = 0;
};

TEST(RecoveryTable, BestModeRecoversWhatTheDamageLeft) {
    const std::vector<Cell> cells = {
        {qvfix::Layout::Unicode512, qvfix::Encoding::None},
        {qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
        {qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
        {qvfix::Layout::Unicode4K, qvfix::Encoding::None},
        {qvfix::Layout::Ansi, qvfix::Encoding::None},
        {qvfix::Layout::Ansi, qvfix::Encoding::Permute},
        {qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
    };
    std::map<std::string, Shares> byKind;
    for (const Cell& cell : cells) {
        qvfix::Options opt;
        opt.layout = cell.layout;
        opt.encoding = cell.encoding;
        opt.btreeFanout = 4;
        opt.maxHeapBlock = 1024;  // the larger messages' heaps span several blocks
        const qvfix::BuiltFile f = qvfix::Build(TableModel(), opt);
        const std::uint8_t setting = SettingOf(cell.layout, cell.encoding);
        // The subject of each message, as the healthy file gives it.
        const bool bAnsi = cell.layout == qvfix::Layout::Ansi;
        ScanEngine healthy(bAnsi);
        ASSERT_TRUE(healthy.Standard(f.bytes, setting));
        std::map<std::uint64_t, std::u16string> subjectOf;
        for (std::uint32_t nid : f.map.messageNids)
            subjectOf[nid] = healthy.e.GetMessageSummary(nid)->m_strSubject;
        ASSERT_EQ(subjectOf.size(), 25u);
        for (const DamageKind& kind : kKinds) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(cell.layout)) + " " +
                         qvfix::EncodingName(cell.encoding) + " " + kind.name);
            const RecoveryTableDamaged d = kind.apply(f);
            std::set<std::u16string> expected;
            for (std::uint32_t nid : f.map.messageNids)
                if (!Touched(f, d, nid)) expected.insert(subjectOf[nid]);

            // Alignment handling as the scans apply it.
            ScanEngine probe(bAnsi);
            ASSERT_TRUE(probe.Write(d.bytes));
            probe.e.m_nCryptSetting = setting;
            const std::int64_t factor = probe.e.FindAdjustmentFactor();
            if (d.shift) { EXPECT_EQ(factor, *d.shift); }

            ScanEngine std_(bAnsi), adv(bAnsi), deep(bAnsi);
            std::set<std::u16string> got[3];
            if (std_.Standard(d.bytes, setting, factor)) got[0] = NodeSubjects(std_.e);
            if (adv.Advanced(d.bytes, setting, factor)) got[1] = NodeSubjects(adv.e);
            if (deep.Write(d.bytes)) {
                deep.e.CarvePropertyContexts(setting);
                got[2] = DeepSubjects(deep.e);
            }
            std::size_t best = 0, count[3] = {};
            for (int m = 0; m < 3; ++m) {
                for (const auto& s : expected) count[m] += got[m].count(s);
                best = std::max(best, count[m]);
            }
            EXPECT_GE(best * 10, expected.size() * 9)
                << "standard " << count[0] << " advanced " << count[1] << " deep " << count[2]
                << " of " << expected.size();
            Shares& sh = byKind[kind.name];
            sh.cExpected += expected.size();
            sh.cStandard += count[0];
            sh.cAdvanced += count[1];
            sh.cDeep += count[2];
        }
    }
    std::printf("%-26s %9s %9s %9s\n", "damage", "standard", "advanced", "deep");
    for (const auto& [name, sh] : byKind) {
        const std::size_t cExpected = sh.cExpected;
        auto pct = [cExpected](std::size_t n) { return cExpected ? 100.0 * n / cExpected : 100.0; };
        std::printf("%-26s %8.0f%% %8.0f%% %8.0f%%\n", name.c_str(), pct(sh.cStandard),
                    pct(sh.cAdvanced), pct(sh.cDeep));
    }
}

}  // namespace
