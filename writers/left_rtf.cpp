#include "writers/left_rtf.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file.h"
#include "reader/PstClass.h"

namespace qv::wr {
namespace {

// The value's bytes (at most cb) to the decoder block by block, its text to fnPiece; true
// when fnPiece took every piece and, unless bUntilText stopped the walk at the first text,
// the blocks brought cb bytes. bUntilText: stops once text came.
bool Walk(PstClass& e, std::uint64_t bid, std::uint64_t cb, RtfDecoder& decoder, bool bUntilText,
          const std::function<bool(std::string_view)>& fnPiece) {
    std::string out;
    std::uint64_t at = 0;
    bool bTaken = true;
    try {
        e.StreamValueData(bid, [&](const std::uint8_t* p, std::size_t n) {
            const auto nTake = static_cast<std::size_t>(std::min<std::uint64_t>(n, cb - at));
            at += nTake;
            out.clear();
            decoder.Add(p, nTake, out);
            if (!out.empty() && !fnPiece(out)) bTaken = false;
            return bTaken && nTake == n && !(bUntilText && decoder.TextSize() > 0);
        });
    } catch (const FileError&) {
        return false;
    }
    if (!bTaken) return false;
    if (bUntilText && decoder.TextSize() > 0) return true;
    if (at != cb) return false;
    out.clear();
    decoder.Finish(out);
    return out.empty() || fnPiece(out);
}

}  // namespace

LeftRtfLook LookAtLeftRtf(PstClass& e, std::uint64_t bid, std::uint64_t cb) {
    LeftRtfLook look;
    std::vector<std::uint8_t> header;
    try {
        e.StreamValueData(bid, [&](const std::uint8_t* p, std::size_t n) {
            const std::size_t nTake = std::min<std::size_t>(n, RtfDecoder::kHeaderBytes - header.size());
            header.insert(header.end(), p, p + nTake);
            return header.size() < RtfDecoder::kHeaderBytes;
        });
    } catch (const FileError&) {
        return look;
    }
    // A value is left only when it is large: its header is there unless the read failed.
    if (header.size() < RtfDecoder::kHeaderBytes || cb < RtfDecoder::kHeaderBytes) return look;
    const std::optional<RtfDecoder::Plan> plan = RtfDecoder::PlanOf(header.data(), header.size(), cb);
    if (!plan) {
        look.kind = LeftRtfLook::Kind::NoText;
        return look;
    }
    // A stream that gives no byte makes an empty part, not a bare one: the held copy's.
    RtfDecoder decoder(*plan);
    if (!Walk(e, bid, cb, decoder, true, [](std::string_view) { return true; }) || decoder.TextSize() == 0)
        return look;
    look.kind = LeftRtfLook::Kind::Source;
    look.plan = *plan;
    return look;
}

std::function<bool(const std::function<bool(const char*, std::size_t)>&)> LeftRtfSource(PstClass& e,
                                                                                         std::uint64_t bid,
                                                                                         std::uint64_t cb,
                                                                                         const RtfDecoder::Plan& plan) {
    return [&e, bid, cb, plan](const std::function<bool(const char*, std::size_t)>& fnPiece) {
        RtfDecoder decoder(plan);
        return Walk(e, bid, cb, decoder, false, [&](std::string_view s) { return fnPiece(s.data(), s.size()); });
    };
}

}  // namespace qv::wr
