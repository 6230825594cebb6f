// The EML writers on records built in memory, read back by Python's email package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "items/message_record.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "tests/fixtures/ost_builder.h"
#include "tests/reader/ltp/heap_sample.h"
#include "tests/writers/eml_check_util.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The checker script runs under this interpreter, and Check builds its command line from this
// path.
constexpr const char* kPython = "/usr/bin/python3";

// The answer is worked out once per process, on the first call, because the function-local static
// is initialized only then; later tests reuse it. It is true only when the interpreter file is
// executable and importing email.policy exits with status 0. The probe's error output is
// discarded.
bool HavePythonEmail() {
    static const bool b = access(kPython, X_OK) == 0 &&
                          std::system("/usr/bin/python3 -c 'import email.policy' 2>/dev/null") == 0;
    return b;
}

// ---- records -------------------------------------------------------------------------

std::uint8_t* Utf16Copy(std::u16string_view s) {
    // The text is encoded as UTF-16LE into a calloc buffer with four extra zero bytes, so the copy
    // always ends in a UTF-16 NUL. For example, u"ab" gives 4 text bytes followed by 4 zeros. The
    // buffer comes from calloc, so std::free can release it, as one test below does.
    const std::string b = text::ToUtf16Le(s);
    auto* p = static_cast<std::uint8_t*>(std::calloc(b.size() + 4, 1));
    std::memcpy(p, b.data(), b.size());
    return p;
}

// This pads with four zero bytes in the same way. For an empty view the memcpy is skipped, and the
// result is a non-null 4-byte buffer of zeros. That is why attachments with empty data still have
// pData set.
std::uint8_t* BytesCopy(std::string_view s) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(s.size() + 4, 1));
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p;
}

// The value is stored little-endian, least significant byte first, so p[0] holds ft & 0xFF and
// p[7] holds ft >> 56.
std::uint8_t* TimeCopy(std::uint64_t ft) {
    auto* p = static_cast<std::uint8_t*>(std::calloc(8, 1));
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(ft >> (8 * i));
    return p;
}

// The Unix seconds are shifted by the seconds from 1601 to 1970, then scaled to 100-nanosecond
// ticks. For example, s = 0 gives 11644473600 × 10^7 = 116444736000000000.
std::uint64_t FileTimeOfUnix(std::int64_t s) {
    return static_cast<std::uint64_t>(s + 11644473600LL) * 10000000ULL;
}

// One item record, released with the test.
struct Record {
    // The default member initializer runs before the constructor body, so p already exists when
    // the body hangs an envelope on it.
    MessageRecord* p = NewRecord<MessageRecord>();
    // Every Record starts with an empty envelope. A test that needs a record without one frees and
    // clears it itself.
    Record() { p->pEnvelope = NewRecord<MessageEnvelope>(); }
    // Everything hung on p is released here in one call. Buffers handed to the record must
    // therefore not also be freed by the test, unless the test takes them off first.
    ~Record() { FreeMessageRecord(p); }
    // Copying is deleted so that two Records can never free the same record.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    // The envelope pointer is dereferenced unchecked, so this is valid only while the envelope
    // exists.
    MessageEnvelope& Env() { return *p->pEnvelope; }

    // This creates the subject record and its text together. SubjectSourcesAndDate builds the
    // record by hand where it needs one without text.
    void Subject(std::u16string_view s) {
        Env().pSubject = NewRecord<SubjectRecord>();
        Env().pSubject->pText = Utf16Copy(s);
    }
    void Plain(std::u16string_view s) {
        Env().pPlainBody = Utf16Copy(s);
        // The size is in bytes, two per UTF-16 unit, and the terminator is not counted. For
        // example, u"body" gives 8.
        Env().llPlainBodySize = 2 * s.size();
    }
    // An empty name leaves pLongFileName null. The reference returned lets a caller change fields
    // after the attachment is linked in.
    AttachmentRecord& Attach(std::u16string_view name, std::string_view data,
                             std::uint32_t method = 1) {
        auto* a = NewRecord<AttachmentRecord>();
        if (!name.empty()) a->pLongFileName = Utf16Copy(name);
        a->pData = BytesCopy(data);
        a->llDataSize = data.size();
        a->nAttachMethod = method;
        // pp starts at the list head and walks to the last pNext slot. The same code therefore
        // appends to an empty list or a long one, and attachments keep the order of the calls.
        AttachmentRecord** pp = &p->pAttachments;
        while (*pp) pp = &(*pp)->pNext;
        *pp = a;
        return *a;
    }
    // The count is taken by walking the list, so a test can see whether a writer left extra
    // entries linked in the record.
    std::size_t AttachmentCount() const {
        std::size_t n = 0;
        for (auto* a = p->pAttachments; a; a = a->pNext) ++n;
        return n;
    }
};

// ---- JSON expectations for eml_check.py ----------------------------------------------

using qvw::Hex;
using qvw::Json;

// This builds one JSON part description for the checker. The text goes through Json, which
// produces the quoted value.
std::string TextPart(const char* type, std::u16string_view s) {
    return std::string("{\"type\": \"") + type + "\", \"text\": " + Json(s) + "}";
}
// extra is spliced in just before the closing brace, so it must start with ", ". The cid field in
// the first test is added this way.
std::string DataPart(std::u16string_view name, std::string_view data, std::string extra = {}) {
    return "{\"type\": \"application/octet-stream\", \"filename\": " + Json(name) +
           ", \"hex\": \"" + Hex(data) + "\"" + extra + "}";
}
// The expectations use this empty plain part in three places: as the first part of a record with
// no body, in place of an attachment with empty data, and in place of one whose data cannot be
// read.
const std::string kEmptyPart = "{\"type\": \"text/plain\", \"text\": \"\"}";

