#include "writers/msg/msg_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "items/message_record.h"
#include "items/multi_value.h"
#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/recipient_table.h"
#include "reader/ndb/data_tree_size.h"
#include "writers/eml_text.h"
#include "writers/embedded_item.h"
#include "writers/msg/cfb_writer.h"
#include "writers/msg/msg_left_body.h"
#include "writers/msg/msg_props.h"
#include "writers/recipients_text.h"
#include "writers/writer_util.h"

namespace qv::msg {
namespace {

// The message object's class id: CLSID_MailMessage {00020D0B-0000-0000-C000-000000000046}.
constexpr std::array<std::uint8_t, 16> kClsidMessage = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr int kMaxDepth = 8;
constexpr std::uint32_t kStoreUnicodeOk = 0x00040000;

using wr::Utf16Text;

constexpr std::int32_t kFirstNamedId = 0x8000;

// An attachment's data is read as the file is written from this size on (smaller streams
// live in the compound file's mini stream, made before anything is written) up to the
// size past which the data held whole is not taken either (CollectAttachmentBytes).
constexpr std::uint64_t kMinStreamed = 4096;
constexpr std::uint64_t kMaxStreamed = 1ULL << 30;

std::string Bytes(const std::uint8_t* p, std::uint64_t cb) {
    if (!p || cb == 0) return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(cb));
}

std::string Hex8(const char* pszPrefix, std::uint32_t n) {
    char name[48];
    std::snprintf(name, sizeof name, "%s%08X", pszPrefix, static_cast<unsigned>(n));
    return name;
}

std::vector<MsgRecipient> RecipientsOf(PstClass& e, const MessageRecord& msg,
                                       const std::optional<std::vector<RecipientRow>>& rows);

// A recipient stored with an address as its display name and no address of its own (older
// files list "nobody@example.com" so, display lists "Ann Lee (a@b.c)"): that address is its
// SMTP address, so a mail program can write to it, and the rest its name. A name that
// holds no address stays a name alone.
void TakeAddressFromName(MsgRecipient& r) {
    if (!r.strAddress.empty() || !r.strSmtpAddress.empty()) return;
    if (!r.strAddressType.empty() && r.strAddressType != u"SMTP") return;  // another kind of address
    // Shown in quotes ('a@b.c') where it was typed and never resolved: the address without them.
    std::optional<eml::NameAndAddress> inName = eml::AddressInName(r.strName);
    if (!inName) return;
    r.strAddressType = u"SMTP";
    r.strAddress = r.strSmtpAddress = inName->address;
    r.strName = inName->name.empty() ? std::move(inName->address) : std::move(inName->name);
}

class CMsgBuilder {
public:
    // held: the attachments whose data is held whole even where their data trees declare
    // its size (it came out other than declared once); bNestedHeld: so is every embedded
    // item's, with its bodies.
    CMsgBuilder(PstClass& e, std::set<const AttachmentRecord*> held, bool bNestedHeld)
        : m_e(e), m_held(std::move(held)), m_bNestedHeld(bNestedHeld) {}
    std::unique_ptr<MsgFile> Build(MessageRecord& msg, std::uint64_t nid);

private:
    // A message object into storage: its properties, recipients and attachments.
    // pSubnodes: the item's own subnode list, for its embedded items.
    void FillMessage(CfbStorage& st, MessageRecord& msg, const std::vector<MsgRecipient>& recipients,
                     SubnodeEntry* pSubnodes, bool bTop, int depth);
    void AddEnvelope(CPropBag& bag, const MessageRecord& msg);
    void AddContact(CPropBag& bag, const MessageRecord& msg, const ContactRecord& c);
    void AddDistList(CPropBag& bag, const MessageRecord& msg);
    void AddCalendar(CPropBag& bag, const MessageRecord& msg, const CalendarRecord& c);
    void AddAttachment(CfbStorage& st, AttachmentRecord& a, std::uint32_t n, SubnodeEntry* pSubnodes, int depth);
    // pHolder: the item's attachment that holds the embedded item a belongs to (null for
    // the item's own attachments), named damaged when a's blocks are.
    bool AddDataSource(CPropBag& bag, AttachmentRecord& a, AttachmentRecord* pHolder);
    void TakeLeftBodies(MessageRecord& msg);
    void Text(CPropBag& bag, std::uint16_t id, const std::uint8_t* p) {
        if (p) bag.Text(id, m_e.RecordText(p));
    }
    void Time(CPropBag& bag, std::uint16_t id, const std::uint8_t* p) {
        if (p) bag.Time(id, wr::ReadFileTime(p));
    }
    // The id of the named property (set, lid) for a field of the item, when the field
    // holds that name: the file's map gave the property that filled it that very LID, and
    // the item is of a kind the set belongs to. None otherwise: a value is never written
    // under a name it does not hold.
    std::optional<std::uint16_t> NamedId(const MessageRecord& msg, const void* pField, const Guid& set,
                                         std::uint32_t lid) {
        const FieldSource* s = FieldSourceOf(msg, pField);
        if (!s || !s->bNamed || static_cast<std::uint32_t>(s->nId) != lid || !SetFits(msg, set)) return std::nullopt;
        return m_names.IdOf(set, lid);
    }
    // A text field under its name; one that a tagged property filled (a mail's 0x3003, say)
    // is kept under that tag instead.
    void NamedText(CPropBag& bag, const MessageRecord& msg, const Guid& set, std::uint32_t lid,
                   const std::uint8_t* const& field) {
        if (!field) return;
        if (auto id = NamedId(msg, &field, set, lid)) {
            bag.Text(*id, m_e.RecordText(field));
        } else if (const FieldSource* s = FieldSourceOf(msg, &field); s && s->nId > 0 && s->nId < kFirstNamedId) {
            const auto tag = static_cast<std::uint16_t>(s->nId);
            if (!bag.Has(tag)) bag.Text(tag, m_e.RecordText(field));
        }
    }
    void NamedTime(CPropBag& bag, const MessageRecord& msg, const Guid& set, std::uint32_t lid,
                   const std::uint8_t* const& field) {
        if (!field) return;
        if (auto id = NamedId(msg, &field, set, lid)) bag.Time(*id, wr::ReadFileTime(field));
    }
    // Whether the item is of a kind that the property set's names belong to: the address
    // set to contacts and distribution lists, the appointment set to appointments, meeting
    // messages and a recurring appointment's exceptions.
    bool SetFits(const MessageRecord& msg, const Guid& set) {
        if (!msg.pMessageClass) return false;
        if (set == kPsetidAddress) return IsClass(msg, "IPM.Contact") || IsClass(msg, "IPM.DistList");
        if (set == kPsetidAppointment)
            return IsClass(msg, "IPM.Appointment") || IsClass(msg, "IPM.Schedule.Meeting") ||
                   m_e.CompareNoCase("IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", msg.pMessageClass) == 0;
        return false;
    }
    // The class itself or one of its sub-classes ("IPM.Schedule.Meeting.Request").
    bool IsClass(const MessageRecord& msg, const std::string& cls) {
        const std::string dotted = cls + ".";
        return m_e.CompareNoCase(cls.c_str(), msg.pMessageClass) == 0 ||
               m_e.CompareNoCaseN(dotted.c_str(), msg.pMessageClass, static_cast<int>(dotted.size())) == 0;
    }

