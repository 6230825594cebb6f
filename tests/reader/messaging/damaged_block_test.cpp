// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// One block of a message damaged (its data zeroed, or its trailer's CRC changed, or its index
// entry gone or pointing past the end of the file) in every layout and encoding: the message
// keeps what still reads, and its record names the part that came from the damaged block,
// and nothing else. Healthy files name nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "platform/text.h"
#include "reader/disk/disk_block.h"
#include "reader/messaging/block_heap.h"
#include "reader/messaging/loose_bodies.h"
#include "reader/messaging/message_summary.h"
#include "reader/messaging/recipient_table.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/util/engine_ptrs.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"
#include "writers/embedded_item.h"
#include "writers/msg/msg_writer.h"
#include "writers/writer_util.h"

namespace {

using qv::AttachmentRecord;
using qv::MessageRecord;
using qv::PstClass;
using qv::SubnodeEntry;

struct DamagedBlockShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

const DamagedBlockShape kDamagedBlockShapes[] = {
    {"ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None},
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
    {"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {"u4k_none", qvfix::Layout::Unicode4K, qvfix::Encoding::None},
};

std::u16string LongBody(std::u16string_view word) {
    std::u16string body;
    for (int i = 0; body.size() < 6000; ++i)
        body += std::u16string(word) + u" " + qv::text::FromUtf8(std::to_string(i)) + u" of the body. ";
    return body;
}

std::vector<std::uint8_t> DamagedBlockPattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed + i / 251);
    return v;
}

// Small data blocks, so that the long body and the large attachment are data trees in every
// layout; the other values stay in the heap.
constexpr std::size_t kMaxDataBlock = 4000;

qvfix::Model DamageModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Damaged one", LongBody(u"Line"));
    mail.recipients.push_back({u"Ann Reader", u"ann@example.com", u"SMTP", qvfix::kTo, {}});
    mail.recipients.push_back({u"Bob Copy", u"bob@example.com", u"SMTP", qvfix::kCc, {}});
    qvfix::Attachment data;
    data.fileName = u"data.bin";
    data.data = DamagedBlockPattern(20000, 5);
    mail.attachments.push_back(data);
    qvfix::Attachment note;
    note.fileName = u"note.txt";
    note.data = {'h', 'i'};
    mail.attachments.push_back(note);
    qvfix::Attachment inner;
    inner.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner mail", LongBody(u"Inner line")));
    mail.attachments.push_back(inner);
    inbox.messages.push_back(mail);
    auto other = qvfix::Mail(u"Healthy one", u"Short body.");
    other.recipients.push_back({u"Cy Other", u"cy@example.com", u"SMTP", qvfix::kTo, {}});
    inbox.messages.push_back(other);
    return m;
}

qvfix::Options OptionsOf(const DamagedBlockShape& s) {
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.maxDataBlock = kMaxDataBlock;
    return opt;
}

using DamagedBlockFreeFn = qvtest::EngineMessageFree;
using DamagedBlockMessagePtr = qvtest::EngineMessagePtr;
using ListPtr = qvtest::EngineListPtr;

// A message read as a writer reads it: the record, then its recipient table, the data of
// each attachment and each embedded item, so that the record is complete.
struct ReadItem {
    DamagedBlockMessagePtr msg;
    std::size_t cRecipients = 0;
    std::vector<std::string> data;  // per attachment, in table order (an item's: empty)
};

std::string Body(const MessageRecord& m) {
    if (!m.pEnvelope || !m.pEnvelope->pPlainBody) return {};
    return std::string(reinterpret_cast<const char*>(m.pEnvelope->pPlainBody),
                       static_cast<std::size_t>(m.pEnvelope->llPlainBodySize));
}

std::u16string DamagedBlockSubject(const PstClass& e, const MessageRecord& m) {
    if (!m.pEnvelope || !m.pEnvelope->pSubject) return {};
    return e.RecordText(m.pEnvelope->pSubject->pText);
}

using qvtest::EngineSubnodesOf;

ReadItem ReadWhole(PstClass& e, std::uint64_t nid) {
    ReadItem r{DamagedBlockMessagePtr(e.ReadMessageWithEntryId(nid), {&e}), 0, {}};
    if (!r.msg) return r;
    const ListPtr list = EngineSubnodesOf(e, nid);
    if (auto rows = qv::ReadRecipients(e, list.get(), r.msg.get())) r.cRecipients = rows->size();
    for (AttachmentRecord* a = r.msg->pAttachments; a; a = a->pNext) {
        std::string bytes;
        if (a->nAttachMethod == 5) {
            // Opened as the writers open it; the item's reads are done with when it goes.
            qv::wr::OpenEmbeddedItem(e, *a, list.get());
        } else if (a->pData) {
            bytes.assign(reinterpret_cast<const char*>(a->pData), static_cast<std::size_t>(a->llDataSize));
        } else {
            e.StreamAttachmentData(a, [&](const std::uint8_t* p, std::size_t cb) {
                bytes.append(reinterpret_cast<const char*>(p), cb);
                return true;
            });
        }
        r.data.push_back(std::move(bytes));
    }
    return r;
}

struct Opened {
    explicit Opened(const DamagedBlockShape& s) : o(s.layout == qvfix::Layout::Ansi) {}
    qvtest::OpenedEngine o;
    bool Open(const qvfix::Bytes& bytes, const DamagedBlockShape& s) {
        PstClass& e = o.engine;
        if (!o.Open(bytes, qvtest::SettingOf(s.layout, s.encoding))) return false;
        e.m_nFileType = e.HasAnsiText() ? 1 : 2;
        return e.LoadNodeBTree() == 1 && e.LoadBlockBTree() == 1 && e.LoadNameToIdMap() != -1;
    }
};

enum class Part {
    Properties,
    BodyTreeChild,
    Subnodes,
    Recipients,
    AttachmentTable,
    AttachmentProps,
    AttachmentDataChild,
    AttachmentData,  // the root of data.bin's data tree
    EmbeddedBodyChild,
};

struct Case {
    const char* name;
    Part part;
    qvfix::BlockDamage how;
    const char* expected;  // the one damaged part named
};

constexpr auto kZero = qvfix::BlockDamage::ZeroData;
constexpr auto kCrc = qvfix::BlockDamage::FlipCrc;

const Case kCases[] = {
    {"properties_crc", Part::Properties, kCrc, "properties"},
    {"body_tree_child_zeroed", Part::BodyTreeChild, kZero, "plain-text body"},
    {"body_tree_child_crc", Part::BodyTreeChild, kCrc, "plain-text body"},
    {"subnodes_zeroed", Part::Subnodes, kZero, "subnode list"},
    {"subnodes_crc", Part::Subnodes, kCrc, "subnode list"},
    {"recipients_zeroed", Part::Recipients, kZero, "recipient table"},
    {"recipients_crc", Part::Recipients, kCrc, "recipient table"},
    {"attachment_table_crc", Part::AttachmentTable, kCrc, "attachment table"},
    {"attachment_props_zeroed", Part::AttachmentProps, kZero, "attachment"},
    {"attachment_props_crc", Part::AttachmentProps, kCrc, "attachment \"data.bin\""},
    {"attachment_data_child_zeroed", Part::AttachmentDataChild, kZero, "attachment \"data.bin\""},
    {"attachment_data_child_crc", Part::AttachmentDataChild, kCrc, "attachment \"data.bin\""},
    {"embedded_body_child_zeroed", Part::EmbeddedBodyChild, kZero, "attachment"},
};

// The second child of a data tree, read from the healthy file.
std::uint64_t SecondChild(PstClass& e, std::uint64_t bidTree) {
    qv::BlockRecord* p = e.LookupBlock(bidTree);
    if (!p) return 0;
    const qv::BlockRecord rec = *p;
    const auto bytes = e.ReadBlockBytes(rec, false);
    if (!bytes) return 0;
    const auto bids = qv::ReadDataTreeBids(e.Layout(), qv::ByteReader(bytes->data(), bytes->size()));
    return bids.size() >= 2 ? bids[1] : 0;
}

