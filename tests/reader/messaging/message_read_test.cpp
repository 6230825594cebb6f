// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// Whole messages from files of the test-file builder in every Unicode layout and
// encoding: the message, its attachment table (also spread over an XBLOCK), each
// attachment's own heap, data in data trees, embedded messages, the entry identifier,
// carved heaps, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/fixtures/ost_builder.h"

namespace {

using namespace qvtest;
using qv::AttachmentRecord;
using qv::MessageRecord;
using qv::PstClass;

struct Shape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t maxHeapBlock;  // small: heaps spread over XBLOCKs
    std::size_t maxDataBlock;  // small: attachment data in deeper data trees
};

const Shape kShapes[] = {
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None, 0, 0},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, 0},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 0, 0},
    {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0, 0},
    {"u512_xblock_heaps", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 256, 700},
    {"u4k_xblock_heaps", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 256, 700},
    {"ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None, 0, 0},
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 0, 0},
    {"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic, 0, 0},
    {"ansi_xblock_heaps", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 256, 700},
};

std::u16string Text(const std::uint8_t* p) {
    std::u16string s;
    if (!p) return s;
    for (std::size_t i = 0;; i += 2) {
        const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (!c) return s;
        s.push_back(c);
    }
}

// A record's subject in the engine's text width (8-bit in ANSI files).
std::u16string Subject(const PstClass& e, const MessageRecord* m) {
    if (!m || !m->pEnvelope || !m->pEnvelope->pSubject) return {};
    return e.RecordText(m->pEnvelope->pSubject->pText);
}

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
    return v;
}

const std::vector<std::uint8_t> kBigData = Pattern(100000, 3);  // more than any one block
constexpr std::size_t kManyAttachments = 40;
const std::string kRtfBody = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}} Plain.\\par }";

qvfix::Model SampleModel() {
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");

    auto mail = qvfix::Mail(u"Three attachments", u"See the attachments.");
    qvfix::Attachment small;
    small.fileName = u"note.txt";
    small.data = {'h', 'e', 'l', 'l', 'o'};
    small.mimeType = u"text/plain";
    mail.attachments.push_back(small);
    qvfix::Attachment big;
    big.fileName = u"big.bin";
    big.data = kBigData;
    mail.attachments.push_back(big);
    qvfix::Attachment inner;
    inner.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner subject", u"Inner body"));
    mail.attachments.push_back(inner);
    inbox.messages.push_back(mail);

    auto plain = qvfix::Mail(u"No attachments", u"Plain.");
    plain.rtfCompressed = qvfix::CompressRtf(kRtfBody);
    inbox.messages.push_back(plain);

    auto many = qvfix::Mail(u"Many attachments", u"Forty of them.");
    for (std::size_t i = 0; i < kManyAttachments; ++i) {
        qvfix::Attachment a;
        a.fileName = u"file" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                     std::u16string(1, static_cast<char16_t>(u'0' + i / 26)) + u".dat";
        a.data = Pattern(10 + i, static_cast<std::uint8_t>(i));
        many.attachments.push_back(a);
    }
    inbox.messages.push_back(many);
    return m;
}

using Scanned = BuiltScan;

struct FreeMessageFn {
    PstClass* pEngine;
    void operator()(MessageRecord* p) const { EXPECT_EQ(pEngine->FreeMessage(p), 1); }
};
using MessagePtr = std::unique_ptr<MessageRecord, FreeMessageFn>;

std::vector<AttachmentRecord*> Attachments(const MessageRecord* m) {
    std::vector<AttachmentRecord*> v;
    for (AttachmentRecord* a = m->pAttachments; a; a = a->pNext) v.push_back(a);
    return v;
}

AttachmentRecord* ByName(const MessageRecord* m, const std::u16string& name) {
    for (AttachmentRecord* a : Attachments(m))
        if (Text(a->pLongFileName) == name) return a;
    return nullptr;
}

