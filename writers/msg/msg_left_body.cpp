#include "writers/msg/msg_left_body.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/body_units.h"

namespace qv::msg {
namespace {

using Out = std::function<bool(std::string_view)>;

constexpr std::uint64_t kMinSource = 4096;  // smaller streams go to the mini stream, held

// The stream's bytes of a body given in pieces, as the held copy makes them: HTML's bytes
// as they are, a text's UTF-16LE units as BodyUnits gives them.
class StreamText {
public:
    explicit StreamText(LeftBodyForm form)
        : m_bBytes(form.kind == LeftBodyForm::Kind::Bytes),
          m_units({form.kind == LeftBodyForm::Kind::Utf16Text, form.codePage}) {}
    bool Ended() const { return m_bBytes ? m_bBytesEnded : m_units.Ended(); }

    // Hands the piece's share of the stream to fnOut; false when it refuses it.
    bool Add(const std::uint8_t* p, std::size_t n, const Out& fnOut) {
        if (!m_bBytes) return m_units.Add(p, n, fnOut);
        if (m_bBytesEnded || n == 0) return true;
        const auto* pEnd = std::find(p, p + n, std::uint8_t{0});
        m_bBytesEnded = pEnd != p + n;
        return pEnd == p || fnOut(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(pEnd - p)));
    }

    // After the last piece: what waits of a unit or a character.
    bool Finish(const Out& fnOut) {
        m_bBytesEnded = true;
        return m_bBytes || m_units.Finish(fnOut);
    }

private:
    bool m_bBytes;
    bool m_bBytesEnded = false;
    wr::BodyUnits m_units;
};

// The body's stream to fnOut, read from its blocks as the held copy reads them (at most cb
// bytes). bReadAll: every block is read even past the text's end, so that the result says
// whether the held copy would be whole. True when the blocks brought cb bytes (or, unless
// bReadAll, the text ended before a shortfall) and fnOut took every piece.
bool Walk(PstClass& e, std::uint64_t bid, std::uint64_t cb, LeftBodyForm form, bool bReadAll, const Out& fnOut) {
    StreamText text(form);
    std::uint64_t at = 0;
    bool bTaken = true;
    try {
        e.StreamValueData(bid, [&](const std::uint8_t* p, std::size_t n) {
            const auto nTake = static_cast<std::size_t>(std::min<std::uint64_t>(n, cb - at));
            at += nTake;
            if (!text.Add(p, nTake, fnOut)) {
                bTaken = false;
                return false;
            }
            return nTake == n && (bReadAll || !text.Ended());
        });
    } catch (const FileError&) {
        return false;
    }
    if (!bTaken) return false;
    if (at != cb && (bReadAll || !text.Ended())) return false;
    return text.Finish(fnOut);
}

}  // namespace

std::optional<CfbSource> LeftBodyStream(PstClass& e, std::uint64_t bid, std::uint64_t cb, LeftBodyForm form) {
    std::uint64_t cbStream = 0;
    const bool bWhole = Walk(e, bid, cb, form, true, [&cbStream](std::string_view s) {
        cbStream += s.size();
        return true;
    });
    if (!bWhole || cbStream < kMinSource) return std::nullopt;
    return CfbSource{cbStream, [&e, bid, cb, form](const Out& fnPiece) { return Walk(e, bid, cb, form, false, fnPiece); }};
}

CfbSource LeftValueStream(PstClass& e, std::uint64_t bid, std::uint64_t cb) {
    return CfbSource{cb, [&e, bid, cb](const Out& fnPiece) {
                         std::uint64_t at = 0;
                         bool bTaken = true;
                         try {
                             e.StreamValueData(bid, [&](const std::uint8_t* p, std::size_t n) {
                                 const auto nTake = static_cast<std::size_t>(std::min<std::uint64_t>(n, cb - at));
                                 at += nTake;
                                 if (nTake && !fnPiece(std::string_view(reinterpret_cast<const char*>(p), nTake)))
                                     bTaken = false;
                                 return bTaken && nTake == n;
                             });
                         } catch (const FileError&) {
                             return false;
                         }
                         return bTaken && at == cb;
                     }};
}

}  // namespace qv::msg
