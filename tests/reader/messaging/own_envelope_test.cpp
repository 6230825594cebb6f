// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Whose envelope a message is given when its own property block cannot be believed alone:
// its own block's values where the block agrees with its folder's contents-table row, the
// row's where its own block is lost and the blocks the row is read from passed their
// checks, and none where nothing tells whose a value is. The record and the listing's summary say the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "platform/text.h"
#include "reader/messaging/contents_row.h"
#include "reader/messaging/listed_items.h"
#include "reader/messaging/message_summary.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"
#include "tests/reader/util/engine_ptrs.h"

namespace {

using qv::MessageRecord;
using qv::PstClass;

struct Shape {
    const char* name;
    qvfix::Layout layout;
};

// Encoding none: the tests find and change bytes of the blocks as stored.
const Shape kShapes[] = {
    {"ansi", qvfix::Layout::Ansi},
    {"u512", qvfix::Layout::Unicode512},
    {"u4k", qvfix::Layout::Unicode4K},
};

constexpr std::uint64_t kOwnTime = 0x01D2A0B0C0D0E0F0ULL, kOtherTime = 0x01C9A0B0C0D0E0F0ULL;
constexpr std::uint64_t kCreation = 0x01D1000011112222ULL;

// A mail whose sender address, Cc, Bcc and creation time live only in its own heap (its
// folder's row keeps none of them). Fields of one length in both mails, so that their
// heaps keep one size.
qvfix::Message EnvelopeMail(std::u16string subject, std::u16string body, std::u16string sender, std::u16string email,
                            std::uint64_t t) {
    qvfix::Message m = qvfix::Mail(std::move(subject), std::move(body));
    m.senderName = std::move(sender);
    m.senderEmail = std::move(email);
    m.submitTime = t;
    m.deliveryTime = t + 600000000ULL;
    m.modificationTime = t + 1200000000ULL;
    m.creationTime = t == kOwnTime ? kCreation : t - 1;
    m.recipients.push_back({u"Ann Reader", u"ann@example.com", u"SMTP", qvfix::kTo, {}});
    m.recipients.push_back({u"Cec Copy", u"cec@example.com", u"SMTP", qvfix::kCc, {}});
    m.recipients.push_back({u"Bea Blind", u"bea@example.com", u"SMTP", qvfix::kBcc, {}});
    return m;
}

struct Built {
    qvfix::BuiltFile f;
    std::uint64_t nid = 0, nidOther = 0;
    const qvfix::BlockInfo* heap = nullptr;
    const qvfix::BlockInfo* otherHeap = nullptr;
    const qvfix::BlockInfo* table = nullptr;
};

Built BuildPair(qvfix::Layout layout) {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(EnvelopeMail(u"Own subject of it", u"Own body, not shared.", u"Own Sender",
                                          u"own@example.com", kOwnTime));
    inbox.messages.push_back(EnvelopeMail(u"The other subject", u"The other one's body.", u"Cid Sender",
                                          u"cid@example.com", kOtherTime));
    qvfix::Options opt;
    opt.layout = layout;
    opt.encoding = qvfix::Encoding::None;
    opt.compress = false;
    Built b;
    b.f = qvfix::Build(m, opt);
    b.nid = b.f.map.messageNids.at(0);
    b.nidOther = b.f.map.messageNids.at(1);
    const qvfix::NodeInfo* node = b.f.map.FindNode(b.nid);
    b.heap = b.f.map.FindBlock(node->bidData);
    b.otherHeap = b.f.map.FindBlock(b.f.map.FindNode(b.nidOther)->bidData);
    b.table = b.f.map.FindBlock(b.f.map.FindNode((node->nidParent & ~0x1Fu) | 0x0E)->bidData);
    return b;
}

// The first place of a text in a block as stored (UTF-16 in Unicode files); npos if none.
std::size_t TextAt(const qvfix::BuiltFile& f, const qvfix::BlockInfo& b, std::u16string_view text, bool bAnsi) {
    std::string needle;
    for (char16_t c : text) {
        needle.push_back(static_cast<char>(c & 0xFF));
        if (!bAnsi) needle.push_back(static_cast<char>(c >> 8));
    }
    const auto* p = reinterpret_cast<const char*>(f.bytes.data() + b.offset);
    const std::string_view hay(p, static_cast<std::size_t>(b.storedSize));
    return hay.find(needle);
}

struct Opened {
    explicit Opened(qvfix::Layout layout) : o(layout == qvfix::Layout::Ansi) {}
    qvtest::OpenedEngine o;
    bool Open(const qvfix::Bytes& bytes, qvfix::Layout layout) {
        PstClass& e = o.engine;
        if (!o.Open(bytes, qvtest::SettingOf(layout, qvfix::Encoding::None))) return false;
        e.m_nFileType = e.HasAnsiText() ? 1 : 2;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
};

// What the forms take of a message's envelope, and what the listing shows of it.
struct Seen {
    bool bRecord = false;
    std::string parts;
    std::u16string subject, senderName, senderEmail, cc, bcc, messageClass;
    std::uint64_t creation = 0, submit = 0;
    qv::MessageSummary summary;
};

Seen Look(PstClass& e, std::uint64_t nid) {
    Seen s;
    const qvtest::EngineMessagePtr msg(e.ReadMessageWithEntryId(nid), {&e});
    s.summary = *e.GetMessageSummary(nid);
    if (!msg) return s;
    s.bRecord = true;
    s.parts = qv::DamagedPartsText(*msg);
    if (msg->pMessageClass) s.messageClass = e.RecordText(msg->pMessageClass);
    if (msg->pCreationTime) s.creation = qv::GetLe<std::uint64_t>(msg->pCreationTime);
    if (const qv::MessageEnvelope* env = msg->pEnvelope) {
        if (env->pSubject) s.subject = e.RecordText(env->pSubject->pText);
        s.senderName = e.RecordText(env->pSentRepresentingName);
        s.senderEmail = e.RecordText(env->pSenderEmailAddress);
        s.cc = e.RecordText(env->pDisplayCc);
        s.bcc = e.RecordText(env->pDisplayBcc);
        if (env->pClientSubmitTime) s.submit = qv::GetLe<std::uint64_t>(env->pClientSubmitTime);
    }
    return s;
}

// Nothing of the other message is given as this one's.
void ExpectNothingOfTheOther(const Seen& s) {
    EXPECT_NE(s.subject, u"The other subject");
    EXPECT_NE(s.senderName, u"Cid Sender");
    EXPECT_NE(s.senderEmail, u"cid@example.com");
    EXPECT_NE(s.submit, kOtherTime);
    EXPECT_NE(s.creation, kOtherTime - 1);
    EXPECT_EQ(s.summary.m_strSubject.find(u"other"), std::u16string::npos) << qv::text::ToUtf8(s.summary.m_strSubject);
    EXPECT_EQ(s.summary.m_strFrom.find(u"Cid"), std::u16string::npos) << qv::text::ToUtf8(s.summary.m_strFrom);
    EXPECT_NE(s.summary.m_strSubmitTime, qv::SummaryTimeText(kOtherTime));
}

// A message's own property block failing its check (its trailer's CRC, or one byte of its
// body flipped; subject and times as they were) agrees with its folder's row: its own
// sender address, Cc, Bcc and creation time are kept as in the whole file, in the record
// and the listing, and its properties are named damaged, not lost.
TEST(OwnEnvelope, OwnFailingBlockKeepsItsValues) {
    for (const Shape& sh : kShapes) {
        for (const bool bFlipBody : {false, true}) {
            SCOPED_TRACE(std::string(sh.name) + (bFlipBody ? " body byte flipped" : " trailer CRC"));
            Built b = BuildPair(sh.layout);
            ASSERT_TRUE(b.heap && b.table);
            Opened h(sh.layout);
            ASSERT_TRUE(h.Open(b.f.bytes, sh.layout));
            const Seen whole = Look(h.o.engine, b.nid);
            ASSERT_TRUE(whole.bRecord);
            ASSERT_EQ(whole.senderEmail, u"own@example.com");
            ASSERT_EQ(whole.cc, u"Cec Copy");
            ASSERT_EQ(whole.creation, kCreation);

            if (bFlipBody) {
                const std::size_t at = TextAt(b.f, *b.heap, u"not shared", sh.layout == qvfix::Layout::Ansi);
                ASSERT_NE(at, std::string::npos);
                b.f.bytes[b.heap->offset + at] ^= 0x20;
            } else {
                ASSERT_TRUE(qvfix::DamageBlock(b.f, b.heap->bid, qvfix::BlockDamage::FlipCrc));
            }
            Opened d(sh.layout);
            ASSERT_TRUE(d.Open(b.f.bytes, sh.layout));
            const Seen s = Look(d.o.engine, b.nid);
            ASSERT_TRUE(s.bRecord);
            EXPECT_EQ(s.parts, "properties");
            EXPECT_EQ(s.subject, whole.subject);
            EXPECT_EQ(s.senderName, whole.senderName);
            EXPECT_EQ(s.senderEmail, whole.senderEmail);
            EXPECT_EQ(s.cc, whole.cc);
            EXPECT_EQ(s.bcc, whole.bcc);
            EXPECT_EQ(s.creation, whole.creation);
            EXPECT_EQ(s.submit, whole.submit);
            EXPECT_EQ(s.summary.m_strFrom, u"Own Sender <own@example.com>");
            EXPECT_EQ(s.summary.m_strSubject, whole.summary.m_strSubject);
            EXPECT_EQ(s.summary.m_strCreationTime, whole.summary.m_strCreationTime);
            EXPECT_EQ(s.summary.m_bRebuilt, 0);
        }
    }
}

enum class TableDamage { Zeroed, CrcFlipped };

// Another message's block written over the item's (its check failing) while the folder's
// table is zeroed or fails its check: nothing tells that the block is the item's own, so
// none of the other's envelope is taken; the item is said read in part, its properties
// lost and its folder's table named. A block of the item's own that agrees with a row of
// the failing table is still the item's.
TEST(OwnEnvelope, BlockOfAnotherWithTableFailingGivesNoEnvelope) {
    for (const Shape& sh : kShapes) {
        for (const TableDamage how : {TableDamage::Zeroed, TableDamage::CrcFlipped}) {
            SCOPED_TRACE(std::string(sh.name) + (how == TableDamage::Zeroed ? " table zeroed" : " table CRC"));
            Built b = BuildPair(sh.layout);
            ASSERT_TRUE(b.heap && b.otherHeap && b.table);
            ASSERT_EQ(b.heap->storedSize, b.otherHeap->storedSize);
            qvfix::BuiltFile f = b.f;
            if (how == TableDamage::Zeroed)
                qvfix::ZeroRange(f.bytes, b.table->offset, b.table->storedSize);
            else
                ASSERT_TRUE(qvfix::DamageBlock(f, b.table->bid, qvfix::BlockDamage::FlipCrc));

            qvfix::BuiltFile foreign = f;
            std::memmove(foreign.bytes.data() + b.heap->offset, foreign.bytes.data() + b.otherHeap->offset,
                         b.heap->storedSize);
            Opened d(sh.layout);
            ASSERT_TRUE(d.Open(foreign.bytes, sh.layout));
            const Seen s = Look(d.o.engine, b.nid);
            ASSERT_TRUE(s.bRecord);
            EXPECT_EQ(s.parts, "properties lost, folder's contents table");
            ExpectNothingOfTheOther(s);
            EXPECT_EQ(s.summary.m_bRebuilt, 1);
            // The other message, whose block was copied, reads whole.
            const Seen other = Look(d.o.engine, b.nidOther);
            EXPECT_EQ(other.parts, "");
            EXPECT_EQ(other.subject, u"The other subject");

            // Its own block failing its check against a failing table's row that agrees.
            if (how != TableDamage::CrcFlipped) continue;
            qvfix::BuiltFile own = f;
            ASSERT_TRUE(qvfix::DamageBlock(own, b.heap->bid, qvfix::BlockDamage::FlipCrc));
            Opened o(sh.layout);
            ASSERT_TRUE(o.Open(own.bytes, sh.layout));
            const Seen k = Look(o.o.engine, b.nid);
            EXPECT_EQ(k.parts, "properties");
            EXPECT_EQ(k.subject, u"Own subject of it");
            EXPECT_EQ(k.senderEmail, u"own@example.com");
            EXPECT_EQ(k.summary.m_strFrom, u"Own Sender <own@example.com>");
            EXPECT_EQ(k.summary.m_bRebuilt, 0);
        }
    }
}

// The values of the two rows of a folder's contents table exchanged behind their row ids
// (the table's check failing) and the first message's own block lost: the row its id
// finds is the other message's, so the table cannot give its envelope. Neither the
// record nor the listing takes the other's subject, sender or times; its properties are
// said lost and the folder's table is named.
TEST(OwnEnvelope, ExchangedRowsOfAFailingTableGiveNoEnvelope) {
    for (const Shape& sh : kShapes) {
        SCOPED_TRACE(sh.name);
        Built b = BuildPair(sh.layout);
        ASSERT_TRUE(b.heap && b.table);
        qvfix::ZeroRange(b.f.bytes, b.heap->offset, b.heap->storedSize);
        // Each row id where it is stored (the row index and the rows) becomes the other's.
        std::uint8_t* const p = b.f.bytes.data() + b.table->offset;
        int cSwapped = 0;
        for (std::uint64_t i = 0; i + 4 <= b.table->storedSize; ++i) {
            const std::uint32_t v = qv::GetLe<std::uint32_t>(p + i);
            if (v != b.nid && v != b.nidOther) continue;
            qv::PutLe<std::uint32_t>(p + i, static_cast<std::uint32_t>(v == b.nid ? b.nidOther : b.nid));
            ++cSwapped;
            i += 3;
        }
        ASSERT_GE(cSwapped, 4);
        Opened d(sh.layout);
        ASSERT_TRUE(d.Open(b.f.bytes, sh.layout));
        PstClass& e = d.o.engine;
        // The row the item's id now finds is the other message's.
        const qv::PropRow* pRow = qv::ContentsRowOf(e, e.m_ppNamedPropList, b.nid);
        ASSERT_TRUE(pRow);
        const Seen s = Look(e, b.nid);
        ExpectNothingOfTheOther(s);
        if (s.bRecord) {
            EXPECT_EQ(s.parts, "properties lost, folder's contents table");
        }
        EXPECT_NE(s.summary.m_strSubject, u"The other subject");
        const Seen other = Look(e, b.nidOther);
        EXPECT_EQ(other.subject, u"The other subject");
    }
}


// A folder of many mails whose contents table spreads over several blocks: its heap over
// the blocks an XBLOCK lists (values first, the row index and column descriptors last),
// its rows in a subnode of several data blocks.
struct SpreadTable {
    qvfix::BuiltFile f;
    std::vector<std::uint64_t> nids;
    std::vector<const qvfix::BlockInfo*> heapBlocks, rowBlocks;  // in heap-id order, in row order
    const qvfix::BlockInfo* rowList = nullptr;  // the XBLOCK listing rowBlocks
    const qvfix::BlockInfo* heapList = nullptr;  // the XBLOCK listing heapBlocks
};

// Every fifth mail's subject fills most of a heap block of 512 bytes: it then lies in a
// block of its own, its class before it and its sender's name after it in others.
std::u16string SpreadSubject(std::size_t i, bool bAnsi) {
    const std::size_t cPad = i % 5 == 2 ? (bAnsi ? 430 : 205) : i * 7 % 11;
    return u"Subject of mail " + qv::text::FromUtf8(std::to_string(100 + i)) + std::u16string(cPad, u'x');
}
std::u16string SpreadSender(std::size_t i) {
    return u"Sender number " + qv::text::FromUtf8(std::to_string(100 + i)) + std::u16string(40 + i * 13 % 37, u'y');
}
std::uint64_t SpreadTime(std::size_t i) { return kOwnTime + i * 10000000ULL; }

// The data blocks an XBLOCK lists (as stored: never encoded).
std::vector<const qvfix::BlockInfo*> XBlockChildren(const qvfix::BuiltFile& f, const qvfix::BlockInfo& x) {
    std::vector<const qvfix::BlockInfo*> out;
    const std::uint8_t* p = f.bytes.data() + x.offset;
    const bool bAnsi = f.map.layout == qvfix::Layout::Ansi;
    const std::size_t cbId = bAnsi ? 4 : 8;
    const std::uint16_t c = qv::GetLe<std::uint16_t>(p + 2);
    for (std::size_t i = 0; i < c; ++i) {
        const std::uint64_t bid = bAnsi ? qv::GetLe<std::uint32_t>(p + 8 + i * cbId) : qv::GetLe<std::uint64_t>(p + 8 + i * cbId);
        out.push_back(f.map.FindBlock(bid));
    }
    return out;
}

SpreadTable BuildSpread(qvfix::Layout layout) {
    const bool bAnsi = layout == qvfix::Layout::Ansi;
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    SpreadTable t;
    for (std::size_t i = 0; i < 40; ++i) {
        qvfix::Message msg = qvfix::Mail(SpreadSubject(i, bAnsi), u"Body.");
        msg.senderName = SpreadSender(i);
        msg.senderEmail = u"sender@example.com";
        msg.submitTime = SpreadTime(i);
        inbox.messages.push_back(std::move(msg));
    }
    qvfix::Options opt;
    opt.layout = layout;
    opt.encoding = qvfix::Encoding::None;
    opt.compress = false;
    opt.maxHeapBlock = 512;
    opt.maxHeapItem = 480;
    opt.maxDataBlock = 512;
    t.f = qvfix::Build(m, opt);
    t.nids.assign(t.f.map.messageNids.begin(), t.f.map.messageNids.end());
    const qvfix::NodeInfo* msg = t.f.map.FindNode(t.nids.at(0));
    const std::uint64_t nidTable = (msg->nidParent & ~0x1Fu) | 0x0E;
    const qvfix::BlockInfo* heap = t.f.map.FindBlock(t.f.map.FindNode(nidTable)->bidData);
    if (heap && heap->internal) {
        t.heapList = heap;
        t.heapBlocks = XBlockChildren(t.f, *heap);
    }
    for (const qvfix::SubnodeInfo& s : qvfix::SubnodeEntries(t.f, nidTable)) {
        const qvfix::BlockInfo* rows = t.f.map.FindBlock(s.bidData);
        if (rows && rows->internal) {
            t.rowList = rows;
            t.rowBlocks = XBlockChildren(t.f, *rows);
        }
    }
    return t;
}

// The first of the blocks holding these bytes, or -1.
int BlockHolding(const qvfix::BuiltFile& f, const std::vector<const qvfix::BlockInfo*>& blocks, std::string_view needle) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto* p = reinterpret_cast<const char*>(f.bytes.data() + blocks[i]->offset);
        if (std::string_view(p, blocks[i]->storedSize).find(needle) != std::string_view::npos) return static_cast<int>(i);
    }
    return -1;
}

