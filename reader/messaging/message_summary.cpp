// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Message summaries: the eleven item-list fields of one message node.
#include "reader/messaging/message_summary.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <span>
#include <cstring>
#include <memory>
#include <new>

#include "platform/filetime.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/owned.h"
#include "reader/ltp/node_scan.h"
#include "reader/messaging/block_heap.h"
#include "reader/messaging/own_envelope.h"
#include "reader/messaging/sender_address.h"

namespace qv {
namespace {

constexpr std::uint64_t kNidAttachmentTable = 0x671;
constexpr int kNidTypeNormalMessage = 4;

enum : std::uint16_t {
    kPidImportance = 0x0017,
    kPidMessageClass = 0x001A,
    kPidSubject = 0x0037,
    kPidClientSubmitTime = 0x0039,
    kPidSentRepresentingName = 0x0042,
    kPidSentRepresentingEmailAddress = 0x0065,
    kPidSenderAddressType = 0x0C1E,
    kPidSenderEmailAddress = 0x0C1F,
    kPidDisplayTo = 0x0E04,
    kPidMessageDeliveryTime = 0x0E06,
    kPidMessageFlags = 0x0E07,
    kPidCreationTime = 0x3007,
    kPidLastModificationTime = 0x3008,
    kPidContentCount = 0x3602,
    kPidContentUnreadCount = 0x3603,
    kPidSubfolders = 0x360A,
    kPidInternetCodepage = 0x3FDE,
    kPidMessageCodepage = 0x3FFD,
    kPidSenderSmtpAddress = 0x5D01,
    kPidSentRepresentingSmtpAddress = 0x5D02,
};

constexpr std::uint16_t kPtLong = 0x0003;
constexpr std::uint16_t kPtUnicode = 0x001F;

bool IsInlineNumberType(std::uint16_t t) { return t == 0x0003 || t == 0x000B || t == 0x0002; }

// Types whose values the XBLOCK form resolves (everything that is not inline).
bool IsResolvedType(std::uint16_t t) {
    switch (t) {
    case 0x0005: case 0x000D: case 0x0014: case 0x001E: case 0x001F: case 0x0040:
    case 0x0048: case 0x0102: case 0x1003: case 0x1014: case 0x101E: case 0x101F:
    case 0x1102:
        return true;
    default:
        return false;
    }
}

// The text of a FILETIME written into out, whose buffer is kept (the summary's fields are
// reused from message to message).
void AssignSummaryTimeText(std::u16string& out, std::uint64_t ft) {
    // The limits of the Windows conversion: FILETIMEs with the top bit set and years
    // past 30827 do not convert.
    std::optional<std::tm> tm;
    if (ft <= 0x7FFFFFFFFFFFFFFFULL) tm = FileTimeToLocalTm(ft);
    if (!tm || tm->tm_year + 1900 > 30827) {
        out.assign(u"Invalid DateTime");
        return;
    }
    // Digits and separators only: each byte is its own character. Widened here, since
    // assigning narrow characters to the string would build a temporary string first.
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d T %H:%M:%S", &*tm);
    char16_t wide[64];
    for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<unsigned char>(buf[i]);
    out.assign(wide, n);
}

void AssignTimeText(std::u16string& out, std::span<const std::uint8_t> v) {
    if (v.size() < 8)
        out.assign(u"Invalid DateTime");
    else
        AssignSummaryTimeText(out, GetLe<std::uint64_t>(v.data()));
}

// Every field emptied, their buffers kept for the next message.
void ClearSummary(MessageSummary& s) {
    for (std::u16string* t : {&s.m_strTo, &s.m_strFrom, &s.m_strSubject, &s.m_strMessageClass,
                              &s.m_strImportance, &s.m_strCreationTime, &s.m_strModificationTime,
                              &s.m_strDeliveryTime, &s.m_strSubmitTime, &s.m_strFlags})
        t->clear();
    s.m_bHasAttachments = 0;
    s.m_bRebuilt = 0;
    s.m_bFolder = 0;
    s.m_bTreeLost = 0;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The summary walk over one heap, into a cleared summary. Answers false when the heap's
// structure is unusable. 8-bit texts are kept as bytes until the walk ends: the item's code
// page (0x3FFD, else 0x3FDE) lies after them in the heap, and only then is known which one
// decodes them. UTF-16 texts are decoded straight into their fields.
// The sender's address is shown by the rule of reader/messaging/sender_address.h, the
// sending user's (0x0C1F) in the role of the shown one. Its SMTP forms lie far down the
// heap (0x5D01, 0x5D02), so the walk goes on for them only when the type says Exchange:
// a property context is sorted by property id, and once a later id shows up what the
// rule needs is known.
bool FillSummary(MessageSummary& s, const PstClass& engine, const ScanHeap& heap,
                 const SubnodeReader& readSubnode, bool bOnlyResolvedTypes) {
    // Subject, sender address, To, class, the four times and what the sender's SMTP
    // address needs: once all nine have been taken the rest of the heap cannot change
    // the summary of a property context.
    enum { kSubject, kAddress, kTo, kClass, kSubmit, kDelivery, kCreation, kModified, kSmtp, kCount };
    bool taken[kCount] = {};
    auto allTaken = [&] {
        for (bool b : taken)
            if (!b) return false;
        return true;
    };
    // A text value as found: UTF-16 decoded at once into its field, 8-bit bytes up to
    // their first zero.
    struct Text {
        explicit Text(std::u16string* p) : pWide(p) {}
        std::u16string* pWide;
        bool bSet = false;
        std::string narrow;
        bool bNarrow = false;
    };
    std::u16string addressText, smtpText, otherSmtpText;
    Text subject{&s.m_strSubject}, fromName{&s.m_strFrom}, address{&addressText}, to{&s.m_strTo},
        messageClass{&s.m_strMessageClass}, smtp{&smtpText}, otherSmtp{&otherSmtpText};
    // The sent-representing address (0x0065), wanted only in the rare case that an
    // Exchange sender has no SMTP form of its own: its bytes are kept as found (a value
    // read from a subnode moves into otherHeld, where the next read cannot touch it) and
    // decoded only then.
    std::span<const std::uint8_t> otherRaw;
    std::uint16_t wOtherType = 0;
    bool bOtherSet = false;
    std::vector<std::uint8_t> otherHeld;
    bool bExchange = false;
    bool bNarrowSeen = false, bMessageCodePageSeen = false;
    unsigned nMessageCodePage = 0, nInternetCodePage = 0;
    std::vector<std::uint8_t> held;  // a value read from a subnode
    auto keep = [&](Text& t, const std::uint8_t* d, std::size_t cb, std::uint16_t wType) {
        t.bSet = true;
        if (wType == kPtUnicode) {
            text::AssignUtf16Le(*t.pWide, d, cb, true);
            t.bNarrow = false;
            return;
        }
        const void* z = cb ? std::memchr(d, 0, cb) : nullptr;
        const std::size_t n = z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - d) : cb;
        t.narrow.assign(reinterpret_cast<const char*>(d), n);
        t.bNarrow = true;
        bNarrowSeen = true;
    };
    auto visit = [&](const ScanProp& p) {
        // Past the sender's type without Exchange, or past both SMTP forms: settled.
        if (!taken[kSmtp] && (p.wId > kPidSentRepresentingSmtpAddress || (p.wId > kPidSenderAddressType && !bExchange)))
            taken[kSmtp] = true;
        switch (p.wId) {
        case kPidImportance:
            if (IsInlineNumberType(p.wType)) s.m_strImportance = SummaryImportanceText(p.dwValue);
            return true;
        case kPidMessageFlags:
            if (IsInlineNumberType(p.wType)) s.m_strFlags = SummaryFlagsText(p.dwValue);
            return true;
        case kPidContentCount: case kPidContentUnreadCount: case kPidSubfolders:
            // A folder's own counts: no message carries them.
            s.m_bFolder = 1;
            return true;
        case kPidMessageCodepage:
        case kPidInternetCodepage:
            if (p.wType == kPtLong) {
                (p.wId == kPidMessageCodepage ? nMessageCodePage : nInternetCodePage) =
                    text::WindowsCodePageFor(p.dwValue);
                if (p.wId == kPidMessageCodepage) bMessageCodePageSeen = true;
            }
            return !(allTaken() && (!bNarrowSeen || bMessageCodePageSeen));
        case kPidMessageClass: case kPidSubject: case kPidClientSubmitTime:
        case kPidSentRepresentingName: case kPidSenderEmailAddress: case kPidDisplayTo:
        case kPidMessageDeliveryTime: case kPidCreationTime: case kPidLastModificationTime:
        case kPidSentRepresentingEmailAddress: case kPidSenderAddressType:
            break;
        case kPidSenderSmtpAddress: case kPidSentRepresentingSmtpAddress:
            if (!bExchange) return true;
            break;
        default:
            // Past the last property wanted (an Exchange sender's SMTP forms are the last
            // ids asked for): nothing further can change the summary.
            return !(allTaken() && (!bNarrowSeen || bMessageCodePageSeen));
        }
        if (bOnlyResolvedTypes && !IsResolvedType(p.wType)) return true;
        auto v = ResolveScanValueView(heap, readSubnode, p, held);
        if (!v) return true;  // an unresolvable value is dropped; the others still count
        const std::uint8_t* d = v->data();
        const std::size_t cb = v->size();
        switch (p.wId) {
        case kPidSubject: {
            // 0x01 marks a subject prefix length: the text starts one character later.
            std::size_t skip = 0;
            if (cb > 0 && d[0] == 0x01) skip = p.wType == 0x001F ? 4 : 2;
            skip = std::min(skip, cb);
            keep(subject, d + skip, cb - skip, p.wType);
            taken[kSubject] = true;
            break;
        }
        case kPidSentRepresentingName:
            keep(fromName, d, cb, p.wType);
            break;
        case kPidSentRepresentingEmailAddress:
            if (!held.empty() && d == held.data()) {
                otherHeld.swap(held);  // the span now views otherHeld's buffer
            }
            otherRaw = *v;
            wOtherType = p.wType;
            bOtherSet = true;
            break;
        case kPidSenderAddressType:
            bExchange = IsExchangeAddressType(ValueText(d, cb, p.wType));
            if (!bExchange) taken[kSmtp] = true;
            break;
        case kPidSenderSmtpAddress:
            keep(smtp, d, cb, p.wType);
            if (cb > 0 && d[0] != 0) taken[kSmtp] = true;  // the sender's own form comes first
            break;
        case kPidSentRepresentingSmtpAddress:
            keep(otherSmtp, d, cb, p.wType);
            taken[kSmtp] = true;
            break;
        case kPidSenderEmailAddress:
            keep(address, d, cb, p.wType);
            taken[kAddress] = true;
            break;
        case kPidDisplayTo:
            keep(to, d, cb, p.wType);
            taken[kTo] = true;
            break;
        case kPidMessageClass:
            keep(messageClass, d, cb, p.wType);
            taken[kClass] = true;
            break;
        case kPidClientSubmitTime:
            AssignTimeText(s.m_strSubmitTime, *v);
            taken[kSubmit] = true;
            break;
        case kPidMessageDeliveryTime:
            AssignTimeText(s.m_strDeliveryTime, *v);
            taken[kDelivery] = true;
            break;
        case kPidCreationTime:
            AssignTimeText(s.m_strCreationTime, *v);
            taken[kCreation] = true;
            break;
        case kPidLastModificationTime:
            AssignTimeText(s.m_strModificationTime, *v);
            taken[kModified] = true;
            break;
        }
        return !(allTaken() && (!bNarrowSeen || bMessageCodePageSeen));
    };
    // By reference: a visitor holding this many references would otherwise be copied to
    // the heap for every message.
    const bool bOk = ScanHeapProps(heap, readSubnode, std::ref(visit));
    const text::ItemCodePageScope codePage(
        engine.ItemCodePage(nMessageCodePage ? nMessageCodePage : nInternetCodePage));
    // 8-bit texts now decoded; a field whose value never showed stays empty.
    for (Text* t : {&subject, &fromName, &address, &to, &messageClass, &smtp, &otherSmtp})
        if (t->bSet && t->bNarrow) *t->pWide = text::FromAnsi(t->narrow);
    if (bExchange && address.bSet) {
        std::u16string otherText;
        if (smtpText.empty() && !otherSmtpText.empty() && bOtherSet)
            otherText = ValueText(otherRaw.data(), otherRaw.size(), wOtherType);
        const std::u16string_view shown =
            ShownSenderAddress({u"EX", addressText, smtpText, otherText, otherSmtpText});
        if (shown.data() != addressText.data()) addressText.assign(shown);
    }
    if (address.bSet && (addressText.empty() || addressText[0] != u'.'))
        s.m_strFrom.append(u" <").append(addressText).append(u">");
    return bOk;
}

// The summary's fields from a folder's contents-table row of the message, by the rules of
// FillSummary; bOnlyEmpty fills only the fields still empty (the heap's hold). 8-bit texts
// are decoded in the code page the row names, else the store's.
void FillSummaryFromRow(MessageSummary& s, const PstClass& engine, const PropRow& row, bool bOnlyEmpty) {
    static constexpr std::uint16_t kWanted[] = {
        kPidImportance, kPidMessageClass, kPidSubject, kPidClientSubmitTime, kPidSentRepresentingName,
        kPidSentRepresentingEmailAddress, kPidSenderAddressType, kPidSenderEmailAddress, kPidDisplayTo,
        kPidMessageDeliveryTime, kPidMessageFlags, kPidCreationTime, kPidLastModificationTime,
        kPidInternetCodepage, kPidMessageCodepage, kPidSenderSmtpAddress, kPidSentRepresentingSmtpAddress};
    const PropValue* found[std::size(kWanted)] = {};
    auto slot = [&](std::uint16_t id) -> const PropValue*& {
        return found[static_cast<std::size_t>(std::find(std::begin(kWanted), std::end(kWanted), id) - kWanted)];
    };
    // A value of a type its property never has (a damaged heap's entry whose id was
    // flipped into one of these) is no value of it, as the record's decoder holds too.
    auto fits = [](const PropValue& v) {
        switch (v.ulPropId) {
        case kPidClientSubmitTime: case kPidMessageDeliveryTime: case kPidCreationTime: case kPidLastModificationTime:
            return v.ulPropType == 0x0040;
        case kPidImportance: case kPidMessageFlags: case kPidInternetCodepage: case kPidMessageCodepage:
            return v.ulPropType == kPtLong;
        default:
            return v.ulPropType == kPtUnicode || v.ulPropType == 0x001E;
        }
    };
    for (std::uint32_t i = 0; row.ppValues && i < row.cValues && row.ppValues[i]; ++i) {
        const PropValue* v = row.ppValues[i];
        const auto* it = std::find(std::begin(kWanted), std::end(kWanted), v->ulPropId);
        if (it == std::end(kWanted) || !fits(*v)) continue;
        // The record's decoder takes the first class it meets, and the last of any other value.
        const PropValue*& slotOf = found[static_cast<std::size_t>(it - kWanted)];
        if (v->ulPropId != kPidMessageClass || !slotOf) slotOf = v;
    }
    auto number = [](const PropValue* v) -> std::optional<std::uint32_t> {
        if (!v || !v->pData || v->cbData == 0) return std::nullopt;
        std::uint32_t n = 0;
        for (std::size_t i = 0; i < std::min<std::uint64_t>(v->cbData, 4); ++i)
            n |= static_cast<std::uint32_t>(v->pData[i]) << (8 * i);
        return n;
    };
    unsigned nCodePage = 0;
    for (const std::uint16_t id : {kPidInternetCodepage, kPidMessageCodepage})
        if (auto n = number(slot(id)); n && slot(id)->cbData >= 4 && text::WindowsCodePageFor(*n))
            nCodePage = text::WindowsCodePageFor(*n);
    const text::ItemCodePageScope codePage(engine.ItemCodePage(nCodePage));
    // A text as FillSummary keeps it: UTF-16 up to its first zero unit, 8-bit bytes up to
    // their first zero; skip leading bytes left out.
    auto textOf = [](const PropValue* v, std::size_t skip = 0) {
        std::u16string out;
        if (!v || !v->pData) return out;
        const auto cb = static_cast<std::size_t>(v->cbData);
        skip = std::min(skip, cb);
        const std::uint8_t* d = v->pData + skip;
        if (v->ulPropType == kPtUnicode) {
            text::AssignUtf16Le(out, d, cb - skip, true);
        } else {
            const void* z = std::memchr(d, 0, cb - skip);
            const std::size_t n = z ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - d) : cb - skip;
            out = text::FromAnsi(std::string_view(reinterpret_cast<const char*>(d), n));
        }
        return out;
    };
    auto settable = [&](const std::u16string& field) { return !bOnlyEmpty || field.empty(); };
    if (const PropValue* v = slot(kPidSubject); v && settable(s.m_strSubject)) {
        // 0x01 marks a subject prefix length: the text starts one character later.
        const bool bMarked = v->pData && v->cbData > 0 && v->pData[0] == 0x01;
        s.m_strSubject = textOf(v, bMarked ? (v->ulPropType == kPtUnicode ? 4 : 2) : 0);
    }
    if (const PropValue* v = slot(kPidDisplayTo); v && settable(s.m_strTo)) s.m_strTo = textOf(v);
    if (const PropValue* v = slot(kPidMessageClass); v && settable(s.m_strMessageClass))
        s.m_strMessageClass = textOf(v);
    const PropValue* pName = slot(kPidSentRepresentingName);
    const PropValue* pAddress = slot(kPidSenderEmailAddress);
    if ((pName || pAddress) && settable(s.m_strFrom)) {
        s.m_strFrom = textOf(pName);
        if (pAddress) {
            const std::u16string type = textOf(slot(kPidSenderAddressType)), address = textOf(pAddress),
                                 smtp = textOf(slot(kPidSenderSmtpAddress)),
                                 other = textOf(slot(kPidSentRepresentingEmailAddress)),
                                 otherSmtp = textOf(slot(kPidSentRepresentingSmtpAddress));
            const std::u16string shown(ShownSenderAddress({type, address, smtp, other, otherSmtp}));
            if (shown.empty() || shown[0] != u'.') s.m_strFrom.append(u" <").append(shown).append(u">");
        }
    }
    const std::pair<std::uint16_t, std::u16string*> times[] = {
        {kPidClientSubmitTime, &s.m_strSubmitTime},
        {kPidMessageDeliveryTime, &s.m_strDeliveryTime},
        {kPidCreationTime, &s.m_strCreationTime},
        {kPidLastModificationTime, &s.m_strModificationTime}};
    for (const auto& [id, field] : times)
        if (const PropValue* v = slot(id); v && v->pData && settable(*field))
            AssignTimeText(*field, std::span<const std::uint8_t>(v->pData, static_cast<std::size_t>(v->cbData)));
    if (auto n = number(slot(kPidMessageFlags)); n && settable(s.m_strFlags)) s.m_strFlags = SummaryFlagsText(*n);
    if (auto n = number(slot(kPidImportance)); n && settable(s.m_strImportance))
        s.m_strImportance = SummaryImportanceText(*n);
}


// The summary of an item whose own heap cannot be believed alone, from the values its
// record is built on: its heap as the record's reader parses it, held against its folder's
// row by the record's rule, so that the list names, shows and counts the item as the
// preview and every saved form do. Only such items pay for the full parse. False when
// none of the values is left.
bool FillSummaryOfRecord(MessageSummary& s, PstClass& e, std::uint64_t nid, SubnodeEntry* pSubnodes) {
    std::unique_ptr<PropRow, RowsFreer> rows;
    bool bHeapDamaged = false;
    if (std::unique_ptr<BlockRecord, FreeDeleter> pData(e.FindDataBlock(nid)); pData)
        rows.reset(ParseBlockHeap(e, e.m_ppNamedPropList, *pData, pSubnodes, &bHeapDamaged));
    EnvelopeChoice choice = ChooseEnvelope(e, e.m_ppNamedPropList, nid, rows.get(), bHeapDamaged);
    ClearSummary(s);
    if (choice.values.empty()) return false;
    FillSummaryFromRow(s, e, ChoiceRow(choice), false);
    s.m_bRebuilt = choice.bRebuilt ? 1 : 0;
    return true;
}

}  // namespace

