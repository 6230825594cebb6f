// The RTF reader takes its input in pieces: cut anywhere (inside a control word, its number,
// a hex escape, \bin data, the "{\rtf" head), the text it hands on is the text of the whole
// input, and the whole-input forms read as they always did (a copy of the earlier reader is
// the reference, on real, random and damaged documents).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "items/rtf/rtf_reader.h"
#include "platform/text.h"
#include "tests/items/rtf/rtf_reader_reference.h"

// Named, not anonymous: a batched build compiles this file with others.
namespace rtf_pieces_test {

namespace ref = qvtest::rtf_reference;
using qv::rtf::RtfBodyReader;

constexpr unsigned kCodePage = 1252;

struct Pieces {
    bool bRtf = false;
    bool bHtml = false;
    std::u16string text;
    std::size_t nLongestPiece = 0;
};

// The input read through RtfBodyReader cut at the given offsets.
Pieces ReadInPieces(std::string_view rtf, const std::vector<std::size_t>& cuts, unsigned cp = kCodePage) {
    Pieces out;
    RtfBodyReader reader(cp, [&](std::u16string_view s) {
        EXPECT_FALSE(s.empty());
        out.text += s;
        out.nLongestPiece = std::max(out.nLongestPiece, s.size());
    });
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        reader.Add(rtf.substr(at, cut - at));
        at = cut;
    }
    reader.Add(rtf.substr(at));
    reader.Finish();
    out.bRtf = reader.IsRtf();
    out.bHtml = reader.Html();
    return out;
}

bool RefLooksLikeRtf(std::string_view rtf) {
    while (!rtf.empty() && rtf.back() == '\0') rtf.remove_suffix(1);
    return ref::LooksLikeRtf(rtf);
}

// Both whole-input forms equal the reference; read in two pieces cut at every offset, and
// byte by byte, the body's text equals it too.
void ExpectSameEverywhere(const std::string& rtf) {
    SCOPED_TRACE(testing::Message() << "input: " << testing::PrintToString(rtf));
    const ref::RtfDisplay refView = ref::ReadRtf(rtf, kCodePage);
    const qv::rtf::RtfDisplay view = qv::rtf::ReadRtf(rtf, kCodePage);
    EXPECT_EQ(static_cast<int>(view.kind), static_cast<int>(refView.kind));
    EXPECT_EQ(view.strContent, refView.strContent);
    const ref::RtfBody refBody = ref::ReadRtfBody(rtf, kCodePage);
    const qv::rtf::RtfBody body = qv::rtf::ReadRtfBody(rtf, kCodePage);
    EXPECT_EQ(body.bHtml, refBody.bHtml);
    EXPECT_EQ(body.strText, refBody.strText);

    const bool bRtf = RefLooksLikeRtf(rtf);
    for (std::size_t cut = 0; cut <= rtf.size(); ++cut) {
        const Pieces p = ReadInPieces(rtf, {cut});
        ASSERT_EQ(p.bRtf, bRtf) << "cut at " << cut;
        if (!bRtf) {
            EXPECT_TRUE(p.text.empty());
            continue;
        }
        ASSERT_EQ(p.text, refBody.strText) << "cut at " << cut;
        ASSERT_EQ(p.bHtml, refBody.bHtml) << "cut at " << cut;
    }
    std::vector<std::size_t> bytes;
    for (std::size_t i = 1; i < rtf.size(); ++i) bytes.push_back(i);
    const Pieces p = ReadInPieces(rtf, bytes);
    if (bRtf) {
        EXPECT_EQ(p.text, refBody.strText) << "byte by byte";
        EXPECT_EQ(p.bHtml, refBody.bHtml) << "byte by byte";
    }
}

// Documents with every construct whose reading looks ahead or at the end of the input.
const std::vector<std::string>& Documents() {
    static const std::vector<std::string> docs = {
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}"
        "{\\*\\htmltag19 <html><body>}\\htmlrtf {\\b bold}\\htmlrtf0 Caf\\'e9 {\\*\\htmltag84 </body></html>}}",
        "{\\rtf1\\ansi\\fromtext \\deff0{\\fonttbl{\\f0 Arial;}}one\\par two\\par}",
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 First\\par Second\\line third\\tab x\\par}",
        "{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue0;}{\\info{\\title T}}a{\\v hidden}b{\\*\\generator W;}c}",
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Cyr;}}\\uc1\\u8364?\\f1 \\'cf\\f0 \\'e9}",
        "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset128 MS;}}\\f0 \\'82\\'a0\\'82\\'a2 x}",
        "{\\rtf1\\ansi\\trowd a\\cell b\\cell\\row c}",
        "{\\rtf1\\ansi Hello\\par wor",
        "{\\rtf1\\ansi ab\\'4",
        "{\\rtf1\\ansi ab\\'",
        "{\\rtf1\\ansi ab\\'4x\\'zz\\'",
        "{\\rtf1 a\\bin4 {}}\\b b}",
        "{\\rtf1 a\\bin4{}}\\b b}",
        "{\\rtf1 a\\bin-4 b\\bin0 c\\bin d\\bin99 short}",
        "{\\rtf1 a\\bin",
        "{\\rtf1 x\\b-1 y\\i- z\\ul-q\\par-\\par-",
        "{\\rtf1 x\\uc2\\u-4064 ab c\\u55357\\u56832??d\\u0 e}",
        "{\\rtf1 x\\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq5 y\\abcdefghijklmnopqrstuvwxyzabcdefg z}",
        "{\\rtf1 x\\par99999999999999999999 y\\uc99999999999 \\u65 q}",
        "{\\rtf1 \\{\\}\\\\\\~\\_\\-\\:\\\r\n\\\tq\\*\\unknown ignored}after}",
        "{\\rtf1 {\\*\\htmltag1 t}\\fromhtml1{\\*\\htmltag2 <b>}\\htmlrtf x\\htmlrtf0 y\\par}",
        "  \r\n\t{\\rtf1 lead\\par}",
        "{\\rtf1 a}\0\0\0",
        std::string("{\\rtf1 a\\par\0\0", 14),
        std::string("{\\rtf1 a\\'4\0\0", 13),
        std::string("{\\rtf1 a\\bin5\0\0", 15),
        "{\\rtf1 a}trailing text after the end",
        "{\\rtf1 deep{{{{{{{{{{{{{{{{x}}}}}}}}}}}}}}}}} tail}",
        "{\\rtf",
        "{\\rt",
        "  {\\rtx1 not rtf}",
        "plain text, no RTF",
        "",
    };
    return docs;
}