// The block of the first entry of a subnode list's own level that pred takes; 0 when none.
template <class Pred>
std::uint64_t EntryBlock(SubnodeEntry* pList, Pred pred) {
    for (SubnodeEntry* p = pList; p; p = p->pNext)
        if (p->nLevel == 0 && p->pBlock && pred(*p)) return p->pBlock->bid;
    return 0;
}

bool IsLargeValue(const SubnodeEntry& s) { return (s.nid & 0x1F) == 0x1F; }

// The block that holds a part of the message nid, found in the healthy file.
std::uint64_t TargetBlock(PstClass& e, const qvfix::BuiltFile& f, std::uint64_t nid, Part part,
                          const ReadItem& healthy) {
    const qvfix::NodeInfo* node = f.map.FindNode(nid);
    if (!node) return 0;
    const ListPtr list = EngineSubnodesOf(e, nid);
    auto entry = [&](auto pred) { return EntryBlock(list.get(), pred); };
    switch (part) {
        case Part::Properties: return node->bidData;
        case Part::Subnodes: return node->bidSub;
        case Part::Recipients: return entry([](const SubnodeEntry& s) { return s.nid == 0x692; });
        case Part::AttachmentTable: return entry([](const SubnodeEntry& s) { return s.nid == 0x671; });
        case Part::AttachmentProps:  // the first attachment's own heap: data.bin's
            return entry([](const SubnodeEntry& s) { return (s.nid & 0x1F) == 0x05; });
        case Part::BodyTreeChild:  // the one large value: the body, a data tree
            return SecondChild(e, entry(IsLargeValue));
        case Part::EmbeddedBodyChild:
            for (AttachmentRecord* a = healthy.msg->pAttachments; a; a = a->pNext)
                if (a->nAttachMethod == 5)
                    if (auto item = qv::wr::OpenEmbeddedItem(e, *a, list.get()))
                        return SecondChild(e, EntryBlock(item->Subnodes(), IsLargeValue));
            return 0;
        case Part::AttachmentDataChild:
            return healthy.msg && healthy.msg->pAttachments ? SecondChild(e, healthy.msg->pAttachments->llDataBid) : 0;
        case Part::AttachmentData:
            return healthy.msg && healthy.msg->pAttachments ? healthy.msg->pAttachments->llDataBid : 0;
    }
    return 0;
}

// Only the damaged part is named: one name, starting with expected.
void ExpectOnlyPartNamed(const MessageRecord& m, const char* expected) {
    const std::vector<std::string> names = qv::DamagedPartNames(m);
    ASSERT_EQ(names.size(), 1u) << qv::DamagedPartsText(m);
    EXPECT_EQ(names[0].rfind(expected, 0), 0u) << names[0];
}

class DamagedBlock : public ::testing::TestWithParam<DamagedBlockShape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, DamagedBlock, ::testing::ValuesIn(kDamagedBlockShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DamagedBlock, HealthyFileNamesNoDamage) {
    const DamagedBlockShape& s = GetParam();
    const qvfix::BuiltFile f = qvfix::Build(DamageModel(), OptionsOf(s));
    Opened h(s);
    ASSERT_TRUE(h.Open(f.bytes, s));
    PstClass& e = h.o.engine;
    e.m_vecNodes = e.BuildFolderTree();
    for (const std::uint32_t nid : f.map.messageNids) {
        const ReadItem r = ReadWhole(e, nid);
        ASSERT_TRUE(r.msg) << nid;
        EXPECT_FALSE(qv::HasDamagedParts(*r.msg)) << qv::DamagedPartsText(*r.msg);
    }
    EXPECT_EQ(e.m_cDamagedBlocks, 0u);
}

TEST_P(DamagedBlock, OneBlockDamagedNamesItsPartAndKeepsTheRest) {
    const DamagedBlockShape& s = GetParam();
    const qvfix::BuiltFile f = qvfix::Build(DamageModel(), OptionsOf(s));
    ASSERT_EQ(f.map.messageNids.size(), 2u);
    const std::uint64_t nid = f.map.messageNids[0];
    Opened h(s);
    ASSERT_TRUE(h.Open(f.bytes, s));
    PstClass& eh = h.o.engine;
    const ReadItem healthy = ReadWhole(eh, nid);
    ASSERT_TRUE(healthy.msg);
    ASSERT_EQ(healthy.data.size(), 3u);
    ASSERT_EQ(healthy.cRecipients, 2u);

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t bid = TargetBlock(eh, f, nid, c.part, healthy);
        ASSERT_NE(bid, 0u);
        qvfix::BuiltFile damaged = f;
        ASSERT_TRUE(qvfix::DamageBlock(damaged, bid, c.how));
        Opened d(s);
        ASSERT_TRUE(d.Open(damaged.bytes, s));
        PstClass& e = d.o.engine;
        const ReadItem r = ReadWhole(e, nid);
        ASSERT_TRUE(r.msg);

        ExpectOnlyPartNamed(*r.msg, c.expected);

        // What the damage did not touch reads as in the healthy file.
        EXPECT_EQ(DamagedBlockSubject(e, *r.msg), DamagedBlockSubject(eh, *healthy.msg));
        const bool bTreeGone = c.part == Part::Subnodes && c.how == kZero;
        if (c.part == Part::BodyTreeChild) {
            // The first block of the body is there as it was.
            const std::size_t cbFirst = std::min<std::size_t>(Body(*healthy.msg).size(), 1000);
            EXPECT_EQ(Body(*r.msg).substr(0, cbFirst), Body(*healthy.msg).substr(0, cbFirst));
            if (c.how == kCrc) {
                EXPECT_EQ(Body(*r.msg), Body(*healthy.msg));
            }
        } else if (!bTreeGone) {
            EXPECT_EQ(Body(*r.msg), Body(*healthy.msg));
        }
        if (bTreeGone) continue;
        if (c.part != Part::Recipients || c.how == kCrc) {
            EXPECT_EQ(r.cRecipients, healthy.cRecipients);
        }
        ASSERT_EQ(r.data.size(), healthy.data.size());
        EXPECT_EQ(r.data[1], healthy.data[1]);  // note.txt
        EXPECT_EQ(r.msg->pAttachments->bDamaged != 0,
                  c.part == Part::AttachmentProps || c.part == Part::AttachmentDataChild);
        EXPECT_EQ(r.msg->pAttachments->pNext->pNext->bDamaged != 0, c.part == Part::EmbeddedBodyChild);
        if (c.part == Part::AttachmentDataChild) {
            EXPECT_EQ(r.data[0].substr(0, 1000), healthy.data[0].substr(0, 1000));
        } else if (c.part != Part::AttachmentProps) {
            EXPECT_EQ(r.data[0], healthy.data[0]);
        }
        if (c.how == kCrc) {
            EXPECT_EQ(r.data[0], healthy.data[0]);  // bytes kept as they are
        }

        // The other message of the file is whole.
        const ReadItem other = ReadWhole(e, f.map.messageNids[1]);
        ASSERT_TRUE(other.msg);
        EXPECT_FALSE(qv::HasDamagedParts(*other.msg)) << qv::DamagedPartsText(*other.msg);
    }
}

// A part's block that the block index does not hold, or whose index entry puts it past the
// end of the file or lets it run past the end, is damage like a block that fails its check:
// the part is named, and nothing else is.
enum class Misplaced { Absent, PastEnd, RunsPastEnd };

struct MisplacedCase {
    const char* name;
    Part part;
    const char* expected;
};

