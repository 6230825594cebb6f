/*
 * Releases the calloc'd records of one decoded item and finds where a field's value came from.
 * Each Free function hands the record's buffer fields to FreeBuffers, frees any nested sub-record
 * first, then frees the record itself with std::free. FreeMessageRecord reads every sub-record
 * pointer from pMsg before pMsg itself is freed, so pMsg must be the last thing released. The list
 * fields are vectors made with new, so they are released with delete, never with std::free.
 */
#include "items/message_record.h"

#include <cstdlib>

namespace qv {
namespace {

// A fold expression over pointers to members calls std::free(p->*field) for each member named,
// left to right; a null field is harmless because std::free(nullptr) does nothing. A buffer field
// added to a record but not named in its call here is never freed.
template <class T, class... Fields>
void FreeBuffers(T* p, Fields... fields) {
    (std::free(p->*fields), ...);
}

}  // namespace

// Null is accepted, so callers may pass pEnvelope without checking it.
void FreeEnvelope(MessageEnvelope* p) {
    if (!p) return;
    using E = MessageEnvelope;
    // The subject is a sub-record that owns its own text buffer, so the text is freed before the
    // SubjectRecord; naming pSubject in FreeBuffers would free only the outer block.
    if (p->pSubject) {
        std::free(p->pSubject->pText);
        std::free(p->pSubject);
    }
    FreeBuffers(p, &E::pDeliveryTime, &E::pDeferredDeliveryTime, &E::pDeferredSendTime,
                &E::pExpiryTime, &E::pInternetAccountName, &E::pPlainBody, &E::pDisplayCc,
                &E::pDisplayBcc, &E::pMhsCommonName, &E::pConversationIndexText, &E::pProp6F04,
                &E::pProp6F02, &E::pTransportHeaders, &E::pHtmlBody, &E::pInReplyToId,
                &E::pInternetMessageId, &E::pReceivedBySearchKey,
                &E::pReceivedRepresentingSearchKey, &E::pSentRepresentingSearchKey,
                &E::pSentRepresentingName, &E::pSenderSearchKey, &E::pSenderEntryId,
                &E::pSentRepresentingEntryId, &E::pConversationTopic, &E::pReceivedByAddressType,
                &E::pReceivedByEmailAddress, &E::pReceivedRepresentingAddressType,
                &E::pReceivedRepresentingEmailAddress, &E::pReplyRecipientNames,
                &E::pOriginalMessageId, &E::pReceivedByName, &E::pReceivedByEntryId,
                &E::pReceivedRepresentingName, &E::pReceivedRepresentingEntryId,
                &E::pRtfSyncBodyTag, &E::pRtfCompressed, &E::pReportText,
                &E::pSentRepresentingAddressType, &E::pSentRepresentingEmailAddress,
                &E::pSenderAddressType, &E::pSenderEmailAddress, &E::pClientSubmitTime,
                &E::pReserved, &E::pDisplayTo, &E::pVerbResponse, &E::pVotingOptions,
                &E::pTaskOwner, &E::pTaskAssigner, &E::pTaskStartDate, &E::pTaskDueDate,
                &E::pTaskDateCompleted, &E::pTaskRole, &E::pTaskGlobalId,
                &E::pPostRssChannelLink, &E::pPostRssItemLink, &E::pPostRssItemGuid,
                &E::pPostRssChannel, &E::pPostRssItemXml, &E::pPostRssSubscription,
                &E::pSenderSmtpAddress, &E::pSentRepresentingSmtpAddress);
    // The envelope goes last, after every read of its fields.
    std::free(p);
}

// Frees every listed buffer of a contact, then the record; null is accepted.
void FreeContactRecord(ContactRecord* p) {
    if (!p) return;
    using C = ContactRecord;
    FreeBuffers(p, &C::pAccount, &C::pEmail1Address, &C::pEmail1OriginalDisplayName,
                &C::pEmail1AddressType, &C::pEmail2Address, &C::pEmail2OriginalDisplayName,
                &C::pEmail2AddressType, &C::pEmail3Address, &C::pEmail3OriginalDisplayName,
                &C::pEmail3AddressType, &C::pAssistant, &C::pAssistantPhone, &C::pBilling,
                &C::pBirthday, &C::pWorkAddress, &C::pBusinessCity, &C::pBusinessCountry,
                &C::pBusinessFax, &C::pBusinessHomePage, &C::pBusinessPhone, &C::pBusinessPhone2,
                &C::pBusinessPostOfficeBox, &C::pBusinessPostalCode, &C::pBusinessState,
                &C::pBusinessStreet, &C::pCallbackPhone, &C::pCarPhone, &C::pCompanyMainPhone,
                &C::pCompanyName, &C::pComputerNetworkName, &C::pCustomerId, &C::pPostalAddress,
                &C::pDepartmentName, &C::pDisplayNamePrefix, &C::pGivenName, &C::pFlagRequest,
                &C::pFreeBusyLocation, &C::pFtpSite, &C::pFileUnder, &C::pGovernmentIdNumber,
                &C::pHobbies, &C::pHomeAddress, &C::pHomeCity, &C::pHomeCountry, &C::pHomeFax,
                &C::pHomePhone, &C::pHomePhone2, &C::pHomePostOfficeBox, &C::pHomePostalCode,
                &C::pHomeState, &C::pHomeStreet, &C::pInitials, &C::pIsdnNumber, &C::pTitle,
                &C::pKeyword, &C::pLanguage, &C::pLocation, &C::pManagerName, &C::pMiddleName,
                &C::pMileage, &C::pMobilePhone, &C::pNickname, &C::pOfficeLocation,
                &C::pOrganizationalIdNumber, &C::pOtherAddress, &C::pOtherCity,
                &C::pOtherCountry, &C::pOtherPhone, &C::pOtherPostOfficeBox,
                &C::pOtherPostalCode, &C::pOtherState, &C::pOtherStreet, &C::pPagerPhone,
                &C::pPersonalHomePage, &C::pPreferredByName, &C::pPrimaryFax, &C::pPrimaryPhone,
                &C::pProfession, &C::pRadioPhone, &C::pSpouseName, &C::pGeneration,
                &C::pSurname, &C::pTelexNumber, &C::pAltEmailAddress, &C::pTtyTddPhone,
                &C::pImAddress, &C::pReferredBy, &C::pEmail1DisplayName, &C::pEmail2DisplayName,
                &C::pEmail3DisplayName, &C::pWeddingAnniversary, &C::pChildrensNames,
                &C::pUserField1, &C::pUserField2, &C::pUserField3, &C::pUserField4,
                &C::pYomiFirstName, &C::pYomiLastName, &C::pYomiCompanyName, &C::pEmail1Binary,
                &C::pEmail2Binary, &C::pEmail3Binary, &C::pUserCertificate, &C::pHtml,
                &C::pDistListName, &C::pBirthdayLocal, &C::pWeddingAnniversaryLocal);
    std::free(p);
}

// Frees every listed buffer of a calendar record, then the record; null is accepted.
void FreeCalendarRecord(CalendarRecord* p) {
    if (!p) return;
    using K = CalendarRecord;
    FreeBuffers(p, &K::pAppointmentEnd, &K::pStartTimeZoneKey, &K::pEndTimeZoneKey, &K::pLocation,
                &K::pReminderSignalTime, &K::pReminderFileParameter, &K::pAppointmentStart,
                &K::pTimeZoneDescription, &K::pRecurrencePattern, &K::pClipStart, &K::pClipEnd,
                &K::pMeetingWorkspaceUrl, &K::pToAttendees, &K::pAllAttendees, &K::pDirectory,
                &K::pOrganizerAlias, &K::pCollaborateDoc, &K::pNetShowUrl, &K::pOnlinePassword);
    std::free(p);
}

void FreeAttachmentList(AttachmentRecord* p) {
    // Iterative: a long list must not deepen the stack.
    while (p) {
        // pNext must be read before std::free(p), because p's memory may not be touched after it
        // is freed.
        AttachmentRecord* pNext = p->pNext;
        using A = AttachmentRecord;
        FreeBuffers(p, &A::pFileName, &A::pLongFileName, &A::pMimeTag, &A::pContentId, &A::pData,
                    &A::pPathName);
        std::free(p);
        p = pNext;
    }
}

// Scans the source list linearly and returns the first entry whose pField equals the given
// address. The result points into the vector and stays valid only until that vector changes or the
// record is freed. It is null when the list is absent, pField is null, or no entry matches.
const FieldSource* FieldSourceOf(const MessageRecord& msg, const void* pField) {
    if (!msg.pFieldSources || !pField) return nullptr;
    for (const FieldSource& s : *msg.pFieldSources)
        if (s.pField == pField) return &s;
    return nullptr;
}

void FreeMessageRecord(MessageRecord* pMsg) {
    if (!pMsg) return;
    FreeEnvelope(pMsg->pEnvelope);
    // FolderInfoRecord holds no pointers, so a single free releases it.
    std::free(pMsg->pFolderInfo);
    // The store info has no separate Free function, so its buffers are freed here.
    if (StoreInfoRecord* p = pMsg->pStoreInfo) {
        using S = StoreInfoRecord;
        FreeBuffers(p, &S::pWastebasketEntryId, &S::pFinderEntryId, &S::pIpmSubtreeEntryId,
                    &S::pProp7C07);
        std::free(p);
    }
    FreeContactRecord(pMsg->pContact);
    FreeAttachmentList(pMsg->pAttachments);
    // The journal is released inline the same way: its three buffers first, then the record.
    if (JournalRecord* p = pMsg->pJournal) {
        using J = JournalRecord;
        FreeBuffers(p, &J::pLogEnd, &J::pLogStart, &J::pLogType);
        std::free(p);
    }
    FreeCalendarRecord(pMsg->pCalendar);
    using M = MessageRecord;
    // The message's own buffer fields go after every sub-record and before the vectors.
    FreeBuffers(pMsg, &M::pEntryIdText, &M::pMessageClass, &M::pComment, &M::pCreationTime,
                &M::pReserved, &M::pLastModificationTime, &M::pCurrentVersionName, &M::pRecordKey,
                &M::pCompanies, &M::pContactLinkName, &M::pDistListOneOffMembers, &M::pDistListMemberIds);
    // Each list is a std::vector allocated with new, which is not trivial storage, so it must go
    // through delete. Delete on a null list does nothing.
    delete pMsg->pDistListMembers;
    delete pMsg->pMultiValueStrings;
    delete pMsg->pMultiValueStringsW;
    delete pMsg->pFieldSources;
    // pMsg is freed last; pAttachmentCursor is not owned, so it is left unfollowed.
    std::free(pMsg);
}

}  // namespace qv
