// A large compressed RTF is left in the file by a save's read and reaches every form from
// its blocks: the .msg takes its bytes as they are, the .eml and MBOX its text decompressed
// piece by piece into the "rtf-body.rtf" part. Each file is the one made of the RTF held,
// and a damaged RTF is read whole and named as before.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "items/message_record.h"
#include "platform/app_services.h"
#include "platform/byte_reader.h"
#include "reader/PstClass.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/writers/built_box.h"
#include "tests/writers/writer_test_util.h"
#include "writers/left_rtf.h"
#include "writers/msg/msg_writer.h"
#include "writers/save/item_encoder.h"

// Named, not anonymous: a batched build compiles this file with others.
namespace left_rtf_test {

using namespace qvw;
using qv::PstClass;
namespace fs = std::filesystem;

// A built mailbox, damaged on request, opened by the engine of its layout.
using Box = BuiltBox;

struct FreeMessageFn {
    PstClass* pEngine;
    void operator()(qv::MessageRecord* p) const { pEngine->FreeMessage(p); }
};
using MessagePtr = std::unique_ptr<qv::MessageRecord, FreeMessageFn>;

MessagePtr Read(Box& box, std::uint64_t nid, bool bLeave) {
    box.e().m_bLeaveLargeBodies = bLeave ? 1 : 0;
    MessagePtr msg(box.e().ReadMessageWithEntryId(nid), FreeMessageFn{&box.e()});
    box.e().m_bLeaveLargeBodies = 0;
    return msg;
}

// An RTF document of cb bytes or more: words in paragraphs, bold and italic groups,
// escaped braces, and runs that the compression turns into overlapping references.
std::string LargeRtf(std::size_t cb, std::uint32_t seed) {
    static const char* const kWords[] = {"budget", "caf\\'e9", "{\\b meeting}", "\\{note\\}", "{\\i report}",
                                         "quarter", "\\\\path", "schedule"};
    std::mt19937 rng(seed);
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 ";
    while (rtf.size() < cb) {
        rtf += kWords[rng() % 8];
        rtf += std::to_string(rng() % 100000);
        rtf += rng() % 10 == 0 ? "\\par\r\n" : " ";
        if (rng() % 200 == 0) rtf.append(20 + rng() % 60, '-');
    }
    return rtf + "}";
}

// The message's file in a form, written in pieces; the largest piece in *pcbMost.
std::string Written(PstClass& e, qv::MessageRecord& msg, std::uint64_t nid, qv::save::Format format,
                    std::size_t* pcbMost = nullptr) {
    std::u16string reason;
    qv::save::NotSaved why{};
    std::optional<qv::save::EncodedItem> enc = qv::save::EncodeItem(e, msg, nid, format, false, 1, &reason, &why);
    EXPECT_TRUE(enc);
    if (!enc) return {};
    std::string out;
    for (int nTry = 0; nTry < 3; ++nTry) {
        out.clear();
        if (enc->WriteTo([&](std::string_view piece) {
                if (pcbMost) *pcbMost = std::max(*pcbMost, piece.size());
                out.append(piece);
                return true;
            }))
            return out;
        if (!enc->Relay()) break;
    }
    ADD_FAILURE() << "not written";
    return {};
}

constexpr qv::save::Format kForms[] = {qv::save::Format::Eml, qv::save::Format::Mbox, qv::save::Format::Msg};

// Beside a large plain text, beside a short one, and alone (its body part then made from
// the RTF's text, read in pieces too): each form's file is that of the RTF held, and no
// piece written holds the RTF whole.
TEST(LargeRtf, ReachesEveryFormAsTheHeldRtfWould) {
    struct Case {
        const char* name;
        std::u16string body;
    };
    std::u16string longBody;
    while (longBody.size() < (1100u << 10)) longBody += u"Caf\u00E9 = line of text\r\n";
    const Case kCases[] = {{"beside a large text", longBody}, {"beside a short text", u"Short."}, {"alone", u""}};
    const std::string rtf = LargeRtf(3u << 20, 3);
    const qvfix::Bytes compressed = qvfix::CompressRtfQuick(rtf);
    ASSERT_GE(compressed.size(), std::size_t{PstClass::kLeftBodyMin});
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        qvfix::Model m;
        auto& inbox = m.AddFolder(u"Inbox");
        for (const Case& c : kCases) {
            qvfix::Message mail = qvfix::Mail(u"Rich", c.body);
            mail.rtfCompressed = compressed;
            inbox.messages.push_back(std::move(mail));
        }
        Box box(layout);
        ASSERT_TRUE(box.Open(m));
        for (std::size_t i = 0; i < std::size(kCases); ++i) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(layout)) + ", " + kCases[i].name);
            const std::uint64_t nid = box.file.map.messageNids.at(i);
            MessagePtr held = Read(box, nid, false);
            ASSERT_TRUE(held && held->pEnvelope);
            for (const qv::save::Format form : kForms) {
                SCOPED_TRACE(static_cast<int>(form));
                // Each form's save reads the item afresh.
                MessagePtr left = Read(box, nid, true);
                ASSERT_TRUE(left && left->pEnvelope);
                const qv::MessageEnvelope& l = *left->pEnvelope;
                EXPECT_EQ(l.pRtfCompressed, nullptr);
                EXPECT_NE(l.llRtfCompressedBid, 0u);
                EXPECT_EQ(l.llRtfCompressedSize, held->pEnvelope->llRtfCompressedSize);
                EXPECT_EQ(left->nDamagedParts, held->nDamagedParts);
                EXPECT_EQ(qv::save::IsMailWithoutBody(box.e(), *left), qv::save::IsMailWithoutBody(box.e(), *held));
                std::size_t cbMost = 0;
                const std::string got = Written(box.e(), *left, nid, form, &cbMost);
                // The .msg writes the RTF as it is stored, the others its text in base64.
                EXPECT_GT(got.size(), compressed.size());
                EXPECT_TRUE(got == Written(box.e(), *held, nid, form)) << got.size();
                // Every form streams it: no piece of its size, and the record left as the
                // read made it.
                EXPECT_EQ(l.pRtfCompressed, nullptr);
                EXPECT_LT(cbMost, compressed.size());
            }
        }
        // The part's source decompresses the RTF in pieces of about a block's text.
        MessagePtr left = Read(box, box.file.map.messageNids.at(0), true);
        ASSERT_TRUE(left && left->pEnvelope);
        const qv::MessageEnvelope& l = *left->pEnvelope;
        const qv::wr::LeftRtfLook look = qv::wr::LookAtLeftRtf(box.e(), l.llRtfCompressedBid, l.llRtfCompressedSize);
        ASSERT_EQ(look.kind, qv::wr::LeftRtfLook::Kind::Source);
        std::string text;
        std::size_t cPieces = 0, cbLargest = 0;
        ASSERT_TRUE(qv::wr::LeftRtfSource(box.e(), l.llRtfCompressedBid, l.llRtfCompressedSize,
                                          look.plan)([&](const char* p, std::size_t cb) {
            ++cPieces;
            cbLargest = std::max(cbLargest, cb);
            text.append(p, cb);
            return true;
        }));
        EXPECT_TRUE(text == rtf) << text.size() << " of " << rtf.size();
        EXPECT_GT(cPieces, 100u);
        EXPECT_LE(cbLargest, std::size_t{256} << 10);
    }
}

