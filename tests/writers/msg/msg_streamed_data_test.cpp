// An attachment's data goes to the .msg file and to a saved attachment file as it is read
// from the blocks, never held whole: the same bytes as the data held whole, a .msg laid
// anew where the blocks bring other than the data tree declares, and nothing left of a
// file whose write fails. The files are read back by the test reader of compound files.
#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>
#include <functional>
#include <random>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/platform/file_size_limit.h"
#include "tests/writers/msg/cfb_reader.h"
#include "tests/writers/built_box.h"
#include "tests/writers/writer_test_util.h"
#include "writers/msg/msg_writer.h"
#include "writers/save/item_encoder.h"
#include "writers/save/save_job.h"
#include "writers/writer_util.h"

namespace {

using namespace qvw;
using qv::PstClass;
using qv::msg::CfbStorage;
namespace fs = std::filesystem;

constexpr qvfix::Layout kLayouts[] = {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi};

// A built mailbox, damaged on request, opened by the engine of its layout.
struct Box : BuiltBox {
    using BuiltBox::BuiltBox;
    std::uint64_t Nid() const { return file.map.messageNids.at(0); }
    qv::save::SaveItem Item() {
        qv::save::SaveItem item;
        item.llNumber = 1;
        item.llNode = e().FindNodeNumber(Nid()).value_or(-1);
        return item;
    }
};

struct FreeMessageFn {
    PstClass* pEngine;
    void operator()(qv::MessageRecord* p) const { pEngine->FreeMessage(p); }
};
using MessagePtr = std::unique_ptr<qv::MessageRecord, FreeMessageFn>;

MessagePtr ReadItem(Box& box) { return MessagePtr(box.e().ReadMessageWithEntryId(box.Nid()), FreeMessageFn{&box.e()}); }

// Random bytes; bText: drawn from a few letters, so that the 4 KB layout compresses its
// blocks (and a zeroed block then no longer inflates).
qvfix::Bytes Data(std::size_t cb, std::uint32_t seed, bool bText = false) {
    std::mt19937 rng(seed);
    qvfix::Bytes b(cb);
    for (auto& c : b) c = static_cast<std::uint8_t>(bText ? 'a' + rng() % 4 : rng());
    return b;
}

// A mail with a small attachment beside a large one (its data the data given).
qvfix::Model MailWith(const qvfix::Bytes& data) {
    qvfix::Model m;
    qvfix::Message mail = qvfix::Mail(u"Large", u"See attached.");
    qvfix::Attachment small;
    small.fileName = u"small.txt";
    small.data = {'s', 'm', 'a', 'l', 'l'};
    mail.attachments.push_back(small);
    qvfix::Attachment large;
    large.fileName = u"large.bin";
    large.data = data;
    mail.attachments.push_back(large);
    m.AddFolder(u"Inbox").messages.push_back(mail);
    return m;
}

// The item's .msg as a save writes it, in pieces, written again from its start as often
// as it is laid anew.
struct WrittenMsg {
    std::string bytes;
    std::size_t cbMost = 0;
    int cRelays = 0;
    // A piece writer that keeps each piece and the largest size seen.
    auto Collect() {
        return [this](std::string_view piece) {
            cbMost = std::max(cbMost, piece.size());
            bytes.append(piece);
            return true;
        };
    }
};
std::optional<WrittenMsg> WriteMsg(Box& box, qv::MessageRecord& msg) {
    std::u16string reason;
    qv::save::NotSaved why{};
    std::optional<qv::save::EncodedItem> enc =
        qv::save::EncodeItem(box.e(), msg, box.Nid(), qv::save::Format::Msg, false, 1, &reason, &why);
    if (!enc || !enc->pMsg) return std::nullopt;
    WrittenMsg w;
    const auto collect = w.Collect();
    while (!enc->WriteTo(collect)) {
        if (!enc->Relay()) return std::nullopt;
        ++w.cRelays;
        w.bytes.clear();
    }
    return w;
}

const std::string* Stream(const CfbStorage& tree, const char* pszAttachment) {
    const auto st = tree.storages.find(pszAttachment);
    if (st == tree.storages.end()) return nullptr;
    const auto it = st->second.streams.find("__substg1.0_37010102");
    return it == st->second.streams.end() ? nullptr : &it->second;
}

// The tree a .msg holds; the test fails where it is no valid compound file.
std::optional<CfbStorage> TreeOf(const std::string& file) {
    try {
        return cfbtest::Reader(file).Read();
    } catch (const std::exception& ex) {
        ADD_FAILURE() << ex.what();
        return std::nullopt;
    }
}


TEST(StreamedAttachmentData, ReachesTheMsgAndItsFileInPiecesAsTheDataHeld) {
    const qvfix::Bytes data = Data(3 * 1024 * 1024 + 5, 21);
    const std::string want(data.begin(), data.end());
    for (const qvfix::Layout layout : kLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        Box box(layout);
        ASSERT_TRUE(box.Open(MailWith(data)));
        MessagePtr msg = ReadItem(box);
        ASSERT_TRUE(msg && msg->pAttachments && msg->pAttachments->pNext);

        // In block-sized pieces, read once, and a valid file holding the data: the one
        // that the same tree with every stream held makes.
        const std::optional<WrittenMsg> w = WriteMsg(box, *msg);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->cRelays, 0);
        EXPECT_LT(w->cbMost, std::size_t{256} << 10);
        const std::optional<CfbStorage> tree = TreeOf(w->bytes);
        ASSERT_TRUE(tree);
        const std::string* pLarge = Stream(*tree, "__attach_version1.0_#00000001");
        ASSERT_TRUE(pLarge);
        EXPECT_TRUE(*pLarge == want);
        ASSERT_TRUE(Stream(*tree, "__attach_version1.0_#00000000"));
        EXPECT_EQ(*Stream(*tree, "__attach_version1.0_#00000000"), "small");
        EXPECT_TRUE(qv::msg::WriteCompoundFile(*tree) == w->bytes);
        EXPECT_TRUE(qv::msg::BuildMsgBytes(box.e(), *msg, box.Nid()) == w->bytes);
        EXPECT_EQ(msg->pAttachments->pNext->llDataSize, data.size());

        // The attachment saver writes the same data to its file.
        const fs::path path = box.dir.Path() / "large.out";
        EXPECT_EQ(box.e().SaveAttachment(msg.get(), path, 2, box.Nid()), path);
        EXPECT_TRUE(ReadAll(path) == want);
        // And the item saved alone as .msg is that file.
        const fs::path one = box.dir.Path() / "one.msg";
        EXPECT_EQ(qv::save::SaveOneItem(box.e(), box.Item(), qv::save::Format::Msg, one, false), u"");
        EXPECT_TRUE(ReadAll(one) == w->bytes);
    }
}

