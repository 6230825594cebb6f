#pragma once
// One decoded item: a MessageRecord with pointers to sub-records, each holding the
// properties of one family. Every record is a plain structure, allocated zero-filled
// (NewRecord) so that a field no property filled stays zero or null, and released as a
// whole by FreeMessageRecord.
//
// Buffer kinds used below:
//  - copy: malloc'd bytes of the value exactly as the property row delivered them
//    (UTF-16LE text in Unicode files, 8-bit text in ANSI files, raw bytes for binaries),
//    followed by at least two zero bytes, so text of either width is terminated.
//  - time: a copy of the raw 8-byte FILETIME, never converted here.
//  - UTF-16 text: UTF-16LE bytes; terminated by a zero unit unless marked otherwise.
// Integers are little-endian host values; unsigned unless marked signed.
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "items/calendar_record.h"
#include "items/contact_record.h"
#include "items/dist_list_member.h"

namespace qv {

// Item type codes of MessageRecord::nItemType; 0 means no class was seen.
enum : std::uint32_t {
    ITEM_TYPE_MAIL = 1,
    ITEM_TYPE_APPOINTMENT = 8,
    ITEM_TYPE_CONTACT = 9,
    ITEM_TYPE_JOURNAL = 10,
    ITEM_TYPE_STICKY_NOTE = 11,
    ITEM_TYPE_TASK = 12,
    ITEM_TYPE_OTHER = 13,
    ITEM_TYPE_REPORT = 14,
};

struct SubjectRecord {
    // A subject stored with a prefix marker (first character 0x01) keeps the marker and
    // the prefix length ("Re: " = 4) apart from the text; both are 0 for a plain subject.
    std::uint32_t nMarker;
    std::uint32_t nPrefixLength;
    std::uint8_t* pText;  // copy: the text after marker and length, or the whole value
};

struct MessageEnvelope {
    std::uint8_t* pDeliveryTime;          // time 0x0E06
    std::uint8_t* pDeferredDeliveryTime;  // time 0x000F
    std::uint8_t* pDeferredSendTime;      // time 0x3FEF
    std::uint8_t* pExpiryTime;            // time 0x0015
    std::uint8_t* pInternetAccountName;   // 0x8580
    std::int32_t nAlternateRecipientAllowed;  // 0x0002: 1 true, -1 false, 0 absent
    std::uint8_t* pPlainBody;             // 0x1000
    std::uint64_t llPlainBodySize;
    std::uint8_t* pDisplayCc;             // 0x0E03
    std::uint8_t* pDisplayBcc;            // 0x0E02
    std::uint8_t* pMhsCommonName;         // 0x3A0F
    std::uint8_t* pConversationIndexText; // 0x0071 as uppercase hex, UTF-16, no terminator
    std::uint64_t llConversationIndexTextSize;  // bytes: 4 per value byte
    std::uint32_t nInternetCodepage;      // 0x3FDE
    std::uint32_t bConversionProhibited;  // 0x3A03
    std::uint32_t bDeleteAfterSubmit;     // 0x0E01
    std::uint32_t bOriginatorDeliveryReportRequested;  // 0x0023
    std::uint8_t* pProp6F04;
    std::uint32_t cbProp6F04;
    std::uint8_t* pProp6F02;
    std::uint32_t cbProp6F02;
    std::uint32_t nMessageFlags;          // 0x0E07
    std::uint8_t* pTransportHeaders;      // 0x007D
    std::uint8_t* pHtmlBody;              // 0x1013
    std::uint64_t llHtmlBodySize;
    std::uint8_t bHasImportance;          // 1 once nImportance was filled
    std::uint32_t nImportance;            // 0x0017
    std::uint8_t* pInReplyToId;           // 0x1042
    std::uint32_t bMessageCcMe;           // 0x0058
    std::uint32_t bMessageRecipientMe;    // 0x0059
    std::uint32_t bMessageToMe;           // 0x0057
    std::uint8_t* pInternetMessageId;     // 0x1035
    std::uint32_t nOriginalSensitivity;   // 0x002E
    std::uint8_t* pReceivedBySearchKey;   // 0x0051
    std::uint8_t* pReceivedRepresentingSearchKey;  // 0x0052
    std::uint8_t* pSentRepresentingSearchKey;      // 0x003B
    std::uint8_t* pSentRepresentingName;  // 0x0042
    std::uint8_t* pSenderSearchKey;       // 0x0C1D
    std::uint8_t* pSenderEntryId;         // 0x0C19
    std::uint64_t llSenderEntryIdSize;
    std::uint8_t* pSentRepresentingEntryId;  // 0x0041
    std::uint64_t llSentRepresentingEntryIdSize;
    std::uint32_t nPriority;              // 0x0026
    std::uint8_t* pConversationTopic;     // 0x0070
    std::uint32_t bReadReceiptRequested;  // 0x0029
    std::uint8_t* pReceivedByAddressType;            // 0x0075
    std::uint8_t* pReceivedByEmailAddress;           // 0x0076
    std::uint8_t* pReceivedRepresentingAddressType;  // 0x0077
    std::uint8_t* pReceivedRepresentingEmailAddress; // 0x0078
    std::uint32_t bReplyRequested;        // 0x0C17
    std::uint8_t* pReplyRecipientNames;   // 0x0050
    std::uint8_t* pOriginalMessageId;     // 0x1046
    std::uint8_t* pReceivedByName;        // 0x0040
    std::uint8_t* pReceivedByEntryId;     // 0x003F
    std::uint32_t cbReceivedByEntryId;
    std::uint8_t* pReceivedRepresentingName;     // 0x0044
    std::uint8_t* pReceivedRepresentingEntryId;  // 0x0043
    std::uint32_t cbReceivedRepresentingEntryId;
    std::uint32_t nRtfSyncBodyCount;      // 0x1007
    std::uint32_t nRtfSyncBodyCrc;        // 0x1006
    std::uint8_t* pRtfSyncBodyTag;        // 0x1008
    std::uint8_t* pRtfCompressed;         // 0x1009, as stored (compressed-RTF header first)
    std::uint64_t llRtfCompressedSize;    // its byte count, for DecompressRtf
    std::uint8_t* pReportText;            // 0x1001
    std::uint32_t bRtfInSync;             // 0x0E1F
    std::uint32_t bConversationIndexTracking;  // 0x3016
    std::uint32_t nRtfSyncPrefixCount;    // 0x1010
    std::uint32_t nRtfSyncTrailingCount;  // 0x1011
    std::uint32_t bAgingDontAgeMe;        // 0x850E
    std::uint8_t* pSentRepresentingAddressType;   // 0x0064
    std::uint8_t* pSentRepresentingEmailAddress;  // 0x0065
    std::uint8_t* pSenderAddressType;     // 0x0C1E
    std::uint8_t* pSenderEmailAddress;    // 0x0C1F
    std::uint32_t nSensitivity;           // 0x0036
    std::uint8_t* pClientSubmitTime;      // time 0x0039
    void* pReserved;                      // never filled; released when set
    std::uint8_t* pDisplayTo;             // 0x0E04
    SubjectRecord* pSubject;              // 0x0037
    std::uint8_t* pVerbResponse;          // 0x8524
    std::uint8_t* pVotingOptions;         // from 0x8520: names joined by ",", UTF-16, terminated
    std::uint32_t nFlagStatus;            // 0x1090
    std::uint8_t* pTaskOwner;             // 0x811F; 0x821A while empty
    std::uint8_t* pTaskAssigner;          // 0x8121; 0x8219 while empty
    std::uint8_t* pTaskStartDate;         // time 0x8104; 0x81E4 while empty
    std::uint8_t* pTaskDueDate;           // time 0x8105; 0x81E3 while empty
    std::uint8_t* pTaskDateCompleted;     // time 0x810F; 0x81E2 while empty
    std::uint8_t* pTaskRole;              // 0x8127; 0x820E without named properties
    std::uint8_t bHasTaskStatus;          // 1 once nTaskStatus was filled
    std::uint32_t nTaskStatus;            // 0x8101, 0x81E8
    std::uint32_t nTeamTask;              // 0x8103, 0x821C
    std::uint32_t nTaskComplete;          // 0x811C, 0x81E5
    std::uint32_t nTaskActualEffort;      // 0x8110, 0x81FF
    std::uint32_t nTaskEstimatedEffort;   // 0x8111, 0x8200
    std::uint32_t nTaskAcceptanceState;   // 0x812A; 0x8209 without named properties
    double dPercentComplete;              // 0x8102, 0x81F6
    std::uint8_t* pTaskGlobalId;          // 0x8519
    std::uint64_t llTaskGlobalIdSize;
    std::uint32_t nTaskOrdinal;           // 0x8123, 0x81EB
    std::uint32_t nTaskOwnership;         // 0x8129
    std::uint32_t nNoteColor;             // 0x8B00
    std::uint32_t nNoteWidth;             // 0x8B02
    std::uint32_t nNoteHeight;            // 0x8B03
    std::uint32_t nNoteX;                 // 0x8B04
    std::uint32_t nNoteY;                 // 0x8B05
    std::uint8_t* pPostRssChannelLink;    // 0x8900
    std::uint8_t* pPostRssItemLink;       // 0x8901
    std::uint32_t nPostRssItemHash;       // 0x8902
    std::uint8_t* pPostRssItemGuid;       // 0x8903
    std::uint8_t* pPostRssChannel;        // 0x8904
    std::uint8_t* pPostRssItemXml;        // 0x8905
    std::uint8_t* pPostRssSubscription;   // 0x8906
    // The SMTP forms of an Exchange (EX) sender's X.500 addresses, when stored.
    std::uint8_t* pSenderSmtpAddress;             // 0x5D01
    std::uint8_t* pSentRepresentingSmtpAddress;   // 0x5D02
    // A large body that a save's read left in the file (PstClass::m_bLeaveLargeBodies): the
    // top block of its data, its pointer null and its size in llPlainBodySize,
    // llHtmlBodySize or llRtfCompressedSize. 0 for a body held or absent.
    std::uint64_t llPlainBodyBid;
    std::uint64_t llHtmlBodyBid;
    std::uint64_t llRtfCompressedBid;
};

// One attachment; a singly linked list from MessageRecord::pAttachments. Texts are
// UTF-16LE with a zero unit in both file variants (8-bit values are widened).
struct AttachmentRecord {
    std::uint8_t* pFileName;      // 0x3704
    std::uint8_t* pLongFileName;  // 0x3707; 0x3001 while empty. The name the writers use
    std::uint8_t* pMimeTag;       // 0x370E
    std::uint8_t bHidden;         // 0x7FFE
    std::uint8_t* pContentId;     // 0x3712
    std::uint8_t* pData;          // 0x3701 when the row carries the bytes; null when in a subnode
    std::uint64_t llDataSize;     // 0x0E20, then the byte count of pData, then of the data read
    std::uint32_t nSubnodeId;     // 0x67F2, or the subnode of 0x3701's data
    std::uint64_t llDataBid;      // block of the attachment subnode's data (message reads)
    // 1 when the attachment's data or its own properties came (partly) from a block that
    // failed its checks: the bytes kept are what the blocks held, good and bad alike.
    std::uint8_t bDamaged;
    std::uint32_t nAttachMethod;  // 0x3705; 5 = embedded item
    std::uint32_t nRenderingPosition;  // 0x370B
    std::uint32_t nMimeSequence;  // 0x3710
    std::uint8_t* pPathName;      // 0x3708
    AttachmentRecord* pNext;
};

// Filled when the decoded property context is a folder's (Deep-mode carving).
struct FolderInfoRecord {
    std::uint32_t nContentCount;            // 0x3602
    std::uint32_t nContentUnreadCount;      // 0x3603
    std::uint32_t nAssociatedContentCount;  // 0x3617
    std::uint8_t bHasSubfolders;            // 0x360A
};

// Filled when the decoded property context is the message store's.
struct StoreInfoRecord {
    std::uint8_t* pWastebasketEntryId;  // 0x35E3
    std::uint8_t* pFinderEntryId;       // 0x35E7
    std::uint8_t* pIpmSubtreeEntryId;   // 0x35E0
    std::uint8_t* pProp7C07;            // 0x7C07: always a 24-byte buffer, zero-padded
    std::uint32_t nValidFolderMask;     // 0x35DF
    std::uint32_t nPasswordCrc;         // 0x67FF; stored only, never compared
};

struct JournalRecord {
    std::uint8_t* pLogEnd;    // time 0x8708; 0x82B6 while empty
    std::uint8_t* pLogStart;  // time 0x8706; 0x82B7 while empty
    std::uint8_t* pLogType;   // 0x8700, 0x8712; 0x831A while empty
    std::uint32_t nLogDuration;         // 0x8707, 0x8344
    std::uint32_t bLogDocumentSaved;    // 0x870F
    std::uint32_t bLogDocumentRouted;   // 0x8710
    std::uint32_t bLogDocumentPrinted;  // 0x870E
    std::uint32_t bLogDocumentPosted;   // 0x8711
};

// Where a field that a named property can fill took its value from: the property that
// last wrote it, by its id, and whether that id is the LID the file's name map gave the
// property. A named property the map does not resolve keeps its raw id, which names
// nothing; a tagged property (below 0x8000) is its own name.
struct FieldSource {
    const void* pField;  // the field, in the record or one of its sub-records
    std::int32_t nId;
    bool bNamed;
};

struct MessageRecord {
    MessageEnvelope* pEnvelope;
    FolderInfoRecord* pFolderInfo;
    ContactRecord* pContact;
    AttachmentRecord* pAttachments;       // list head, owned
    AttachmentRecord* pAttachmentCursor;  // where the decoder starts filling attachments; not owned
    StoreInfoRecord* pStoreInfo;
    JournalRecord* pJournal;
    CalendarRecord* pCalendar;
    std::uint32_t nItemType;              // ITEM_TYPE_* from the message or container class
    std::uint8_t* pEntryIdText;           // uppercase hex, UTF-16, no terminator
    std::uint32_t cbEntryIdText;
    std::uint8_t* pMessageClass;          // 0x001A (first in a decode), replaced by 0x3613
    void* pReserved;                      // never filled; released when set
    std::uint8_t* pComment;               // 0x3004
    std::uint32_t nMessageSize;           // 0x0E08
    std::uint8_t* pCurrentVersionName;    // 0x8554
    std::uint8_t* pRecordKey;             // 0x0FF9, or bytes 1..16 of 0x65E3
    std::uint64_t llRecordKeySize;
    std::uint32_t bResponseRequested;     // 0x0063
    std::uint8_t* pCreationTime;          // time 0x3007
    std::uint8_t* pLastModificationTime;  // time 0x3008
    std::uint8_t* pCompanies;             // 0x8539 after its first 8 bytes
    std::uint8_t* pContactLinkName;       // 0x8586
    std::uint32_t bRecurring;             // 0x8223, 0x8002
    // The three lists belong to this record (allocated when its first list property
    // arrives, released with it); null for an item without such properties.
    std::vector<DistListMember>* pDistListMembers;       // 0x8054, 0x806E, 0x815A
    std::vector<std::u16string>* pMultiValueStrings;     // 0x800F, 0x807F, 0x81C8
    std::vector<std::u16string>* pMultiValueStringsW;    // 0x853A
    std::uint32_t bRecipientReassignmentProhibited;      // 0x002B
    // ANSI files: the Windows code page of this item's 8-bit texts (0x3FFD, else 0x3FDE's
    // family, else the store's); 0 when none is known and the process setting applies.
    std::uint32_t nTextCodePage;
    // A distribution list's member properties as stored (multi-valued binaries), for the
    // writers that carry them on: every member's one-off entry (0x8054, also parsed into
    // pDistListMembers) and the members' entry ids (0x8055).
    std::uint8_t* pDistListOneOffMembers;
    std::uint64_t llDistListOneOffMembersSize;
    std::uint8_t* pDistListMemberIds;
    std::uint64_t llDistListMemberIdsSize;
    // The sources of the fields that named properties can fill, one entry per field
    // written; null when none was. A writer that stores values under their names writes
    // a field under a name only when that name is where the field came from.
    std::vector<FieldSource>* pFieldSources;
    // What of the item came from blocks that failed their checks (the trailer's block id,
    // size or CRC, or a stream that does not inflate): DAMAGED_* bits, 0 for an item read
    // whole. Damaged attachments carry their own flag; attachments the item's table lists
    // that could not be read at all are counted here. Filled where blocks are read; the
    // preview, the writers and the save report from these fields only (items/damaged_parts.h).
    std::uint32_t nDamagedParts;
    std::uint32_t cAttachmentsUnread;
};

// Bits of MessageRecord::nDamagedParts.
enum : std::uint32_t {
    DAMAGED_PROPERTIES = 1u << 0,        // the item's own property heap
    DAMAGED_PLAIN_BODY = 1u << 1,        // 0x1000
    DAMAGED_HTML_BODY = 1u << 2,         // 0x1013
    DAMAGED_RTF_BODY = 1u << 3,          // 0x1009
    DAMAGED_RECIPIENTS = 1u << 4,        // the recipient table
    DAMAGED_ATTACHMENT_TABLE = 1u << 5,  // the attachment table
    DAMAGED_SUBNODES = 1u << 6,          // the subnode list (parts it named may be missing)
    DAMAGED_NAMED_FIELDS = 1u << 7,      // named properties the store's name map cannot resolve
    // The item's own property heap lost (none, none that parses, or a block not its own):
    // its envelope is the one its folder's contents table keeps, or is left out.
    DAMAGED_PROPERTIES_LOST = 1u << 8,
    // The folder's contents table failed its checks where the item's envelope was wanted
    // from its row: the row was not taken, or only what of it was read from blocks that
    // passed theirs.
    DAMAGED_CONTENTS_TABLE = 1u << 9,
};

// The source of a field of msg or of its sub-records; null when no property it tracks
// filled the field.
const FieldSource* FieldSourceOf(const MessageRecord& msg, const void* pField);

// Records are trivial so that zero-filled storage is a valid empty record and every
// owner (reader, decoder, writers) can allocate them the same way.
static_assert(std::is_trivial_v<MessageRecord> && std::is_standard_layout_v<MessageRecord>);
static_assert(std::is_trivial_v<MessageEnvelope> && std::is_standard_layout_v<MessageEnvelope>);
static_assert(std::is_trivial_v<AttachmentRecord> && std::is_trivial_v<SubjectRecord>);
static_assert(std::is_trivial_v<FolderInfoRecord> && std::is_trivial_v<StoreInfoRecord>);
static_assert(std::is_trivial_v<JournalRecord>);

// A zero-filled record of type T from calloc, as FreeMessageRecord releases it.
// Throws std::bad_alloc when memory runs out.
template <class T>
T* NewRecord() {
    static_assert(std::is_trivial_v<T>);
    void* p = std::calloc(1, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

// Releases a record with every buffer, sub-record, attachment record and list it owns.
// Null is allowed. pAttachmentCursor is not owned and not followed.
void FreeMessageRecord(MessageRecord* pMsg);

// The parts of FreeMessageRecord, for owners of a lone sub-record.
void FreeEnvelope(MessageEnvelope* p);
void FreeContactRecord(ContactRecord* p);
void FreeCalendarRecord(CalendarRecord* p);
void FreeAttachmentList(AttachmentRecord* p);

}  // namespace qv
