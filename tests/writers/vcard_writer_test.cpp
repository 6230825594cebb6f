// The vCard writer: cards read back by python3-vobject with every value as the item
// holds it, plus the exact text of a minimal card.
#include <gtest/gtest.h>

#include <random>

#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "tests/writers/writer_test_util.h"

namespace {

using namespace qvw;
using qv::PstClass;

// The picture bytes of a test: pseudo-random, so every base64 group differs.
std::string PictureBytes(std::size_t cb, std::uint32_t seed) {
    // A seeded mt19937 gives the same bytes on every run, so the expected hash is reproducible.
    // The seeds 1, 2 and 3 give the pictures of the tests different contents, so a card that took
    // the wrong attachment shows a different hash.
    std::mt19937 rng(seed);
    std::string s(cb, '\0');
    // Each engine output is 32 bits and the cast keeps its low byte, so every byte value can
    // appear, zero and bytes that are not valid UTF-8 included.
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

// The expected hash comes from Python's hashlib, the same tool that hashes the decoded PHOTO in
// kVCardCheck, so both sides of the comparison are computed alike.
std::string Sha256Hex(const TempDir& dir, const std::string& bytes) {
    const auto p = dir.Path() / "blob.bin";
    // The temporary stream is flushed and closed at the end of this statement, before Python opens
    // the file; binary mode keeps every byte as it is.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const PyResult r = RunPython(dir.Path(),
                                 "import sys,hashlib;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                                 {p.string()});
    // A SHA-256 hex digest is 64 characters, and substr drops the newline of print. If Python
    // fails, this holds the start of its error text, and the card comparison then fails.
    return r.strOutput.substr(0, 64);
}

// Writes the card for the batch's one run of vobject, which compares it with the expected
// [name, value] pairs.
void ExpectCard(CheckBatch& cards, PstClass& e, qv::MessageRecord* pMsg, const std::string& expectedJson) {
    // Next must be read before Expect, which advances the counter: both then name the same
    // numbered pair, such as 0.vcf and 0.json.
    const auto path = cards.Next();
    // WriteVCard returns the path it was given. The vobject check itself runs only when the batch
    // is destroyed, and the script prints the path of the card that disagrees.
    EXPECT_EQ(e.WriteVCard(pMsg, path), path);
    cards.Expect(expectedJson);
}

// Writes the card and has vobject compare it with the expected [name, value] pairs.
void ExpectCard(PstClass& e, qv::MessageRecord* pMsg, const std::string& expectedJson, const char* tz = "UTC") {
    // The unbatched form starts one Python run for this single card, in its own TempDir.
    TempDir dir;
    const auto path = dir.Path() / "card.vcf";
    EXPECT_EQ(e.WriteVCard(pMsg, path), path);
    const auto exp = dir.Path() / "expected.json";
    std::ofstream(exp, std::ios::binary) << expectedJson;
    // tz sets TZ for the Python process only; UTC by default.
    const PyResult r = RunPython(dir.Path(), kVCardCheck, {path.string(), exp.string()}, tz);
    // Only the first 4000 bytes of the card are printed next to the script's diff, so a 12 MiB
    // picture card does not flood the log.
    EXPECT_EQ(r.nExit, 0) << r.strOutput << "\n--- card ---\n" << ReadAll(path).substr(0, 4000);
}

class VCardWriter : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip covers every test of this fixture, GivenNameOnlyGivesTheMinimalCard included.
        // The VCardWriterFiles tests use no fixture and run without Python.
        if (!HavePythonReaders()) GTEST_SKIP() << "python3 with vobject and icalendar not available";
    }
    // gtest builds a fresh fixture for each test, so the m_bNonEnglishSupport change in
    // FullContactReadsBackValueForValue does not reach the other tests.
    PstClass e;
};

