// An embedded mail whose values are large (an attachment of several MiB, a body over
// 1 MiB) reaches the saved .eml, MBOX and .msg files in pieces as its blocks are read,
// never held whole, and the files are the ones made of the embedded mail held whole;
// damage under the embedded mail's attachment gives the same file and names the same
// damaged part as the embedded mail held whole.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/msg/cfb_reader.h"
#include "tests/writers/built_box.h"
#include "tests/writers/writer_test_util.h"
#include "writers/embedded_item.h"
#include "writers/eml_text.h"
#include "writers/item_bytes.h"
#include "writers/mbox/mbox_writer.h"
#include "writers/mime/mime.h"
#include "writers/msg/msg_writer.h"
#include "writers/nested_eml.h"
#include "writers/save/item_encoder.h"
#include "writers/writer_util.h"

// Named, not anonymous: a batched build compiles this file with others.
namespace nested_large_item_test {

using namespace qvw;
using qv::PstClass;
namespace fs = std::filesystem;

constexpr qvfix::Layout kLayouts[] = {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi};

struct FreeMessageFn {
    PstClass* pEngine;
    void operator()(qv::MessageRecord* p) const { pEngine->FreeMessage(p); }
};
using MessagePtr = std::unique_ptr<qv::MessageRecord, FreeMessageFn>;

// A built mailbox, damaged on request, opened by the engine of its layout.
struct Box : BuiltBox {
    using BuiltBox::BuiltBox;
    std::uint64_t Nid() const { return file.map.messageNids.at(0); }
    // The item as a save reads it: its own large bodies left in the file.
    MessagePtr Read() {
        e().m_bLeaveLargeBodies = 1;
        MessagePtr msg(e().ReadMessageWithEntryId(Nid()), FreeMessageFn{&e()});
        e().m_bLeaveLargeBodies = 0;
        return msg;
    }
};

qvfix::Bytes RandomBytes(std::size_t cb, std::uint32_t seed) {
    std::mt19937 rng(seed);
    qvfix::Bytes b(cb);
    for (auto& c : b) c = static_cast<std::uint8_t>(rng());
    return b;
}

std::u16string LongText(std::size_t nChars) {
    std::u16string s;
    while (s.size() < nChars) s += u"Caf\u00E9 = a line of the forwarded text\r\n";
    return s;
}

// A short mail that carries, as its embedded message, a mail with a large attachment
// beside a small one and a large body (bHtml: an HTML body beside it as well).
qvfix::Model ForwardedLarge(const qvfix::Bytes& data, bool bHtml) {
    auto inner = std::make_shared<qvfix::Message>(qvfix::Mail(u"Inner", LongText(1100 << 10)));
    if (bHtml) {
        inner->html = "<html><body>";
        while (inner->html.size() < (1100 << 10)) inner->html += "<p>caf\xE9 = para</p>\r\n";
        inner->html += "</body></html>";
    }
    qvfix::Attachment small;
    small.fileName = u"small.txt";
    small.data = {'s', 'm', 'a', 'l', 'l'};
    inner->attachments.push_back(small);
    qvfix::Attachment large;
    large.fileName = u"large.bin";
    large.data = data;
    inner->attachments.push_back(large);
    qvfix::Message outer = qvfix::Mail(u"Outer", u"Forwarded below.");
    qvfix::Attachment carried;
    carried.fileName = u"Inner";
    carried.embedded = inner;
    outer.attachments.push_back(carried);
    qvfix::Model m;
    m.AddFolder(u"Inbox").messages.push_back(outer);
    return m;
}

// The embedded mail of the item's first attachment, as the writers open it: its bodies
// held unless bLeave.
std::unique_ptr<qv::wr::CEmbeddedItem> OpenInner(Box& box, qv::MessageRecord& msg, bool bLeave = false) {
    qv::SubnodeEntry* pTree = nullptr;
    if (qv::BlockRecord* pBlock = box.e().FindSubnodeBlock(box.Nid())) {
        pTree = box.e().ReadSubnodeTree(pBlock, nullptr);
        std::free(pBlock);
    }
    std::unique_ptr<qv::wr::CEmbeddedItem> item = qv::wr::OpenEmbeddedItem(box.e(), *msg.pAttachments, pTree, bLeave);
    box.e().FreeSubnodeList(pTree);
    return item;
}

// The embedded mail's .eml text held whole, as the writers made it before it was written
// in pieces: its own record with its bodies read, its message built in one buffer.
std::string HeldInnerText(Box& box) {
    MessagePtr msg(box.e().ReadMessageWithEntryId(box.Nid()), FreeMessageFn{&box.e()});
    if (!msg || !msg->pAttachments) return {};
    const std::unique_ptr<qv::wr::CEmbeddedItem> item = OpenInner(box, *msg);
    if (!item) return {};
    return qv::wr::EmbeddedItemBytes(box.e(), *item).value_or("");
}

// MIME boundaries made one: texts made at different times draw different ones.
std::string SameBoundaries(std::string s) {
    constexpr std::string_view kStart = "__=_Part_Boundary_";
    for (std::size_t at = s.find(kStart); at != std::string::npos; at = s.find(kStart, at + 1))
        s.replace(at, std::min<std::size_t>(kStart.size() + 17, s.size() - at), "=B=");
    return s;
}

// The file of the item in a form, written in pieces; the largest in *pcbMost.
std::string Written(Box& box, qv::MessageRecord& msg, qv::save::Format format, std::size_t* pcbMost = nullptr) {
    std::u16string reason;
    qv::save::NotSaved why{};
    std::optional<qv::save::EncodedItem> enc =
        qv::save::EncodeItem(box.e(), msg, box.Nid(), format, false, 1, &reason, &why);
    EXPECT_TRUE(enc);
    if (!enc) return {};
    std::string out;
    const auto collect = [&](std::string_view piece) {
        if (pcbMost) *pcbMost = std::max(*pcbMost, piece.size());
        out.append(piece);
        return true;
    };
    while (!enc->WriteTo(collect)) {
        const bool bRelaid = enc->Relay();
        EXPECT_TRUE(bRelaid);
        if (!bRelaid) return {};
        out.clear();
    }
    return out;
}

// The message/rfc822 part of an .eml text: its transfer encoding and content.
struct NestedPart {
    std::string encoding;
    std::string content;
};
std::optional<NestedPart> NestedPartOf(const std::string& eml) {
    CMimeMessage parsed;
    if (parsed.Parse(eml.data(), eml.size()) == 0) return std::nullopt;
    for (const auto& part : parsed.GetParts()) {
        const std::string* pType = part->GetContentType();
        if (!pType || pType->rfind("message/rfc822", 0) != 0) continue;
        const std::string* pEncoding = part->GetTransferEncoding();
        return NestedPart{pEncoding ? *pEncoding : "", std::string(part->GetContent() ? part->GetContent() : "",
                                                                   part->GetContentLength())};
    }
    return std::nullopt;
}

// ---- What the part's header needs to know of a text seen in pieces -------------------

TEST(NestedMessageScan, PiecesTellWhatTheWholeText) {
    const std::string delimiter = "--__=_Part_Boundary_001_012345.006789";
    const struct {
        const char* name;
        std::string text;
    } kCases[] = {
        {"7bit", "Subject: a\r\n\r\nplain text\r\n"},
        {"8bit", "Subject: caf\xC3\xA9\r\n\r\ntext\r\n"},
        {"NUL", std::string("a\r\nb\0c\r\n", 8)},
        {"line of 998", std::string(998, 'x') + "\nnext"},
        {"line of 999", "a\n" + std::string(999, 'x')},
        {"the delimiter", "a\r\n" + delimiter + "\r\nb"},
        {"the delimiter inside a line", "text " + delimiter + "-- more"},
        {"another boundary", "--__=_Part_Boundary_002_000001.000002\r\n"},
        {"a delimiter cut short", "x--__=_Part_Boundary_001_0123"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool bHolds = c.text.find(delimiter) != std::string::npos;
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut)
            for (std::size_t cut2 : {cut, std::min(cut + 1, c.text.size()), std::min(cut + 7, c.text.size())}) {
                qv::wr::NestedMessageScan scan;
                scan.Add(std::string_view(c.text).substr(0, cut));
                scan.Add(std::string_view(c.text).substr(cut, cut2 - cut));
                scan.Add(std::string_view(c.text).substr(cut2));
                ASSERT_EQ(scan.Size(), c.text.size());
                ASSERT_STREQ(scan.TransferEncoding(), qv::eml::MessageTransferEncoding(c.text)) << cut << " " << cut2;
                ASSERT_EQ(scan.MayHold(delimiter), bHolds) << cut << " " << cut2;
            }
    }
    // A delimiter not of the library's form cannot be told: taken as held.
    EXPECT_TRUE(qv::wr::NestedMessageScan().MayHold("--other"));
}

TEST(NestedMessageScan, TooManyPossibleDelimitersAreNotKept) {
    qv::wr::NestedMessageScan scan;
    std::string text;
    for (std::size_t i = 0; i <= qv::wr::NestedMessageScan::kMaxDelimiters; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "--__=_Part_Boundary_%03zu_%06zu.000000\r\n", i % 10, i);
        text += line;
    }
    scan.Add(text);
    EXPECT_TRUE(scan.TooManyDelimiters());
    EXPECT_TRUE(scan.MayHold("--__=_Part_Boundary_009_999999.999999"));
}

