// The item-field copier: one decoded item into m_itemFields, a flat mirror of its record.
#include <cstdio>
#include <cstring>
#include <string>

#include "items/message_record.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/writer_util.h"

namespace qv {
namespace {

// Bytes as uppercase hexadecimal digits, two per byte, without separators.
std::u16string Hex(const std::uint8_t* p, std::uint64_t cb) {
    // Each byte indexes this table twice, once by its high four bits and once by its low four
    // bits. For example, byte 0x3C gives 0x3C >> 4 = 3, which is '3', and 0x3C & 0x0F = 12, which
    // is 'C', so it becomes "3C".
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string s;
    // A null pointer yields an empty string whatever cb says, so a record with a size but no data
    // ends up with an empty hex field and a count of 0.
    if (!p) return s;
    // The result is always exactly two units per byte, so reserving 2 * cb up front lets the loop
    // append without reallocating.
    s.reserve(static_cast<std::size_t>(cb) * 2);
    for (std::uint64_t i = 0; i < cb; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 0x0F];
    }
    return s;
}

// 8-bit text up to its zero byte, from the ANSI code page.
std::u16string Ansi(const std::uint8_t* p) {
    // Null means the field is absent and maps to empty text rather than being handed to the
    // converter.
    if (!p) return {};
    return text::FromAnsi(reinterpret_cast<const char*>(p));
}

// UTF-16LE text up to its zero unit.
std::u16string Utf16Z(const std::uint8_t* p) {
    // n counts whole 16-bit units before the first unit whose two bytes are both zero. The text
    // must carry such a terminator, and p must not be null; both calendar callers test the pointer
    // before calling. For example, six bytes ending in two zero bytes give n = 2, and 4 bytes are
    // converted.
    std::size_t n = 0;
    while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
    // Only the 2 * n bytes before the terminator are passed, so the terminator itself never
    // appears in the result.
    return text::FromUtf16Le(p, 2 * n);
}

// A missing time is stored as 0, so readers of the mirror cannot tell an absent time from a stored
// zero.
std::uint64_t Time(const std::uint8_t* p) { return p ? wr::ReadFileTime(p) : 0; }

}  // namespace

// Assigning a fresh value-initialised record drops every string and pointer left by the previous
// item in one step. It always answers 1.
int PstClass::ResetItemFields() {
    m_itemFields = ItemFieldRecords{};
    return 1;
}