TEST_F(VCardWriter, FullContactReadsBackValueForValue) {
    const std::u16string awkward = u"a;b,c\\d \u00e9\u4e2d\r\nsecond line";
    Record r;
    auto& c = r.Contact();
    c.pSurname = W(u"Smith, Jr.");
    c.pGivenName = W(u"J\u00fcrgen");
    c.pMiddleName = W(u"Q");
    c.pDisplayNamePrefix = W(u"Dr.");
    c.pGeneration = W(u"III");
    c.pCompanyName = W(u"ACME; Inc.");
    c.pDepartmentName = W(u"R&D, East");
    c.pNickname = W(u"Jo");
    c.pEmail1Address = W(u"jurgen@example.com");
    c.pEmail1OriginalDisplayName = W(u"J\u00fcrgen (jurgen@example.com)");
    c.pEmail2OriginalDisplayName = W(u"second@example.org");
    c.pEmail3Address = W(u"/o=Org/ou=Site/cn=Recipients/cn=jq");  // not an Internet address
    c.pEmail3OriginalDisplayName = W(u"third@example.net");
    c.pHomeStreet = W(u"Main St 1\r\nBack door");
    c.pHomeCity = W(u"Springfield");
    c.pHomePostalCode = W(u"12345");
    c.pHomeCountry = W(u"\u00d6sterreich");
    c.pHomeAddress = W(u"Main St 1\r\nSpringfield = 12345");
    c.pOfficeLocation = W(u"Building 7");
    c.pBusinessStreet = W(u"Work Rd; 2");
    c.pOtherPostOfficeBox = W(u"PO 9");
    c.pWorkAddress = W(awkward);
    c.pBusinessPhone = W(u"+1 555 0100");
    c.pMobilePhone = W(u"+1 555 0101");
    c.pRadioPhone = W(u"+1 555 0102");
    c.pTelexNumber = W(u"12,34");
    c.pTitle = W(u"Chief \u201cthing\u201d officer");
    c.pProfession = W(u"Engineer");
    c.pBusinessHomePage = W(u"http://example.com/a,b");
    c.pSpouseName = W(awkward);
    c.pImAddress = W(u"im:jq@example.com");
    c.pFreeBusyLocation = W(u"http://example.com/fb");
    r.Env().pPlainBody = W(u"Note line 1\r\nNote = line 2 \u00e9");

    // The check sorts both lists, so the order of the pairs here does not matter. FN joins prefix,
    // given, middle, surname and generation with spaces: "Dr. Jürgen Q Smith, Jr. III". The three
    // ADR entries are home, work (office location as the extended part) and postal (post office
    // box alone). The telex number is expected back as an EMAIL value.
    const std::string exp = "[" +
        std::string("[\"N\",[") + J(u"Smith, Jr.") + "," + J(u"J\u00fcrgen") + "," + J(u"Q") + "," + J(u"Dr.") + "," + J(u"III") + "]]," +
        "[\"FN\"," + J(u"Dr. J\u00fcrgen Q Smith, Jr. III") + "]," +
        "[\"ORG\",[" + J(u"ACME; Inc.") + "," + J(u"R&D, East") + "]]," +
        "[\"NICKNAME\",\"Jo\"]," +
        "[\"EMAIL\",\"jurgen@example.com\"],[\"EMAIL\",\"second@example.org\"],[\"EMAIL\",\"third@example.net\"]," +
        "[\"ADR\",[\"\",\"\"," + J(u"Main St 1\nBack door") + ",\"Springfield\",\"\",\"12345\"," + J(u"\u00d6sterreich") + "]]," +
        "[\"LABEL\"," + J(u"Main St 1\nSpringfield = 12345") + "]," +
        "[\"ADR\",[\"\",\"Building 7\"," + J(u"Work Rd; 2") + ",\"\",\"\",\"\",\"\"]]," +
        "[\"LABEL\"," + J(u"a;b,c\\d \u00e9\u4e2d\nsecond line") + "]," +
        "[\"ADR\",[\"PO 9\",\"\",\"\",\"\",\"\",\"\",\"\"]]," +
        "[\"TEL\",\"+1 555 0100\"],[\"TEL\",\"+1 555 0101\"],[\"TEL\",\"+1 555 0102\"]," +
        "[\"EMAIL\",\"12,34\"]," +
        "[\"TITLE\"," + J(u"Chief \u201cthing\u201d officer") + "]," +
        "[\"ROLE\",\"Engineer\"],[\"URL\",\"http://example.com/a,b\"]," +
        "[\"X-MS-SPOUSE\"," + J(u"a;b,c\\d \u00e9\u4e2d\nsecond line") + "]," +
        "[\"X-MS-IMADDRESS\",\"im:jq@example.com\"],[\"FBURL\",\"http://example.com/fb\"]," +
        "[\"NOTE\"," + J(u"Note line 1\nNote = line 2 \u00e9") + "]]";
    ExpectCard(e, r.p, exp);
    // The second pass, with m_bNonEnglishSupport set, must give exactly the same pairs.
    e.m_bNonEnglishSupport = 1;  // the same card in either text mode
    ExpectCard(e, r.p, exp);
}

