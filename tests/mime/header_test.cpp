// Header fields and headers: parameters, content-type upkeep, boundaries,
// serialisation, line safety and parsing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "tests/mime/python_oracle.h"
#include "writers/mime/mime.h"

namespace {

// Sizes the buffer with GetLength and checks that Serialize fills it exactly. Serialize returns 0
// when it cannot write, and the resize then leaves an empty string, so a length mismatch also
// shows up as a failed string comparison.
std::string SerializeHeader(const CMimeHeader& header) {
    std::string out(header.GetLength(), '\0');
    const std::size_t n = header.Serialize(out.data(), out.size());
    EXPECT_EQ(n, out.size());
    out.resize(n);
    return out;
}

// Splits on CR LF only, so a bare CR or LF stays inside a line. A trailing piece without CR LF is
// kept only when it is non-empty. For example, "a\r\n\r\n" gives "a" and "", and that last empty
// string is the blank line that ends a header.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    for (;;) {
        const std::size_t j = s.find("\r\n", i);
        if (j == std::string::npos) {
            if (i < s.size())
                lines.push_back(s.substr(i));
            return lines;
        }
        lines.push_back(s.substr(i, j - i));
        i = j + 2;
    }
}

// ---------------------------------------------------------------- fields

TEST(MimeField, MainValueAndFieldReplacementKeepPosition) {
    CMimeHeader header;
    // Three fields, with the Content-Type in the middle, show that a later replacement keeps its
    // position instead of moving to the end.
    header.SetFieldValue("From", "a@x");
    header.SetContentType("text/plain ; charset=x");
    header.SetFieldValue("Subject", "s");
    // The name matches "Content-Type" regardless of case. The field stays at index 1 but takes the
    // new spelling of the name and the new value, and its parameter is gone.
    header.SetFieldValue("content-type", "text/html");
    ASSERT_EQ(header.GetFields().size(), 3u);
    EXPECT_EQ(header.GetFields()[1].GetName(), "content-type");
    EXPECT_EQ(SerializeHeader(header), "From: a@x\r\ncontent-type: text/html\r\nSubject: s\r\n\r\n");
    CMimeField field;
    // The main value ends at the first white space or ';'. For "text/plain \t; charset=x" that is
    // "text/plain". With no ';' at all, as on the next value, the whole value is the main value.
    field.SetValue("text/plain \t; charset=x");
    EXPECT_EQ(field.GetMainValue(), "text/plain");
    field.SetValue("text/plain");
    EXPECT_EQ(field.GetMainValue(), "text/plain");
}

// One row of the quoting table. pszName becomes the generated test's name through the lambda in
// the instantiation.
struct QuoteCase {
    const char* pszName;
    std::string value;   // given to SetParameter
    std::string stored;  // what stands in the field value after "name="
    std::string read;    // what GetParameter answers
};

class ParameterQuoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(ParameterQuoting, StoresAQuotedStringAndReadsTheValueBack) {
    CMimeField field;
    field.SetName("Content-Type");
    field.SetValue("text/plain");
    field.SetParameter("name", GetParam().value);
    EXPECT_EQ(field.GetValue(), "text/plain; name=" + GetParam().stored);
    std::string read;
    // "NAME" finds the parameter stored as "name", so parameter lookup ignores case.
    EXPECT_TRUE(field.GetParameter("NAME", read));
    EXPECT_EQ(read, GetParam().read);
}

