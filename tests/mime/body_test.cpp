// Bodies and messages: content, parts, exact serialisation, the Date field,
// parsing; Python's email package reads what we write.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ctime>
#include <random>
#include <string>

#include "tests/mime/python_oracle.h"
#include "writers/mime/mime.h"

namespace {

std::string Serialize(const CMimeBody& body) {
    const std::size_t nLength = body.GetLength();
    std::string out(nLength, '\0');
    const std::size_t n = body.Serialize(out.data(), out.size());
    EXPECT_LE(n, nLength);
    out.resize(n);
    // The one-pass form appends the same bytes, and nothing where Serialize fails.
    std::string appended = "before";
    EXPECT_EQ(body.AppendTo(appended), n != 0);
    EXPECT_EQ(appended, "before" + out);
    return out;
}

std::string Crc(const std::string& s) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
    return text;
}

std::string PayloadLine(int nDepth, const std::string& type, const std::string& payload) {
    return std::to_string(nDepth) + " " + type + " defects=- len=" + std::to_string(payload.size()) +
           " crc=" + Crc(payload) + "\n";
}

// The message of the exact-bytes test: text, a nested alternative, a PDF.
void BuildNestedMessage(CMimeMessage& msg) {
    msg.SetFrom("Anna <anna@example.com>");
    msg.SetTo("bob@example.com");
    msg.SetSubject("Report");
    msg.SetContentType("multipart/mixed");
    msg.SetBoundary();
    CMimeBody* text = msg.AddPart();
    text->SetContentType("text/plain");
    text->SetCharset("UTF-8");
    text->SetTransferEncoding("8bit");
    text->SetContentText("Hello\r\n");
    CMimeBody* alt = msg.AddPart();
    alt->SetContentType("multipart/alternative");
    alt->SetBoundary("inner");
    CMimeBody* html = alt->AddPart();
    html->SetContentType("text/html");
    html->SetTransferEncoding("quoted-printable");
    html->SetContentText("<p>x=1</p>");
    CMimeBody* pdf = msg.AddPart();
    pdf->SetTransferEncoding("base64");
    EXPECT_TRUE(pdf->SetContentData("C:\\dir\\report.pdf", "%PDF", 4));
}

TEST(MimeMessage, NestedMultipartSerialisesToExactBytes) {
    SeedMimeBoundaryGenerator(1);
    CMimeMessage msg;
    BuildNestedMessage(msg);
    const std::string b = msg.GetBoundary();
    SeedMimeBoundaryGenerator(1);
    CMimeMessage again;
    BuildNestedMessage(again);
    EXPECT_EQ(again.GetBoundary(), b);
    EXPECT_EQ(b.rfind("__=_Part_Boundary_001_", 0), 0u);

    const std::string expected =
        "From: Anna <anna@example.com>\r\n"
        "To: bob@example.com\r\n"
        "Subject: Report\r\n"
        "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n"
        "\r\n"
        "--" + b + "\r\n"
        "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "Hello\r\n"
        "\r\n--" + b + "\r\n"
        "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
        "\r\n"
        "--inner\r\n"
        "Content-Type: text/html\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "<p>x=3D1</p>"
        "\r\n--inner--\r\n"
        "\r\n--" + b + "\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
        "\r\n"
        "JVBERg==\r\n"
        "\r\n--" + b + "--\r\n";
    EXPECT_EQ(Serialize(msg), expected);
    EXPECT_GE(msg.GetLength(), expected.size());

    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    const auto r = mime_test::RunPython(mime_test::kDescribeMessageScript, expected);
    EXPECT_EQ(r.nExitCode, 0) << r.strOutput;
    EXPECT_EQ(r.strOutput,
              "H From=Anna <anna@example.com>\n"
              "H To=bob@example.com\n"
              "H Subject=Report\n"
              "H Content-Type=multipart/mixed; boundary=\"" + b + "\"\n"
              "0 multipart/mixed defects=-\n" +
              PayloadLine(1, "text/plain", "Hello\r\n") +
              "1 multipart/alternative defects=-\n" +
              PayloadLine(2, "text/html", "<p>x=1</p>") +
              PayloadLine(1, "application/pdf", "%PDF"));
}