// ---- A large embedded mail ---------------------------------------------------------------

TEST(LargeEmbeddedMail, ReachesEveryFormInPiecesAsTheMailHeld) {
    const qvfix::Bytes data = RandomBytes(3 * 1024 * 1024 + 5, 31);
    const std::string want(data.begin(), data.end());
    // Each layout; a plain body alone, or an HTML body beside it.
    const struct {
        qvfix::Layout layout;
        bool bHtml;
    } kCases[] = {{qvfix::Layout::Unicode512, false}, {qvfix::Layout::Unicode4K, true}, {qvfix::Layout::Ansi, true}};
    for (const auto& [layout, bHtml] : kCases) {
        SCOPED_TRACE(testing::Message() << qvfix::LayoutName(layout) << (bHtml ? " html" : " plain"));
        Box box(layout);
        ASSERT_TRUE(box.Open(ForwardedLarge(data, bHtml)));
        const std::string held = HeldInnerText(box);
        ASSERT_GT(held.size(), data.size());
        MessagePtr msg = box.Read();
        ASSERT_TRUE(msg && msg->pAttachments);

        // The embedded mail's read leaves its large bodies in the file.
        {
            const std::unique_ptr<qv::wr::CEmbeddedItem> item = OpenInner(box, *msg, true);
            ASSERT_TRUE(item && item->Message()->pEnvelope);
            const qv::MessageEnvelope& env = *item->Message()->pEnvelope;
            EXPECT_TRUE(env.pPlainBody == nullptr && env.llPlainBodyBid != 0);
            EXPECT_EQ(env.pHtmlBody == nullptr && env.llHtmlBodyBid != 0, bHtml);
        }

        for (const int nPlainPart : {0, 1}) {
            SCOPED_TRACE(nPlainPart);
            box.e().m_bEmlPlainTextBody = nPlainPart;
            const std::string heldNow = nPlainPart ? HeldInnerText(box) : held;
            // In pieces, none holding the attachment or a body whole; the embedded
            // mail's part the text held, in its transfer encoding.
            std::size_t cbMost = 0;
            const std::string eml = Written(box, *msg, qv::save::Format::Eml, &cbMost);
            EXPECT_LT(cbMost, std::size_t{1100} << 10);
            const std::optional<NestedPart> part = NestedPartOf(eml);
            ASSERT_TRUE(part);
            EXPECT_EQ(part->encoding, qv::eml::MessageTransferEncoding(heldNow));
            EXPECT_TRUE(SameBoundaries(part->content) == SameBoundaries(heldNow))
                << part->content.size() << " " << heldNow.size();
            // The text made in one buffer, with the boundaries of the same seed.
            std::optional<std::string> whole;
            {
                ScopedMimeBoundarySeed seed(1);
                whole = qv::wr::BuildEmlBytes(box.e(), *msg, box.Nid());
            }
            ASSERT_TRUE(whole);
            EXPECT_TRUE(eml == *whole);
            // MBOX: the same text quoted on its way.
            std::u16string reason;
            qv::save::NotSaved why{};
            const std::optional<qv::save::EncodedItem> enc =
                qv::save::EncodeItem(box.e(), *msg, box.Nid(), qv::save::Format::Mbox, false, 1, &reason, &why);
            ASSERT_TRUE(enc && enc->pEml);
            std::string mbox;
            std::size_t cbMboxMost = 0;
            qv::mbox::CQuotingWriter quoted(
                [&](std::string_view piece) {
                    cbMboxMost = std::max(cbMboxMost, piece.size());
                    mbox.append(piece);
                    return true;
                },
                qv::wr::kEmlPieceBytes);
            ASSERT_TRUE(quoted.Raw("From sep\n"));
            ASSERT_TRUE(enc->WriteTo([&](std::string_view piece) { return quoted.Put(piece); }));
            ASSERT_TRUE(quoted.Finish());
            std::string mboxWhole;
            qv::mbox::CQuotingWriter quotedWhole([&](std::string_view piece) { return mboxWhole.append(piece), true; },
                                                 SIZE_MAX);
            ASSERT_TRUE(quotedWhole.Raw("From sep\n") && quotedWhole.Put(*whole) && quotedWhole.Finish());
            EXPECT_TRUE(mbox == mboxWhole);
            EXPECT_LT(cbMboxMost, std::size_t{1100} << 10);
        }
        box.e().m_bEmlPlainTextBody = 0;

        // The .msg: the embedded mail's attachment in its stream, the file of the
        // tree held whole, and the same file as the mail read with its bodies held.
        std::size_t cbMsgMost = 0;
        const std::string msgFile = Written(box, *msg, qv::save::Format::Msg, &cbMsgMost);
        const qv::msg::CfbStorage tree = cfbtest::Reader(msgFile).Read();
        const auto& inner = tree.storages.at("__attach_version1.0_#00000000").storages.at("__substg1.0_3701000D");
        const auto& large = inner.storages.at("__attach_version1.0_#00000001");
        EXPECT_TRUE(large.streams.at("__substg1.0_37010102") == want);
        EXPECT_TRUE(qv::msg::WriteCompoundFile(tree) == msgFile);
        MessagePtr heldMsg(box.e().ReadMessageWithEntryId(box.Nid()), FreeMessageFn{&box.e()});
        ASSERT_TRUE(heldMsg);
        EXPECT_TRUE(Written(box, *heldMsg, qv::save::Format::Msg) == msgFile);
        EXPECT_LT(cbMsgMost, data.size());

        // The embedded mail saved as an attachment of its own is the text held.
        const fs::path path = box.dir.Path() / "inner.eml";
        ASSERT_EQ(box.e().SaveAttachment(msg.get(), box.dir.Path() / "inner", 1, box.Nid()), path);
        EXPECT_TRUE(SameBoundaries(ReadAll(path)) == SameBoundaries(held));
    }
}


