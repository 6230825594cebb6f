// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
#include "reader/messaging/own_envelope.h"

#include <cstring>
#include <optional>
#include <string>

#include "items/message_record.h"
#include "reader/PstClass.h"
#include "reader/messaging/contents_row.h"
#include "reader/messaging/row_value.h"

namespace qv {
namespace {

constexpr std::uint32_t kPidMessageClass = 0x001A;

enum class Owner { Own, Another, Unknown };

// Whether two values are one, or one with a byte or two changed (a flip in the heap or in
// the row): the same type and length, at most two bytes apart.
enum class Match { Same, Near, Differ };
Match MatchOf(const PropValue& a, const PropValue& b) {
    if (a.ulPropType != b.ulPropType || a.cbData != b.cbData) return Match::Differ;
    std::size_t cApart = 0;
    for (std::uint64_t i = 0; i < a.cbData && cApart <= 2; ++i) cApart += a.pData[i] != b.pData[i];
    return cApart == 0 ? Match::Same : cApart <= 2 ? Match::Near : Match::Differ;
}

// Whose a heap that cannot be believed alone is, held against the row its folder keeps of
// the item: its subject, its times and its size (a flipped byte elsewhere leaves them as
// they were; a block of another message written over the item's gives that message's).
// A time that agrees to the 100 ns is the item's own, and so is the same size with a
// subject a byte or two apart, whatever else a flipped byte changed. Short of that, a row
// read from blocks that passed their checks tells: the heap is the item's unless it
// contradicts the row. A row read from a failing block tells only where it agrees with
// the heap (a swap of rows and a heap of the same other message together are beyond
// chance); where it differs, either may be the false one.
Owner OwnerOf(const PropRow* pHeap, const FolderRow& row) {
    if (!row.pRow) return Owner::Unknown;
    bool bTimeSame = false, bSizeSame = false, bDiffer = false;
    std::optional<Match> subject;
    for (std::uint32_t id : {0x0037u, 0x0039u, 0x0E06u, 0x3008u, 0x0E08u}) {
        const PropValue* a = FindRowValue(pHeap, id);
        const PropValue* b = FindRowValue(row.pRow, id);
        if (!a || !b || !a->pData || !b->pData) continue;
        const Match m = MatchOf(*a, *b);
        if (id == 0x0037)
            subject = m;
        else if (m == Match::Same)
            (id == 0x0E08 ? bSizeSame : bTimeSame) = true;
        if (m != Match::Same && id != 0x0E08) bDiffer = true;
    }
    if (bTimeSame || (bSizeSame && subject && *subject != Match::Differ)) return Owner::Own;
    if (bDiffer) return row.Trusted() ? Owner::Another : Owner::Unknown;
    return row.Trusted() || subject == Match::Same ? Owner::Own : Owner::Unknown;
}

// Whether a class value reads as a message class ("IPM.Note", "REPORT.IPM.Note.NDR"): text
// of printable ASCII that opens as classes do. Bytes of something else read in its place
// do not.
bool LooksLikeClass(const PropValue& v) {
    if (!v.pData || v.cbData == 0 || v.cbData > 1024) return false;
    const bool bWide = v.ulPropType == 0x001F;
    if (!bWide && v.ulPropType != 0x001E) return false;
    std::string text;
    const auto cb = static_cast<std::size_t>(v.cbData);
    for (std::size_t i = 0; i + (bWide ? 1 : 0) < cb; i += bWide ? 2 : 1) {
        const unsigned c = bWide ? static_cast<unsigned>(v.pData[i] | v.pData[i + 1] << 8) : v.pData[i];
        if (c == 0) break;
        if (c < 0x20 || c > 0x7E) return false;
        text.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
    return text.starts_with("IPM") || text.starts_with("REPORT");
}

void AddAll(std::vector<PropValue*>& out, const PropRow* pRows) {
    for (const PropRow* r = pRows; r; r = r->pNext)
        for (std::uint32_t i = 0; r->ppValues && i < r->cValues && r->ppValues[i]; ++i)
            out.push_back(r->ppValues[i]);
}

}  // namespace

FolderRow FolderRowOf(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid) {
    FolderRow out;
    out.pRow = ContentsRowOf(e, ppList, nid);
    out.bTableDamaged = e.m_pContentsRows && e.m_pContentsRows->TableReached() && e.m_pContentsRows->TableDamaged();
    out.bRowSound = out.pRow && e.m_pContentsRows->RowSound();
    return out;
}

bool IsEnvelopeProperty(std::uint32_t id) {
    switch (id) {
        case 0x0037: case 0x0070: case 0x0071:  // subject, conversation topic and index
        case 0x0042: case 0x0041: case 0x003B: case 0x0064: case 0x0065: case 0x5D02:  // sent for
        case 0x0C19: case 0x0C1A: case 0x0C1D: case 0x0C1E: case 0x0C1F: case 0x5D01:  // sender
        case 0x0E04: case 0x0E03: case 0x0E02:  // To, Cc, Bcc as displayed
        case 0x0039: case 0x0E06: case 0x3007: case 0x3008:  // submitted, delivered, created, modified
        case 0x001A: case 0x0E07:  // class, flags
            return true;
        default:
            return false;
    }
}

EnvelopeChoice ChooseEnvelope(PstClass& e, NamedPropEntry** ppList, std::uint64_t nid, const PropRow* pHeap,
                              bool bHeapDamaged) {
    EnvelopeChoice c;
    const FolderRow row = FolderRowOf(e, ppList, nid);
    // A heap that passed its checks is the item's: a row it lacks a class for fills in
    // beneath it, where the row can be believed.
    if (pHeap && !bHeapDamaged) {
        c.bHeapTaken = true;
        if (row.Trusted()) {
            AddAll(c.values, row.pRow);
            c.bRebuilt = !HasMessageClass(pHeap);
        }
        AddAll(c.values, pHeap);
        return c;
    }
    const Owner owner = pHeap ? OwnerOf(pHeap, row) : Owner::Another;
    if (owner == Owner::Own) {
        // The item's own values, named damaged; the row's envelope values hold over the
        // heap's where the row has them (the same where the two agree), and its other
        // values only fill what the heap lacks.
        c.bHeapTaken = true;
        c.nDamaged = DAMAGED_PROPERTIES;
        if (!row.Trusted()) {
            AddAll(c.values, pHeap);
            return c;
        }
        AddAll(c.values, row.pRow);
        for (const PropRow* r = pHeap; r; r = r->pNext)
            for (std::uint32_t i = 0; r->ppValues && i < r->cValues && r->ppValues[i]; ++i) {
                PropValue* v = r->ppValues[i];
                if (!IsEnvelopeProperty(v->ulPropId) || !FindRowValue(row.pRow, v->ulPropId)) c.values.push_back(v);
            }
        return c;
    }
    c.bRebuilt = true;
    c.nDamaged = DAMAGED_PROPERTIES_LOST | (row.bTableDamaged ? DAMAGED_CONTENTS_TABLE : 0u);
    if (owner == Owner::Another) {
        // Another message's heap, or none: the envelope is the row's where it can be
        // believed, else none.
        if (row.Trusted()) AddAll(c.values, row.pRow);
        return c;
    }
    // Nothing tells whose the heap is: its envelope is left out, so that no other item's
    // subject, sender or times are given as this one's. Its class stays where it reads as
    // one, for the form the item is written in.
    c.bHeapTaken = true;
    for (const PropRow* r = pHeap; r; r = r->pNext)
        for (std::uint32_t i = 0; r->ppValues && i < r->cValues && r->ppValues[i]; ++i) {
            PropValue* v = r->ppValues[i];
            if (!IsEnvelopeProperty(v->ulPropId) || (v->ulPropId == kPidMessageClass && LooksLikeClass(*v)))
                c.values.push_back(v);
        }
    return c;
}

PropRow ChoiceRow(EnvelopeChoice& choice) {
    PropRow row{};
    row.cValues = static_cast<std::uint32_t>(choice.values.size());
    row.ppValues = choice.values.data();
    row.pNext = nullptr;
    return row;
}

}  // namespace qv
