// Room tests/reader/recovery/: tests of the recovery scans.
// Deep mode on a message heap whose links to its property tree are broken (the BTH
// header's root, the user root, the page map's offset, the header's type byte): the
// records are still there, and the message is listed and read whole from them, its damage
// named. Where the records are gone too, the heap of a message no index lists is said,
// never passed over in silence, nor read from another allocation of records' shape.
// Builder files of every layout and encoding whose blocks are stored as they read (the
// zlib blocks of the 4 KB layout would need compressing again).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "reader/messaging/listed_items.h"
#include "reader/recovery/deep_account.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

constexpr int kMessages = 6;
constexpr int kBroken = 3;  // the message whose heap is damaged

struct Shape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

const Shape kShapes[] = {
    {"ansi_none", qvfix::Layout::Ansi, qvfix::Encoding::None},
    {"ansi_cyclic", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic},
    {"u512_permute", qvfix::Layout::Unicode512, qvfix::Encoding::Permute},
    {"u512_cyclic", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {"u4k_plain", qvfix::Layout::Unicode4K, qvfix::Encoding::None},
};

// A link of the heap, broken as one flipped byte breaks it. The last two leave no tree
// to read: the records zeroed with the header's root broken; the same with the body's
// bytes reading as records (a value whose bytes have the records' shape, a subject among
// them), which the search for the tree must not take as the item's: it would list the
// item with values read from bytes that are not theirs.
enum class Break { TreeRoot, UserRoot, PageMapOffset, HeaderType, RecordsToo, RecordsElsewhere };

// Records that read as an item's own, rising, as many as fill cb bytes (two or four): an
// importance, a subject named by hidText (8-bit or UTF-16 as the layout stores texts) and
// two sizes.
void PutStrayRecords(std::uint8_t* p, std::size_t cb, std::uint32_t hidText, bool bAnsi) {
    const struct {
        std::uint16_t id, type;
        std::uint32_t value;
    } kRecords[] = {{0x0017, 0x0003, 2},
                    {0x0037, static_cast<std::uint16_t>(bAnsi ? 0x001E : 0x001F), hidText},
                    {0x0E08, 0x0003, 0x100},
                    {0x0E17, 0x0003, 0}};
    for (std::size_t i = 0; i < cb / 8 && i < 4; ++i) {
        qv::PutLe<std::uint16_t>(p + 8 * i, kRecords[i].id);
        qv::PutLe<std::uint16_t>(p + 8 * i + 2, kRecords[i].type);
        qv::PutLe<std::uint32_t>(p + 8 * i + 4, kRecords[i].value);
    }
}

struct Item {
    std::u16string subject;
    std::string damaged;
    std::string body;  // the plain body as stored
};

// The Deep list as ostscan and the window read it: each hit's summary, the items read
// whole, the listing noted with the hits that look like items whose tree was lost.
std::vector<Item> DeepList(ScanEngine& x, const qvfix::Bytes& b, std::uint8_t setting) {
    std::vector<Item> out;
    if (!x.Write(b)) return out;
    const std::vector<qv::DeepScanHit> hits = x.e.CarvePropertyContexts(setting);
    std::vector<bool> listed(hits.size()), lost(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const qv::MessageSummary* s = x.e.ReadSummaryAt(hits[i].ib, hits[i].cb);
        listed[i] = qv::IsAccountedCarvedItem(s);
        lost[i] = s && s->m_bTreeLost;
        if (!s || qv::IsSkippedCarvedItem(*s)) continue;
        const std::u16string subject = s->m_strSubject;
        qv::MessageRecord* pMsg = x.e.ReadMessageAt(hits[i].ib, hits[i].cb);
        std::string body;
        if (pMsg && pMsg->pEnvelope && pMsg->pEnvelope->pPlainBody)
            body.assign(reinterpret_cast<const char*>(pMsg->pEnvelope->pPlainBody),
                        static_cast<std::size_t>(pMsg->pEnvelope->llPlainBodySize));
        out.push_back({subject, pMsg ? qv::DamagedPartsText(*pMsg) : "unreadable", body});
        if (pMsg) x.e.FreeMessage(pMsg);
    }
    qv::NoteDeepListing(x.e, listed, lost);
    return out;
}

class DeepBrokenTree : public ::testing::TestWithParam<Shape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, DeepBrokenTree, ::testing::ValuesIn(kShapes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_P(DeepBrokenTree, TheMessageIsListedOrSaid) {
    const Shape s = GetParam();
    const bool bAnsi = s.layout == qvfix::Layout::Ansi;
    const std::u16string broken = u"Mail " + qv::text::FromUtf8(std::to_string(kBroken));
    for (const Break how : {Break::TreeRoot, Break::UserRoot, Break::PageMapOffset, Break::HeaderType,
                            Break::RecordsToo, Break::RecordsElsewhere}) {
        const bool bGone = how == Break::RecordsToo || how == Break::RecordsElsewhere;
        SCOPED_TRACE(static_cast<int>(how));
        qvfix::Options opt;
        opt.layout = s.layout;
        opt.encoding = s.encoding;
        opt.compress = false;
        qvfix::Model model = InboxOfMails(kMessages);
        // A body of sixteen characters: an allocation long enough for stray records.
        model.folders.at(0).messages.at(kBroken) = qvfix::Mail(broken, u"Sixteen letters.");
        qvfix::BuiltFile f = qvfix::Build(model, opt);
        const std::uint64_t nid = f.map.messageNids.at(kBroken);
        const qvfix::NodeInfo* node = f.map.FindNode(nid);
        ASSERT_NE(node, nullptr);
        const qvfix::BlockInfo* block = f.map.FindBlock(node->bidData);
        ASSERT_NE(block, nullptr);
        ASSERT_FALSE(block->internal);
        ASSERT_EQ(block->storedSize, block->rawSize);
        // The heap's bytes as they read, changed, and stored again as the block was.
        const auto first = f.bytes.begin() + static_cast<std::ptrdiff_t>(block->offset);
        std::vector<std::uint8_t> h(first, first + block->storedSize);
        auto code = [&](bool bEncode) {
            if (s.encoding == qvfix::Encoding::Permute)
                bEncode ? qvfix::EncodePermute(h.data(), h.size()) : qvfix::DecodePermute(h.data(), h.size());
            if (s.encoding == qvfix::Encoding::Cyclic)
                qvfix::Cyclic(h.data(), h.size(), static_cast<std::uint32_t>(block->bid));
        };
        code(false);
        ASSERT_EQ(h[2], 0xEC);
        ASSERT_EQ(h[3], 0xBC);
        // The BTH header and the records: the items the user root and the header's root name.
        const std::uint16_t ibHnpm = qv::GetLe<std::uint16_t>(&h[0]);
        auto itemStart = [&](std::uint32_t hid) { return qv::GetLe<std::uint16_t>(&h[ibHnpm + 2 + 2 * ((hid >> 5) & 0x7FF)]); };
        auto itemEnd = [&](std::uint32_t hid) { return qv::GetLe<std::uint16_t>(&h[ibHnpm + 4 + 2 * ((hid >> 5) & 0x7FF)]); };
        const std::uint32_t hidUserRoot = qv::GetLe<std::uint32_t>(&h[4]);
        const std::size_t ibHeader = itemStart(hidUserRoot);
        ASSERT_EQ(h[ibHeader], 0xB5);
        const std::uint32_t hidRoot = qv::GetLe<std::uint32_t>(&h[ibHeader + 4]);
        switch (how) {
            case Break::TreeRoot:  // a heap id of a block the heap does not have
                h[ibHeader + 7] ^= 0x19;
                break;
            case Break::UserRoot:
                h[4] ^= 0x05;
                break;
            case Break::PageMapOffset:
                h[0] ^= 0x40;
                break;
            case Break::HeaderType:
                h[ibHeader] ^= 0x21;
                break;
            case Break::RecordsToo:  // no tree left to find: the records zeroed as well
                h[ibHeader + 7] ^= 0x19;
                std::fill(h.begin() + itemStart(hidRoot), h.begin() + itemEnd(hidRoot), 0);
                break;
            case Break::RecordsElsewhere: {
                std::uint32_t hidBody = 0;
                for (std::size_t at = itemStart(hidRoot); at < itemEnd(hidRoot); at += 8)
                    if (qv::GetLe<std::uint16_t>(&h[at]) == 0x1000) hidBody = qv::GetLe<std::uint32_t>(&h[at + 4]);
                ASSERT_NE(hidBody, 0u);
                const std::size_t cbBody = itemEnd(hidBody) - itemStart(hidBody);
                ASSERT_TRUE(cbBody >= 16 && cbBody % 8 == 0) << cbBody;
                PutStrayRecords(&h[itemStart(hidBody)], cbBody, hidBody, bAnsi);
                h[ibHeader + 7] ^= 0x19;
                std::fill(h.begin() + itemStart(hidRoot), h.begin() + itemEnd(hidRoot), 0);
                break;
            }
        }
        code(true);
        std::copy(h.begin(), h.end(), first);
        // A message no index lists (a deleted one): its node id names no message any more.
        if (bGone) {
            ASSERT_TRUE(qvfix::SetNodeId(f, nid, (nid & ~std::uint64_t{0x1F}) | 0x01));
        }
        ScanEngine x(bAnsi);
        const std::vector<Item> items = DeepList(x, f.bytes, SettingOf(s.layout, s.encoding));
        auto find = [&](const std::u16string& subject) {
            return std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.subject == subject; });
        };
        for (int i = 0; i < kMessages; ++i) {
            if (i == kBroken) continue;
            const auto it = find(u"Mail " + qv::text::FromUtf8(std::to_string(i)));
            ASSERT_NE(it, items.end()) << i;
            EXPECT_EQ(it->damaged, "") << i;
        }
        const qv::ScanFacts& facts = x.e.m_scanFacts;
        if (bGone) {
            EXPECT_EQ(find(broken), items.end());
            EXPECT_EQ(facts.cDeepItemsLost, 1u);
            EXPECT_FALSE(facts.Whole());
        } else {
            const auto it = find(broken);
            ASSERT_NE(it, items.end());
            EXPECT_EQ(it->damaged, "properties");  // its block fails its check
            EXPECT_EQ(facts.cDeepItemsLost, 0u);
            EXPECT_EQ(facts.cDeepItemsNotFound, 0u);
        }
    }
}

