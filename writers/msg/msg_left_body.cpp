#include "writers/msg/msg_left_body.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "writers/left_body.h"

namespace qv::msg {
namespace {

using Out = std::function<bool(std::string_view)>;

constexpr std::uint64_t kMinSource = 4096;  // smaller streams go to the mini stream, held

// The stream's bytes of a body given in pieces, as the held copy makes them: that copy is
// padded with zero bytes, so a Unicode text's odd last byte is a unit of its own.
class StreamText {
public:
    explicit StreamText(LeftBodyForm form) : m_form(form) {}
    bool Ended() const { return m_bEnded; }

    // Hands the piece's share of the stream to fnOut; false when it refuses it.
    bool Add(const std::uint8_t* p, std::size_t n, const Out& fnOut) {
        if (m_bEnded || n == 0) return true;
        if (m_form.kind != LeftBodyForm::Kind::Utf16Text) {
            const auto* pEnd = std::find(p, p + n, std::uint8_t{0});
            m_bEnded = pEnd != p + n;
            const std::string_view bytes(reinterpret_cast<const char*>(p), static_cast<std::size_t>(pEnd - p));
            if (m_form.kind == LeftBodyForm::Kind::Bytes) return bytes.empty() || fnOut(bytes);
            if (m_form.codePage != text::kCodePageUtf8) return bytes.empty() || fnOut(text::ToUtf16Le(text::Decode(bytes, m_form.codePage)));
            // A character cut by the piece's end waits for the rest of its bytes.
            m_pending.append(bytes);
            std::size_t nUsed = 0;
            const std::u16string units = text::FromUtf8Piece(m_pending, !m_bEnded, &nUsed);
            m_pending.erase(0, nUsed);
            return units.empty() || fnOut(text::ToUtf16Le(units));
        }
        std::size_t i = 0;
        if (m_bOdd) {
            m_bOdd = false;
            i = 1;
            if (m_oddByte == 0 && p[0] == 0) {
                m_bEnded = true;
                return true;
            }
            const char unit[2] = {static_cast<char>(m_oddByte), static_cast<char>(p[0])};
            if (!fnOut(std::string_view(unit, 2))) return false;
        }
        const std::size_t start = i;
        for (; i + 1 < n; i += 2)
            if (p[i] == 0 && p[i + 1] == 0) {
                m_bEnded = true;
                break;
            }
        if (i > start && !fnOut(std::string_view(reinterpret_cast<const char*>(p + start), i - start))) return false;
        if (!m_bEnded && i < n) {
            m_bOdd = true;
            m_oddByte = p[i];
        }
        return true;
    }

    // After the last piece: the bytes of a cut UTF-8 character, or an odd byte left over
    // with the zero the held copy pads it with.
    bool Finish(const Out& fnOut) {
        if (!m_pending.empty()) {
            const std::u16string units = text::FromUtf8(m_pending);
            m_pending.clear();
            m_bEnded = true;
            return units.empty() || fnOut(text::ToUtf16Le(units));
        }
        const bool bUnit = !m_bEnded && m_bOdd && m_oddByte != 0;
        m_bEnded = true;
        m_bOdd = false;
        if (!bUnit) return true;
        const char unit[2] = {static_cast<char>(m_oddByte), 0};
        return fnOut(std::string_view(unit, 2));
    }

private:
    LeftBodyForm m_form;
    bool m_bEnded = false;
    bool m_bOdd = false;
    std::uint8_t m_oddByte = 0;
    std::string m_pending;  // UTF-8 bytes of a character cut between pieces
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
    if (form.kind == LeftBodyForm::Kind::AnsiText && !wr::ConvertsInPieces(form.codePage))
        return std::nullopt;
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