TEST_F(VCardWriter, GivenNameOnlyGivesTheMinimalCard) {
    Record r;
    r.Contact().pGivenName = W(u"Ann");
    TempDir dir;
    const auto path = dir.Path() / "a.vcf";
    // The exact text is the assertion. It pins the order N, FN, then three ADR lines that are
    // written even when empty, each with seven empty components, and a CRLF after every line.
    e.WriteVCard(r.p, path);
    EXPECT_EQ(ReadAll(path),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;Ann;;;\r\nFN:Ann\r\n"
              "ADR;TYPE=home:;;;;;;\r\nADR;TYPE=work:;;;;;;\r\nADR;TYPE=postal:;;;;;;\r\nEND:VCARD\r\n");
}

// A contact without a given name still gets the N and FN a reader requires.
TEST_F(VCardWriter, NamesWithoutGivenName) {
    struct Case {
        const char* pszName;
        const char16_t* pszSurname;
        const char16_t* pszFileUnder;
        const char16_t* pszExpectedFn;
    };
    // The last case expects an empty FN: N and FN are still present, with an empty family name.
    const Case kCases[] = {
        {"surname only", u"Lee", nullptr, u"Lee"},
        {"nothing but file-as", nullptr, u"Lee, Ann", u"Lee, Ann"},
        {"no name at all", nullptr, nullptr, u""},
    };
    // Three empty ADR entries are expected in every card, as in the minimal card.
    const std::string kEmptyAdr = R"(["ADR",["","","","","","",""]],["ADR",["","","","","","",""]],["ADR",["","","","","","",""]])";
    // All three cards are checked by one Python run when cards goes out of scope at the end of the
    // test.
    CheckBatch cards(kVCardCheck, ".vcf");
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.pszName);
        Record r;
        if (k.pszSurname) r.Contact().pSurname = W(k.pszSurname);
        if (k.pszFileUnder) r.Contact().pFileUnder = W(k.pszFileUnder);
        // This creates the contact part in the "no name at all" case, where neither field above is
        // set. Without a contact part the writer leaves an empty file, as
        // NoContactGivesAnEmptyFileAndAnUnopenablePathComesBack shows.
        r.Contact();
        // With no surname, the expected family component of N is the empty JSON string.
        const std::string surname = k.pszSurname ? J(std::u16string_view(k.pszSurname)) : "\"\"";
        ExpectCard(cards, e, r.p,
                   "[[\"N\",[" + surname + ",\"\",\"\",\"\",\"\"]],[\"FN\"," + J(std::u16string_view(k.pszExpectedFn)) +
                       "]," + kEmptyAdr + "]");
    }
}

// Birthdays are the UTC calendar day of the stored moment, in either pinned zone and
// before 1970 too.
TEST_F(VCardWriter, BirthdaysAndAnniversariesInTwoZones) {
    struct Case {
        int y, m, d;
        const char* pszExpected;
    };
    // 1901 and 1969 lie before the Unix epoch, so UnixUtc returns negative seconds for them.
    // 2040-02-29 is a leap day after 2038.
    const Case kCases[] = {{1965, 3, 1, "1965-03-01"}, {1985, 4, 23, "1985-04-23"},
                           {1901, 12, 31, "1901-12-31"}, {1969, 12, 31, "1969-12-31"},
                           {2040, 2, 29, "2040-02-29"}};
    const std::string kEmptyAdr = R"(,["ADR",["","","","","","",""]],["ADR",["","","","","","",""]],["ADR",["","","","","","",""]])";
    // cards is declared after scope, so it is destroyed first. Python therefore runs while the
    // zone is still pinned, and it gets the same TZ through CheckBatch.
    for (const char* tz : kZones) {
        TzScope scope(tz);
        CheckBatch cards(kVCardCheck, ".vcf", tz);
        for (const Case& k : kCases) {
            SCOPED_TRACE(std::string(tz) + " " + k.pszExpected);
            Record r;
            r.Contact().pGivenName = W(u"Ann");
            // Birthday and anniversary hold the same moment, noon UTC of the day, and both must
            // come back as that date.
            r.Contact().pBirthday = FT(FileTimeOfUnix(UnixUtc(k.y, k.m, k.d, 12)));
            r.Contact().pWeddingAnniversary = FT(FileTimeOfUnix(UnixUtc(k.y, k.m, k.d, 12)));
            ExpectCard(cards, e, r.p,
                       std::string("[[\"N\",[\"\",\"Ann\",\"\",\"\",\"\"]],[\"FN\",\"Ann\"]") + kEmptyAdr +
                           ",[\"BDAY\",\"" + k.pszExpected + "\"],[\"X-MS-ANNIVERSARY\",\"" + k.pszExpected + "\"]]");
        }
    }
}

