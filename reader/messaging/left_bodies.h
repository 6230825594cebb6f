#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Large bodies that a save's read leaves in the file (PstClass::m_bLeaveLargeBodies): the
// values the parse of an item's heap left (PstClass::m_leftValues) placed in its record,
// or read whole where the record is made another way.
#include <cstdint>

#include "reader/disk/records.h"

namespace qv {

class PstClass;
struct MessageRecord;

// For the time of one item's read: the engine's setting is off for every parse but the one
// Allow covers (the item's own heap), and the list of left values is emptied at the end.
class LeftBodiesScope {
public:
    explicit LeftBodiesScope(PstClass& e);
    ~LeftBodiesScope();
    LeftBodiesScope(const LeftBodiesScope&) = delete;
    LeftBodiesScope& operator=(const LeftBodiesScope&) = delete;

    struct Allowed {
        PstClass& e;
        ~Allowed();
    };
    [[nodiscard]] Allowed Allow();

private:
    PstClass& m_e;
    std::uint8_t m_bAsked;
};

// Reads each left value of the list whole into its row value, as the parse reads any
// value it keeps in a subnode, and empties the list. pRows: the rows the values lie in;
// null when the parse answered none (the list is then only emptied).
void HoldLeftValues(PstClass& e, const PropRow* pRows, SubnodeEntry* pSubnodes);

// Before the record is made from the rows: a left value whose property the rows hold more
// than once is read whole, so the record takes the same one of them as ever.
void HoldRepeatedLeftValues(PstClass& e, const PropRow* pRows, SubnodeEntry* pSubnodes);

// After the record is made from the rows (its decoder passes left values by): each left
// body's block and size go into its envelope, made when the item has none yet. Empties the list.
void PlaceLeftValues(PstClass& e, MessageRecord& msg);

}  // namespace qv