// The reset comes first so that no field of an earlier item survives into this one. Each section
// (envelope, contact, journal, calendar) is filled only when its record pointer is set, and
// otherwise keeps its reset values. A null pMsg leaves the whole mirror reset and still answers 1.
int PstClass::FillItemFields(MessageRecord* pMsg) {
    ResetItemFields();
    if (!pMsg) return 1;
    // This guard lives until the function returns, so every text conversion below runs while it is
    // in force, and it ends on every return path.
    const text::ItemCodePageScope codePage(pMsg->nTextCodePage);
    ItemFieldRecords& f = m_itemFields;
    // Most text fields go through the engine's RecordText. The fields below that use Ansi, Hex or
    // Utf16Z, or a sized conversion, take their bytes in a fixed form instead.
    auto T = [this](const std::uint8_t* p) { return RecordText(p); };

    // Every envelope field below stays at its reset value when the item has no envelope.
    if (const MessageEnvelope* p = pMsg->pEnvelope) {
        ItemEnvelopeFields& e = f.envelope;
        e.ftDeliveryTime = Time(p->pDeliveryTime);
        e.ftDeferredDeliveryTime = Time(p->pDeferredDeliveryTime);
        e.ftDeferredSendTime = Time(p->pDeferredSendTime);
        e.ftExpiryTime = Time(p->pExpiryTime);
        e.strInternetAccountName = T(p->pInternetAccountName);
        e.nAlternateRecipientAllowed = p->nAlternateRecipientAllowed;
        e.strPlainBody = T(p->pPlainBody);
        // Each cch field is the length of the converted string in UTF-16 units, not the stored
        // byte count, so it is read after the conversion.
        e.cchPlainBody = e.strPlainBody.size();
        e.strDisplayCc = T(p->pDisplayCc);
        e.strDisplayBcc = T(p->pDisplayBcc);
        e.strMhsCommonName = T(p->pMhsCommonName);
        // Stored without a terminator: its size says where it ends.
        if (p->pConversationIndexText)
            e.strConversationIndexText =
                text::FromUtf16Le(p->pConversationIndexText,
                                  static_cast<std::size_t>(p->llConversationIndexTextSize));
        // When the pointer above is null the string keeps its reset empty value, so this count is
        // 0.
        e.cchConversationIndexText = e.strConversationIndexText.size();
        e.nInternetCodepage = p->nInternetCodepage;
        e.bConversionProhibited = p->bConversionProhibited;
        e.bDeleteAfterSubmit = p->bDeleteAfterSubmit;
        e.bOriginatorDeliveryReportRequested = p->bOriginatorDeliveryReportRequested;
        e.strProp6F04 = T(p->pProp6F04);
        e.cchProp6F04 = static_cast<std::uint32_t>(e.strProp6F04.size());
        e.strProp6F02 = T(p->pProp6F02);
        e.cchProp6F02 = static_cast<std::uint32_t>(e.strProp6F02.size());
        e.nMessageFlags = p->nMessageFlags;
        e.strTransportHeaders = T(p->pTransportHeaders);
        // The HTML body is always read as 8-bit text through Ansi, not through RecordText,
        // whatever the kind of file.
        e.strHtmlBody = Ansi(p->pHtmlBody);
        e.cchHtmlBody = e.strHtmlBody.size();
        e.bHasImportance = p->bHasImportance;
        e.nImportance = p->nImportance;
        e.strInReplyToId = T(p->pInReplyToId);
        e.bMessageCcMe = p->bMessageCcMe;
        e.bMessageRecipientMe = p->bMessageRecipientMe;
        e.bMessageToMe = p->bMessageToMe;
        e.strInternetMessageId = T(p->pInternetMessageId);
        e.nOriginalSensitivity = p->nOriginalSensitivity;
        e.strReceivedBySearchKey = Ansi(p->pReceivedBySearchKey);
        e.strReceivedRepresentingSearchKey = T(p->pReceivedRepresentingSearchKey);
        e.strSentRepresentingSearchKey = Ansi(p->pSentRepresentingSearchKey);
        e.strSentRepresentingName = T(p->pSentRepresentingName);
        e.strSenderSearchKey = Ansi(p->pSenderSearchKey);
        // An entry ID is binary and is copied byte for byte with its stored size. Its count is
        // therefore twice the byte count: a 22-byte ID gives 44 units.
        e.strSenderEntryId = Hex(p->pSenderEntryId, p->llSenderEntryIdSize);
        e.cchSenderEntryId = e.strSenderEntryId.size();
        e.strSentRepresentingEntryId = Hex(p->pSentRepresentingEntryId, p->llSentRepresentingEntryIdSize);
        e.cchSentRepresentingEntryId = e.strSentRepresentingEntryId.size();
        e.nPriority = p->nPriority;
        e.strConversationTopic = T(p->pConversationTopic);
        e.bReadReceiptRequested = p->bReadReceiptRequested;
        e.strReceivedByAddressType = T(p->pReceivedByAddressType);
        e.strReceivedByEmailAddress = T(p->pReceivedByEmailAddress);
        e.strReceivedRepresentingAddressType = T(p->pReceivedRepresentingAddressType);
        e.strReceivedRepresentingEmailAddress = T(p->pReceivedRepresentingEmailAddress);
        e.bReplyRequested = p->bReplyRequested;
        e.strReplyRecipientNames = T(p->pReplyRecipientNames);
        e.strOriginalMessageId = T(p->pOriginalMessageId);
        e.strReceivedByName = T(p->pReceivedByName);
        // This size field has the cb form rather than the ll form, but it is passed to Hex in the
        // same way.
        e.strReceivedByEntryId = Hex(p->pReceivedByEntryId, p->cbReceivedByEntryId);
        e.cchReceivedByEntryId = static_cast<std::uint32_t>(e.strReceivedByEntryId.size());
        e.strReceivedRepresentingName = T(p->pReceivedRepresentingName);
        e.strReceivedRepresentingEntryId = Hex(p->pReceivedRepresentingEntryId, p->cbReceivedRepresentingEntryId);
        e.cchReceivedRepresentingEntryId = static_cast<std::uint32_t>(e.strReceivedRepresentingEntryId.size());
        e.nRtfSyncBodyCount = p->nRtfSyncBodyCount;
        e.nRtfSyncBodyCrc = p->nRtfSyncBodyCrc;
        e.strRtfSyncBodyTag = T(p->pRtfSyncBodyTag);
        // The compressed RTF is not converted. The mirror keeps the record's own pointer and size,
        // so that data must stay valid for as long as the mirror is used.
        e.pRtfCompressed = p->pRtfCompressed;
        e.llRtfCompressedSize = p->llRtfCompressedSize;
        e.strReportText = T(p->pReportText);
        e.bRtfInSync = p->bRtfInSync;
        e.bConversationIndexTracking = p->bConversationIndexTracking;
        e.nRtfSyncPrefixCount = p->nRtfSyncPrefixCount;
        e.nRtfSyncTrailingCount = p->nRtfSyncTrailingCount;
        e.bAgingDontAgeMe = p->bAgingDontAgeMe;
        e.strSentRepresentingAddressType = T(p->pSentRepresentingAddressType);
        e.strSentRepresentingEmailAddress = T(p->pSentRepresentingEmailAddress);
        e.strSenderAddressType = T(p->pSenderAddressType);
        e.strSenderEmailAddress = T(p->pSenderEmailAddress);
        e.nSensitivity = p->nSensitivity;
        e.ftClientSubmitTime = Time(p->pClientSubmitTime);
        e.pReserved = p->pReserved;
        e.strDisplayTo = T(p->pDisplayTo);
        // Without a subject record, the marker, prefix length and text all keep their reset
        // values.
        if (const SubjectRecord* s = p->pSubject) {
            e.itemSubject.nMarker = s->nMarker;
            e.itemSubject.nPrefixLength = s->nPrefixLength;
            e.itemSubject.strText = T(s->pText);
        }
        e.strVerbResponse = T(p->pVerbResponse);
        e.strVotingOptions = T(p->pVotingOptions);
        e.nFlagStatus = p->nFlagStatus;
        e.strTaskOwner = T(p->pTaskOwner);
        e.strTaskAssigner = T(p->pTaskAssigner);
        // The task dates go through Time like every other time field, so an absent date becomes 0.
        e.ftTaskStartDate = Time(p->pTaskStartDate);
        e.ftTaskDueDate = Time(p->pTaskDueDate);
        e.ftTaskDateCompleted = Time(p->pTaskDateCompleted);
        e.strTaskRole = T(p->pTaskRole);
        e.bHasTaskStatus = p->bHasTaskStatus;
        e.nTaskStatus = p->nTaskStatus;
        e.nTeamTask = p->nTeamTask;
        e.nTaskComplete = p->nTaskComplete;
        e.nTaskActualEffort = p->nTaskActualEffort;
        e.nTaskEstimatedEffort = p->nTaskEstimatedEffort;
        e.nTaskAcceptanceState = p->nTaskAcceptanceState;
        e.dPercentComplete = p->dPercentComplete;
        // The task global ID is binary and is written as hex, two units per byte, like the entry
        // IDs.
        e.strTaskGlobalId = Hex(p->pTaskGlobalId, p->llTaskGlobalIdSize);
        e.cchTaskGlobalId = e.strTaskGlobalId.size();
        e.nTaskOrdinal = p->nTaskOrdinal;
        e.nTaskOwnership = p->nTaskOwnership;
        e.nNoteColor = p->nNoteColor;
        e.nNoteWidth = p->nNoteWidth;
        e.nNoteHeight = p->nNoteHeight;
        e.nNoteX = p->nNoteX;
        e.nNoteY = p->nNoteY;
        e.strPostRssChannelLink = T(p->pPostRssChannelLink);
        e.strPostRssItemLink = T(p->pPostRssItemLink);
        e.nPostRssItemHash = p->nPostRssItemHash;
        e.strPostRssItemGuid = T(p->pPostRssItemGuid);
        e.strPostRssChannel = T(p->pPostRssChannel);
        e.strPostRssItemXml = T(p->pPostRssItemXml);
        e.strPostRssSubscription = T(p->pPostRssSubscription);
    }
    // The folder info is copied for every item, even one without an envelope, and it lives in the
    // envelope section of the mirror.
    f.envelope.pFolderInfo = pMsg->pFolderInfo;

    // The contact section is filled only for items that carry a contact record.
    if (const ContactRecord* p = pMsg->pContact) {
        ItemContactFields& c = f.contact;
        c.strAccount = T(p->pAccount);
        c.strEmail1Address = T(p->pEmail1Address);
        c.strEmail1OriginalDisplayName = T(p->pEmail1OriginalDisplayName);
        c.strEmail1AddressType = T(p->pEmail1AddressType);
        c.strEmail2Address = T(p->pEmail2Address);
        c.strEmail2OriginalDisplayName = T(p->pEmail2OriginalDisplayName);
        c.strEmail2AddressType = T(p->pEmail2AddressType);
        c.strEmail3Address = T(p->pEmail3Address);
        c.strEmail3OriginalDisplayName = T(p->pEmail3OriginalDisplayName);
        c.strEmail3AddressType = T(p->pEmail3AddressType);
        c.strAssistant = T(p->pAssistant);
        c.strAssistantPhone = T(p->pAssistantPhone);
        c.strBilling = T(p->pBilling);
        c.ftBirthday = Time(p->pBirthday);
        c.strWorkAddress = T(p->pWorkAddress);
        c.strBusinessCity = T(p->pBusinessCity);
        c.strBusinessCountry = T(p->pBusinessCountry);
        c.strBusinessFax = T(p->pBusinessFax);
        c.strBusinessHomePage = T(p->pBusinessHomePage);
        c.strBusinessPhone = T(p->pBusinessPhone);
        c.strBusinessPhone2 = T(p->pBusinessPhone2);
        c.strBusinessPostOfficeBox = T(p->pBusinessPostOfficeBox);
        c.strBusinessPostalCode = T(p->pBusinessPostalCode);
        c.strBusinessState = T(p->pBusinessState);
        c.strBusinessStreet = T(p->pBusinessStreet);
        c.strCallbackPhone = T(p->pCallbackPhone);
        c.strCarPhone = T(p->pCarPhone);
        c.strCompanyMainPhone = T(p->pCompanyMainPhone);
        c.strCompanyName = T(p->pCompanyName);
        c.strComputerNetworkName = T(p->pComputerNetworkName);
        c.strCustomerId = T(p->pCustomerId);
        c.strPostalAddress = T(p->pPostalAddress);
        c.strDepartmentName = T(p->pDepartmentName);
        c.strDisplayNamePrefix = T(p->pDisplayNamePrefix);
        c.strGivenName = T(p->pGivenName);
        c.strFlagRequest = T(p->pFlagRequest);
        c.strFreeBusyLocation = T(p->pFreeBusyLocation);
        c.strFtpSite = T(p->pFtpSite);
        c.strFileUnder = T(p->pFileUnder);
        c.nFileUnderId = p->nFileUnderId;
        c.nHasPicture = p->nHasPicture;
        c.nGender = p->nGender;
        c.strGovernmentIdNumber = T(p->pGovernmentIdNumber);
        c.strHobbies = T(p->pHobbies);
        c.strHomeAddress = T(p->pHomeAddress);
        c.strHomeCity = T(p->pHomeCity);
        c.strHomeCountry = T(p->pHomeCountry);
        c.strHomeFax = T(p->pHomeFax);
        c.strHomePhone = T(p->pHomePhone);
        c.strHomePhone2 = T(p->pHomePhone2);
        c.strHomePostOfficeBox = T(p->pHomePostOfficeBox);
        c.strHomePostalCode = T(p->pHomePostalCode);
        c.strHomeState = T(p->pHomeState);
        c.strHomeStreet = T(p->pHomeStreet);
        c.strInitials = T(p->pInitials);
        c.strIsdnNumber = T(p->pIsdnNumber);
        c.strTitle = T(p->pTitle);
        c.strKeyword = T(p->pKeyword);
        c.strLanguage = T(p->pLanguage);
        c.strLocation = T(p->pLocation);
        c.bMailPermission = p->bMailPermission;
        c.strManagerName = T(p->pManagerName);
        c.strMiddleName = T(p->pMiddleName);
        c.strMileage = T(p->pMileage);
        c.strMobilePhone = T(p->pMobilePhone);
        c.strNickname = T(p->pNickname);
        c.strOfficeLocation = T(p->pOfficeLocation);
        c.strOrganizationalIdNumber = T(p->pOrganizationalIdNumber);
        c.strOtherAddress = T(p->pOtherAddress);
        c.strOtherCity = T(p->pOtherCity);
        c.strOtherCountry = T(p->pOtherCountry);
        c.strOtherPhone = T(p->pOtherPhone);
        c.strOtherPostOfficeBox = T(p->pOtherPostOfficeBox);
        c.strOtherPostalCode = T(p->pOtherPostalCode);
        c.strOtherState = T(p->pOtherState);
        c.strOtherStreet = T(p->pOtherStreet);
        c.strPagerPhone = T(p->pPagerPhone);
        c.strPersonalHomePage = T(p->pPersonalHomePage);
        c.strPreferredByName = T(p->pPreferredByName);
        c.strPrimaryFax = T(p->pPrimaryFax);
        c.strPrimaryPhone = T(p->pPrimaryPhone);
        c.strProfession = T(p->pProfession);
        c.strRadioPhone = T(p->pRadioPhone);
        c.bSendRichInfo = p->bSendRichInfo;
        c.strSpouseName = T(p->pSpouseName);
        c.strGeneration = T(p->pGeneration);
        c.strSurname = T(p->pSurname);
        c.strTelexNumber = T(p->pTelexNumber);
        c.strAltEmailAddress = T(p->pAltEmailAddress);
        c.strTtyTddPhone = T(p->pTtyTddPhone);
        c.strImAddress = T(p->pImAddress);
        c.nPostalAddressId = p->nPostalAddressId;
        c.strReferredBy = T(p->pReferredBy);
        c.strEmail1DisplayName = T(p->pEmail1DisplayName);
        c.strEmail2DisplayName = T(p->pEmail2DisplayName);
        c.strEmail3DisplayName = T(p->pEmail3DisplayName);
        c.ftWeddingAnniversary = Time(p->pWeddingAnniversary);
        c.strChildrensNames = T(p->pChildrensNames);
        c.strUserField1 = T(p->pUserField1);
        c.strUserField2 = T(p->pUserField2);
        c.strUserField3 = T(p->pUserField3);
        c.strUserField4 = T(p->pUserField4);
        c.strYomiFirstName = T(p->pYomiFirstName);
        c.strYomiLastName = T(p->pYomiLastName);
        c.strYomiCompanyName = T(p->pYomiCompanyName);
        // Each of the three binary e-mail values is written as hex with its own stored size, and
        // its count is taken from the result.
        c.strEmail1Binary = Hex(p->pEmail1Binary, p->llEmail1BinarySize);
        c.cchEmail1Binary = c.strEmail1Binary.size();
        c.strEmail2Binary = Hex(p->pEmail2Binary, p->llEmail2BinarySize);
        c.cchEmail2Binary = c.strEmail2Binary.size();
        c.strEmail3Binary = Hex(p->pEmail3Binary, p->llEmail3BinarySize);
        c.cchEmail3Binary = c.strEmail3Binary.size();
        c.strUserCertificate = T(p->pUserCertificate);
        c.strHtml = T(p->pHtml);
        c.nDistListChecksum = p->nDistListChecksum;
        c.strDistListName = T(p->pDistListName);
    }
    // These three pointers are copied for every item, outside the contact test, and are stored in
    // the contact section. The mirror shares them with the record rather than owning copies.
    f.contact.pAttachments = pMsg->pAttachments;
    f.contact.pAttachmentCursor = pMsg->pAttachmentCursor;
    f.contact.pStoreInfo = pMsg->pStoreInfo;

    // The journal fields keep their reset values unless the item has a journal record.
    if (const JournalRecord* p = pMsg->pJournal) {
        ItemJournalFields& j = f.journal;
        j.ftLogEnd = Time(p->pLogEnd);
        j.ftLogStart = Time(p->pLogStart);
        j.strLogType = T(p->pLogType);
        j.nLogDuration = p->nLogDuration;
        j.bLogDocumentSaved = p->bLogDocumentSaved;
        j.bLogDocumentRouted = p->bLogDocumentRouted;
        j.bLogDocumentPrinted = p->bLogDocumentPrinted;
        j.bLogDocumentPosted = p->bLogDocumentPosted;
    }

    // The calendar fields keep their reset values unless the item has a calendar record.
    if (const CalendarRecord* p = pMsg->pCalendar) {
        ItemCalendarFields& c = f.calendar;
        c.ftAppointmentEnd = Time(p->pAppointmentEnd);
        // The two key names are always UTF-16, also in ANSI files.
        if (p->pStartTimeZoneKey) c.strStartTimeZoneKey = Utf16Z(p->pStartTimeZoneKey);
        // As with the start key, a null pointer leaves the string empty and Utf16Z is never called
        // with null.
        if (p->pEndTimeZoneKey) c.strEndTimeZoneKey = Utf16Z(p->pEndTimeZoneKey);
        c.strLocation = T(p->pLocation);
        c.bReminderSet = p->bReminderSet;
        c.ftReminderSignalTime = Time(p->pReminderSignalTime);
        c.nReminderDelta = p->nReminderDelta;
        c.strReminderFileParameter = T(p->pReminderFileParameter);
        c.ftAppointmentStart = Time(p->pAppointmentStart);
        c.strTimeZoneDescription = T(p->pTimeZoneDescription);
        c.bBusyStatusSet = p->bBusyStatusSet;
        c.nBusyStatus = p->nBusyStatus;
        c.nAppointmentColor = p->nAppointmentColor;
        c.bAppointmentSubType = p->bAppointmentSubType;
        c.strRecurrencePattern = T(p->pRecurrencePattern);
        c.nRecurrenceType = p->nRecurrenceType;
        c.ftClipStart = Time(p->pClipStart);
        c.ftClipEnd = Time(p->pClipEnd);
        c.nAppointmentStateFlags = p->nAppointmentStateFlags;
        c.nResponseStatus = p->nResponseStatus;
        c.strMeetingWorkspaceUrl = T(p->pMeetingWorkspaceUrl);
        c.strToAttendees = T(p->pToAttendees);
        c.strAllAttendees = T(p->pAllAttendees);
        c.bConferencingCheck = p->bConferencingCheck;
        c.nConferencingType = p->nConferencingType;
        c.strDirectory = T(p->pDirectory);
        c.strOrganizerAlias = T(p->pOrganizerAlias);
        c.bAutoStartCheck = p->bAutoStartCheck;
        c.strCollaborateDoc = T(p->pCollaborateDoc);
        c.strNetShowUrl = T(p->pNetShowUrl);
        c.bAllowExternalAttendees = p->bAllowExternalAttendees;
        c.strOnlinePassword = T(p->pOnlinePassword);
        c.wRecurFrequency = p->wRecurFrequency;
        c.nOccurrenceCount = p->nOccurrenceCount;
        c.nInterval = p->nInterval;
        c.nEndType = p->nEndType;
        c.bEveryWeekday = p->bEveryWeekday;
        c.bDayOfWeekMask = p->bDayOfWeekMask;
        c.bDayOfMonthOrN = p->bDayOfMonthOrN;
        c.bMonthNth = p->bMonthNth;
        c.wFirstDateTimeLow = p->wFirstDateTimeLow;
        c.bYearNth = p->bYearNth;
    }
    // The item type is set for every item, calendar or not, even though it sits in the calendar
    // section.
    f.calendar.nItemType = pMsg->nItemType;

    if (pMsg->pEntryIdText)
        f.strEntryIdText = text::FromUtf16Le(pMsg->pEntryIdText, pMsg->cbEntryIdText);
    // The entry ID text is converted from exactly cbEntryIdText bytes, so it needs no terminator.
    // When there is no pointer the count is 0.
    f.cchEntryIdText = static_cast<std::uint32_t>(f.strEntryIdText.size());
    f.strMessageClass = T(pMsg->pMessageClass);
    // The reserved field is held as an untyped pointer, so it is cast to bytes before being read
    // as record text.
    f.strReserved = T(static_cast<const std::uint8_t*>(pMsg->pReserved));
    f.strComment = T(pMsg->pComment);
    f.nMessageSize = pMsg->nMessageSize;
    f.strCurrentVersionName = T(pMsg->pCurrentVersionName);
    // Every byte of the key, zero bytes included: a key is binary, not text.
    f.strRecordKey = Hex(pMsg->pRecordKey, pMsg->llRecordKeySize);
    // The count is twice the key's byte count: a 16-byte key gives 32 units.
    f.cchRecordKey = f.strRecordKey.size();
    f.bResponseRequested = pMsg->bResponseRequested;
    f.ftCreationTime = Time(pMsg->pCreationTime);
    f.ftLastModificationTime = Time(pMsg->pLastModificationTime);
    f.strCompanies = T(pMsg->pCompanies);
    f.strContactLinkName = T(pMsg->pContactLinkName);
    f.bRecurring = pMsg->bRecurring;
    // The member list and both multi-value string lists are copied as pointers, unconverted, so
    // writers read them from the record itself.
    f.pDistListMembers = pMsg->pDistListMembers;
    f.pMultiValueStrings = pMsg->pMultiValueStrings;
    f.pMultiValueStringsW = pMsg->pMultiValueStringsW;
    f.bRecipientReassignmentProhibited = pMsg->bRecipientReassignmentProhibited;
    // Every path through this function answers 1, including the path for a null message.
    return 1;
}

}  // namespace qv