// The day entered in the owner's zone (kept as its midnight UTC) wins over the stored
// moment, in every zone; a local day that is no date leaves the stored moment's UTC day.
TEST_F(VCardWriter, LocalDaysWinOverTheStoredMoment) {
    struct Case {
        const char* name;
        std::uint64_t ftLocal;  // 0: none stored
        const char* pszExpected;
    };
    // Entered in Tokyo as 2000-01-01: the moment is 15:00 UTC the day before.
    const std::uint64_t ftStored = FileTimeOfUnix(UnixUtc(1999, 12, 31, 15));
    // 0 means no local field. 1 stands for a stored FILETIME of zero, since 0 is taken. The three
    // cases without a usable local day expect 1999-12-31, the UTC day of ftStored.
    const Case kCases[] = {{"local day", FileTimeOfUnix(UnixUtc(2000, 1, 1)), "2000-01-01"},
                           {"no local day", 0, "1999-12-31"},
                           {"zero local day", 1, "1999-12-31"},
                           {"local day past 9999", 0xFFFFFFFFFFFFFFF0ULL, "1999-12-31"}};
    const std::string kEmptyAdr = R"(,["ADR",["","","","","","",""]],["ADR",["","","","","","",""]],["ADR",["","","","","","",""]])";
    // In New York, ftStored is 10:00 on Dec 31. In Tokyo it is local midnight Jan 1. The local day
    // must still give 2000-01-01 in each zone.
    for (const char* tz : {"UTC", "America/New_York", "Asia/Tokyo"}) {
        TzScope scope(tz);
        CheckBatch cards(kVCardCheck, ".vcf", tz);
        for (const Case& k : kCases) {
            SCOPED_TRACE(std::string(tz) + " " + k.name);
            Record r;
            r.Contact().pGivenName = W(u"Ann");
            r.Contact().pBirthday = FT(ftStored);
            // The marker 1 is turned back into a zero FILETIME here.
            if (k.ftLocal) r.Contact().pBirthdayLocal = FT(k.ftLocal == 1 ? 0 : k.ftLocal);
            ExpectCard(cards, e, r.p,
                       std::string("[[\"N\",[\"\",\"Ann\",\"\",\"\",\"\"]],[\"FN\",\"Ann\"]") + kEmptyAdr +
                           ",[\"BDAY\",\"" + k.pszExpected + "\"]]");
        }
    }
}

// The organisation is written whenever the item has a company or a department.
TEST_F(VCardWriter, OrganisationForms) {
    struct Case {
        const char16_t *pszCompany, *pszDepartment;
        const char* pszExpected;  // JSON value, or null for no ORG line
    };
    // A department alone gives an empty first component; neither company nor department gives no
    // ORG line at all.
    const Case kCases[] = {{u"ACME", nullptr, R"(["ACME"])"},
                           {nullptr, u"R&D", R"(["","R&D"])"},
                           {u"ACME, Inc.", u"R&D; East", R"(["ACME, Inc.","R&D; East"])"},
                           {nullptr, nullptr, nullptr}};
    const std::string kEmptyAdr = R"(,["ADR",["","","","","","",""]],["ADR",["","","","","","",""]],["ADR",["","","","","","",""]])";
    CheckBatch cards(kVCardCheck, ".vcf");
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.pszExpected ? k.pszExpected : "none");
        Record r;
        r.Contact().pGivenName = W(u"Ann");
        if (k.pszCompany) r.Contact().pCompanyName = W(k.pszCompany);
        if (k.pszDepartment) r.Contact().pDepartmentName = W(k.pszDepartment);
        std::string exp = std::string("[[\"N\",[\"\",\"Ann\",\"\",\"\",\"\"]],[\"FN\",\"Ann\"]") + kEmptyAdr;
        // The ORG pair is appended only in the cases that expect one; the last case checks that
        // none is written.
        if (k.pszExpected) exp += std::string(",[\"ORG\",") + k.pszExpected + "]";
        ExpectCard(cards, e, r.p, exp + "]");
    }
}