    PstClass& m_e;
    CNameMap m_names;
    std::set<const AttachmentRecord*> m_held;
    std::vector<std::pair<const CfbSource*, const AttachmentRecord*>> m_streamed;
    // The item's left bodies as sources, for its envelope (TakeLeftBodies).
    std::optional<CfbSource> m_plainSource, m_htmlSource, m_rtfSource;
    std::vector<const CfbSource*> m_bodies;
    bool m_bNestedHeld;
    // The item's attachment whose embedded item is being filled (null at the top).
    AttachmentRecord* m_pHolder = nullptr;
    std::vector<const CfbSource*> m_nested;
    std::vector<std::unique_ptr<wr::CEmbeddedItem, MsgFile::EmbeddedItemFree>> m_items;
};

std::unique_ptr<MsgFile> CMsgBuilder::Build(MessageRecord& msg, std::uint64_t nid) {
    SubnodeEntry* pSubnodes = nullptr;
    if (nid != 0)
        if (BlockRecord* pBlock = m_e.FindSubnodeBlock(nid)) {
            pSubnodes = m_e.ReadSubnodeTree(pBlock, nullptr);
            std::free(pBlock);
        }
    struct SubnodeGuard {
        PstClass& e;
        SubnodeEntry* p;
        ~SubnodeGuard() { e.FreeSubnodeList(p); }
    } guard{m_e, pSubnodes};
    auto pRoot = std::make_unique<CfbStorage>();
    CfbStorage& root = *pRoot;
    root.clsid = kClsidMessage;
    // An ANSI item's 8-bit texts, its recipients' among them, are in its own code page.
    const text::ItemCodePageScope codePage(msg.nTextCodePage);
    // The recipient table is a subnode of the tree just read: reading the tree again for it
    // would double the reads of an item with many attachments.
    std::optional<std::vector<RecipientRow>> rows;
    if (pSubnodes) rows = ReadRecipients(m_e, pSubnodes, &msg);
    FillMessage(root, msg, RecipientsOf(m_e, msg, rows), pSubnodes, true, 0);
    root.storages["__nameid_version1.0"] = m_names.Storage();
    std::optional<CfbFile> file = CfbFile::Lay(root);
    if (!file) return nullptr;
    MsgFile::Origin origin{&m_e,           &msg,
                           nid,            std::move(m_held),
                           std::move(m_streamed), std::move(m_bodies),
                           std::move(m_nested),   std::move(m_items),
                           m_bNestedHeld};
    return std::make_unique<MsgFile>(std::move(pRoot), std::move(*file), std::move(origin));
}

void CMsgBuilder::FillMessage(CfbStorage& st, MessageRecord& msg, const std::vector<MsgRecipient>& recipients,
                              SubnodeEntry* pSubnodes, bool bTop, int depth) {
    CPropBag bag;
    Text(bag, 0x001A, msg.pMessageClass);
    if (!bag.Has(0x001A)) bag.Text(0x001A, u"IPM.Note");
    Time(bag, 0x3007, msg.pCreationTime);
    Time(bag, 0x3008, msg.pLastModificationTime);
    // An embedded item's bodies are left in the file only where it was opened to leave them.
    TakeLeftBodies(msg);
    if (msg.pEnvelope) AddEnvelope(bag, msg);
    m_plainSource.reset();
    m_htmlSource.reset();
    m_rtfSource.reset();
    if (msg.pContact) AddContact(bag, msg, *msg.pContact);
    AddDistList(bag, msg);
    if (msg.pCalendar) AddCalendar(bag, msg, *msg.pCalendar);
    if (bTop) bag.Int32(0x340D, static_cast<std::int32_t>(kStoreUnicodeOk));

    std::uint32_t nRecipients = 0;
    for (MsgRecipient r : recipients) {
        TakeAddressFromName(r);
        CPropBag rb;
        rb.Int32(0x3000, static_cast<std::int32_t>(nRecipients));
        rb.Int32(0x0C15, r.nKind);
        if (!r.strName.empty()) {
            rb.Text(0x3001, r.strName);
            rb.Text(0x5FF6, r.strName);
        }
        if (!r.strAddressType.empty()) rb.Text(0x3002, r.strAddressType);
        if (!r.strAddress.empty()) rb.Text(0x3003, r.strAddress);
        if (!r.strSmtpAddress.empty()) rb.Text(0x39FE, r.strSmtpAddress);
        CfbStorage& rs = st.storages[Hex8("__recip_version1.0_#", nRecipients)];
        std::move(rb).WriteInto(rs, std::string(8, '\0'));
        ++nRecipients;
    }
    std::uint32_t nAttachments = 0;
    for (AttachmentRecord* a = msg.pAttachments; a; a = a->pNext)
        AddAttachment(st, *a, nAttachments++, pSubnodes, depth);

    // Header: 8 reserved bytes, next recipient and attachment ids, their counts; the top
    // message has 8 more reserved bytes.
    std::string header(8, '\0');
    PutLe32(header, nRecipients);
    PutLe32(header, nAttachments);
    PutLe32(header, nRecipients);
    PutLe32(header, nAttachments);
    if (bTop) header.append(8, '\0');
    std::move(bag).WriteInto(st, std::move(header));
    for (const char* name : {"__substg1.0_1000001F", "__substg1.0_10130102", "__substg1.0_10090102"})
        if (auto it = st.sources.find(name); it != st.sources.end()) (bTop ? m_bodies : m_nested).push_back(&it->second);
}

// The item's left bodies as sources, each laid out by the size a first read through its
// blocks gives; both held in the record (as any other form reads them) where either
// cannot be a source.
void CMsgBuilder::TakeLeftBodies(MessageRecord& msg) {
    MessageEnvelope* env = msg.pEnvelope;
    if (!env) return;
    // The compressed RTF goes as it is stored, its size known.
    if (!env->pRtfCompressed && env->llRtfCompressedBid != 0)
        m_rtfSource = LeftValueStream(m_e, env->llRtfCompressedBid, env->llRtfCompressedSize);
    const bool bPlainLeft = !env->pPlainBody && env->llPlainBodyBid != 0;
    const bool bHtmlLeft = !env->pHtmlBody && env->llHtmlBodyBid != 0;
    if (!bPlainLeft && !bHtmlLeft) return;
    if (bPlainLeft) {
        const LeftBodyForm form = m_e.HasAnsiText()
                                      ? LeftBodyForm{LeftBodyForm::Kind::AnsiText, text::TextCodePage()}
                                      : LeftBodyForm{LeftBodyForm::Kind::Utf16Text, 0};
        m_plainSource = LeftBodyStream(m_e, env->llPlainBodyBid, env->llPlainBodySize, form);
    }
    if (bHtmlLeft && (!bPlainLeft || m_plainSource))
        m_htmlSource = LeftBodyStream(m_e, env->llHtmlBodyBid, env->llHtmlBodySize, {LeftBodyForm::Kind::Bytes, 0});
    if ((bPlainLeft && !m_plainSource) || (bHtmlLeft && !m_htmlSource)) {
        m_plainSource.reset();
        m_htmlSource.reset();
        m_e.HoldLeftBodies(&msg, PstClass::LeftKinds::Texts);
    }
}

void CMsgBuilder::AddEnvelope(CPropBag& bag, const MessageRecord& msg) {
    const MessageEnvelope& env = *msg.pEnvelope;
    if (env.pSubject)
        Text(bag, 0x0037, env.pSubject->pText);
    else
        Text(bag, 0x0037, env.pConversationTopic);
    Text(bag, 0x0070, env.pConversationTopic);
    if (env.pPlainBody)
        Text(bag, 0x1000, env.pPlainBody);
    else if (m_plainSource)
        bag.Text(0x1000, std::move(*m_plainSource));
    if (env.pHtmlBody && env.llHtmlBodySize) {
        const auto* psz = reinterpret_cast<const char*>(env.pHtmlBody);
        bag.Binary(0x1013, std::string(psz, strnlen(psz, static_cast<std::size_t>(env.llHtmlBodySize))));
    } else if (m_htmlSource) {
        bag.Binary(0x1013, std::move(*m_htmlSource));
    }
    if (env.nInternetCodepage) bag.Int32(0x3FDE, static_cast<std::int32_t>(env.nInternetCodepage));
    if (env.pRtfCompressed && env.llRtfCompressedSize)
        bag.Binary(0x1009, Bytes(env.pRtfCompressed, env.llRtfCompressedSize));
    else if (m_rtfSource)
        bag.Binary(0x1009, std::move(*m_rtfSource));
    Text(bag, 0x0042, env.pSentRepresentingName);
    Text(bag, 0x0C1A, env.pSentRepresentingName);
    Text(bag, 0x0064, env.pSentRepresentingAddressType);
    Text(bag, 0x0065, env.pSentRepresentingEmailAddress);
    Text(bag, 0x0C1E, env.pSenderAddressType);
    Text(bag, 0x0C1F, env.pSenderEmailAddress);
    // The SMTP forms of an Exchange sender's X.500 addresses: what a reply is sent to.
    Text(bag, 0x5D01, env.pSenderSmtpAddress);
    Text(bag, 0x5D02, env.pSentRepresentingSmtpAddress);
    Text(bag, 0x0E04, env.pDisplayTo);
    Text(bag, 0x0E03, env.pDisplayCc);
    Text(bag, 0x0E02, env.pDisplayBcc);
    Text(bag, 0x1035, env.pInternetMessageId);
    Text(bag, 0x1042, env.pInReplyToId);
    Text(bag, 0x007D, env.pTransportHeaders);
    Time(bag, 0x0E06, env.pDeliveryTime);
    Time(bag, 0x0039, env.pClientSubmitTime);
    bag.Int32(0x0E07, static_cast<std::int32_t>(env.nMessageFlags));
    if (env.bHasImportance) bag.Int32(0x0017, static_cast<std::int32_t>(env.nImportance));
    bag.Int32(0x0036, static_cast<std::int32_t>(env.nSensitivity));
}

// Every contact field the vCard writer reads, so the .msg of a contact keeps what its card
// shows: the tagged ones by their own ids, the rest as named properties of the address set.
struct ContactTag {
    std::uint16_t id;
    std::uint8_t* ContactRecord::*field;
};
constexpr ContactTag kContactTexts[] = {
    {0x3A06, &ContactRecord::pGivenName},         {0x3A11, &ContactRecord::pSurname},
    {0x3A44, &ContactRecord::pMiddleName},        {0x3A45, &ContactRecord::pDisplayNamePrefix},
    {0x3A05, &ContactRecord::pGeneration},        {0x3A4F, &ContactRecord::pNickname},
    {0x3A17, &ContactRecord::pTitle},             {0x3A46, &ContactRecord::pProfession},
    {0x3A16, &ContactRecord::pCompanyName},       {0x3A18, &ContactRecord::pDepartmentName},
    {0x3A19, &ContactRecord::pOfficeLocation},    {0x3A51, &ContactRecord::pBusinessHomePage},
    {0x3A30, &ContactRecord::pAssistant},         {0x3A4E, &ContactRecord::pManagerName},
    {0x3A48, &ContactRecord::pSpouseName},
    {0x3A5E, &ContactRecord::pHomePostOfficeBox}, {0x3A5D, &ContactRecord::pHomeStreet},
    {0x3A59, &ContactRecord::pHomeCity},          {0x3A5C, &ContactRecord::pHomeState},
    {0x3A5B, &ContactRecord::pHomePostalCode},    {0x3A5A, &ContactRecord::pHomeCountry},
    {0x3A2B, &ContactRecord::pBusinessPostOfficeBox}, {0x3A29, &ContactRecord::pBusinessStreet},
    {0x3A27, &ContactRecord::pBusinessCity},      {0x3A28, &ContactRecord::pBusinessState},
    {0x3A2A, &ContactRecord::pBusinessPostalCode}, {0x3A26, &ContactRecord::pBusinessCountry},
    {0x3A64, &ContactRecord::pOtherPostOfficeBox}, {0x3A63, &ContactRecord::pOtherStreet},
    {0x3A5F, &ContactRecord::pOtherCity},         {0x3A62, &ContactRecord::pOtherState},
    {0x3A61, &ContactRecord::pOtherPostalCode},   {0x3A60, &ContactRecord::pOtherCountry},
    {0x3A24, &ContactRecord::pBusinessFax},       {0x3A08, &ContactRecord::pBusinessPhone},
    {0x3A1B, &ContactRecord::pBusinessPhone2},    {0x3A1E, &ContactRecord::pCarPhone},
    {0x3A25, &ContactRecord::pHomeFax},           {0x3A09, &ContactRecord::pHomePhone},
    {0x3A2F, &ContactRecord::pHomePhone2},        {0x3A2D, &ContactRecord::pIsdnNumber},
    {0x3A1C, &ContactRecord::pMobilePhone},       {0x3A1F, &ContactRecord::pOtherPhone},
    {0x3A21, &ContactRecord::pPagerPhone},        {0x3A23, &ContactRecord::pPrimaryFax},
    {0x3A1A, &ContactRecord::pPrimaryPhone},      {0x3A1D, &ContactRecord::pRadioPhone},
    {0x3A2C, &ContactRecord::pTelexNumber},       {0x3A4B, &ContactRecord::pTtyTddPhone},
    {0x3A02, &ContactRecord::pCallbackPhone},     {0x3A57, &ContactRecord::pCompanyMainPhone},
    {0x3A2E, &ContactRecord::pAssistantPhone},
};
constexpr ContactTag kContactTimes[] = {
    {0x3A42, &ContactRecord::pBirthday},
    {0x3A41, &ContactRecord::pWeddingAnniversary},
};
// LIDs of the address set.
constexpr ContactTag kContactNamedTexts[] = {
    {0x8005, &ContactRecord::pFileUnder},
    {0x801A, &ContactRecord::pHomeAddress},       {0x801B, &ContactRecord::pWorkAddress},
    {0x801C, &ContactRecord::pOtherAddress},
    {0x8080, &ContactRecord::pEmail1DisplayName}, {0x8082, &ContactRecord::pEmail1AddressType},
    {0x8083, &ContactRecord::pEmail1Address},     {0x8084, &ContactRecord::pEmail1OriginalDisplayName},
    {0x8090, &ContactRecord::pEmail2DisplayName}, {0x8092, &ContactRecord::pEmail2AddressType},
    {0x8093, &ContactRecord::pEmail2Address},     {0x8094, &ContactRecord::pEmail2OriginalDisplayName},
    {0x80A0, &ContactRecord::pEmail3DisplayName}, {0x80A2, &ContactRecord::pEmail3AddressType},
    {0x80A3, &ContactRecord::pEmail3Address},     {0x80A4, &ContactRecord::pEmail3OriginalDisplayName},
    {0x8011, &ContactRecord::pAltEmailAddress},
    {0x8062, &ContactRecord::pImAddress},         {0x80D8, &ContactRecord::pFreeBusyLocation},
    {0x8053, &ContactRecord::pDistListName},
};
constexpr ContactTag kContactNamedTimes[] = {
    {0x80DE, &ContactRecord::pBirthdayLocal},
    {0x80DF, &ContactRecord::pWeddingAnniversaryLocal},
};

void CMsgBuilder::AddContact(CPropBag& bag, const MessageRecord& msg, const ContactRecord& c) {
    for (const ContactTag& t : kContactTexts) Text(bag, t.id, c.*t.field);
    for (const ContactTag& t : kContactTimes) Time(bag, t.id, c.*t.field);
    for (const ContactTag& t : kContactNamedTexts) NamedText(bag, msg, kPsetidAddress, t.id, c.*t.field);
    for (const ContactTag& t : kContactNamedTimes) NamedTime(bag, msg, kPsetidAddress, t.id, c.*t.field);
}

// A distribution list's members as the item stores them: the one-off entries of every
// member and the members' entry ids, each a multi-valued binary, and the checksum that
// goes with them.
void CMsgBuilder::AddDistList(CPropBag& bag, const MessageRecord& msg) {
    struct List {
        std::uint32_t lid;
        std::uint8_t* const& field;
        std::uint64_t cb;
    };
    const List kLists[] = {
        {0x8054, msg.pDistListOneOffMembers, msg.llDistListOneOffMembersSize},
        {0x8055, msg.pDistListMemberIds, msg.llDistListMemberIdsSize},
    };
    bool bAny = false;
    for (const List& list : kLists) {
        if (!list.field) continue;
        const auto id = NamedId(msg, &list.field, kPsetidAddress, list.lid);
        if (!id) continue;
        std::vector<std::string> items;
        for (const std::span<const std::uint8_t> item : MultiValueItems(list.field, static_cast<std::size_t>(list.cb)))
            items.emplace_back(reinterpret_cast<const char*>(item.data()), item.size());
        if (items.empty()) continue;
        bag.MultipleBinary(*id, std::move(items));
        bAny = true;
    }
    if (bAny && msg.pContact && msg.pContact->nDistListChecksum)
        if (auto id = NamedId(msg, &msg.pContact->nDistListChecksum, kPsetidAddress, 0x804C))
            bag.Int32(*id, static_cast<std::int32_t>(msg.pContact->nDistListChecksum));
}

void CMsgBuilder::AddCalendar(CPropBag& bag, const MessageRecord& msg, const CalendarRecord& c) {
    // The start and end stand under their tags as well, as the named ones have them.
    constexpr struct {
        std::uint32_t lid;
        std::uint16_t tag;
        std::uint8_t* CalendarRecord::*field;
    } kTimes[] = {{0x820D, 0x0060, &CalendarRecord::pAppointmentStart},
                  {0x820E, 0x0061, &CalendarRecord::pAppointmentEnd}};
    for (const auto& t : kTimes) {
        const std::uint8_t* p = c.*t.field;
        if (!p) continue;
        const auto id = NamedId(msg, &(c.*t.field), kPsetidAppointment, t.lid);
        if (!id) continue;
        bag.Time(*id, wr::ReadFileTime(p));
        Time(bag, t.tag, p);
    }
    NamedText(bag, msg, kPsetidAppointment, 0x8208, c.pLocation);
    if (c.bBusyStatusSet)
        if (auto id = NamedId(msg, &c.nBusyStatus, kPsetidAppointment, 0x8205))
            bag.Int32(*id, static_cast<std::int32_t>(c.nBusyStatus));
}

void CMsgBuilder::AddAttachment(CfbStorage& st, AttachmentRecord& a, std::uint32_t n, SubnodeEntry* pSubnodes,
                                int depth) {
    CfbStorage& as = st.storages[Hex8("__attach_version1.0_#", n)];
    CPropBag bag;
    bag.Int32(0x0E21, static_cast<std::int32_t>(n));
    bag.Int32(0x3705, static_cast<std::int32_t>(a.nAttachMethod ? a.nAttachMethod : 1));
    if (a.pLongFileName) bag.Text(0x3707, Utf16Text(a.pLongFileName));
    if (a.pFileName) bag.Text(0x3704, Utf16Text(a.pFileName));
    if (a.pLongFileName || a.pFileName) bag.Text(0x3001, Utf16Text(a.pLongFileName ? a.pLongFileName : a.pFileName));
    if (a.pMimeTag) bag.Text(0x370E, Utf16Text(a.pMimeTag));
    if (a.pContentId) bag.Text(0x3712, Utf16Text(a.pContentId));
    bag.Int32(0x370B, static_cast<std::int32_t>(a.nRenderingPosition));
    if (a.bHidden) bag.Bool(0x7FFE, true);
    bool bStreamed = false;
    if (a.nAttachMethod == 5) {
        std::unique_ptr<wr::CEmbeddedItem> item;
        if (depth + 1 < kMaxDepth) item = wr::OpenEmbeddedItem(m_e, a, pSubnodes, !m_bNestedHeld);
        if (item && item->Message()) {
            // Its own code page, else the one of the item that holds it.
            const text::ItemCodePageScope codePage(item->Message()->nTextCodePage);
            CfbStorage& sub = as.storages["__substg1.0_3701000D"];
            std::optional<std::vector<RecipientRow>> rows;
            if (item->Subnodes()) rows = ReadRecipients(m_e, item->Subnodes(), item->Message());
            AttachmentRecord* const pHolder = m_pHolder;
            if (depth == 0) m_pHolder = &a;
            FillMessage(sub, *item->Message(), RecipientsOf(m_e, *item->Message(), rows), item->Subnodes(), false,
                        depth + 1);
            m_pHolder = pHolder;
            bag.Object(0x3701);
        }
        if (item) {
            // Its record stays for the sources that read from it; what the file's write
            // reads of it is named by those sources.
            item->Close();
            m_items.emplace_back(item.release());
        }
    } else if ((depth == 0 || !m_bNestedHeld) && AddDataSource(bag, a, depth == 0 ? nullptr : m_pHolder)) {
        // Read as the file is written.
        bStreamed = true;
    } else {
        wr::AttachmentBytes bytes = wr::CollectAttachmentBytes(m_e, a);
        if (bytes.status == wr::AttachmentBytes::Status::Ok) bag.Binary(0x3701, std::move(bytes.data));
    }
    std::move(bag).WriteInto(as, std::string(8, '\0'));
    if (bStreamed) {
        const CfbSource* pSource = &as.sources.at("__substg1.0_37010102");
        if (depth == 0)
            m_streamed.emplace_back(pSource, &a);
        else
            m_nested.push_back(pSource);
    }
}

// The data as a source read from the blocks while the file is written, laid out by the size
// its data tree declares; false (nothing added) where none is declared. Where the blocks
// bring other than that, the write fails and MsgFile::Relay holds this data as
// CollectAttachmentBytes reads it.
bool CMsgBuilder::AddDataSource(CPropBag& bag, AttachmentRecord& a, AttachmentRecord* pHolder) {
    if (a.pData || a.llDataBid == ~std::uint64_t{0} || m_held.count(&a)) return false;
    const std::optional<std::uint64_t> cbDeclared = DeclaredDataTreeSize(m_e, a.llDataBid, kMaxStreamed);
    if (!cbDeclared || *cbDeclared < kMinStreamed) return false;
    PstClass& e = m_e;
    const std::uint64_t cb = *cbDeclared;
    bag.Binary(0x3701, CfbSource{cb, [&e, &a, cb, pHolder](const std::function<bool(std::string_view)>& fnPiece) {
                                     const wr::AttachmentRead r = wr::ReadAttachmentData(e, a, kMaxStreamed, fnPiece);
                                     if (r.bReadFailed || r.bRefused) return false;
                                     // As the embedded item read whole names its holder.
                                     if (pHolder && a.bDamaged) pHolder->bDamaged = 1;
                                     if (r.nRead < 0 || r.bTooLarge || r.cb != cb) return false;
                                     a.llDataSize = r.cb;  // as the data held whole sets it
                                     return true;
                                 }});
    return true;
}

// The recipient table's rows; the display strings when the table cannot be read.
std::vector<MsgRecipient> RecipientsOf(PstClass& e, const MessageRecord& msg,
                                       const std::optional<std::vector<RecipientRow>>& rows) {
    if (!rows) return RecipientsFromDisplay(e, msg);
    std::vector<MsgRecipient> out;
    for (const RecipientRow& r : *rows)
        out.push_back({static_cast<std::int32_t>(r.kind), r.strName, r.strAddressType, r.strEmailAddress,
                       r.strSmtpAddress.empty() && r.strAddressType == u"SMTP" ? r.strEmailAddress : r.strSmtpAddress});
    return out;
}

// The entries of a display string as recipients: names, and addresses typed as names
// (which TakeAddressFromName makes addresses).
void SplitNames(const std::u16string& s, std::int32_t nKind, std::vector<MsgRecipient>& out) {
    for (std::u16string& entry : eml::SplitDisplayList(s)) out.push_back({nKind, std::move(entry), {}, {}, {}});
}

}  // namespace

