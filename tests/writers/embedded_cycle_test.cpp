// An embedded mail whose own subnode tree is, through a damaged subnode entry, the tree of
// the message that holds it: the mail then lists itself among its attachments. The .eml and
// .msg writers must write it once more and stop, not again at every level down to their
// depth limit; the same file undamaged keeps all its levels, bodies kept in subnodes
// included.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/writer_test_util.h"
#include "writers/item_bytes.h"
#include "writers/msg/msg_writer.h"

namespace {

using namespace qvw;

// Where a subnode block keeps its entries and its trailer CRC, by layout.
struct SubnodeBlockShape {
    std::size_t idSize;   // nid, bidData and bidSub each
    std::size_t header;   // btype, cLevel, cEnt (and padding in Unicode files)
    std::size_t trailer;  // block trailer bytes
    std::size_t align;    // blocks take whole units of this
    std::size_t crcAt;    // offset of the CRC in the trailer
};

SubnodeBlockShape ShapeOf(qvfix::Layout layout) {
    switch (layout) {
        case qvfix::Layout::Ansi: return {4, 4, 12, 64, 8};
        case qvfix::Layout::Unicode512: return {8, 8, 16, 64, 4};
        case qvfix::Layout::Unicode4K: return {8, 8, 24, 512, 4};
    }
    return {};
}

std::uint64_t GetId(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

void PutId(std::uint8_t* p, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct SubnodeSlot {
    std::uint64_t nid = 0;
    std::uint64_t bidSub = 0;
    std::uint64_t at = 0;  // file offset of the entry
};

// The entries of a leaf subnode block (SLBLOCK); subnode blocks are stored as they are, in
// every layout and encoding.
std::vector<SubnodeSlot> LeafEntries(const qvfix::BuiltFile& f, std::uint64_t bid) {
    const SubnodeBlockShape s = ShapeOf(f.map.layout);
    const qvfix::BlockInfo* b = f.map.FindBlock(bid);
    if (!b || !b->internal) return {};
    const std::uint8_t* p = f.bytes.data() + b->offset;
    if (p[0] != 0x02 || p[1] != 0x00) return {};
    const std::size_t cEnt = p[2] | (std::size_t{p[3]} << 8);
    std::vector<SubnodeSlot> out;
    for (std::size_t i = 0; i < cEnt; ++i) {
        const std::uint64_t at = b->offset + s.header + i * 3 * s.idSize;
        const std::uint8_t* e = f.bytes.data() + at;
        out.push_back({GetId(e, s.idSize), GetId(e + 2 * s.idSize, s.idSize), at});
    }
    return out;
}

// Points the subnode tree of the entry at `slot` (inside block `bid`) at `bidSub`, and
// gives the block the CRC of its new bytes, so only the link is wrong.
void Relink(qvfix::BuiltFile& f, std::uint64_t bid, const SubnodeSlot& slot, std::uint64_t bidSub) {
    const SubnodeBlockShape s = ShapeOf(f.map.layout);
    const qvfix::BlockInfo* b = f.map.FindBlock(bid);
    ASSERT_TRUE(b);
    PutId(f.bytes.data() + slot.at + 2 * s.idSize, bidSub, s.idSize);
    const std::uint64_t total = (b->storedSize + s.trailer + s.align - 1) / s.align * s.align;
    std::uint8_t* crc = f.bytes.data() + b->offset + total - s.trailer + s.crcAt;
    PutId(crc, qvfix::Crc32(f.bytes.data() + b->offset, b->storedSize), 4);
}

std::size_t Count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The storage name a .msg gives an embedded message, as its directory entry spells it.
std::string Utf16Name(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// A body long enough (over 3,580 bytes) to be kept in a subnode of its item's own tree,
// in short lines so that the .eml carries it as plain text.
std::u16string LongBody(std::u16string_view line) {
    std::u16string body;
    for (int i = 0; i < 120; ++i) body += std::u16string(line) + u"\r\n";
    return body;
}

struct CycleCase {
    const char* name;
    qvfix::Layout layout;
    bool damaged;
};

class EmbeddedInItself : public ::testing::TestWithParam<CycleCase> {};

// The holder carries "Second level", which carries "Third level"; both nested mails keep
// their bodies in subnodes. Damaged, the second level's data entry names the holder's own
// subnode tree as the mail's tree: the mail is opened with the holder's tree (the holder is
// no embedded item, so nothing marks that tree as open yet), finds the holder's attachment
// table there and so itself as its attachment; that inner copy is opened without a tree,
// as its tree is the one already open, and ends the nesting. Both files therefore nest two
// messages deep. Each level holds one attachment, so the number of nested messages is the
// nesting depth.
TEST_P(EmbeddedInItself, NestsNoDeeperThanBuilt) {
    const CycleCase& c = GetParam();
    qvfix::Message third = qvfix::Mail(u"Third level", LongBody(u"third level body line"));
    qvfix::Message second = qvfix::Mail(u"Second level", LongBody(u"second level body line"));
    second.attachments.push_back({u"third", {}, std::make_shared<qvfix::Message>(third), u"", u"", {}});
    qvfix::Message holder = qvfix::Mail(u"Holder", u"holder body");
    holder.attachments.push_back({u"second", {}, std::make_shared<qvfix::Message>(second), u"", u"", {}});
    qvfix::Model model;
    model.AddFolder(u"Inbox").messages.push_back(holder);
    qvfix::BuiltFile file = qvfix::Build(model, {.layout = c.layout});

    const std::uint64_t nid = file.map.messageNids.at(0);
    const qvfix::NodeInfo* node = file.map.FindNode(nid);
    ASSERT_TRUE(node && node->bidSub != 0);
    if (c.damaged) {
        // Holder's tree -> the attachment's entry -> its tree -> the entry of the mail's data.
        std::uint64_t attachmentTree = 0;
        for (const SubnodeSlot& s : LeafEntries(file, node->bidSub))
            if ((s.nid & 0x1F) == 0x05) attachmentTree = s.bidSub;
        ASSERT_NE(attachmentTree, 0u);
        const std::vector<SubnodeSlot> slots = LeafEntries(file, attachmentTree);
        ASSERT_EQ(slots.size(), 1u);
        ASSERT_EQ(slots[0].nid & 0x1F, 0x1Fu);
        ASSERT_NE(slots[0].bidSub, 0u) << "the mail has a tree of its own to replace";
        Relink(file, attachmentTree, slots[0], node->bidSub);
    }

    TempDir dir;
    const auto path = dir.Path() / "box.ost";
    ASSERT_TRUE(file.Write(path));
    qv::PlainAppServices services;
    std::unique_ptr<qv::PstClass> pEngine = qvtest::MakeEngine(c.layout == qvfix::Layout::Ansi);
    qv::PstClass& e = *pEngine;
    e.m_pServices = &services;
    e.m_pathWorkFolder = dir.Path();
    ASSERT_TRUE(e.OpenFile(path));
    ASSERT_TRUE(e.ReadHeader(c.layout == qvfix::Layout::Unicode4K ? 3 : 0));
    ASSERT_TRUE(e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite));
    e.m_nFileType = e.HasAnsiText() ? 1 : 2;
    ASSERT_EQ(e.LoadNodeBTree(), 1);
    ASSERT_EQ(e.LoadBlockBTree(), 1);
    ASSERT_NE(e.LoadNameToIdMap(), -1);
    e.m_vecNodes = e.BuildFolderTree();
    auto release = [&e](qv::MessageRecord* p) { e.FreeMessage(p); };
    std::unique_ptr<qv::MessageRecord, decltype(release)> msg(e.ReadMessageWithEntryId(nid), release);
    ASSERT_TRUE(msg);

    const std::optional<std::string> eml = qv::wr::BuildEmlBytes(e, *msg, nid);
    ASSERT_TRUE(eml);
    EXPECT_EQ(Count(*eml, "message/rfc822"), 2u);
    EXPECT_NE(eml->find("Second level"), std::string::npos);
    if (!c.damaged) {
        // Each nested mail's tree came from its holder's read: the bodies kept there and
        // the third level's own tree (copied twice over) are all found.
        EXPECT_EQ(Count(*eml, "second level body line"), 120u);
        EXPECT_EQ(Count(*eml, "third level body line"), 120u);
    }

    const std::optional<std::string> msgBytes = qv::msg::BuildMsgBytes(e, *msg, nid);
    ASSERT_TRUE(msgBytes);
    EXPECT_EQ(Count(*msgBytes, Utf16Name("__substg1.0_3701000D")), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, EmbeddedInItself,
    ::testing::Values(CycleCase{"ansi_sound", qvfix::Layout::Ansi, false},
                      CycleCase{"ansi_damaged", qvfix::Layout::Ansi, true},
                      CycleCase{"unicode512_sound", qvfix::Layout::Unicode512, false},
                      CycleCase{"unicode512_damaged", qvfix::Layout::Unicode512, true},
                      CycleCase{"unicode4k_sound", qvfix::Layout::Unicode4K, false},
                      CycleCase{"unicode4k_damaged", qvfix::Layout::Unicode4K, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
