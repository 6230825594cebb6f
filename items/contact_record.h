#pragma once
// The contact sub-record of a MessageRecord: one field per contact property kept.
// Kinds: std::uint8_t* fields are copies (the value's bytes plus at least two zero
// bytes; birthday and anniversary are raw 8-byte FILETIMEs), n* numbers, b* flags
// (1 when the 16-bit value is non-zero), ll* the 64-bit byte count of the binary before
// them. "while empty" ids fill a field only while no other id has filled it.
#include <cstdint>
#include <type_traits>

namespace qv {

struct ContactRecord {
    std::uint8_t* pAccount;                     // 0x3A00
    std::uint8_t* pEmail1Address;               // 0x3003, 0x8083
    std::uint8_t* pEmail1OriginalDisplayName;   // 0x8084; 0x8019 while empty
    std::uint8_t* pEmail1AddressType;           // 0x3002, 0x8082; 0x8018 while empty
    std::uint8_t* pEmail2Address;               // 0x8093
    std::uint8_t* pEmail2OriginalDisplayName;   // 0x8094
    std::uint8_t* pEmail2AddressType;           // 0x8092
    std::uint8_t* pEmail3Address;               // 0x80A3
    std::uint8_t* pEmail3OriginalDisplayName;   // 0x80A4
    std::uint8_t* pEmail3AddressType;           // 0x80A2
    std::uint8_t* pAssistant;                   // 0x3A30
    std::uint8_t* pAssistantPhone;              // 0x3A2E
    std::uint8_t* pBilling;                     // 0x8535
    std::uint8_t* pBirthday;                    // time 0x3A42
    std::uint8_t* pWorkAddress;                 // 0x801B
    std::uint8_t* pBusinessCity;                // 0x3A27
    std::uint8_t* pBusinessCountry;             // 0x3A26
    std::uint8_t* pBusinessFax;                 // 0x3A24
    std::uint8_t* pBusinessHomePage;            // 0x3A51
    std::uint8_t* pBusinessPhone;               // 0x3A08
    std::uint8_t* pBusinessPhone2;              // 0x3A1B
    std::uint8_t* pBusinessPostOfficeBox;       // 0x3A2B
    std::uint8_t* pBusinessPostalCode;          // 0x3A2A
    std::uint8_t* pBusinessState;               // 0x3A28
    std::uint8_t* pBusinessStreet;              // 0x3A29
    std::uint8_t* pCallbackPhone;               // 0x3A02
    std::uint8_t* pCarPhone;                    // 0x3A1E
    std::uint8_t* pCompanyMainPhone;            // 0x3A57
    std::uint8_t* pCompanyName;                 // 0x3A16
    std::uint8_t* pComputerNetworkName;         // 0x3A49
    std::uint8_t* pCustomerId;                  // 0x3A4A
    std::uint8_t* pPostalAddress;               // 0x3A15
    std::uint8_t* pDepartmentName;              // 0x3A18
    std::uint8_t* pDisplayNamePrefix;           // 0x3A45
    std::uint8_t* pGivenName;                   // 0x3A06
    std::uint8_t* pFlagRequest;                 // 0x8530
    std::uint8_t* pFreeBusyLocation;            // 0x80D8, 0x806A
    std::uint8_t* pFtpSite;                     // 0x3A4C
    std::uint8_t* pFileUnder;                   // 0x8005
    std::uint32_t nFileUnderId;                 // 0x8006
    std::uint32_t nHasPicture;                  // 0x8015
    std::uint32_t nGender;                      // 0x3A4D, its 16-bit value
    std::uint8_t* pGovernmentIdNumber;          // 0x3A07
    std::uint8_t* pHobbies;                     // 0x3A43
    std::uint8_t* pHomeAddress;                 // 0x801A
    std::uint8_t* pHomeCity;                    // 0x3A59
    std::uint8_t* pHomeCountry;                 // 0x3A5A
    std::uint8_t* pHomeFax;                     // 0x3A25
    std::uint8_t* pHomePhone;                   // 0x3A09
    std::uint8_t* pHomePhone2;                  // 0x3A2F
    std::uint8_t* pHomePostOfficeBox;           // 0x3A5E
    std::uint8_t* pHomePostalCode;              // 0x3A5B
    std::uint8_t* pHomeState;                   // 0x3A5C
    std::uint8_t* pHomeStreet;                  // 0x3A5D
    std::uint8_t* pInitials;                    // 0x3A0A
    std::uint8_t* pIsdnNumber;                  // 0x3A2D
    std::uint8_t* pTitle;                       // 0x3A17
    std::uint8_t* pKeyword;                     // 0x3A0B
    std::uint8_t* pLanguage;                    // 0x3A0C
    std::uint8_t* pLocation;                    // 0x3A0D
    std::uint32_t bMailPermission;              // 0x3A0E
    std::uint8_t* pManagerName;                 // 0x3A4E
    std::uint8_t* pMiddleName;                  // 0x3A44
    std::uint8_t* pMileage;                     // 0x8534
    std::uint8_t* pMobilePhone;                 // 0x3A1C
    std::uint8_t* pNickname;                    // 0x3A4F
    std::uint8_t* pOfficeLocation;              // 0x3A19
    std::uint8_t* pOrganizationalIdNumber;      // 0x3A10
    std::uint8_t* pOtherAddress;                // 0x801C
    std::uint8_t* pOtherCity;                   // 0x3A5F
    std::uint8_t* pOtherCountry;                // 0x3A60
    std::uint8_t* pOtherPhone;                  // 0x3A1F
    std::uint8_t* pOtherPostOfficeBox;          // 0x3A64
    std::uint8_t* pOtherPostalCode;             // 0x3A61
    std::uint8_t* pOtherState;                  // 0x3A62
    std::uint8_t* pOtherStreet;                 // 0x3A63
    std::uint8_t* pPagerPhone;                  // 0x3A21
    std::uint8_t* pPersonalHomePage;            // 0x3A50
    std::uint8_t* pPreferredByName;             // 0x3A47
    std::uint8_t* pPrimaryFax;                  // 0x3A23
    std::uint8_t* pPrimaryPhone;                // 0x3A1A
    std::uint8_t* pProfession;                  // 0x3A46
    std::uint8_t* pRadioPhone;                  // 0x3A1D
    std::uint32_t bSendRichInfo;                // 0x3A40
    std::uint8_t* pSpouseName;                  // 0x3A48
    std::uint8_t* pGeneration;                  // 0x3A05
    std::uint8_t* pSurname;                     // 0x3A11
    std::uint8_t* pTelexNumber;                 // 0x3A2C
    std::uint8_t* pAltEmailAddress;             // 0x8011
    std::uint8_t* pTtyTddPhone;                 // 0x3A4B
    std::uint8_t* pImAddress;                   // 0x8062, 0x802A; 0x8293 while empty
    std::uint32_t nPostalAddressId;             // 0x8022
    std::uint8_t* pReferredBy;                  // 0x800E
    std::uint8_t* pEmail1DisplayName;           // 0x8080
    std::uint8_t* pEmail2DisplayName;           // 0x8090
    std::uint8_t* pEmail3DisplayName;           // 0x80A0
    std::uint8_t* pWeddingAnniversary;          // time 0x3A41
    std::uint8_t* pChildrensNames;              // 0x3A58 from value offset 8 on
    std::uint8_t* pUserField1;                  // 0x804F
    std::uint8_t* pUserField2;                  // 0x8050
    std::uint8_t* pUserField3;                  // 0x8051
    std::uint8_t* pUserField4;                  // 0x8052
    std::uint8_t* pYomiFirstName;               // 0x802C
    std::uint8_t* pYomiLastName;                // 0x802D
    std::uint8_t* pYomiCompanyName;             // 0x802E
    std::uint8_t* pEmail1Binary;                // 0x8081
    std::uint64_t llEmail1BinarySize;           // 0x8081
    std::uint8_t* pEmail2Binary;                // 0x8091
    std::uint64_t llEmail2BinarySize;           // 0x8091
    std::uint8_t* pEmail3Binary;                // 0x80A1
    std::uint64_t llEmail3BinarySize;           // 0x80A1
    std::uint8_t* pUserCertificate;             // 0x3A22
    std::uint8_t* pHtml;                        // 0x802B
    std::uint32_t nDistListChecksum;            // 0x804C
    std::uint8_t* pDistListName;                // 0x8053
    // The day of the birthday and anniversary as the contact's owner entered it: midnight
    // of that day kept as a UTC time, so its UTC date is the day on every machine.
    std::uint8_t* pBirthdayLocal;               // time 0x80DE
    std::uint8_t* pWeddingAnniversaryLocal;     // time 0x80DF
};

static_assert(std::is_trivial_v<ContactRecord> && std::is_standard_layout_v<ContactRecord>);

}  // namespace qv