// A capture buffer of a given size, raised for the time of one read.
struct Capture {
    std::vector<std::uint8_t> buf;
    PstClass& e;
    Capture(PstClass& engine, std::size_t cb) : buf(cb, 0), e(engine) {
        e.m_pCaptureBuffer = buf.data();
        e.m_cbCaptureBuffer = buf.size();
        e.m_bCaptureData = 1;
        e.m_bCaptureCut = 0;
    }
    ~Capture() {
        e.m_bCaptureData = 0;
        e.m_pCaptureBuffer = nullptr;
        e.m_cbCaptureBuffer = 0;
    }
};

class MessageRead : public ::testing::TestWithParam<Shape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, MessageRead, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(MessageRead, MessageWithInlineDataTreeAndEmbeddedAttachments) {
    Scanned s(GetParam().layout);
    ASSERT_TRUE(s.Scan(SampleModel(), GetParam()));
    PstClass& e = s.e;
    ASSERT_EQ(s.file.map.messageNids.size(), 3u);
    const std::uint32_t nid = s.file.map.messageNids[0];

    MessagePtr m(e.ReadMessageWithEntryId(nid), {&e});
    ASSERT_TRUE(m);
    EXPECT_EQ(Subject(e, m.get()), u"Three attachments");
    ASSERT_EQ(Attachments(m.get()).size(), 3u);
    EXPECT_EQ(m->pAttachmentCursor, m->pAttachments);

    // Inline: the bytes came with the attachment's own heap.
    AttachmentRecord* small = ByName(m.get(), u"note.txt");
    ASSERT_NE(small, nullptr);
    ASSERT_NE(small->pData, nullptr);
    EXPECT_EQ(small->llDataSize, 5u);
    EXPECT_EQ(std::memcmp(small->pData, "hello", 5), 0);
    EXPECT_EQ(Text(small->pMimeTag), u"text/plain");