std::vector<MsgRecipient> RecipientsFromDisplay(PstClass& e, const MessageRecord& msg) {
    std::vector<MsgRecipient> out;
    if (const MessageEnvelope* env = msg.pEnvelope) {
        if (env->pDisplayTo) SplitNames(e.RecordText(env->pDisplayTo), 1, out);
        if (env->pDisplayCc) SplitNames(e.RecordText(env->pDisplayCc), 2, out);
        if (env->pDisplayBcc) SplitNames(e.RecordText(env->pDisplayBcc), 3, out);
    }
    return out;
}

namespace {

// bHoldBodies: the item's left bodies are read whole into its record first.
std::unique_ptr<MsgFile> BuildHolding(PstClass& e, MessageRecord& msg, std::uint64_t nid,
                                      std::set<const AttachmentRecord*> held, bool bHoldBodies = false,
                                      bool bNestedHeld = false) {
    try {
        if (bHoldBodies) e.HoldLeftBodies(&msg);
        return CMsgBuilder(e, std::move(held), bNestedHeld).Build(msg, nid);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const FileError&) {
        return nullptr;
    }
}

}  // namespace

void MsgFile::EmbeddedItemFree::operator()(wr::CEmbeddedItem* p) const { delete p; }

bool MsgFile::WriteTo(const std::function<bool(std::string_view)>& fnWrite) const {
    m_pRelayFor = nullptr;
    m_bRelayBodies = false;
    m_bRelayNested = false;
    // A read that a stop cut short is no damage: the save drops the item as stopped.
    const StoppedReadWatch stopped(*m_origin.pEngine);
    if (m_file.WriteTo(fnWrite)) return true;
    const CfbSource* pFailed = m_file.FailedSource();
    if (!pFailed || stopped.Seen()) return false;
    for (const auto& [pSource, pAttachment] : m_origin.streamed)
        if (pSource == pFailed) m_pRelayFor = pAttachment;
    for (const CfbSource* pBody : m_origin.bodies)
        if (pBody == pFailed) m_bRelayBodies = true;
    for (const CfbSource* pNested : m_origin.nested)
        if (pNested == pFailed) m_bRelayNested = true;
    return false;
}