TEST(RtfPieces, EveryCutOfEveryDocumentReadsAsTheWhole) {
    for (const std::string& doc : Documents()) ExpectSameEverywhere(doc);
}

// Random documents of the constructs above, and damaged copies of the documents (bytes
// changed, cut, doubled): the reader equals the reference on all of them.
TEST(RtfPieces, RandomAndDamagedDocumentsReadAsTheWhole) {
    static const std::string kTokens[] = {
        "{", "}", "\\par ", "\\par", "\\line", "\\tab ", "\\'e9", "\\'4", "\\'", "\\u8364?", "\\u-10",
        "\\uc0 ", "\\uc2", "\\bin3 ", "\\bin2", "\\bin", "-", "5", " ", "\\f1 ", "\\f0", "\\fonttbl",
        "{\\fonttbl{\\f1\\fcharset204 C;}}", "\\*", "\\htmltag3 ", "\\fromhtml1", "\\fromtext", "\\htmlrtf",
        "\\htmlrtf0", "\\v", "\\v0", "\\plain", "\\b", "\\b0", "word", "\\\\", "\\{", "\\}", "\\~", "\r\n",
        "\t", std::string("\0", 1), "\\abcdefghijklmnopqrstuvwxyzabcdefghij", "\\emdash ", "\\cell",
        "\\row", "\\colortbl", "\\ansicpg1251", "\xcf\xe9",
    };
    std::mt19937 rng(20261217);
    std::vector<std::string> inputs;
    for (int n = 0; n < 150; ++n) {
        std::string doc = "{\\rtf1 ";
        const int nTokens = 1 + static_cast<int>(rng() % 30);
        for (int t = 0; t < nTokens; ++t) doc += kTokens[rng() % std::size(kTokens)];
        if (rng() % 2) doc += "}";
        inputs.push_back(doc);
    }
    for (const std::string& doc : Documents()) {
        if (doc.empty()) continue;
        for (int n = 0; n < 6; ++n) {
            std::string d = doc;
            const int nFlips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < nFlips; ++f) d[rng() % d.size()] ^= static_cast<char>(1 + rng() % 255);
            if (rng() % 3 == 0) d.resize(rng() % (d.size() + 1));
            if (rng() % 5 == 0) d += d;
            inputs.push_back(d);
        }
    }
    for (const std::string& doc : inputs) {
        ExpectSameEverywhere(doc);
        if (HasFatalFailure()) return;
    }
}

// Large bodies: runs of text longer than the reader decodes at once (in code pages of one
// byte a character and of two), and bodies whose text passes the output cap, cut where the
// whole stops. Read in pieces, the text equals the whole's and comes in pieces of about
// what each piece of input makes, never held whole; the whole forms equal the reference.
TEST(RtfPieces, LargeBodiesReadInPiecesAsTheWhole) {
    auto repeat = [](std::string head, std::string_view unit, std::size_t n, std::string_view tail) {
        head.reserve(head.size() + unit.size() * n + tail.size());
        for (std::size_t i = 0; i < n; ++i) head += unit;
        return head += tail;
    };
    const std::string run(99000, 'a');  // a run ends past the cap only after half of it is decoded
    struct Case {
        const char* name;
        std::string rtf;
        bool bCapped;
        bool bInPieces;
    };
    const Case kCases[] = {
        {"long runs", repeat("{\\rtf1\\ansi ", run + "\\'e9" + run + "\\par ", 20, "}"), false, true},
        {"long runs of two-byte text", repeat("{\\rtf1\\ansi\\ansicpg932 ", run + "\\'82\\'a0\\par ", 3, "}"), false,
         false},
        {"paragraphs past the cap", repeat("{\\rtf1\\ansi ", "\\par", ref::kMaxOutputChars / 2 + 10, " end}"), true, true},
        {"runs past the cap", repeat("{\\rtf1\\ansi ", run + "\\b x\\b0 ", ref::kMaxOutputChars / run.size() + 3, "}"), true,
         true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ref::RtfBody refBody = ref::ReadRtfBody(c.rtf, kCodePage);
        EXPECT_EQ(refBody.strText.size() > qv::rtf::kMaxOutputChars, c.bCapped);
        EXPECT_TRUE(qv::rtf::ReadRtfBody(c.rtf, kCodePage).strText == refBody.strText);
        EXPECT_TRUE(qv::rtf::ReadRtf(c.rtf, kCodePage).strContent == ref::ReadRtf(c.rtf, kCodePage).strContent);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 65533; at < c.rtf.size(); at += 65533) cuts.push_back(at);
        const Pieces p = ReadInPieces(c.rtf, cuts);
        EXPECT_TRUE(p.bRtf);
        EXPECT_TRUE(p.text == refBody.strText) << p.text.size() << " and " << refBody.strText.size();
        if (c.bInPieces) {
            EXPECT_LE(p.nLongestPiece, 140000u);
        }
    }
}

}  // namespace