// Neither the .msg nor the attachment's own file holds the attachment whole on its way:
// saving a 24 MiB attachment raises the process's peak memory by far less than that.
TEST(StreamedAttachmentData, SavingNeverHoldsTheAttachmentWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory: peaks tell nothing";
#endif
    const qvfix::Bytes data = Data(24u << 20, 8);
    Box box(qvfix::Layout::Unicode512);
    ASSERT_TRUE(box.Open(MailWith(data)));
    qvfix::Bytes().swap(box.file.bytes);  // on disk now
    MessagePtr msg = ReadItem(box);
    ASSERT_TRUE(msg);
    if (!ResetPeakMemory() || StatusKb("VmHWM:") == 0) GTEST_SKIP() << "the peak memory cannot be reset here";
    constexpr std::uint64_t kMostKb = 8 << 10;

    const std::uint64_t kbBefore = StatusKb("VmRSS:");
    const fs::path path = box.dir.Path() / "large.out";
    ASSERT_EQ(box.e().SaveAttachment(msg.get(), path, 2, box.Nid()), path);
    EXPECT_LT(StatusKb("VmHWM:") - kbBefore, kMostKb);
    EXPECT_EQ(fs::file_size(path), data.size());

    ASSERT_TRUE(ResetPeakMemory());
    const std::uint64_t kbBeforeMsg = StatusKb("VmRSS:");
    const fs::path one = box.dir.Path() / "one.msg";
    EXPECT_EQ(qv::save::SaveOneItem(box.e(), box.Item(), qv::save::Format::Msg, one, false), u"");
    EXPECT_LT(StatusKb("VmHWM:") - kbBeforeMsg, kMostKb);
    EXPECT_GT(fs::file_size(one), data.size());
}