// Large RTF documents for an item kept only as RTF: HTML wrapped in RTF, plain RTF of
// short lines with characters beyond ASCII and surrogate pairs, plain RTF of one long
// line, and RTF of no visible text.
std::string RtfOnlyBody(int kind, std::size_t cb) {
    std::mt19937 rng(static_cast<std::uint32_t>(kind) + 40);
    std::string rtf = kind == 0 ? "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
                                  "{\\*\\htmltag19 <html><body>}"
                                : "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Cyr;}}\\f0 ";
    if (kind == 3) rtf += "{\\*\\generator ";
    while (rtf.size() < cb) {
        // Random letters, so that the compression leaves the value large.
        std::string n = std::to_string(rng() % 100000);
        for (int k = 0; k < 8; ++k) n += static_cast<char>('a' + rng() % 26);
        switch (kind) {
            case 0:
                rtf += "{\\*\\htmltag64 <p>}\\htmlrtf {\\b x}\\htmlrtf0 caf\\'e9 " + n +
                       " \\u55357\\u56832??{\\*\\htmltag72 </p>}\\htmlrtf\\par\\htmlrtf0\r\n";
                break;
            case 1:
                rtf += "line " + n + " {\\b caf\\'e9} {\\f1 \\'cf\\'f0} \\u55357\\u56832??\\par\r\n";
                break;
            default: rtf += "word" + n + " \\'e9 "; break;
        }
    }
    return rtf + (kind == 3 ? "}}" : "}");
}