// Entries are joined with ", " only between items. For example, {"a", "b"} gives "parts": [a, b],
// and an empty vector gives "parts": [].
std::string Parts(const std::vector<std::string>& parts) {
    std::string out = "\"parts\": [";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + "]";
}

// ---- the checker ---------------------------------------------------------------------

class EmlTest : public ::testing::Test {
protected:
    // Each test gets its own directory: mkdtemp replaces the XXXXXX. The work and out folders are
    // created inside it, so Listing starts from a known tree.
    void SetUp() override {
        char tmpl[] = "/tmp/qv_eml_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_work = m_dir / "work";
        m_out = m_dir / "out";
        fs::create_directory(m_work);
        fs::create_directory(m_out);
    }
    // The whole tree goes, including the expect.json and report.txt that Check leaves behind.
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the checker on a written file; the failures it reports become test failures.
    void Check(const fs::path& eml, const std::string& expectJson) {
        // GTEST_SKIP returns only from Check, so assertions the caller makes after Check still
        // run.
        if (!HavePythonEmail()) GTEST_SKIP() << "no /usr/bin/python3 email package";
        const fs::path expect = m_dir / "expect.json";
        // The temporary stream is flushed and closed at the end of this statement, before the
        // script reads the file.
        std::ofstream(expect) << expectJson;
        const fs::path report = m_dir / "report.txt";
        // Each path is wrapped in single quotes for the shell. Both stdout and stderr go into the
        // report, so the script's own messages reach the failure text.
        const std::string cmd = std::string(kPython) + " " + QV_SOURCE_DIR +
                                "/tests/writers/eml_check.py '" + eml.string() + "' '" +
                                expect.string() + "' > '" + report.string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        std::ifstream in(report);
        std::stringstream ss;
        ss << in.rdbuf();
        // A non-zero exit becomes a failure that shows the checker's report and at most the first
        // 4000 bytes of the written message.
        EXPECT_EQ(rc, 0) << ss.str() << "\n--- file:\n" << Slurp(eml).substr(0, 4000);
    }

    // Binary mode keeps CR LF pairs exactly as written, which the line-ending scan in the first
    // test relies on.
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Paths are relative to m_dir. After a Check the listing also holds expect.json and
    // report.txt, which is why some expectations name them.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(m_dir))
            names.insert(fs::relative(e.path(), m_dir).string());
        return names;
    }

    // m_work is handed to engines as their work folder. m_out receives the messages.
    fs::path m_dir, m_work, m_out;
};

// Both text modes.
class EmlModeTest : public EmlTest, public ::testing::WithParamInterface<int> {
protected:
    // The test parameter, 0 or 1, selects the text mode. Every mode test expects the same
    // read-back in both modes.
    void Prepare(PstClass& e) {
        e.m_bNonEnglishSupport = GetParam();
        e.m_pathWorkFolder = m_work;
    }
};

// The name lambda labels the instances Utf8 for 1 and Ansi for 0.
INSTANTIATE_TEST_SUITE_P(Modes, EmlModeTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "Utf8" : "Ansi"; });

// Byte i is (7i + 3) mod 256. The sequence starts 3, 10, 17, and i = 37 wraps to 262 & 255 = 6, so
// the bytes do not repeat every 256.
std::string EmlPattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 255);
    return s;
}