// A value is kept as it stands only when it is already a well-formed quoted string. "\"a\"b\"" has
// an unescaped inner quote, and "\"a\r\nb\"" had a line break, so both are escaped whole.
// Backslashes are doubled, and CR and LF each become one space, so "x\r\nBcc: y" turns into "x
// Bcc: y" with two spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterQuoting,
    testing::Values(
        QuoteCase{"Plain", "a.pdf", "\"a.pdf\"", "a.pdf"},
        QuoteCase{"AlreadyQuoted", "\"a b.pdf\"", "\"a b.pdf\"", "a b.pdf"},
        QuoteCase{"Empty", "", "\"\"", ""},
        QuoteCase{"EndsWithQuoteOnly", "ab\"", "\"ab\\\"\"", "ab\""},
        QuoteCase{"BeginsWithQuoteOnly", "\"ab", "\"\\\"ab\"", "\"ab"},
        QuoteCase{"LoneQuote", "\"", "\"\\\"\"", "\""},
        QuoteCase{"InnerQuoteBetweenQuotes", "\"a\"b\"", "\"\\\"a\\\"b\\\"\"", "\"a\"b\""},
        QuoteCase{"Backslash", "C:\\x\\y.txt", "\"C:\\\\x\\\\y.txt\"", "C:\\x\\y.txt"},
        QuoteCase{"QuotedWithEscapes", "\"a\\\"b\"", "\"a\\\"b\"", "a\"b"},
        QuoteCase{"LineBreaks", "x\r\nBcc: y", "\"x  Bcc: y\"", "x  Bcc: y"},
        QuoteCase{"QuotedWithLineBreak", "\"a\r\nb\"", "\"\\\"a  b\\\"\"", "\"a  b\""}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(MimeField, ReplacingAParameterKeepsTheOthers) {
    CMimeField field;
    field.SetValue("text/plain; charset=\"a\"; name=\"n.txt\"; format=flowed");
    // The upper-case name still finds "charset", and the parameter is rewritten in place between
    // the main value and "name".
    field.SetParameter("CHARSET", "UTF-8");
    EXPECT_EQ(field.GetValue(), "text/plain; charset=\"UTF-8\"; name=\"n.txt\"; format=flowed");
    // An unquoted old value such as flowed is replaced, and the new one is written quoted.
    field.SetParameter("format", "fixed");
    EXPECT_EQ(field.GetValue(), "text/plain; charset=\"UTF-8\"; name=\"n.txt\"; format=\"fixed\"");
    // A value with an escaped quote and a ";" is replaced whole.
    field.SetParameter("name", "a\";b");
    // Only a correct reading of the escaped quote keeps the ';' inside the value, so the whole
    // "name" parameter is swapped and "format" survives intact.
    field.SetParameter("name", "c");
    EXPECT_EQ(field.GetValue(), "text/plain; charset=\"UTF-8\"; name=\"c\"; format=\"fixed\"");
}

TEST(MimeField, ParameterNamesMatchWhole) {
    CMimeField field;
    // "namely" must not match "name", and white space before the '=' of "name =" is still
    // accepted.
    field.SetValue("attachment; filename=\"f.txt\"; namely=1; name =\"n.txt\"");
    std::string value;
    EXPECT_TRUE(field.GetParameter("name", value));
    EXPECT_EQ(value, "n.txt");
    EXPECT_TRUE(field.GetParameter("filename", value));
    EXPECT_EQ(value, "f.txt");
    // The text "name=x" inside a quoted value of another parameter is not taken as a parameter.
    field.SetValue("attachment; filename=\"name=x\"; namely=1");
    EXPECT_FALSE(field.GetParameter("name", value));
    // A failed lookup clears the output argument rather than leaving the earlier "f.txt".
    EXPECT_EQ(value, "");
    field.SetValue("text/plain");
    EXPECT_FALSE(field.GetParameter("name", value));
    // Unclosed quote: found with an empty value, and a new value replaces it.
    field.SetValue("text/plain; name=\"broken");
    EXPECT_TRUE(field.GetParameter("name", value));
    EXPECT_EQ(value, "");
    field.SetParameter("name", "ok");
    EXPECT_EQ(field.GetValue(), "text/plain; name=\"ok\"");
}

// ---------------------------------------------------------------- content type upkeep

struct AttachmentCase {
    const char* pszName;
    std::string fileName;
    std::string contentType;
};

class AttachmentName : public testing::TestWithParam<AttachmentCase> {};

TEST_P(AttachmentName, DerivesTheContentTypeFromTheExtension) {
    CMimeHeader header;
    // On a header without fields, SetAttachmentName creates Content-Type as field 0. It fills in
    // the main type and stores the file name as the "name" parameter.
    header.SetAttachmentName(GetParam().fileName);
    ASSERT_NE(header.GetContentType(), nullptr);
    EXPECT_EQ(header.GetFields()[0].GetMainValue(), GetParam().contentType);
    EXPECT_EQ(header.GetParameter("Content-Type", "name"), GetParam().fileName);
}

// Only the text after the last dot is looked up, and case is ignored. A missing, empty, partial or
// unlisted extension falls back to application/octet-stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentName,
    testing::Values(AttachmentCase{"NoDot", "README", "application/octet-stream"},
                    AttachmentCase{"UpperJpg", "PHOTO.JPG", "image/jpeg"},
                    AttachmentCase{"LastDotCounts", "a.tar.PDF", "application/pdf"},
                    AttachmentCase{"Tiff", "scan.tiff", "image/tiff"},
                    AttachmentCase{"Mp3", "x.mp3", "audio/basic"},
                    AttachmentCase{"Mpeg", "v.mpeg", "video/mpeg"},
                    AttachmentCase{"Powerpoint", "p.ppt", "application/vnd.ms-powerpoint"},
                    AttachmentCase{"TrailingDot", "noext.", "application/octet-stream"},
                    AttachmentCase{"PartialExtension", "a.pd", "application/octet-stream"},
                    AttachmentCase{"Unknown", "a.docx", "application/octet-stream"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(MimeHeader, CharsetAndNameGoIntoAnExistingContentType) {
    CMimeHeader header;
    // With no Content-Type yet, SetCharset creates text/plain to carry the parameter.
    header.SetCharset("UTF-8");
    EXPECT_EQ(*header.GetContentType(), "text/plain; charset=\"UTF-8\"");
    // An existing type is kept, and the name is appended after the charset rather than taking its
    // place.
    header.SetAttachmentName("x.pdf");
    EXPECT_EQ(*header.GetContentType(), "text/plain; charset=\"UTF-8\"; name=\"x.pdf\"");
    // The charset is replaced where it stands, and the name parameter after it is kept.
    header.SetCharset("iso-8859-1");
    EXPECT_EQ(*header.GetContentType(), "text/plain; charset=\"iso-8859-1\"; name=\"x.pdf\"");
    EXPECT_EQ(header.GetMainType(), "text");
    EXPECT_EQ(header.GetMediaTypeIndex(), CMimeHeader::MEDIA_TEXT);
}

TEST(MimeHeader, MediaTypeIndex) {
    // Indices 0 to 7 follow the main type, compared without case and as a whole word. "textual" is
    // therefore not text and falls into the last index, 7, like any other unlisted type.
    const std::pair<const char*, int> cases[] = {
        {"text/plain", 0},       {"IMAGE/png", 1},        {"audio/x", 2},
        {"video/mp4", 3},        {"application/pdf", 4},  {"Multipart/mixed; boundary=x", 5},
        {"message/rfc822", 6},   {"model/x", 7},          {"textual/x", 7},
    };
    for (const auto& [pszType, nIndex] : cases) {
        CMimeHeader header;
        header.SetContentType(pszType);
        EXPECT_EQ(header.GetMediaTypeIndex(), nIndex) << pszType;
    }
    // A header without Content-Type answers as text, with no boundary. A field that is absent
    // gives nullptr rather than an empty string.
    CMimeHeader empty;
    EXPECT_EQ(empty.GetMediaTypeIndex(), CMimeHeader::MEDIA_TEXT);
    EXPECT_EQ(empty.GetMainType(), "text");
    EXPECT_EQ(empty.GetBoundary(), "");
    EXPECT_EQ(empty.GetFieldValue("From"), nullptr);
}

TEST(MimeHeader, GeneratedBoundaryTurnsTheTypeIntoMultipart) {
    CMimeHeader header;
    header.SetContentType("text/plain");
    header.SetCharset("UTF-8");
    // Without an argument, a boundary is generated. A non-multipart type becomes multipart/mixed,
    // and its old parameters, including the charset, are dropped.
    header.SetBoundary();
    const std::string boundary = header.GetBoundary();
    EXPECT_EQ(*header.GetContentType(), "multipart/mixed; boundary=\"" + boundary + "\"");

    CMimeHeader alternative;
    alternative.SetContentType("multipart/alternative");
    // An existing multipart subtype is kept, and a second SetBoundary replaces the boundary
    // parameter instead of adding one.
    alternative.SetBoundary("b1");
    EXPECT_EQ(*alternative.GetContentType(), "multipart/alternative; boundary=\"b1\"");
    alternative.SetBoundary("b2");
    EXPECT_EQ(*alternative.GetContentType(), "multipart/alternative; boundary=\"b2\"");

    CMimeHeader none;
    // With no Content-Type at all, multipart/mixed is created.
    none.SetBoundary("x");
    EXPECT_EQ(*none.GetContentType(), "multipart/mixed; boundary=\"x\"");
}

TEST(MimeHeader, GeneratedBoundariesCountOneToNineAndRepeatWithTheSeed) {
    // Seeding resets the generator, so the next boundaries are reproducible.
    SeedMimeBoundaryGenerator(42);
    std::vector<std::string> first;
    for (int i = 0; i < 10; ++i) {
        CMimeHeader header;
        header.SetBoundary();
        first.push_back(header.GetBoundary());
    }
    for (int i = 0; i < 10; ++i) {
        const std::string& b = first[i];
        // The checks below read a generated boundary as 35 characters. Characters 0 to 17 are
        // "__=_Part_Boundary_", 18 to 20 a three-digit counter, then '_', six characters, '.' at
        // 28 and six more.
        ASSERT_EQ(b.size(), 35u) << b;
        char expected[8];
        // The counter runs 001 to 009 and wraps, so the tenth boundary (i = 9) carries 001 again.
        std::snprintf(expected, sizeof expected, "%03d", i % 9 + 1);
        EXPECT_EQ(b.substr(0, 22), std::string("__=_Part_Boundary_") + expected + "_") << b;
        EXPECT_EQ(b[28], '.');
    }
    // first[0] and first[9] share the counter 001, so only their tails, from index 22, tell them
    // apart.
    EXPECT_NE(first[0].substr(22), first[9].substr(22));
    SeedMimeBoundaryGenerator(42);
    CMimeHeader again;
    again.SetBoundary();
    // After reseeding, both the counter and the random tail start over, so the first boundary
    // repeats exactly.
    EXPECT_EQ(again.GetBoundary(), first[0]);
}

// ---------------------------------------------------------------- serialisation

TEST(MimeHeader, SerialisesFieldsThenAnEmptyLine) {
    CMimeHeader header;
    // An empty header is just the closing CR LF, 2 bytes.
    EXPECT_EQ(header.GetLength(), 2u);
    EXPECT_EQ(SerializeHeader(header), "\r\n");
    header.SetFieldValue("a", "b");
    header.SetFieldValue("c", "d");
    // Each "x: y\r\n" line is 6 bytes, so two fields plus the closing CR LF make 6 + 6 + 2 = 14.
    EXPECT_EQ(header.GetLength(), 14u);
    EXPECT_EQ(SerializeHeader(header), "a: b\r\nc: d\r\n\r\n");
    // Too small a buffer writes nothing usable and says so.
    char buf[13];
    // One byte short is enough to get 0, and so is a null buffer of any size.
    EXPECT_EQ(header.Serialize(buf, sizeof buf), 0u);
    EXPECT_EQ(header.Serialize(nullptr, 100), 0u);
}

TEST(MimeHeader, CharsetFieldIsWrittenAsEncodedWords) {
    CMimeHeader header;
    header.SetFieldValue("Subject", "Gr\xc3\xbc\xc3\x9f" "e", "utf-8");
    // Four of seven bytes are non-ASCII: base64 is the shorter form.
    EXPECT_EQ(SerializeHeader(header), "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\n\r\n");
    // This value is 12 bytes with 2 non-ASCII. Base64 and Q encoding are both 16 characters here,
    // and the Q form is written.
    header.SetFieldValue("Subject", "abcdefghij\xc3\xa9", "utf-8");
    EXPECT_EQ(SerializeHeader(header), "Subject: =?utf-8?Q?abcdefghij=C3=A9?=\r\n\r\n");
}

// Values that try to end the field early or start a header of their own.
struct InjectionCase {
    const char* pszName;
    std::string field;
    std::string value;
    std::string expectedUnfolded;  // the value as a reader sees it
};

class HeaderInjection : public testing::TestWithParam<InjectionCase> {};

TEST_P(HeaderInjection, CannotAddAField) {
    CMimeMessage msg;
    // The value under test comes first, followed by a second field. A line break that slipped
    // through would show up as an extra field name between them.
    msg.SetFieldValue(GetParam().field, GetParam().value);
    msg.SetFieldValue("X-Last", "end");
    const std::string out = SerializeHeader(msg);
    std::set<std::string> names;
    // Only lines before the blank line count. Lines starting with white space are continuations of
    // the previous field and add no name.
    for (const std::string& line : Lines(out)) {
        if (line.empty())
            break;
        if (line[0] == ' ' || line[0] == '\t')
            continue;
        names.insert(line.substr(0, line.find(':')));
        EXPECT_LE(line.size(), 998u);
    }
    EXPECT_EQ(names, (std::set<std::string>{GetParam().field, "X-Last"})) << out;
    EXPECT_EQ(out.find('\r', 0) != std::string::npos, true);
    // Every LF must come right after a CR, and every CR must be followed by an LF. No bare
    // line-break character may survive in the output.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            ASSERT_GT(i, 0u);
            ASSERT_EQ(out[i - 1], '\r');
        }
        if (out[i] == '\r') {
            ASSERT_EQ(out[i + 1], '\n');
        }
    }
    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    // Python's compat32 parser reads the header with a short body appended. Each value is printed
    // with runs of white space collapsed to one space, and the parser's defect count is printed at
    // the end.
    const auto r = mime_test::RunPython(R"PY(
import sys, email
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read() + b'body\r\n', policy=policy.compat32)
for k, v in msg.items():
    print('%s=%s' % (k, ' '.join(str(v).replace('\r\n', ' ').split())))
print('defects=%d' % len(msg.defects))
)PY", out);
    // The output must show exactly the two fields, in order, with no parser defects.
    const std::string want = GetParam().field + "=" + GetParam().expectedUnfolded + "\nX-Last=end\ndefects=0\n";
    EXPECT_EQ(r.strOutput, want) << out;
}