TEST_F(VCardWriter, EmailLinesTakeTheAddressFirst) {
    struct Case {
        const char* pszName;
        const char16_t *pszAddress, *pszDisplay, *pszAlt;
        const char* pszExpected;  // empty: no EMAIL line
    };
    // Each case says which source fills the single EMAIL line. pAltEmailAddress is used only in
    // the case where neither first-e-mail field is set.
    const Case kCases[] = {
        {"address wins", u"a@x.org", u"Ann (a@x.org)", nullptr, "a@x.org"},
        {"exchange address gives the display text", u"/o=x/cn=a", u"a@x.org", nullptr, "a@x.org"},
        {"display text alone", nullptr, u"Ann <a@x.org>", nullptr, "Ann <a@x.org>"},
        {"0x8011 when there is no first e-mail", nullptr, nullptr, u"alt@x.org", "alt@x.org"},
        {"none", nullptr, nullptr, nullptr, ""},
    };
    // These cases search the raw text rather than running vobject: they pin the TYPE=internet
    // parameter and the exact value, and an empty expectation means no EMAIL anywhere.
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.pszName);
        Record r;
        auto& c = r.Contact();
        c.pGivenName = W(u"Ann");
        if (k.pszAddress) c.pEmail1Address = W(k.pszAddress);
        if (k.pszDisplay) c.pEmail1OriginalDisplayName = W(k.pszDisplay);
        if (k.pszAlt) c.pAltEmailAddress = W(k.pszAlt);
        TempDir dir;
        const auto path = dir.Path() / "c.vcf";
        e.WriteVCard(r.p, path);
        const std::string card = ReadAll(path);
        if (*k.pszExpected)
            EXPECT_NE(card.find(std::string("EMAIL;TYPE=internet:") + k.pszExpected + "\r\n"), std::string::npos) << card;
        else
            EXPECT_EQ(card.find("EMAIL"), std::string::npos) << card;
    }
}

// A picture larger than the old 10 MiB buffer comes back whole; the name match is
// case-sensitive and takes the first picture.
TEST_F(VCardWriter, PictureIsWrittenWhole) {
    TempDir dir;
    // 12 MiB + 7 is 12582919 bytes. That is 1 more than a multiple of 3, so the base64 text ends
    // in padding, and it is far over the 64 KiB mark at which kVCardCheck decodes the picture
    // itself.
    const std::string big = PictureBytes(12 * 1024 * 1024 + 7, 1);
    const std::string small = PictureBytes(10, 2);
    Record r;
    r.Contact().pGivenName = W(u"Ann");
    auto& a0 = r.AddAttachment();
    // a0 comes first but differs only in case. a2 comes last, so a1 is the first exact match and
    // the expected hash is that of big.
    a0.pLongFileName = W(u"contactpicture.jpg");  // wrong case: not the picture
    a0.pData = B(small);
    a0.llDataSize = small.size();
    auto& a1 = r.AddAttachment();
    a1.pLongFileName = W(u"ContactPicture.jpg");
    a1.pData = B(big);
    a1.llDataSize = big.size();
    auto& a2 = r.AddAttachment();
    a2.pLongFileName = W(u"ContactPicture2.jpg");
    a2.pData = B(small);
    a2.llDataSize = small.size();
    const std::string kEmptyAdr = R"(,["ADR",["","","","","","",""]],["ADR",["","","","","","",""]],["ADR",["","","","","","",""]])";
    ExpectCard(e, r.p,
               std::string("[[\"N\",[\"\",\"Ann\",\"\",\"\",\"\"]],[\"FN\",\"Ann\"]") + kEmptyAdr + ",[\"PHOTO\",\"sha256:" +
                   Sha256Hex(dir, big) + ":" + std::to_string(big.size()) + "\"]]");
    // After the picture is read, the engine's capture buffer must be released and its capture flag
    // cleared.
    EXPECT_EQ(e.m_pCaptureBuffer, nullptr);
    EXPECT_EQ(e.m_bCaptureData, 0);
}

