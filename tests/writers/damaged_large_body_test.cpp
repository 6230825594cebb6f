// A large body whose data tree is damaged is left in the file by a save's read as a
// healthy one is, when its blocks give in pieces what the whole read holds: the item
// names and counts the same damage as that read, and the saved .eml, MBOX text and .msg
// are the files of the body held, written from the blocks in pieces. A damage that loses
// the body whole leaves nothing in the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/built_box.h"
#include "tests/writers/writer_test_util.h"
#include "writers/item_bytes.h"
#include "writers/save/item_encoder.h"

// Named, not anonymous: a batched build compiles this file with others.
namespace damaged_large_body_test {

using namespace qvw;
using qv::PstClass;

struct FreeMessageFn {
    PstClass* pEngine;
    void operator()(qv::MessageRecord* p) const { pEngine->FreeMessage(p); }
};
using MessagePtr = std::unique_ptr<qv::MessageRecord, FreeMessageFn>;

constexpr std::size_t kPlainBytes = 1400 << 10;  // either text form: > 1 MiB left after a cut
constexpr std::size_t kHtmlBytes = 1300 << 10;

// Message 0: a large plain body; message 1: a large HTML body beside a short plain one.
qvfix::Model Bodies(bool bWide) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    std::u16string text;
    const std::u16string line = bWide ? u"Caf\u00E9 r\u00E9sum\u00E9 \U0001F600 = line text\r\n"
                                      : u"Caf\u00E9 r\u00E9sum\u00E9 = line text\r\n";
    while (text.size() * (bWide ? 2 : 1) < kPlainBytes) text += line;
    inbox.messages.push_back(qvfix::Mail(u"Plain", text));
    qvfix::Message html = qvfix::Mail(u"Html", u"Short.");
    html.html = "<html><body>";
    while (html.html.size() < kHtmlBytes) html.html += "<p>caf\xE9 = para</p>\r\n";
    html.html += "</body></html>";
    inbox.messages.push_back(html);
    return m;
}

// A built mailbox opened by the engine of its layout.
struct Box {
    Box(qvfix::Layout layout, std::size_t xblockFanout)
        : layout(layout), xblockFanout(xblockFanout), pEngine(qvtest::MakeEngine(layout == qvfix::Layout::Ansi)), e(*pEngine) {}
    qvfix::Layout layout;
    std::size_t xblockFanout;
    TempDir dir;
    qv::PlainAppServices services;
    std::unique_ptr<PstClass> pEngine;
    PstClass& e;
    qvfix::BuiltFile file;

    bool Open(const qvfix::Model& m, const std::function<bool(qvfix::BuiltFile&)>& fnDamage) {
        qvfix::Options opt;
        opt.layout = layout;
        opt.xblockFanout = xblockFanout;
        // The 512-byte layouts encode their data blocks: the walk decodes as the whole read.
        opt.encoding = layout == qvfix::Layout::Unicode512 ? qvfix::Encoding::Permute
                       : layout == qvfix::Layout::Ansi    ? qvfix::Encoding::Cyclic
                                                          : qvfix::Encoding::None;
        file = qvfix::Build(m, opt);
        if (!fnDamage(file)) return false;
        const auto path = dir.Path() / "box.ost";
        if (!file.Write(path)) return false;
        e.m_pServices = &services;
        e.m_pathWorkFolder = dir.Path();
        if (!e.OpenFile(path)) return false;
        const std::uint8_t setting = layout == qvfix::Layout::Unicode4K ? 3 : layout == qvfix::Layout::Ansi ? 2 : 1;
        if (!e.ReadHeader(setting)) return false;
        if (!e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite)) return false;
        e.m_nFileType = layout == qvfix::Layout::Ansi ? 1 : 2;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
};

// The blocks of a body's data tree as the built file holds them.
struct Tree {
    std::uint64_t top = 0;
    std::vector<std::uint64_t> xblocks;      // below an XXBLOCK; empty under an XBLOCK
    std::vector<std::uint64_t> dataBlocks;   // in order
};

std::vector<std::uint64_t> Children(const qvfix::BuiltFile& f, std::uint64_t bid) {
    const qvfix::BlockInfo* b = f.map.FindBlock(bid);
    std::vector<std::uint64_t> ids;
    if (!b || !b->internal) return ids;
    const bool bWide = f.map.layout != qvfix::Layout::Ansi;
    const std::uint8_t* p = f.bytes.data() + b->offset;
    const std::uint16_t cEnt = qv::GetLe<std::uint16_t>(p + 2);
    for (std::uint16_t i = 0; i < cEnt; ++i)
        ids.push_back(bWide ? qv::GetLe<std::uint64_t>(p + 8 + 8 * i) : qv::GetLe<std::uint32_t>(p + 8 + 4 * i));
    return ids;
}