bool MsgFile::Relay() {
    if (!m_pRelayFor && !m_bRelayBodies && !m_bRelayNested) return false;
    std::set<const AttachmentRecord*> held = m_origin.held;
    if (m_pRelayFor) held.insert(m_pRelayFor);
    const bool bHoldBodies = m_bRelayBodies;
    const bool bNestedHeld = m_origin.bNestedHeld || m_bRelayNested;
    m_pRelayFor = nullptr;
    m_bRelayBodies = false;
    m_bRelayNested = false;
    std::unique_ptr<MsgFile> laid = BuildHolding(*m_origin.pEngine, *m_origin.pMsg, m_origin.nid, std::move(held),
                                                 bHoldBodies, bNestedHeld);
    if (!laid) return false;
    *this = std::move(*laid);
    return true;
}

std::optional<std::string> MsgFile::Bytes() {
    try {
        // Each new lay holds one more attachment, the bodies or the embedded items' values:
        // as many tries at most as there are sources.
        for (;;) {
            std::string out;
            out.reserve(static_cast<std::size_t>(Size()));
            if (WriteTo([&out](std::string_view piece) {
                    out.append(piece);
                    return true;
                }))
                return out;
            if (!Relay()) return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::unique_ptr<MsgFile> BuildMsgFile(PstClass& e, MessageRecord& msg, std::uint64_t nid) {
    return BuildHolding(e, msg, nid, {});
}

std::optional<std::string> BuildMsgBytes(PstClass& e, MessageRecord& msg, std::uint64_t nid) {
    const std::unique_ptr<MsgFile> file = BuildMsgFile(e, msg, nid);
    if (!file) return std::nullopt;
    return file->Bytes();
}

}  // namespace qv::msg