void SetSummaryFailureDefaults(MessageSummary& s) {
    ClearSummary(s);
    s.m_strTo = u"Unknown";
    s.m_strFrom = u"unknown";
    s.m_strSubject = u"unknown";
    s.m_strMessageClass = u"unknown";
}

std::u16string SummaryTimeText(std::uint64_t ft) {
    std::u16string out;
    AssignSummaryTimeText(out, ft);
    return out;
}

std::u16string SummaryFlagsText(std::uint32_t flags) {
    static constexpr const char16_t* kWords[10] = {
        u"Read,",       u"Unmodified,", u"Submit,", u"unsent,",     u"Attachment,",
        u"From Me,",    u"Associated,", u"Resend,", u"NR Pending,", u"NRN pending,"};
    std::u16string out;
    for (int bit = 0; bit < 10; ++bit)
        if (flags & (1u << bit)) out += kWords[bit];
    while (!out.empty() && out.back() == u',') out.pop_back();
    return out;
}

std::u16string SummaryImportanceText(std::uint32_t importance) {
    switch (importance) {
    case 0: return u"LOW";
    case 1: return u"Normal";
    case 2: return u"High";
    default: return {};
    }
}

MessageSummary* PstClass::ParseMessageSummary(NamedPropEntry**, std::uint8_t* pHeap,
                                              std::uint16_t cbHeap, SubnodeEntry* pSubnodes) {
    ClearSummary(m_summary);
    if (!pHeap) return nullptr;
    ScanHeap heap(Is4KLayout());
    heap.AddBlock({pHeap, cbHeap});
    FillSummary(m_summary, *this, heap, MakeSubnodeReader(*this, pSubnodes), false);
    return &m_summary;
}

