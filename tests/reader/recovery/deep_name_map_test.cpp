// Room tests/reader/recovery/: tests of the recovery scans.
// Deep mode's named-property map: the file's own map, read through the B-trees (of several
// levels, with its streams in subnodes or its heap over several blocks) or, with the node
// tree gone, from its carved heap; the items' named fields read through it, and left out
// where no map can be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;
using qv::PstClass;

constexpr std::uint64_t kStart = (1709542800ULL + 11644473600ULL) * 10000000ULL;  // 2024-03-04 09:00 UTC

qvfix::Model NamedModel() {
    qvfix::Model m;
    qvfix::AppointmentInfo ai;
    ai.subject = u"Weekly sync";
    ai.location = u"Room 4";
    ai.start = kStart;
    ai.end = kStart + 36000000000ULL;
    qvfix::Message appt = qvfix::Appointment(ai);
    appt.props.push_back(qvfix::Named(qvfix::kPsPublicStrings, u"X-Custom-Field", qvfix::PString(0, u"custom")));
    m.AddFolder(u"Calendar", u"IPF.Appointment").messages.push_back(appt);
    qvfix::ContactInfo ci;
    ci.displayName = u"Ann Lee";
    ci.email1 = u"ann@example.org";
    m.AddFolder(u"Contacts", u"IPF.Contact").messages.push_back(qvfix::Contact(ci));
    return m;
}

// The list as (mapped id, kind, LID or name) triples, in list order.
std::vector<std::string> Entries(const PstClass& e) {
    std::vector<std::string> out;
    for (const qv::NamedPropEntry* p = *e.m_ppNamedPropList; p; p = p->pNext) {
        std::string v = std::to_string(p->ulMappedId) + "/" + std::to_string(p->ulKind) + "/";
        if (p->ulKind == 1) v += std::to_string(qv::GetLe<std::uint32_t>(static_cast<const std::uint8_t*>(p->pValue)));
        else if (p->pValue) v += static_cast<const char*>(p->pValue);
        out.push_back(v);
    }
    return out;
}

struct MapCase {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
    std::size_t btreeFanout, maxHeapItem, maxHeapBlock, subnodeFanout;
    bool bZeroNodeRoot;  // the node tree's root gone: only the carved heap is left
    bool bFromHeap;      // its streams lie in the heap itself (else in subnodes)
    std::uint32_t subnodeIdHighHalf = 0;  // other bytes above each subnode entry's id
    bool bZeroBlockRoot = false;  // the block tree's root gone: the map's blocks found by their trailers
};

class DeepNameMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(DeepNameMap, IsTheFilesOwnMapAndResolvesTheItemsNamedFields) {
    const MapCase& c = GetParam();
    qvfix::Options opt;
    opt.layout = c.layout;
    opt.encoding = c.encoding;
    opt.btreeFanout = c.btreeFanout;
    opt.maxHeapItem = c.maxHeapItem;
    opt.maxHeapBlock = c.maxHeapBlock;
    opt.subnodeFanout = c.subnodeFanout;
    opt.subnodeIdHighHalf = c.subnodeIdHighHalf;
    qvfix::BuiltFile f = qvfix::Build(NamedModel(), opt);
    const bool bAnsi = c.layout == qvfix::Layout::Ansi;
    const std::uint8_t setting = SettingOf(c.layout, c.encoding);

    ScanEngine standard(bAnsi);
    ASSERT_TRUE(standard.Standard(f.bytes, setting));
    const std::vector<std::string> want = Entries(standard.e);
    ASSERT_GE(want.size(), 10u);

    if (c.bZeroNodeRoot) qvfix::ZeroNbtRoot(f);
    if (c.bZeroBlockRoot) qvfix::ZeroBbtRoot(f);
    ScanEngine deep(bAnsi);
    ASSERT_TRUE(deep.Write(f.bytes));
    deep.e.CarvePropertyContexts(setting);
    // Without an index, streams kept in subnodes cannot be reached.
    const bool bReadable = !c.bZeroNodeRoot || c.bFromHeap;
    EXPECT_EQ(Entries(deep.e), bReadable ? want : std::vector<std::string>{});