// No form holds the embedded mail's 24 MiB attachment whole on its way: saving the item as
// .eml and as .msg, and the embedded mail as an attachment file of its own, each raise the
// process's peak memory by far less than that.
TEST(LargeEmbeddedMail, SavingNeverHoldsItsAttachmentWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory: peaks tell nothing";
#endif
    const qvfix::Bytes data = RandomBytes(24u << 20, 33);
    Box box(qvfix::Layout::Unicode512);
    ASSERT_TRUE(box.Open(ForwardedLarge(data, false)));
    qvfix::Bytes().swap(box.file.bytes);  // on disk now
    MessagePtr msg = box.Read();
    ASSERT_TRUE(msg && msg->pAttachments);
    if (!ResetPeakMemory() || StatusKb("VmHWM:") == 0) GTEST_SKIP() << "the peak memory cannot be reset here";
    constexpr std::uint64_t kMostKb = 8 << 10;
    qv::save::SaveItem item;
    item.llNumber = 1;
    item.llNode = box.e().FindNodeNumber(box.Nid()).value_or(-1);
    for (const auto& [format, name] :
         {std::pair{qv::save::Format::Eml, "one.eml"}, std::pair{qv::save::Format::Msg, "one.msg"}}) {
        ASSERT_TRUE(ResetPeakMemory());
        const std::uint64_t kbBefore = StatusKb("VmRSS:");
        EXPECT_EQ(qv::save::SaveOneItem(box.e(), item, format, box.dir.Path() / name, false), u"");
        EXPECT_LT(StatusKb("VmHWM:") - kbBefore, kMostKb) << name;
        EXPECT_GT(fs::file_size(box.dir.Path() / name), data.size());
    }
    ASSERT_TRUE(ResetPeakMemory());
    const std::uint64_t kbBefore = StatusKb("VmRSS:");
    const fs::path saved = box.e().SaveAttachment(msg.get(), box.dir.Path() / "inner", 1, box.Nid());
    EXPECT_LT(StatusKb("VmHWM:") - kbBefore, kMostKb);
    ASSERT_FALSE(saved.empty());
    EXPECT_GT(fs::file_size(saved), data.size());
}