// A NUL is dropped rather than turned into a space ("a\0b" reads as "ab"). Line breaks at the
// start or end leave no trace after unfolding.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderInjection,
    testing::Values(
        InjectionCase{"SubjectCrLf", "Subject", "hi\r\nBcc: evil@example.com", "hi Bcc: evil@example.com"},
        InjectionCase{"SubjectBareLf", "Subject", "hi\nBcc: evil@example.com", "hi Bcc: evil@example.com"},
        InjectionCase{"SubjectBareCr", "Subject", "hi\rBcc: evil@example.com", "hi Bcc: evil@example.com"},
        InjectionCase{"EmptyLineEndsHeader", "Subject", "hi\r\n\r\nbody", "hi body"},
        InjectionCase{"TrailingBreak", "To", "a@example.com\r\n", "a@example.com"},
        InjectionCase{"LeadingBreak", "To", "\r\nBcc: b@example.com", "Bcc: b@example.com"},
        InjectionCase{"WhiteSpaceLine", "Subject", "a\r\n \r\nCc: x", "a Cc: x"},
        InjectionCase{"NulByte", "Subject", std::string("a\0b", 3), "ab"},
        InjectionCase{"QuotesAndBackslashes", "Subject", "\"q\\\"\r\nX-Evil: 1", "\"q\\\" X-Evil: 1"}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST(MimeHeader, ParameterValueCannotAddAField) {
    CMimeHeader header;
    // The name mixes quotes, CR LF pairs, an empty line and a trailing backslash, all within one
    // parameter value.
    header.SetAttachmentName("a\".pdf\"\r\nBcc: evil@example.com\r\n\r\nx\\");
    const std::string out = SerializeHeader(header);
    // Quotes and backslashes escaped, line breaks turned to spaces, then folded.
    EXPECT_EQ(out, "Content-Type: application/octet-stream; name=\"a\\\".pdf\\\"  Bcc: evil@example.com\r\n"
                   "    x\\\\\"\r\n\r\n");
    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    // Python's modern policy must find only Content-Type and must decode the name with its escapes
    // undone. The four spaces left by the two CR LF pairs stay in the decoded name.
    const auto r = mime_test::RunPython(R"PY(
import sys, email
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
print(list(msg.keys()))
print(msg.get_param('name'))
)PY", out);
    EXPECT_EQ(r.strOutput, "['Content-Type']\na\".pdf\"  Bcc: evil@example.com    x\\\n");
}

TEST(MimeHeader, FieldNamesAreCleaned) {
    CMimeHeader header;
    // CR, LF, ':' and the space are removed from the name, so "X-A\r\nBcc: y" becomes "X-ABccy".
    header.SetFieldValue("X-A\r\nBcc: y", "v");
    // Cleaning ":\r\n" leaves an empty name, and that field is not written at all.
    header.SetFieldValue(":\r\n", "dropped");
    EXPECT_EQ(SerializeHeader(header), "X-ABccy: v\r\n\r\n");
}

// ---------------------------------------------------------------- folding

TEST(MimeHeader, LongValuesAreFoldedAtWhiteSpace) {
    std::string subject;
    // Sixty "wordN " pieces are several times longer than a 78-character line.
    for (int i = 0; i < 60; ++i)
        subject += "word" + std::to_string(i) + " ";
    subject += "end";
    CMimeHeader header;
    header.SetFieldValue("Subject", subject);
    const std::string out = SerializeHeader(header);
    const auto lines = Lines(out);
    ASSERT_GT(lines.size(), 3u);
    // The last element is the empty closing line and is skipped. Every other line fits in 78
    // characters, and each continuation starts with a space.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 78u) << lines[i];
        if (i > 0) {
            EXPECT_TRUE(lines[i][0] == ' ') << lines[i];
        }
    }
    // Unfolding (dropping the CR LF) gives the value back.
    std::string unfolded = out.substr(9, out.size() - 9 - 4);
    for (std::size_t p; (p = unfolded.find("\r\n")) != std::string::npos;)
        unfolded.erase(p, 2);
    EXPECT_EQ(unfolded, subject);
}