TEST(MimeMessage, LargeRandomPartsReadBackInPythonAndLengthCoversOutput) {
    std::mt19937 rng(99);
    std::string binary(300000, '\0');
    for (auto& c : binary)
        c = static_cast<char>(rng());
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += (i % 7 == 0) ? "line with trailing space \r\n" : (i % 5 == 0 ? "caf\xc3\xa9 = 1.\r\n" : "word ");
    text += "\r\n.\r\nlast \n bare\r";
    SeedMimeBoundaryGenerator(5);
    CMimeMessage msg;
    msg.SetSubject("big");
    msg.SetContentType("multipart/mixed");
    msg.SetBoundary();
    CMimeBody* html = msg.AddPart();
    html->SetContentType("text/html");
    html->SetCharset("UTF-8");
    html->SetTransferEncoding("quoted-printable");
    html->SetContentText(text);
    CMimeBody* att = msg.AddPart();
    att->SetTransferEncoding("base64");
    ASSERT_TRUE(att->SetContentData("blob.bin", binary.data(), binary.size()));
    CMimeBody* empty = msg.AddPart();
    (void)empty;
    const std::string out = Serialize(msg);
    EXPECT_GE(msg.GetLength(), out.size());
    EXPECT_LE(msg.GetLength(), out.size() + 2);
    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    const auto r = mime_test::RunPython(mime_test::kDescribeMessageScript, out);
    EXPECT_EQ(r.nExitCode, 0) << r.strOutput;
    EXPECT_EQ(r.strOutput, "H Subject=big\n"
                           "H Content-Type=multipart/mixed; boundary=\"" + msg.GetBoundary() + "\"\n"
                           "0 multipart/mixed defects=-\n" +
                               PayloadLine(1, "text/html", text) +
                               PayloadLine(1, "application/octet-stream", binary) +
                               PayloadLine(1, "text/plain", ""));
}

TEST(MimeMessage, EmptyPartAndEdgeForms) {
    CMimeMessage msg;
    msg.SetFieldValue("X", "1");
    msg.SetBoundary("b");
    msg.AddPart();
    EXPECT_EQ(Serialize(msg), "X: 1\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n\r\n\r\n--b--\r\n");

    // Body content that does not end with CR LF is kept whole before the delimiter.
    CMimeMessage preamble;
    preamble.SetBoundary("b");
    preamble.SetContentText("pre");
    preamble.AddPart()->SetContentText("x");
    EXPECT_EQ(Serialize(preamble), "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npre\r\n--b\r\n\r\nx\r\n--b--\r\n");

    // Parts without a boundary cannot be delimited: the body refuses with 0.
    CMimeMessage noBoundary;
    noBoundary.SetContentType("multipart/mixed");
    noBoundary.AddPart();
    std::string buf(noBoundary.GetLength() + 16, '\0');
    EXPECT_EQ(noBoundary.Serialize(buf.data(), buf.size()), 0u);

    // A buffer too small leaves parts out but never overruns.
    const std::string full = Serialize(msg);
    for (std::size_t n = 0; n < full.size(); ++n) {
        std::string small(n + 4, '#');
        const std::size_t nWritten = msg.Serialize(small.data(), n);
        EXPECT_LE(nWritten, n);
        EXPECT_EQ(small.substr(n), "####");
    }
}

TEST(MimeMessage, SettersReplaceAndPartsInsertInOrder) {
    CMimeMessage msg;
    msg.SetSubject("one");
    msg.SetSubject("two");
    msg.SetCc("c@x");
    msg.SetBcc("d@x");
    ASSERT_EQ(msg.GetFields().size(), 3u);
    EXPECT_EQ(*msg.GetFieldValue("subject"), "two");
    EXPECT_EQ(msg.GetFields()[1].GetName(), "CC");
    EXPECT_EQ(msg.GetFields()[2].GetName(), "BCC");
    CMimeBody* a = msg.AddPart();
    CMimeBody* c = msg.AddPart();
    CMimeBody* b = msg.AddPart({}, c);
    CMimeBody* stranger = msg.AddPart({}, reinterpret_cast<const CMimeBody*>(&msg));
    ASSERT_EQ(msg.GetParts().size(), 4u);
    EXPECT_EQ(msg.GetParts()[0].get(), a);
    EXPECT_EQ(msg.GetParts()[1].get(), b);
    EXPECT_EQ(msg.GetParts()[2].get(), c);
    EXPECT_EQ(msg.GetParts()[3].get(), stranger);
    msg.ErasePart(b);
    EXPECT_EQ(msg.GetParts().size(), 3u);
    msg.Clear();
    EXPECT_TRUE(msg.GetParts().empty());
    EXPECT_TRUE(msg.GetFields().empty());
}