MessageSummary* PstClass::ParseMessageSummaryXBlock(NamedPropEntry**, std::uint8_t* pXBlock,
                                                    std::uint16_t cbXBlock,
                                                    SubnodeEntry* pSubnodes) {
    std::unique_ptr<std::uint8_t, FreeDeleter> hold(pXBlock);
    ClearSummary(m_summary);
    if (!pXBlock || !IsHeapXBlock(pXBlock, cbXBlock)) return nullptr;
    XBlockHeap x = LoadXBlockHeap(*this, pXBlock, cbXBlock);
    hold.reset();
    if (!FillSummary(m_summary, *this, x.heap, MakeSubnodeReader(*this, pSubnodes), true))
        return nullptr;
    return &m_summary;
}

MessageSummary* PstClass::ParseMessageSummaryBlocks(
    const std::vector<std::vector<std::uint8_t>>& blocks) {
    ClearSummary(m_summary);
    if (blocks.empty()) return nullptr;
    ScanHeap heap(Is4KLayout());
    for (const auto& b : blocks) heap.AddBlock({b.data(), b.size()});
    if (!FillSummary(m_summary, *this, heap, MakeSubnodeReader(*this, nullptr), true)) return nullptr;
    return &m_summary;
}

MessageSummary* PstClass::GetMessageSummary(std::uint64_t nid) {
    // Every field starts empty, so nothing of the previous message can show through.
    ClearSummary(m_summary);
    if (GetNidType(nid) != kNidTypeNormalMessage) {
        SetSummaryFailureDefaults(m_summary);
        return &m_summary;
    }
    SubnodeEntry* pSubnodes = nullptr;
    MessageSummary* pAnswer = nullptr;
    try {
        if (BlockRecord* pSub = FindSubnodeBlock(nid)) {
            pSubnodes = ReadSubnodeTree(pSub, nullptr);
            std::free(pSub);
        }
        bool bPastEnd = false, bVouched = false;
        // The heap's blocks are checked without a count: a heap that fails is held against
        // its folder's row below. The data blocks of an XBLOCK heap count as they are read.
        const DamageWatch watch(*this);
        auto block = ReadNodeBlock(nid, bPastEnd, &bVouched);
        if (block) {
            auto& b = block->bytes;
            const std::uint16_t cb =
                static_cast<std::uint16_t>(std::min<std::size_t>(b.size(), 0xFFFF));
            if (block->bInternal) {
                if (cb > 4 && IsHeapXBlock(b.data(), cb)) {
                    // The XBLOCK form takes a copy it owns.
                    std::unique_ptr<std::uint8_t, FreeDeleter> p(
                        static_cast<std::uint8_t*>(std::malloc(std::size_t{cb} + 1)));
                    if (!p) throw std::bad_alloc();
                    std::memcpy(p.get(), b.data(), cb);
                    p.get()[cb] = 0;
                    pAnswer = ParseMessageSummaryXBlock(m_ppNamedPropList, p.release(), cb, pSubnodes);
                }
            } else {
                // The heap is read where it lies; an empty block still makes a (failed) walk.
                static std::uint8_t s_empty = 0;
                pAnswer = ParseMessageSummary(m_ppNamedPropList, b.empty() ? &s_empty : b.data(), cb, pSubnodes);
            }
        }
        bVouched = bVouched && !watch.Seen();
        // Own properties lost (no heap, or none that names a class) or failing their check:
        // the fields are those of the values the item's record is built on, chosen against
        // its folder's row (reader/messaging/own_envelope.h).
        const bool bLost = !pAnswer || m_summary.m_strMessageClass.empty();
        if (bLost || !bVouched) {
            // The listing's reads are no part of an item said to be damaged: the blocks this
            // reads are not counted (see ReadBlockBytes).
            const std::uint64_t cDamagedBefore = m_cDamagedBlocks;
            bool bAny = false;
            try {
                bAny = FillSummaryOfRecord(m_summary, *this, nid, pSubnodes);
            } catch (const FileError&) {
                ClearSummary(m_summary);
            }
            m_cDamagedBlocks = cDamagedBefore;
            // A heap walked but of which the record takes nothing shows with every field
            // empty, as one whose walk found nothing.
            if (bAny) pAnswer = &m_summary;
        }
        if (pAnswer) {
            for (std::u16string* t : {&m_summary.m_strSubmitTime, &m_summary.m_strDeliveryTime,
                                      &m_summary.m_strCreationTime,
                                      &m_summary.m_strModificationTime})
                if (t->empty()) *t = u"N/A";
            m_summary.m_bHasAttachments =
                pSubnodes && FindSubnode(pSubnodes, kNidAttachmentTable) ? 1 : 0;
        }
    } catch (const std::bad_alloc&) {
        pAnswer = nullptr;
    } catch (const FileError&) {
        pAnswer = nullptr;
    }
    if (!pAnswer) {
        SetSummaryFailureDefaults(m_summary);
    }
    if (pSubnodes) FreeSubnodeList(pSubnodes);
    return &m_summary;
}

}  // namespace qv