// The tree of message i's value of about cb bytes (its declared size within 64 KiB).
std::optional<Tree> BodyTree(const qvfix::BuiltFile& f, std::size_t i, std::size_t cb) {
    for (const qvfix::SubnodeInfo& s : qvfix::SubnodeEntries(f, f.map.messageNids.at(i))) {
        const qvfix::BlockInfo* b = f.map.FindBlock(s.bidData);
        if (!b || !b->internal) continue;
        const std::uint8_t* p = f.bytes.data() + b->offset;
        const std::uint32_t lcb = qv::GetLe<std::uint32_t>(p + 4);
        if (lcb < cb || lcb > cb + (64 << 10)) continue;
        Tree t;
        t.top = s.bidData;
        if (p[1] == 2) {
            t.xblocks = Children(f, t.top);
            for (const std::uint64_t x : t.xblocks)
                for (const std::uint64_t d : Children(f, x)) t.dataBlocks.push_back(d);
        } else {
            t.dataBlocks = Children(f, t.top);
        }
        return t;
    }
    return std::nullopt;
}


enum class Shape { Xblock, Xxblock };
enum class Where { LateData, FirstData, Top, MiddleXblock, DataInMiddleXblock };
enum class How { FlipCrc, ZeroData, Lost };

struct Case {
    const char* name;
    bool bHtml;     // the HTML body's tree, else the plain body's
    Shape shape;
    Where where;
    How how;
    bool bLeft;     // the body stays in the file
};

// The damaged block's id, and whether the case fits the tree.
std::optional<std::uint64_t> Target(const Tree& t, Where where) {
    switch (where) {
        case Where::LateData: return t.dataBlocks.size() > 8 ? std::optional(t.dataBlocks[t.dataBlocks.size() - 6]) : std::nullopt;
        case Where::FirstData: return t.dataBlocks.empty() ? std::nullopt : std::optional(t.dataBlocks.front());
        case Where::Top: return t.top;
        case Where::MiddleXblock: return t.xblocks.size() > 3 ? std::optional(t.xblocks[t.xblocks.size() - 2]) : std::nullopt;
        case Where::DataInMiddleXblock: {
            // The fifth of the second-last XBLOCK's blocks: a gap, the last XBLOCK after it.
            if (t.xblocks.size() < 3 || t.dataBlocks.size() < 16) return std::nullopt;
            const std::size_t nPer = (t.dataBlocks.size() + t.xblocks.size() - 1) / t.xblocks.size();
            return t.dataBlocks[(t.xblocks.size() - 2) * nPer + 4];
        }
    }
    return std::nullopt;
}