// Damage under the data tree of an attachment: a block lost from the index, a block
// zeroed (in the 4 KB layout it no longer inflates), a tree that declares more or less
// than its blocks hold. The .msg is the one the data held whole makes: its stream the
// bytes that read, the file laid anew where the declared size was not met, the attachment
// named damaged alike.
TEST(StreamedAttachmentData, ADataTreeThatDoesNotBringWhatItDeclaresGivesTheFileOfTheDataHeld) {
    const qvfix::Bytes data = Data(300000, 9, true);
    enum class Damage { ChildLost, ChildZeroed, DeclaresMore, DeclaresLess };
    const struct {
        const char* name;
        Damage damage;
    } kCases[] = {{"child_lost", Damage::ChildLost},
                  {"child_zeroed", Damage::ChildZeroed},
                  {"declares_more", Damage::DeclaresMore},
                  {"declares_less", Damage::DeclaresLess}};
    for (const qvfix::Layout layout : kLayouts) {
        // The data tree's top block, from the healthy file (the builder makes the same ids).
        std::uint64_t bidTree = 0;
        {
            Box healthy(layout);
            ASSERT_TRUE(healthy.Open(MailWith(data)));
            MessagePtr msg = ReadItem(healthy);
            ASSERT_TRUE(msg && msg->pAttachments && msg->pAttachments->pNext);
            bidTree = msg->pAttachments->pNext->llDataBid;
            ASSERT_NE(bidTree & 2, 0u) << "no data tree";
        }
        const bool bWide = layout != qvfix::Layout::Ansi;
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(layout)) + " " + c.name);
            Box box(layout);
            ASSERT_TRUE(box.Open(MailWith(data), [&](qvfix::BuiltFile& f) {
                const qvfix::BlockInfo* tree = f.map.FindBlock(bidTree);
                if (!tree || !tree->internal) return false;
                qvfix::Bytes top(f.bytes.begin() + static_cast<std::ptrdiff_t>(tree->offset),
                                 f.bytes.begin() + static_cast<std::ptrdiff_t>(tree->offset + tree->storedSize));
                const auto child = [&](std::size_t i) {
                    return bWide ? qv::GetLe<std::uint64_t>(top.data() + 8 + 8 * i)
                                 : qv::GetLe<std::uint32_t>(top.data() + 8 + 4 * i);
                };
                const std::uint32_t cbTotal = qv::GetLe<std::uint32_t>(top.data() + 4);
                switch (c.damage) {
                    case Damage::ChildLost: return qvfix::RemoveBbtEntries(f, {child(5)}) == 1;
                    case Damage::ChildZeroed: return qvfix::DamageBlock(f, child(5), qvfix::BlockDamage::ZeroData);
                    case Damage::DeclaresMore: qv::PutLe<std::uint32_t>(top.data() + 4, cbTotal + 1000); break;
                    case Damage::DeclaresLess: qv::PutLe<std::uint32_t>(top.data() + 4, cbTotal - 1000); break;
                }
                return qvfix::ReplaceBlock(f, bidTree, top);
            }));
            MessagePtr msg = ReadItem(box);
            ASSERT_TRUE(msg && msg->pAttachments && msg->pAttachments->pNext);
            const std::optional<WrittenMsg> w = WriteMsg(box, *msg);
            ASSERT_TRUE(w);
            if (c.damage != Damage::ChildZeroed) {
                EXPECT_EQ(w->cRelays, 1);
            }

            // The data as read whole, from a record of its own.
            MessagePtr held = ReadItem(box);
            ASSERT_TRUE(held && held->pAttachments && held->pAttachments->pNext);
            const qv::wr::AttachmentBytes bytes = qv::wr::CollectAttachmentBytes(box.e(), *held->pAttachments->pNext);
            ASSERT_EQ(bytes.status, qv::wr::AttachmentBytes::Status::Ok);
            const std::optional<CfbStorage> tree = TreeOf(w->bytes);
            ASSERT_TRUE(tree);
            const std::string* pLarge = Stream(*tree, "__attach_version1.0_#00000001");
            ASSERT_TRUE(pLarge);
            EXPECT_TRUE(*pLarge == bytes.data) << pLarge->size() << " written, " << bytes.data.size() << " read";
            EXPECT_TRUE(qv::msg::WriteCompoundFile(*tree) == w->bytes);
            EXPECT_EQ(msg->pAttachments->pNext->bDamaged, held->pAttachments->pNext->bDamaged);
            EXPECT_EQ(msg->pAttachments->pNext->llDataSize, bytes.data.size());

            // The item saved alone gives that file, named damaged; the one buffer too.
            const fs::path one = box.dir.Path() / "one.msg";
            std::string damaged;
            EXPECT_EQ(qv::save::SaveOneItem(box.e(), box.Item(), qv::save::Format::Msg, one, false, &damaged), u"");
            EXPECT_TRUE(ReadAll(one) == w->bytes);
            if (c.damage != Damage::DeclaresMore && c.damage != Damage::DeclaresLess) {
                EXPECT_NE(damaged.find("large.bin"), std::string::npos) << damaged;
            }
            EXPECT_TRUE(qv::msg::BuildMsgBytes(box.e(), *msg, box.Nid()) == w->bytes);
        }
    }
}