    // The appointment and the contact read from their carved heaps: their named fields
    // through the map, or none.
    int cAppointments = 0, cContacts = 0;
    for (const qv::DeepScanHit& h : deep.e.m_vecCarvedHeaps) {
        qv::MessageRecord* pMsg = deep.e.ReadMessageAt(h.ib, h.cb);
        if (!pMsg) continue;
        if (pMsg->pMessageClass && deep.e.RecordText(pMsg->pMessageClass) == u"IPM.Appointment") {
            ++cAppointments;
            const qv::CalendarRecord* pCal = pMsg->pCalendar;
            if (bReadable) {
                ASSERT_NE(pCal, nullptr);
                ASSERT_NE(pCal->pAppointmentStart, nullptr);
                EXPECT_EQ(qv::GetLe<std::uint64_t>(pCal->pAppointmentStart), kStart);
                ASSERT_NE(pCal->pLocation, nullptr);
                EXPECT_EQ(deep.e.RecordText(pCal->pLocation), u"Room 4");
            } else if (pCal) {
                EXPECT_EQ(pCal->pAppointmentStart, nullptr);
                EXPECT_EQ(pCal->pAppointmentEnd, nullptr);
                EXPECT_EQ(pCal->pLocation, nullptr);
                EXPECT_EQ(pCal->bReminderSet, 0u);
            }
        }
        if (pMsg->pMessageClass && deep.e.RecordText(pMsg->pMessageClass) == u"IPM.Contact") {
            ++cContacts;
            const qv::ContactRecord* pCon = pMsg->pContact;
            if (bReadable) {
                ASSERT_NE(pCon, nullptr);
                ASSERT_NE(pCon->pEmail1Address, nullptr);
                EXPECT_EQ(deep.e.RecordText(pCon->pEmail1Address), u"ann@example.org");
            } else if (pCon) {
                EXPECT_EQ(pCon->pEmail1Address, nullptr);
            }
        }
        deep.e.FreeMessage(pMsg);
    }
    EXPECT_EQ(cAppointments, 1);
    EXPECT_EQ(cContacts, 1);
}

const MapCase kMapCases[] = {
    {"Unicode", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, 0, 0, 0, false, true},
    {"UnicodeDeepTreesStreamsInSubnodes", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 3, 48, 0, 2, false, false},
    // Outlook leaves other bytes above a subnode entry's 32-bit id in some files: the map's
    // streams are found by the id alone.
    {"UnicodeStreamsInSubnodesWideIds", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, 48, 0, 0, false, false,
     0x000B10F4},
    {"Unicode4KStreamsInSubnodesWideIds", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0, 48, 0, 2, false, false,
     0x000B10F4},
    {"UnicodeStreamsInSubnodesNodeRootGone", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, 48, 0, 0, true, false},
    {"UnicodeNodeRootGone", qvfix::Layout::Unicode512, qvfix::Encoding::None, 0, 0, 0, 0, true, true},
    {"UnicodeHeapOverBlocksNodeRootGone", qvfix::Layout::Unicode512, qvfix::Encoding::Permute, 0, 0, 400, 0, true, true},
    {"UnicodeCyclicNodeRootGone", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 0, 0, 0, 0, true, true},
    {"Unicode4KHeapOverBlocks", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 4, 0, 400, 0, false, true},
    {"Unicode4KHeapOverBlocksNodeRootGone", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0, 0, 400, 0, true, true},
    {"AnsiDeepTrees", qvfix::Layout::Ansi, qvfix::Encoding::Cyclic, 3, 0, 0, 0, false, true},
    {"AnsiNodeRootGone", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 0, 0, 0, 0, true, true},
    // The node tree leads to the map, the block tree no longer to its blocks (a file cut
    // before its block pages): the blocks, the streams' subnodes among them, are found by
    // their trailers.
    {"UnicodeStreamsInSubnodesBlockRootGone", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic, 0, 48, 400, 0, false,
     false, 0, true},
    {"Unicode4KStreamsInSubnodesBlockRootGone", qvfix::Layout::Unicode4K, qvfix::Encoding::None, 0, 48, 0, 2, false, false,
     0, true},
    {"AnsiStreamsInSubnodesBlockRootGone", qvfix::Layout::Ansi, qvfix::Encoding::Permute, 0, 48, 0, 0, false, false, 0,
     true},
};

INSTANTIATE_TEST_SUITE_P(Shapes, DeepNameMap, ::testing::ValuesIn(kMapCases),
                         [](const auto& i) { return std::string(i.param.name); });

// A map whose heap is gone leaves no list, and the items' named properties out.
TEST(DeepNameMapGone, NoListAndNoNamedField) {
    qvfix::BuiltFile f = qvfix::Build(NamedModel(), {.layout = qvfix::Layout::Unicode512,
                                                     .encoding = qvfix::Encoding::Permute});
    for (const qvfix::NodeInfo& n : f.map.nodes)
        if (n.nid == 0x61)
            for (const qvfix::BlockInfo& b : f.map.blocks)
                if (b.bid == n.bidData) qvfix::ZeroRange(f.bytes, b.offset, b.storedSize);
    ScanEngine deep;
    ASSERT_TRUE(deep.Write(f.bytes));
    deep.e.CarvePropertyContexts(1);
    EXPECT_EQ(deep.e.LoadDeepNameToIdMap(), 0);
    EXPECT_EQ(*deep.e.m_ppNamedPropList, nullptr);
    for (const qv::DeepScanHit& h : deep.e.m_vecCarvedHeaps) {
        qv::PropRow* pRows = deep.e.ReadCarvedRows(h.ib, h.cb, deep.e.m_ppNamedPropList);
        for (const qv::PropRow* r = pRows; r; r = r->pNext)
            for (std::uint32_t i = 0; i < r->cValues; ++i) EXPECT_LT(r->ppValues[i]->ulPropId, 0x8000u);
        PstClass::FreePropRows(pRows);
    }
}

}  // namespace