TEST(DamagedLargeBody, IsLeftAndSavedInPiecesAsTheBodyHeld) {
    const Case kCases[] = {
        {"block failing its check, bytes kept", false, Shape::Xblock, Where::LateData, How::FlipCrc, true},
        {"zeroed block", false, Shape::Xblock, Where::LateData, How::ZeroData, true},
        {"lost block: the body is cut", false, Shape::Xblock, Where::LateData, How::Lost, true},
        {"tree page failing its check", false, Shape::Xblock, Where::Top, How::FlipCrc, true},
        {"HTML block failing its check", true, Shape::Xblock, Where::LateData, How::FlipCrc, true},
        {"HTML lost block", true, Shape::Xblock, Where::LateData, How::Lost, true},
        {"lost first block: the body is lost", false, Shape::Xblock, Where::FirstData, How::Lost, false},
        {"zeroed tree page: no tree", false, Shape::Xblock, Where::Top, How::ZeroData, false},
        {"lost block inside an XBLOCK: a gap", false, Shape::Xxblock, Where::DataInMiddleXblock, How::Lost, true},
        {"inner tree page failing its check", false, Shape::Xxblock, Where::MiddleXblock, How::FlipCrc, true},
        {"lost inner tree page: the body is lost", false, Shape::Xxblock, Where::MiddleXblock, How::Lost, false},
        {"zeroed inner tree page: read as data", false, Shape::Xxblock, Where::MiddleXblock, How::ZeroData, true},
    };
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        const bool bWide = layout != qvfix::Layout::Ansi;
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(layout)) + ": " + c.name);
            const std::size_t i = c.bHtml ? 1 : 0;
            const std::size_t cbBody = c.bHtml ? kHtmlBytes : kPlainBytes;
            Box box(layout, c.shape == Shape::Xxblock ? 24 : 0);
            bool bFits = false;
            ASSERT_TRUE(box.Open(Bodies(bWide), [&](qvfix::BuiltFile& f) {
                const std::optional<Tree> t = BodyTree(f, i, cbBody);
                if (!t || (c.shape == Shape::Xxblock) != !t->xblocks.empty()) return true;
                const std::optional<std::uint64_t> bid = Target(*t, c.where);
                if (!bid) return true;
                bFits = c.how == How::Lost ? qvfix::RemoveBbtEntries(f, {*bid}) == 1
                                           : qvfix::DamageBlock(f, *bid, c.how == How::FlipCrc ? qvfix::BlockDamage::FlipCrc
                                                                                             : qvfix::BlockDamage::ZeroData);
                return true;
            }));
            ASSERT_TRUE(bFits) << "the built tree has no such block";
            const std::uint64_t nid = box.file.map.messageNids.at(i);

            const std::uint64_t cBefore = box.e.m_cDamagedBlocks;
            MessagePtr held(box.e.ReadMessage(box.e.m_ppNamedPropList, nid), FreeMessageFn{&box.e});
            const std::uint64_t cHeld = box.e.m_cDamagedBlocks - cBefore;
            box.e.m_bLeaveLargeBodies = 1;
            MessagePtr left(box.e.ReadMessage(box.e.m_ppNamedPropList, nid), FreeMessageFn{&box.e});
            box.e.m_bLeaveLargeBodies = 0;
            const std::uint64_t cLeft = box.e.m_cDamagedBlocks - cBefore - cHeld;
            ASSERT_TRUE(held && held->pEnvelope && left && left->pEnvelope);
            const qv::MessageEnvelope& h = *held->pEnvelope;
            const qv::MessageEnvelope& l = *left->pEnvelope;

            // The same damage named and counted, and the same body.
            EXPECT_NE(held->nDamagedParts & (c.bHtml ? qv::DAMAGED_HTML_BODY : qv::DAMAGED_PLAIN_BODY), 0u);
            EXPECT_EQ(left->nDamagedParts, held->nDamagedParts);
            EXPECT_GT(cHeld, 0u);
            EXPECT_EQ(cLeft, cHeld);
            EXPECT_EQ(l.llPlainBodySize, h.llPlainBodySize);
            EXPECT_EQ(l.llHtmlBodySize, h.llHtmlBodySize);
            const std::uint64_t bidLeft = c.bHtml ? l.llHtmlBodyBid : l.llPlainBodyBid;
            EXPECT_EQ(bidLeft != 0, c.bLeft);

            // The saved files are those of the body held; the write counts no damage again
            // and never holds the left body.
            const std::uint64_t cBeforeWrites = box.e.m_cDamagedBlocks;
            for (const qv::save::Format format : {qv::save::Format::Eml, qv::save::Format::Mbox, qv::save::Format::Msg}) {
                SCOPED_TRACE(static_cast<int>(format));
                std::size_t cbMost = 0;
                const std::string got = Written(box.e, *left, nid, format, &cbMost);
                const std::string want = Written(box.e, *held, nid, format);
                EXPECT_FALSE(want.empty());
                EXPECT_TRUE(got == want) << got.size() << " written, " << want.size() << " held";
                if (c.bLeft) {
                    // A piece of the writer's size at most, never the whole body's part.
                    EXPECT_LE(cbMost, format == qv::save::Format::Msg ? std::size_t{256} << 10
                                                                      : qv::wr::kEmlPieceBytes + (64 << 10));
                    EXPECT_EQ(c.bHtml ? l.pHtmlBody : l.pPlainBody, nullptr);
                }
            }
            EXPECT_EQ(box.e.m_cDamagedBlocks, cBeforeWrites);
        }
    }
}

// An item whose own heap fails its check is read against its folder's row, its bodies held
// whole: a body the read first left in the file, damaged, is then counted once, not twice.
TEST(DamagedLargeBody, HeldAfterAllIsCountedOnce) {
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Ansi}) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        Box box(layout, 0);
        bool bDamaged = false;
        ASSERT_TRUE(box.Open(Bodies(layout != qvfix::Layout::Ansi), [&](qvfix::BuiltFile& f) {
            const std::optional<Tree> t = BodyTree(f, 0, kPlainBytes);
            const qvfix::NodeInfo* pNode = f.map.FindNode(f.map.messageNids.at(0));
            if (!t || !pNode || t->dataBlocks.size() < 8) return true;
            bDamaged = qvfix::DamageBlock(f, t->dataBlocks[t->dataBlocks.size() - 6], qvfix::BlockDamage::FlipCrc) &&
                       qvfix::DamageBlock(f, pNode->bidData, qvfix::BlockDamage::FlipCrc);
            return true;
        }));
        ASSERT_TRUE(bDamaged);
        const std::uint64_t nid = box.file.map.messageNids.at(0);
        const std::uint64_t cBefore = box.e.m_cDamagedBlocks;
        MessagePtr held(box.e.ReadMessage(box.e.m_ppNamedPropList, nid), FreeMessageFn{&box.e});
        const std::uint64_t cHeld = box.e.m_cDamagedBlocks - cBefore;
        box.e.m_bLeaveLargeBodies = 1;
        MessagePtr left(box.e.ReadMessage(box.e.m_ppNamedPropList, nid), FreeMessageFn{&box.e});
        box.e.m_bLeaveLargeBodies = 0;
        ASSERT_TRUE(held && held->pEnvelope && left && left->pEnvelope);
        EXPECT_EQ(box.e.m_cDamagedBlocks - cBefore - cHeld, cHeld);
        EXPECT_EQ(left->nDamagedParts, held->nDamagedParts);
        EXPECT_EQ(left->pEnvelope->llPlainBodySize, held->pEnvelope->llPlainBodySize);
        EXPECT_TRUE(Written(box.e, *left, nid, qv::save::Format::Eml) == Written(box.e, *held, nid, qv::save::Format::Eml));
    }
}

}  // namespace damaged_large_body_test
