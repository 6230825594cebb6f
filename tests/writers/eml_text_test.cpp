// Header texts of the EML writers: mailboxes, encoded words, names and transfer encodings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "writers/eml_text.h"
#include "writers/recipients_text.h"

namespace qv::eml {
namespace {

// Per the expectations below, kAnsi writes encoded words as windows-1252 and encodes only names
// that need it, while kUtf8 writes every non-empty name as a utf-8 word.
const TextMode kAnsi{false, 1252};
const TextMode kUtf8{true, 1252};

TEST(MailboxValue, NameAndAddressInBothModes) {
    struct Case {
        std::u16string name, address;
        bool bUtf8;
        std::string want;
    };
    // The cases cover these rules: blanks around an address are trimmed, and a comma or quote in a
    // name forces quoting with backslash escapes. A CR LF becomes a blank, and text shaped like an
    // encoded word is itself encoded so readers do not decode it.
    const std::vector<Case> cases = {
        // A value that is no address is kept whole, at a domain that cannot be delivered to.
        {u"Ann", u"x", false, "Ann <\"x\"@invalid>"},
        {u"", u"x", false, "<\"x\"@invalid>"},
        {u"Ann", u"/O=HOME ORGANIZATION/OU=EXCHANGE/CN=RECIPIENTS/CN=ann", false,
         "Ann <\"/O=HOME ORGANIZATION/OU=EXCHANGE/CN=RECIPIENTS/CN=ann\"@invalid>"},
        {u"Ann", u" a@x.org ", false, "Ann <a@x.org>"},
        {u"Ann", u".hidden", false, "Ann"},  // an address starting with '.' is left out
        {u"", u"", false, ""},
        {u"Smith, Ann", u"a@x.org", false, "\"Smith, Ann\" <a@x.org>"},
        {u"Ann \"A\" B\\", u"a@x.org", false, "\"Ann \\\"A\\\" B\\\\\" <a@x.org>"},
        {u"Zo\u00E9", u"z@x.org", false, "=?windows-1252?B?Wm/p?= <z@x.org>"},
        // Only the display name is inside the word; the address stays readable.
        {u"abc", u"a@x.org", true, "=?utf-8?B?YWJj?= <a@x.org>"},
        {u"Ann", u"a@x.org\r\nBcc: e@x", false, "Ann <\"a@x.org Bcc: e@x\"@invalid>"},
        {u"Ann", u"<a@x.org>", false, "Ann <\"<a@x.org>\"@invalid>"},
        {u"Ann\r\nBcc: e@x", u"a@x.org", false, "\"Ann Bcc: e@x\" <a@x.org>"},
        {u"=?utf-8?B?QQ==?=", u"a@x.org", false,
         "=?windows-1252?B?PT91dGYtOD9CP1FRPT0/PQ==?= <a@x.org>"},
    };
    // Tags a failure with the expected value, so the failing case can be found in the list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(MailboxValue(c.name, c.address, c.bUtf8 ? kUtf8 : kAnsi), c.want);
    }
}

TEST(AddrSpecValue, AddressesKeptAndOthersQuotedWhole) {
    struct Case {
        std::u16string address;
        std::string want;
    };
    // Kept are dotted local parts, plus signs, quoted local parts and bracketed literals. Empty
    // dots, a trailing dot, a missing domain or a prefix turn the whole value into a quoted local
    // part at @invalid.
    const std::vector<Case> cases = {
        {u"a.b+c@x.example.org", "a.b+c@x.example.org"},
        {u"\"a b\"@x.org", "\"a b\"@x.org"},  // a quoted local part is one already
        {u"a@[192.0.2.1]", "a@[192.0.2.1]"},
        {u"  a@x.org\t", "a@x.org"},
        {u"", ""},
        {u" \r\n ", ""},
        {u"a..b@x.org", "\"a..b@x.org\"@invalid"},
        {u"a@x.org.", "\"a@x.org.\"@invalid"},
        {u"a@", "\"a@\"@invalid"},
        {u"ALEE", "\"ALEE\"@invalid"},
        {u"/o=Org/cn=A \"B\" \\C", "\"/o=Org/cn=A \\\"B\\\" \\\\C\"@invalid"},
        {u"SMTP:a@x.org", "\"SMTP:a@x.org\"@invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text::ToUtf8(c.address));
        EXPECT_EQ(AddrSpecValue(c.address, kAnsi), c.want);
        EXPECT_EQ(IsAddrSpec(c.address), !c.want.empty() && c.want == text::ToUtf8(c.address));
    }
}

TEST(RecipientListValue, MailboxesGroupsAndKindsInTableOrder) {
    // Rows list kind, name, address type, address and a stored SMTP value. Carol's fifth field
    // replaces her X.500 address.
    const std::vector<RecipientRow> rows = {
        {RecipientKind::To, u"Bob Jones", u"SMTP", u"bob@x.org", u""},
        {RecipientKind::Cc, u"Carol", u"EX", u"/O=ORG/CN=carol", u"carol@x.org"},
        {RecipientKind::To, u"Smith, Ann", u"EX", u"/O=ORG/OU=A B/CN=ann", u""},
        {RecipientKind::To, u"No Address", u"", u"", u""},
        {RecipientKind::Bcc, u"Zo\u00E9", u"SMTP", u"zoe@x.org", u""},
        {RecipientKind::To, u"", u"SMTP", u"anon@x.org", u""},
        {RecipientKind::To, u"", u"", u"", u""},  // nothing to write
    };
    // Only To rows are kept, in table order. A name without an address becomes an empty group
    // "Name:;", an address without a name is bracketed alone, and the all-empty row disappears.
    EXPECT_EQ(RecipientListValue(rows, RecipientKind::To, kAnsi),
              "Bob Jones <bob@x.org>, \"Smith, Ann\" <\"/O=ORG/OU=A B/CN=ann\"@invalid>, "
              "No Address:;, <anon@x.org>");
    EXPECT_EQ(RecipientListValue(rows, RecipientKind::Cc, kAnsi), "Carol <carol@x.org>");
    EXPECT_EQ(RecipientListValue(rows, RecipientKind::Bcc, kAnsi),
              "=?windows-1252?B?Wm/p?= <zoe@x.org>");
    EXPECT_EQ(RecipientListValue(rows, RecipientKind::Bcc, kUtf8), "=?utf-8?B?Wm/DqQ==?= <zoe@x.org>");
    // An empty table gives an empty value, not a lone separator.
    EXPECT_EQ(RecipientListValue({}, RecipientKind::To, kAnsi), "");
    EXPECT_EQ(RecipientValue(u"A\r\nBcc: e@x", u"a@x.org", kAnsi), "\"A Bcc: e@x\" <a@x.org>");
    // An encoded word is followed by a blank before the group's colon.
    EXPECT_EQ(RecipientValue(u"No Address", u"", kUtf8), "=?utf-8?B?Tm8gQWRkcmVzcw==?= :;");
}

// The display list stands in for an unreadable recipient table: its entries, split where
// they are separated, each an address or a name.
TEST(DisplayListValue, EntriesSplitAddressesAsAddressesNamesAsNames) {
    // Entries split on semicolons, and on commas only where an address is beside them. Empty
    // entries vanish, and matching quotes around an address are dropped.
    struct Case {
        std::u16string list;
        std::vector<std::u16string> entries;
        std::string value;
    } cases[] = {
        {u"Administrator; Saqib Razzaq", {u"Administrator", u"Saqib Razzaq"}, "Administrator:;, Saqib Razzaq:;"},
        {u"'saqib.razzaq@xp.local'", {u"'saqib.razzaq@xp.local'"}, "saqib.razzaq@xp.local"},
        {u" \"a@x.org\" ;; 'b@x.org';", {u"\"a@x.org\"", u"'b@x.org'"}, "a@x.org, b@x.org"},
        // A comma separates entries where an address stands beside it, not inside a name.
        {u"Razzaq, Saqib; a@x.org, Ann", {u"Razzaq, Saqib", u"a@x.org", u"Ann"},
         "\"Razzaq, Saqib\":;, a@x.org, Ann:;"},
        {u"a@x.org,b@x.org", {u"a@x.org", u"b@x.org"}, "a@x.org, b@x.org"},
        // Quotes around a name leave a name; a lone one is part of what it stands in.
        {u"'Ann Lee'", {u"'Ann Lee'"}, "'Ann Lee':;"},
        {u"'a@x.org", {u"'a@x.org"}, "'a@x.org"},
        {u"Ann,", {u"Ann"}, "Ann:;"},
        {u" ; , ", {}, ""},
        {u"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::ToUtf8(c.list));
        EXPECT_EQ(SplitDisplayList(c.list), c.entries);
        EXPECT_EQ(DisplayListValue(c.list, kAnsi), c.value);
    }
    // Blanks and a matching quote pair are stripped; mismatched quotes give an empty result.
    EXPECT_EQ(AddressOfName(u" ' a@x.org ' "), u"a@x.org");
    EXPECT_EQ(AddressOfName(u"'a@x.org\""), u"");
}

// A display entry that holds one address beside a name (in parentheses, in angle brackets
// or as a word) is that address under the rest; with none, two different ones or an '@'
// beside its address it stays a name.
TEST(DisplayListValue, OneAddressInAnEntryIsItsAddress) {
    struct Case {
        std::u16string entry;
        std::optional<std::pair<std::u16string, std::u16string>> inName;  // name, address
        std::string value;
    } cases[] = {
        {u"John Doe (pst-test-1@aranetic.com)", {{u"John Doe", u"pst-test-1@aranetic.com"}},
         "John Doe <pst-test-1@aranetic.com>"},
        {u"crijajo@gmail.com Cialli", {{u"Cialli", u"crijajo@gmail.com"}}, "Cialli <crijajo@gmail.com>"},
        {u"Ann Lee <ann@x.org>", {{u"Ann Lee", u"ann@x.org"}}, "Ann Lee <ann@x.org>"},
        {u"\"Lee, Ann\" <ann@x.org>", {{u"Lee, Ann", u"ann@x.org"}}, "\"Lee, Ann\" <ann@x.org>"},
        {u"'Ann Lee (ann@x.org)'", {{u"Ann Lee", u"ann@x.org"}}, "Ann Lee <ann@x.org>"},
        {u"Bob (Work) <bob@x.org>", {{u"Bob (Work)", u"bob@x.org"}}, "\"Bob (Work)\" <bob@x.org>"},
        {u"ann@x.org (ANN@x.org)", {{u"", u"ann@x.org"}}, "ann@x.org"},
        {u"<ann@x.org>", {{u"", u"ann@x.org"}}, "ann@x.org"},
        {u"'ann@x.org'", {{u"", u"ann@x.org"}}, "ann@x.org"},
        {u"Ann Lee", std::nullopt, "Ann Lee:;"},
        {u"Ann (Sales)", std::nullopt, "\"Ann (Sales)\":;"},
        {u"ann@x.org (bob@x.org)", std::nullopt, "\"ann@x.org (bob@x.org)\":;"},
        {u"Ann <ann@x.org", std::nullopt, "\"Ann <ann@x.org\":;"},
        {u"Two @ signs@x.org", std::nullopt, "\"Two @ signs@x.org\":;"},
    };
    // ASSERT stops the test before the optional is read when the presence of a result differs from
    // the expectation.
    for (const Case& c : cases) {
        SCOPED_TRACE(text::ToUtf8(c.entry));
        const auto got = AddressInName(c.entry);
        // Presence must match, so a bracket left open or a second, different address leaves the
        // entry as a name.
        ASSERT_EQ(got.has_value(), c.inName.has_value());
        if (got) {
            EXPECT_EQ(got->name, c.inName->first);
            EXPECT_EQ(got->address, c.inName->second);
        }
        EXPECT_EQ(DisplayListValue(c.entry, kAnsi), c.value);
    }
}

// An empty value never becomes an empty word. A run of CR LF becomes one blank, a tab is kept, and
// other control characters become blanks.
TEST(UnstructuredValue, WordsOnlyWhereNeeded) {
    EXPECT_EQ(UnstructuredValue(u"abc", kUtf8), "=?utf-8?B?YWJj?=");
    EXPECT_EQ(UnstructuredValue(u"abc", kAnsi), "abc");
    EXPECT_EQ(UnstructuredValue(u"", kUtf8), "");  // no empty word: readers trip on it
    EXPECT_EQ(UnstructuredValue(u"caf\u00E9", kAnsi), "=?windows-1252?B?Y2Fm6Q==?=");
    EXPECT_EQ(UnstructuredValue(u"a\r\n\r\nb\tc\x01", kAnsi), "a b\tc ");
    EXPECT_EQ(UnstructuredValue(u"a\nBcc: x", kUtf8), "=?utf-8?B?YSBCY2M6IHg=?=");
}

// Brackets are added once. CR, LF, blanks and non-ASCII are dropped, and nothing left gives an
// empty value, not "<>".
TEST(ContentIdValue, AngleBracketsAndVisibleAsciiOnly) {
    EXPECT_EQ(ContentIdValue(u"img1@x"), "<img1@x>");
    EXPECT_EQ(ContentIdValue(u"<img1@x>"), "<img1@x>");
    EXPECT_EQ(ContentIdValue(u"a\r\nb c\u00E9"), "<abc>");
    EXPECT_EQ(ContentIdValue(u"\r\n"), "");
}

TEST(CleanFileName, NothingThatCanLeaveAFolder) {
    struct Case {
        std::u16string in, want;
    };
    // Slashes, backslashes and dot-only names become underscores, blanks at the ends are trimmed,
    // and CR and LF are dropped, so no result can name a parent or another folder.
    const std::vector<Case> cases = {
        {u"report.pdf", u"report.pdf"},
        {u"../../etc/passwd", u"____etc_passwd"},
        {u"a\\b/c", u"a_b_c"},
        {u"x\r\ny\0z", u"xy"},
        {u"...", u"_."},
        {u"  name.txt ", u"name.txt"},
        {u"Pr\u00FCfung.txt", u"Pr\u00FCfung.txt"},
        {u"..", u"_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanFileName(c.in), c.want);
    }
}

TEST(NameParameter, QuotedAsciiAndRfc2231Otherwise) {
    // ASCII names are quoted with backslash escapes; non-ASCII ones use the name*0*=charset''
    // percent form in the mode's charset.
    EXPECT_EQ(NameParameter("name", u"a b.txt", kAnsi), "name=\"a b.txt\"");
    EXPECT_EQ(NameParameter("name", u"a\"b\\.txt", kAnsi), "name=\"a\\\"b\\\\.txt\"");
    EXPECT_EQ(NameParameter("name", u"\u00FC.txt", kUtf8), "name*0*=utf-8''%C3%BC.txt");
    EXPECT_EQ(NameParameter("name", u"\u00FC.txt", kAnsi), "name*0*=windows-1252''%FC.txt");
    // Long names continue in pieces, each short enough for a folded line.
    const std::string long_ = NameParameter("name", std::u16string(40, u'\u00E9'), kUtf8);
    EXPECT_NE(long_.find("; name*1*="), std::string::npos);
    EXPECT_EQ(long_.find('\r'), std::string::npos);
}

// Readers decode each continuation on its own: no piece may end inside a character.
TEST(NameParameter, PiecesEndBetweenCharacters) {
    // A piece counts as valid UTF-8 when it survives a round trip through UTF-16 unchanged and
    // decodes without U+FFFD.
    auto valid = [](const std::string& bytes) {
        return qv::text::ToUtf8(qv::text::FromUtf8(bytes)) == bytes &&
               qv::text::FromUtf8(bytes).find(u'\uFFFD') == std::u16string::npos;
    };
    const std::u16string names[] = {
        std::u16string(40, u'\u4E2D'),                       // three bytes each
        u"a" + std::u16string(30, u'\u00E9'),                 // two bytes, odd start
        u"\u65E5\u672C\u8A9E\u306E\u6DFB\u4ED8\u30D5\u30A1\u30A4\u30EB\u540D\u524D\u3067\u3059.txt",
        u"x\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00\xD83D\xDE00",  // four bytes each
    };
    for (const auto& name : names) {
        const std::string v = NameParameter("name", name, kUtf8);
        std::string joined;
        std::size_t at = 0;
        // Finds name*0*, name*1* and so on in order, each searched from after the previous key. A
        // piece ends at the next "; " or at the end of the value.
        for (int n = 0;; ++n) {
            const std::string key = "name*" + std::to_string(n) + "*=";
            const std::size_t b = v.find(key, at);
            if (b == std::string::npos) break;
            std::size_t e = v.find("; ", b);
            std::string piece = v.substr(b + key.size(), e == std::string::npos ? std::string::npos
                                                                                 : e - b - key.size());
            // Only the first piece carries the charset and language prefix, e.g. "utf-8''", which
            // is removed through the second quote.
            if (n == 0) piece.erase(0, piece.find("''") + 2);
            std::string bytes;
            for (std::size_t i = 0; i < piece.size(); ++i) {
                if (piece[i] == '%' && i + 2 < piece.size()) {
                    bytes += static_cast<char>(std::stoi(piece.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    bytes += piece[i];
                }
            }
            EXPECT_TRUE(valid(bytes)) << "piece " << n << " of " << v;
            // A piece may be at most 57 characters, 45 plus 12.
            EXPECT_LE(piece.size(), 45u + 12u);
            joined += bytes;
            at = b + key.size();
        }
        // The decoded pieces together must equal the cleaned name, so no byte is lost or doubled
        // at a cut.
        EXPECT_EQ(joined, qv::text::ToUtf8(qv::eml::CleanHeaderText(name)));
    }
}

TEST(TextTransferEncoding, ByWhatTheBytesHold) {
    struct Case {
        std::string in;
        std::string want;
    };
    // CR LF lines of up to 998 bytes stay 7bit, and 999 without a line end do not. A bare LF, some
    // 8-bit bytes among ASCII, or text holding the boundary's form give quoted-printable, and
    // all-8-bit text gives base64.
    const std::vector<Case> cases = {
        {"plain\r\ntext\r\n", "7bit"},
        {"", "7bit"},
        {"bare\nline", "quoted-printable"},
        {std::string(999, 'a'), "quoted-printable"},
        {std::string(998, 'a') + "\r\n", "7bit"},
        {"caf\xC3\xA9", "quoted-printable"},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "base64"},
        {"--__=_Part_Boundary_001_000001.000002", "quoted-printable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.substr(0, 20));
        EXPECT_STREQ(TextTransferEncoding(c.in), c.want.c_str());
    }
}

// A text met in pieces (a body written from the file) gets the encoding the whole text
// gets, wherever the pieces are cut: a CR LF or the boundary's form split between two.
TEST(TextTransferEncoding, InPiecesAsForTheWhole) {
    const std::vector<std::string> texts = {
        "plain\r\ntext\r\n",
        "ends in a CR\r",
        "bare\rCR inside",
        std::string(997, 'a') + "\r\n" + std::string(998, 'b'),
        std::string(998, 'a') + "\r\nb",
        "caf\xC3\xA9 and more ASCII than not",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n",
        "text --__=_Part_Boundary_001_000001.000002 inside",
        std::string("a NUL\0inside\r\n", 14),
        "\t\x7F",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 24));
        const char* want = TextTransferEncoding(text);
        // Every cut into two, and pieces of one and of three bytes.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            // A fresh scan for each cut. Cuts 0 and size hand it an empty piece, which must not
            // change the result.
            TextEncodingScan scan;
            scan.Add(std::string_view(text).substr(0, cut));
            scan.Add(std::string_view(text).substr(cut));
            ASSERT_STREQ(scan.Result(), want) << "cut at " << cut;
        }
        // substr clamps the last piece, so texts whose length is not a multiple of 3 end with a
        // shorter piece.
        for (const std::size_t cbPiece : {std::size_t{1}, std::size_t{3}}) {
            TextEncodingScan scan;
            for (std::size_t at = 0; at < text.size(); at += cbPiece)
                scan.Add(std::string_view(text).substr(at, cbPiece));
            EXPECT_STREQ(scan.Result(), want) << "pieces of " << cbPiece;
        }
    }
}

TEST(MessageTransferEncoding, SevenEightOrBinary) {
    // Any 8-bit byte gives 8bit. A NUL, or a 1200-byte line without a line end, gives binary.
    EXPECT_STREQ(MessageTransferEncoding("a\r\nb\r\n"), "7bit");
    EXPECT_STREQ(MessageTransferEncoding("Subject: \xE9\r\n"), "8bit");
    EXPECT_STREQ(MessageTransferEncoding(std::string("a\0b", 3)), "binary");
    EXPECT_STREQ(MessageTransferEncoding(std::string(1200, 'a')), "binary");
}

}  // namespace
}  // namespace qv::eml
