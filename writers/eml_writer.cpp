// The EML writers: one decoded item as an RFC 5322 / MIME message file, with or without
// its envelope fields. The message is built in memory, serialised into one buffer and
// written with one write; nothing touches the output before that, so a
// message that cannot be built leaves the path as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "items/message_record.h"
#include "items/rtf/rtf_reader.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/recipient_table.h"
#include "writers/card_scan.h"
#include "writers/card_text.h"
#include "writers/embedded_item.h"
#include "writers/eml_text.h"
#include "writers/item_bytes.h"
#include "writers/left_body.h"
#include "writers/left_rtf.h"
#include "writers/left_rtf_body.h"
#include "writers/mime/mime.h"
#include "writers/nested_eml.h"
#include "writers/recipients_text.h"
#include "writers/writer_util.h"

namespace qv {
namespace {

// Attachment data read from the file is taken up to this size; beyond it the part
// keeps its name and no content rather than exhausting memory.
constexpr std::uint64_t kMaxAttachmentData = 1ULL << 30;
// Embedded mail inside embedded mail: deeper levels are not written.
constexpr int kMaxEmlDepth = 8;

class DepthScope {
public:
    explicit DepthScope(int& n) : m_n(n) { ++m_n; }
    ~DepthScope() { --m_n; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
    int Depth() const { return m_n; }

private:
    int& m_n;
};

using wr::Utf16Text;

void SetTextPart(CMimeBody& part, const char* pszType, const std::string& utf8) {
    part.SetContentType(pszType);
    part.SetCharset("utf-8");
    part.SetTransferEncoding(eml::TextTransferEncoding(utf8));
    if (part.SetContentText(utf8) < 0) throw std::bad_alloc();
}

void SetAttachmentContent(CMimeBody& part, std::string_view contentType, std::u16string_view name,
                          const eml::TextMode& mode, std::string_view data, bool bHasData) {
    part.SetFieldValue("Content-Type",
                       std::string(contentType) + "; " + eml::NameParameter("name", name, mode));
    if (bHasData && part.SetContentText(data) < 0) throw std::bad_alloc();
}

// An item written as a part of a message (an embedded item, or a contact or appointment
// carrying its own card or event): its file's bytes in the form of its kind.
void SetItemPart(CMimeBody& part, wr::EmbeddedKind kind, std::u16string_view name, const eml::TextMode& mode,
                 const std::string& bytes) {
    switch (kind) {
        case wr::EmbeddedKind::Mail:
            part.SetTransferEncoding(eml::MessageTransferEncoding(bytes));
            SetAttachmentContent(part, "message/rfc822", name, mode, bytes, true);
            break;
        case wr::EmbeddedKind::Appointment:
            part.SetTransferEncoding("base64");
            SetAttachmentContent(part, "application/octet-stream", name, mode, bytes, true);
            break;
        case wr::EmbeddedKind::Contact:
            part.SetTransferEncoding(eml::TextTransferEncoding(bytes));
            SetAttachmentContent(part, "text/x-vcard", name, mode, bytes, true);
            break;
    }
}

// The file name of an item written as a part: its name as given, else "unknown", with
// the extension of its kind.
std::u16string ItemPartName(std::u16string name, wr::EmbeddedKind kind) {
    static constexpr const char16_t* kExt[] = {u".eml", u".ics", u".vcf"};
    return (name.empty() ? std::u16string(u"unknown") : std::move(name)) + kExt[static_cast<int>(kind)];
}

// The subject of an item, else its conversation topic; empty when neither is stored.
std::u16string SubjectText(const PstClass& e, const MessageRecord& msg) {
    const MessageEnvelope* pEnv = msg.pEnvelope;
    if (!pEnv) return {};
    std::u16string s;
    if (pEnv->pSubject) s = e.RecordText(pEnv->pSubject->pText);
    if (s.empty()) s = e.RecordText(pEnv->pConversationTopic);
    return s;
}

// An exception of a recurring appointment, kept as an embedded item of it.
bool IsAppointmentException(const PstClass& e, const MessageRecord& msg) {
    static constexpr std::u16string_view kClass = u"IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}";
    const std::u16string cls = e.RecordText(msg.pMessageClass);
    if (cls.size() != kClass.size()) return false;
    for (std::size_t i = 0; i < cls.size(); ++i) {
        char16_t c = cls[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        char16_t k = kClass[i];
        if (k >= u'a' && k <= u'z') k = static_cast<char16_t>(k - u'a' + u'A');
        if (c != k) return false;
    }
    return true;
}

// The members of a distribution list for its text: "Name <address>" each (the name or
// the address alone when the other is missing or the same), one a line. Empty for an item
// without members.
std::string MemberLines(const MessageRecord& msg) {
    if (!msg.pDistListMembers) return {};
    std::u16string lines;
    for (const DistListMember& m : *msg.pDistListMembers) {
        std::u16string line = m.strDisplayName;
        if (line.empty() || line == m.strEmailAddress)
            line = m.strEmailAddress;
        else if (!m.strEmailAddress.empty())
            line += u" <" + m.strEmailAddress + u">";
        if (line.empty()) continue;
        lines += line;
        lines += u"\r\n";
    }
    return text::ToUtf8(lines);
}

// A body with lines after it: a blank line between, none when the body is blank.
std::string WithLines(const std::optional<std::string>& body, const std::string& lines) {
    const std::size_t end = body ? body->find_last_not_of(" \t\r\n") : std::string::npos;
    if (end == std::string::npos) return lines;
    return body->substr(0, end + 1) + "\r\n\r\n" + lines;
}

// Lines of text as a paragraph at the end of an HTML body (before its closing body tag).
void AppendHtmlLines(std::string& html, std::string_view lines) {
    std::string para = "<p>";
    for (std::size_t at = 0; at < lines.size();) {
        std::size_t eol = lines.find("\r\n", at);
        if (eol == std::string_view::npos) eol = lines.size();
        if (para.size() > 3) para += "<br>";
        for (char c : lines.substr(at, eol - at)) {
            switch (c) {
                case '&': para += "&amp;"; break;
                case '<': para += "&lt;"; break;
                case '>': para += "&gt;"; break;
                case '"': para += "&quot;"; break;
                default: para += c;
            }
        }
        at = eol + 2;
    }
    para += "</p>\r\n";
    std::string lower(html);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::size_t close = lower.rfind("</body");
    html.insert(close == std::string::npos ? html.size() : close, para);
}

// A body the item's read left in the file, written from its blocks as its part is
// written: its text's size and transfer encoding come from a first read through.
struct LeftTextBody {
    std::uint64_t bid = 0;
    std::uint64_t cb = 0;
    wr::BodyTextForm form;
    wr::LeftBodyText text;
};

void SetLeftTextPart(PstClass& e, CMimeBody& part, const char* pszType, const LeftTextBody& body) {
    part.SetContentType(pszType);
    part.SetCharset("utf-8");
    part.SetTransferEncoding(body.text.pszEncoding);
    part.SetContentSource(static_cast<std::size_t>(std::min<std::uint64_t>(body.text.cbUtf8, SIZE_MAX)),
                          wr::LeftBodySource(e, body.bid, body.cb, body.form));
}

// An embedded mail's message (see nested_eml.h): its text held (a small one, or one that
// cannot be written in pieces as it would be held), or composed to be written in pieces as
// its part is, with what one write of it found. Neither when it cannot be built.
struct NestedMail {
    std::optional<std::string> bytes;
    std::unique_ptr<wr::CEmlMessage> message;
    wr::NestedMessageScan scan;
};
NestedMail ComposeNestedMail(PstClass& e, const wr::CEmbeddedItem& item);
// The body part's text of an item kept only as RTF, its compressed RTF left in the file:
// read from the blocks as the part is written, its size and transfer encoding from a first
// read through.
struct LeftRtfBody {
    std::uint64_t bid = 0;
    std::uint64_t cb = 0;
    RtfDecoder::Plan plan;
    wr::LeftRtfBodyText text;
};

void SetLeftRtfBodyPart(PstClass& e, CMimeBody& part, const char* pszType, const LeftRtfBody& body) {
    part.SetContentType(pszType);
    part.SetCharset("utf-8");
    part.SetTransferEncoding(body.text.pszEncoding);
    const unsigned cp = text::TextCodePage();
    part.SetContentSource(static_cast<std::size_t>(std::min<std::uint64_t>(body.text.cbUtf8, SIZE_MAX)),
                          wr::LeftRtfBodySource(e, body.bid, body.cb, body.plan, cp));
}

class EmlBuilder {
public:
    // pTree: the item's own subnode tree when the caller has it (an embedded item, which
    // has no node of its own); else it is read from node nid when needed.
    EmlBuilder(PstClass& e, MessageRecord& msg, std::uint64_t nid, SubnodeEntry* pTree)
        : m_e(e), m_msg(msg), m_nid(nid), m_pTree(pTree), m_bTreeRead(pTree != nullptr) {
        m_mode.bUtf8 = e.m_bNonEnglishSupport.load() != 0;
        m_mode.codePage = text::TextCodePage();
    }
    ~EmlBuilder() { m_e.FreeSubnodeList(m_pOwnTree); }
    EmlBuilder(const EmlBuilder&) = delete;
    EmlBuilder& operator=(const EmlBuilder&) = delete;

    // The whole message text; nullopt when the message cannot be built.
    std::optional<std::string> Build(bool bEnvelope);
    // The text of a composed message made whole (Build without the composing).
    std::optional<std::string> Text() const;
    // The text's size, about: base64 of every part and room for their headers.
    std::size_t SizeEstimate() const {
        std::size_t cb = 4096;
        for (const auto& part : m_mime.GetParts())
            cb += CMimeCodeBase64::EncodedLength(part->GetContentLength(), true) + 512;
        return cb;
    }
    // The message's parts, ready to be written (Build without the text).
    void Compose(bool bEnvelope);
    // The text of a composed message to fnWrite in pieces (see CMimeBody::WriteTo).
    bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const {
        return m_mime.WriteTo(fnWrite, wr::kEmlPieceBytes, SizeEstimate());
    }

private:
    void AddEnvelope();
    void AddBodies();
    void TakeLeftBodies(bool bMayStream, bool bPlainWanted, std::optional<LeftTextBody>& plain,
                        std::optional<LeftTextBody>& html);
    void AddAttachment(const AttachmentRecord& a, CMimeBody& part);
    void AddEmbedded(AttachmentRecord& a, CMimeBody& part);
    void AddOwnCard();
    void AddRtf();
    bool AddLeftRtf();
    bool TakeLeftRtfBody(std::optional<LeftRtfBody>& body);
    // The item's RTF body, decompressed once for the body part and the RTF attachment;
    // null when it has none or it cannot be decompressed.
    std::string_view Rtf();
    // The attachment's bytes: inline data, or read through the capture buffer. nullopt
    // when there are none (size 0, block missing, read failure, too large).
    // This item's subnode tree: the one given, or read from its node once. Null when
    // there is none or it cannot be read.
    SubnodeEntry* Tree();
    void AddRecipients();
    // The item's envelope; an empty one for an item that has none (its properties lost or
    // damaged): the message then carries what else reads, its recipients and attachments.
    const MessageEnvelope& Env() const {
        static const MessageEnvelope kNone{};
        return m_msg.pEnvelope ? *m_msg.pEnvelope : kNone;
    }
    using Setter = void (CMimeMessage::*)(std::string_view, std::string_view);
    // A header field of one line of text from a record text; none when it is empty.
    void SetUnstructured(const std::uint8_t* p, Setter set);

    PstClass& m_e;
    MessageRecord& m_msg;
    std::uint64_t m_nid;
    SubnodeEntry* m_pTree;              // borrowed or m_pOwnTree
    SubnodeEntry* m_pOwnTree = nullptr;  // read here from the node, freed here
    bool m_bTreeRead;
    eml::TextMode m_mode;
    CMimeMessage m_mime;
    std::unique_ptr<char, wr::FreeDeleter> m_pRtf;
    std::size_t m_cbRtf = 0;
    bool m_bRtfRead = false;
    // The embedded mails whose parts are written from their messages, kept with the items
    // they were made from until this message is written.
    struct NestedPart {
        std::unique_ptr<wr::CEmbeddedItem> item;
        std::unique_ptr<wr::CEmlMessage> message;
        const CMimeBody* pPart;
        wr::NestedMessageScan scan;
    };
    std::vector<NestedPart> m_nested;
    // The item's own card when its part is written from it, with what one write of it found.
    struct OwnCardPart {
        std::unique_ptr<wr::ComposedCard> card;
        const CMimeBody* pPart = nullptr;
        wr::NestedMessageScan scan;
    };
    OwnCardPart m_ownCard;
};

void EmlBuilder::Compose(bool bEnvelope) {
    if (bEnvelope) AddEnvelope();
    m_mime.SetFieldValue("MIME-Version", "1.0");
    m_mime.SetContentType("multipart/mixed");
    m_mime.SetBoundary();
    AddBodies();

    std::size_t nOrdinal = 0;
    for (AttachmentRecord* p = m_msg.pAttachments; p; p = p->pNext) {
        ++nOrdinal;
        CMimeBody* pPart = m_mime.AddPart();
        if (!pPart) throw std::bad_alloc();
        if (p->nAttachMethod == 5)
            AddEmbedded(*p, *pPart);
        else
            AddAttachment(*p, *pPart);
    }
    AddOwnCard();
    AddRtf();

    // A nested message carries its own delimiters; ours must differ from every line in it.
    for (int nTry = 0; nTry < 8; ++nTry) {
        const std::string delimiter = "--" + m_mime.GetBoundary();
        bool bClash = false;
        for (const auto& part : m_mime.GetParts()) {
            if (!part->GetContent()) {
                for (const NestedPart& nested : m_nested)
                    if (nested.pPart == part.get() && nested.scan.MayHold(delimiter)) bClash = true;
                if (m_ownCard.pPart == part.get() && m_ownCard.scan.MayHold(delimiter)) bClash = true;
                continue;
            }
            const std::string_view content(part->GetContent(), part->GetContentLength());
            if (content.find(delimiter) != std::string_view::npos) bClash = true;
        }
        if (!bClash) break;
        m_mime.SetBoundary();
    }
}

std::optional<std::string> EmlBuilder::Build(bool bEnvelope) {
    Compose(bEnvelope);
    return Text();
}

std::optional<std::string> EmlBuilder::Text() const {
    // One pass: each text is encoded once, straight into the output, which is sized for
    // base64 of every part up front rather than grown (and copied) part by part.
    std::string out;
    const std::size_t cbEstimate = SizeEstimate();
    // An attachment read while written counts by the size it declares, which damage can
    // make far too large: a reserve that fails leaves the output to grow as it goes.
    try {
        out.reserve(cbEstimate);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (!m_mime.AppendTo(out) || out.empty()) return std::nullopt;
    return out;
}

SubnodeEntry* EmlBuilder::Tree() {
    if (!m_bTreeRead) {
        m_bTreeRead = true;
        try {
            if (m_nid != 0)
                if (BlockRecord* pBlock = m_e.FindSubnodeBlock(m_nid)) {
                    m_pOwnTree = m_e.ReadSubnodeTree(pBlock, nullptr);
                    std::free(pBlock);
                }
        } catch (const FileError&) {
            m_pOwnTree = nullptr;  // no tree: what needs it is left out
        }
        m_pTree = m_pOwnTree;
    }
    return m_pTree;
}

// The sender with its SMTP address where an Exchange sender stores one beside its X.500 one.
void EmlBuilder::AddEnvelope() {
    const MessageEnvelope& env = Env();
    if (env.pSentRepresentingEmailAddress || env.pSentRepresentingName) {
        const std::string v = eml::MailboxValue(m_e.RecordText(env.pSentRepresentingName),
                                                wr::SenderAddress(m_e, env), m_mode);
        if (!v.empty()) m_mime.SetFrom(v);
    }
    AddRecipients();
    if (env.pSubject)
        SetUnstructured(env.pSubject->pText, &CMimeMessage::SetSubject);
    else
        SetUnstructured(env.pConversationTopic, &CMimeMessage::SetSubject);

    const std::uint8_t* pTime = env.pDeliveryTime ? env.pDeliveryTime : m_msg.pCreationTime;
    if (pTime) {
        std::uint64_t ft = 0;
        for (int i = 7; i >= 0; --i) ft = (ft << 8) | pTime[i];
        // A time that cannot be shown gives no Date rather than a made-up one. The moment
        // itself is handed on, not its clock time: no round trip through mktime.
        m_mime.SetDateAt(FileTimeToUnixSeconds(ft));
    }
}

// To, CC and BCC as mailboxes from the recipient table; the display strings, which hold
// names (and addresses typed as names) only, when the table cannot be read.
void EmlBuilder::AddRecipients() {
    const MessageEnvelope& env = Env();
    std::optional<std::vector<RecipientRow>> rows;
    if (SubnodeEntry* pTree = Tree()) rows = ReadRecipients(m_e, pTree, &m_msg);
    if (rows && !rows->empty()) {
        const std::pair<RecipientKind, Setter> kFields[] = {
            {RecipientKind::To, &CMimeMessage::SetTo},
            {RecipientKind::Cc, &CMimeMessage::SetCc},
            {RecipientKind::Bcc, &CMimeMessage::SetBcc}};
        for (const auto& [kind, set] : kFields) {
            const std::string v = eml::RecipientListValue(*rows, kind, m_mode);
            if (!v.empty()) (m_mime.*set)(v, {});
        }
        return;
    }
    const std::pair<const std::uint8_t*, Setter> kLists[] = {{env.pDisplayTo, &CMimeMessage::SetTo},
                                                             {env.pDisplayCc, &CMimeMessage::SetCc},
                                                             {env.pDisplayBcc, &CMimeMessage::SetBcc}};
    for (const auto& [p, set] : kLists) {
        if (!p) continue;
        const std::string v = eml::DisplayListValue(m_e.RecordText(p), m_mode);
        if (!v.empty()) (m_mime.*set)(v, {});
    }
}

void EmlBuilder::SetUnstructured(const std::uint8_t* p, Setter set) {
    if (!p) return;
    const std::string v = eml::UnstructuredValue(m_e.RecordText(p), m_mode);
    if (!v.empty()) (m_mime.*set)(v, {});
}

// The bodies the item's read left in the file that its parts take from there: each read
// through once here. A body whose text is wanted whole (a list's members go after it, a
// blank plain text gives way to the RTF, a read that fails) makes every left body held,
// read whole as a read without leaving them would have, and the parts are then made of
// the held texts as always.
void EmlBuilder::TakeLeftBodies(bool bMayStream, bool bPlainWanted, std::optional<LeftTextBody>& plain,
                                std::optional<LeftTextBody>& html) {
    MessageEnvelope* pEnv = m_msg.pEnvelope;
    if (!pEnv) return;
    const bool bPlainLeft = !pEnv->pPlainBody && pEnv->llPlainBodyBid != 0;
    const bool bHtmlLeft = !pEnv->pHtmlBody && pEnv->llHtmlBodyBid != 0;
    if (!bPlainLeft && !bHtmlLeft) return;
    const bool bHtml = bHtmlLeft || (pEnv->pHtmlBody && pEnv->pHtmlBody[0] != 0 && pEnv->llHtmlBodySize != 0);
    bool bStream = bMayStream;
    if (bStream && bHtmlLeft) {
        const unsigned cp = pEnv->nInternetCodepage ? pEnv->nInternetCodepage : 1252;
        html = LeftTextBody{pEnv->llHtmlBodyBid, pEnv->llHtmlBodySize, {false, cp}, {}};
        const std::optional<wr::LeftBodyText> text = wr::ScanLeftBody(m_e, html->bid, html->cb, html->form);
        bStream = text.has_value();
        if (text) html->text = *text;
    }
    // Beside HTML, plain text is written only when both are asked for.
    if (bStream && bPlainLeft && (!bHtml || bPlainWanted)) {
        const unsigned cp = text::TextCodePage();
        plain = LeftTextBody{pEnv->llPlainBodyBid, pEnv->llPlainBodySize, {!m_e.HasAnsiText(), cp}, {}};
        const std::optional<wr::LeftBodyText> text = wr::ScanLeftBody(m_e, plain->bid, plain->cb, plain->form);
        bStream = text && (bHtml || !text->bBlank);
        if (text) plain->text = *text;
    }
    if (!bStream) {
        plain.reset();
        html.reset();
        m_e.HoldLeftBodies(&m_msg, PstClass::LeftKinds::Texts);
    }
}

void EmlBuilder::AddBodies() {
    const bool bPlainPart = m_e.m_bEmlPlainTextBody.load() == 1;
    const std::string members = MemberLines(m_msg);
    std::optional<LeftTextBody> plainLeft, htmlLeft;
    std::optional<LeftRtfBody> rtfLeft;
    TakeLeftBodies(members.empty(), bPlainPart, plainLeft, htmlLeft);
    const MessageEnvelope& env = Env();
    std::optional<std::string> plain, html;
    if (env.pPlainBody) plain = text::ToUtf8(m_e.RecordText(env.pPlainBody));
    if (env.pHtmlBody && env.pHtmlBody[0] != 0 && env.llHtmlBodySize != 0) {
        const unsigned cp = env.nInternetCodepage ? env.nInternetCodepage : 1252;
        const auto* psz = reinterpret_cast<const char*>(env.pHtmlBody);
        // The copy ends in zero bytes; the size bounds the text all the same.
        const std::size_t cch = strnlen(
            psz, static_cast<std::size_t>(std::min<std::uint64_t>(env.llHtmlBodySize, SIZE_MAX)));
        html = text::ToUtf8(text::Decode(std::string_view(psz, cch), cp));
    }
    // An item kept only as RTF (beside no text, or a blank one): a mail program shows the
    // body part, not the RTF attached at the end, so that part gets the HTML the RTF
    // wraps, else its text.
    if (!html && !htmlLeft && !plainLeft && (!plain || plain->find_first_not_of(" \t\r\n") == std::string::npos)) {
        if (!members.empty() || !TakeLeftRtfBody(rtfLeft)) {
            const std::string_view rtf = Rtf();
            if (!rtf.empty()) {
                rtf::RtfBody body = rtf::ReadRtfBody(rtf, text::TextCodePage());
                if (!body.strText.empty()) (body.bHtml ? html : plain) = text::ToUtf8(body.strText);
            }
        }
        // The RTF's text takes the place of a blank plain text.
        if (rtfLeft && !rtfLeft->text.bHtml) plain.reset();
    }
    // A distribution list keeps its members in properties, not in its body: they are its
    // content, so its text lists them after the list's own body (alone when it has none)
    // and a mail program shows who is on the list.
    if (!members.empty()) {
        if (html) AppendHtmlLines(*html, members);
        if (!html || plain) plain = WithLines(plain, members);
    }

    CMimeBody* pPart = m_mime.AddPart();
    if (!pPart) throw std::bad_alloc();
    if (bPlainPart) {
        // The same UTF-8 form in both text modes.
        if (plain)
            SetTextPart(*pPart, "text/plain", *plain);
        else if (plainLeft)
            SetLeftTextPart(m_e, *pPart, "text/plain", *plainLeft);
        else if (rtfLeft && !rtfLeft->text.bHtml)
            SetLeftRtfBodyPart(m_e, *pPart, "text/plain", *rtfLeft);
        pPart = m_mime.AddPart();
        if (!pPart) throw std::bad_alloc();
    }
    if (html) {
        SetTextPart(*pPart, "text/html", *html);
    } else if (htmlLeft) {
        SetLeftTextPart(m_e, *pPart, "text/html", *htmlLeft);
    } else if (rtfLeft && rtfLeft->text.bHtml) {
        SetLeftRtfBodyPart(m_e, *pPart, "text/html", *rtfLeft);
    } else if (plain) {
        SetTextPart(*pPart, "text/plain", *plain);
    } else if (plainLeft) {
        SetLeftTextPart(m_e, *pPart, "text/plain", *plainLeft);
    } else if (rtfLeft) {
        SetLeftRtfBodyPart(m_e, *pPart, "text/plain", *rtfLeft);
    }
}

void EmlBuilder::AddAttachment(const AttachmentRecord& aConst, CMimeBody& part) {
    AttachmentRecord& a = const_cast<AttachmentRecord&>(aConst);
    std::optional<std::string> data;
    if (a.pData) {
        data = wr::StreamAttachmentBytes(m_e, a, kMaxAttachmentData);
        if (!data) return;  // an empty part keeps the place of an attachment without data
    }
    part.SetTransferEncoding("base64");
    std::u16string name = eml::CleanFileName(Utf16Text(a.pLongFileName));
    if (name.empty()) name = u"Unknown";
    SetAttachmentContent(part, "application/octet-stream", name, m_mode, data ? *data : std::string_view(),
                         data.has_value());
    // Data kept in the file's blocks is read while the message is written, block by block
    // into its base64 lines, never held whole. A read that fails spoils this attachment
    // only; one that brings nothing leaves the part empty, as above.
    if (!data) part.SetContentSource(wr::AttachmentSizeHint(m_e, a, kMaxAttachmentData),
                                     wr::AttachmentSource(m_e, a, kMaxAttachmentData));
    if (a.pContentId) {
        const std::string id = eml::ContentIdValue(Utf16Text(a.pContentId));
        if (!id.empty()) part.SetContentId(id);
    }
}

void EmlBuilder::AddEmbedded(AttachmentRecord& a, CMimeBody& part) {
    // The item with its own subnode tree, attachments and bodies; none: an empty part. A
    // mail's large bodies stay in the file, for its message to take from there.
    std::unique_ptr<wr::CEmbeddedItem> item =
        wr::OpenEmbeddedItem(m_e, a, a.llDataBid != 0 ? Tree() : nullptr, true);
    if (!item) return;
    MessageRecord* pNew = item->Message();
    using Kind = wr::EmbeddedKind;
    const Kind kind = item->Kind();

    std::optional<std::string> bytes;
    NestedMail nested;
    if (kind == Kind::Mail) {
        nested = ComposeNestedMail(m_e, *item);
        bytes = std::move(nested.bytes);
    } else {
        m_e.HoldLeftBodies(pNew);  // a card or an event takes its text held
        bytes = wr::EmbeddedItemBytes(m_e, *item);
    }

    std::u16string name = eml::CleanFileName(Utf16Text(a.pLongFileName));
    // An exception of a recurring appointment is stored under a placeholder name
    // ("Untitled"): it is named after its own subject, else the appointment's.
    if (IsAppointmentException(m_e, *pNew)) {
        std::u16string subject = eml::CleanFileName(SubjectText(m_e, *pNew));
        if (subject.empty()) subject = eml::CleanFileName(SubjectText(m_e, m_msg));
        if (!subject.empty()) name = std::move(subject);
    }
    name = ItemPartName(std::move(name), kind);

    if (nested.message) {
        // Its text to the part as it is made, in the form the text held would take.
        part.SetTransferEncoding(nested.scan.TransferEncoding());
        SetAttachmentContent(part, "message/rfc822", name, m_mode, {}, false);
        const wr::CEmlMessage* pMessage = nested.message.get();
        part.SetContentSource(static_cast<std::size_t>(std::min<std::uint64_t>(nested.scan.Size(), SIZE_MAX)),
                              [pMessage](const CMimeBody::ContentPiece& fnPiece) {
                                  return pMessage->WriteTo(
                                      [&fnPiece](std::string_view piece) { return fnPiece(piece.data(), piece.size()); });
                              });
        // Its reads so far are those of the text held: what the part's write reads again
        // names no damage twice.
        item->Close();
        m_nested.push_back({std::move(item), std::move(nested.message), &part, std::move(nested.scan)});
        return;
    }
    if (!bytes) {
        // Nothing written: the part keeps the name only.
        part.SetTransferEncoding("base64");
        SetAttachmentContent(part, "application/octet-stream", name, m_mode, {}, false);
        return;
    }
    SetItemPart(part, kind, name, m_mode, *bytes);
}

// A contact or an appointment written as a message carries its card or event (the
// .vcf or .ics of the item) as a part, in the form an embedded one takes: importing the
// message into a mail program brings the contact or the event with it.
void EmlBuilder::AddOwnCard() {
    std::unique_ptr<wr::ComposedCard> card;
    wr::EmbeddedKind kind = wr::EmbeddedKind::Contact;
    const auto compose = [this, &kind](bool bLeaveText) {
        return kind == wr::EmbeddedKind::Contact ? wr::ComposeVCard(m_e, m_msg, bLeaveText)
                                                 : wr::ComposeICalendar(m_e, m_msg, bLeaveText);
    };
    if (m_msg.nItemType == ITEM_TYPE_CONTACT && m_msg.pContact) {
        card = compose(true);
    } else if (m_msg.nItemType == ITEM_TYPE_APPOINTMENT && wr::HasCalendarStart(m_msg)) {
        kind = wr::EmbeddedKind::Appointment;
        card = compose(true);
    } else {
        return;
    }
    // A card whose text stays in the file is written once to learn what its part needs;
    // one that cannot be is made whole as ever.
    std::optional<wr::CardScan> scan;
    if (card && card->left) {
        scan = wr::ScanComposedCard(*card);
        if (!scan) {
            card.reset();
            m_e.HoldLeftBodies(&m_msg);
            card = compose(false);
        }
    }
    if (!card || card->head.empty()) return;
    CMimeBody* pPart = m_mime.AddPart();
    if (!pPart) throw std::bad_alloc();
    const std::u16string name = ItemPartName(eml::CleanFileName(SubjectText(m_e, m_msg)), kind);
    if (!card->left) {
        SetItemPart(*pPart, kind, name, m_mode, card->head);
        return;
    }
    // The header a held card's part would take; the card made again as the part is written.
    const bool bContact = kind == wr::EmbeddedKind::Contact;
    pPart->SetTransferEncoding(bContact ? scan->text.Result() : "base64");
    SetAttachmentContent(*pPart, bContact ? "text/x-vcard" : "application/octet-stream", name, m_mode, {}, false);
    const wr::ComposedCard* pCard = card.get();
    pPart->SetContentSource(static_cast<std::size_t>(std::min<std::uint64_t>(scan->bytes.Size(), SIZE_MAX)),
                            [pCard](const CMimeBody::ContentPiece& fnPiece) {
                                return pCard->WriteTo([&fnPiece](std::string_view piece) {
                                    return fnPiece(piece.data(), piece.size());
                                });
                            });
    m_ownCard = {std::move(card), pPart, std::move(scan->bytes)};
}

std::string_view EmlBuilder::Rtf() {
    if (!m_bRtfRead) {
        m_bRtfRead = true;
        // The text is wanted whole here: a compressed RTF left in the file is held first.
        if (m_msg.pEnvelope && m_msg.pEnvelope->llRtfCompressedBid != 0)
            m_e.HoldLeftBodies(&m_msg, PstClass::LeftKinds::Rtf);
        const MessageEnvelope& env = Env();
        if (env.pRtfCompressed && env.llRtfCompressedSize != 0)
            m_pRtf.reset(PstClass::DecompressRtf(env.pRtfCompressed,
                                                 static_cast<std::size_t>(env.llRtfCompressedSize), &m_cbRtf));
        if (!m_pRtf) m_cbRtf = 0;
    }
    return m_pRtf ? std::string_view(m_pRtf.get(), m_cbRtf) : std::string_view();
}

void EmlBuilder::AddRtf() {
    if (!m_bRtfRead && AddLeftRtf()) return;
    const std::string_view rtf = Rtf();
    if (!m_pRtf) return;
    CMimeBody* pPart = m_mime.AddPart();
    if (!pPart) throw std::bad_alloc();
    pPart->SetTransferEncoding("base64");
    SetAttachmentContent(*pPart, "application/rtf", u"rtf-body.rtf", m_mode, rtf, true);
}

// A compressed RTF left in the file, decompressed from its blocks as its part is written;
// false when there is none, or it is to be held (Rtf) to give the same part.
bool EmlBuilder::AddLeftRtf() {
    const MessageEnvelope& env = Env();
    if (env.pRtfCompressed || env.llRtfCompressedBid == 0) return false;
    const wr::LeftRtfLook look = wr::LookAtLeftRtf(m_e, env.llRtfCompressedBid, env.llRtfCompressedSize);
    if (look.kind == wr::LeftRtfLook::Kind::Hold) return false;
    m_bRtfRead = true;
    if (look.kind == wr::LeftRtfLook::Kind::NoText) return true;
    CMimeBody* pPart = m_mime.AddPart();
    if (!pPart) throw std::bad_alloc();
    pPart->SetTransferEncoding("base64");
    SetAttachmentContent(*pPart, "application/rtf", u"rtf-body.rtf", m_mode, {}, false);
    pPart->SetContentSource(look.plan.TextBound(),
                            wr::LeftRtfSource(m_e, env.llRtfCompressedBid, env.llRtfCompressedSize, look.plan));
    return true;
}

// The body part's text from a compressed RTF left in the file, read in pieces twice (a
// first pass learns its form, size and transfer encoding); false when it is to be held
// (Rtf) to give the same part. body stays empty when the RTF gives no text.
bool EmlBuilder::TakeLeftRtfBody(std::optional<LeftRtfBody>& body) {
    const MessageEnvelope& env = Env();
    if (m_bRtfRead || env.pRtfCompressed || env.llRtfCompressedBid == 0) return false;
    const wr::LeftRtfLook look = wr::LookAtLeftRtf(m_e, env.llRtfCompressedBid, env.llRtfCompressedSize);
    if (look.kind == wr::LeftRtfLook::Kind::Hold) return false;
    if (look.kind == wr::LeftRtfLook::Kind::NoText) return true;
    const std::optional<wr::LeftRtfBodyText> text = wr::ScanLeftRtfBody(
        m_e, env.llRtfCompressedBid, env.llRtfCompressedSize, look.plan, text::TextCodePage());
    if (!text) return false;
    if (text->cbUtf8 != 0) body = LeftRtfBody{env.llRtfCompressedBid, env.llRtfCompressedSize, look.plan, *text};
    return true;
}

// Opens the path for writing, creating or emptying it (a link there is not followed);
// when that fails, the first free name "<counter>.eml" inside the folder strBase, created
// exclusively so no file is ever replaced. The fallback never lands beside that folder
// or in the current directory: when strBase is not an existing folder there is no file.
int OpenOutput(const std::filesystem::path& path, std::uint64_t llCounter,
               const std::u16string& strBase, std::filesystem::path& used) {
    used = path;
    int fd =
        path.empty() ? -1
                     : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 || strBase.empty()) return fd;
    const std::filesystem::path folder(text::ToUtf8(strBase));
    struct stat st {};
    if (!folder.is_absolute() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return -1;
    auto n = static_cast<std::int64_t>(llCounter);
    for (int nTry = 0; nTry < 10000; ++nTry, ++n) {
        used = folder / (std::to_string(n) + ".eml");
        fd = ::open(used.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

std::optional<std::string> BuildEml(PstClass& e, MessageRecord& msg, std::uint64_t nid, bool bEnvelope) {
    // An embedded item's tree is meant for this call alone: a deeper call gets its own.
    SubnodeEntry* pTree = nid == 0 ? std::exchange(e.m_pEmbeddedSubnodes, nullptr) : nullptr;
    DepthScope depth(e.m_nEmlDepth);
    if (depth.Depth() > kMaxEmlDepth) return std::nullopt;
    // Before the builder: its header text mode takes the item's code page.
    const text::ItemCodePageScope codePage(msg.nTextCodePage);
    try {
        EmlBuilder builder(e, msg, nid, pTree);
        return builder.Build(bEnvelope);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// A composed message kept with its builder: the attachment sources it writes from read
// through the builder's engine and record.
class CComposedEml final : public wr::CEmlMessage {
public:
    CComposedEml(PstClass& e, MessageRecord& msg, std::uint64_t nid, SubnodeEntry* pTree)
        : m_builder(e, msg, nid, pTree) {}
    EmlBuilder& Builder() { return m_builder; }
    bool WriteTo(const std::function<bool(std::string_view)>& fnWrite) const override {
        return m_builder.WriteTo(fnWrite);
    }

private:
    EmlBuilder m_builder;
};

std::unique_ptr<CComposedEml> ComposeEml(PstClass& e, MessageRecord& msg, std::uint64_t nid, bool bEnvelope) {
    SubnodeEntry* pTree = nid == 0 ? std::exchange(e.m_pEmbeddedSubnodes, nullptr) : nullptr;
    DepthScope depth(e.m_nEmlDepth);
    if (depth.Depth() > kMaxEmlDepth) return nullptr;
    const text::ItemCodePageScope codePage(msg.nTextCodePage);
    try {
        auto composed = std::make_unique<CComposedEml>(e, msg, nid, pTree);
        composed->Builder().Compose(bEnvelope);
        return composed;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

NestedMail ComposeNestedMail(PstClass& e, const wr::CEmbeddedItem& item) {
    NestedMail out;
    std::unique_ptr<CComposedEml> composed;
    {
        // Its tree goes along, so its own embedded items are written in full too.
        const wr::EmbeddedTreeScope scope(e, item.Subnodes());
        composed = ComposeEml(e, *item.Message(), 0, true);
    }
    if (!composed) return out;
    // A text that fits in a piece is held: written twice it would cost more than it keeps.
    // A larger one is written once here, kept nowhere, for what its part needs to know;
    // where that fails (a read cut short, no memory), or where it holds too many runs that
    // could be the outer boundary, it is held as it would be.
    if (composed->Builder().SizeEstimate() >= wr::kEmlPieceBytes) {
        const bool bWritten = composed->WriteTo([&out](std::string_view piece) {
            out.scan.Add(piece);
            return true;
        });
        if (bWritten && out.scan.Size() != 0 && !out.scan.TooManyDelimiters()) {
            out.message = std::move(composed);
            return out;
        }
        out.scan = {};
    }
    const text::ItemCodePageScope codePage(item.Message()->nTextCodePage);
    try {
        out.bytes = composed->Builder().Text();
    } catch (const std::bad_alloc&) {
        out.bytes.reset();
    }
    if (out.bytes && out.bytes->empty()) out.bytes.reset();
    return out;
}

}  // namespace

std::unique_ptr<wr::CEmlMessage> wr::ComposeEmlMessage(PstClass& e, MessageRecord& msg, std::uint64_t nid) {
    return ComposeEml(e, msg, nid, true);
}

std::optional<std::string> wr::BuildEmlBytes(PstClass& e, MessageRecord& msg, std::uint64_t nid) {
    return BuildEml(e, msg, nid, true);
}

std::filesystem::path PstClass::WriteEml(MessageRecord* pMsg, const std::filesystem::path& path,
                                         std::uint64_t nid, std::uint64_t llCounter,
                                         const std::u16string& strBaseName, bool bEnvelope) {
    if (!pMsg) return {};
    // Composed before the output is touched: a message that cannot be built leaves the
    // path as it was. Its text then goes to the file in pieces as it is made.
    const std::unique_ptr<wr::CEmlMessage> message = ComposeEml(*this, *pMsg, nid, bEnvelope);
    if (!message) return {};

    std::filesystem::path used;
    const int fd = OpenOutput(path, llCounter, bEnvelope ? strBaseName : std::u16string(), used);
    if (fd < 0) return {};
    int nWriteErrno = 0;
    bool bWritten = message->WriteTo([fd, &nWriteErrno](std::string_view piece) {
        if (wr::WriteAllFd(fd, piece)) return true;
        nWriteErrno = errno;
        return false;
    });
    // A message that could not be made whole (no memory, data lost while read) fails as
    // a write would, and goes likewise.
    if (!bWritten && nWriteErrno == 0) nWriteErrno = EIO;
    if (!bWritten) errno = nWriteErrno;
    const bool bClosed = ::close(fd) == 0;
    if (bWritten && bClosed) return used;
    // A cut-off message (full disk, file-size limit) would pass for a whole one: it goes,
    // and the caller keeps the write's errno to tell a full disk from other failures.
    const int nErrno = errno;
    ::unlink(used.c_str());
    errno = nErrno;
    return {};
}

std::filesystem::path PstClass::SaveAsEml(MessageRecord* pMsg, const std::filesystem::path& path,
                                          std::uint64_t nid, std::uint64_t llCounter,
                                          const std::u16string& strBaseName) {
    return WriteEml(pMsg, path, nid, llCounter, strBaseName, true);
}

std::filesystem::path PstClass::SaveBodyAsEml(MessageRecord* pMsg,
                                              const std::filesystem::path& path,
                                              std::uint64_t nid) {
    return WriteEml(pMsg, path, nid, 0, {}, false);
}

}  // namespace qv