// ---------------------------------------------------------------- content

TEST(MimeBody, ContentDataLimitIsReported) {
    const std::string big(CMimeBody::kMaxContentData, 'a');
    CMimeBody part;
    EXPECT_TRUE(part.SetContentData("just-fits.bin", big.data(), big.size() - 1));
    EXPECT_EQ(part.GetContentLength(), big.size() - 1);
    CMimeBody refused;
    refused.SetContentText("old");
    EXPECT_FALSE(refused.SetContentData("too-big.bin", big.data(), big.size()));
    EXPECT_EQ(refused.GetContentLength(), 0u);
    EXPECT_EQ(refused.GetParameter("Content-Type", "name"), "too-big.bin");
    CMimeBody empty;
    EXPECT_TRUE(empty.SetContentData("empty.txt", nullptr, 0));
    EXPECT_EQ(empty.GetContentLength(), 0u);
}

TEST(MimeBody, ContentDataNamesThePartByTheFileNameAlone) {
    CMimeBody part;
    EXPECT_TRUE(part.SetContentData("C:\\Users\\x\\Q3 report.pdf", "abc", 3));
    EXPECT_EQ(*part.GetContentType(), "application/pdf; name=\"Q3 report.pdf\"");
    EXPECT_EQ(std::string(part.GetContent(), part.GetContentLength()), "abc");
    EXPECT_EQ(part.GetContent()[3], '\0');
    EXPECT_EQ(part.SetContentText(std::string("a\0b", 3)), 3);
    EXPECT_EQ(part.GetContentLength(), 3u);
}

TEST(MimeBody, LongEncodedAttachmentNameReadsBackInPython) {
    // Non-English mode hands the name over as one encoded word of its UTF-8 bytes.
    const std::string name = "Tr\xc3\xa8s long nom de fichier \xc3\xa9\xc3\xa0\xc3\xbc \xe2\x80\x94 rapport 2024.pdf";
    CMimeCodeBase64 b64;
    b64.SetLineBreaks(false);
    b64.SetInput(name.data(), name.size(), true);
    CMimeMessage msg;
    msg.SetBoundary("b");
    CMimeBody* part = msg.AddPart();
    part->SetTransferEncoding("base64");
    part->SetContentData("=?utf-8?B?" + b64.GetOutputString() + "?=", "data", 4);
    const std::string out = Serialize(msg);
    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    const auto r = mime_test::RunPython(R"PY(
import sys, email
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
part = msg.get_payload()[0]
print(part.get_filename())
print(part.get_payload(decode=True).decode())
)PY", out);
    EXPECT_EQ(r.strOutput, name + "\ndata\n") << out;
}

// ---------------------------------------------------------------- Date

struct DateCase {
    const char* pszName;
    const char* pszZone;
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
    std::string field;  // the Date value written
    std::string utc;    // the instant, as Python reads it back
};

