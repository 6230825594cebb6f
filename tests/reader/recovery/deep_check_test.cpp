// Room tests/reader/recovery/: tests of the recovery scans.
// Deep mode checks the heaps it carves as every other block read is checked: a heap whose
// bytes fail their trailer's CRC is read and its item names "properties" as damaged; a
// message heap overwritten by another message's heap of the same size (its trailer with
// it, or not) is never passed off in silence as the first message: either the item read
// there names its damage, or the listed message whose place it took is counted as not
// found. Builder files of every layout and encoding Deep reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/damaged_parts.h"
#include "reader/ndb/alignment.h"
#include "reader/recovery/deep_account.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

constexpr int kDeepCheckMessages = 12;

struct DeepCheckShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    bool compress;  // 4 KB layout: zlib data blocks
};

const DeepCheckShape kDeepCheckShapes[] = {
    {"ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None, false},
    {"ansi_permute", qvfix::Layout::Ansi, qvfix::Encoding::Permute, false},
    {"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic, false},
    {"u512_none", qvfix::Layout::Unicode512, qvfix::Encoding::None, false},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, false},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, false},
    {"u4k_plain", qvfix::Layout::Unicode4K, qvfix::Encoding::None, false},
    {"u4k_zlib", qvfix::Layout::Unicode4K, qvfix::Encoding::None, true},
};

qvfix::BuiltFile BuildShape(const DeepCheckShape& s) {
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.compress = s.compress;
    return qvfix::Build(InboxOfMails(kDeepCheckMessages), opt);
}

// The aligned unit of a block: its stored bytes, padding and trailer.
std::uint64_t UnitSize(qvfix::Layout layout, std::uint32_t cb) {
    switch (layout) {
        case qvfix::Layout::Ansi: return qv::BlockUnitSize<qv::AnsiLayout>(cb);
        case qvfix::Layout::Unicode512: return qv::BlockUnitSize<qv::UnicodeLayout>(cb);
        case qvfix::Layout::Unicode4K: return qv::BlockUnitSize<qv::Unicode4KLayout>(cb);
    }
    return 0;
}

const qvfix::BlockInfo& MessageBlock(const qvfix::BuiltFile& f, std::size_t i) {
    const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(i));
    const qvfix::BlockInfo* block = node ? f.map.FindBlock(node->bidData) : nullptr;
    if (!block) throw std::runtime_error("no block for the message");
    return *block;
}

// One carved item of the Deep list as the save and --eml read it.
struct CarvedItem {
    std::u16string subject;
    std::string damaged;  // the damaged parts named, empty for a whole item
};

// Deep mode on the bytes as ostscan and the window run it: the carving, then the list
// (the hits whose summary has a subject), each item read whole; the listing noted so that
// the accounting counts listed messages whose hit gave none.
std::vector<CarvedItem> CarvedItems(ScanEngine& x, const qvfix::Bytes& b, std::uint8_t setting) {
    std::vector<CarvedItem> out;
    if (!x.Write(b)) return out;
    const std::vector<qv::DeepScanHit> hits = x.e.CarvePropertyContexts(setting);
    std::vector<bool> listed(hits.size(), false);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const qv::MessageSummary* s = x.e.ReadSummaryAt(hits[i].ib, hits[i].cb);
        if (!s || s->m_strSubject.empty()) continue;
        listed[i] = true;
        qv::MessageRecord* pMsg = x.e.ReadMessageAt(hits[i].ib, hits[i].cb);
        if (!pMsg) {
            out.push_back({s->m_strSubject, "unreadable"});
            continue;
        }
        out.push_back({s->m_strSubject, qv::DamagedPartsText(*pMsg)});
        x.e.FreeMessage(pMsg);
    }
    qv::NoteDeepListing(x.e, listed);
    return out;
}

std::string Damaged(const std::vector<CarvedItem>& items, const std::u16string& subject) {
    std::string out;
    for (const CarvedItem& d : items)
        if (d.subject == subject) out += (out.empty() ? "" : "; ") + (d.damaged.empty() ? "whole" : d.damaged);
    return out;
}