const MisplacedCase kMisplacedCases[] = {
    {"attachment_table", Part::AttachmentTable, "attachment table"},
    {"recipients", Part::Recipients, "recipient table"},
    {"subnodes", Part::Subnodes, "subnode list"},
    {"body_tree_child", Part::BodyTreeChild, "plain-text body"},
    {"attachment_data", Part::AttachmentData, "attachment \"data.bin\""},
    {"attachment_data_child", Part::AttachmentDataChild, "attachment \"data.bin\""},
    {"embedded_body_child", Part::EmbeddedBodyChild, "attachment"},
};

bool Misplace(qvfix::BuiltFile& f, std::uint64_t bid, Misplaced how) {
    switch (how) {
        case Misplaced::Absent: return qvfix::RemoveBbtEntries(f, {bid, bid | 1}) == 1;
        case Misplaced::PastEnd: return qvfix::SetBbtEntryOffset(f, bid, f.bytes.size() + 0x10000);
        case Misplaced::RunsPastEnd: return qvfix::SetBbtEntryOffset(f, bid, f.bytes.size() - 64);
    }
    return false;
}

TEST_P(DamagedBlock, BlockAbsentOrPastTheEndNamesItsPart) {
    const DamagedBlockShape& s = GetParam();
    const qvfix::BuiltFile f = qvfix::Build(DamageModel(), OptionsOf(s));
    const std::uint64_t nid = f.map.messageNids[0];
    Opened h(s);
    ASSERT_TRUE(h.Open(f.bytes, s));
    PstClass& eh = h.o.engine;
    const ReadItem healthy = ReadWhole(eh, nid);
    ASSERT_TRUE(healthy.msg);
    const ReadItem healthyOther = ReadWhole(eh, f.map.messageNids[1]);
    ASSERT_TRUE(healthyOther.msg);

    for (const MisplacedCase& c : kMisplacedCases)
        for (const Misplaced how : {Misplaced::Absent, Misplaced::PastEnd, Misplaced::RunsPastEnd}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(how)));
            const std::uint64_t bid = TargetBlock(eh, f, nid, c.part, healthy);
            ASSERT_NE(bid, 0u);
            qvfix::BuiltFile damaged = f;
            ASSERT_TRUE(Misplace(damaged, bid, how));
            Opened d(s);
            ASSERT_TRUE(d.Open(damaged.bytes, s));
            PstClass& e = d.o.engine;
            const ReadItem r = ReadWhole(e, nid);
            ASSERT_TRUE(r.msg);
            ExpectOnlyPartNamed(*r.msg, c.expected);
            EXPECT_EQ(DamagedBlockSubject(e, *r.msg), DamagedBlockSubject(eh, *healthy.msg));
            if (c.part != Part::BodyTreeChild && c.part != Part::Subnodes) {
                EXPECT_EQ(Body(*r.msg), Body(*healthy.msg));
            }
            // Without its table the attachments are still found among the message's subnodes.
            if (c.part != Part::Subnodes) {
                ASSERT_EQ(r.data.size(), healthy.data.size());
                EXPECT_EQ(r.data[1], healthy.data[1]);  // note.txt
                EXPECT_EQ(r.cRecipients, c.part == Part::Recipients ? 0u : healthy.cRecipients);
            }
            // The other message reads as in the healthy file.
            const ReadItem other = ReadWhole(e, f.map.messageNids[1]);
            ASSERT_TRUE(other.msg);
            EXPECT_FALSE(qv::HasDamagedParts(*other.msg)) << qv::DamagedPartsText(*other.msg);
            EXPECT_EQ(Body(*other.msg), Body(*healthyOther.msg));
            EXPECT_EQ(other.cRecipients, healthyOther.cRecipients);
        }
}

// A message's own property block gone from the index, or put past the end, is found as an
// absent block whose read says the heap is damaged: the item's assembly names its properties lost.
TEST_P(DamagedBlock, PropertyBlockAbsentOrPastTheEndIsSaidDamaged) {
    const DamagedBlockShape& s = GetParam();
    const qvfix::BuiltFile f = qvfix::Build(DamageModel(), OptionsOf(s));
    const std::uint64_t nid = f.map.messageNids[0];
    const qvfix::NodeInfo* node = f.map.FindNode(nid);
    ASSERT_TRUE(node);
    for (const Misplaced how : {Misplaced::Absent, Misplaced::PastEnd, Misplaced::RunsPastEnd}) {
        SCOPED_TRACE(static_cast<int>(how));
        qvfix::BuiltFile damaged = f;
        ASSERT_TRUE(Misplace(damaged, node->bidData, how));
        Opened d(s);
        ASSERT_TRUE(d.Open(damaged.bytes, s));
        PstClass& e = d.o.engine;
        const std::unique_ptr<qv::BlockRecord, qv::wr::FreeDeleter> block(e.FindDataBlock(nid));
        ASSERT_TRUE(block);
        EXPECT_EQ(PstClass::IsAbsentBlock(*block), how == Misplaced::Absent);
        bool bHeapDamaged = false;
        PstClass::FreePropRows(qv::ParseBlockHeap(e, e.m_ppNamedPropList, *block, nullptr, &bHeapDamaged));
        EXPECT_TRUE(bHeapDamaged);
        // The listing reads the block unchecked, and counts nothing.
        const std::uint64_t cBefore = e.m_cDamagedBlocks;
        e.GetMessageSummary(nid);
        EXPECT_EQ(e.m_cDamagedBlocks, cBefore);
    }
}

// Every sample file (all healthy but the one both peer readers refuse) reads in Standard
// mode without a block that fails its checks: a check that failed here would be wrong.
TEST(DamagedBlockCorpus, SamplesHaveNoDamagedBlocks) {
    std::vector<qvtest::CorpusFile> files = qvtest::UnicodeCorpusFiles();
    const std::vector<qvtest::CorpusFile> ansi = qvtest::AnsiCorpusFiles();
    files.insert(files.end(), ansi.begin(), ansi.end());
    if (files.empty()) GTEST_SKIP() << "no sample files";
    for (const qvtest::CorpusFile& cf : files) {
        if (!cf.peerError.empty()) continue;
        SCOPED_TRACE(cf.path.filename().string());
        const bool bAnsi = cf.variant == "ANSI";
        qvtest::TempDir dir;
        qv::PlainAppServices services;
        const std::unique_ptr<PstClass> p = qvtest::MakeEngine(bAnsi);
        PstClass& e = *p;
        e.m_pServices = &services;
        ASSERT_EQ(e.OpenFile(cf.path), 1);
        e.m_nFileType = bAnsi ? 1 : 2;
        if (e.ReadHeader(e.DetectCryptMethod(bAnsi ? 0 : 1)) != 1 || e.LoadNodeBTree() != 1) continue;
        ASSERT_TRUE(e.m_fileTemp.Open(dir.Path() / "stdTmp.txt", qv::File::Mode::CreateReadWrite));
        if (e.LoadBlockBTree() != 1) continue;
        e.LoadNameToIdMap();
        e.m_vecNodes = e.BuildFolderTree();
        for (const qv::NodeRecord& n : e.m_vecNodes) {
            if (PstClass::GetNidType(n.nid) != 4) continue;
            const ReadItem r = ReadWhole(e, n.nid);
            if (r.msg) {
                EXPECT_FALSE(qv::HasDamagedParts(*r.msg)) << n.nid << ": " << qv::DamagedPartsText(*r.msg);
            }
        }
        EXPECT_EQ(e.m_cDamagedBlocks, 0u);
    }
}


// ---- What reads of a message whose block of one part cannot be believed -------------
// Its own property heap, its attachment table, an attachment's own heap: everything else
// of it reads as in the healthy file, from the other parts that keep it (the folder's
// contents table, the subnode list, the attachment table's row), and its record names the
// one part that was lost.

std::u16string Repeated(std::u16string_view line, std::size_t cchAtLeast) {
    std::u16string s;
    for (int i = 0; s.size() < cchAtLeast; ++i) s += std::u16string(line) + qv::text::FromUtf8(std::to_string(i)) + u"\r\n";
    return s;
}