class DateField : public testing::TestWithParam<DateCase> {
protected:
    void SetUp() override {
        const char* p = std::getenv("TZ");
        m_bHadZone = p != nullptr;
        m_oldZone = p ? p : "";
        ::setenv("TZ", GetParam().pszZone, 1);
        ::tzset();
    }
    void TearDown() override {
        if (m_bHadZone)
            ::setenv("TZ", m_oldZone.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    bool m_bHadZone = false;
    std::string m_oldZone;
};

TEST_P(DateField, NamesTheRightInstant) {
    const DateCase& c = GetParam();
    CMimeMessage msg;
    ASSERT_TRUE(msg.SetDate(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond));
    ASSERT_NE(msg.GetFieldValue("Date"), nullptr);
    EXPECT_EQ(*msg.GetFieldValue("Date"), c.field);
    // The same instant given as seconds since 1970 writes the same field.
    std::tm utc{};
    ASSERT_EQ(std::sscanf(c.utc.c_str(), "%d-%d-%dT%d:%d:%d", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                          &utc.tm_hour, &utc.tm_min, &utc.tm_sec), 6);
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    CMimeMessage at;
    ASSERT_TRUE(at.SetDateAt(::timegm(&utc)));
    ASSERT_NE(at.GetFieldValue("Date"), nullptr);
    EXPECT_EQ(*at.GetFieldValue("Date"), c.field);
    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    const auto r = mime_test::RunPython(R"PY(
import sys, email.utils, datetime
value = open(sys.argv[1]).read()
print(email.utils.parsedate_to_datetime(value).astimezone(datetime.timezone.utc).isoformat())
)PY", c.field);
    EXPECT_EQ(r.strOutput, c.utc + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DateField,
    testing::Values(
        DateCase{"BerlinSummer", "Europe/Berlin", 2023, 7, 15, 12, 0, 0,
                 "Sat, 15 Jul 2023 12:00:00 +0200", "2023-07-15T10:00:00+00:00"},
        DateCase{"BerlinWinter", "Europe/Berlin", 2024, 1, 5, 8, 30, 5,
                 "Fri, 5 Jan 2024 08:30:05 +0100", "2024-01-05T07:30:05+00:00"},
        DateCase{"NewYorkYearEnd", "America/New_York", 2023, 12, 31, 23, 30, 0,
                 "Sun, 31 Dec 2023 23:30:00 -0500", "2024-01-01T04:30:00+00:00"},
        DateCase{"NewYorkSummer", "America/New_York", 2022, 6, 30, 21, 15, 59,
                 "Thu, 30 Jun 2022 21:15:59 -0400", "2022-07-01T01:15:59+00:00"},
        DateCase{"AdelaideSummerHalfHour", "Australia/Adelaide", 2024, 1, 1, 0, 10, 0,
                 "Mon, 1 Jan 2024 00:10:00 +1030", "2023-12-31T13:40:00+00:00"},
        DateCase{"Utc", "UTC", 2000, 2, 29, 0, 0, 0,
                 "Tue, 29 Feb 2000 00:00:00 +0000", "2000-02-29T00:00:00+00:00"}),
    [](const auto& info) { return std::string(info.param.pszName); });

// 01:30 on 1 November 2020 happened twice in New York: first in summer time, then an hour
// later in standard time. The caller's flag names the moment; a flag that does not fit
// the date is ignored rather than moving the clock time.
TEST(MimeMessageDate, TheRepeatedHourNamesTheMomentAsked) {
    struct Case {
        int nMonth, nIsDst;
        const char* pszField;
    };
    const Case kCases[] = {
        {11, 1, "Sun, 1 Nov 2020 01:30:00 -0400"},
        {11, 0, "Sun, 1 Nov 2020 01:30:00 -0500"},
        {1, 1, "Wed, 1 Jan 2020 01:30:00 -0500"},  // no summer time in January
        {7, 0, "Wed, 1 Jul 2020 01:30:00 -0400"},  // nor standard time in July
    };
    const char* p = std::getenv("TZ");
    const std::string old = p ? p : "";
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszField);
        CMimeMessage msg;
        ASSERT_TRUE(msg.SetDate(2020, c.nMonth, 1, 1, 30, 0, c.nIsDst));
        ASSERT_NE(msg.GetFieldValue("Date"), nullptr);
        EXPECT_EQ(*msg.GetFieldValue("Date"), c.pszField);
    }
    if (p)
        ::setenv("TZ", old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(MimeMessageDate, BeforeNineteenSeventySetsNoField) {
    // Pinned by ctest to Europe/Berlin: 1 January 1970 00:30 there is still 1969 in UTC.
    CMimeMessage msg;
    EXPECT_FALSE(msg.SetDate(1969, 12, 31, 23, 0, 0));
    EXPECT_FALSE(msg.SetDate(1901, 1, 1, 0, 0, 0));
    EXPECT_FALSE(msg.SetDateAt(-1));
    EXPECT_EQ(msg.GetFieldValue("Date"), nullptr);
    EXPECT_TRUE(msg.SetDate(1970, 1, 2, 0, 0, 0));
    EXPECT_TRUE(msg.SetDateAt(0));
}

// ---------------------------------------------------------------- parsing

TEST(MimeBody, ParsesWhatItWrites) {
    SeedMimeBoundaryGenerator(3);
    CMimeMessage msg;
    BuildNestedMessage(msg);
    const std::string out = Serialize(msg);
    CMimeMessage parsed;
    EXPECT_EQ(parsed.Parse(out.data(), out.size()), out.size());
    EXPECT_EQ(*parsed.GetFieldValue("Subject"), "Report");
    ASSERT_EQ(parsed.GetParts().size(), 3u);
    const CMimeBody& text = *parsed.GetParts()[0];
    EXPECT_EQ(std::string(text.GetContent(), text.GetContentLength()), "Hello\r\n");
    const CMimeBody& alt = *parsed.GetParts()[1];
    ASSERT_EQ(alt.GetParts().size(), 1u);
    const CMimeBody& html = *alt.GetParts()[0];
    EXPECT_EQ(std::string(html.GetContent(), html.GetContentLength()), "<p>x=1</p>");
    const CMimeBody& pdf = *parsed.GetParts()[2];
    EXPECT_EQ(std::string(pdf.GetContent(), pdf.GetContentLength()), "%PDF");
    EXPECT_EQ(pdf.GetParameter("Content-Type", "name"), "report.pdf");
}

TEST(MimeBody, DeeplyNestedMultipartsParseWithBoundedDepth) {
    // Each level opens a multipart and never closes it: without a bound the
    // parser would recurse once per level.
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        const std::string b = "b" + std::to_string(i) + "x";
        text += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    }
    text += "\r\nleaf";
    CMimeBody body;
    EXPECT_EQ(body.Parse(text.data(), text.size()), text.size());
    int nDepth = 0;
    const CMimeBody* p = &body;
    while (!p->GetParts().empty()) {
        p = p->GetParts()[0].get();
        ++nDepth;
    }
    EXPECT_EQ(nDepth, CMimeBody::kMaxParseDepth);
    // Many parts side by side are fine: only nesting is bounded.
    std::string wide = "Content-Type: multipart/mixed; boundary=w\r\n\r\n";
    for (int i = 0; i < 20000; ++i)
        wide += "--w\r\nX: " + std::to_string(i) + "\r\n\r\npart\r\n";
    wide += "--w--\r\n";
    CMimeBody flat;
    EXPECT_EQ(flat.Parse(wide.data(), wide.size()), wide.size());
    EXPECT_EQ(flat.GetParts().size(), 20000u);
    // The undivided rest is kept as the innermost body's content.
    EXPECT_GT(p->GetContentLength(), 0u);
}

TEST(MimeBody, MalformedInputNeverReadsPastTheEnd) {
    const std::string samples[] = {
        "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\nA: 1\r\n\r\nbody\r\n--x--\r\n",
        "Content-Type: multipart/mixed; boundary=x\r\n\r\n--x",
        "Content-Type: multipart/mixed; boundary=\"x\r\n\r\n--x\r\n",
        "Content-Transfer-Encoding: base64\r\n\r\nZm9v=\r\n",
        "Content-Transfer-Encoding: quoted-printable\r\n\r\nab=",
        "\r",
        "A",
        "A:\r\n\r",
    };
    std::mt19937 rng(11);
    for (const std::string& sample : samples) {
        for (std::size_t n = 0; n <= sample.size(); ++n) {
            std::unique_ptr<char[]> p(new char[n ? n : 1]);
            std::memcpy(p.get(), sample.data(), n);
            CMimeBody body;
            EXPECT_LE(body.Parse(p.get(), n), n);
        }
        for (int k = 0; k < 200; ++k) {
            std::string damaged = sample;
            damaged[rng() % damaged.size()] = static_cast<char>(rng());
            std::unique_ptr<char[]> p(new char[damaged.size()]);
            std::memcpy(p.get(), damaged.data(), damaged.size());
            CMimeBody body;
            EXPECT_LE(body.Parse(p.get(), damaged.size()), damaged.size());
        }
    }
}

}  // namespace

namespace {

// A message of one attachment part, its content held or delivered by a source; written
// whole (AppendTo), or with cbWrite in pieces of that size (WriteTo, its answer in *pWritten
// and the largest piece in *pcbMost).
std::string AttachmentMessage(const std::string& data, const std::vector<std::size_t>* pPieces, bool bSourceFails,
                              std::size_t cbWrite = 0, bool* pWritten = nullptr, std::size_t* pcbMost = nullptr) {
    CMimeMessage msg;
    msg.SetContentType("multipart/mixed");
    msg.SetBoundary("b1");
    CMimeBody* pPart = msg.AddPart();
    pPart->SetTransferEncoding("base64");
    pPart->SetFieldValue("Content-Type", "application/octet-stream; name=\"a.bin\"");
    if (!pPieces) {
        pPart->SetContentText(data);
    } else {
        pPart->SetContentSource(data.size(), [&data, pPieces, bSourceFails](const CMimeBody::ContentPiece& put) {
            std::size_t at = 0;
            for (std::size_t i = 0; at < data.size(); ++i) {
                const std::size_t n = std::min((*pPieces)[i % pPieces->size()], data.size() - at);
                if (!put(data.data() + at, n)) return false;
                at += n;
            }
            return !bSourceFails;
        });
    }
    std::string out;
    if (cbWrite) {
        *pWritten = msg.WriteTo(
            [&](std::string_view piece) {
                *pcbMost = std::max(*pcbMost, piece.size());
                out.append(piece);
                return true;
            },
            cbWrite);
        return out;
    }
    EXPECT_TRUE(msg.AppendTo(out));
    return out;
}

}  // namespace

// Written in pieces, a message gives the bytes AppendTo gives, its pieces a little over the
// size asked for at most; a source that fails once text of its part was handed on fails the
// write (the part can no longer be left bare), one that fails before leaves it bare as ever.
TEST(MimeBody, WrittenInPiecesAsAppended) {
    std::mt19937 rng(12);
    std::string data(300000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::vector<std::size_t> pieces = {8176, 3, 60};
    for (const bool bFails : {false, true}) {
        for (const std::size_t cbWrite : {std::size_t{1}, std::size_t{77}, std::size_t{4096}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << bFails << " " << cbWrite);
            bool bWritten = false;
            std::size_t cbMost = 0;
            const std::string got = AttachmentMessage(data, &pieces, bFails, cbWrite, &bWritten, &cbMost);
            const std::string whole = AttachmentMessage(data, &pieces, bFails);
            // The text with the content is under a mebibyte: in one piece there, handed on
            // before its end with smaller pieces.
            const bool bHandedOn = cbWrite < AttachmentMessage(data, &pieces, false).size();
            if (bFails && bHandedOn) {
                EXPECT_FALSE(bWritten);
                continue;
            }
            EXPECT_TRUE(bWritten);
            EXPECT_TRUE(got == whole);
            EXPECT_LE(cbMost, cbWrite + 64 * 78 + 512);
        }
    }
    // A refused piece ends the write.
    CMimeMessage msg;
    msg.SetContentType("text/plain");
    msg.SetContentText("x");
    EXPECT_FALSE(msg.WriteTo([](std::string_view) { return false; }, 1));
}

// Content delivered in pieces, of sizes that cut base64 lines anywhere, is written as the
// same bytes as the whole content held in the part; a source that fails or brings nothing
// leaves the part bare, as a part whose data could not be read.
TEST(MimeBody, SourcedContentIsEncodedAsTheWholeWouldBe) {
    std::mt19937 rng(11);
    std::string data(200000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    const std::vector<std::size_t> one = {8176};
    const std::string bare = AttachmentMessage(std::string(), &one, false);
    EXPECT_EQ(bare.find("a.bin"), std::string::npos);
    const std::vector<std::vector<std::size_t>> pieceSizes = {
        {1}, {56, 58, 1, 57}, {8176}, {8180, 3, 114, 7000}, {1 << 20}};
    for (const std::size_t cb : {std::size_t{0}, std::size_t{1}, std::size_t{56}, std::size_t{57},
                                 std::size_t{58}, std::size_t{3648}, data.size()}) {
        const std::string value = data.substr(0, cb);
        const std::string whole = AttachmentMessage(value, nullptr, false);
        for (const auto& pieces : pieceSizes) {
            if (cb > 100000 && pieces[0] == 1) continue;  // a byte a call: the short values show it
            SCOPED_TRACE(testing::Message() << cb << " bytes in pieces of " << pieces[0]);
            EXPECT_EQ(AttachmentMessage(value, &pieces, false), cb ? whole : bare);
        }
    }
    EXPECT_EQ(AttachmentMessage(data, &one, true), bare);
    // Measured and serialised into a buffer, the sourced part gives the same bytes.
    CMimeBody part;
    part.SetTransferEncoding("base64");
    part.SetContentSource(data.size(), [&data](const CMimeBody::ContentPiece& put) {
        return put(data.data(), 1000) && put(data.data() + 1000, data.size() - 1000);
    });
    CMimeBody held;
    held.SetTransferEncoding("base64");
    held.SetContentText(data);
    EXPECT_EQ(part.GetLength(), held.GetLength());
    EXPECT_EQ(Serialize(part), Serialize(held));
}

namespace {

// A text part of a message, its content held or (pPieces) delivered by a source in pieces
// of the given sizes, the message written with WriteTo in pieces of cbWrite bytes.
std::string TextPartMessage(const std::string& text, const char* pszEncoding, const std::vector<std::size_t>* pPieces,
                            std::size_t cbWrite) {
    CMimeMessage msg;
    msg.SetContentType("multipart/mixed");
    msg.SetBoundary("b1");
    CMimeBody* pPart = msg.AddPart();
    pPart->SetContentType("text/plain");
    pPart->SetCharset("utf-8");
    pPart->SetTransferEncoding(pszEncoding);
    if (!pPieces) {
        pPart->SetContentText(text);
    } else {
        pPart->SetContentSource(text.size(), [&text, pPieces](const CMimeBody::ContentPiece& put) {
            std::size_t at = 0;
            for (std::size_t i = 0; at < text.size(); ++i) {
                const std::size_t n = std::min((*pPieces)[i % pPieces->size()], text.size() - at);
                if (!put(text.data() + at, n)) return false;
                at += n;
            }
            return true;
        });
    }
    std::string out;
    EXPECT_TRUE(msg.WriteTo(
        [&](std::string_view piece) {
            out.append(piece);
            return true;
        },
        cbWrite));
    return out;
}

}  // namespace

// A text delivered in pieces is encoded in its transfer encoding (quoted-printable, 7bit,
// base64) into the same bytes as the text held in the part, wherever the pieces cut it:
// between CR and LF, before the white space or dot that ends a line, inside a line that a
// soft break splits.
TEST(MimeBody, SourcedTextIsEncodedAsTheWholeWouldBe) {
    std::string longLine;
    for (int i = 0; i < 300; ++i) longLine += (i % 7 == 0) ? "= " : "w\xC3\xA9 ";
    const std::vector<std::string> texts = {
        "line one\r\nline two \r\n.\r\nlast line ends in a space ",
        longLine + "\r\n" + longLine,
        "bare\rCR and bare\nLF\tand tab\t\r\n.",
        std::string(200, 'x') + "\r\n" + std::string(75, 'y') + " \r\n",
        "dot at a soft break: " + std::string(54, 'z') + ".\r\n",
    };
    const std::vector<std::vector<std::size_t>> pieceSizes = {{1}, {2}, {3, 1, 74, 77}, {75}, {76}, {4096}};
    for (const std::string& text : texts) {
        for (const char* pszEncoding : {"quoted-printable", "7bit", "base64"}) {
            SCOPED_TRACE(testing::Message() << pszEncoding << ": " << text.substr(0, 20));
            const std::string whole = TextPartMessage(text, pszEncoding, nullptr, 1 << 20);
            for (const auto& pieces : pieceSizes)
                for (const std::size_t cbWrite : {std::size_t{64}, std::size_t{1} << 20})
                    EXPECT_EQ(TextPartMessage(text, pszEncoding, &pieces, cbWrite), whole)
                        << "pieces of " << pieces[0] << ", written in " << cbWrite;
        }
    }
    // The bound a sourced part measures holds what it writes.
    CMimeBody part;
    part.SetTransferEncoding("quoted-printable");
    const std::string text(1000, '\xE9');
    part.SetContentSource(text.size(), [&text](const CMimeBody::ContentPiece& put) { return put(text.data(), text.size()); });
    EXPECT_FALSE(Serialize(part).empty());
}
