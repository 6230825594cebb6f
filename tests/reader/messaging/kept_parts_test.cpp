// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// A message whose block of one part cannot be believed (its own property heap, its
// attachment table, an attachment's own heap) in every layout and encoding: everything
// else of it reads as in the healthy file, from the other parts that keep it (the folder's
// contents table, the subnode list, the attachment table's row), and its record names the
// one part that was lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "platform/text.h"
#include "reader/messaging/recipient_table.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using qv::AttachmentRecord;
using qv::MessageRecord;
using qv::PstClass;
using qv::SubnodeEntry;

struct Shape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

const Shape kShapes[] = {
    {"ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None},
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
    {"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {"u4k_none", qvfix::Layout::Unicode4K, qvfix::Encoding::None},
};

std::u16string Repeated(std::u16string_view line, std::size_t cchAtLeast) {
    std::u16string s;
    for (int i = 0; s.size() < cchAtLeast; ++i) s += std::u16string(line) + qv::text::FromUtf8(std::to_string(i)) + u"\r\n";
    return s;
}

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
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
    mail.attachments.push_back({u"data.bin", Pattern(20000, 5), nullptr, u"", u"", {}});
    mail.attachments.push_back({u"more.bin", Pattern(20000, 9), nullptr, u"", u"", {}});
    qvfix::Attachment inner;
    inner.embedded = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner mail", u"Inner body"));
    mail.attachments.push_back(inner);
    inbox.messages.push_back(mail);
    inbox.messages.push_back(qvfix::Mail(u"Healthy one", u"Short body."));
    return m;
}

struct FreeMessageFn {
    PstClass* pEngine;
    void operator()(MessageRecord* p) const { pEngine->FreeMessage(p); }
};
struct FreeListFn {
    PstClass* pEngine;
    void operator()(SubnodeEntry* p) const { pEngine->FreeSubnodeList(p); }
};
using ListPtr = std::unique_ptr<SubnodeEntry, FreeListFn>;

ListPtr SubnodesOf(PstClass& e, std::uint64_t nid) {
    SubnodeEntry* p = nullptr;
    if (qv::BlockRecord* pSub = e.FindSubnodeBlock(nid)) {
        p = e.ReadSubnodeTree(pSub, nullptr);
        std::free(pSub);
    }
    return ListPtr(p, {&e});
}

std::string Bytes(const std::uint8_t* p, std::uint64_t cb) {
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(cb)) : std::string();
}

// What a writer takes of a message: its envelope and bodies, its recipients, and each
// attachment's name, method and data.
struct ReadItem {
    std::unique_ptr<MessageRecord, FreeMessageFn> msg;
    std::u16string subject, messageClass;
    std::string plain, html, rtf;
    std::vector<std::u16string> recipients;
    std::vector<std::string> attachments;  // "name|method|size|hash of the data"
};