// An item kept only as RTF gets its body part from the RTF's text read in pieces, with the
// form, size and transfer encoding the held text gives: the .eml and MBOX files are those
// of the RTF held, no piece written comes near the RTF's size, and the RTF is never held.
TEST(LargeRtf, AnItemKeptOnlyAsRtfGetsItsBodyPartInPieces) {
    struct Case {
        const char* name;
        int kind;
        std::u16string body;
    };
    const Case kCases[] = {{"wrapped HTML", 0, u""},
                           {"plain RTF beside a blank text", 1, u" \r\n"},
                           {"one long line", 2, u""},
                           {"no visible text beside a blank text", 3, u" \r\n"}};
    std::vector<std::string> rtfs;
    qvfix::Model m;
    auto& inbox = m.AddFolder(u"Inbox");
    for (const Case& c : kCases) {
        // Large enough that the read leaves it in the file.
        qvfix::Message mail = qvfix::Mail(u"Rich only", c.body);
        for (std::size_t cb = 2u << 20; mail.rtfCompressed.size() < PstClass::kLeftBodyMin + 4096 && cb < (32u << 20);
             cb *= 2) {
            rtfs.resize(&c - kCases);
            rtfs.push_back(RtfOnlyBody(c.kind, cb));
            mail.rtfCompressed = qvfix::CompressRtfQuick(rtfs.back());
        }
        ASSERT_GE(mail.rtfCompressed.size(), std::size_t{PstClass::kLeftBodyMin}) << c.name;
        inbox.messages.push_back(std::move(mail));
    }
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        Box box(layout);
        ASSERT_TRUE(box.Open(m));
        for (std::size_t i = 0; i < std::size(kCases); ++i) {
            SCOPED_TRACE(std::string(qvfix::LayoutName(layout)) + ", " + kCases[i].name);
            const std::uint64_t nid = box.file.map.messageNids.at(i);
            MessagePtr held = Read(box, nid, false);
            ASSERT_TRUE(held && held->pEnvelope);
            for (const qv::save::Format form : {qv::save::Format::Eml, qv::save::Format::Mbox}) {
                SCOPED_TRACE(static_cast<int>(form));
                MessagePtr left = Read(box, nid, true);
                ASSERT_TRUE(left && left->pEnvelope);
                ASSERT_NE(left->pEnvelope->llRtfCompressedBid, 0u);
                std::size_t cbMost = 0;
                const std::string got = Written(box.e(), *left, nid, form, &cbMost);
                const std::string want = Written(box.e(), *held, nid, form);
                EXPECT_TRUE(got == want) << got.size() << " and " << want.size();
                EXPECT_EQ(left->pEnvelope->pRtfCompressed, nullptr);
                EXPECT_LT(cbMost, std::size_t{1280} << 10);  // a piece, never a whole text
                if (kCases[i].kind == 0) {
                    EXPECT_NE(got.find("Content-Type: text/html"), std::string::npos);
                }
            }
        }
    }
}

// An RTF whose blocks fail their checks is left in the file as a healthy one, read as any
// other read reads it: the same damaged parts, the same count of damaged blocks, the same
// files. A zeroed tree page is no tree: that RTF is held.
TEST(LargeRtf, DamagedBlocksAreNamedAndCountedAsBefore) {
    const qvfix::Bytes compressed = qvfix::CompressRtfQuick(LargeRtf(3u << 20, 4));
    for (const qvfix::BlockDamage how : {qvfix::BlockDamage::FlipCrc, qvfix::BlockDamage::ZeroData}) {
        for (const bool bTop : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(how) << (bTop ? " top" : " data"));
            qvfix::Model m;
            qvfix::Message mail = qvfix::Mail(u"Damaged", u"Short.");
            mail.rtfCompressed = compressed;
            m.AddFolder(u"Inbox").messages.push_back(mail);
            Box box(qvfix::Layout::Unicode512);
            ASSERT_TRUE(box.Open(m, [&](qvfix::BuiltFile& f) {
                // The RTF's data tree (the message's one large value), or its second data block.
                for (const qvfix::SubnodeInfo& s : qvfix::SubnodeEntries(f, f.map.messageNids.at(0))) {
                    const qvfix::BlockInfo* pTree = f.map.FindBlock(s.bidData);
                    if (!pTree || !pTree->internal) continue;
                    std::uint64_t bid = s.bidData;
                    if (!bTop) {
                        bid = 0;
                        for (int k = 7; k >= 0; --k) bid = (bid << 8) | f.bytes.at(pTree->offset + 16 + k);
                    }
                    return qvfix::DamageBlock(f, bid, how);
                }
                return false;
            }));
            const std::uint64_t nid = box.file.map.messageNids.at(0);
            const std::uint64_t cBefore = box.e().m_cDamagedBlocks;
            MessagePtr held = Read(box, nid, false);
            const std::uint64_t cHeld = box.e().m_cDamagedBlocks - cBefore;
            MessagePtr left = Read(box, nid, true);
            const std::uint64_t cLeft = box.e().m_cDamagedBlocks - cBefore - cHeld;
            ASSERT_TRUE(held && held->pEnvelope && left && left->pEnvelope);
            EXPECT_GT(cHeld, 0u);
            EXPECT_EQ(cLeft, cHeld);
            EXPECT_EQ(left->nDamagedParts, held->nDamagedParts);
            const bool bLeft = !(bTop && how == qvfix::BlockDamage::ZeroData);
            EXPECT_EQ(left->pEnvelope->llRtfCompressedBid != 0, bLeft);
            EXPECT_EQ(left->pEnvelope->llRtfCompressedSize, held->pEnvelope->llRtfCompressedSize);
            for (const qv::save::Format form : kForms)
                EXPECT_TRUE(Written(box.e(), *left, nid, form) == Written(box.e(), *held, nid, form))
                    << static_cast<int>(form);
        }
    }
}