TEST(MimeHeader, TokensLongerThanALineAreCutAt998) {
    CMimeHeader header;
    // 2500 characters with no white space cannot be folded, yet no output line may exceed 998.
    header.SetFieldValue("X-Token", std::string(2500, 'z'));
    for (const std::string& line : Lines(SerializeHeader(header)))
        EXPECT_LE(line.size(), 998u);
}

TEST(MimeHeader, AVeryLongValueFoldsAndUnfoldsBackWhole) {
    // 200,000 characters of words of every size, some longer than a line may be, between
    // runs of TABs: a continuation line that starts with a TAB was folded at the value's
    // white space, one that starts with a SPACE is the rest of a token cut at 997.
    std::string value;
    std::uint32_t nSeed = 12345;
    // A fixed linear congruential generator, so every run builds the same value.
    auto next = [&nSeed](std::uint32_t n) {
        nSeed = nSeed * 1103515245u + 12345u;
        return (nSeed >> 8) % n;
    };
    while (value.size() < 200000) {
        if (!value.empty())
            value.append(1 + next(3), '\t');
        // One in twenty tokens is 2000 to 3499 characters and must be cut. One in twenty is 990 to
        // 1009, right around the limit. Two in twenty are 70 to 89, just over a folded line. The
        // rest are 1 to 12.
        const std::uint32_t nKind = next(20);
        const std::size_t nWord = nKind == 0 ? 2000 + next(1500) : nKind == 1 ? 990 + next(20)
                                  : nKind < 4                 ? 70 + next(20)
                                                              : 1 + next(12);
        for (std::size_t i = 0; i < nWord; ++i)
            value += static_cast<char>('a' + next(26));
    }
    CMimeHeader header;
    header.SetFieldValue("X-Long", value);
    const std::vector<std::string> lines = Lines(SerializeHeader(header));
    ASSERT_GE(lines.size(), 3u);
    ASSERT_TRUE(lines.back().empty());  // the header's end
    ASSERT_EQ(lines[0].rfind("X-Long: ", 0), 0u);
    // The 8 bytes of "X-Long: " are dropped, so the rest of the first line is the start of the
    // value.
    std::string unfolded = lines[0].substr(8);
    std::size_t nCuts = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_LE(lines[i].size(), 998u) << i;
        if (i == 0)
            continue;
        const std::string& line = lines[i];
        ASSERT_FALSE(line.empty());
        ASSERT_TRUE(line[0] == ' ' || line[0] == '\t') << i;
        // A continuation line starting with a space is a cut inside a token. The space was added
        // by the writer, so it is skipped when unfolding. A tab line is a fold at the value's own
        // white space, so it is appended whole.
        if (line[0] == ' ') {
            EXPECT_EQ(lines[i - 1].size(), 997u) << i;  // only a token is cut, and at 997
            ++nCuts;
            unfolded.append(line, 1);
        } else {
            unfolded += line;
        }
    }
    // The generated value holds enough long tokens that more than ten cuts are expected.
    EXPECT_GT(nCuts, 10u);
    EXPECT_EQ(unfolded, value);
}