std::vector<std::uint8_t> KeptPattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 253);
    return v;
}

// One mail whose values all live in subnodes of their own: three bodies, a block of
// transport headers (text too, and first among the subnodes), two recipients, two
// attachments of the same shape and an embedded mail; then a healthy one.
qvfix::Model KeptModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Damaged one", Repeated(u"Plain line ", 5000));
    mail.senderName = u"Sam Sender";
    mail.senderEmail = u"sam@example.com";
    std::string html = "<html><head><title>t</title></head><body>";
    while (html.size() < 6000) html += "<p>HTML paragraph " + std::to_string(html.size()) + "</p>";
    mail.html = html + "</body></html>";
    std::string rtf = "{\\rtf1\\ansi ";
    while (rtf.size() < 6000) rtf += "RTF text " + std::to_string(rtf.size()) + "\\par ";
    mail.rtfCompressed = qvfix::CompressRtf(rtf + "}", false);
    mail.props.push_back(qvfix::PString(0x007D, Repeated(u"Received: from relay.example.com\r\n\tby mx ", 5000)));
    mail.recipients.push_back({u"Ann Reader", u"ann@example.com", u"SMTP", qvfix::kTo, {}});
    mail.recipients.push_back({u"Bob Copy", u"bob@example.com", u"SMTP", qvfix::kCc, {}});
    mail.attachments.push_back({u"data.bin", KeptPattern(20000, 5), nullptr, u"", u"", {}});
    mail.attachments.push_back({u"more.bin", KeptPattern(20000, 9), nullptr, u"", u"", {}});
    qvfix::Attachment inner;
    inner.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner mail", u"Inner body"));
    mail.attachments.push_back(inner);
    inbox.messages.push_back(mail);
    inbox.messages.push_back(qvfix::Mail(u"Healthy one", u"Short body."));
    return m;
}

std::string BytesOf(const std::uint8_t* p, std::uint64_t cb) {
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(cb)) : std::string();
}

// What a writer takes of a message: its envelope and bodies, its recipients, and each
// attachment's name, method and data.
struct KeptItem {
    DamagedBlockMessagePtr msg;
    std::u16string subject, messageClass;
    std::string plain, html, rtf;
    std::vector<std::u16string> recipients;
    std::vector<std::string> attachments;  // "name|method|size|hash of the data"
};

KeptItem ReadKept(PstClass& e, std::uint64_t nid) {
    KeptItem r{std::unique_ptr<MessageRecord, DamagedBlockFreeFn>(e.ReadMessageWithEntryId(nid), {&e}), {}, {}, {}, {}, {}, {}, {}};
    if (!r.msg) return r;
    if (const qv::MessageEnvelope* env = r.msg->pEnvelope) {
        if (env->pSubject) r.subject = e.RecordText(env->pSubject->pText);
        r.plain = BytesOf(env->pPlainBody, env->llPlainBodySize);
        r.html = BytesOf(env->pHtmlBody, env->llHtmlBodySize);
        r.rtf = BytesOf(env->pRtfCompressed, env->llRtfCompressedSize);
    }
    if (r.msg->pMessageClass) r.messageClass = e.RecordText(r.msg->pMessageClass);
    const ListPtr list = EngineSubnodesOf(e, nid);
    if (auto rows = qv::ReadRecipients(e, list.get(), r.msg.get()))
        for (const qv::RecipientRow& row : *rows) r.recipients.push_back(row.strName + u" " + row.Address());
    for (AttachmentRecord* a = r.msg->pAttachments; a; a = a->pNext) {
        std::string data = BytesOf(a->pData, a->pData ? a->llDataSize : 0);
        if (!a->pData && a->nAttachMethod != 5)
            e.StreamAttachmentData(a, [&](const std::uint8_t* p, std::size_t cb) {
                data.append(reinterpret_cast<const char*>(p), cb);
                return true;
            });
        std::u16string name;
        for (const std::uint8_t* p = a->pLongFileName; p && (p[0] || p[1]); p += 2) name += static_cast<char16_t>(p[0] | p[1] << 8);
        // The data by its size and a hash: a failure then prints a line, not the bytes.
        r.attachments.push_back(qv::text::ToUtf8(name) + "|" + std::to_string(a->nAttachMethod) + "|" +
                                std::to_string(data.size()) + "|" + std::to_string(std::hash<std::string>{}(data)));
    }
    return r;
}

// The block of the first entry of a message's own subnode level that pred takes.
template <class Pred>
const qvfix::BlockInfo* LevelEntryBlock(PstClass& e, const qvfix::BuiltFile& f, std::uint64_t nid, Pred pred, int nSkip = 0) {
    const ListPtr list = EngineSubnodesOf(e, nid);
    for (SubnodeEntry* p = list.get(); p; p = p->pNext)
        if (p->nLevel == 0 && p->pBlock && pred(*p) && nSkip-- == 0) return f.map.FindBlock(p->pBlock->bid);
    return nullptr;
}

bool IsAttachment(const SubnodeEntry& s) { return (s.nid & 0x1F) == 0x05; }