// One entry of the heap's page map damaged: the order of the map falls there. The start of
// the body's allocation, put below every other entry: the allocations beside it have no
// bounds that can be trusted, and the message is listed with everything else it holds, its
// body left out rather than read from the bytes from the heap's start on. The start of the
// BTH header (put below every other entry), or the end of the records (put above): their
// own shape tells where they lie, and the message reads whole. With the heap's trailer damaged too (its BID: neither its
// signature nor its CRC holds), no walk of the trailers finds it; the raw carving does, in
// the encodings whose heaps show in the stored bytes.
TEST_P(DeepBrokenTree, APageMapEntryOutOfOrder) {
    const Shape s = GetParam();
    const bool bAnsi = s.layout == qvfix::Layout::Ansi;
    const bool bRawCarved = s.layout != qvfix::Layout::Unicode4K && s.encoding != qvfix::Encoding::Cyclic;
    enum class Entry { BodyStart, HeaderStart, RecordsEnd };
    const struct {
        const char* name;
        Entry entry;
        bool bTrailerToo;
    } kCases[] = {
        {"body start", Entry::BodyStart, false},
        {"body start, trailer", Entry::BodyStart, true},
        {"header start", Entry::HeaderStart, false},
        {"records end", Entry::RecordsEnd, false},
        {"records end, trailer", Entry::RecordsEnd, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.bTrailerToo && !bRawCarved) continue;
        qvfix::Options opt;
        opt.layout = s.layout;
        opt.encoding = s.encoding;
        opt.compress = false;
        qvfix::BuiltFile f = qvfix::Build(InboxOfMails(kMessages), opt);
        const qvfix::NodeInfo* node = f.map.FindNode(f.map.messageNids.at(kBroken));
        ASSERT_NE(node, nullptr);
        const qvfix::BlockInfo* block = f.map.FindBlock(node->bidData);
        ASSERT_NE(block, nullptr);
        ASSERT_FALSE(block->internal);
        const auto first = f.bytes.begin() + static_cast<std::ptrdiff_t>(block->offset);
        std::vector<std::uint8_t> h(first, first + block->storedSize);
        if (s.encoding == qvfix::Encoding::Permute) qvfix::DecodePermute(h.data(), h.size());
        if (s.encoding == qvfix::Encoding::Cyclic) qvfix::Cyclic(h.data(), h.size(), static_cast<std::uint32_t>(block->bid));
        // The records (a single leaf) give the allocations of the subject and the body.
        const std::size_t ibHnpm = qv::GetLe<std::uint16_t>(&h[0]);
        auto entry = [&](std::size_t k) { return qv::GetLe<std::uint16_t>(&h[ibHnpm + 4 + 2 * k]); };
        const std::uint32_t hidUserRoot = qv::GetLe<std::uint32_t>(&h[4]);
        const std::size_t ibHeader = entry((hidUserRoot >> 5) - 1);
        ASSERT_EQ(h[ibHeader + 3], 0);  // one level
        const std::uint32_t hidRoot = qv::GetLe<std::uint32_t>(&h[ibHeader + 4]);
        std::size_t iBody = 0, iSubject = 0;  // 1-based allocations
        for (std::size_t at = entry((hidRoot >> 5) - 1); at < entry(hidRoot >> 5); at += 8) {
            const std::uint16_t id = qv::GetLe<std::uint16_t>(&h[at]);
            const std::size_t i = qv::GetLe<std::uint32_t>(&h[at + 4]) >> 5;
            if (id == 0x1000) iBody = i;
            if (id == 0x0037) iSubject = i;
        }
        ASSERT_GE(iBody, 2u);  // its start is not the header's end
        ASSERT_NE(iSubject, 0u);
        const std::size_t iRecords = hidRoot >> 5, iHeader = hidUserRoot >> 5;
        if (c.entry == Entry::RecordsEnd) {
            ASSERT_LT(iRecords, qv::GetLe<std::uint16_t>(&h[ibHnpm]));  // not the last allocation
            qv::PutLe<std::uint16_t>(&h[ibHnpm + 4 + 2 * iRecords], 0x7F00);
        } else if (c.entry == Entry::HeaderStart) {
            ASSERT_GE(iHeader, 2u);  // its start is not the header's end
            qv::PutLe<std::uint16_t>(&h[ibHnpm + 4 + 2 * (iHeader - 1)], 2);
        } else {
            ASSERT_NE(iSubject, iBody - 1);  // the allocation before the body is left out too
            ASSERT_NE(iRecords, iBody - 1);
            qv::PutLe<std::uint16_t>(&h[ibHnpm + 4 + 2 * (iBody - 1)], 2);
        }
        if (s.encoding == qvfix::Encoding::Permute) qvfix::EncodePermute(h.data(), h.size());
        if (s.encoding == qvfix::Encoding::Cyclic) qvfix::Cyclic(h.data(), h.size(), static_cast<std::uint32_t>(block->bid));
        std::copy(h.begin(), h.end(), first);
        if (c.bTrailerToo) {
            const std::size_t cbTrailer = bAnsi ? 12 : 16, ibBid = bAnsi ? 4 : 8;
            const std::uint64_t trailer = block->offset + (block->storedSize + cbTrailer + 63) / 64 * 64 - cbTrailer;
            f.bytes[trailer + ibBid + 2] ^= 0xA9;
        }
        ScanEngine x(bAnsi);
        const std::vector<Item> items = DeepList(x, f.bytes, SettingOf(s.layout, s.encoding));
        // The body as an intact message holds it (8-bit or UTF-16 as the layout stores it).
        const auto intact = std::find_if(items.begin(), items.end(), [](const Item& m) { return m.subject == u"Mail 0"; });
        ASSERT_NE(intact, items.end());
        const std::string wholeBody = intact->body;
        ASSERT_FALSE(wholeBody.empty());
        for (int i = 0; i < kMessages; ++i) {
            const std::u16string subject = u"Mail " + qv::text::FromUtf8(std::to_string(i));
            const auto it = std::find_if(items.begin(), items.end(), [&](const Item& m) { return m.subject == subject; });
            ASSERT_NE(it, items.end()) << i;
            EXPECT_EQ(it->damaged, i == kBroken ? "properties" : "") << i;
            EXPECT_EQ(it->body, i == kBroken && c.entry == Entry::BodyStart ? "" : wholeBody) << i;
        }
        EXPECT_EQ(items.size(), std::size_t{kMessages});
        EXPECT_EQ(x.e.m_scanFacts.cDeepItemsLost, 0u);
        EXPECT_EQ(x.e.m_scanFacts.cDeepItemsNotFound, 0u);
    }
}

// A healthy file: no heap is mended, none said lost.
TEST_P(DeepBrokenTree, HealthyFileIsWhole) {
    const Shape s = GetParam();
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    const qvfix::BuiltFile f = qvfix::Build(InboxOfMails(kMessages), opt);
    ScanEngine x(s.layout == qvfix::Layout::Ansi);
    const std::vector<Item> items = DeepList(x, f.bytes, SettingOf(s.layout, s.encoding));
    std::size_t cMails = 0;
    for (const Item& i : items) {
        EXPECT_EQ(i.damaged, "");
        if (i.subject.rfind(u"Mail ", 0) == 0) ++cMails;
    }
    EXPECT_EQ(cMails, std::size_t{kMessages});
    EXPECT_TRUE(x.e.m_scanFacts.Whole());
}

}  // namespace
