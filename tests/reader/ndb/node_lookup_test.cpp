// Room tests/reader/ndb/: tests of the node and block layer.
// The node lookup answers the same whether the node vector is in nid order (it is then its
// own lookup) or not (a sorted copy is kept): the first node of a nid in vector order, every
// node of a nid in vector order, no node for a nid not there, also after the vector grew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "reader/PstClass.h"

namespace {

std::vector<qv::NodeRecord> Nodes(const std::vector<std::uint64_t>& nids) {
    std::vector<qv::NodeRecord> v;
    for (std::size_t i = 0; i < nids.size(); ++i) {
        qv::NodeRecord r;
        r.nid = nids[i];
        r.bidData = 1000 + i;  // tells copies of one nid apart
        v.push_back(r);
    }
    return v;
}

// What the lookup must answer, from the vector alone.
std::vector<std::int64_t> NumbersOf(const std::vector<qv::NodeRecord>& v, std::uint64_t nid) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i].nid == nid) out.push_back(static_cast<std::int64_t>(i));
    return out;
}

TEST(NodeLookup, AnswersTheSameForAVectorInNidOrderAndOneOutOfIt) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> nids;
    };
    const Case cases[] = {
        {"in nid order, a nid twice", {0, 0x21, 0x22, 0x122, 0x122, 0x8004, 0x8024}},
        {"out of order, a nid twice apart", {0, 0x8024, 0x21, 0x122, 0x22, 0x8004, 0x122}},
        {"one node", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qv::PstClass e;
        e.m_vecNodes = Nodes(c.nids);
        e.InvalidateNodeLookup();
        auto check = [&] {
            std::vector<std::uint64_t> asked = c.nids;
            asked.push_back(0x9999);  // in no node
            for (std::uint64_t nid : asked) {
                SCOPED_TRACE(nid);
                const std::vector<std::int64_t> want = NumbersOf(e.m_vecNodes, nid);
                const std::optional<std::int64_t> first = e.FindNodeNumber(nid);
                if (want.empty()) {
                    EXPECT_FALSE(first);
                } else {
                    EXPECT_EQ(first, want.front());
                }
                std::vector<std::int64_t> all;
                e.ForEachNodeNumber(nid, [&](std::int64_t i) {
                    all.push_back(i);
                    return false;
                });
                EXPECT_EQ(all, want);
            }
        };
        check();
        // The vector grows (as a rebuilt index enters nodes): the lookup follows it, in
        // order or not.
        for (std::uint64_t nid : {std::uint64_t{0x10004}, std::uint64_t{0x44}, std::uint64_t{0x122}}) {
            e.m_vecNodes.push_back(Nodes({nid}).front());
            check();
        }
    }
}

}  // namespace
