// The property decoder: one table maps every property id that has a use to its target
// record, field and value rule; FillMessageRecord walks the rows and applies it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "items/message_record.h"
#include "items/recurrence.h"
#include "platform/text_compare.h"
#include "platform/byte_reader.h"
#include "platform/text.h"
#include "reader/PstClass.h"

namespace qv {
namespace {

enum class Target : std::uint8_t {
    None, Message, Envelope, Folder, Contact, Store, Journal, Calendar, Attachment
};

enum class Kind : std::uint8_t {
    Noop,             // known, deliberately unused: the value stays for the row release
    CreateOnly,       // creates the sub-record and stores nothing
    Copy,             // replaces the buffer with a copy
    CopyIfEmpty,      // copies only while the field is null
    CopySize64,       // copy, and its 64-bit size into the aux field
    CopySize32,       // copy, and its size (low 32 bits) into the aux field
    CopyNonEmpty,     // copy; a value of size 0 is ignored altogether
    CopyNonEmptySize64,  // CopyNonEmpty, and its 64-bit size into the aux field
    CopyAfterEight,   // copy of the bytes after the first eight, for values longer than 8
    Int,              // up to the first 4 bytes, when there is data
    IntMin4,          // the first 4 bytes, when there are at least 4
    IntDataOnly,      // Int that creates nothing without data
    IntPresent,       // Int, and 1 into the aux byte
    Flag,             // 1 when the 16-bit value is non-zero, else 0
    FlagPlusMinus,    // 1 when true, -1 when false (signed field)
    Word16,           // the 16-bit value into the low half of a 32-bit field
    Double8,          // the first 8 bytes as a double, when there are at least 8
    ByteNonZero32,    // 1 into a byte when the 32-bit value is non-zero
    TimeZoneKey,      // key name of a time-zone definition
    BusyStatus,       // Int, and 1 into the aux byte with or without a value
    Recurrence,       // recurrence blob, only for values longer than kMinRecurrenceBlob
    MessageClass,
    ContainerClass,
    Subject,
    ConversationIndex,
    PredecessorChangeList,
    StoreProp7C07,
    VerbStream,
    DistListMembers,
    DistListMembersKept,  // DistListMembers; a multi-valued binary also kept as copy and size
    MultiValueStrings,
    MultiValueStringsW,
    TaskRoleOrEnd,            // 0x820E: envelope without named properties, else calendar
    AcceptanceOrWorkspace,    // 0x8209: likewise
    OrganizerOrStartZone,     // 0x8243: calendar either way, by different rules
    AttText,          // attachment text: UTF-16 in both file variants
    AttTextIfEmpty,   // attachment text while the field is empty
    AttData,          // inline data, or the subnode that holds it
    AttSize,          // the 32-bit size, sign-extended into llDataSize
    AttInt,
    AttByte,          // the first byte
    // The id of a named property may stand for another property of another set: these
    // take only a value of their own type.
    TimeOnly,               // copy of a time (PtypTime, 8 bytes)
    MultipleBinaryOnly,     // CopySize64 of a multi-valued binary
};

constexpr std::uint32_t kTypeTime = 0x0040;
constexpr std::uint32_t kTypeMultipleBinary = 0x1102;

struct DecodeCase {
    std::int32_t nId;
    Target target;
    Kind kind;
    std::uint16_t off;     // field offset in the target record
    std::uint16_t offAux;  // size field or presence byte, for the kinds that have one
};

#define MSG(id, kind, field) {id, Target::Message, Kind::kind, offsetof(MessageRecord, field), 0}
#define MSG2(id, kind, field, aux) \
    {id, Target::Message, Kind::kind, offsetof(MessageRecord, field), offsetof(MessageRecord, aux)}
#define ENV(id, kind, field) {id, Target::Envelope, Kind::kind, offsetof(MessageEnvelope, field), 0}
#define ENV2(id, kind, field, aux)                                           \
    {id, Target::Envelope, Kind::kind, offsetof(MessageEnvelope, field), \
     offsetof(MessageEnvelope, aux)}
#define ATT(id, kind, field) {id, Target::Attachment, Kind::kind, offsetof(AttachmentRecord, field), 0}
#define FLD(id, kind, field) {id, Target::Folder, Kind::kind, offsetof(FolderInfoRecord, field), 0}
#define STO(id, kind, field) {id, Target::Store, Kind::kind, offsetof(StoreInfoRecord, field), 0}
#define JOU(id, kind, field) {id, Target::Journal, Kind::kind, offsetof(JournalRecord, field), 0}
#define CAL(id, kind, field) {id, Target::Calendar, Kind::kind, offsetof(CalendarRecord, field), 0}
#define CAL2(id, kind, field, aux) \
    {id, Target::Calendar, Kind::kind, offsetof(CalendarRecord, field), offsetof(CalendarRecord, aux)}
#define CON(id, kind, field) {id, Target::Contact, Kind::kind, offsetof(ContactRecord, field), 0}
#define CON2(id, kind, field, aux) \
    {id, Target::Contact, Kind::kind, offsetof(ContactRecord, field), offsetof(ContactRecord, aux)}
#define SPECIAL(id, target, kind) {id, Target::target, Kind::kind, 0, 0}
#define NOOP(id) {id, Target::None, Kind::Noop, 0, 0}

constexpr DecodeCase kCases[] = {
    // The item itself.
    SPECIAL(0x001A, Message, MessageClass),
    SPECIAL(0x3613, Message, ContainerClass),
    MSG(0x3004, Copy, pComment),
    MSG(0x0E08, Int, nMessageSize),
    MSG(0x8554, Copy, pCurrentVersionName),
    MSG2(0x0FF9, CopySize64, pRecordKey, llRecordKeySize),
    SPECIAL(0x65E3, Message, PredecessorChangeList),
    MSG(0x0063, Flag, bResponseRequested),
    MSG(0x3007, Copy, pCreationTime),
    MSG(0x3008, Copy, pLastModificationTime),
    MSG(0x8539, CopyAfterEight, pCompanies),
    MSG(0x8586, Copy, pContactLinkName),
    MSG(0x8223, IntMin4, bRecurring),
    MSG(0x8002, IntMin4, bRecurring),
    MSG2(0x8054, DistListMembersKept, pDistListOneOffMembers, llDistListOneOffMembersSize),
    MSG2(0x8055, MultipleBinaryOnly, pDistListMemberIds, llDistListMemberIdsSize),
    SPECIAL(0x806E, Message, DistListMembers),
    SPECIAL(0x815A, Message, DistListMembers),
    SPECIAL(0x800F, Message, MultiValueStrings),
    SPECIAL(0x807F, Message, MultiValueStrings),
    SPECIAL(0x81C8, Message, MultiValueStrings),
    SPECIAL(0x853A, Message, MultiValueStringsW),
    MSG(0x002B, Flag, bRecipientReassignmentProhibited),

    // Envelope: message-level, task, sticky-note and RSS-post properties.
    ENV(0x0E06, Copy, pDeliveryTime),
    ENV(0x000F, Copy, pDeferredDeliveryTime),
    ENV(0x3FEF, Copy, pDeferredSendTime),
    ENV(0x0015, Copy, pExpiryTime),
    ENV(0x8580, Copy, pInternetAccountName),
    ENV(0x0002, FlagPlusMinus, nAlternateRecipientAllowed),
    ENV2(0x1000, CopySize64, pPlainBody, llPlainBodySize),
    ENV(0x0E03, Copy, pDisplayCc),
    ENV(0x0E02, Copy, pDisplayBcc),
    ENV(0x3A0F, Copy, pMhsCommonName),
    SPECIAL(0x0071, Envelope, ConversationIndex),
    ENV(0x3FDE, IntMin4, nInternetCodepage),
    ENV(0x3A03, Flag, bConversionProhibited),
    ENV(0x0E01, Flag, bDeleteAfterSubmit),
    ENV(0x0023, Flag, bOriginatorDeliveryReportRequested),
    ENV2(0x6F04, CopySize32, pProp6F04, cbProp6F04),
    ENV2(0x6F02, CopySize32, pProp6F02, cbProp6F02),
    ENV(0x0E07, Int, nMessageFlags),
    ENV(0x007D, Copy, pTransportHeaders),
    ENV2(0x1013, CopySize64, pHtmlBody, llHtmlBodySize),
    ENV2(0x0017, IntPresent, nImportance, bHasImportance),
    ENV(0x1042, Copy, pInReplyToId),
    ENV(0x0058, Flag, bMessageCcMe),
    ENV(0x0059, Flag, bMessageRecipientMe),
    ENV(0x0057, Flag, bMessageToMe),
    ENV(0x1035, Copy, pInternetMessageId),
    ENV(0x002E, IntDataOnly, nOriginalSensitivity),
    ENV(0x0051, Copy, pReceivedBySearchKey),
    ENV(0x0052, Copy, pReceivedRepresentingSearchKey),
    ENV(0x003B, Copy, pSentRepresentingSearchKey),
    ENV(0x0042, Copy, pSentRepresentingName),
    ENV(0x0C1D, Copy, pSenderSearchKey),
    ENV2(0x0C19, CopySize64, pSenderEntryId, llSenderEntryIdSize),
    ENV2(0x0041, CopySize64, pSentRepresentingEntryId, llSentRepresentingEntryIdSize),
    ENV(0x0026, Int, nPriority),
    ENV(0x0070, Copy, pConversationTopic),
    ENV(0x0029, Flag, bReadReceiptRequested),
    ENV(0x0075, Copy, pReceivedByAddressType),
    ENV(0x0076, Copy, pReceivedByEmailAddress),
    ENV(0x0077, Copy, pReceivedRepresentingAddressType),
    ENV(0x0078, Copy, pReceivedRepresentingEmailAddress),
    ENV(0x0C17, Flag, bReplyRequested),
    ENV(0x0050, Copy, pReplyRecipientNames),
    ENV(0x1046, Copy, pOriginalMessageId),
    ENV(0x0040, Copy, pReceivedByName),
    ENV2(0x003F, CopySize32, pReceivedByEntryId, cbReceivedByEntryId),
    ENV(0x0044, Copy, pReceivedRepresentingName),
    ENV2(0x0043, CopySize32, pReceivedRepresentingEntryId, cbReceivedRepresentingEntryId),
    ENV(0x1007, Int, nRtfSyncBodyCount),
    ENV(0x1006, Int, nRtfSyncBodyCrc),
    ENV(0x1008, Copy, pRtfSyncBodyTag),
    ENV2(0x1009, CopyNonEmptySize64, pRtfCompressed, llRtfCompressedSize),
    ENV(0x1001, Copy, pReportText),
    ENV(0x0E1F, Flag, bRtfInSync),
    ENV(0x3016, Flag, bConversationIndexTracking),
    ENV(0x1010, Int, nRtfSyncPrefixCount),
    ENV(0x1011, Int, nRtfSyncTrailingCount),
    ENV(0x850E, Flag, bAgingDontAgeMe),
    ENV(0x0064, Copy, pSentRepresentingAddressType),
    ENV(0x0065, Copy, pSentRepresentingEmailAddress),
    ENV(0x0C1E, Copy, pSenderAddressType),
    ENV(0x0C1F, Copy, pSenderEmailAddress),
    ENV(0x5D01, Copy, pSenderSmtpAddress),
    ENV(0x5D02, Copy, pSentRepresentingSmtpAddress),
    ENV(0x0036, Int, nSensitivity),
    ENV(0x0039, Copy, pClientSubmitTime),
    ENV(0x0E04, Copy, pDisplayTo),
    SPECIAL(0x0037, Envelope, Subject),
    ENV(0x8524, Copy, pVerbResponse),
    SPECIAL(0x8520, Envelope, VerbStream),
    ENV(0x1090, Int, nFlagStatus),
    ENV(0x811F, Copy, pTaskOwner),
    ENV(0x821A, CopyIfEmpty, pTaskOwner),
    ENV(0x8121, Copy, pTaskAssigner),
    ENV(0x8219, CopyIfEmpty, pTaskAssigner),
    ENV(0x8104, Copy, pTaskStartDate),
    ENV(0x81E4, CopyIfEmpty, pTaskStartDate),
    ENV(0x8105, Copy, pTaskDueDate),
    ENV(0x81E3, CopyIfEmpty, pTaskDueDate),
    ENV(0x810F, Copy, pTaskDateCompleted),
    ENV(0x81E2, CopyIfEmpty, pTaskDateCompleted),
    ENV(0x8127, Copy, pTaskRole),
    SPECIAL(0x820E, None, TaskRoleOrEnd),
    ENV2(0x8101, IntPresent, nTaskStatus, bHasTaskStatus),
    ENV2(0x81E8, IntPresent, nTaskStatus, bHasTaskStatus),
    ENV(0x8103, IntMin4, nTeamTask),
    ENV(0x821C, IntMin4, nTeamTask),
    ENV(0x811C, IntMin4, nTaskComplete),
    ENV(0x81E5, IntMin4, nTaskComplete),
    ENV(0x8110, IntMin4, nTaskActualEffort),
    ENV(0x81FF, IntMin4, nTaskActualEffort),
    ENV(0x8111, IntMin4, nTaskEstimatedEffort),
    ENV(0x8200, IntMin4, nTaskEstimatedEffort),
    ENV(0x812A, IntMin4, nTaskAcceptanceState),
    SPECIAL(0x8209, None, AcceptanceOrWorkspace),
    ENV(0x8102, Double8, dPercentComplete),
    ENV(0x81F6, Double8, dPercentComplete),
    ENV2(0x8519, CopySize64, pTaskGlobalId, llTaskGlobalIdSize),
    ENV(0x8123, IntMin4, nTaskOrdinal),
    ENV(0x81EB, IntMin4, nTaskOrdinal),
    ENV(0x8129, IntMin4, nTaskOwnership),
    ENV(0x8B00, IntMin4, nNoteColor),
    ENV(0x8B02, IntMin4, nNoteWidth),
    ENV(0x8B03, IntMin4, nNoteHeight),
    ENV(0x8B04, IntMin4, nNoteX),
    ENV(0x8B05, IntMin4, nNoteY),
    ENV(0x8900, Copy, pPostRssChannelLink),
    ENV(0x8901, Copy, pPostRssItemLink),
    ENV(0x8902, IntMin4, nPostRssItemHash),
    ENV(0x8903, Copy, pPostRssItemGuid),
    ENV(0x8904, Copy, pPostRssChannel),
    ENV(0x8905, Copy, pPostRssItemXml),
    ENV(0x8906, Copy, pPostRssSubscription),
    SPECIAL(0x3A12, Envelope, CreateOnly),

    // Attachments: filled through the attachment cursor.
    ATT(0x3704, AttText, pFileName),
    ATT(0x3707, AttText, pLongFileName),
    ATT(0x3001, AttTextIfEmpty, pLongFileName),
    ATT(0x370E, AttText, pMimeTag),
    ATT(0x7FFE, AttByte, bHidden),
    ATT(0x3712, AttText, pContentId),
    ATT(0x3701, AttData, pData),
    ATT(0x0E20, AttSize, llDataSize),
    ATT(0x67F2, AttInt, nSubnodeId),
    ATT(0x3705, AttInt, nAttachMethod),
    ATT(0x370B, AttInt, nRenderingPosition),
    ATT(0x3710, AttInt, nMimeSequence),
    ATT(0x3708, AttText, pPathName),

    // Folder and message store, for property contexts carved in Deep mode.
    FLD(0x3602, Int, nContentCount),
    FLD(0x3603, Int, nContentUnreadCount),
    FLD(0x3617, Int, nAssociatedContentCount),
    FLD(0x360A, ByteNonZero32, bHasSubfolders),
    STO(0x35E3, Copy, pWastebasketEntryId),
    STO(0x35E7, Copy, pFinderEntryId),
    STO(0x35E0, Copy, pIpmSubtreeEntryId),
    SPECIAL(0x7C07, Store, StoreProp7C07),
    STO(0x35DF, Int, nValidFolderMask),
    STO(0x67FF, Int, nPasswordCrc),

    // Journal.
    JOU(0x8708, Copy, pLogEnd),
    JOU(0x82B6, CopyIfEmpty, pLogEnd),
    JOU(0x8706, Copy, pLogStart),
    JOU(0x82B7, CopyIfEmpty, pLogStart),
    JOU(0x8700, Copy, pLogType),
    JOU(0x8712, Copy, pLogType),
    JOU(0x831A, CopyIfEmpty, pLogType),
    JOU(0x8707, IntMin4, nLogDuration),
    JOU(0x8344, IntMin4, nLogDuration),
    JOU(0x870F, Flag, bLogDocumentSaved),
    JOU(0x8710, Flag, bLogDocumentRouted),
    JOU(0x870E, Flag, bLogDocumentPrinted),
    JOU(0x8711, Flag, bLogDocumentPosted),

    // Calendar.
    CAL(0x810B, CopyIfEmpty, pAppointmentEnd),
    CAL(0x825E, TimeZoneKey, pStartTimeZoneKey),
    SPECIAL(0x8243, Calendar, OrganizerOrStartZone),
    CAL(0x825F, TimeZoneKey, pEndTimeZoneKey),
    CAL(0x82BB, TimeZoneKey, pEndTimeZoneKey),
    CAL(0x8208, Copy, pLocation),
    CAL(0x8074, CopyIfEmpty, pLocation),
    CAL(0x8503, Flag, bReminderSet),
    CAL(0x8001, Flag, bReminderSet),
    CAL(0x8560, Copy, pReminderSignalTime),
    CAL(0x8501, IntMin4, nReminderDelta),
    CAL(0x8076, IntMin4, nReminderDelta),
    CAL(0x851F, Copy, pReminderFileParameter),
    CAL(0x820D, Copy, pAppointmentStart),
    CAL(0x810A, CopyIfEmpty, pAppointmentStart),
    CAL(0x8234, Copy, pTimeZoneDescription),
    CAL(0x82CC, CopyIfEmpty, pTimeZoneDescription),
    CAL2(0x8205, BusyStatus, nBusyStatus, bBusyStatusSet),
    CAL2(0x810C, BusyStatus, nBusyStatus, bBusyStatusSet),
    CAL(0x8214, Int, nAppointmentColor),
    CAL(0x81FD, Int, nAppointmentColor),
    CAL(0x8215, Flag, bAppointmentSubType),
    CAL(0x81E1, Flag, bAppointmentSubType),
    CAL(0x8232, Copy, pRecurrencePattern),
    CAL(0x82CA, CopyIfEmpty, pRecurrencePattern),
    CAL(0x8231, Int, nRecurrenceType),
    CAL(0x81F2, Int, nRecurrenceType),
    CAL(0x8235, Copy, pClipStart),
    CAL(0x81F3, CopyIfEmpty, pClipStart),
    CAL(0x8236, Copy, pClipEnd),
    CAL(0x81F4, CopyIfEmpty, pClipEnd),
    CAL(0x8217, IntMin4, nAppointmentStateFlags),
    CAL(0x8218, IntMin4, nResponseStatus),
    CAL(0x823B, Copy, pToAttendees),
    CAL(0x8238, Copy, pAllAttendees),
    CAL(0x8240, Flag, bConferencingCheck),
    CAL(0x8241, IntMin4, nConferencingType),
    CAL(0x8242, Copy, pDirectory),
    CAL(0x8244, Flag, bAutoStartCheck),
    CAL(0x8247, Copy, pCollaborateDoc),
    CAL(0x8248, Copy, pNetShowUrl),
    CAL(0x8246, Flag, bAllowExternalAttendees),
    CAL(0x8249, Copy, pOnlinePassword),
    SPECIAL(0x8216, Calendar, Recurrence),
    SPECIAL(0x8078, Calendar, Recurrence),

    // Contact.
    CON(0x3A00, Copy, pAccount),
    // The e-mail fields take e-mail address properties only. 0x8049 is the work
    // address's country, 0x8028 and 0x8026 are lists of numbers (address book providers,
    // file-as choices), and 0x8027 is no address either: read as one, a country or stray
    // characters stood in saved items as e-mail addresses. They still make the item a
    // contact.
    CON(0x3003, Copy, pEmail1Address),
    CON(0x8083, Copy, pEmail1Address),
    CON(0x8028, CreateOnly, pEmail1Address),
    CON(0x8049, CreateOnly, pEmail1Address),
    CON(0x8084, Copy, pEmail1OriginalDisplayName),
    CON(0x8019, CopyIfEmpty, pEmail1OriginalDisplayName),
    CON(0x3002, Copy, pEmail1AddressType),
    CON(0x8082, Copy, pEmail1AddressType),
    CON(0x8018, CopyIfEmpty, pEmail1AddressType),
    CON(0x8093, Copy, pEmail2Address),
    CON(0x8027, CreateOnly, pEmail2Address),
    CON(0x8094, Copy, pEmail2OriginalDisplayName),
    CON(0x8092, Copy, pEmail2AddressType),
    CON(0x80A3, Copy, pEmail3Address),
    CON(0x8026, CreateOnly, pEmail3Address),
    CON(0x80A4, Copy, pEmail3OriginalDisplayName),
    CON(0x80A2, Copy, pEmail3AddressType),
    CON(0x3A30, Copy, pAssistant),
    CON(0x3A2E, Copy, pAssistantPhone),
    CON(0x8535, Copy, pBilling),
    CON(0x3A42, Copy, pBirthday),
    CON(0x801B, Copy, pWorkAddress),
    CON(0x3A27, Copy, pBusinessCity),
    CON(0x3A26, Copy, pBusinessCountry),
    CON(0x3A24, Copy, pBusinessFax),
    CON(0x3A51, Copy, pBusinessHomePage),
    CON(0x3A08, Copy, pBusinessPhone),
    CON(0x3A1B, Copy, pBusinessPhone2),
    CON(0x3A2B, Copy, pBusinessPostOfficeBox),
    CON(0x3A2A, Copy, pBusinessPostalCode),
    CON(0x3A28, Copy, pBusinessState),
    CON(0x3A29, Copy, pBusinessStreet),
    CON(0x3A02, Copy, pCallbackPhone),
    CON(0x3A1E, Copy, pCarPhone),
    CON(0x3A57, Copy, pCompanyMainPhone),
    CON(0x3A16, Copy, pCompanyName),
    CON(0x3A49, Copy, pComputerNetworkName),
    CON(0x3A4A, Copy, pCustomerId),
    CON(0x3A15, Copy, pPostalAddress),
    CON(0x3A18, Copy, pDepartmentName),
    CON(0x3A45, Copy, pDisplayNamePrefix),
    CON(0x3A06, Copy, pGivenName),
    CON(0x8530, Copy, pFlagRequest),
    CON(0x80D8, Copy, pFreeBusyLocation),
    CON(0x806A, Copy, pFreeBusyLocation),
    CON(0x3A4C, Copy, pFtpSite),
    CON(0x8005, Copy, pFileUnder),
    CON(0x8006, Int, nFileUnderId),
    CON(0x8015, Int, nHasPicture),
    CON(0x3A4D, Word16, nGender),
    CON(0x3A07, Copy, pGovernmentIdNumber),
    CON(0x3A43, Copy, pHobbies),
    CON(0x801A, Copy, pHomeAddress),
    CON(0x3A59, Copy, pHomeCity),
    CON(0x3A5A, Copy, pHomeCountry),
    CON(0x3A25, Copy, pHomeFax),
    CON(0x3A09, Copy, pHomePhone),
    CON(0x3A2F, Copy, pHomePhone2),
    CON(0x3A5E, Copy, pHomePostOfficeBox),
    CON(0x3A5B, Copy, pHomePostalCode),
    CON(0x3A5C, Copy, pHomeState),
    CON(0x3A5D, Copy, pHomeStreet),
    CON(0x3A0A, Copy, pInitials),
    CON(0x3A2D, Copy, pIsdnNumber),
    CON(0x3A17, Copy, pTitle),
    CON(0x3A0B, Copy, pKeyword),
    CON(0x3A0C, Copy, pLanguage),
    CON(0x3A0D, Copy, pLocation),
    CON(0x3A0E, Flag, bMailPermission),
    CON(0x3A4E, Copy, pManagerName),
    CON(0x3A44, Copy, pMiddleName),
    CON(0x8534, Copy, pMileage),
    CON(0x3A1C, Copy, pMobilePhone),
    CON(0x3A4F, Copy, pNickname),
    CON(0x3A19, Copy, pOfficeLocation),
    CON(0x3A10, Copy, pOrganizationalIdNumber),
    CON(0x801C, Copy, pOtherAddress),
    CON(0x3A5F, Copy, pOtherCity),
    CON(0x3A60, Copy, pOtherCountry),
    CON(0x3A1F, Copy, pOtherPhone),
    CON(0x3A64, Copy, pOtherPostOfficeBox),
    CON(0x3A61, Copy, pOtherPostalCode),
    CON(0x3A62, Copy, pOtherState),
    CON(0x3A63, Copy, pOtherStreet),
    CON(0x3A21, Copy, pPagerPhone),
    CON(0x3A50, Copy, pPersonalHomePage),
    CON(0x3A47, Copy, pPreferredByName),
    CON(0x3A23, Copy, pPrimaryFax),
    CON(0x3A1A, Copy, pPrimaryPhone),
    CON(0x3A46, Copy, pProfession),
    CON(0x3A1D, Copy, pRadioPhone),
    CON(0x3A40, Flag, bSendRichInfo),
    CON(0x3A48, Copy, pSpouseName),
    CON(0x3A05, Copy, pGeneration),
    CON(0x3A11, Copy, pSurname),
    CON(0x3A2C, Copy, pTelexNumber),
    CON(0x8011, Copy, pAltEmailAddress),
    CON(0x3A4B, Copy, pTtyTddPhone),
    CON(0x8062, Copy, pImAddress),
    CON(0x802A, Copy, pImAddress),
    CON(0x8293, CopyIfEmpty, pImAddress),
    CON(0x8022, Int, nPostalAddressId),
    CON(0x800E, Copy, pReferredBy),
    CON(0x8080, Copy, pEmail1DisplayName),
    CON(0x8090, Copy, pEmail2DisplayName),
    CON(0x80A0, Copy, pEmail3DisplayName),
    CON(0x3A41, Copy, pWeddingAnniversary),
    CON(0x3A58, CopyAfterEight, pChildrensNames),
    CON(0x804F, Copy, pUserField1),
    CON(0x8050, Copy, pUserField2),
    CON(0x8051, Copy, pUserField3),
    CON(0x8052, Copy, pUserField4),
    CON(0x802C, Copy, pYomiFirstName),
    CON(0x802D, Copy, pYomiLastName),
    CON(0x802E, Copy, pYomiCompanyName),
    CON2(0x8081, CopySize64, pEmail1Binary, llEmail1BinarySize),
    CON2(0x8091, CopySize64, pEmail2Binary, llEmail2BinarySize),
    CON2(0x80A1, CopySize64, pEmail3Binary, llEmail3BinarySize),
    CON(0x3A22, Copy, pUserCertificate),
    CON(0x802B, Copy, pHtml),
    CON(0x804C, IntMin4, nDistListChecksum),
    CON(0x8053, Copy, pDistListName),
    CON(0x80DE, TimeOnly, pBirthdayLocal),
    CON(0x80DF, TimeOnly, pWeddingAnniversaryLocal),

    // Known properties kept out of the record on purpose; -1 is a named property
    // with a string name.
    NOOP(-1), NOOP(0x0003), NOOP(0x004F), NOOP(0x0C1A), NOOP(0x0E0A), NOOP(0x300B),
    NOOP(0x3A01), NOOP(0x3A13), NOOP(0x3A14), NOOP(0x8085), NOOP(0x8095), NOOP(0x80A5),
    NOOP(0x8516), NOOP(0x8517),
};

#undef MSG
#undef MSG2
#undef ENV
#undef ENV2
#undef ATT
#undef FLD
#undef STO
#undef JOU
#undef CAL
#undef CAL2
#undef CON
#undef CON2
#undef SPECIAL
#undef NOOP

constexpr std::size_t kCaseCount = sizeof(kCases) / sizeof(kCases[0]);

// The table sorted by id at compile time, for a binary search per value.
constexpr std::array<DecodeCase, kCaseCount> kSortedCases = [] {
    std::array<DecodeCase, kCaseCount> a{};
    for (std::size_t i = 0; i < kCaseCount; ++i) a[i] = kCases[i];
    std::sort(a.begin(), a.end(), [](const DecodeCase& x, const DecodeCase& y) { return x.nId < y.nId; });
    return a;
}();

constexpr bool IdsAreUnique() {
    for (std::size_t i = 1; i < kCaseCount; ++i)
        if (kSortedCases[i - 1].nId == kSortedCases[i].nId) return false;
    return true;
}
static_assert(IdsAreUnique(), "every property id has exactly one case");

constexpr std::int32_t kFirstNamedId = 0x8000;

// The kinds that store a value in the case's own field (off).
constexpr bool WritesField(Kind k) {
    switch (k) {
    case Kind::Copy: case Kind::CopyIfEmpty: case Kind::CopySize64: case Kind::CopySize32:
    case Kind::CopyNonEmpty: case Kind::CopyNonEmptySize64: case Kind::CopyAfterEight:
    case Kind::Int: case Kind::IntMin4: case Kind::IntDataOnly: case Kind::IntPresent:
    case Kind::Flag: case Kind::FlagPlusMinus: case Kind::Word16: case Kind::Double8:
    case Kind::ByteNonZero32: case Kind::TimeZoneKey: case Kind::BusyStatus: case Kind::TimeOnly:
    case Kind::MultipleBinaryOnly: case Kind::DistListMembersKept:
        return true;
    default:
        return false;
    }
}

// The cases whose field a named property can fill: every write to such a field notes
// its source, so that a value is never taken for one of another name. Worked out once at
// start-up: as a constant expression the pairwise search passes clang's evaluation limit.
const std::array<bool, kCaseCount> kTracksSource = [] {
    std::array<bool, kCaseCount> a{};
    for (std::size_t i = 0; i < kCaseCount; ++i) {
        const DecodeCase& c = kSortedCases[i];
        if (!WritesField(c.kind)) continue;
        for (const DecodeCase& n : kSortedCases)
            if (n.nId >= kFirstNamedId && WritesField(n.kind) && n.target == c.target && n.off == c.off) a[i] = true;
    }
    return a;
}();

const DecodeCase* FindCase(std::int32_t nId) {
    auto it = std::lower_bound(kSortedCases.begin(), kSortedCases.end(), nId,
                               [](const DecodeCase& c, std::int32_t id) { return c.nId < id; });
    return (it != kSortedCases.end() && it->nId == nId) ? &*it : nullptr;
}

template <class T>
T& FieldAt(void* pRecord, std::uint16_t off) {
    return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(pRecord) + off);
}

// Bytes a value really carries: none without data.
std::size_t DataSize(const PropValue& v) { return v.pData ? static_cast<std::size_t>(v.cbData) : 0; }

// A new buffer with cb bytes and zero bytes after them: two, or three when cb is odd, so
// that the text ends in an aligned zero unit when read as UTF-16. The buffer has at least
// kMinFieldBytes bytes: the writers read time fields as 8-byte FILETIMEs, and a damaged
// value of fewer bytes must read as zero-filled rather than past its end.
constexpr std::size_t kMinFieldBytes = 8;
std::uint8_t* NewCopy(const std::uint8_t* p, std::size_t cb) {
    if (cb > SIZE_MAX - 3) throw std::bad_alloc();
    const std::size_t cbAlloc = std::max(cb + 2 + (cb & 1), kMinFieldBytes);
    auto* pCopy = static_cast<std::uint8_t*>(std::malloc(cbAlloc));
    if (!pCopy) throw std::bad_alloc();
    if (cb) std::memcpy(pCopy, p, cb);
    std::memset(pCopy + cb, 0, cbAlloc - cb);
    return pCopy;
}

void Replace(std::uint8_t*& field, std::uint8_t* pNew) {
    std::free(field);
    field = pNew;
}

void CopyInto(std::uint8_t*& field, const PropValue& v) { Replace(field, NewCopy(v.pData, DataSize(v))); }

// UTF-16 text as little-endian bytes with a zero unit after it.
std::uint8_t* NewUtf16(std::u16string_view s) {
    std::string bytes = text::ToUtf16Le(s);
    return NewCopy(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Little-endian number from the first cbMax bytes the value has; nothing without data.
std::optional<std::uint32_t> ReadNumber(const PropValue& v, std::size_t cbMax = 4) {
    if (!v.pData) return std::nullopt;
    const std::size_t cb = std::min(DataSize(v), cbMax);
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < cb; ++i) n |= static_cast<std::uint32_t>(v.pData[i]) << (8 * i);
    return n;
}

std::optional<std::uint32_t> ReadNumberMin4(const PropValue& v) {
    if (DataSize(v) < 4) return std::nullopt;
    return ReadNumber(v);
}

struct ClassWord {
    const char* pszWord;     // the whole class
    const char* pszWordDot;  // the class followed by a sub-class
    std::uint32_t nType;
};

constexpr ClassWord kMessageClasses[] = {
    {"IPM.Note", "IPM.Note.", ITEM_TYPE_MAIL},
    {"IPM.StickyNote", "IPM.StickyNote.", ITEM_TYPE_STICKY_NOTE},
    {"IPM.Contact", "IPM.Contact.", ITEM_TYPE_CONTACT},
    {"REPORT.IPM.Note", "REPORT.IPM.Note.", ITEM_TYPE_REPORT},
    {"IPM.Activity", "IPM.Activity.", ITEM_TYPE_JOURNAL},
    {"IPM.Appointment", "IPM.Appointment.", ITEM_TYPE_APPOINTMENT},
    {"IPM.Task", "IPM.Task.", ITEM_TYPE_TASK},
};

constexpr ClassWord kContainerClasses[] = {
    {"IPF.Note", "IPF.Note.", ITEM_TYPE_MAIL},
    {"IPF.Contact", "IPF.Contact.", ITEM_TYPE_CONTACT},
    {"IPF.Journal", "IPF.Journal.", ITEM_TYPE_JOURNAL},
    {"IPF.Appointment", "IPF.Appointment.", ITEM_TYPE_APPOINTMENT},
    {"IPF.StickyNote", "IPF.StickyNote.", ITEM_TYPE_STICKY_NOTE},
    {"IPF.Task", "IPF.Task.", ITEM_TYPE_TASK},
};

constexpr char16_t kMemberLabel[] = u"Incoming Member";
constexpr std::uint16_t kSubjectMarker = 0x01;

class PropertyDecoder {
public:
    PropertyDecoder(PstClass& engine, MessageRecord& msg)
        : m_engine(engine),
          m_msg(msg),
          m_pCursor(msg.pAttachmentCursor),
          m_bAttachmentLevel(msg.pAttachmentCursor != nullptr),
          m_bUnicode(!engine.HasAnsiText()),
          m_bNamedProps(engine.m_ppNamedPropList && *engine.m_ppNamedPropList) {}

    void NextRow() { m_bNewRow = true; }

    void Decode(PropValue& v) {
        const DecodeCase* c = FindCase(static_cast<std::int32_t>(v.ulPropId));
        if (!c) {
            // No use for it: release its bytes now rather than with the rows.
            ReleasePropData(v);
            return;
        }
        if (c->kind == Kind::Noop) return;
        if (c->target == Target::Attachment) {
            DecodeAttachment(*c, v);
            return;
        }
        // An attachment's rows describe the attachment, not the item: its own creation
        // time, record key and the like must not overwrite the item's.
        if (m_bAttachmentLevel) return;
        DecodeItem(*c, v);
    }

private:
    void* Record(Target t) {
        switch (t) {
        case Target::Message: return &m_msg;
        case Target::Envelope: return Sub(m_msg.pEnvelope);
        case Target::Folder: return Sub(m_msg.pFolderInfo);
        case Target::Contact: return Sub(m_msg.pContact);
        case Target::Store: return Sub(m_msg.pStoreInfo);
        case Target::Journal: return Sub(m_msg.pJournal);
        case Target::Calendar: return Sub(m_msg.pCalendar);
        default: return nullptr;
        }
    }
    template <class T>
    static T* Sub(T*& p) {
        if (!p) p = NewRecord<T>();
        return p;
    }

    std::uint32_t Classify(const std::uint8_t* pClass, const ClassWord* pWords, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const ClassWord& w = pWords[i];
            if (m_engine.CompareNoCase(w.pszWord, pClass) == 0 ||
                m_engine.CompareNoCaseN(w.pszWordDot, pClass,
                                        static_cast<int>(std::strlen(w.pszWordDot))) == 0)
                return w.nType;
        }
        return ITEM_TYPE_OTHER;
    }

    void DecodeItem(const DecodeCase& c, PropValue& v) {
        const std::size_t cb = DataSize(v);
        // Cases that decide for themselves whether a sub-record comes into being.
        switch (c.kind) {
        case Kind::CopyNonEmpty:
        case Kind::CopyNonEmptySize64:
            if (cb == 0) return;
            break;
        case Kind::IntDataOnly:
            if (!v.pData) return;
            break;
        case Kind::Recurrence:
            if (cb <= kMinRecurrenceBlob) return;
            break;
        case Kind::TimeOnly:
            if (v.ulPropType != kTypeTime || cb != 8) return;
            break;
        case Kind::MultipleBinaryOnly:
            if (v.ulPropType != kTypeMultipleBinary) return;
            break;
        case Kind::TaskRoleOrEnd:
            if (m_bNamedProps) {
                CalendarRecord* pCal = Sub(m_msg.pCalendar);
                CopyInto(pCal->pAppointmentEnd, v);
                NoteSource(&pCal->pAppointmentEnd, v);
            } else
                CopyInto(Sub(m_msg.pEnvelope)->pTaskRole, v);
            return;
        case Kind::AcceptanceOrWorkspace:
            if (m_bNamedProps) {
                CopyInto(Sub(m_msg.pCalendar)->pMeetingWorkspaceUrl, v);
            } else {
                MessageEnvelope* pEnv = Sub(m_msg.pEnvelope);
                if (auto n = ReadNumberMin4(v)) pEnv->nTaskAcceptanceState = *n;
            }
            return;
        default:
            break;
        }

        void* pRec = Record(c.target);
        // The field as a buffer pointer; only the buffer kinds ask for it.
        auto field = [&]() -> std::uint8_t*& { return FieldAt<std::uint8_t*>(pRec, c.off); };
        if (WriteCase(c, v, pRec, field) && kTracksSource[static_cast<std::size_t>(&c - kSortedCases.data())])
            NoteSource(static_cast<std::uint8_t*>(pRec) + c.off, v);
    }

    // Applies a case to its record; true when it wrote the case's own field.
    template <class Field>
    bool WriteCase(const DecodeCase& c, PropValue& v, void* pRec, Field field) {
        const std::size_t cb = DataSize(v);
        switch (c.kind) {
        case Kind::CreateOnly:
            break;
        case Kind::Copy:
        case Kind::CopyNonEmpty:
        case Kind::TimeOnly:
            CopyInto(field(), v);
            return true;
        case Kind::CopyIfEmpty:
            if (!field()) {
                CopyInto(field(), v);
                return true;
            }
            break;
        case Kind::CopySize64:
        case Kind::CopyNonEmptySize64:
        case Kind::MultipleBinaryOnly:
            CopyInto(field(), v);
            FieldAt<std::uint64_t>(pRec, c.offAux) = cb;
            return true;
        case Kind::CopySize32:
            CopyInto(field(), v);
            FieldAt<std::uint32_t>(pRec, c.offAux) = static_cast<std::uint32_t>(cb);
            return true;
        case Kind::CopyAfterEight:
            if (cb > 8) {
                Replace(field(), NewCopy(v.pData + 8, cb - 8));
                return true;
            }
            break;
        case Kind::Int:
        case Kind::IntDataOnly:
            if (auto n = ReadNumber(v)) {
                FieldAt<std::uint32_t>(pRec, c.off) = *n;
                return true;
            }
            break;
        case Kind::IntMin4:
            if (auto n = ReadNumberMin4(v)) {
                FieldAt<std::uint32_t>(pRec, c.off) = *n;
                return true;
            }
            break;
        case Kind::IntPresent:
            if (auto n = ReadNumber(v)) {
                FieldAt<std::uint32_t>(pRec, c.off) = *n;
                FieldAt<std::uint8_t>(pRec, c.offAux) = 1;
                return true;
            }
            break;
        case Kind::BusyStatus:
            // Seen with or without a value: the field is this property's from now on.
            FieldAt<std::uint8_t>(pRec, c.offAux) = 1;
            if (auto n = ReadNumber(v)) FieldAt<std::uint32_t>(pRec, c.off) = *n;
            return true;
        case Kind::Flag:
            if (auto n = ReadNumber(v, 2)) {
                FieldAt<std::uint32_t>(pRec, c.off) = *n ? 1 : 0;
                return true;
            }
            break;
        case Kind::FlagPlusMinus:
            if (auto n = ReadNumber(v, 2)) {
                FieldAt<std::int32_t>(pRec, c.off) = *n ? 1 : -1;
                return true;
            }
            break;
        case Kind::Word16:
            if (auto n = ReadNumber(v, 2)) {
                auto& w = FieldAt<std::uint32_t>(pRec, c.off);
                w = (w & 0xFFFF0000u) | *n;
                return true;
            }
            break;
        case Kind::Double8:
            if (v.pData && cb >= 8) {
                std::memcpy(&FieldAt<double>(pRec, c.off), v.pData, 8);
                return true;
            }
            break;
        case Kind::ByteNonZero32:
            if (auto n = ReadNumber(v)) {
                FieldAt<std::uint8_t>(pRec, c.off) = *n ? 1 : 0;
                return true;
            }
            break;
        case Kind::TimeZoneKey:
            DecodeTimeZoneKeyName(ByteReader(v.pData, cb), &field());
            return true;
        case Kind::Recurrence:
            DecodeRecurrencePattern(ByteReader(v.pData, cb), *m_msg.pCalendar);
            break;
        case Kind::OrganizerOrStartZone:
            if (m_bNamedProps)
                CopyInto(m_msg.pCalendar->pOrganizerAlias, v);
            else
                DecodeTimeZoneKeyName(ByteReader(v.pData, cb), &m_msg.pCalendar->pStartTimeZoneKey);
            break;
        case Kind::MessageClass:
            // The first class of a decode decides; later ones stay in the rows. A value
            // that says another type (an entry of a damaged heap whose id was flipped) is
            // no class.
            if (m_bClassSeen || (v.ulPropType != 0 && v.ulPropType != 0x001E && v.ulPropType != 0x001F)) break;
            m_bClassSeen = true;
            CopyInto(m_msg.pMessageClass, v);
            m_msg.nItemType = Classify(m_msg.pMessageClass, kMessageClasses, std::size(kMessageClasses));
            break;
        case Kind::ContainerClass:
            CopyInto(m_msg.pMessageClass, v);
            m_msg.nItemType =
                Classify(m_msg.pMessageClass, kContainerClasses, std::size(kContainerClasses));
            break;
        case Kind::Subject:
            DecodeSubject(*m_msg.pEnvelope, v);
            break;
        case Kind::ConversationIndex:
            if (v.pData) DecodeConversationIndex(*m_msg.pEnvelope, v);
            break;
        case Kind::PredecessorChangeList:
            // A size byte, then the 16-byte GUID that serves as the record key. A value
            // too short to hold any of it leaves the key as it was.
            if (cb >= 2) {
                const std::size_t cbKey = std::min<std::size_t>(16, cb - 1);
                Replace(m_msg.pRecordKey, NewCopy(v.pData + 1, cbKey));
                m_msg.llRecordKeySize = cbKey;
            }
            break;
        case Kind::StoreProp7C07: {
            // Always 24 bytes, so readers may take all 24; a short value is zero-padded.
            auto* p = static_cast<std::uint8_t*>(std::calloc(24, 1));
            if (!p) throw std::bad_alloc();
            if (cb) std::memcpy(p, v.pData, std::min<std::size_t>(cb, 24));
            Replace(m_msg.pStoreInfo->pProp7C07, p);
            break;
        }
        case Kind::VerbStream:
            if (v.pData)
                Replace(m_msg.pEnvelope->pVotingOptions, NewUtf16(m_engine.ParseVotingOptions(v.pData, cb)));
            break;
        case Kind::DistListMembers:
        case Kind::DistListMembersKept:
            if (v.pData) {
                if (!m_msg.pDistListMembers) m_msg.pDistListMembers = new std::vector<DistListMember>;
                m_engine.ParseDistListMembers(v.pData, cb, kMemberLabel, m_msg.pDistListMembers);
                if (c.kind == Kind::DistListMembersKept && v.ulPropType == kTypeMultipleBinary) {
                    CopyInto(field(), v);
                    FieldAt<std::uint64_t>(pRec, c.offAux) = cb;
                    return true;
                }
            }
            break;
        case Kind::MultiValueStrings:
            if (v.pData) {
                if (!m_msg.pMultiValueStrings) m_msg.pMultiValueStrings = new std::vector<std::u16string>;
                m_engine.ParseMultiValueStrings(v.pData, cb, m_msg.pMultiValueStrings);
            }
            break;
        case Kind::MultiValueStringsW:
            if (v.pData) {
                if (!m_msg.pMultiValueStringsW)
                    m_msg.pMultiValueStringsW = new std::vector<std::u16string>;
                m_engine.ParseMultiValueStringsW(v.pData, cb, m_msg.pMultiValueStringsW);
            }
            break;
        default:
            break;
        }
        return false;
    }

    // The field's source is now v: the entry for the field is kept, one per field.
    void NoteSource(const void* pField, const PropValue& v) {
        if (!m_msg.pFieldSources) m_msg.pFieldSources = new std::vector<FieldSource>;
        const FieldSource source{pField, static_cast<std::int32_t>(v.ulPropId), v.bMapped};
        for (FieldSource& s : *m_msg.pFieldSources)
            if (s.pField == pField) {
                s = source;
                return;
            }
        m_msg.pFieldSources->push_back(source);
    }

    void DecodeSubject(MessageEnvelope& env, const PropValue& v) {
        const std::size_t cb = DataSize(v);
        if (cb == 0) {
            if (env.pSubject) {
                std::free(env.pSubject->pText);
                std::free(env.pSubject);
                env.pSubject = nullptr;
            }
            return;
        }
        SubjectRecord* s = Sub(env.pSubject);
        std::free(s->pText);
        *s = SubjectRecord{};
        const ByteReader r(v.pData, cb);
        // A stored prefix is marked by the character 0x01, followed by the prefix length
        // as one character. Any other first character, also a non-ASCII letter, is text.
        const std::size_t cbUnit = m_bUnicode ? 2 : 1;
        const bool bPrefixed = m_bUnicode ? r.U16(0) == std::optional<std::uint16_t>(kSubjectMarker)
                                          : r.U8(0) == std::optional<std::uint8_t>(kSubjectMarker);
        if (!bPrefixed) {
            s->pText = NewCopy(v.pData, cb);
            return;
        }
        s->nMarker = kSubjectMarker;
        if (r.Has(cbUnit, cbUnit))
            s->nPrefixLength = m_bUnicode ? r.LeOr<std::uint16_t>(2) : r.LeOr<std::uint8_t>(1);
        const std::size_t cbSkip = std::min(cb, 2 * cbUnit);
        s->pText = NewCopy(v.pData + cbSkip, cb - cbSkip);
    }

    void DecodeConversationIndex(MessageEnvelope& env, const PropValue& v) {
        const std::size_t cb = DataSize(v);
        if (cb > (SIZE_MAX - 3) / 4) throw std::bad_alloc();
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::u16string hex;
        hex.reserve(2 * cb);
        for (std::size_t i = 0; i < cb; ++i) {
            hex += static_cast<char16_t>(kHex[v.pData[i] >> 4]);
            hex += static_cast<char16_t>(kHex[v.pData[i] & 0x0F]);
        }
        Replace(env.pConversationIndexText, NewUtf16(hex));  // zero unit after the text is spare
        env.llConversationIndexTextSize = 4 * static_cast<std::uint64_t>(cb);
    }

    void DecodeAttachment(const DecodeCase& c, PropValue& v) {
        if (!m_pCursor) return;  // the item's own rows: attachment values stay in the rows
        // The first attachment value of each further row moves to the next record, so
        // that row n fills record n whichever of its values comes first.
        if (m_bNewRow) {
            m_pCursor = m_pCursor->pNext;
            if (!m_pCursor) return;  // more rows than records
            m_bNewRow = false;
        }
        AttachmentRecord& a = *m_pCursor;
        switch (c.kind) {
        case Kind::AttTextIfEmpty:
            // The display name stands in for a missing long file name.
            if (!a.pLongFileName) {
                if (v.pData)
                    SetAttachmentText(a.pLongFileName, v);
                else
                    a.pLongFileName = NewCopy(nullptr, 0);
            }
            break;
        case Kind::AttText:
            if (v.pData) SetAttachmentText(FieldAt<std::uint8_t*>(&a, c.off), v);
            break;
        case Kind::AttData:
            if (!v.pData) {
                a.nSubnodeId = v.ulPropType;  // the row reports the subnode that holds the data
            } else {
                // Attachment data is binary in both file variants: keep the bytes.
                CopyInto(a.pData, v);
                a.llDataSize = DataSize(v);
            }
            break;
        case Kind::AttSize:
            // Once the row gave the bytes, their count is the size: a size value after them
            // (a damaged row's order) must not claim more bytes than the buffer holds.
            if (a.pData) break;
            if (auto n = ReadNumber(v))
                a.llDataSize = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(*n)));
            break;
        case Kind::AttInt:
            if (auto n = ReadNumber(v)) FieldAt<std::uint32_t>(&a, c.off) = *n;
            break;
        case Kind::AttByte:
            if (DataSize(v) >= 1) a.bHidden = v.pData[0];
            break;
        default:
            break;
        }
    }

    // Attachment texts are UTF-16 in both variants: 8-bit text is widened up to its
    // first zero byte.
    void SetAttachmentText(std::uint8_t*& field, const PropValue& v) {
        const std::size_t cb = DataSize(v);
        if (m_bUnicode) {
            CopyInto(field, v);
        } else {
            std::string_view s(reinterpret_cast<const char*>(v.pData), cb);
            Replace(field, NewUtf16(text::FromAnsi(s.substr(0, s.find('\0')))));
        }
    }

    PstClass& m_engine;
    MessageRecord& m_msg;
    AttachmentRecord* m_pCursor;
    const bool m_bAttachmentLevel;
    const bool m_bUnicode;
    const bool m_bNamedProps;
    bool m_bNewRow = false;
    bool m_bClassSeen = false;
};

}  // namespace