    // In a data tree of several blocks: read on demand into the capture buffer.
    AttachmentRecord* big = ByName(m.get(), u"big.bin");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->pData, nullptr);
    ASSERT_NE(big->llDataBid, 0u);
    EXPECT_NE(big->llDataBid & 2, 0u);  // an XBLOCK: more than one block
    {
        Capture cap(e, 0x1E00000);
        EXPECT_EQ(e.ReadAttachmentData(e.m_ppNamedPropList, big, &cap), 1);
        EXPECT_EQ(e.m_bCaptureCut, 0);
        ASSERT_EQ(big->llDataSize, kBigData.size());
        EXPECT_TRUE(std::equal(kBigData.begin(), kBigData.end(), cap.buf.begin()));
    }
    {
        // A buffer too small: filled to its end with the data's start, and the cut is
        // reported, never silent.
        Capture cap(e, 3000);
        EXPECT_EQ(e.ReadAttachmentData(e.m_ppNamedPropList, big, &cap), 1);
        EXPECT_EQ(e.m_bCaptureCut, 1);
        EXPECT_EQ(big->llDataSize, 3000u);
        EXPECT_TRUE(std::equal(cap.buf.begin(), cap.buf.end(), kBigData.begin()));
    }
    {
        // Without capture nothing is copied, and the size is the whole data's.
        e.m_bCaptureData = 0;
        big->llDataSize = 0;
        EXPECT_EQ(e.ReadAttachmentData(e.m_ppNamedPropList, big, nullptr), 1);
        EXPECT_EQ(big->llDataSize, kBigData.size());
    }
    {
        // Streamed block by block: the whole data without a buffer of its size; the
        // sink may stop early.
        std::vector<std::uint8_t> streamed;
        std::size_t cCalls = 0;
        EXPECT_EQ(e.StreamAttachmentData(big,
                                         [&](const std::uint8_t* p, std::size_t cb) {
                                             ++cCalls;
                                             streamed.insert(streamed.end(), p, p + cb);
                                             return true;
                                         }),
                  static_cast<std::int64_t>(kBigData.size()));
        EXPECT_EQ(streamed, kBigData);
        EXPECT_GT(cCalls, 1u);
        cCalls = 0;
        e.StreamAttachmentData(big, [&](const std::uint8_t*, std::size_t) {
            ++cCalls;
            return false;
        });
        EXPECT_EQ(cCalls, 1u);
    }

    // Embedded message (method 5): its data block is the inner message's heap.
    AttachmentRecord* inner = nullptr;
    for (AttachmentRecord* a : Attachments(m.get()))
        if (a->nAttachMethod == 5) inner = a;
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner->llDataBid, 0u);
    {
        Capture cap(e, 0x1E00000);
        ASSERT_EQ(e.ReadAttachmentData(e.m_ppNamedPropList, inner, &cap), 1);
        ASSERT_GT(inner->llDataSize, 0u);
        std::vector<std::uint8_t> heap(cap.buf.begin(), cap.buf.begin() + inner->llDataSize);
        e.m_bCaptureData = 0;
        qv::PropRow* rows = nullptr;
        if (inner->llDataBid & 2) {
            // A heap spread over an XBLOCK: the captured bytes are its blocks in order,
            // so read the heap by its block instead.
            rows = e.ReadPropertyContext(e.m_ppNamedPropList, inner->llDataBid, nullptr);
        } else {
            rows = e.ParsePropertyContextBody(e.m_ppNamedPropList, heap.data(),
                                              static_cast<std::uint16_t>(heap.size()), nullptr,
                                              nullptr);
        }
        ASSERT_NE(rows, nullptr);
        MessagePtr decoded(qv::NewRecord<MessageRecord>(), {&e});
        e.FillMessageRecord(rows, decoded.get());
        PstClass::FreePropRows(rows);
        EXPECT_EQ(Subject(e, decoded.get()), u"Inner subject");
    }

    // Entry identifier: flags, the 16-byte store key, the node id's four bytes.
    ASSERT_EQ(e.m_storeRecordKey.size(), 16u);
    std::string expected = "00000000";
    char hex[3];
    for (std::uint8_t b : e.m_storeRecordKey) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        expected += hex;
    }
    for (int i = 0; i < 4; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", (nid >> (8 * i)) & 0xFF);
        expected += hex;
    }
    ASSERT_EQ(m->cbEntryIdText, 96u);
    std::string text;
    for (std::uint32_t i = 0; i < m->cbEntryIdText; i += 2) {
        EXPECT_EQ(m->pEntryIdText[i + 1], 0);
        text.push_back(static_cast<char>(m->pEntryIdText[i]));
    }
    EXPECT_EQ(text, expected);
}