// The stored bytes of block `from` written over those of block `to` (of the same size);
// with bFixCrc the trailer of `to` gets their CRC, so that only its block id (and, in the
// cyclic encoding, the key the bytes were encoded with) still tells.
// The trailer of block b gets the CRC of the bytes it now holds.
void FixBlockCrc(qvfix::BuiltFile& f, const qvfix::BlockInfo& b) {
    const bool bAnsi = f.map.layout == qvfix::Layout::Ansi, b4K = f.map.layout == qvfix::Layout::Unicode4K;
    const std::uint64_t trailer = bAnsi ? 12 : (b4K ? 24 : 16), align = b4K ? 512 : 64;
    const std::uint64_t unit = (b.storedSize + trailer + align - 1) / align * align;
    const std::uint32_t crc = qvfix::Crc32(f.bytes.data() + b.offset, b.storedSize);
    std::uint8_t* p = f.bytes.data() + b.offset + unit - trailer + (bAnsi ? 8 : 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

bool CopyBlockOver(qvfix::BuiltFile& f, const qvfix::BlockInfo& to, const qvfix::BlockInfo& from, bool bFixCrc) {
    if (to.storedSize != from.storedSize) return false;
    std::memmove(f.bytes.data() + to.offset, f.bytes.data() + from.offset, to.storedSize);
    if (bFixCrc) FixBlockCrc(f, to);
    return true;
}

enum class KeptDamage { ZeroProperties, RandomProperties, ZeroAttachmentTable, FirstAttachmentHeapCopied, FirstAttachmentHeapCopiedWithCrc };

struct KeptCase {
    const char* name;
    KeptDamage damage;
    const char* expected;  // DamagedPartsText of the damaged message
};

const KeptCase kKeptCases[] = {
    {"properties_zeroed", KeptDamage::ZeroProperties, "properties lost"},
    {"properties_random", KeptDamage::RandomProperties, "properties lost"},
    {"attachment_table_zeroed", KeptDamage::ZeroAttachmentTable, "attachment table"},
    {"attachment_heap_of_another", KeptDamage::FirstAttachmentHeapCopied, "attachment \"data.bin\""},
    {"attachment_heap_of_another_crc_kept", KeptDamage::FirstAttachmentHeapCopiedWithCrc, "attachment \"data.bin\""},
};

bool ApplyKept(const KeptCase& c, PstClass& healthy, qvfix::BuiltFile& f, std::uint64_t nid) {
    switch (c.damage) {
        case KeptDamage::ZeroProperties:
        case KeptDamage::RandomProperties: {
            const qvfix::BlockInfo* b = f.map.FindBlock(f.map.FindNode(nid)->bidData);
            if (!b) return false;
            if (c.damage == KeptDamage::ZeroProperties) {
                qvfix::ZeroRange(f.bytes, b->offset, b->storedSize);
            } else {
                const auto noise = KeptPattern(b->storedSize, 77);
                std::copy(noise.begin(), noise.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(b->offset));
            }
            return true;
        }
        case KeptDamage::ZeroAttachmentTable: {
            const qvfix::BlockInfo* b = LevelEntryBlock(healthy, f, nid, [](const SubnodeEntry& s) { return s.nid == 0x671; });
            if (!b) return false;
            qvfix::ZeroRange(f.bytes, b->offset, b->storedSize);
            return true;
        }
        case KeptDamage::FirstAttachmentHeapCopied:
        case KeptDamage::FirstAttachmentHeapCopiedWithCrc: {
            const qvfix::BlockInfo* to = LevelEntryBlock(healthy, f, nid, IsAttachment, 0);
            const qvfix::BlockInfo* from = LevelEntryBlock(healthy, f, nid, IsAttachment, 1);
            return to && from && CopyBlockOver(f, *to, *from, c.damage == KeptDamage::FirstAttachmentHeapCopiedWithCrc);
        }
    }
    return false;
}

TEST_P(DamagedBlock, MessageKeepsWhatReadsAndNamesTheLostPart) {
    const DamagedBlockShape& s = GetParam();
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.compress = false;  // the two attachments' heaps keep one size
    const qvfix::BuiltFile f = qvfix::Build(KeptModel(), opt);
    ASSERT_EQ(f.map.messageNids.size(), 2u);
    const std::uint64_t nid = f.map.messageNids[0];
    Opened h(s);
    ASSERT_TRUE(h.Open(f.bytes, s));
    PstClass& eh = h.o.engine;
    const KeptItem healthy = ReadKept(eh, nid);
    ASSERT_TRUE(healthy.msg);
    EXPECT_FALSE(qv::HasDamagedParts(*healthy.msg)) << qv::DamagedPartsText(*healthy.msg);
    // Every part the cases look for is there to lose.
    ASSERT_FALSE(healthy.plain.empty());
    ASSERT_FALSE(healthy.html.empty());
    ASSERT_FALSE(healthy.rtf.empty());
    ASSERT_EQ(healthy.recipients.size(), 2u);
    ASSERT_EQ(healthy.attachments.size(), 3u);
    EXPECT_EQ(healthy.attachments[0].substr(0, 11), "data.bin|1|");

    for (const KeptCase& c : kKeptCases) {
        SCOPED_TRACE(c.name);
        qvfix::BuiltFile damaged = f;
        ASSERT_TRUE(ApplyKept(c, eh, damaged, nid));
        Opened d(s);
        ASSERT_TRUE(d.Open(damaged.bytes, s));
        PstClass& e = d.o.engine;
        const KeptItem r = ReadKept(e, nid);
        ASSERT_TRUE(r.msg);
        EXPECT_EQ(qv::DamagedPartsText(*r.msg), c.expected);
        // Envelope (from the contents table when the heap is lost), bodies, recipients and
        // every attachment with its name and data, in order.
        EXPECT_EQ(r.subject, healthy.subject);
        EXPECT_EQ(r.messageClass, healthy.messageClass);
        EXPECT_EQ(r.msg->nItemType, healthy.msg->nItemType);
        EXPECT_EQ(r.plain, healthy.plain);
        EXPECT_EQ(r.html, healthy.html);
        EXPECT_EQ(r.rtf, healthy.rtf);
        EXPECT_EQ(r.recipients, healthy.recipients);
        EXPECT_EQ(r.attachments, healthy.attachments);

        // The listing's summary says the same: the envelope of the folder's row where the
        // item's own properties were lost, read in part; the item's own where they read.
        e.m_vecNodes = e.BuildFolderTree();
        const qv::MessageSummary sum = *e.GetMessageSummary(nid);
        const bool bLost = c.damage == KeptDamage::ZeroProperties || c.damage == KeptDamage::RandomProperties;
        EXPECT_EQ(sum.m_strSubject, u"Damaged one");
        EXPECT_EQ(sum.m_strFrom, bLost ? u"Sam Sender" : u"Sam Sender <sam@example.com>");
        EXPECT_EQ(sum.m_strMessageClass, u"IPM.Note");
        EXPECT_NE(sum.m_strSubmitTime, u"N/A");
        EXPECT_EQ(sum.m_bRebuilt, bLost ? 1 : 0);

        const KeptItem other = ReadKept(e, f.map.messageNids[1]);
        ASSERT_TRUE(other.msg);
        EXPECT_FALSE(qv::HasDamagedParts(*other.msg)) << qv::DamagedPartsText(*other.msg);
    }
}

// Nothing of a message reads (its heap zeroed, its recipient table empty, its folder's
// contents table zeroed): there is no record to save, and the message beside it is whole.
TEST_P(DamagedBlock, MessageWithNothingReadableHasNoRecord) {
    const DamagedBlockShape& s = GetParam();
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(qvfix::Mail(u"Lost", u"short body"));
    inbox.messages.push_back(qvfix::Mail(u"Kept", u"short body"));
    qvfix::BuiltFile f = qvfix::Build(m, opt);
    const std::uint64_t nid = f.map.messageNids[0];
    const qvfix::NodeInfo* node = f.map.FindNode(nid);
    const qvfix::BlockInfo* heap = f.map.FindBlock(node->bidData);
    const qvfix::BlockInfo* table = f.map.FindBlock(f.map.FindNode((node->nidParent & ~0x1Fu) | 0x0E)->bidData);
    ASSERT_TRUE(heap && table);
    // The contents table alone gives the envelope.
    {
        qvfix::BuiltFile damaged = f;
        qvfix::ZeroRange(damaged.bytes, heap->offset, heap->storedSize);
        Opened d(s);
        ASSERT_TRUE(d.Open(damaged.bytes, s));
        const KeptItem r = ReadKept(d.o.engine, nid);
        ASSERT_TRUE(r.msg);
        EXPECT_EQ(r.subject, u"Lost");
        EXPECT_EQ(qv::DamagedPartsText(*r.msg), "properties lost");
    }
    qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);
    qvfix::ZeroRange(f.bytes, table->offset, table->storedSize);
    Opened d(s);
    ASSERT_TRUE(d.Open(f.bytes, s));
    EXPECT_FALSE(ReadKept(d.o.engine, nid).msg);
    const KeptItem other = ReadKept(d.o.engine, f.map.messageNids[1]);
    ASSERT_TRUE(other.msg);
    EXPECT_EQ(other.subject, u"Kept");
}


// ---- A rebuilt item holds only what is its own -----------------------------------------
// Without its property heap a message's bodies are known only by what its large values look
// like, and other long texts look like bodies too: a display list, a References text, a
// named text, 8-bit text in a file of UTF-16 texts. A body is taken only where one value
// alone can be it; where two can, neither is taken and the body is named lost.

enum class Kept { Own, None };

struct BodyCase {
    const char* name;
    bool bNamedText;         // a named text property as long as a body, beside it
    bool bEightBitText;      // a long 8-bit text (a UTF-16 file's is no UTF-16 body)
    bool bPlainBody;
    Kept plain;              // in a file of UTF-16 texts
    Kept plainAnsi;          // in an ANSI file (8-bit text is then a body's kind)
    const char* expected;    // DamagedPartsText, UTF-16 files
    const char* expectedAnsi;
};

const BodyCase kBodyCases[] = {
    {"display_list_and_references", false, false, true, Kept::Own, Kept::Own, "properties lost", "properties lost"},
    {"html_fragment_without_plain", false, false, false, Kept::None, Kept::None, "properties lost", "properties lost"},
    {"named_text_beside_the_body", true, false, true, Kept::None, Kept::None, "properties lost, plain-text body",
     "properties lost, plain-text body"},
    {"eight_bit_text_beside_the_body", false, true, true, Kept::Own, Kept::None, "properties lost",
     "properties lost, plain-text body"},
};

// A mail whose display list (many To recipients), References text and 8-bit HTML body (a
// fragment that opens with <meta>, as Outlook writes many) are all kept in subnodes.
qvfix::Message MailWithLongTexts(const BodyCase& c) {
    auto mail = qvfix::Mail(u"Rebuilt one", c.bPlainBody ? Repeated(u"Own body line ", 5000) : u"");
    for (int i = 0; i < 160; ++i) {
        const std::u16string n = qv::text::FromUtf8(std::to_string(1000 + i));
        mail.recipients.push_back({u"Reader " + n + u" of a long list", u"r" + n + u"@example.com", u"SMTP", qvfix::kTo, {}});
    }
    std::u16string refs;
    for (int i = 0; refs.size() < 5000; ++i) refs += u"<id" + qv::text::FromUtf8(std::to_string(i)) + u".x7@mail.example.com> ";
    mail.props.push_back(qvfix::PString(0x1039, refs));
    std::string html = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><div dir=\"ltr\">";
    while (html.size() < 6000) html += "<div>Fragment line " + std::to_string(html.size()) + "</div>";
    mail.html = html + "</div>";
    if (c.bNamedText)
        mail.props.push_back(qvfix::Named(qvfix::kPsPublicStrings, u"x-long-note", qvfix::PString(0, Repeated(u"Note line ", 5000))));
    if (c.bEightBitText) {
        std::string text;
        for (int i = 0; text.size() < 6000; ++i) text += "Eight-bit line " + std::to_string(i) + "\r\n";
        mail.props.push_back(qvfix::PString8(0x1035, text));
    }
    return mail;
}

TEST_P(DamagedBlock, BodiesFoundByContentAreTheItemsOwnOrNone) {
    const DamagedBlockShape& s = GetParam();
    const bool bAnsi = s.layout == qvfix::Layout::Ansi;
    for (const BodyCase& c : kBodyCases) {
        SCOPED_TRACE(c.name);
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        inbox.messages.push_back(MailWithLongTexts(c));
        inbox.messages.push_back(qvfix::Mail(u"Healthy one", u"Short body."));
        qvfix::Options opt;
        opt.layout = s.layout;
        opt.encoding = s.encoding;
        qvfix::BuiltFile f = qvfix::Build(m, opt);
        const std::uint64_t nid = f.map.messageNids[0];
        Opened h(s);
        ASSERT_TRUE(h.Open(f.bytes, s));
        const KeptItem healthy = ReadKept(h.o.engine, nid);
        ASSERT_TRUE(healthy.msg);
        ASSERT_EQ(healthy.plain.empty(), !c.bPlainBody);
        ASSERT_FALSE(healthy.html.empty());

        const qvfix::BlockInfo* heap = f.map.FindBlock(f.map.FindNode(nid)->bidData);
        ASSERT_TRUE(heap);
        qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);
        Opened d(s);
        ASSERT_TRUE(d.Open(f.bytes, s));
        const KeptItem r = ReadKept(d.o.engine, nid);
        ASSERT_TRUE(r.msg);
        EXPECT_EQ(r.subject, healthy.subject);
        EXPECT_EQ(qv::DamagedPartsText(*r.msg), bAnsi ? c.expectedAnsi : c.expected);
        // Compared as flags: a failure prints a line, not the bodies.
        const bool bPlainOwn = (bAnsi ? c.plainAnsi : c.plain) == Kept::Own;
        EXPECT_TRUE(r.plain == (bPlainOwn ? healthy.plain : std::string())) << r.plain.size() << " bytes";
        EXPECT_TRUE(r.html == healthy.html) << r.html.size() << " bytes";
        EXPECT_EQ(r.recipients, healthy.recipients);
    }
}