TEST_P(EmlModeTest, EnvelopeBodyAndAttachmentsReadBackExactly) {
    PstClass e;
    Prepare(e);
    Record r;
    // The comma, the double quotes and the non-ASCII letter force the From name to be quoted or
    // encoded before it can read back unchanged.
    r.Env().pSentRepresentingName = Utf16Copy(u"Smith, Ann \"Annie\" Caf\u00E9");
    r.Env().pSentRepresentingEmailAddress = Utf16Copy(u"ann@example.org");
    r.Env().pDisplayTo = Utf16Copy(u"Bob Jones; Zo\u00E9 M\u00FCller");
    r.Env().pDisplayCc = Utf16Copy(u"Carol");
    r.Env().pDisplayBcc = Utf16Copy(u"Dave");
    // The CR LF followed by header-like text must not start a new field. The expectation reads the
    // subject back with the line break turned into a single space.
    r.Subject(u"Caf\u00E9 report \u2013 \u20AC 5\r\nBcc: evil@example.org");
    r.Env().pDeliveryTime = TimeCopy(FileTimeOfUnix(1591012800));  // 2020-06-01 12:00 UTC
    // The body mixes CR LF with a bare LF, and its run of 1500 x's is longer than the 998-byte
    // line limit checked below. Yet the checker must read it back unchanged.
    const std::u16string body =
        u"Hello \u00E9\r\nsecond line\nbare LF\r\n" + std::u16string(1500, u'x') + u"\r\n";
    r.Plain(body);

    std::string binary;
    // The 1024 bytes cover every byte value four times.
    for (int i = 0; i < 1024; ++i) binary += static_cast<char>(i & 255);
    r.Attach(u"report.pdf", binary);
    AttachmentRecord& pic = r.Attach(u"Pr\u00FCfbericht \u00FC.txt", "umlaut name");
    // The expected cid is "<img1@xX-Evil:1>": CR, LF and the space are gone, and angle brackets
    // are added.
    pic.pContentId = Utf16Copy(u"img1@x\r\nX-Evil: 1");
    // The expected name "____etc_pass wd" has no '/', no ".." and no line break left.
    r.Attach(u"../../etc/pa\r\nss wd", "path name");
    // With no data, the expectation for this attachment is kEmptyPart, not an octet-stream part.
    r.Attach(u"empty.bin", "");
    // An attachment named like the RTF body part stays an ordinary octet-stream part with its own
    // bytes.
    r.Attach(u"rtf-body.rtf", "{\\rtf1 a real attachment}");
    // The expectation gives a nameless attachment the file name "Unknown".
    r.Attach(u"", "no name");
    // The expected name "quote\"back_slash.txt" keeps the double quote but turns the backslash
    // into '_'.
    r.Attach(u"quote\"back\\slash.txt", "q");

    const fs::path out = m_out / "m.eml";
    // With an empty base string there is no fallback file, so success must return exactly the
    // requested path.
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
    // Only the presence of Date is checked here; its exact text is tested in
    // DateNamesTheDeliveryMomentInEachZone.
    const std::string expect =
        "{\"from\": {\"name\": " + Json(u"Smith, Ann \"Annie\" Caf\u00E9") +
        ", \"addr\": \"ann@example.org\"}, \"headers\": {"
        "\"Subject\": " +
        Json(u"Caf\u00E9 report \u2013 \u20AC 5 Bcc: evil@example.org") +
        ", \"MIME-Version\": \"1.0\"},"
        // Without a recipient table the display strings give the recipients: names
        // without addresses, each its own entry.
        " \"mailboxes\": {\"To\": [[\"Bob Jones\", null], [" + Json(u"Zo\u00E9 M\u00FCller") +
        ", null]], \"CC\": [[\"Carol\", null]], \"BCC\": [[\"Dave\", null]]},"
        " \"present\": [\"Date\"], " +
        Parts({TextPart("text/plain", body), DataPart(u"report.pdf", binary),
               DataPart(u"Pr\u00FCfbericht \u00FC.txt", "umlaut name",
                        ", \"cid\": \"<img1@xX-Evil:1>\""),
               DataPart(u"____etc_pass wd", "path name"), kEmptyPart,
               DataPart(u"rtf-body.rtf", "{\\rtf1 a real attachment}"),
               DataPart(u"Unknown", "no name"), DataPart(u"quote\"back_slash.txt", "q")}) +
        "}";
    Check(out, expect);
    // Each header stays one field: nothing in a value began a line of its own.
    const std::string file = Slurp(out);
    // The raw file is searched for the injected names at the start of a line. The checker alone
    // cannot show this, since it parses fields.
    EXPECT_EQ(file.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(file.find("\r\nX-Evil"), std::string::npos);
    // Every line ends in CR LF and none is longer than 998 bytes.
    std::size_t nLine = 0;
    // nLine counts the bytes since the last LF, including the CR. A 998-byte line plus its CR
    // reaches 999 and passes; a 999-byte line reaches 1000 at its CR and fails.
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n') {
            EXPECT_TRUE(i > 0 && file[i - 1] == '\r') << "bare LF at " << i;
            nLine = 0;
        } else {
            EXPECT_LE(++nLine, 999u);
        }
    }
}

TEST_P(EmlModeTest, HtmlBodyIsUtf8WithItsCharsetAndTheRecordStaysAsItWas) {
    PstClass e;
    Prepare(e);
    Record r;
    r.Subject(u"html");
    r.Env().pHtmlBody = BytesCopy("<p>caf\xE9 \x80</p>");  // code page 1252 bytes
    r.Env().llHtmlBodySize = 14;
    r.Plain(u"fallback");
    const fs::path out = m_out / "h.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
    // Only the HTML part is expected: with the default setting, the plain fallback is not written
    // when HTML exists. The 1252 bytes E9 and 80 must read back as é and €.
    Check(out, "{" + Parts({TextPart("text/html", u"<p>caf\u00E9 \u20AC</p>")}) + "}");
    // The record is left unchanged: nInternetCodepage stays 0 even though the writer converted the
    // HTML.
    EXPECT_EQ(r.Env().nInternetCodepage, 0u);
    // The charset label is checked in the raw text, because the checker compares decoded text
    // only.
    EXPECT_NE(Slurp(out).find("charset=\"utf-8\""), std::string::npos);
}

TEST_P(EmlModeTest, HtmlBodyStartingWithZeroFallsBackToPlain) {
    PstClass e;
    Prepare(e);
    Record r;
    // The explicit length of 9 keeps the leading NUL; the char* constructor would stop at it and
    // give an empty string. With that first byte zero, the plain body is expected instead.
    r.Env().pHtmlBody = BytesCopy(std::string("\0<p>x</p>", 9));
    r.Env().llHtmlBodySize = 9;
    r.Plain(u"plain \u00E9");
    const fs::path out = m_out / "z.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
    Check(out, "{" + Parts({TextPart("text/plain", u"plain \u00E9")}) + "}");
}