TEST_P(MessageRead, MessageWithoutAttachmentsAndAttachmentTableOverXBlock) {
    Scanned s(GetParam().layout);
    ASSERT_TRUE(s.Scan(SampleModel(), GetParam()));
    PstClass& e = s.e;

    MessagePtr plain(e.ReadMessage(e.m_ppNamedPropList, s.file.map.messageNids[1]), {&e});
    ASSERT_TRUE(plain);
    EXPECT_EQ(Subject(e, plain.get()), u"No attachments");
    EXPECT_EQ(plain->pAttachments, nullptr);
    EXPECT_EQ(plain->pAttachmentCursor, nullptr);
    EXPECT_EQ(plain->pEntryIdText, nullptr);  // only the entry-id read adds it
    // The compressed RTF body comes with its length, which the decompressor needs.
    ASSERT_NE(plain->pEnvelope, nullptr);
    ASSERT_NE(plain->pEnvelope->pRtfCompressed, nullptr);
    const auto stored = qvfix::CompressRtf(kRtfBody);
    EXPECT_EQ(plain->pEnvelope->llRtfCompressedSize, stored.size());
    std::size_t cbRtf = 0;
    char* rtf = PstClass::DecompressRtf(plain->pEnvelope->pRtfCompressed,
                                        plain->pEnvelope->llRtfCompressedSize, &cbRtf);
    ASSERT_NE(rtf, nullptr);
    EXPECT_EQ(std::string(rtf, cbRtf), kRtfBody);
    std::free(rtf);

    const std::uint32_t nid = s.file.map.messageNids[2];
    if (GetParam().maxHeapBlock != 0) {
        // Make sure the case is the one meant: the table's heap lies in an XBLOCK.
        std::unique_ptr<qv::BlockRecord, decltype(&std::free)> sub(e.FindSubnodeBlock(nid),
                                                                    &std::free);
        ASSERT_TRUE(sub);
        qv::SubnodeEntry* list = e.ReadSubnodeTree(sub.get(), nullptr);
        qv::BlockRecord* table = e.FindSubnode(list, 0x671);
        ASSERT_NE(table, nullptr);
        EXPECT_NE(table->bid & 2, 0u);
        e.FreeSubnodeList(list);
    }
    MessagePtr many(e.ReadMessage(e.m_ppNamedPropList, nid), {&e});
    ASSERT_TRUE(many);
    auto atts = Attachments(many.get());
    ASSERT_EQ(atts.size(), kManyAttachments);
    std::map<std::u16string, std::size_t> sizes;
    for (AttachmentRecord* a : atts) {
        ASSERT_NE(a->pData, nullptr);
        sizes[Text(a->pLongFileName)] = a->llDataSize;
        // The data came with the heap: no data block to point a writer at.
        EXPECT_EQ(a->llDataBid, 0u);
    }
    ASSERT_EQ(sizes.size(), kManyAttachments);
    for (std::size_t i = 0; i < kManyAttachments; ++i) {
        std::u16string name = u"file" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'0' + i / 26)) + u".dat";
        EXPECT_EQ(sizes[name], 10 + i);
    }
}

TEST_P(MessageRead, NodeIdWithHighHalfGivesTheLongEntryId) {
    Scanned s(GetParam().layout);
    ASSERT_TRUE(s.Scan(SampleModel(), GetParam()));
    PstClass& e = s.e;
    // A copy of a message node under an id with a non-zero high half.
    const std::uint64_t nid = s.file.map.messageNids[1];
    auto it = std::find_if(e.m_vecNodes.begin(), e.m_vecNodes.end(),
                           [&](const auto& n) { return n.nid == nid; });
    ASSERT_NE(it, e.m_vecNodes.end());
    qv::NodeRecord copy = *it;
    copy.nid = nid | (std::uint64_t{0x01020304} << 32);
    e.m_vecNodes.push_back(copy);
    MessagePtr m(e.ReadMessageWithEntryId(copy.nid), {&e});
    ASSERT_TRUE(m);
    ASSERT_EQ(m->cbEntryIdText, 112u);
    std::string tail;
    for (std::uint32_t i = 112 - 32; i < 112; i += 2) tail.push_back(static_cast<char>(m->pEntryIdText[i]));
    char want[17];
    std::snprintf(want, sizeof want, "%02X%02X%02X%02X04030201", static_cast<unsigned>(nid & 0xFF),
                  static_cast<unsigned>((nid >> 8) & 0xFF), static_cast<unsigned>((nid >> 16) & 0xFF),
                  static_cast<unsigned>((nid >> 24) & 0xFF));
    EXPECT_EQ(tail, want);
}