// A value is judged by its first block: one that is no body is never read further. Its later
// block failing its check is then never met, and the rebuilt item reads as with that
// block whole.
TEST_P(DamagedBlock, ValueJudgedByItsFirstBlockOnly) {
    const DamagedBlockShape& s = GetParam();
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Rebuilt one", u"Short body.");
    std::u16string refs;
    for (int i = 0; refs.size() < 12000; ++i) refs += u"<id" + qv::text::FromUtf8(std::to_string(i)) + u".x7@mail.example.com> ";
    mail.props.push_back(qvfix::PString(0x1039, refs));
    inbox.messages.push_back(mail);
    qvfix::Options opt = OptionsOf(s);  // small data blocks: the value is a data tree
    qvfix::BuiltFile f = qvfix::Build(m, opt);
    const std::uint64_t nid = f.map.messageNids[0];
    Opened h(s);
    ASSERT_TRUE(h.Open(f.bytes, s));
    const ListPtr list = EngineSubnodesOf(h.o.engine, nid);
    const std::uint64_t bidLater = SecondChild(h.o.engine, EntryBlock(list.get(), IsLargeValue));
    ASSERT_NE(bidLater, 0u);
    const qvfix::BlockInfo* heap = f.map.FindBlock(f.map.FindNode(nid)->bidData);
    ASSERT_TRUE(heap);
    qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);

    std::uint64_t cDamaged[2] = {};
    for (const bool bLaterDamaged : {false, true}) {
        qvfix::BuiltFile damaged = f;
        if (bLaterDamaged) {
            ASSERT_TRUE(qvfix::DamageBlock(damaged, bidLater, kCrc));
        }
        Opened d(s);
        ASSERT_TRUE(d.Open(damaged.bytes, s));
        const KeptItem r = ReadKept(d.o.engine, nid);
        ASSERT_TRUE(r.msg);
        EXPECT_EQ(r.subject, u"Rebuilt one");
        EXPECT_EQ(qv::DamagedPartsText(*r.msg), "properties lost");
        EXPECT_TRUE(r.plain.empty());
        cDamaged[bLaterDamaged] = d.o.engine.m_cDamagedBlocks;
    }
    EXPECT_EQ(cDamaged[1], cDamaged[0]);
}

// A message's attachment table whose block index entry names another message's table (its
// bytes and trailer): the rows name attachment objects the message does not hold, so none
// of them is believed, not even those whose ids the message's own share. The attachments
// are the message's own objects, with their own names and data.
TEST_P(DamagedBlock, AttachmentTableOfAnotherMessageGivesOnlyOwnAttachments) {
    const DamagedBlockShape& s = GetParam();
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mine = qvfix::Mail(u"Mine", u"Body.");
    mine.attachments.push_back({u"own-first.bin", KeptPattern(3000, 1), nullptr, u"", u"", {}});
    mine.attachments.push_back({u"own-second.bin", KeptPattern(5000, 2), nullptr, u"", u"", {}});
    inbox.messages.push_back(mine);
    auto other = qvfix::Mail(u"Other", u"Body.");
    for (const char16_t* name : {u"theirs-a.txt", u"theirs-b.txt", u"theirs-c.txt"})
        other.attachments.push_back({name, KeptPattern(100, 3), nullptr, u"", u"", {}});
    inbox.messages.push_back(other);
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.compress = false;
    const qvfix::BuiltFile f = qvfix::Build(m, opt);
    const std::uint64_t nid = f.map.messageNids[0];
    Opened h(s);
    ASSERT_TRUE(h.Open(f.bytes, s));
    PstClass& eh = h.o.engine;
    const KeptItem healthy = ReadKept(eh, nid);
    ASSERT_TRUE(healthy.msg);
    ASSERT_EQ(healthy.attachments.size(), 2u);
    const auto isTable = [](const SubnodeEntry& e) { return e.nid == 0x671; };
    const qvfix::BlockInfo* mineTable = LevelEntryBlock(eh, f, nid, isTable);
    const qvfix::BlockInfo* otherTable = LevelEntryBlock(eh, f, f.map.messageNids[1], isTable);
    ASSERT_TRUE(mineTable && otherTable);

    qvfix::BuiltFile damaged = f;
    ASSERT_TRUE(qvfix::SetBbtEntryBlock(damaged, mineTable->bid, *otherTable));
    Opened d(s);
    ASSERT_TRUE(d.Open(damaged.bytes, s));
    const KeptItem r = ReadKept(d.o.engine, nid);
    ASSERT_TRUE(r.msg);
    EXPECT_EQ(r.attachments, healthy.attachments);
    EXPECT_EQ(qv::DamagedPartsText(*r.msg), "attachment table");
    EXPECT_EQ(r.plain, healthy.plain);
    const KeptItem theirs = ReadKept(d.o.engine, f.map.messageNids[1]);
    ASSERT_TRUE(theirs.msg);
    EXPECT_EQ(theirs.attachments.size(), 3u);
    EXPECT_FALSE(qv::HasDamagedParts(*theirs.msg)) << qv::DamagedPartsText(*theirs.msg);
}

