// Room tests/reader/messaging/: tests of folders, summaries and whole messages.
// An attachment's own property heap that cannot be believed (another object's block in its
// place, or lost) is held against its table row: the attachment keeps its row's name, and
// its data is the object of its own tree that can be its data, never the rendering Outlook
// keeps beside it; where none can be told, the data is lost and the attachment is named.
// A subnode tree whose block is of another kind is a damaged subnode list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "platform/text.h"
#include "reader/messaging/attachment_own.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/recovery/scan_util.h"
#include "tests/reader/util/corpus_util.h"
#include "tests/reader/util/engine_ptrs.h"

namespace {

using qv::AttachmentRecord;
using qv::PstClass;
using qv::SubnodeEntry;

struct OwnShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

const OwnShape kOwnShapes[] = {
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {"u4k_none", qvfix::Layout::Unicode4K, qvfix::Encoding::None},
};

// A file's bytes opened as the Standard scan opens them.
struct OwnOpened {
    explicit OwnOpened(bool bAnsi) : o(bAnsi) {}
    // For a file of the test-file builder in shape s.
    explicit OwnOpened(const OwnShape& s)
        : o(s.layout == qvfix::Layout::Ansi), shapeSetting(qvtest::SettingOf(s.layout, s.encoding)) {}
    qvtest::OpenedEngine o;
    PstClass& e = o.engine;
    std::uint8_t shapeSetting = 1;
    bool Open(const qvfix::Bytes& bytes) { return Open(bytes, shapeSetting); }
    bool Open(const qvfix::Bytes& bytes, std::uint8_t setting) {
        if (!o.Open(bytes, setting)) return false;
        e.m_nFileType = e.HasAnsiText() ? 1 : 2;
        if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return false;
        e.m_vecNodes = e.BuildFolderTree();
        return true;
    }
};

qvfix::BuiltFile BuildAs(const OwnShape& s, const qvfix::Model& m) {
    return qvfix::Build(m, {.layout = s.layout, .encoding = s.encoding});
}

// What a writer takes of an attachment: the name it gives the file, and the data.
struct OwnAttachment {
    std::string name;
    std::string data;
    bool operator==(const OwnAttachment&) const = default;
};

// A failure names the attachment and the size of its data, not its bytes.
void PrintTo(const OwnAttachment& a, std::ostream* os) { *os << a.name << " (" << a.data.size() << " bytes)"; }

struct OwnItem {
    qvtest::EngineMessagePtr msg;
    std::vector<OwnAttachment> attachments;
    std::vector<std::string> shortNames;  // each attachment's short file name
    std::string parts;                    // the damaged parts named
};

OwnItem ReadOwn(PstClass& e, std::uint64_t nid) {
    OwnItem r{qvtest::EngineMessagePtr(e.ReadMessageWithEntryId(nid), {&e}), {}, {}, {}};
    if (!r.msg) return r;
    for (AttachmentRecord* a = r.msg->pAttachments; a; a = a->pNext) {
        OwnAttachment out;
        out.name = qv::text::ToUtf8(qv::AttachmentText(a->pLongFileName ? a->pLongFileName : a->pFileName));
        if (a->pData) {
            out.data.assign(reinterpret_cast<const char*>(a->pData), static_cast<std::size_t>(a->llDataSize));
        } else if (a->nAttachMethod != 5) {
            e.StreamAttachmentData(a, [&](const std::uint8_t* p, std::size_t cb) {
                out.data.append(reinterpret_cast<const char*>(p), cb);
                return true;
            });
        }
        r.attachments.push_back(std::move(out));
        r.shortNames.push_back(qv::text::ToUtf8(qv::AttachmentText(a->pFileName)));
    }
    r.parts = qv::DamagedPartsText(*r.msg);
    return r;
}

// The block of the entry of a message's own subnode level with this id.
const qvfix::BlockInfo* OwnEntryBlock(PstClass& e, const qvfix::BuiltFile& f, std::uint64_t nid, std::uint32_t nidEntry) {
    const qvtest::EngineListPtr list = qvtest::EngineSubnodesOf(e, nid);
    for (SubnodeEntry* p = list.get(); p; p = p->pNext)
        if (p->nLevel == 0 && p->pBlock && p->nid == nidEntry) return f.map.FindBlock(p->pBlock->bid);
    return nullptr;
}

std::uint32_t FirstAttachmentNid(PstClass& e, std::uint64_t nid) {
    const qvtest::EngineListPtr list = qvtest::EngineSubnodesOf(e, nid);
    for (SubnodeEntry* p = list.get(); p; p = p->pNext)
        if (p->nLevel == 0 && (p->nid & 0x1F) == 0x05) return p->nid;
    return 0;
}

qvfix::Bytes OwnPattern(std::size_t n, std::uint8_t seed) {
    qvfix::Bytes v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 11 + seed + i / 241);
    return v;
}