TEST_P(MessageRead, UnknownNodesAndAttachmentBlocks) {
    Scanned s(GetParam().layout);
    ASSERT_TRUE(s.Scan(SampleModel(), GetParam()));
    PstClass& e = s.e;
    EXPECT_EQ(e.ReadMessage(e.m_ppNamedPropList, 0x7FFFFFE4), nullptr);
    EXPECT_EQ(e.ReadMessageWithEntryId(0), nullptr);
    EXPECT_EQ(e.FreeMessage(nullptr), 1);

    AttachmentRecord a{};
    a.llDataSize = 77;
    a.llDataBid = ~std::uint64_t{0};
    Capture cap(e, 64);
    cap.buf.assign(64, 0xAA);
    EXPECT_EQ(e.ReadAttachmentData(e.m_ppNamedPropList, &a, &cap), 1);
    EXPECT_EQ(a.llDataSize, 77u);
    EXPECT_EQ(std::count(cap.buf.begin(), cap.buf.end(), 0xAA), 64);
    a.llDataBid = 0x7FFFFFF0;  // not in the index
    EXPECT_EQ(e.ReadAttachmentData(e.m_ppNamedPropList, &a, &cap), -1);
    EXPECT_EQ(a.llDataSize, 77u);
    a.llDataBid = 0;  // an attachment whose subnode was not found
    EXPECT_EQ(e.ReadAttachmentData(e.m_ppNamedPropList, &a, &cap), -1);
    EXPECT_EQ(e.ReadAttachmentData(e.m_ppNamedPropList, nullptr, &cap), 1);
}

// A file cut short and files with flipped bytes: every read answers a record or null,
// and every attachment read stays inside its buffer.
TEST_P(MessageRead, DamagedFilesNeverMisbehave) {
    const Shape shape = GetParam();
    qvfix::Options opt;
    opt.layout = shape.layout;
    opt.encoding = shape.encoding;
    opt.maxHeapBlock = shape.maxHeapBlock;
    opt.maxDataBlock = shape.maxDataBlock;
    const qvfix::BuiltFile f = qvfix::Build(SampleModel(), opt);
    for (int round = 0; round < 12; ++round) {
        qvfix::Bytes bytes = f.bytes;
        if (round == 0) {
            qvfix::Truncate(bytes, bytes.size() * 3 / 4);
        } else {
            // Flip bytes after the index pages' start, so that the indexes mostly load.
            qvfix::FlipBytes(bytes, static_cast<std::uint32_t>(round), 40, 0x4400);
        }
        OpenedEngine o(shape.layout == qvfix::Layout::Ansi);
        if (!o.Open(bytes, SettingOf(shape.layout, shape.encoding))) continue;
        PstClass& e = o.engine;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1) continue;
        e.LoadNameToIdMap();
        e.m_vecNodes = e.BuildFolderTree();
        for (const auto& n : e.m_vecNodes) {
            if ((n.nid & 0x1F) != 0x04) continue;  // messages only
            MessagePtr m(e.ReadMessageWithEntryId(n.nid), {&e});
            if (!m) continue;
            for (AttachmentRecord* a = m->pAttachments; a; a = a->pNext) {
                if (a->pData) continue;
                Capture cap(e, 4096);
                const int r = e.ReadAttachmentData(e.m_ppNamedPropList, a, &cap);
                EXPECT_TRUE(r == 1 || r == -1);
                if (r == 1) {
                    EXPECT_LE(a->llDataSize, 4096u);
                }
            }
        }
    }
}

