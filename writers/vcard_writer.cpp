// The vCard writer: the contact fields of one item as a vCard 3.0 file. Every value is
// UTF-8 and escaped, every long line folded, so that a standard reader gets back exactly
// the texts of the item; the file is built in memory, but for a large note that the
// save's read left in the file, which is made from its blocks while the file is written.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "items/contact_day.h"
#include "items/message_record.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/card_text.h"
#include "writers/item_bytes.h"
#include "writers/writer_util.h"

namespace qv {
namespace {

class CardBuilder {
public:
    // left: the note, when it is a body left in the file to be written from its blocks.
    CardBuilder(PstClass& e, MessageRecord& msg, std::optional<wr::LeftCardText> left)
        : m_e(e), m_msg(msg), m_c(*msg.pContact), m_left(std::move(left)) {}
    wr::ComposedCard Build();

private:
    std::u16string Text(const std::uint8_t* p) const { return m_e.RecordText(p); }
    // Attachment names are UTF-16 in both file variants, unlike the item's own texts.
    static std::u16string AttachmentText(const std::uint8_t* p) { return wr::Utf16Text(p); }
    void Line(std::string_view label, std::string_view value) {
        std::string line(label);
        line += value;
        wr::AppendLine(m_out, line);
    }
    // A line of one escaped text, when the field is present.
    void TextLine(std::string_view label, const std::uint8_t* p) {
        if (p) Line(label, wr::EscapeText(Text(p)));
    }
    // A structured value: each component escaped, joined by ';'.
    std::string Compound(std::initializer_list<const std::uint8_t*> parts) const {
        std::string v;
        bool bFirst = true;
        for (const std::uint8_t* p : parts) {
            if (!bFirst) v += ';';
            bFirst = false;
            if (p) v += wr::EscapeText(Text(p));
        }
        return v;
    }
    void Names();
    void Emails();
    void DateLine(std::string_view label, const std::uint8_t* pLocalDay, const std::uint8_t* pStored);
    void Photo();

