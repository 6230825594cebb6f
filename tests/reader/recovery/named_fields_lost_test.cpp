// Room tests/reader/recovery/: tests of the recovery scans.
// Where the store's named-property map cannot be read (its block zeroed, or the file cut
// before it while its streams lie in subnodes that only the lost index reaches), the
// items' named properties cannot be resolved: they are left out, never read as another
// property, each item that lost some names "named fields" among its damaged parts, and the
// scan says it once (ScanFacts::bNameMapLost). A whole file says nothing of the kind.
#include <gtest/gtest.h>

#include <string>

#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "tests/reader/recovery/scan_util.h"

namespace {

using namespace qvtest;

qvfix::Model NamedFieldsModel() {
    qvfix::Model m;
    m.AddFolder(u"Inbox").messages.push_back(qvfix::Mail(u"Plain mail", u"Body"));
    qvfix::AppointmentInfo ai;
    ai.subject = u"Weekly sync";
    ai.location = u"Room 4";
    ai.start = (1709542800ULL + 11644473600ULL) * 10000000ULL;
    ai.end = ai.start + 36000000000ULL;
    m.AddFolder(u"Calendar", u"IPF.Appointment").messages.push_back(qvfix::Appointment(ai));
    return m;
}

struct NamedFieldsShape {
    const char* name;
    qvfix::Layout layout;
    qvfix::Encoding encoding;
};

const NamedFieldsShape kNamedFieldsShapes[] = {
    {"ansi", qvfix::Layout::Ansi, qvfix::Encoding::Permute},
    {"u512", qvfix::Layout::Unicode512, qvfix::Encoding::Cyclic},
    {"u4k", qvfix::Layout::Unicode4K, qvfix::Encoding::None},
};

// The map's streams in subnodes (values of more than 48 bytes leave the heap), as in real
// files, so that without the index nothing reaches them.
qvfix::BuiltFile BuildShape(const NamedFieldsShape& s) {
    qvfix::Options opt;
    opt.layout = s.layout;
    opt.encoding = s.encoding;
    opt.maxHeapItem = 48;
    return qvfix::Build(NamedFieldsModel(), opt);
}

const qvfix::BlockInfo& MapBlock(const qvfix::BuiltFile& f) {
    const qvfix::NodeInfo* n = f.map.FindNode(0x61);
    const qvfix::BlockInfo* b = n ? f.map.FindBlock(n->bidData) : nullptr;
    if (!b) throw std::runtime_error("no name map block");
    return *b;
}

// Subject -> damaged parts of each item read whole.
using PartsBySubject = std::map<std::u16string, std::string>;

void Note(qv::PstClass& e, qv::MessageRecord* pMsg, PartsBySubject& out) {
    if (!pMsg) return;
    std::u16string subject;
    if (pMsg->pEnvelope && pMsg->pEnvelope->pSubject) subject = e.RecordText(pMsg->pEnvelope->pSubject->pText);
    out[subject] = qv::DamagedPartsText(*pMsg);
    e.FreeMessage(pMsg);
}

PartsBySubject StandardParts(ScanEngine& x) {
    PartsBySubject out;
    for (const qv::NodeRecord& n : x.e.m_vecNodes)
        if (qv::PstClass::GetNidType(n.nid) == 4) Note(x.e, x.e.ReadMessageWithEntryId(n.nid), out);
    return out;
}

PartsBySubject DeepParts(ScanEngine& x, std::uint8_t setting) {
    PartsBySubject out;
    for (const qv::DeepScanHit& h : x.e.CarvePropertyContexts(setting)) Note(x.e, x.e.ReadMessageAt(h.ib, h.cb), out);
    return out;
}

class NamedFieldsLost : public ::testing::TestWithParam<NamedFieldsShape> {};

INSTANTIATE_TEST_SUITE_P(Shapes, NamedFieldsLost, ::testing::ValuesIn(kNamedFieldsShapes),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_P(NamedFieldsLost, AWholeFileSaysNothing) {
    const NamedFieldsShape s = GetParam();
    const qvfix::BuiltFile f = BuildShape(s);
    const bool bAnsi = s.layout == qvfix::Layout::Ansi;
    ScanEngine standard(bAnsi);
    ASSERT_TRUE(standard.Standard(f.bytes, SettingOf(s.layout, s.encoding)));
    EXPECT_FALSE(standard.e.m_scanFacts.bNameMapLost);
    for (const auto& [subject, parts] : StandardParts(standard)) EXPECT_EQ(parts, "") << qv::text::ToUtf8(subject);
    ScanEngine deep(bAnsi);
    ASSERT_TRUE(deep.Write(f.bytes));
    const PartsBySubject carved = DeepParts(deep, SettingOf(s.layout, s.encoding));
    EXPECT_FALSE(deep.e.m_scanFacts.bNameMapLost);
    EXPECT_EQ(carved.at(u"Weekly sync"), "");
}

// The map's heap block zeroed: Standard reads the index, but not the map.
TEST_P(NamedFieldsLost, AnUnreadableMapIsSaidOnceAndByEachItemThatLosesFields) {
    const NamedFieldsShape s = GetParam();
    qvfix::BuiltFile f = BuildShape(s);
    const qvfix::BlockInfo& map = MapBlock(f);
    qvfix::ZeroRange(f.bytes, map.offset, map.storedSize);
    ScanEngine x(s.layout == qvfix::Layout::Ansi);
    ASSERT_TRUE(x.Standard(f.bytes, SettingOf(s.layout, s.encoding)));
    EXPECT_TRUE(x.e.m_scanFacts.bNameMapLost);
    EXPECT_FALSE(x.e.m_scanFacts.Whole());
    const PartsBySubject parts = StandardParts(x);
    ASSERT_TRUE(parts.count(u"Weekly sync"));
    EXPECT_NE(parts.at(u"Weekly sync").find("named fields"), std::string::npos) << parts.at(u"Weekly sync");
    // Its start (a named property) is left out, not read as the property its raw id names.
    for (const qv::NodeRecord& n : x.e.m_vecNodes) {
        if (qv::PstClass::GetNidType(n.nid) != 4) continue;
        qv::MessageRecord* pMsg = x.e.ReadMessageWithEntryId(n.nid);
        ASSERT_NE(pMsg, nullptr);
        if (pMsg->pCalendar) {
            EXPECT_EQ(pMsg->pCalendar->pAppointmentStart, nullptr);
            EXPECT_EQ(pMsg->pCalendar->pLocation, nullptr);
        }
        x.e.FreeMessage(pMsg);
    }
}

// The file cut where the subnode block of the map's streams starts: the streams cannot be
// reached, by the index or by their trailers. Deep carves the appointment before the cut.
TEST_P(NamedFieldsLost, ACutFileWhoseMapIsLostSaysIt) {
    const NamedFieldsShape s = GetParam();
    qvfix::BuiltFile f = BuildShape(s);
    const qvfix::NodeInfo* appt = f.map.FindNode(f.map.messageNids.back());
    const qvfix::NodeInfo* map = f.map.FindNode(0x61);
    ASSERT_TRUE(appt && map && map->bidSub);
    const qvfix::BlockInfo* apptBlock = f.map.FindBlock(appt->bidData);
    const qvfix::BlockInfo* streams = f.map.FindBlock(map->bidSub);
    ASSERT_TRUE(apptBlock && streams);
    const std::uint64_t cut = streams->offset;
    ASSERT_LT(apptBlock->offset + apptBlock->storedSize, cut);
    qvfix::Truncate(f.bytes, cut);
    ScanEngine x(s.layout == qvfix::Layout::Ansi);
    ASSERT_TRUE(x.Write(f.bytes));
    const PartsBySubject parts = DeepParts(x, SettingOf(s.layout, s.encoding));
    EXPECT_TRUE(x.e.m_scanFacts.bNameMapLost);
    EXPECT_GT(x.e.m_scanFacts.cbMissing, 0u);
    ASSERT_TRUE(parts.count(u"Weekly sync"));
    EXPECT_NE(parts.at(u"Weekly sync").find("named fields"), std::string::npos) << parts.at(u"Weekly sync");
}

}  // namespace
