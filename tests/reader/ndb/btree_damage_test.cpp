// Room tests/reader/ndb/: tests of the node and block layer.
// Standard loads of builder files whose B-tree roots (or the pages under them) are
// damaged: a page whose type and entries check out is read for what it holds, whatever
// its level byte says, so the file reads in full; what leaves nothing usable (no folder,
// or no block of any listed node) fails the load instead of ending as an empty success.
#include <gtest/gtest.h>

#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

qvfix::Model BTreeDamageModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (int i = 0; i < 24; ++i)
        inbox.messages.push_back(
            qvfix::Mail(u"Note " + qv::text::FromUtf8(std::to_string(i)), u"text"));
    m.AddFolder(u"Sent").messages.push_back(qvfix::Mail(u"Sent one", u"sent"));
    return m;
}

std::uint64_t LevelOffset(const qvfix::BuiltFile& f) {
    return f.map.layout == qvfix::Layout::Unicode4K ? 4061 : 491;
}

const qvfix::PageInfo* RootOf(const qvfix::BuiltFile& f, bool nbt) {
    for (const qvfix::PageInfo& p : f.map.pages)
        if (p.root && p.nbt == nbt) return &p;
    return nullptr;
}

// First page of the tree one level under the root.
const qvfix::PageInfo* UnderRoot(const qvfix::BuiltFile& f, bool nbt) {
    const qvfix::PageInfo* root = RootOf(f, nbt);
    for (const qvfix::PageInfo& p : f.map.pages)
        if (p.nbt == nbt && !p.root && p.level == root->level - 1) return &p;
    return nullptr;
}

// Every leaf of the tree.
std::vector<const qvfix::PageInfo*> Leaves(const qvfix::BuiltFile& f, bool nbt) {
    std::vector<const qvfix::PageInfo*> out;
    for (const qvfix::PageInfo& p : f.map.pages)
        if (p.nbt == nbt && p.level == 0) out.push_back(&p);
    return out;
}

enum class Expect { ReadsInFull, Fails };

struct DamageCase {
    const char* name;
    bool nbt;
    Expect expect;
    void (*damage)(qvfix::BuiltFile&, bool nbt);
};

const DamageCase kBTreeDamageCases[] = {
    {"nbt_root_level_zero", true, Expect::ReadsInFull,
     [](qvfix::BuiltFile& f, bool nbt) { f.bytes[RootOf(f, nbt)->offset + LevelOffset(f)] = 0; }},
    {"nbt_root_level_plus_one", true, Expect::ReadsInFull,
     [](qvfix::BuiltFile& f, bool nbt) { ++f.bytes[RootOf(f, nbt)->offset + LevelOffset(f)]; }},
    {"nbt_page_under_root_level_wrong", true, Expect::ReadsInFull,
     [](qvfix::BuiltFile& f, bool nbt) { f.bytes[UnderRoot(f, nbt)->offset + LevelOffset(f)] = 7; }},
    {"bbt_root_level_zero", false, Expect::ReadsInFull,
     [](qvfix::BuiltFile& f, bool nbt) { f.bytes[RootOf(f, nbt)->offset + LevelOffset(f)] = 0; }},
    {"bbt_root_level_plus_one", false, Expect::ReadsInFull,
     [](qvfix::BuiltFile& f, bool nbt) { ++f.bytes[RootOf(f, nbt)->offset + LevelOffset(f)]; }},
    {"bbt_page_under_root_level_wrong", false, Expect::ReadsInFull,
     [](qvfix::BuiltFile& f, bool nbt) { f.bytes[UnderRoot(f, nbt)->offset + LevelOffset(f)] = 0; }},
    {"nbt_leaves_level_wrong", true, Expect::ReadsInFull,
     [](qvfix::BuiltFile& f, bool nbt) {
         for (const auto* p : Leaves(f, nbt)) f.bytes[p->offset + LevelOffset(f)] = 1;
     }},
    {"bbt_leaves_level_wrong", false, Expect::ReadsInFull,
     [](qvfix::BuiltFile& f, bool nbt) {
         for (const auto* p : Leaves(f, nbt)) f.bytes[p->offset + LevelOffset(f)] = 2;
     }},
    // Every entry of the root names the root itself: nothing else is reachable.
    {"nbt_root_entries_point_at_itself", true, Expect::Fails,
     [](qvfix::BuiltFile& f, bool nbt) {
         const qvfix::PageInfo* r = RootOf(f, nbt);
         for (std::size_t i = 0; i < r->entries; ++i)
             qv::PutLe<std::uint64_t>(f.bytes.data() + r->offset + 24 * i + 16, r->offset);
     }},
    {"bbt_root_entries_point_at_itself", false, Expect::Fails,
     [](qvfix::BuiltFile& f, bool nbt) {
         const qvfix::PageInfo* r = RootOf(f, nbt);
         for (std::size_t i = 0; i < r->entries; ++i)
             qv::PutLe<std::uint64_t>(f.bytes.data() + r->offset + 24 * i + 16, r->offset);
     }},
    {"nbt_root_offset_one_byte_off", true, Expect::Fails,
     [](qvfix::BuiltFile& f, bool) { qv::PutLe<std::uint64_t>(f.bytes.data() + 224, f.map.nbtRoot + 1); }},
    {"bbt_root_offset_one_byte_off", false, Expect::Fails,
     [](qvfix::BuiltFile& f, bool) { qv::PutLe<std::uint64_t>(f.bytes.data() + 240, f.map.bbtRoot + 1); }},
};

// A Standard scan as the worker runs it, to the point where the tree is shown: false
// where a step fails or no folder is reachable.
bool StandardRecovers(ScanEngine& s, const Bytes& b, std::uint8_t setting) {
    if (!s.Standard(b, setting)) return false;
    for (const qv::NodeRecord& n : s.e.m_vecNodes)
        if ((n.nid >> 32) == 0 && n.nid != 0 && n.nid == n.nidParent) return true;
    return false;
}

class BTreeDamage : public ::testing::TestWithParam<qvfix::Layout> {};

TEST_P(BTreeDamage, GoodPagesReadByContentNothingUsableFails) {
    qvfix::Options opt;
    opt.layout = GetParam();
    opt.btreeFanout = 4;  // three levels or more in both trees
    const qvfix::BuiltFile healthy = qvfix::Build(BTreeDamageModel(), opt);
    const std::uint8_t setting = SettingOf(opt.layout, opt.encoding);
    ScanEngine ref;
    ASSERT_TRUE(StandardRecovers(ref, healthy.bytes, setting));
    const auto want = Listing(ref.e);
    ASSERT_EQ(std::count_if(want.begin(), want.end(), [](const std::string& s) { return s[0] == 'M'; }),
              25);

    for (const DamageCase& c : kBTreeDamageCases) {
        SCOPED_TRACE(c.name);
        qvfix::BuiltFile f = healthy;
        c.damage(f, c.nbt);
        ScanEngine s;
        const bool bOk = StandardRecovers(s, f.bytes, setting);
        if (c.expect == Expect::ReadsInFull) {
            ASSERT_TRUE(bOk);
            EXPECT_EQ(Listing(s.e), want);
            EXPECT_TRUE(s.services.m_notices.empty());
            // Pages read for what they hold are no damage to warn of.
            EXPECT_EQ(s.e.m_scanFacts.cBadIndexPages, 0u);
        } else {
            EXPECT_FALSE(bOk);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BTreeDamage,
                         ::testing::Values(qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K),
                         [](const auto& i) { return std::string(qvfix::LayoutName(i.param)); });

}  // namespace