std::string StoredText(std::u16string_view text, bool bAnsi) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        if (!bAnsi) out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

enum class FailingBlock {
    OtherRows, ItsRow, ItsSubjectOnly, TableStructure, HeapBlockList, RowBlockList, RowIdsExchanged
};

struct SpreadCase {
    const char* name;
    FailingBlock failing;
    bool bSubject, bSender, bTimes;  // what of the row the item keeps
};

// A message whose own property block is lost, in a folder whose contents table spans
// several blocks one of which fails its check: the item takes the values of its row that
// were read from blocks that passed, and none read from the failing one (row ids traded in
// its row's block among them: no neighbour's values); a failing block of the table's
// structure, or of the list of its heap blocks or of its blocks of rows, leaves no row to
// believe. The item is read in part, its properties lost, the folder's table named, in the
// record and the listing alike.
TEST(OwnEnvelope, RowOfATableSpanningBlocksIsJudgedByItsOwnBlocks) {
    const SpreadCase kCases[] = {
        {"another block of rows fails", FailingBlock::OtherRows, true, true, true},
        {"the block of its row fails", FailingBlock::ItsRow, false, false, false},
        {"the heap block of its subject fails", FailingBlock::ItsSubjectOnly, false, true, true},
        {"the block of the table's structure fails", FailingBlock::TableStructure, false, false, false},
        {"the list of the table's heap blocks fails", FailingBlock::HeapBlockList, false, false, false},
        {"the list of the blocks of rows fails", FailingBlock::RowBlockList, false, false, false},
        {"its row id and a neighbour's exchanged", FailingBlock::RowIdsExchanged, false, false, false},
    };
    for (const Shape& sh : kShapes) {
        const SpreadTable t = BuildSpread(sh.layout);
        ASSERT_GE(t.rowBlocks.size(), 3u) << sh.name;
        ASSERT_GE(t.heapBlocks.size(), 3u) << sh.name;
        const bool bAnsi = sh.layout == qvfix::Layout::Ansi;
        // The item: one whose subject lies in a heap block of no other value of a row
        // (neither the first, with the heap's header, nor the last, with the table's
        // structure).
        std::size_t iItem = t.nids.size();
        int iSubjectBlock = -1;
        const int iLast = static_cast<int>(t.heapBlocks.size()) - 1;
        for (std::size_t i = 0; i < t.nids.size() && iItem == t.nids.size(); ++i) {
            iSubjectBlock = BlockHolding(t.f, t.heapBlocks, StoredText(SpreadSubject(i, bAnsi), bAnsi));
            if (iSubjectBlock <= 0 || iSubjectBlock >= iLast) continue;
            const std::vector<const qvfix::BlockInfo*> one{t.heapBlocks[iSubjectBlock]};
            if (BlockHolding(t.f, one, StoredText(u"IPM.Note", bAnsi)) < 0 &&
                BlockHolding(t.f, one, StoredText(u"Sender number", bAnsi)) < 0)
                iItem = i;
        }
        ASSERT_LT(iItem, t.nids.size()) << sh.name;
        const std::uint64_t nid = t.nids[iItem];
        std::string rowId(4, '\0');
        qv::PutLe<std::uint32_t>(reinterpret_cast<std::uint8_t*>(rowId.data()), static_cast<std::uint32_t>(nid));
        const int iRowBlock = BlockHolding(t.f, t.rowBlocks, rowId);
        ASSERT_GE(iRowBlock, 0) << sh.name;

        for (const SpreadCase& c : kCases) {
            SCOPED_TRACE(std::string(sh.name) + ": " + c.name);
            qvfix::BuiltFile f = t.f;
            const qvfix::NodeInfo* node = f.map.FindNode(nid);
            const qvfix::BlockInfo* own = f.map.FindBlock(node->bidData);
            ASSERT_TRUE(own);
            qvfix::ZeroRange(f.bytes, own->offset, own->storedSize);
            const qvfix::BlockInfo* failing = nullptr;
            switch (c.failing) {
                case FailingBlock::OtherRows: failing = t.rowBlocks[iRowBlock == 0 ? 1 : 0]; break;
                case FailingBlock::ItsRow: failing = t.rowBlocks[iRowBlock]; break;
                case FailingBlock::ItsSubjectOnly: failing = t.heapBlocks[iSubjectBlock]; break;
                case FailingBlock::TableStructure: failing = t.heapBlocks.back(); break;
                case FailingBlock::HeapBlockList: failing = t.heapList; break;
                case FailingBlock::RowBlockList: failing = t.rowList; break;
                case FailingBlock::RowIdsExchanged: break;
            }
            if (failing) {
                ASSERT_TRUE(qvfix::DamageBlock(f, failing->bid, qvfix::BlockDamage::FlipCrc));
            } else {
                // The ids of its row and of the next in the same block trade places: the
                // block fails its check, and the id of the item names its neighbour's row.
                const qvfix::BlockInfo& rows = *t.rowBlocks[iRowBlock];
                std::uint8_t* p = f.bytes.data() + rows.offset;
                const std::string_view stored(reinterpret_cast<const char*>(p), rows.storedSize);
                const std::size_t at = stored.find(rowId);
                ASSERT_NE(at, std::string_view::npos);
                std::size_t atOther = std::string_view::npos;
                std::uint32_t nidOther = 0;
                for (std::uint64_t n : t.nids) {
                    std::string other(4, '\0');
                    qv::PutLe<std::uint32_t>(reinterpret_cast<std::uint8_t*>(other.data()), static_cast<std::uint32_t>(n));
                    if (n == nid || (atOther = stored.find(other)) == std::string_view::npos) continue;
                    nidOther = static_cast<std::uint32_t>(n);
                    break;
                }
                ASSERT_NE(atOther, std::string_view::npos);
                qv::PutLe<std::uint32_t>(p + at, nidOther);
                qv::PutLe<std::uint32_t>(p + atOther, static_cast<std::uint32_t>(nid));
            }
            Opened d(sh.layout);
            ASSERT_TRUE(d.Open(f.bytes, sh.layout));
            const Seen s = Look(d.o.engine, nid);
            // With nothing of its row, nothing of the item reads: no record, and the list
            // shows it as an item that cannot be read.
            const bool bAny = c.bSubject || c.bSender || c.bTimes;
            EXPECT_EQ(s.bRecord, bAny);
            EXPECT_EQ(qv::IsReadableSummary(s.summary), bAny);
            if (!bAny || !s.bRecord) continue;
            EXPECT_EQ(s.parts, "properties lost, folder's contents table");
            EXPECT_EQ(s.summary.m_bRebuilt, 1);
            EXPECT_EQ(s.subject, c.bSubject ? SpreadSubject(iItem, bAnsi) : u"");
            EXPECT_EQ(s.summary.m_strSubject, c.bSubject ? SpreadSubject(iItem, bAnsi) : u"");
            EXPECT_EQ(s.senderName, c.bSender ? SpreadSender(iItem) : u"");
            EXPECT_EQ(s.summary.m_strFrom, c.bSender ? SpreadSender(iItem) : u"");
            EXPECT_EQ(s.submit, c.bTimes ? SpreadTime(iItem) : 0u);
            EXPECT_EQ(s.summary.m_strSubmitTime, c.bTimes ? qv::SummaryTimeText(SpreadTime(iItem)) : u"N/A");
        }
    }
}