// An attachment whose own heap block does not inflate (4 KB layout) or lies past the end
// of the file: the message still reads, and the attachment keeps its table row's values
// without a data block to point a writer at.
TEST(MessageReadDamage, AttachmentHeapThatCannotBeReadKeepsItsTableRow) {
    for (int nCase = 0; nCase < 2; ++nCase) {
        SCOPED_TRACE(nCase);
        Shape shape{"", nCase == 0 ? qvfix::Layout::Unicode4K : qvfix::Layout::Unicode512,
                    qvfix::Encoding::None, 0, 0};
        Scanned s;
        ASSERT_TRUE(s.Scan(SampleModel(), shape));
        PstClass& e = s.e;
        const std::uint32_t nid = s.file.map.messageNids[0];
        // The attachment's own heap: the subnode named by the first table row's id.
        MessagePtr before(e.ReadMessage(e.m_ppNamedPropList, nid), {&e});
        ASSERT_TRUE(before);
        AttachmentRecord* note = ByName(before.get(), u"note.txt");
        ASSERT_NE(note, nullptr);
        std::unique_ptr<qv::BlockRecord, decltype(&std::free)> sub(e.FindSubnodeBlock(nid),
                                                                    &std::free);
        ASSERT_TRUE(sub);
        qv::SubnodeEntry* list = e.ReadSubnodeTree(sub.get(), nullptr);
        // The row id is the subnode id that the table gave before the heap replaced it;
        // the inline attachment keeps it.
        qv::BlockRecord* heap = e.FindSubnode(list, note->nSubnodeId);
        ASSERT_NE(heap, nullptr);
        const qv::BlockRecord block = *heap;
        e.FreeSubnodeList(list);

        qvfix::Bytes bytes = s.file.bytes;
        if (nCase == 0) {
            // Spoil the zlib stream; its checksum makes the inflate fail.
            for (std::size_t i = 8; i < block.cb && i < 40; ++i) bytes[block.ib + i] ^= 0x5A;
        }
        OpenedEngine o;
        ASSERT_TRUE(o.Open(bytes, SettingOf(shape.layout, shape.encoding)));
        PstClass& d = o.engine;
        d.m_nFileType = 2;
        ASSERT_EQ(d.LoadNodeBTree(), 1);
        ASSERT_EQ(d.LoadBlockBTree(), 1);
        d.LoadNameToIdMap();
        d.m_vecNodes = d.BuildFolderTree();
        qv::BlockRecord probe = block;
        if (nCase == 1) {
            // The block's index record now places it past the end of the file.
            auto it = d.m_mapBlockIndex.find(PstClass::BlockKey(block.bid));
            ASSERT_NE(it, d.m_mapBlockIndex.end());
            qv::BbtRecord rec = d.ReadBlockRecord(static_cast<std::int64_t>(it->second));
            rec.ib = d.m_llFileSize + 4096;
            std::uint8_t raw[qv::BbtRecord::kDiskSize];
            rec.Write(raw);
            d.m_fileTemp.WriteAt((it->second - 1) * qv::BbtRecord::kDiskSize, raw, sizeof raw);
            probe.ib = rec.ib;
        }
        ASSERT_FALSE(d.ReadBlockBytes(probe, true).has_value());
        MessagePtr after(d.ReadMessage(d.m_ppNamedPropList, nid), {&d});
        ASSERT_TRUE(after);
        ASSERT_EQ(Attachments(after.get()).size(), 3u);
        AttachmentRecord* row = nullptr;
        for (AttachmentRecord* a : Attachments(after.get()))
            if (Text(a->pFileName) == u"note.txt") row = a;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->pData, nullptr);
        EXPECT_EQ(row->llDataSize, 5u);  // the table's size
        EXPECT_EQ(row->llDataBid, 0u);
        Capture cap(d, 64);
        EXPECT_EQ(d.ReadAttachmentData(d.m_ppNamedPropList, row, &cap), -1);
    }
}

// ---- Carved heaps ---------------------------------------------------------------------