// A distribution list lists its members in its text, one a line: the name and the
// address, or either alone when the other is missing or the same. They follow a body of
// its own after a blank line (in an HTML body, as a paragraph before its end), or stand
// alone.
TEST_P(EmlModeTest, ADistributionListListsItsMembersAfterItsBody) {
    // Each line follows from the member table below. Name and address give "Name <addr>". An
    // address alone, or a name equal to its address, gives just the address. A name alone stays as
    // it is, and the all-empty member adds no line.
    const std::u16string kMembers = u"Ann Lee <ann@example.com>\r\nx@example.org\r\nsame@example.org\r\n"
                                    u"Name Only\r\n\u00C9mile <\u00E9@example.org>\r\n";
    // In HTML, the brackets are escaped as &lt; and &gt;, the lines are joined by <br>, and the
    // list forms one paragraph.
    const std::u16string kMembersHtml = u"<p>Ann Lee &lt;ann@example.com&gt;<br>x@example.org<br>same@example.org<br>"
                                        u"Name Only<br>\u00C9mile &lt;\u00E9@example.org&gt;</p>\r\n";
    struct Case {
        const char* name;
        const char16_t* pszBody;  // null: none
        const char* pszHtml;      // null: none
        std::string part;
    };
    // "Notes" and "Notes\r\n" expect the same text, so exactly one blank line separates the notes
    // from the list. A body of only a space and CR LF counts as none. The HTML case shows the
    // paragraph inserted before an uppercase </BODY>.
    const Case kCases[] = {
        {"no body", nullptr, nullptr, TextPart("text/plain", kMembers)},
        {"blank body", u" \r\n", nullptr, TextPart("text/plain", kMembers)},
        {"notes", u"Notes", nullptr, TextPart("text/plain", u"Notes\r\n\r\n" + kMembers)},
        {"notes ending in a line break", u"Notes\r\n", nullptr, TextPart("text/plain", u"Notes\r\n\r\n" + kMembers)},
        {"html notes", nullptr, "<html><BODY><p>Notes</p></BODY></html>",
         TextPart("text/html", u"<html><BODY><p>Notes</p>" + kMembersHtml + u"</BODY></html>")},
    };
    // Each case gets a fresh engine and record, so nothing carries over between cases even though
    // they share one output path.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PstClass e;
        Prepare(e);
        Record r;
        r.Subject(u"Team");
        if (c.pszBody) r.Plain(c.pszBody);
        if (c.pszHtml) {
            r.Env().pHtmlBody = BytesCopy(c.pszHtml);
            r.Env().llHtmlBodySize = std::strlen(c.pszHtml);
        }
        // Fields are given in the order name, kind, address and a last empty string. The fifth
        // member is empty in every field and has no line in kMembers.
        r.p->pDistListMembers = new std::vector<DistListMember>{
            {u"Ann Lee", u"SMTP", u"ann@example.com", u""},      {u"", u"SMTP", u"x@example.org", u""},
            {u"same@example.org", u"SMTP", u"same@example.org", u""}, {u"Name Only", u"", u"", u""},
            {u"", u"", u"", u""},                                     {u"\u00C9mile", u"SMTP", u"\u00E9@example.org", u""}};
        const fs::path out = m_out / "dl.eml";
        ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
        Check(out, "{" + Parts({c.part}) + "}");
    }
}

