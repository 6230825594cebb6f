#pragma once
// An embedded item (attach method 5) decoded into a record of its own, with its own
// subnode list, so that its bodies, attachments, recipients and further embedded items are
// found where it keeps them, at every level. The one way the writers (EML, MSG, the
// attachment saver) open an embedded item.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "writers/writer_util.h"

namespace qv {

class PstClass;
struct MessageRecord;
struct AttachmentRecord;
struct SubnodeEntry;

namespace wr {

class CEmbeddedItem {
public:
    CEmbeddedItem(PstClass& e) : m_e(e) {}
    ~CEmbeddedItem();
    CEmbeddedItem(const CEmbeddedItem&) = delete;
    CEmbeddedItem& operator=(const CEmbeddedItem&) = delete;

    MessageRecord* Message() const { return m_pMsg; }
    SubnodeEntry* Subnodes() const { return m_pSubnodes; }
    EmbeddedKind Kind() const { return m_kind; }
    // Done with as a writer that has read all of it: the holder is marked for the damage its
    // reads met, and its tree is no longer among the open items (a sibling may hold the same
    // tree). Its record and tree stay, for a write that reads from them later; what is read
    // then is counted no more. The destructor does this when it was not done.
    void Close();

private:
    friend std::unique_ptr<CEmbeddedItem> OpenEmbeddedItem(PstClass&, AttachmentRecord&, SubnodeEntry*, bool);
    PstClass& m_e;
    MessageRecord* m_pMsg = nullptr;
    SubnodeEntry* m_pSubnodes = nullptr;
    EmbeddedKind m_kind = EmbeddedKind::Mail;
    // Where its own tree starts, as listed among the open items (0: not listed).
    std::uint64_t m_llTreeKey = 0;
    // The attachment that holds the item, and the engine's count of damaged blocks when the
    // item was opened: a block read for the item (its properties, bodies, recipients,
    // attachments, items of its own) that failed its checks marks the attachment damaged
    // once the item is done with.
    AttachmentRecord* m_pHolder = nullptr;
    std::uint64_t m_cDamagedAtOpen = 0;
};

// The item of an embedded attachment; pOuter: the subnode list of the item that holds the
// attachment (its node's tree, or an embedded item's own). Null when it cannot be read
// or has no class. An item whose own tree is that of an item holding it (a damaged file
// can nest an item in itself) is opened without it: what the tree holds was written
// with the holder. bLeaveLargeBodies: a large plain or HTML body is left in the file, as
// the save's read of an item leaves it (PstClass::m_bLeaveLargeBodies), for a writer that
// takes it from there. Throws std::bad_alloc.
std::unique_ptr<CEmbeddedItem> OpenEmbeddedItem(PstClass& e, AttachmentRecord& a, SubnodeEntry* pOuter,
                                                bool bLeaveLargeBodies = false);

// The item's text as the engine's writers write it: .eml for mail (built in memory, as
// SaveAsEml writes it; no engine replaces that slot), .ics or .vcf through the engine's own
// slots (the ANSI engine replaces those) into a temporary file read back. None when
// nothing was written.
std::optional<std::string> EmbeddedItemBytes(PstClass& e, const CEmbeddedItem& item);

}  // namespace wr
}  // namespace qv