TEST(MessageReadAt, HeapAtAnOddOffset) {
    for (auto encoding : {qvfix::Encoding::None, qvfix::Encoding::Permute}) {
        Scanned s;
        Shape shape{"", qvfix::Layout::Unicode512, encoding, 0, 0};
        ASSERT_TRUE(s.Scan(SampleModel(), shape));
        std::unique_ptr<qv::BlockRecord, decltype(&std::free)> block(
            s.e.FindDataBlock(s.file.map.messageNids[0]), &std::free);
        ASSERT_TRUE(block);
        ASSERT_EQ(block->bid & 2, 0u);
        // The heap's bytes as the file stores them, put at offset 3 of a new file.
        qvfix::Bytes carved = {0x11, 0x22, 0x33};
        carved.insert(carved.end(), s.file.bytes.begin() + block->ib,
                      s.file.bytes.begin() + block->ib + block->cb);
        carved.insert(carved.end(), 61, 0x00);
        TempDir dir;
        WriteBytes(dir.Path() / "carved.bin", carved);
        PstClass e;
        ASSERT_EQ(e.OpenFile(dir.Path() / "carved.bin"), 1);
        e.SetCryptMethod(static_cast<std::uint8_t>(encoding));
        e.m_nFileType = 2;

        MessagePtr m(e.ReadMessageAt(3, block->cb), {&e});
        ASSERT_TRUE(m);
        EXPECT_EQ(Subject(e, m.get()), u"Three attachments");
        EXPECT_EQ(m->pAttachments, nullptr);
        EXPECT_EQ(m->pEntryIdText, nullptr);

        // Not a heap there; past the end; a length no heap can have; nothing.
        EXPECT_EQ(e.ReadMessageAt(0, block->cb), nullptr);
        EXPECT_EQ(e.ReadMessageAt(carved.size(), 16), nullptr);
        EXPECT_EQ(e.ReadMessageAt(3, static_cast<std::uint32_t>(carved.size())), nullptr);
        EXPECT_EQ(e.ReadMessageAt(3, 0x10003), nullptr);
        EXPECT_EQ(e.ReadMessageAt(3, 0), nullptr);
    }
}

// Deep mode reads a carved heap without its subnodes: a body kept in one is told apart
// from a body the heap holds itself, and from none.
TEST(MessageReadAt, BodyKeptInASubnodeIsReported) {
    const std::u16string longText(3000, u'x');  // 6000 bytes: more than a heap value holds
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    inbox.messages.push_back(qvfix::Mail(u"Short", u"In the heap."));
    inbox.messages.push_back(qvfix::Mail(u"Long", longText));
    auto html = qvfix::Mail(u"Long HTML", u"Short text");
    html.html = "<html><body>" + std::string(5000, 'y') + "</body></html>";
    inbox.messages.push_back(html);
    inbox.messages.push_back(qvfix::Mail(u"No body", u""));
    const struct {
        bool inSubnode;
        std::uint64_t plainBytes;
    } expected[] = {{false, 24}, {true, 0}, {true, 20}, {false, 0}};
    for (auto encoding : {qvfix::Encoding::None, qvfix::Encoding::Permute}) {
        Scanned s;
        Shape shape{"", qvfix::Layout::Unicode512, encoding, 0, 0};
        ASSERT_TRUE(s.Scan(m, shape));
        ASSERT_EQ(s.file.map.messageNids.size(), std::size(expected));
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            std::unique_ptr<qv::BlockRecord, decltype(&std::free)> block(
                s.e.FindDataBlock(s.file.map.messageNids[i]), &std::free);
            ASSERT_TRUE(block);
            EXPECT_EQ(s.e.CarvedBodyInSubnode(block->ib, static_cast<std::uint32_t>(block->cb)),
                      expected[i].inSubnode) << i;
            MessagePtr msg(s.e.ReadMessageAt(block->ib, static_cast<std::uint32_t>(block->cb)), {&s.e});
            ASSERT_TRUE(msg && msg->pEnvelope) << i;
            const std::uint64_t plain = msg->pEnvelope->pPlainBody ? msg->pEnvelope->llPlainBodySize : 0;
            EXPECT_EQ(plain, expected[i].plainBytes) << i;
        }
        // Not a heap, past the end, no length: nothing to report.
        EXPECT_FALSE(s.e.CarvedBodyInSubnode(0, 512));
        EXPECT_FALSE(s.e.CarvedBodyInSubnode(s.file.bytes.size(), 16));
        EXPECT_FALSE(s.e.CarvedBodyInSubnode(0, 0));
    }
}

}  // namespace