    PstClass& m_e;
    MessageRecord& m_msg;
    const ContactRecord& m_c;
    std::optional<wr::LeftCardText> m_left;
    std::string m_out;
};

void CardBuilder::Names() {
    Line("N:", Compound({m_c.pSurname, m_c.pGivenName, m_c.pMiddleName, m_c.pDisplayNamePrefix,
                         m_c.pGeneration}));
    // The formatted name is required; it is made of the parts that exist, separated by
    // single blanks.
    std::u16string fn;
    for (const std::uint8_t* p : {m_c.pDisplayNamePrefix, m_c.pGivenName, m_c.pMiddleName,
                                  m_c.pSurname, m_c.pGeneration}) {
        if (!p) continue;
        const std::u16string part = Text(p);
        if (part.empty()) continue;
        if (!fn.empty()) fn += u' ';
        fn += part;
    }
    // A contact without name parts is still named by what the item has.
    for (const std::uint8_t* p : {m_c.pFileUnder, m_c.pEmail1DisplayName, m_c.pCompanyName}) {
        if (!fn.empty()) break;
        if (p) fn = Text(p);
    }
    if (fn.empty() && m_msg.pEnvelope && m_msg.pEnvelope->pSubject)
        fn = Text(m_msg.pEnvelope->pSubject->pText);
    Line("FN:", wr::EscapeText(fn));
}

void CardBuilder::Emails() {
    // The address when it is an Internet address; the display string (often "Name
    // (address)") only when there is none.
    auto choose = [&](const std::uint8_t* pAddress, const std::uint8_t* pDisplay) -> std::optional<std::u16string> {
        if (pAddress) {
            std::u16string a = Text(pAddress);
            if (a.find(u'@') != std::u16string::npos) return a;
        }
        if (pDisplay) return Text(pDisplay);
        return std::nullopt;
    };
    std::optional<std::u16string> e1 = choose(m_c.pEmail1Address, m_c.pEmail1OriginalDisplayName);
    if (!e1 && m_c.pAltEmailAddress) e1 = Text(m_c.pAltEmailAddress);
    for (const auto& e : {e1, choose(m_c.pEmail2Address, m_c.pEmail2OriginalDisplayName),
                          choose(m_c.pEmail3Address, m_c.pEmail3OriginalDisplayName)}) {
        if (e) Line("EMAIL;TYPE=internet:", wr::EscapeText(*e));
    }
}

void CardBuilder::DateLine(std::string_view label, const std::uint8_t* pLocalDay, const std::uint8_t* pStored) {
    // The day the contact keeps, whatever zone this machine is in, before 1970 too; a
    // value that is no date leaves the line out rather than inventing one.
    const std::optional<std::tm> tm = ContactDay(pLocalDay, pStored);
    if (!tm) return;
    Line(label, FormatTm(*tm, "%Y-%m-%d"));
}

void CardBuilder::Photo() {
    AttachmentRecord* pPicture = nullptr;
    for (AttachmentRecord* a = m_msg.pAttachments; a; a = a->pNext) {
        if (!a->pLongFileName) continue;
        if (AttachmentText(a->pLongFileName).find(u"ContactPicture") != std::u16string::npos) {
            pPicture = a;
            break;
        }
    }
    if (!pPicture) return;
    const wr::AttachmentBytes bytes = wr::CollectAttachmentBytes(m_e, *pPicture);
    if (bytes.status != wr::AttachmentBytes::Status::Ok) return;  // no picture to show
    std::string label = "PHOTO;ENCODING=b";
    std::u16string name = AttachmentText(pPicture->pLongFileName);
    const auto dot = name.rfind(u'.');
    std::u16string ext = dot == std::u16string::npos ? std::u16string() : name.substr(dot + 1);
    for (auto& ch : ext)
        if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
    if (ext == u"JPG" || ext == u"JPEG") label += ";TYPE=JPEG";
    else if (ext == u"PNG" || ext == u"GIF" || ext == u"BMP") label += ";TYPE=" + text::ToUtf8(ext);
    label += ':';
    m_e.Base64EncodeToString(reinterpret_cast<const std::uint8_t*>(bytes.data.data()),
                             static_cast<std::uint32_t>(bytes.data.size()));
    std::string line = std::move(label);
    line += m_e.m_strBase64;
    m_e.m_strBase64.clear();
    m_e.m_strBase64.shrink_to_fit();
    wr::AppendLine(m_out, line);
}

wr::ComposedCard CardBuilder::Build() {
    m_out = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    Names();
    if (m_c.pDepartmentName)
        Line("ORG:", Compound({m_c.pCompanyName, m_c.pDepartmentName}));
    else if (m_c.pCompanyName)
        TextLine("ORG:", m_c.pCompanyName);
    TextLine("NICKNAME:", m_c.pNickname);
    Emails();
    Line("ADR;TYPE=home:", Compound({m_c.pHomePostOfficeBox, nullptr, m_c.pHomeStreet, m_c.pHomeCity,
                                     m_c.pHomeState, m_c.pHomePostalCode, m_c.pHomeCountry}));
    TextLine("LABEL;TYPE=home:", m_c.pHomeAddress);
    Line("ADR;TYPE=work:",
         Compound({m_c.pBusinessPostOfficeBox, m_c.pOfficeLocation, m_c.pBusinessStreet,
                   m_c.pBusinessCity, m_c.pBusinessState, m_c.pBusinessPostalCode, m_c.pBusinessCountry}));
    TextLine("LABEL;TYPE=work:", m_c.pWorkAddress);
    Line("ADR;TYPE=postal:", Compound({m_c.pOtherPostOfficeBox, nullptr, m_c.pOtherStreet, m_c.pOtherCity,
                                       m_c.pOtherState, m_c.pOtherPostalCode, m_c.pOtherCountry}));
    TextLine("LABEL;TYPE=postal:", m_c.pOtherAddress);

    static constexpr struct {
        const char* pszLabel;
        std::uint8_t* ContactRecord::*field;
    } kPhones[] = {
        {"TEL;TYPE=work,fax:", &ContactRecord::pBusinessFax},
        {"TEL;TYPE=work,voice:", &ContactRecord::pBusinessPhone},
        {"TEL;TYPE=work,voice:", &ContactRecord::pBusinessPhone2},
        {"TEL;TYPE=car,voice:", &ContactRecord::pCarPhone},
        {"TEL;TYPE=home,fax:", &ContactRecord::pHomeFax},
        {"TEL;TYPE=home,voice:", &ContactRecord::pHomePhone},
        {"TEL;TYPE=home,voice:", &ContactRecord::pHomePhone2},
        {"TEL;TYPE=isdn:", &ContactRecord::pIsdnNumber},
        {"TEL;TYPE=cell,voice:", &ContactRecord::pMobilePhone},
        {"TEL;TYPE=msg:", &ContactRecord::pOtherPhone},
        {"TEL;TYPE=pager:", &ContactRecord::pPagerPhone},
        {"TEL;TYPE=fax,pref:", &ContactRecord::pPrimaryFax},
        {"TEL;TYPE=voice,pref:", &ContactRecord::pPrimaryPhone},
        {"TEL;TYPE=voice,x-radio:", &ContactRecord::pRadioPhone},
        {"EMAIL;TYPE=tlx:", &ContactRecord::pTelexNumber},
        {"TEL;TYPE=x-ttytdd:", &ContactRecord::pTtyTddPhone},
        {"TEL;TYPE=voice,x-callback:", &ContactRecord::pCallbackPhone},
        {"TEL;TYPE=voice,x-company:", &ContactRecord::pCompanyMainPhone},
        {"TEL;TYPE=voice,x-assistant:", &ContactRecord::pAssistantPhone},
    };
    for (const auto& phone : kPhones) TextLine(phone.pszLabel, m_c.*phone.field);

    TextLine("TITLE:", m_c.pTitle);
    TextLine("ROLE:", m_c.pProfession);
    TextLine("URL;TYPE=work:", m_c.pBusinessHomePage);
    TextLine("X-MS-ASSISTANT:", m_c.pAssistant);
    TextLine("X-MS-MANAGER:", m_c.pManagerName);
    TextLine("X-MS-SPOUSE:", m_c.pSpouseName);
    TextLine("X-MS-IMADDRESS:", m_c.pImAddress);
    DateLine("BDAY:", m_c.pBirthdayLocal, m_c.pBirthday);
    DateLine("X-MS-ANNIVERSARY:", m_c.pWeddingAnniversaryLocal, m_c.pWeddingAnniversary);
    TextLine("FBURL:", m_c.pFreeBusyLocation);
    wr::ComposedCard card;
    if (m_left) {
        card.LeaveText(m_out, std::move(*m_left), m_e);
    } else if (m_msg.pEnvelope) {
        TextLine("NOTE:", m_msg.pEnvelope->pPlainBody);
    }
    Photo();
    m_out += "END:VCARD\r\n";
    card.End(m_out);
    return card;
}

}  // namespace

std::unique_ptr<wr::ComposedCard> wr::ComposeVCard(PstClass& e, MessageRecord& msg, bool bLeaveText) {
    if (!msg.pContact) return nullptr;
    const text::ItemCodePageScope codePage(msg.nTextCodePage);
    try {
        std::optional<wr::LeftCardText> left;
        if (bLeaveText) left = LeftPlainText(e, msg, "NOTE:");
        // A note that stays in the file only as it is written: any other is read whole.
        if (!left) e.HoldLeftBodies(&msg);
        return std::make_unique<ComposedCard>(CardBuilder(e, msg, std::move(left)).Build());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::optional<std::string> wr::BuildVCardBytes(PstClass& e, MessageRecord& msg) {
    std::unique_ptr<ComposedCard> card = ComposeVCard(e, msg, false);
    if (!card) return std::nullopt;
    return std::move(card->head);
}

std::filesystem::path PstClass::WriteVCard(MessageRecord* pMsg, const std::filesystem::path& path) {
    std::optional<std::string> card;
    if (pMsg) card = wr::BuildVCardBytes(*this, *pMsg);
    // An empty file rather than half a card.
    wr::WriteWholeFile(path, card ? *card : std::string(), false);
    return path;
}

}  // namespace qv