TEST_P(EmlModeTest, LeadingPlainTextPartOnlyForTheValueOne) {
    struct Case {
        int nSetting;
        bool bPlain, bHtml;
        std::vector<std::string> parts;
    };
    // For setting 1, a missing HTML body makes the plain text appear twice, and a missing plain
    // body gives an empty leading part. Setting 2 keeps only the HTML. Setting 0 with plain text
    // alone gives one part.
    const std::vector<Case> cases = {
        {1, true, true, {TextPart("text/plain", u"p\u00E9"), TextPart("text/html", u"<b>h</b>")}},
        {1, true, false, {TextPart("text/plain", u"p\u00E9"), TextPart("text/plain", u"p\u00E9")}},
        {1, false, true, {kEmptyPart, TextPart("text/html", u"<b>h</b>")}},
        {2, true, true, {TextPart("text/html", u"<b>h</b>")}},
        {0, true, false, {TextPart("text/plain", u"p\u00E9")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nSetting);
        PstClass e;
        Prepare(e);
        e.m_bEmlPlainTextBody = c.nSetting;
        Record r;
        if (c.bPlain) r.Plain(u"p\u00E9");
        if (c.bHtml) {
            r.Env().pHtmlBody = BytesCopy("<b>h</b>");
            r.Env().llHtmlBodySize = 8;
        }
        const fs::path out = m_out / "lead.eml";
        ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
        Check(out, "{" + Parts(c.parts) + "}");
    }
}

// The sender, recipient, subject, creation time and attachment are all set. The "only" list allows
// just Content-Type and MIME-Version as headers, while the body and attachment must still appear.
TEST_P(EmlModeTest, BodyWriterHasNoEnvelopeFields) {
    PstClass e;
    Prepare(e);
    Record r;
    r.Env().pSentRepresentingName = Utf16Copy(u"Ann");
    r.Env().pDisplayTo = Utf16Copy(u"Bob");
    r.Subject(u"s");
    r.p->pCreationTime = TimeCopy(FileTimeOfUnix(1591012800));
    r.Plain(u"body");
    r.Attach(u"a.txt", "data");
    const fs::path out = m_out / "b.eml";
    ASSERT_EQ(e.SaveBodyAsEml(r.p, out, 0), out);
    Check(out, "{\"only\": [\"Content-Type\", \"MIME-Version\"], " +
                   Parts({TextPart("text/plain", u"body"), DataPart(u"a.txt", "data")}) + "}");
}

TEST_P(EmlModeTest, SubjectSourcesAndDate) {
    struct Case {
        bool bSubjectRecord, bSubjectText, bTopic, bDelivery, bCreation;
        const char* expect;
    };
    // Case one has a subject record without text, plus a topic, and expects no Subject: the topic
    // is not used when the record exists. Case two, with no subject record, takes the topic, and a
    // creation time alone yields Date. In case three the subject text wins over the topic.
    const std::vector<Case> cases = {
        {true, false, true, false, false, "\"absent\": [\"Subject\", \"Date\"]"},
        {false, false, true, false, true,
         "\"headers\": {\"Subject\": \"topic\"}, \"present\": [\"Date\"]"},
        {true, true, true, true, false,
         "\"headers\": {\"Subject\": \"subj\"}, \"present\": [\"Date\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        PstClass e;
        Prepare(e);
        Record r;
        if (c.bSubjectRecord) {
            r.Env().pSubject = NewRecord<SubjectRecord>();
            if (c.bSubjectText) r.Env().pSubject->pText = Utf16Copy(u"subj");
        }
        if (c.bTopic) r.Env().pConversationTopic = Utf16Copy(u"topic");
        if (c.bDelivery) r.Env().pDeliveryTime = TimeCopy(FileTimeOfUnix(1000000000));
        if (c.bCreation) r.p->pCreationTime = TimeCopy(FileTimeOfUnix(1000000000));
        const fs::path out = m_out / "s.eml";
        ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
        Check(out, std::string("{") + c.expect + "}");
    }
}

// The Date field names the delivery moment in the local zone, with that moment's offset,
// including both passes through the hour that repeats when summer time ends.
TEST_F(EmlTest, DateNamesTheDeliveryMomentInEachZone) {
    struct Case {
        const char* pszZone;
        std::int64_t nUnix;
        const char* pszDate;
    };
    // Each New York pair is 3600 seconds apart yet shows the same 01:30 wall time, first at -0400
    // and then at -0500. Berlin does the same with +0200 and +0100. Tokyo's 12:00 UTC becomes
    // 21:00 at +0900.
    const Case kCases[] = {
        {"America/New_York", 1604208600, "Date: Sun, 1 Nov 2020 01:30:00 -0400\r\n"},
        {"America/New_York", 1604212200, "Date: Sun, 1 Nov 2020 01:30:00 -0500\r\n"},
        {"Europe/Berlin", 1603585800, "Date: Sun, 25 Oct 2020 02:30:00 +0200\r\n"},
        {"Europe/Berlin", 1603589400, "Date: Sun, 25 Oct 2020 02:30:00 +0100\r\n"},
        {"Asia/Tokyo", 1591012800, "Date: Mon, 1 Jun 2020 21:00:00 +0900\r\n"},
    };
    // The old value is copied into a std::string because setenv may invalidate the pointer getenv
    // returned.
    const char* p = std::getenv("TZ");
    const std::string old = p ? p : "";
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.pszZone) + " " + std::to_string(c.nUnix));
        ::setenv("TZ", c.pszZone, 1);
        ::tzset();
        // The setenv and tzset just above make the writer's local-time conversion use this case's
        // zone. The engine keeps its default settings, since this test has no parameter.
        PstClass e;
        Record r;
        r.Plain(u"x");
        r.Env().pDeliveryTime = TimeCopy(FileTimeOfUnix(c.nUnix));
        const fs::path out = m_out / "d.eml";
        ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
        EXPECT_NE(Slurp(out).find(c.pszDate), std::string::npos) << Slurp(out).substr(0, 400);
    }
    if (p)
        ::setenv("TZ", old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_P(EmlModeTest, LargeAttachmentKeepsEveryByte) {
    PstClass e;
    Prepare(e);
    Record r;
    // 0x1E00000 is 31457280 bytes, so n is 31457285. The expected first part is empty because the
    // record has no body.
    const std::size_t n = 0x1E00000 + 5;  // past the capture size of old
    r.Attach(u"big.bin", EmlPattern(n));
    const fs::path out = m_out / "big.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
    Check(out, "{" +
                   Parts({kEmptyPart,
                          "{\"type\": \"application/octet-stream\", \"filename\": \"big.bin\", "
                          "\"pattern\": " +
                              std::to_string(n) + "}"}) +
                   "}");
}

TEST_P(EmlModeTest, WritingTwiceGivesTheSameMessageAndLeavesTheRecord) {
    PstClass e;
    Prepare(e);
    Record r;
    r.Plain(u"x");
    r.Attach(u"a.txt", "a");
    const std::string rtf = "{\\rtf1\\ansi twice}";
    // The record holds only the compressed stream. The expected third part is the decompressed RTF
    // under the name rtf-body.rtf.
    const qvfix::Bytes stream = qvfix::CompressRtf(rtf);
    r.Env().pRtfCompressed = BytesCopy(std::string(stream.begin(), stream.end()));
    r.Env().llRtfCompressedSize = stream.size();
    const fs::path a = m_out / "1.eml", b = m_out / "2.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, a, 0, 0, u""), a);
    ASSERT_EQ(e.SaveAsEml(r.p, b, 0, 0, u""), b);
    // The RTF part appears in both messages, but the record's list still holds one attachment and
    // the cursor is null. So each write leaves the record as it found it, and the two files come
    // out the same size.
    EXPECT_EQ(r.AttachmentCount(), 1u);
    EXPECT_EQ(r.p->pAttachmentCursor, nullptr);
    EXPECT_EQ(Slurp(a).size(), Slurp(b).size());
    const std::string expect =
        "{" +
        Parts({TextPart("text/plain", u"x"), DataPart(u"a.txt", "a"),
               "{\"type\": \"application/rtf\", \"filename\": \"rtf-body.rtf\", \"hex\": \"" +
                   Hex(rtf) + "\"}"}) +
        "}";
    Check(a, expect);
    Check(b, expect);
}

TEST_P(EmlModeTest, AnAttachmentWhoseDataIsMissingDoesNotEndTheList) {
    PstClass e;  // no file: every block is unknown
    Prepare(e);
    Record r;
    AttachmentRecord& lost = r.Attach(u"lost.bin", "");
    // The calloc buffer is freed and cleared, so the only route to the 5000 bytes is block 0x1234.
    // The engine has no file to read that block from.
    std::free(lost.pData);
    lost.pData = nullptr;
    lost.llDataSize = 5000;
    lost.llDataBid = 0x1234;
    r.Attach(u"after.txt", "still here");
    const fs::path out = m_out / "lost.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
    // The unreadable attachment becomes an empty part, and after.txt still follows it.
    Check(out, "{" + Parts({kEmptyPart, kEmptyPart, DataPart(u"after.txt", "still here")}) + "}");
}

// A size property met after the inline data replaces its byte count; the data copied into
// the message still ends with the copy it comes from.
TEST_P(EmlModeTest, AnInlineAttachmentIsNeverReadPastItsCopy) {
    PstClass e;
    Prepare(e);
    Record r;
    // The size is raised to 1 MiB while the copy holds only "abc" plus padding. A file under 4096
    // bytes shows that only the copied bytes were encoded.
    r.Attach(u"small.bin", "abc").llDataSize = 1 << 20;
    r.Attach(u"after.txt", "still here");
    const fs::path out = m_out / "small.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
    const std::string file = Slurp(out);
    EXPECT_LT(file.size(), 4096u);
    EXPECT_NE(file.find("YWJj"), std::string::npos);  // "abc"
    EXPECT_NE(file.find("c3RpbGwgaGVyZQ=="), std::string::npos);  // "still here"
}

TEST_F(EmlTest, TheAnsiEnginesEightBitTextsAreConverted) {
    Pst32Class e;  // record texts in the ANSI code page; attachment names stay UTF-16
    Record r;
    // The Pst32Class record texts are plain 8-bit bytes. E9 must read back as é in the name, the
    // subject and the body.
    r.Env().pSentRepresentingName = BytesCopy("Zo\xE9");
    r.Env().pSentRepresentingEmailAddress = BytesCopy("zoe@example.org");
    r.Env().pSubject = NewRecord<SubjectRecord>();
    r.Env().pSubject->pText = BytesCopy("caf\xE9");
    r.Env().pPlainBody = BytesCopy("body \xE9");
    // "body " is 5 bytes and \xE9 is one more, giving 6.
    r.Env().llPlainBodySize = 6;
    r.Attach(u"\u00E9.txt", "x");
    const fs::path out = m_out / "ansi.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
    Check(out,
          "{\"from\": {\"name\": " + Json(u"Zo\u00E9") +
              ", \"addr\": \"zoe@example.org\"}, \"headers\": {\"Subject\": " + Json(u"caf\u00E9") +
              "}, " +
              Parts({TextPart("text/plain", u"body \u00E9"), DataPart(u"\u00E9.txt", "x")}) + "}");
}

// ---- embedded items --------------------------------------------------------------------

// An engine whose vCard and iCalendar writers write a known text (or nothing), and that
// notes the paths it was given.
class WritingEngine : public PstClass {
public:
    // The card holds UTF-8 bytes. The expectations compare the hex of these strings, so the
    // message must carry the written files byte for byte.
    std::string strVCard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann \xC3\xA9\r\nEND:VCARD\r\n";
    std::string strICal = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    // When set, Put still records the path but writes nothing and returns an empty path.
    bool bFail = false;
    std::vector<fs::path> paths;

    fs::path WriteVCard(MessageRecord*, const fs::path& path) override {
        return Put(path, strVCard);
    }
    fs::path WriteICalendar(MessageRecord*, const fs::path& path) override {
        return Put(path, strICal);
    }

private:
    // The path is recorded before the failure check, so paths lists every call, failed ones
    // included.
    fs::path Put(const fs::path& path, const std::string& s) {
        paths.push_back(path);
        if (bFail) return {};
        std::ofstream(path, std::ios::binary) << s;
        return path;
    }
};

// The class string is added only when it is non-empty, and the properties are sorted by ascending
// id before the heap is built. The heap's bytes are returned as a string so that Attach can copy
// them as attachment data.
std::string Heap(std::u16string_view cls, std::vector<qvtest::SampleProp> props) {
    if (!cls.empty()) props.push_back(qvtest::Unicode(0x001A, cls));
    std::sort(props.begin(), props.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    const auto heap = qvtest::MakePcHeap(props);
    return std::string(heap.begin(), heap.end());
}

// All four attachments use method 5 with a property heap as their data. The expected parts differ
// by class: the note becomes message/rfc822 named with .eml, the nameless contact gives
// unknown.vcf, and the appointment gives Meeting.ics. The classless heap gives an empty part.
TEST_P(EmlModeTest, EmbeddedMailContactAndAppointmentBecomeParts) {
    WritingEngine e;
    Prepare(e);
    Record r;
    r.Subject(u"outer");
    r.Attach(
        u"Inner \u00E9",
        Heap(u"IPM.Note",
             {qvtest::Unicode(0x0037, u"inner subject \u00E9"), qvtest::Unicode(0x0042, u"Eve"),
              qvtest::Unicode(0x0065, u"eve@example.org"), qvtest::Unicode(0x1000, u"inner body")}),
        5);
    r.Attach(u"", Heap(u"IPM.Contact", {qvtest::Unicode(0x3001, u"Ann")}), 5);
    r.Attach(u"Meeting", Heap(u"IPM.Appointment", {qvtest::Unicode(0x0037, u"m")}), 5);
    r.Attach(u"classless", Heap(u"", {qvtest::Unicode(0x0037, u"m")}), 5);
    const fs::path out = m_out / "emb.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);

    const std::string inner =
        "{\"from\": {\"name\": \"Eve\", \"addr\": \"eve@example.org\"}, \"headers\": "
        "{\"Subject\": " +
        Json(u"inner subject \u00E9") + "}, " + Parts({TextPart("text/plain", u"inner body")}) +
        "}";
    Check(out,
          "{" +
              Parts({kEmptyPart,
                     "{\"type\": \"message/rfc822\", \"filename\": " + Json(u"Inner \u00E9.eml") +
                         ", \"message\": " + inner + "}",
                     "{\"type\": \"text/x-vcard\", \"filename\": \"unknown.vcf\", \"hex\": \"" +
                         Hex(e.strVCard) + "\"}",
                     "{\"type\": \"application/octet-stream\", \"filename\": \"Meeting.ics\", "
                     "\"hex\": \"" +
                         Hex(e.strICal) + "\"}",
                     kEmptyPart}) +
              "}");
    // The temporary files were unique names in the work folder, and are gone.
    ASSERT_EQ(e.paths.size(), 2u);
    // Every temporary file was in the work folder under a name of its own. The folder is empty
    // afterwards, and Listing shows only the output and the checker's files.
    for (const auto& p : e.paths) EXPECT_EQ(p.parent_path(), m_work);
    EXPECT_NE(e.paths[0], e.paths[1]);
    EXPECT_TRUE(fs::is_empty(m_work));
    EXPECT_EQ(Listing(),
              (std::set<std::string>{"out", "out/emb.eml", "work", "expect.json", "report.txt"}));
}

TEST_P(EmlModeTest, NestedWriterThatWritesNothingLeavesANamedEmptyPart) {
    WritingEngine e;
    Prepare(e);
    e.bFail = true;
    Record r;
    r.Attach(u"Card", Heap(u"IPM.Contact", {}), 5);
    const fs::path out = m_out / "fail.eml";
    ASSERT_EQ(e.SaveAsEml(r.p, out, 0, 0, u""), out);
    // A failed nested writer still leaves a part named Card.vcf, with empty data and the
    // octet-stream type rather than text/x-vcard.
    Check(out, "{" +
                   Parts({kEmptyPart,
                          "{\"type\": \"application/octet-stream\", \"filename\": "
                          "\"Card.vcf\", \"hex\": \"\"}"}) +
                   "}");
    EXPECT_TRUE(fs::is_empty(m_work));
}

TEST_F(EmlTest, AUserFileNamedLikeAnOrdinalIsNeverTouched) {
    // Files named 1, 2 ... next to the output used to be overwritten and deleted.
    WritingEngine e;
    e.m_pathWorkFolder = m_work;
    // Files named "1" in both the output folder and the work folder must keep their contents after
    // a nested writer runs.
    std::ofstream(m_out / "1") << "mine";
    std::ofstream(m_work / "1") << "mine too";
    Record r;
    r.Attach(u"Card", Heap(u"IPM.Contact", {}), 5);
    ASSERT_EQ(e.SaveAsEml(r.p, m_out / "x.eml", 0, 0, u""), m_out / "x.eml");
    EXPECT_EQ(Slurp(m_out / "1"), "mine");
    EXPECT_EQ(Slurp(m_work / "1"), "mine too");
}

// ---- failures ------------------------------------------------------------------------

TEST_F(EmlTest, FailuresAnswerAnEmptyPathAndCreateNothing) {
    PstClass e;
    e.m_pathWorkFolder = m_work;
    const auto before = Listing();
    // With a null record, both writers answer with an empty path.
    EXPECT_EQ(e.SaveAsEml(nullptr, m_out / "n.eml", 0, 0, u""), fs::path());
    EXPECT_EQ(e.SaveBodyAsEml(nullptr, m_out / "n.eml", 0), fs::path());
    Record r;
    r.Plain(u"x");
    // Nested deeper than the writer goes: no message is built.
    e.m_nEmlDepth = 8;
    // At depth 8 neither writer builds a message.
    EXPECT_EQ(e.SaveAsEml(r.p, m_out / "n.eml", 0, 0, u""), fs::path());
    EXPECT_EQ(e.SaveBodyAsEml(r.p, m_out / "n.eml", 0), fs::path());
    // The depth is reset, so the next two calls fail only because the folder is missing. The
    // unchanged Listing proves none of the failures created a file.
    e.m_nEmlDepth = 0;
    EXPECT_EQ(e.SaveAsEml(r.p, m_out / "missing" / "n.eml", 0, 0, u""), fs::path());
    EXPECT_EQ(e.SaveBodyAsEml(r.p, m_out / "missing" / "n.eml", 0), fs::path());
    EXPECT_EQ(Listing(), before);
}

// A link planted at the output path is not followed, whichever writer meets it.
TEST_F(EmlTest, ALinkAtTheOutputPathIsNotFollowed) {
    PstClass e;
    e.m_pathWorkFolder = m_work;
    const fs::path target = m_dir / "precious.txt";
    std::ofstream(target) << "keep me";
    const fs::path link = m_out / "m.eml";
    fs::create_symlink(target, link);
    Record r;
    r.Plain(u"x");
    // Both writers refuse the symlink, and the file it points to keeps its text.
    EXPECT_EQ(e.SaveAsEml(r.p, link, 0, 0, u""), fs::path());
    EXPECT_EQ(e.SaveBodyAsEml(r.p, link, 0), fs::path());
    EXPECT_EQ(Slurp(target), "keep me");
    // With a fallback base the message goes to a new file of its own.
    const std::u16string base = text::FromUtf8((m_out / "").string());
    const fs::path used = e.SaveAsEml(r.p, link, 7, 7, base);
    EXPECT_EQ(used, m_out / "7.eml");
    EXPECT_EQ(Slurp(target), "keep me");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(EmlTest, FallbackNameSkipsExistingFilesAndReplacesNone) {
    PstClass e;
    Record r;
    r.Plain(u"x");
    std::ofstream(m_out / "5.eml") << "keep";
    const std::u16string base = text::FromUtf8((m_out / "").string());
    // The requested folder is missing, so the fallback is used. 5.eml already exists, so the
    // number moves on to 6, and the old file keeps "keep".
    const fs::path used = e.SaveAsEml(r.p, m_out / "missing" / "n.eml", 5, 5, base);
    EXPECT_EQ(used, m_out / "6.eml");
    EXPECT_EQ(Slurp(m_out / "5.eml"), "keep");
    EXPECT_NE(Slurp(m_out / "6.eml").find("Content-Type: multipart/mixed"), std::string::npos);
}

// The preview passes its work folder, without a closing slash, as the fallback base: the
// file must land inside it, never beside it, and a base that is not an existing folder
// (relative, missing, a file) gives no file at all.
TEST_F(EmlTest, FallbackFileLiesInsideTheBaseFolderOrNowhere) {
    PstClass e;
    Record r;
    r.Plain(u"x");
    const fs::path unopenable = m_out / "missing" / "n.eml";
    // A base with no closing slash must still put the file inside the folder: work/3.eml, not a
    // work3.eml beside it.
    const fs::path used = e.SaveAsEml(r.p, unopenable, 3, 3, text::FromUtf8(m_work.string()));
    EXPECT_EQ(used, m_work / "3.eml");
    EXPECT_TRUE(fs::exists(m_work / "3.eml"));

    std::ofstream(m_dir / "plain-file") << "x";
    const std::set<std::string> before = Listing();
    // The bases are a relative name, a missing folder and an ordinary file; each must give an
    // empty path. The checks on the current directory cover a file made by appending the number to
    // the base, or by using the number alone.
    for (const std::string& base : {std::string("relative-folder"), (m_dir / "nope").string(),
                                    (m_dir / "plain-file").string()}) {
        EXPECT_EQ(e.SaveAsEml(r.p, unopenable, 4, 4, text::FromUtf8(base)), fs::path()) << base;
    }
    EXPECT_EQ(Listing(), before);
    EXPECT_FALSE(fs::exists("relative-folder4.eml"));
    EXPECT_FALSE(fs::exists("4.eml"));
}

TEST_F(EmlTest, AMessageThatCannotBeBuiltLeavesTheOutputAsItWas) {
    PstClass e;
    std::ofstream(m_out / "keep.eml") << "old";
    Record r;
    r.Plain(u"x");
    e.m_nEmlDepth = 8;  // nested deeper than the writer goes
    // The build fails at depth 8, and keep.eml still holds "old", so its content is not replaced
    // when no message can be built.
    EXPECT_EQ(e.SaveAsEml(r.p, m_out / "keep.eml", 0, 0, u""), fs::path());
    EXPECT_EQ(Slurp(m_out / "keep.eml"), "old");
}

// A record that lost its envelope (its property block damaged) is still a message: what
// else reads, with no envelope field and an empty body, as every save form writes it.
TEST_F(EmlTest, ARecordWithoutEnvelopeIsWrittenWithWhatElseReads) {
    PstClass e;
    e.m_pathWorkFolder = m_work;
    Record r;
    // The envelope is freed and cleared, so the record stands as if its property block were
    // damaged. The attachment is added after that.
    FreeEnvelope(r.p->pEnvelope);
    r.p->pEnvelope = nullptr;
    r.Attach(u"kept.txt", "kept bytes");
    // Both save forms must still write multipart/mixed with the attachment. No envelope header may
    // appear, and no text/plain part either.
    for (bool bEnvelope : {true, false}) {
        const fs::path path = m_out / (bEnvelope ? "with.eml" : "body.eml");
        ASSERT_EQ(bEnvelope ? e.SaveAsEml(r.p, path, 0, 0, u"") : e.SaveBodyAsEml(r.p, path, 0), path);
        const std::string text = Slurp(path);
        EXPECT_NE(text.find("Content-Type: multipart/mixed"), std::string::npos) << text;
        EXPECT_NE(text.find("kept.txt"), std::string::npos) << text;
        for (const char* field : {"Subject:", "From:", "To:", "Date:", "text/plain"})
            EXPECT_EQ(text.find(field), std::string::npos) << field << "\n" << text;
    }
}

}  // namespace
}  // namespace qv