// A placeable WMF, as Outlook keeps an attachment's rendering.
qvfix::Bytes Metafile(std::size_t n) {
    qvfix::Bytes v = OwnPattern(n, 3);
    const std::uint8_t head[] = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0};
    std::copy(std::begin(head), std::end(head), v.begin());
    return v;
}

class AttachmentOwn : public ::testing::TestWithParam<OwnShape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, AttachmentOwn, ::testing::ValuesIn(kOwnShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// The first attachment's heap block index entry names a folder's heap ("Outbox", its check
// failing): the folder's display name is no name of the attachment, and the data is still
// the one object of the attachment's own tree.
TEST_P(AttachmentOwn, HeapOfAFolderGivesNoName) {
    const OwnShape& s = GetParam();
    qvfix::Model m;
    m.AddFolder(u"Outbox");
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"With invoice", u"Body.");
    mail.attachments.push_back({u"Invoice_08_final.xlsm", OwnPattern(20000, 5), nullptr, u"", u"", {}});
    mail.attachments.push_back({u"note.txt", {'h', 'i'}, nullptr, u"", u"", {}});
    inbox.messages.push_back(mail);
    const qvfix::BuiltFile f = BuildAs(s, m);
    const std::uint64_t nid = f.map.messageNids.at(0);
    OwnOpened h(s);
    ASSERT_TRUE(h.Open(f.bytes));
    const OwnItem healthy = ReadOwn(h.e, nid);
    ASSERT_TRUE(healthy.msg);
    ASSERT_EQ(healthy.attachments.size(), 2u);
    ASSERT_EQ(healthy.attachments[0].name, "Invoice_08_final.xlsm");
    ASSERT_EQ(healthy.attachments[0].data.size(), 20000u);
    EXPECT_EQ(healthy.parts, "");

    const qvfix::BlockInfo* att = OwnEntryBlock(h.e, f, nid, FirstAttachmentNid(h.e, nid));
    const std::uint32_t outbox = f.map.folderNids.at(0);
    const qvfix::BlockInfo* folder = f.map.FindBlock(f.map.FindNode(outbox)->bidData);
    ASSERT_TRUE(att && folder);
    qvfix::BuiltFile damaged = f;
    ASSERT_TRUE(qvfix::SetBbtEntryBlock(damaged, att->bid, *folder));
    OwnOpened d(s);
    ASSERT_TRUE(d.Open(damaged.bytes));
    const OwnItem r = ReadOwn(d.e, nid);
    ASSERT_TRUE(r.msg);
    EXPECT_EQ(r.attachments, healthy.attachments);
    EXPECT_EQ(r.parts, "attachment \"Invoice_08_final.xlsm\"");
}

// An attachment whose own tree keeps its rendering (a metafile) beside or instead of its
// data, its heap zeroed: the rendering is never taken as its data. Data kept in the heap
// is lost with it; data of its own subnode is still found.
struct RenderingCase {
    const char* name;
    std::size_t cbData;  // small: in the heap; large: an object of the attachment's tree
    bool bDataKept;
};

const RenderingCase kRenderingCases[] = {
    {"data_in_heap", 100, false},
    {"data_in_subnode", 20000, true},
};

