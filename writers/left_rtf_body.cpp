/*
 * Turns a compressed RTF left in the file into UTF-8 body text, piece by piece. LeftRtfSource
 * decompresses the blocks, an rtf::RtfBodyReader reads the RTF into UTF-16 pieces, and WalkBody
 * converts each piece to UTF-8 for a callback. ScanLeftRtfBody walks once to count the UTF-8 bytes
 * and choose a transfer encoding. LeftRtfBodySource returns a closure that repeats the same walk
 * when the part is written, so both passes see the same text.
 */
#include "writers/left_rtf_body.h"

#include <string>

#include "items/rtf/rtf_reader.h"
#include "platform/text.h"
#include "writers/eml_text.h"
#include "writers/left_rtf.h"

namespace qv::wr {
namespace {

// What one walk found: bWhole when the blocks read whole and fnPiece took every piece; bRtf and
// bHtml as the reader reports them after Finish.
struct Walked {
    bool bWhole = false;
    bool bRtf = false;
    bool bHtml = false;
};

// The value's RTF text, read as RTF, to fnPiece as UTF-8 in pieces of about a block's
// text. A surrogate pair cut between two pieces of the reader's text waits for its second
// half, so the UTF-8 is that of the whole text.
Walked WalkBody(PstClass& e, std::uint64_t bid, std::uint64_t cb, const RtfDecoder::Plan& plan,
                unsigned codePage, const std::function<bool(std::string_view)>& fnPiece) {
    std::string utf8;
    char16_t high = 0;
    bool bTaken = true;
    auto give = [&](std::u16string_view s) {
        if (!bTaken) return;
        utf8.clear();
        // A held high surrogate joins this piece's first unit when that is a low surrogate;
        // otherwise it goes out alone. Example: a piece ending in 0xD83D and the next starting
        // with 0xDE00 give one four-byte UTF-8 character.
        if (high) {
            const char16_t pair[2] = {high, s.front()};
            high = 0;
            if (s.front() >= 0xDC00 && s.front() <= 0xDFFF) {
                text::AppendUtf8(utf8, std::u16string_view(pair, 2));
                s.remove_prefix(1);
            } else {
                text::AppendUtf8(utf8, std::u16string_view(pair, 1));
            }
        }
        // A piece ending in a high surrogate keeps it back until the next piece shows whether its
        // partner follows.
        if (!s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) {
            high = s.back();
            s.remove_suffix(1);
        }
        text::AppendUtf8(utf8, s);
        if (!utf8.empty() && !fnPiece(utf8)) bTaken = false;
    };
    rtf::RtfBodyReader reader(codePage, [&](std::u16string_view s) {
        if (!s.empty()) give(s);
    });
    Walked result;
    // Answering bTaken stops the decompression once fnPiece has refused a piece.
    const bool bRead = LeftRtfSource(e, bid, cb, plan)([&](const char* p, std::size_t n) {
        reader.Add(std::string_view(p, n));
        return bTaken;
    });
    if (!bRead || !bTaken) return result;
    reader.Finish();
    // A high surrogate still held after the reader's last text has no partner and is written
    // alone.
    if (bTaken && high) {
        utf8.clear();
        text::AppendUtf8(utf8, std::u16string_view(&high, 1));
        if (!fnPiece(utf8)) bTaken = false;
    }
    result.bWhole = bTaken;
    result.bRtf = reader.IsRtf();
    result.bHtml = reader.Html();
    return result;
}

}  // namespace

std::optional<LeftRtfBodyText> ScanLeftRtfBody(PstClass& e, std::uint64_t bid, std::uint64_t cb,
                                               const RtfDecoder::Plan& plan, unsigned codePage) {
    LeftRtfBodyText result;
    eml::TextEncodingScan scan;
    const Walked walked = WalkBody(e, bid, cb, plan, codePage, [&](std::string_view s) {
        scan.Add(s);
        result.cbUtf8 += s.size();
        return true;
    });
    // cbUtf8 may still be 0 here, for RTF that gives no text.
    if (!walked.bWhole || !walked.bRtf) return std::nullopt;
    result.bHtml = walked.bHtml;
    result.pszEncoding = scan.Result();
    return result;
}

std::function<bool(const std::function<bool(const char*, std::size_t)>&)> LeftRtfBodySource(
    PstClass& e, std::uint64_t bid, std::uint64_t cb, const RtfDecoder::Plan& plan, unsigned codePage) {
    // The closure copies bid, cb, plan and codePage but holds e by reference, so the PstClass must
    // outlive the part's writing; each call walks the blocks anew.
    return [&e, bid, cb, plan, codePage](const std::function<bool(const char*, std::size_t)>& fnPiece) {
        return WalkBody(e, bid, cb, plan, codePage, [&](std::string_view s) { return fnPiece(s.data(), s.size()); })
            .bWhole;
    };
}

}  // namespace qv::wr
