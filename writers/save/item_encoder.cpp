#include "writers/save/item_encoder.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "items/message_record.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/item_readable.h"
#include "writers/item_bytes.h"
#include "writers/mime/mime_header.h"
#include "writers/msg/msg_writer.h"
#include "writers/writer_util.h"

namespace qv::save {

void MessageDeleter::operator()(qv::MessageRecord* p) const {
    if (pEngine) pEngine->FreeMessage(p);
}

MessagePtr ReadSaveItem(qv::PstClass& engine, const SaveItem& item, std::uint64_t* pNid,
                        std::u16string* pReason, bool bLeaveLargeBodies) {
    MessagePtr msg(nullptr, MessageDeleter{&engine});
    *pNid = 0;
    // An engine reading beside the one that scanned finds the result in that one.
    const qv::PstClass& result = engine.IndexSource();
    try {
        if (item.llHit >= 0) {
            if (static_cast<std::uint64_t>(item.llHit) >= result.m_vecCarvedHeaps.size()) {
                *pReason = u"the item is not in the scan result";
                return msg;
            }
            const DeepScanHit hit = result.m_vecCarvedHeaps[static_cast<std::size_t>(item.llHit)];
            msg.reset(engine.ReadMessageAt(hit.ib, hit.cb));
        } else {
            if (item.llNode < 0 || static_cast<std::uint64_t>(item.llNode) >= result.m_vecNodes.size()) {
                *pReason = u"the item is not in the scan result";
                return msg;
            }
            *pNid = result.m_vecNodes[static_cast<std::size_t>(item.llNode)].nid;
            struct Leave {
                qv::PstClass& e;
                ~Leave() { e.m_bLeaveLargeBodies = 0; }
            } leave{engine};
            engine.m_bLeaveLargeBodies = bLeaveLargeBodies ? 1 : 0;
            msg.reset(engine.ReadMessageWithEntryId(*pNid));
        }
        if (msg && !qv::HasReadableData(engine, *msg, *pNid)) msg.reset();
    } catch (const FileError&) {
        msg.reset();
    } catch (const std::bad_alloc&) {
        msg.reset();
    }
    if (!msg) *pReason = u"no readable data";
    return msg;
}

std::optional<std::uint64_t> ItemTime(const qv::MessageRecord& msg) {
    const std::uint8_t* p = msg.pEnvelope ? msg.pEnvelope->pDeliveryTime : nullptr;
    if (!p) p = msg.pCreationTime;
    if (!p) return std::nullopt;
    return wr::ReadFileTime(p);
}

namespace {

// Whether the item's class is cls or one below it ("cls.*"), in any case of the letters,
// as message classes compare. cls is given in lower case.
bool IsOfClass(qv::PstClass& engine, const qv::MessageRecord& msg, std::u16string_view cls) {
    if (!msg.pMessageClass) return false;
    const std::u16string text = engine.RecordText(msg.pMessageClass);
    if (text.size() < cls.size() || (text.size() > cls.size() && text[cls.size()] != u'.')) return false;
    for (std::size_t i = 0; i < cls.size(); ++i) {
        const char16_t c = text[i] >= u'A' && text[i] <= u'Z' ? static_cast<char16_t>(text[i] + 0x20) : text[i];
        if (c != cls[i]) return false;
    }
    return true;
}

// Whether the item has what a card or an event leaves out: attachments, or a subnode
// tree that may hold a recipient table (an item read by its node; a carved one has none).
bool HasPartsBesideFields(qv::PstClass& engine, const qv::MessageRecord& msg, std::uint64_t nid) {
    if (msg.pAttachments) return true;
    if (nid == 0) return false;
    BlockRecord* pSub = engine.FindSubnodeBlock(nid);
    std::free(pSub);
    return pSub != nullptr;
}

}  // namespace

bool IsSystemItem(qv::PstClass& engine, const qv::MessageRecord& msg) {
    return IsOfClass(engine, msg, u"ipm.configuration");
}

bool IsMailWithoutBody(qv::PstClass& engine, const qv::MessageRecord& msg) {
    if (msg.nItemType == ITEM_TYPE_CONTACT || msg.nItemType == ITEM_TYPE_APPOINTMENT ||
        IsOfClass(engine, msg, u"ipm.distlist"))
        return false;
    const MessageEnvelope* env = msg.pEnvelope;
    if (!env) return true;
    // A body left in the file starts with a character (qv::PstClass::m_bLeaveLargeBodies);
    // a compressed RTF left there is never empty.
    if (env->llPlainBodyBid || env->llHtmlBodyBid || env->llRtfCompressedBid) return false;
    // The copies end in zero bytes: an empty text starts with its terminator.
    const std::uint8_t* plain = env->pPlainBody;
    if (plain && env->llPlainBodySize > 0 &&
        (plain[0] != 0 || (!engine.HasAnsiText() && env->llPlainBodySize > 1 && plain[1] != 0)))
        return false;
    if (env->pHtmlBody && env->llHtmlBodySize > 0 && env->pHtmlBody[0] != 0) return false;
    return !(env->pRtfCompressed && env->llRtfCompressedSize > 0);
}

std::string SenderAddress(qv::PstClass& engine, const qv::MessageRecord& msg) {
    const MessageEnvelope* env = msg.pEnvelope;
    if (!env) return {};
    // The address the message's From field names (an Exchange sender's SMTP address, not
    // its X.500 one), without the blanks around it.
    const std::string s = text::ToUtf8(wr::SenderAddress(engine, *env));
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool EncodedItem::WriteTo(const std::function<bool(std::string_view)>& fnWrite) const {
    if (pMsg) return pMsg->WriteTo(fnWrite);
    if (pEml) return pEml->WriteTo(fnWrite);
    if (pCard) return pCard->WriteTo(fnWrite);
    return fnWrite(bytes);
}

namespace {

// For a while, the item's large bodies that its read left in the file are none of its own:
// a pass that has no use for them neither reads them nor holds them.
class HiddenLeftBodies {
public:
    explicit HiddenLeftBodies(qv::MessageRecord& msg) : m_pEnv(msg.pEnvelope) {
        if (!m_pEnv) return;
        m_plainBid = std::exchange(m_pEnv->llPlainBodyBid, 0);
        m_htmlBid = std::exchange(m_pEnv->llHtmlBodyBid, 0);
        m_rtfBid = std::exchange(m_pEnv->llRtfCompressedBid, 0);
    }
    ~HiddenLeftBodies() {
        if (!m_pEnv) return;
        m_pEnv->llPlainBodyBid = m_plainBid;
        m_pEnv->llHtmlBodyBid = m_htmlBid;
        m_pEnv->llRtfCompressedBid = m_rtfBid;
    }
    HiddenLeftBodies(const HiddenLeftBodies&) = delete;
    HiddenLeftBodies& operator=(const HiddenLeftBodies&) = delete;

private:
    MessageEnvelope* m_pEnv;
    std::uint64_t m_plainBid = 0;
    std::uint64_t m_htmlBid = 0;
    std::uint64_t m_rtfBid = 0;
};

}  // namespace

std::optional<EncodedItem> EncodeItem(qv::PstClass& engine, qv::MessageRecord& msg, std::uint64_t nid,
                                      Format format, bool bAllAsEml, std::uint32_t nSeed,
                                      std::u16string* pReason, NotSaved* pWhy) {
    ScopedMimeBoundarySeed boundaries(nSeed);
    EncodedItem out;
    const bool bCard = format == Format::Eml && !bAllAsEml && msg.nItemType == ITEM_TYPE_CONTACT && msg.pContact;
    const bool bEvent = format == Format::Eml && !bAllAsEml && msg.nItemType == ITEM_TYPE_APPOINTMENT &&
                        wr::HasCalendarStart(msg);
    try {
        // The .eml text and .msg of any item, a .vcf's note and an .ics's description (and
        // the card or event an .eml of a contact or an event carries) write a body from the
        // file in pieces.
        if (!BodiesStream(format)) engine.HoldLeftBodies(&msg);
        if (bCard) {
            out.pCard = wr::ComposeVCard(engine, msg, true);
            out.ext = ".vcf";
        } else if (bEvent) {
            out.pCard = wr::ComposeICalendar(engine, msg, true);
            out.ext = ".ics";
        } else if (format == Format::Msg) {
            out.pMsg = msg::BuildMsgFile(engine, msg, nid);
            out.ext = ".msg";
        } else {
            out.pEml = wr::ComposeEmlMessage(engine, msg, nid);
            out.ext = ".eml";
        }
        // A card or an event leaves out the recipient table and the attachments that the
        // other forms write, and so would name none of their damage: they are read as the
        // .eml writes them, so that an item names the same damaged parts in every form.
        // The message goes nowhere, piece by piece: its attachments are never held whole,
        // and its bodies, no part of what it names, are not read from the file.
        if (out.pCard && HasPartsBesideFields(engine, msg, nid)) {
            const HiddenLeftBodies hidden(msg);
            if (const std::unique_ptr<wr::CEmlMessage> eml = wr::ComposeEmlMessage(engine, msg, nid))
                (void)eml->WriteTo([](std::string_view) { return true; });
        }
    } catch (const FileError&) {
        // Its data could not be read after all (the writers read attachments and subnodes).
        *pWhy = NotSaved::NoReadableData;
        *pReason = u"no readable data";
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        out.pCard.reset();
    }
    // Every form writes an item with any readable data, headers and body or not: a
    // builder gives nothing only when memory ran out (or past a form's size limit).
    if (out.pMsg || out.pEml) return out;
    if (!out.pCard || out.pCard->head.empty()) {
        *pWhy = NotSaved::NoMemory;
        *pReason = u"not enough memory";
        return std::nullopt;
    }
    // A card held whole is its bytes, as ever.
    if (!out.pCard->left) {
        out.bytes = std::move(out.pCard->head);
        out.pCard.reset();
    }
    return out;
}

}  // namespace qv::save