TEST_P(AttachmentOwn, RenderingIsNoData) {
    const OwnShape& s = GetParam();
    for (const RenderingCase& c : kRenderingCases) {
        SCOPED_TRACE(c.name);
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        auto mail = qvfix::Mail(u"Picture", u"Body.");
        qvfix::Attachment png{u"green.png", OwnPattern(c.cbData, 9), nullptr, u"image/png", u"", {}};
        png.props.push_back(qvfix::PBinary(0x3709, Metafile(6000)));
        mail.attachments.push_back(png);
        inbox.messages.push_back(mail);
        const qvfix::BuiltFile f = BuildAs(s, m);
        const std::uint64_t nid = f.map.messageNids.at(0);
        OwnOpened h(s);
        ASSERT_TRUE(h.Open(f.bytes));
        const OwnItem healthy = ReadOwn(h.e, nid);
        ASSERT_TRUE(healthy.msg);
        ASSERT_EQ(healthy.attachments.size(), 1u);
        ASSERT_EQ(healthy.attachments[0].data.size(), c.cbData);

        const qvfix::BlockInfo* att = OwnEntryBlock(h.e, f, nid, FirstAttachmentNid(h.e, nid));
        ASSERT_TRUE(att);
        qvfix::BuiltFile damaged = f;
        qvfix::ZeroRange(damaged.bytes, att->offset, att->storedSize);
        OwnOpened d(s);
        ASSERT_TRUE(d.Open(damaged.bytes));
        const OwnItem r = ReadOwn(d.e, nid);
        ASSERT_TRUE(r.msg);
        ASSERT_EQ(r.attachments.size(), 1u);
        EXPECT_EQ(r.attachments[0].name, "green.png");
        EXPECT_EQ(r.attachments[0].data, c.bDataKept ? healthy.attachments[0].data : std::string());
        EXPECT_EQ(r.parts, "attachment \"green.png\"");
    }
}

// The message's subnode tree block replaced by a data block that passes its check: the
// tree's parts (the body kept in a subnode, the recipients, the attachments) are lost, and
// the subnode list is named, as for a tree block that fails its check.
TEST_P(AttachmentOwn, SubnodeTreeOfAnotherKindIsNamed) {
    const OwnShape& s = GetParam();
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    std::u16string body;
    while (body.size() < 6000) body += u"A line of the body. ";
    auto mail = qvfix::Mail(u"Tree", body);
    mail.recipients.push_back({u"Ann Reader", u"ann@example.com", u"SMTP", qvfix::kTo, {}});
    mail.attachments.push_back({u"data.bin", OwnPattern(5000, 1), nullptr, u"", u"", {}});
    inbox.messages.push_back(mail);
    inbox.messages.push_back(qvfix::Mail(u"Other", u"Short body."));
    const qvfix::BuiltFile f = BuildAs(s, m);
    const std::uint64_t nid = f.map.messageNids.at(0);
    const qvfix::NodeInfo* node = f.map.FindNode(nid);
    ASSERT_TRUE(node && node->bidSub != 0);
    qvfix::BuiltFile damaged = f;
    ASSERT_TRUE(qvfix::ReplaceBlock(damaged, node->bidSub, OwnPattern(300, 7)));
    OwnOpened d(s);
    ASSERT_TRUE(d.Open(damaged.bytes));
    const OwnItem r = ReadOwn(d.e, nid);
    ASSERT_TRUE(r.msg);
    EXPECT_EQ(r.parts, "subnode list");
    EXPECT_TRUE(r.attachments.empty());
    const OwnItem other = ReadOwn(d.e, f.map.messageNids.at(1));
    ASSERT_TRUE(other.msg);
    EXPECT_EQ(other.parts, "");
}

// The same in the sample files: sample.ost's "Invoice_08_final.xlsm" with a folder's heap
// block (its check failing) copied over its own, and msgInMsg.pst's "green.png" whose heap
// is zeroed and whose own tree keeps its rendering.
struct OwnCorpusCase {
    const char* name;
    const char* path;
    std::uint64_t ib;
    std::size_t cb;
    std::uint64_t ibFrom;  // 0: zeroed
    const char* attachment;
};

const OwnCorpusCase kOwnCorpusCases[] = {
    {"sample_ost_folder_heap",
     "groupdocs-parser__GroupDocs.Parser-for-.NET/Examples/GroupDocs.Parser.Examples.CSharp/Resources/SampleFiles/"
     "sample.ost",
     0x55800, 454, 0x112c0, "Invoice_08_final.xlsm"},
    {"msg_in_msg_zeroed", "aquasync__ruby-msg/test/pst/msgInMsg.pst", 0xe140, 436, 0, "green.png"},
};