class DeepCheck : public ::testing::TestWithParam<DeepCheckShape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, DeepCheck, ::testing::ValuesIn(kDeepCheckShapes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_P(DeepCheck, HealthyFileNamesNoDamage) {
    const DeepCheckShape s = GetParam();
    const qvfix::BuiltFile f = BuildShape(s);
    ScanEngine x(s.layout == qvfix::Layout::Ansi);
    const auto items = CarvedItems(x, f.bytes, SettingOf(s.layout, s.encoding));
    std::size_t cMails = 0;
    for (const CarvedItem& d : items) {
        EXPECT_EQ(d.damaged, "") << qv::text::ToUtf8(d.subject);
        if (d.subject.rfind(u"Mail ", 0) == 0) ++cMails;
    }
    EXPECT_EQ(cMails, std::size_t{kDeepCheckMessages});
    EXPECT_TRUE(x.e.m_scanFacts.Whole());
}

// One bit flipped inside the subject of a message's heap (in the 4 KB layout's zlib blocks,
// a bit of the stored stream): the item is read with the bytes as they are and names its
// properties as damaged, or, where the bytes no longer inflate, the listed message is
// counted as not found. The other items stay whole.
TEST_P(DeepCheck, AFlippedBitInAHeapIsSaid) {
    const DeepCheckShape s = GetParam();
    qvfix::BuiltFile f = BuildShape(s);
    const qvfix::BlockInfo& block = MessageBlock(f, 4);
    ASSERT_FALSE(block.internal);
    // The subject "Mail 4" as it is stored: 8-bit text in ANSI files, UTF-16 else; its 'i'
    // made an 'a' in the decoded bytes, which are encoded again as the block was.
    const auto first = f.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset);
    std::vector<std::uint8_t> plain(first, first + block.storedSize);
    const bool bZlib = block.storedSize != block.rawSize;
    auto code = [&](bool bEncode) {
        if (s.encoding == qvfix::Encoding::Permute)
            bEncode ? qvfix::EncodePermute(plain.data(), plain.size()) : qvfix::DecodePermute(plain.data(), plain.size());
        if (s.encoding == qvfix::Encoding::Cyclic)
            qvfix::Cyclic(plain.data(), plain.size(), static_cast<std::uint32_t>(block.bid));
    };
    if (bZlib) {
        plain[plain.size() / 2] ^= 0x08;  // a bit of the stream
    } else {
        code(false);
        std::vector<std::uint8_t> pattern;
        for (char c : std::string("Mail 4")) {
            pattern.push_back(static_cast<std::uint8_t>(c));
            if (s.layout != qvfix::Layout::Ansi) pattern.push_back(0);
        }
        auto it = std::search(plain.begin(), plain.end(), pattern.begin(), pattern.end());
        ASSERT_NE(it, plain.end());
        it[s.layout == qvfix::Layout::Ansi ? 2 : 4] ^= 0x08;  // 'i' ^ 0x08 is 'a'
        code(true);
    }
    std::copy(plain.begin(), plain.end(), first);
    ScanEngine x(s.layout == qvfix::Layout::Ansi);
    const auto items = CarvedItems(x, f.bytes, SettingOf(s.layout, s.encoding));
    if (bZlib) {
        const bool bSaid = !Damaged(items, u"Mail 4").empty() || x.e.m_scanFacts.cDeepItemsNotFound == 1;
        EXPECT_TRUE(bSaid);
        EXPECT_FALSE(x.e.m_scanFacts.Whole());
    } else {
        EXPECT_EQ(Damaged(items, u"Maal 4"), "properties");
        EXPECT_EQ(Damaged(items, u"Mail 4"), "");
        EXPECT_TRUE(x.e.m_scanFacts.Whole());  // every listed message was found
    }
    for (int i = 0; i < kDeepCheckMessages; ++i) {
        if (i == 4) continue;
        EXPECT_EQ(Damaged(items, u"Mail " + qv::text::FromUtf8(std::to_string(i))), "whole") << i;
    }
}

// Message 7's heap overwritten by message 2's of the same size: its stored bytes with
// their trailer (an intact block of message 2 at message 7's place), or the stored bytes
// alone (message 7's trailer then vouches for bytes whose CRC it does not hold). Message
// 2's content is never shown as a whole item that stands for message 7: the copy that
// carries message 2's own trailer is message 2 (listed under its subject) and message 7
// is counted as not found; bytes under message 7's trailer are said to be damaged, or, where
// they do not decode under its key, message 7 is counted as not found.
TEST_P(DeepCheck, AHeapOverwrittenByAnotherIsSaid) {
    const DeepCheckShape s = GetParam();
    for (const bool bWithTrailer : {true, false}) {
        SCOPED_TRACE(bWithTrailer ? "with its trailer" : "data only");
        qvfix::BuiltFile f = BuildShape(s);
        const qvfix::BlockInfo& from = MessageBlock(f, 2);
        const qvfix::BlockInfo& to = MessageBlock(f, 7);
        ASSERT_EQ(from.storedSize, to.storedSize);
        const std::uint64_t cb = bWithTrailer ? UnitSize(s.layout, from.storedSize) : from.storedSize;
        std::copy_n(f.bytes.begin() + static_cast<std::ptrdiff_t>(from.offset), cb,
                    f.bytes.begin() + static_cast<std::ptrdiff_t>(to.offset));
        ScanEngine x(s.layout == qvfix::Layout::Ansi);
        const auto items = CarvedItems(x, f.bytes, SettingOf(s.layout, s.encoding));
        const std::string two = Damaged(items, u"Mail 2");
        EXPECT_EQ(Damaged(items, u"Mail 7"), "");
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        if (bWithTrailer) {
            // Message 2 once or twice (each copy whole), message 7 not found.
            EXPECT_TRUE(two == "whole" || two == "whole; whole") << two;
            EXPECT_EQ(facts.cDeepItemsNotFound, 1u);
        } else if (two.find("properties") != std::string::npos) {
            EXPECT_TRUE(two == "whole; properties" || two == "properties; whole") << two;
        } else {
            EXPECT_EQ(two, "whole");
            EXPECT_EQ(facts.cDeepItemsNotFound, 1u);
        }
        EXPECT_FALSE(facts.Whole() && two.find("properties") == std::string::npos);
        for (int i = 0; i < kDeepCheckMessages; ++i) {
            if (i == 2 || i == 7) continue;
            EXPECT_EQ(Damaged(items, u"Mail " + qv::text::FromUtf8(std::to_string(i))), "whole") << i;
        }
    }
}

}  // namespace