TEST(MimeHeader, OneLongEncodedWordIsSplitIntoWordsPythonDecodes) {
    // The writers hand over a whole value as one "=?utf-8?B?...?=" word.
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "Zürich — 東京 ";
    text += "fin";
    CMimeCodeBase64 b64;
    // Without line breaks the encoder yields a single long base64 run. That gives one encoded word
    // far longer than the 75 characters an encoded word may hold.
    b64.SetLineBreaks(false);
    b64.SetInput(text.data(), text.size(), true);
    const std::string word = "=?utf-8?B?" + b64.GetOutputString() + "?=";
    CMimeMessage msg;
    msg.SetSubject(word);
    const std::string out = SerializeHeader(msg);
    for (const std::string& line : Lines(out)) {
        // The first line holds the name and one whole word.
        EXPECT_LE(line.size(), line.rfind("Subject:", 0) == 0 ? 9u + 75u : 78u) << line;
        std::size_t p = 0;
        while ((p = line.find("=?", p)) != std::string::npos) {
            // The search starts 10 characters on, past the "=?utf-8?B?" prefix, and must find the
            // word's closing "?=".
            const std::size_t e = line.find("?=", p + 10);
            ASSERT_NE(e, std::string::npos);
            EXPECT_LE(e + 2 - p, 75u);
            p = e + 2;
        }
    }
    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    const auto r = mime_test::RunPython(R"PY(
import sys, email
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
print(msg['Subject'])
print(len(msg['Subject'].defects))
)PY", out);
    // Python must rebuild the original text from the split words and report no defects.
    EXPECT_EQ(r.strOutput, text + "\n0\n");
}