// Every small sample with one byte in 300 flipped (a fixed sequence), in Standard and
// Advanced: each item the list shows as readable has a record, and the list shows the
// class and subject that record holds (the preview and every form are built on it).
TEST(OwnEnvelopeCorpus, ListingAndRecordTakeOneRecord) {
    std::vector<qvtest::CorpusFile> files = qvtest::UnicodeCorpusFiles();
    const std::vector<qvtest::CorpusFile> ansi = qvtest::AnsiCorpusFiles();
    files.insert(files.end(), ansi.begin(), ansi.end());
    if (files.empty()) GTEST_SKIP() << "no sample files";
    std::size_t cItems = 0;
    for (const qvtest::CorpusFile& cf : files) {
        if (!cf.peerError.empty() || std::filesystem::file_size(cf.path) > 2400000) continue;
        std::vector<std::uint8_t> bytes = qvtest::ReadAll(cf.path);
        std::mt19937_64 rng(bytes.size());
        for (std::size_t i = 0; i < bytes.size() / 300; ++i) {
            const std::size_t k = static_cast<std::size_t>(rng() % bytes.size());
            bytes[k] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        }
        const bool bAnsi = cf.variant == "ANSI";
        for (const bool bAdvanced : {false, true}) {
            SCOPED_TRACE(cf.path.filename().string() + (bAdvanced ? " Advanced" : " Standard"));
            qvtest::ScanEngine s(bAnsi);
            PstClass& e = s.e;
            ASSERT_TRUE(s.Write(bytes));
            const std::uint8_t setting = static_cast<std::uint8_t>(e.DetectCryptMethod(bAnsi ? 0 : 1));
            if (bAdvanced) {
                if (!s.OpenTemp("AdvTmp.txt") || e.ScanAllPages(setting) != 1) continue;
                e.LoadNameToIdMap();
                e.m_vecNodes = e.BuildFolderTree();
                if (e.MarkMissingBlocks() != 1 || e.ScanForMissingBlocks() != 1) continue;
            } else {
                if (e.ReadHeader(setting) != 1 || e.LoadNodeBTree() != 1 || !s.OpenTemp("stdTmp.txt") ||
                    e.LoadBlockBTree() != 1)
                    continue;
                e.LoadNameToIdMap();
                e.m_vecNodes = e.BuildFolderTree();
            }
            const std::vector<qv::NodeRecord> nodes = e.m_vecNodes;
            for (const qv::NodeRecord& n : nodes) {
                if (PstClass::GetNidType(n.nid) != 4) continue;
                const qv::MessageSummary sum = *e.GetMessageSummary(n.nid);
                if (!qv::IsReadableSummary(sum)) continue;
                ++cItems;
                const qvtest::EngineMessagePtr msg(e.ReadMessageWithEntryId(n.nid), {&e});
                ASSERT_TRUE(msg) << n.nid;
                const std::u16string cls = msg->pMessageClass ? e.RecordText(msg->pMessageClass) : u"";
                const std::u16string subject = msg->pEnvelope && msg->pEnvelope->pSubject
                                                   ? e.RecordText(msg->pEnvelope->pSubject->pText) : u"";
                EXPECT_EQ(qv::text::ToUtf8(sum.m_strMessageClass), qv::text::ToUtf8(cls)) << n.nid;
                EXPECT_EQ(qv::text::ToUtf8(sum.m_strSubject), qv::text::ToUtf8(subject)) << n.nid;
            }
        }
    }
    EXPECT_GT(cItems, 0u);
}

}  // namespace