// The property entries of a .msg's streams whose type is a time and whose value is 0: any
// 16-byte entry (they start 16-aligned in every stream, whose sectors are 64-aligned).
std::vector<std::uint16_t> ZeroTimesInMsg(const std::string& msg, std::size_t* pcTimes) {
    std::vector<std::uint16_t> ids;
    *pcTimes = 0;
    for (std::size_t i = 0; i + 16 <= msg.size(); i += 16) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(msg.data() + i);
        const std::uint16_t type = qv::GetLe<std::uint16_t>(p), id = qv::GetLe<std::uint16_t>(p + 2);
        const std::uint32_t flags = qv::GetLe<std::uint32_t>(p + 4);
        if (type != 0x0040 || id == 0 || flags > 7) continue;
        ++*pcTimes;
        if (qv::GetLe<std::uint64_t>(p + 8) == 0) ids.push_back(id);
    }
    return ids;
}

// A rebuilt item takes its times from its folder's contents-table row; a row whose time
// cell holds 0 (1 January 1601) gives the item no such time: its .msg holds no time of 0.
TEST(DamagedBlockTimes, RebuiltItemInventsNoTime) {
    constexpr std::uint64_t kSubmit = 0x01D5A1B2C3D4E5F6ull;  // a time found only where it is kept
    for (const qvfix::Layout layout : {qvfix::Layout::Ansi, qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K}) {
        const DamagedBlockShape s{"", layout, qvfix::Encoding::None};
        SCOPED_TRACE(static_cast<int>(layout));
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        auto mail = qvfix::Mail(u"Rebuilt one", u"Short body.");
        mail.submitTime = kSubmit;
        inbox.messages.push_back(mail);
        qvfix::Options opt;
        opt.layout = layout;
        opt.compress = false;
        qvfix::BuiltFile f = qvfix::Build(m, opt);
        const std::uint64_t nid = f.map.messageNids[0];
        const qvfix::NodeInfo* node = f.map.FindNode(nid);
        const qvfix::BlockInfo* heap = f.map.FindBlock(node->bidData);
        const qvfix::BlockInfo* table = f.map.FindBlock(f.map.FindNode((node->nidParent & ~0x1Fu) | 0x0E)->bidData);
        ASSERT_TRUE(heap && table);
        qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);
        // The row's submit time becomes 0, its block's check kept whole.
        std::uint8_t kBytes[8];
        qv::PutLe<std::uint64_t>(kBytes, kSubmit);
        auto* const pTable = f.bytes.data() + table->offset;
        auto* const pAt = std::search(pTable, pTable + table->storedSize, kBytes, kBytes + 8);
        ASSERT_NE(pAt, pTable + table->storedSize);
        std::fill(pAt, pAt + 8, std::uint8_t{0});
        FixBlockCrc(f, *table);

        Opened d(s);
        ASSERT_TRUE(d.Open(f.bytes, s));
        PstClass& e = d.o.engine;
        e.m_vecNodes = e.BuildFolderTree();
        DamagedBlockMessagePtr msg(e.ReadMessageWithEntryId(nid), {&e});
        ASSERT_TRUE(msg);
        EXPECT_EQ(DamagedBlockSubject(e, *msg), u"Rebuilt one");
        ASSERT_TRUE(msg->pEnvelope);
        EXPECT_FALSE(msg->pEnvelope->pClientSubmitTime);
        EXPECT_TRUE(msg->pEnvelope->pDeliveryTime);  // the row's other times are kept
        const std::optional<std::string> bytes = qv::msg::BuildMsgBytes(e, *msg, nid);
        ASSERT_TRUE(bytes);
        std::size_t cTimes = 0;
        EXPECT_TRUE(ZeroTimesInMsg(*bytes, &cTimes).empty());
        EXPECT_GT(cTimes, 0u);
    }
}


// ---- What one large value is, as a body -------------------------------------------------
// Judged from its first bytes and its whole size: the long texts a message keeps beside its
// bodies are none of them.