// A write that fails mid-attachment (a file-size limit standing in for a full disk)
// leaves neither the .msg nor the attachment's file, nor a temporary file; a refused piece
// does not make the .msg be laid anew.
TEST(StreamedAttachmentData, AFailedWriteLeavesNoFile) {
    const qvfix::Bytes data = Data(3u << 20, 4);
    for (const qvfix::Layout layout : kLayouts) {
        SCOPED_TRACE(qvfix::LayoutName(layout));
        Box box(layout);
        ASSERT_TRUE(box.Open(MailWith(data)));
        MessagePtr msg = ReadItem(box);
        ASSERT_TRUE(msg);

        std::u16string reason;
        qv::save::NotSaved why{};
        std::optional<qv::save::EncodedItem> enc =
            qv::save::EncodeItem(box.e(), *msg, box.Nid(), qv::save::Format::Msg, false, 1, &reason, &why);
        ASSERT_TRUE(enc);
        std::uint64_t cbTaken = 0;
        EXPECT_FALSE(enc->WriteTo([&](std::string_view piece) { return (cbTaken += piece.size()) < (1u << 20); }));
        EXPECT_FALSE(enc->Relay());

        const fs::path out = box.dir.Path() / "out";
        fs::create_directory(out);
        const fs::path one = out / "one.msg", file = out / "large.bin";
        {
            const qvtest::FileSizeLimit limit(1u << 20);
            ASSERT_TRUE(limit.Set());
            const std::u16string said = qv::save::SaveOneItem(box.e(), box.Item(), qv::save::Format::Msg, one, false);
            EXPECT_EQ(said, u"the disk is full");
            EXPECT_EQ(box.e().SaveAttachment(msg.get(), file, 2, box.Nid()), fs::path());
        }
        EXPECT_TRUE(fs::is_empty(out)) << fs::begin(fs::directory_iterator(out))->path();
    }
}

// ---- A large body left in the file --------------------------------------------------

// A mail whose plain and HTML bodies are larger than a save leaves in the file (an ANSI
// file's text with 8-bit characters, which its .msg converts).
qvfix::Model MailWithLargeBody() {
    qvfix::Model m;
    std::u16string text;
    while (text.size() < (1100u << 10)) text += u"Caf\u00E9 r\u00E9sum\u00E9 = line text\r\n";
    qvfix::Message mail = qvfix::Mail(u"Large body", text);
    mail.html = "<html><body>";
    while (mail.html.size() < (1100u << 10)) mail.html += "<p>caf\xE9 = para</p>\r\n";
    mail.html += "</body></html>";
    m.AddFolder(u"Inbox").messages.push_back(mail);
    return m;
}

// The item read as a save reads it: its large bodies left in the file.
MessagePtr ReadLeavingBodies(Box& box) {
    box.e().m_bLeaveLargeBodies = 1;
    MessagePtr msg = ReadItem(box);
    box.e().m_bLeaveLargeBodies = 0;
    return msg;
}