namespace {

// The code page an item's own rows name: PidTagMessageCodepage (0x3FFD) first, else
// PidTagInternetCodepage (0x3FDE); 0 when neither is there or usable.
unsigned RowsCodePage(const PropRow* pRows) {
    unsigned message = 0, internet = 0;
    for (const PropRow* pRow = pRows; pRow; pRow = pRow->pNext) {
        for (std::uint32_t i = 0; pRow->ppValues && i < pRow->cValues; ++i) {
            const PropValue* v = pRow->ppValues[i];
            if (!v) break;
            if (v->ulPropId != 0x3FFD && v->ulPropId != 0x3FDE) continue;
            const auto n = ReadNumberMin4(*v);
            if (!n) continue;
            (v->ulPropId == 0x3FFD ? message : internet) = text::WindowsCodePageFor(*n);
        }
    }
    return message ? message : internet;
}

}  // namespace

unsigned PstClass::ItemCodePage(unsigned ownCodePage) const {
    if (!HasAnsiText()) return 0;
    return ownCodePage ? ownCodePage : m_nStoreCodePage;
}

int PstClass::FillMessageRecord(PropRow* pRows, MessageRecord* pMsg) {
    if (!pMsg) return -1;
    // 8-bit texts converted while decoding (lists, attachment names) use the item's code
    // page, found before the first value is decoded; an attachment's rows keep the item's.
    if (!pMsg->pAttachmentCursor) pMsg->nTextCodePage = ItemCodePage(RowsCodePage(pRows));
    const text::ItemCodePageScope codePage(pMsg->nTextCodePage);
    PropertyDecoder decoder(*this, *pMsg);
    try {
        for (PropRow* pRow = pRows; pRow; pRow = pRow->pNext) {
            const auto nValues = static_cast<std::int32_t>(pRow->cValues);
            for (std::int32_t i = 0; pRow->ppValues && i < nValues; ++i) {
                PropValue* pValue = pRow->ppValues[i];
                if (!pValue) break;  // a hole ends the row
                if (pValue->bInFile) continue;  // a body left in the file: its reader places it
                decoder.Decode(*pValue);
            }
            decoder.NextRow();
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: keep what was filled; the rows stay the caller's.
    }
    return 0;
}

int PstClass::CompareNoCaseN(const char* pszLiteral, const void* pText, int nCount) {
    return CompareNoCaseUnits<Utf16LeUnits>(pszLiteral, pText, nCount < 0 ? 0 : nCount);
}

int PstClass::CompareNoCase(const char* pszLiteral, const void* pText) {
    return CompareNoCaseUnits<Utf16LeUnits>(pszLiteral, pText, -1);
}

}  // namespace qv