std::vector<std::uint8_t> LooseBytes8(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> LooseBytes16(const std::string& s) {
    std::vector<std::uint8_t> v;
    for (char c : s) {
        v.push_back(static_cast<std::uint8_t>(c));
        v.push_back(0);
    }
    return v;
}

std::string LooseRepeat(const std::string& piece, std::size_t cchAtLeast) {
    std::string s;
    while (s.size() < cchAtLeast) s += piece;
    return s;
}

struct LooseKindCase {
    const char* name;
    std::string text;
    bool bUtf16;              // the value's bytes: UTF-16LE, else 8-bit
    bool bUnicodeFile;        // the file keeps its texts in UTF-16
    std::size_t cbHead;       // bytes looked at (0: all); the size is the whole value's
    qv::LooseBodyKind expected;
};

const std::string kLooseLines = LooseRepeat("A line of the body, with words; and more.\r\n", 9000);
const std::string kLooseNames = LooseRepeat("Reader Name of a list; ", 9000);
const std::string kLooseIds = LooseRepeat("<a1b2c3.x@mail.example.com> ", 9000);
const std::string kLooseFragment = "<meta http-equiv=\"Content-Type\" content=\"text/html\"><div>" + LooseRepeat("<p>Text</p>", 4000);

const LooseKindCase kLooseKindCases[] = {
    {"plain_utf16", kLooseLines, true, true, 0, qv::LooseBodyKind::Plain},
    {"plain_8bit_in_ansi_file", kLooseLines, false, false, 0, qv::LooseBodyKind::Plain},
    {"plain_utf16_first_block", kLooseLines, true, true, 8176, qv::LooseBodyKind::Plain},
    // 8-bit text read two bytes at a time is text in UTF-16 too, but not a UTF-16 body.
    {"8bit_text_in_unicode_file", kLooseLines, false, true, 0, qv::LooseBodyKind::None},
    {"display_list", kLooseNames, true, true, 0, qv::LooseBodyKind::None},
    {"display_list_8bit", kLooseNames, false, false, 0, qv::LooseBodyKind::None},
    // A first block that ends just after a separator ("; ") is the same list.
    {"display_list_cut_after_separator", kLooseNames, true, true, 2 * 23 * 100, qv::LooseBodyKind::None},
    {"display_list_cut_inside_a_name", kLooseNames, true, true, 2 * (23 * 100 + 5), qv::LooseBodyKind::None},
    {"message_id_list", kLooseIds, true, true, 0, qv::LooseBodyKind::None},
    {"message_id_list_cut", kLooseIds, false, false, 1001, qv::LooseBodyKind::None},
    {"header_block", LooseRepeat("Received: from a.example\r\n\tby b.example\r\n", 4000), true, true, 0, qv::LooseBodyKind::None},
    {"html_document", "<html><body>" + LooseRepeat("<p>Text</p>", 400) + "</body></html>", false, true, 0, qv::LooseBodyKind::Html},
    {"html_fragment_opening_with_meta", kLooseFragment, false, true, 0, qv::LooseBodyKind::Html},
    {"html_fragment_opening_with_div", "<div>" + LooseRepeat("Text ", 1000) + "</div>", false, true, 0, qv::LooseBodyKind::Html},
    // A tag name's first letters are not the tag: <paragraph-id@x> is a message id.
    {"angle_text_is_no_tag", LooseRepeat("<pa@x.example> ", 400), false, true, 0, qv::LooseBodyKind::None},
};

TEST(LooseBodyKindOf, EachLongTextIsTheKindItLooksLikeOrNone) {
    for (const LooseKindCase& c : kLooseKindCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes = c.bUtf16 ? LooseBytes16(c.text) : LooseBytes8(c.text);
        const std::size_t cbHead = c.cbHead ? std::min(c.cbHead, bytes.size()) : bytes.size();
        EXPECT_EQ(qv::LooseBodyKindOf(bytes.data(), cbHead, bytes.size(), c.bUnicodeFile), c.expected);
    }
}

// Compressed RTF carries its size: the value's whole size must match it, whatever part of
// it is looked at.
TEST(LooseBodyKindOf, RtfIsKnownByItsHeaderAndTheWholeSize) {
    std::vector<std::uint8_t> rtf(20000, 'x');
    const std::uint32_t cbAfterSize = 20000 - 4, cbRaw = 50000, magic = 0x75465A4C;  // "LZFu"
    for (int i = 0; i < 4; ++i) {
        rtf[i] = static_cast<std::uint8_t>(cbAfterSize >> (8 * i));
        rtf[4 + i] = static_cast<std::uint8_t>(cbRaw >> (8 * i));
        rtf[8 + i] = static_cast<std::uint8_t>(magic >> (8 * i));
    }
    EXPECT_EQ(qv::LooseBodyKindOf(rtf.data(), 8176, rtf.size(), true), qv::LooseBodyKind::Rtf);
    EXPECT_EQ(qv::LooseBodyKindOf(rtf.data(), rtf.size(), rtf.size(), false), qv::LooseBodyKind::Rtf);
    EXPECT_NE(qv::LooseBodyKindOf(rtf.data(), 8176, rtf.size() + 2, true), qv::LooseBodyKind::Rtf);
    EXPECT_EQ(qv::LooseBodyKindOf(rtf.data(), 0, rtf.size(), true), qv::LooseBodyKind::None);
    EXPECT_EQ(qv::LooseBodyKindOf(nullptr, 16, 16, true), qv::LooseBodyKind::None);
}

// A message's property block overwritten by another message's (same size, its trailer's
// CRC failing): the heap that fails its check gives no envelope. Subject, sender, To,
// times, class and flags are those its folder's contents table keeps of it, in the record
// and in the listing's summary; what that row lacks of the envelope (the sender's address)
// is left out rather than taken from the other message, and so is every other value of that
// heap (its body is the other message's). The other message reads whole.
TEST_P(DamagedBlock, PropertyBlockOfAnotherMessageGivesTheRowsEnvelope) {
    const DamagedBlockShape& s = GetParam();
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.compress = false;  // the two heaps keep one size
    constexpr std::uint64_t kOwnTime = 0x01D2A0B0C0D0E0F0ULL, kOtherTime = 0x01C9A0B0C0D0E0F0ULL;
    // Bodies of one length, so that the heaps keep one size; each is kept in its heap.
    auto mail = [](std::u16string subject, std::u16string body, std::u16string sender, std::u16string email,
                   std::u16string to, std::uint64_t t, std::int32_t flags) {
        qvfix::Message m = qvfix::Mail(std::move(subject), std::move(body));
        m.senderName = std::move(sender);
        m.senderEmail = std::move(email);
        m.submitTime = t;
        m.deliveryTime = t + 600000000ULL;
        m.modificationTime = t + 1200000000ULL;
        m.flags = flags;
        m.recipients.push_back({std::move(to), u"to@example.com", u"SMTP", qvfix::kTo, {}});
        return m;
    };
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(
        mail(u"Own subject of it", u"Own body, not shared.", u"Own Sender", u"own@example.com", u"Ann Reader", kOwnTime, 1));
    inbox.messages.push_back(
        mail(u"The other subject", u"The other one's body.", u"Cid Sender", u"cid@example.com", u"Bob Reader", kOtherTime, 0));
    qvfix::BuiltFile f = qvfix::Build(m, opt);
    const std::uint64_t nid = f.map.messageNids[0], nidOther = f.map.messageNids[1];
    const qvfix::BlockInfo* own = f.map.FindBlock(f.map.FindNode(nid)->bidData);
    const qvfix::BlockInfo* other = f.map.FindBlock(f.map.FindNode(nidOther)->bidData);
    ASSERT_TRUE(own && other);
    ASSERT_TRUE(CopyBlockOver(f, *own, *other, false));
    Opened d(s);
    ASSERT_TRUE(d.Open(f.bytes, s));
    PstClass& e = d.o.engine;
    e.m_vecNodes = e.BuildFolderTree();

    const ReadItem r = ReadWhole(e, nid);
    ASSERT_TRUE(r.msg);
    EXPECT_EQ(qv::DamagedPartsText(*r.msg), "properties lost");
    const qv::MessageEnvelope* env = r.msg->pEnvelope;
    ASSERT_TRUE(env);
    EXPECT_EQ(DamagedBlockSubject(e, *r.msg), u"Own subject of it");
    EXPECT_EQ(e.RecordText(env->pSentRepresentingName), u"Own Sender");
    EXPECT_EQ(e.RecordText(env->pDisplayTo), u"Ann Reader");
    EXPECT_EQ(env->pSenderEmailAddress, nullptr);
    EXPECT_EQ(env->pSentRepresentingEmailAddress, nullptr);
    EXPECT_EQ(e.RecordText(r.msg->pMessageClass), u"IPM.Note");
    EXPECT_EQ(env->nMessageFlags, 1u);
    const auto timeOf = [](const std::uint8_t* p) { return p ? qv::GetLe<std::uint64_t>(p) : 0; };
    EXPECT_EQ(timeOf(env->pClientSubmitTime), kOwnTime);
    EXPECT_EQ(timeOf(env->pDeliveryTime), kOwnTime + 600000000ULL);
    EXPECT_EQ(timeOf(r.msg->pLastModificationTime), kOwnTime + 1200000000ULL);
    EXPECT_EQ(r.msg->pCreationTime, nullptr);  // the row keeps none
    EXPECT_EQ(r.cRecipients, 1u);
    // Nothing of the other message's heap: its body was its own, and the item's own body
    // went with the block written over.
    EXPECT_EQ(Body(*r.msg), "");

    const qv::MessageSummary sum = *e.GetMessageSummary(nid);
    EXPECT_EQ(sum.m_strSubject, u"Own subject of it");
    EXPECT_EQ(sum.m_strFrom, u"Own Sender");
    EXPECT_EQ(sum.m_strTo, u"Ann Reader");
    EXPECT_EQ(sum.m_strMessageClass, u"IPM.Note");
    EXPECT_EQ(sum.m_strSubmitTime, qv::SummaryTimeText(kOwnTime));
    EXPECT_EQ(sum.m_strCreationTime, u"N/A");
    EXPECT_EQ(sum.m_bRebuilt, 1);

    const ReadItem o = ReadWhole(e, nidOther);
    ASSERT_TRUE(o.msg);
    EXPECT_FALSE(qv::HasDamagedParts(*o.msg)) << qv::DamagedPartsText(*o.msg);
    EXPECT_EQ(DamagedBlockSubject(e, *o.msg), u"The other subject");
    const qv::MessageSummary sumOther = *e.GetMessageSummary(nidOther);
    EXPECT_EQ(sumOther.m_strFrom, u"Cid Sender <cid@example.com>");
    EXPECT_EQ(sumOther.m_bRebuilt, 0);
}

}  // namespace