// Damage under the embedded mail's large attachment (a data block lost from the index, a
// data block zeroed): the .eml carries the embedded mail as it is held, the .msg the data
// as it reads whole, and the save names the same damaged attachment.
TEST(LargeEmbeddedMail, DamagedAttachmentGivesTheTextHeldAndTheSameNaming) {
    const qvfix::Bytes data = RandomBytes(2 * 1024 * 1024 + 11, 32);
    enum class Damage { ChildLost, ChildZeroed };
    for (const qvfix::Layout layout : kLayouts) {
        // The inner attachment's data tree, from the healthy file (the builder makes the same ids).
        std::uint64_t bidTree = 0;
        {
            Box healthy(layout);
            ASSERT_TRUE(healthy.Open(ForwardedLarge(data, false)));
            MessagePtr msg = healthy.Read();
            ASSERT_TRUE(msg && msg->pAttachments);
            const std::unique_ptr<qv::wr::CEmbeddedItem> item = OpenInner(healthy, *msg);
            ASSERT_TRUE(item && item->Message()->pAttachments && item->Message()->pAttachments->pNext);
            bidTree = item->Message()->pAttachments->pNext->llDataBid;
            ASSERT_NE(bidTree & 2, 0u) << "no data tree";
        }
        const bool bWide = layout != qvfix::Layout::Ansi;
        for (const Damage damage : {Damage::ChildLost, Damage::ChildZeroed}) {
            SCOPED_TRACE(testing::Message() << qvfix::LayoutName(layout) << " " << static_cast<int>(damage));
            Box box(layout);
            ASSERT_TRUE(box.Open(ForwardedLarge(data, false), [&](qvfix::BuiltFile& f) {
                const qvfix::BlockInfo* tree = f.map.FindBlock(bidTree);
                if (!tree || !tree->internal) return false;
                const std::uint8_t* top = f.bytes.data() + tree->offset;
                const std::uint64_t child = bWide ? qv::GetLe<std::uint64_t>(top + 8 + 8 * 5)
                                                  : qv::GetLe<std::uint32_t>(top + 8 + 4 * 5);
                if (damage == Damage::ChildLost) return qvfix::RemoveBbtEntries(f, {child}) == 1;
                return qvfix::DamageBlock(f, child, qvfix::BlockDamage::ZeroData);
            }));
            // As held: the embedded mail's text, and whether its holder is named damaged.
            MessagePtr heldMsg(box.e().ReadMessageWithEntryId(box.Nid()), FreeMessageFn{&box.e()});
            ASSERT_TRUE(heldMsg && heldMsg->pAttachments);
            std::string held;
            {
                const std::unique_ptr<qv::wr::CEmbeddedItem> item = OpenInner(box, *heldMsg);
                ASSERT_TRUE(item);
                held = qv::wr::EmbeddedItemBytes(box.e(), *item).value_or("");
            }
            ASSERT_FALSE(held.empty());
            EXPECT_EQ(heldMsg->pAttachments->bDamaged, 1);

            MessagePtr msg = box.Read();
            ASSERT_TRUE(msg && msg->pAttachments);
            const std::optional<NestedPart> part = NestedPartOf(Written(box, *msg, qv::save::Format::Eml));
            ASSERT_TRUE(part);
            EXPECT_TRUE(SameBoundaries(part->content) == SameBoundaries(held)) << part->content.size() << " " << held.size();
            EXPECT_EQ(msg->pAttachments->bDamaged, heldMsg->pAttachments->bDamaged);
            // The .msg holds the data as it reads whole.
            std::string heldData;
            {
                const std::unique_ptr<qv::wr::CEmbeddedItem> item = OpenInner(box, *heldMsg);
                ASSERT_TRUE(item && item->Message()->pAttachments && item->Message()->pAttachments->pNext);
                heldData = qv::wr::CollectAttachmentBytes(box.e(), *item->Message()->pAttachments->pNext).data;
            }
            MessagePtr msgForMsg = box.Read();
            ASSERT_TRUE(msgForMsg);
            const std::string msgFile = Written(box, *msgForMsg, qv::save::Format::Msg);
            const qv::msg::CfbStorage tree = cfbtest::Reader(msgFile).Read();
            const auto& inner = tree.storages.at("__attach_version1.0_#00000000").storages.at("__substg1.0_3701000D");
            const auto& streams = inner.storages.at("__attach_version1.0_#00000001").streams;
            const auto large = streams.find("__substg1.0_37010102");
            EXPECT_TRUE(large == streams.end() ? heldData.empty() : large->second == heldData);
            EXPECT_TRUE(qv::msg::WriteCompoundFile(tree) == msgFile);
            EXPECT_EQ(msgForMsg->pAttachments->bDamaged, heldMsg->pAttachments->bDamaged);

            // The item saved alone in each form names the embedded mail damaged, as ever.
            qv::save::SaveItem item;
            item.llNumber = 1;
            item.llNode = box.e().FindNodeNumber(box.Nid()).value_or(-1);
            for (const auto& [format, name] : {std::pair{qv::save::Format::Eml, "one.eml"},
                                               std::pair{qv::save::Format::Msg, "one.msg"}}) {
                std::string named;
                EXPECT_EQ(qv::save::SaveOneItem(box.e(), item, format, box.dir.Path() / name, false, &named), u"");
                EXPECT_NE(named.find("Inner"), std::string::npos) << name << ": " << named;
            }
        }
    }
}

}  // namespace