TEST(AttachmentOwnCorpus, HeapNotBelievedKeepsTheRowsNameAndNoRendering) {
    for (const OwnCorpusCase& c : kOwnCorpusCases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = qvtest::CorpusDir() / c.path;
        if (!std::filesystem::exists(path)) continue;
        const qvfix::Bytes bytes = qvtest::ReadAll(path);
        ASSERT_GT(bytes.size(), c.ib + c.cb);
        OwnOpened h(false);
        ASSERT_TRUE(h.Open(bytes, 1));
        // The message that holds the attachment, and its healthy reading.
        std::uint64_t nid = 0;
        OwnItem healthy;
        for (const qv::NodeRecord& n : h.e.m_vecNodes) {
            if ((n.nid & 0x1F) != 0x04) continue;
            OwnItem item = ReadOwn(h.e, n.nid);
            if (!item.msg) continue;
            for (const OwnAttachment& a : item.attachments)
                if (a.name == c.attachment) nid = n.nid;
            if (nid) {
                healthy = std::move(item);
                break;
            }
        }
        ASSERT_NE(nid, 0u);
        qvfix::Bytes damaged = bytes;
        if (c.ibFrom)
            std::memmove(damaged.data() + c.ib, damaged.data() + c.ibFrom, c.cb);
        else
            std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(c.ib), c.cb, 0);
        OwnOpened d(false);
        ASSERT_TRUE(d.Open(damaged, 1));
        const OwnItem r = ReadOwn(d.e, nid);
        ASSERT_TRUE(r.msg);
        ASSERT_EQ(r.attachments.size(), healthy.attachments.size());
        for (std::size_t i = 0; i < r.attachments.size(); ++i) {
            // One of its own names: the long one may have been kept only in the heap.
            EXPECT_TRUE(r.attachments[i].name == healthy.attachments[i].name ||
                        r.attachments[i].name == healthy.shortNames[i])
                << r.attachments[i].name;
            // Its own data, or none; never another object's.
            if (!r.attachments[i].data.empty()) {
                EXPECT_EQ(r.attachments[i].data, healthy.attachments[i].data);
            }
        }
        EXPECT_NE(r.parts.find("attachment \""), std::string::npos) << r.parts;
    }
}

TEST(AttachmentOwnMetafile, RenderingsAreToldByTheirHeader) {
    const qvfix::Bytes placeable = Metafile(64);
    const std::uint8_t wmf[] = {1, 0, 9, 0, 0, 3, 0x10, 0, 0, 0};
    std::uint8_t emf[48] = {1, 0, 0, 0};
    emf[40] = 0x20, emf[41] = 0x45, emf[42] = 0x4D, emf[43] = 0x46;
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
    EXPECT_TRUE(qv::LooksLikeMetafile(placeable.data(), placeable.size()));
    EXPECT_TRUE(qv::LooksLikeMetafile(wmf, sizeof wmf));
    EXPECT_TRUE(qv::LooksLikeMetafile(emf, sizeof emf));
    EXPECT_FALSE(qv::LooksLikeMetafile(png, sizeof png));
    EXPECT_FALSE(qv::LooksLikeMetafile(emf, 40));  // cut before its signature
    EXPECT_FALSE(qv::LooksLikeMetafile(nullptr, 0));
}

// A message whose attachment table is lost and whose subnode list names one attachment
// object thousands of times, by its id or by others: one object is one attachment.
TEST_P(AttachmentOwn, ObjectNamedManyTimesIsOneAttachment) {
    const OwnShape& s = GetParam();
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    auto mail = qvfix::Mail(u"Repeated", u"Body.");
    mail.attachments.push_back({u"once.bin", OwnPattern(5000, 4), nullptr, u"", u"", {}});
    mail.attachments.push_back({u"second.txt", {'o', 'k'}, nullptr, u"", u"", {}});
    inbox.messages.push_back(mail);
    const qvfix::BuiltFile f = BuildAs(s, m);
    const std::uint64_t nid = f.map.messageNids.at(0);
    OwnOpened h(s);
    ASSERT_TRUE(h.Open(f.bytes));
    const OwnItem healthy = ReadOwn(h.e, nid);
    ASSERT_EQ(healthy.attachments.size(), 2u);
    // An SLBLOCK holds some 340 wide entries; the ANSI one, of 12 bytes each, 3,000.
    const std::size_t cRepeats = s.layout == qvfix::Layout::Ansi ? 3000 : 300;
    for (const bool bOtherIds : {false, true}) {
        SCOPED_TRACE(bOtherIds ? "other ids" : "its own id");
        qvfix::BuiltFile damaged = f;
        ASSERT_TRUE(qvfix::RepeatFirstAttachment(damaged, nid, cRepeats, bOtherIds));
        OwnOpened d(s);
        ASSERT_TRUE(d.Open(damaged.bytes));
        const OwnItem r = ReadOwn(d.e, nid);
        ASSERT_TRUE(r.msg);
        EXPECT_EQ(r.attachments, healthy.attachments);
        EXPECT_EQ(r.parts, "attachment table");
    }
}

}  // namespace