// The .msg takes the RTF's bytes from its blocks by the size the read found, with no read
// ahead. Blocks damaged after the item was read (the file changed under the save): the
// file is the one the RTF read whole from the damaged file makes, laid anew where the
// blocks bring other than that size.
TEST(LargeRtf, AMsgWhoseRtfChangesAfterTheReadIsTheFileOfTheRtfHeld) {
    const qvfix::Bytes compressed = qvfix::CompressRtfQuick(LargeRtf(3u << 20, 5));
    for (const qvfix::Layout layout : {qvfix::Layout::Unicode512, qvfix::Layout::Unicode4K, qvfix::Layout::Ansi}) {
        for (const qvfix::BlockDamage how : {qvfix::BlockDamage::FlipCrc, qvfix::BlockDamage::ZeroData}) {
            SCOPED_TRACE(testing::Message() << qvfix::LayoutName(layout) << " " << static_cast<int>(how));
            qvfix::Model m;
            qvfix::Message mail = qvfix::Mail(u"Changed", u"Short.");
            mail.rtfCompressed = compressed;
            m.AddFolder(u"Inbox").messages.push_back(mail);
            Box box(layout);
            ASSERT_TRUE(box.Open(m));
            const std::uint64_t nid = box.file.map.messageNids.at(0);
            MessagePtr left = Read(box, nid, true);
            ASSERT_TRUE(left && left->pEnvelope);
            const std::uint64_t bidRtf = left->pEnvelope->llRtfCompressedBid;
            ASSERT_NE(bidRtf, 0u);
            std::u16string reason;
            qv::save::NotSaved why{};
            std::optional<qv::save::EncodedItem> enc =
                qv::save::EncodeItem(box.e(), *left, nid, qv::save::Format::Msg, false, 1, &reason, &why);
            ASSERT_TRUE(enc && enc->pMsg);
            // The RTF's fourth data block, damaged in the file on disk.
            const qvfix::BlockInfo* tree = box.file.map.FindBlock(bidRtf);
            ASSERT_TRUE(tree && tree->internal);
            const std::uint8_t* top = box.file.bytes.data() + tree->offset;
            const bool bWide = layout != qvfix::Layout::Ansi;
            const std::uint64_t bidChild =
                bWide ? qv::GetLe<std::uint64_t>(top + 8 + 8 * 3) : qv::GetLe<std::uint32_t>(top + 8 + 4 * 3);
            qvfix::BuiltFile damaged = box.file;
            ASSERT_TRUE(qvfix::DamageBlock(damaged, bidChild, how));
            ASSERT_TRUE(damaged.Write(box.dir.Path() / "box.ost"));
            std::string got;
            int cRelays = 0;
            while (!enc->WriteTo([&](std::string_view piece) {
                got.append(piece);
                return true;
            })) {
                ASSERT_TRUE(enc->Relay());
                ASSERT_LT(++cRelays, 3);
                got.clear();
            }
            MessagePtr held = Read(box, nid, false);
            ASSERT_TRUE(held);
            // A zeroed block of the 4 KB layout no longer inflates: its bytes fall short, and
            // the file is laid anew; elsewhere the block's bytes come, damaged, in their number.
            EXPECT_EQ(cRelays, layout == qvfix::Layout::Unicode4K && how == qvfix::BlockDamage::ZeroData ? 1 : 0);
            const std::optional<std::string> want = qv::msg::BuildMsgBytes(box.e(), *held, nid);
            ASSERT_TRUE(want);
            EXPECT_TRUE(got == *want) << got.size() << " written, " << want->size() << " held, " << cRelays
                                      << " relays";
        }
    }
}

}  // namespace