TEST(MimeHeader, AddressesWithCharsetParseBackInPython) {
    if (!mime_test::HavePython())
        GTEST_SKIP() << "no /usr/bin/python3";
    CMimeMessage msg;
    // One display name is quoted because it contains a comma, one is bare, and one address has no
    // display name. All three must parse back with their non-ASCII names decoded.
    msg.SetTo("\"M\xc3\xbcller, Anna\" <anna@example.com>, J\xc3\xb6rg <joerg@example.com>, plain@example.com",
              "utf-8");
    const auto r = mime_test::RunPython(R"PY(
import sys, email
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
for a in msg['To'].addresses:
    print('%s|%s' % (a.display_name, a.addr_spec))
)PY", SerializeHeader(msg));
    EXPECT_EQ(r.strOutput, "Müller, Anna|anna@example.com\nJörg|joerg@example.com\n|plain@example.com\n");
}

// ---------------------------------------------------------------- parsing

TEST(MimeHeader, ParsesFieldsContinuationsAndDuplicates) {
    const std::string text =
        "Subject: =?utf-8?Q?a_b?=\r\n =?utf-8?Q?c?=\r\nX: 1\r\nx: 2\r\nNoColon\r\n\r\nbody";
    CMimeHeader header;
    // The returned count covers everything up to and including the blank line, which is all but
    // the 4 bytes of "body".
    EXPECT_EQ(header.Parse(text.data(), text.size()), text.size() - 4);
    ASSERT_EQ(header.GetFields().size(), 4u);
    EXPECT_EQ(header.GetFields()[0].GetValue(), "a bc");
    EXPECT_EQ(header.GetFields()[0].GetCharset(), "utf-8");
    EXPECT_EQ(header.GetFields()[2].GetValue(), "2");
    EXPECT_EQ(header.GetFields()[3].GetName(), "");
    EXPECT_EQ(header.GetFields()[3].GetValue(), "NoColon");
}

TEST(MimeHeader, ParsingTruncatedInputNeverReadsPastTheEnd) {
    const std::string text = "Subject: abc\r\n continued\r\nTo: x@y\r\n\r\n";
    // Every prefix is parsed, including 0 bytes and cuts inside a CR LF pair. Parse must never
    // claim to have used more than it was given.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        // A copy of exactly n bytes, so a read past it shows under the sanitizer.
        std::unique_ptr<char[]> p(new char[n ? n : 1]);
        std::memcpy(p.get(), text.data(), n);
        CMimeHeader header;
        const std::size_t nUsed = header.Parse(p.get(), n);
        EXPECT_LE(nUsed, n);
    }
}

}  // namespace