// The .msg takes a left body from its blocks in pieces, laid out by the size a first read
// through them gives. Blocks damaged after that (the file changed under the save): where
// the text comes out other than that size, the file is laid anew with the bodies read
// whole, once; a checksum alone changes no text. Either way the file is the one the body
// read whole from the damaged file makes.
TEST(StreamedBody, ABodyThatChangesAfterItsSizeWasLearntGivesTheFileOfTheBodyHeld) {
    const struct {
        const char* name;
        bool bDamage;
        qvfix::BlockDamage how;
        int cRelays;
    } kCases[] = {{"healthy", false, qvfix::BlockDamage::ZeroData, 0},
                  {"checksum", true, qvfix::BlockDamage::FlipCrc, 0},
                  {"zeroed", true, qvfix::BlockDamage::ZeroData, 1}};
    for (const qvfix::Layout layout : kLayouts) {
        const bool bWide = layout != qvfix::Layout::Ansi;
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(layout)) + " " + c.name);
            Box box(layout);
            ASSERT_TRUE(box.Open(MailWithLargeBody()));
            MessagePtr left = ReadLeavingBodies(box);
            ASSERT_TRUE(left && left->pEnvelope);
            const std::uint64_t bidPlain = left->pEnvelope->llPlainBodyBid;
            ASSERT_NE(bidPlain, 0u);
            ASSERT_NE(left->pEnvelope->llHtmlBodyBid, 0u);

            std::u16string reason;
            qv::save::NotSaved why{};
            std::optional<qv::save::EncodedItem> enc =
                qv::save::EncodeItem(box.e(), *left, box.Nid(), qv::save::Format::Msg, false, 1, &reason, &why);
            ASSERT_TRUE(enc && enc->pMsg);
            if (c.bDamage) {
                // The plain text's fourth data block, damaged in the file on disk.
                const qvfix::BlockInfo* tree = box.file.map.FindBlock(bidPlain);
                ASSERT_TRUE(tree && tree->internal);
                const std::uint8_t* top = box.file.bytes.data() + tree->offset;
                const std::uint64_t bidChild =
                    bWide ? qv::GetLe<std::uint64_t>(top + 8 + 8 * 3) : qv::GetLe<std::uint32_t>(top + 8 + 4 * 3);
                qvfix::BuiltFile damaged = box.file;
                ASSERT_TRUE(qvfix::DamageBlock(damaged, bidChild, c.how));
                ASSERT_TRUE(damaged.Write(box.dir.Path() / "box.ost"));
            }
            WrittenMsg w;
            const auto collect = w.Collect();
            while (!enc->WriteTo(collect)) {
                ASSERT_TRUE(enc->Relay());
                ++w.cRelays;
                w.bytes.clear();
            }
            EXPECT_EQ(w.cRelays, c.cRelays);
            if (c.cRelays == 0) {
                EXPECT_LT(w.cbMost, std::size_t{256} << 10);
            }

            MessagePtr held = ReadItem(box);
            ASSERT_TRUE(held && held->pEnvelope && held->pEnvelope->pPlainBody);
            const std::optional<std::string> want = qv::msg::BuildMsgBytes(box.e(), *held, box.Nid());
            ASSERT_TRUE(want);
            EXPECT_TRUE(w.bytes == *want) << w.bytes.size() << " written, " << want->size() << " held";
            const std::optional<CfbStorage> tree = TreeOf(w.bytes);
            ASSERT_TRUE(tree);
            ASSERT_TRUE(tree->streams.count("__substg1.0_1000001F"));
            const std::string& plain = tree->streams.at("__substg1.0_1000001F");
            EXPECT_EQ(plain.substr(0, 6), std::string("C\0a\0f\0", 6));
            if (!c.bDamage) {
                EXPECT_EQ(plain.size(), 2 * held->pEnvelope->llPlainBodySize / (bWide ? 2 : 1));
                EXPECT_EQ(tree->streams.at("__substg1.0_10130102").size(), held->pEnvelope->llHtmlBodySize);
            }
        }
    }
}

}  // namespace