ReadItem ReadWhole(PstClass& e, std::uint64_t nid) {
    ReadItem r{std::unique_ptr<MessageRecord, FreeMessageFn>(e.ReadMessageWithEntryId(nid), {&e}), {}, {}, {}, {}, {}, {}, {}};
    if (!r.msg) return r;
    if (const qv::MessageEnvelope* env = r.msg->pEnvelope) {
        if (env->pSubject) r.subject = e.RecordText(env->pSubject->pText);
        r.plain = Bytes(env->pPlainBody, env->llPlainBodySize);
        r.html = Bytes(env->pHtmlBody, env->llHtmlBodySize);
        r.rtf = Bytes(env->pRtfCompressed, env->llRtfCompressedSize);
    }
    if (r.msg->pMessageClass) r.messageClass = e.RecordText(r.msg->pMessageClass);
    const ListPtr list = SubnodesOf(e, nid);
    if (auto rows = qv::ReadRecipients(e, list.get(), r.msg.get()))
        for (const qv::RecipientRow& row : *rows) r.recipients.push_back(row.strName + u" " + row.Address());
    for (AttachmentRecord* a = r.msg->pAttachments; a; a = a->pNext) {
        std::string data = Bytes(a->pData, a->pData ? a->llDataSize : 0);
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

struct Opened {
    explicit Opened(const Shape& s) : o(s.layout == qvfix::Layout::Ansi) {}
    qvtest::OpenedEngine o;
    bool Open(const qvfix::Bytes& bytes, const Shape& s) {
        PstClass& e = o.engine;
        if (!o.Open(bytes, qvtest::SettingOf(s.layout, s.encoding))) return false;
        e.m_nFileType = e.HasAnsiText() ? 1 : 2;
        return e.LoadNodeBTree() == 1 && e.LoadBlockBTree() == 1 && e.LoadNameToIdMap() != -1;
    }
};

// The block of the first entry of a message's own subnode level that pred takes.
template <class Pred>
const qvfix::BlockInfo* EntryBlock(PstClass& e, const qvfix::BuiltFile& f, std::uint64_t nid, Pred pred, int nSkip = 0) {
    const ListPtr list = SubnodesOf(e, nid);
    for (SubnodeEntry* p = list.get(); p; p = p->pNext)
        if (p->nLevel == 0 && p->pBlock && pred(*p) && nSkip-- == 0) return f.map.FindBlock(p->pBlock->bid);
    return nullptr;
}

bool IsAttachment(const SubnodeEntry& s) { return (s.nid & 0x1F) == 0x05; }

// The stored bytes of block `from` written over those of block `to` (of the same size);
// with bFixCrc the trailer of `to` gets their CRC, so that only its block id (and, in the
// cyclic encoding, the key the bytes were encoded with) still tells.
bool CopyBlockOver(qvfix::BuiltFile& f, const qvfix::BlockInfo& to, const qvfix::BlockInfo& from, bool bFixCrc) {
    if (to.storedSize != from.storedSize) return false;
    std::memmove(f.bytes.data() + to.offset, f.bytes.data() + from.offset, to.storedSize);
    if (!bFixCrc) return true;
    const bool bAnsi = f.map.layout == qvfix::Layout::Ansi, b4K = f.map.layout == qvfix::Layout::Unicode4K;
    const std::uint64_t trailer = bAnsi ? 12 : (b4K ? 24 : 16), align = b4K ? 512 : 64;
    const std::uint64_t unit = (to.storedSize + trailer + align - 1) / align * align;
    const std::uint32_t crc = qvfix::Crc32(f.bytes.data() + to.offset, to.storedSize);
    std::uint8_t* p = f.bytes.data() + to.offset + unit - trailer + (bAnsi ? 8 : 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return true;
}

enum class Damage { ZeroProperties, RandomProperties, ZeroAttachmentTable, FirstAttachmentHeapCopied, FirstAttachmentHeapCopiedWithCrc };

struct Case {
    const char* name;
    Damage damage;
    const char* expected;  // DamagedPartsText of the damaged message
};

const Case kCases[] = {
    {"properties_zeroed", Damage::ZeroProperties, "properties"},
    {"properties_random", Damage::RandomProperties, "properties"},
    {"attachment_table_zeroed", Damage::ZeroAttachmentTable, "attachment table"},
    {"attachment_heap_of_another", Damage::FirstAttachmentHeapCopied, "attachment \"data.bin\""},
    {"attachment_heap_of_another_crc_kept", Damage::FirstAttachmentHeapCopiedWithCrc, "attachment \"data.bin\""},
};

bool Apply(const Case& c, PstClass& healthy, qvfix::BuiltFile& f, std::uint64_t nid) {
    switch (c.damage) {
        case Damage::ZeroProperties:
        case Damage::RandomProperties: {
            const qvfix::BlockInfo* b = f.map.FindBlock(f.map.FindNode(nid)->bidData);
            if (!b) return false;
            if (c.damage == Damage::ZeroProperties) {
                qvfix::ZeroRange(f.bytes, b->offset, b->storedSize);
            } else {
                const auto noise = Pattern(b->storedSize, 77);
                std::copy(noise.begin(), noise.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(b->offset));
            }
            return true;
        }
        case Damage::ZeroAttachmentTable: {
            const qvfix::BlockInfo* b = EntryBlock(healthy, f, nid, [](const SubnodeEntry& s) { return s.nid == 0x671; });
            if (!b) return false;
            qvfix::ZeroRange(f.bytes, b->offset, b->storedSize);
            return true;
        }
        case Damage::FirstAttachmentHeapCopied:
        case Damage::FirstAttachmentHeapCopiedWithCrc: {
            const qvfix::BlockInfo* to = EntryBlock(healthy, f, nid, IsAttachment, 0);
            const qvfix::BlockInfo* from = EntryBlock(healthy, f, nid, IsAttachment, 1);
            return to && from && CopyBlockOver(f, *to, *from, c.damage == Damage::FirstAttachmentHeapCopiedWithCrc);
        }
    }
    return false;
}

class KeptParts : public ::testing::TestWithParam<Shape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, KeptParts, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(KeptParts, MessageKeepsWhatReadsAndNamesTheLostPart) {
    const Shape& s = GetParam();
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
    const ReadItem healthy = ReadWhole(eh, nid);
    ASSERT_TRUE(healthy.msg);
    EXPECT_FALSE(qv::HasDamagedParts(*healthy.msg)) << qv::DamagedPartsText(*healthy.msg);
    // Every part the cases look for is there to lose.
    ASSERT_FALSE(healthy.plain.empty());
    ASSERT_FALSE(healthy.html.empty());
    ASSERT_FALSE(healthy.rtf.empty());
    ASSERT_EQ(healthy.recipients.size(), 2u);
    ASSERT_EQ(healthy.attachments.size(), 3u);
    EXPECT_EQ(healthy.attachments[0].substr(0, 11), "data.bin|1|");

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        qvfix::BuiltFile damaged = f;
        ASSERT_TRUE(Apply(c, eh, damaged, nid));
        Opened d(s);
        ASSERT_TRUE(d.Open(damaged.bytes, s));
        PstClass& e = d.o.engine;
        const ReadItem r = ReadWhole(e, nid);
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

        const ReadItem other = ReadWhole(e, f.map.messageNids[1]);
        ASSERT_TRUE(other.msg);
        EXPECT_FALSE(qv::HasDamagedParts(*other.msg)) << qv::DamagedPartsText(*other.msg);
    }
}

// Nothing of a message reads (its heap zeroed, its recipient table empty, its folder's
// contents table zeroed): there is no record to save, and the message beside it is whole.
TEST_P(KeptParts, MessageWithNothingReadableHasNoRecord) {
    const Shape& s = GetParam();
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
        const ReadItem r = ReadWhole(d.o.engine, nid);
        ASSERT_TRUE(r.msg);
        EXPECT_EQ(r.subject, u"Lost");
        EXPECT_EQ(qv::DamagedPartsText(*r.msg), "properties");
    }
    qvfix::ZeroRange(f.bytes, heap->offset, heap->storedSize);
    qvfix::ZeroRange(f.bytes, table->offset, table->storedSize);
    Opened d(s);
    ASSERT_TRUE(d.Open(f.bytes, s));
    EXPECT_FALSE(ReadWhole(d.o.engine, nid).msg);
    const ReadItem other = ReadWhole(d.o.engine, f.map.messageNids[1]);
    ASSERT_TRUE(other.msg);
    EXPECT_EQ(other.subject, u"Kept");
}

}  // namespace
