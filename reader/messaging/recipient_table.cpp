// The recipient table of a message: a table context in subnode 0x692, one row per
// recipient. Values too large for the table's heap live in the table's own subnode tree,
// which is read for the parse.
#include "reader/messaging/recipient_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "items/message_record.h"
#include "platform/byte_reader.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/owned.h"
#include "reader/messaging/block_heap.h"

namespace qv {
namespace {

constexpr std::uint32_t kNidRecipientTable = 0x692;

constexpr std::uint32_t kTagRecipientType = 0x0C15;
constexpr std::uint32_t kTagDisplayName = 0x3001;
constexpr std::uint32_t kTagAddressType = 0x3002;
constexpr std::uint32_t kTagEmailAddress = 0x3003;
constexpr std::uint32_t kTagSmtpAddress = 0x39FE;
constexpr std::uint32_t kTagRecipientDisplayName = 0x5FF6;

constexpr std::uint32_t kTypeInt32 = 0x0003;
constexpr std::uint32_t kTypeString8 = 0x001E;
constexpr std::uint32_t kTypeUnicode = 0x001F;

// MAPI_P1: a copy of a recipient kept for resending; the real row is there as well.
constexpr std::uint32_t kRecipientP1 = 0x10000000;

struct ListFreer {
    PstClass& e;
    void operator()(SubnodeEntry* p) const { e.FreeSubnodeList(p); }
};

// A text value up to its first zero character; empty for any other type.
std::u16string TextOf(const PropValue& v) {
    if (!v.pData || v.cbData == 0) return {};
    const auto cb = static_cast<std::size_t>(v.cbData);
    if (v.ulPropType == kTypeUnicode) return text::FromUtf16Le(v.pData, cb & ~std::size_t{1}, true);
    if (v.ulPropType == kTypeString8) {
        const auto* p = reinterpret_cast<const char*>(v.pData);
        return text::FromAnsi(std::string_view(p, strnlen(p, cb)));
    }
    return {};
}

// One table row; nullopt for a row that names no To, Cc or Bcc recipient.
std::optional<RecipientRow> RowOf(const PropRow& row) {
    RecipientRow r;
    std::u16string strRecipientName;
    for (std::uint32_t i = 0; i < row.cValues; ++i) {
        const PropValue* v = row.ppValues[i];
        if (!v) continue;
        switch (v->ulPropId) {
            case kTagRecipientType: {
                if (v->ulPropType != kTypeInt32 || !v->pData || v->cbData < 4) break;
                const auto n = GetLe<std::uint32_t>(v->pData);
                if (n & kRecipientP1) return std::nullopt;
                // The high bits carry flags (submitted, resend); the kind is the low part.
                switch (n & 0x0FFFFFFF) {
                    case 1: r.kind = RecipientKind::To; break;
                    case 2: r.kind = RecipientKind::Cc; break;
                    case 3: r.kind = RecipientKind::Bcc; break;
                    default: return std::nullopt;  // originator or unknown
                }
                break;
            }
            case kTagDisplayName: r.strName = TextOf(*v); break;
            case kTagRecipientDisplayName: strRecipientName = TextOf(*v); break;
            case kTagAddressType: r.strAddressType = TextOf(*v); break;
            case kTagEmailAddress: r.strEmailAddress = TextOf(*v); break;
            case kTagSmtpAddress: r.strSmtpAddress = TextOf(*v); break;
            default: break;
        }
    }
    if (r.strName.empty()) r.strName = std::move(strRecipientName);
    return r;
}

}  // namespace

std::optional<std::vector<RecipientRow>> ReadRecipients(PstClass& e, SubnodeEntry* pSubnodes,
                                                        MessageRecord* pMsg) {
    try {
        SubnodeEntry* pTable = PstClass::FindSubnodeEntry(pSubnodes, kNidRecipientTable);
        if (!pTable || !pTable->pBlock) return std::nullopt;
        // The table's own tree holds its large values and row data.
        const BlockRecord block = *pTable->pBlock;
        const DamageWatch watch(e);
        std::unique_ptr<PropRow, RowsFreer> rows(
            ParseBlockHeap(e, e.m_ppNamedPropList, block, PstClass::SubnodeChildren(pTable)));
        if (pMsg && watch.Seen()) pMsg->nDamagedParts |= DAMAGED_RECIPIENTS;
        if (!rows) return std::nullopt;
        std::vector<RecipientRow> out;
        for (const PropRow* p = rows.get(); p; p = p->pNext)
            if (auto r = RowOf(*p)) out.push_back(std::move(*r));
        // The parser chains the rows last first.
        std::reverse(out.begin(), out.end());
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<RecipientRow>> ReadRecipients(PstClass& e, std::uint64_t nid) {
    SubnodeEntry* pList = nullptr;
    try {
        if (BlockRecord* pSub = e.FindSubnodeBlock(nid)) {
            pList = e.ReadSubnodeTree(pSub, nullptr);
            std::free(pSub);
        }
    } catch (const std::bad_alloc&) {
    } catch (const FileError&) {
    }
    std::unique_ptr<SubnodeEntry, ListFreer> guard(pList, ListFreer{e});
    if (!pList) return std::nullopt;
    return ReadRecipients(e, pList);
}

}  // namespace qv