// The ANSI engine's item texts are 8-bit, but attachment names are UTF-16 there too: the
// picture is still found by its name.
TEST_F(VCardWriter, TheAnsiEngineFindsThePictureByItsUtf16Name) {
    TempDir dir;
    const std::string pic = PictureBytes(300, 3);
    // The ANSI engine reads 8-bit item text, so the given name is made with B, while the
    // attachment name stays UTF-16 through W.
    qv::Pst32Class ansi;
    Record r;
    r.Contact().pGivenName = B("Ann");
    auto& a = r.AddAttachment();
    a.pLongFileName = W(u"ContactPicture.jpg");
    a.pData = B(pic);
    a.llDataSize = pic.size();
    const std::string kEmptyAdr = R"(,["ADR",["","","","","","",""]],["ADR",["","","","","","",""]],["ADR",["","","","","","",""]])";
    ExpectCard(ansi, r.p,
               std::string("[[\"N\",[\"\",\"Ann\",\"\",\"\",\"\"]],[\"FN\",\"Ann\"]") + kEmptyAdr +
                   ",[\"PHOTO\",\"sha256:" + Sha256Hex(dir, pic) + ":" + std::to_string(pic.size()) + "\"]]");
    // A second write lets the test look at the raw PHOTO parameters, which the vobject comparison
    // does not check.
    const auto path = dir.Path() / "ansi.vcf";
    ansi.WriteVCard(r.p, path);
    EXPECT_NE(ReadAll(path).find("PHOTO;ENCODING=b;TYPE=JPEG:"), std::string::npos);
}

TEST_F(VCardWriter, PictureWithoutDataBlockIsLeftOut) {
    Record r;
    r.Contact().pGivenName = W(u"Ann");
    auto& a = r.AddAttachment();
    a.pLongFileName = W(u"ContactPicture.jpg");
    // With no data pointer, only a size and a block id that the engine cannot load, PHOTO must be
    // left out and the capture state still reset.
    a.llDataSize = 5000;  // the size field alone: the engine has no such block
    a.llDataBid = 0x12344;
    TempDir dir;
    const auto path = dir.Path() / "c.vcf";
    e.WriteVCard(r.p, path);
    EXPECT_EQ(ReadAll(path).find("PHOTO"), std::string::npos);
    EXPECT_EQ(e.m_pCaptureBuffer, nullptr);
    EXPECT_EQ(e.m_bCaptureData, 0);
}

TEST(VCardWriterFiles, NoContactGivesAnEmptyFileAndAnUnopenablePathComesBack) {
    PstClass e;
    TempDir dir;
    Record r;
    // The record gets an envelope but no contact part.
    r.Env();
    const auto path = dir.Path() / "x.vcf";
    // The old content shows that the file is truncated, not appended to, when there is no contact.
    std::ofstream(path) << "old content";
    EXPECT_EQ(e.WriteVCard(r.p, path), path);
    EXPECT_EQ(ReadAll(path), "");
    r.Contact().pGivenName = W(u"Ann");
    // The parent folders do not exist, so the file cannot be opened. WriteVCard still returns the
    // given path, and nothing is created.
    const auto bad = dir.Path() / "no" / "such" / "folder.vcf";
    EXPECT_EQ(e.WriteVCard(r.p, bad), bad);
    EXPECT_FALSE(std::filesystem::exists(bad));
}

// Long values are folded at 75 octets and never inside a UTF-8 character.
TEST(VCardWriterFiles, LongLinesAreFoldedBetweenCharacters) {
    PstClass e;
    TempDir dir;
    Record r;
    r.Contact().pGivenName = W(u"Ann");
    std::u16string note;
    // The loop cycles é (2 UTF-8 bytes), 中 (3) and x (1): 67, 67 and 66 of them, 401 bytes of
    // note. The NOTE line needs several folds, and many 75-octet cut points fall inside a
    // multibyte character.
    for (int i = 0; i < 200; ++i) note += (i % 3 == 0) ? u'\u00e9' : (i % 3 == 1 ? u'\u4e2d' : u'x');
    r.Env().pPlainBody = W(note);
    const auto path = dir.Path() / "c.vcf";
    e.WriteVCard(r.p, path);
    const std::string card = ReadAll(path);
    std::size_t start = 0;
    // The loop walks each physical line: each one must end in CRLF and hold at most 75 octets
    // before it.
    while (start < card.size()) {
        const std::size_t end = card.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 75u);
        // A following line that starts with a space is a continuation, and card[end + 3] is its
        // first content byte. Masking with 0xC0 gives 0x80 only for UTF-8 continuation bytes of
        // the form 10xxxxxx.
        if (end + 2 < card.size() && card[end + 2] == ' ') {
            // The continuation starts at a character boundary (no UTF-8 continuation byte).
            EXPECT_NE(static_cast<unsigned char>(card[end + 3]) & 0xC0, 0x80);
        }
        start = end + 2;
    }
    // The last 11 bytes must be exactly the END line, so the folding leaves the close of the card
    // intact.
    EXPECT_EQ(std::string(card.end() - 11, card.end()), "END:VCARD\r\n");
}

}  // namespace
