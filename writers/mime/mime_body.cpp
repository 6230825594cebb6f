#include "writers/mime/mime_body.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/local_time.h"
#include "writers/mime/mime_chars.h"
#include "writers/mime/mime_codes.h"

// ---------------------------------------------------------------- content

bool CMimeBody::AllocateContent(std::size_t nSize) {
    FreeContent();
    if (nSize == SIZE_MAX)
        return false;
    m_pContent.reset(new (std::nothrow) char[nSize + 1]);
    if (!m_pContent)
        return false;
    m_pContent[nSize] = '\0';
    m_nContentSize = nSize;
    return true;
}

void CMimeBody::FreeContent() {
    m_pContent.reset();
    m_nContentSize = 0;
    m_fnSource = nullptr;
    m_nSourceSize = 0;
}

void CMimeBody::SetContentSource(std::size_t nSize, ContentSource fnSource) {
    FreeContent();
    m_fnSource = std::move(fnSource);
    m_nSourceSize = m_fnSource ? nSize : 0;
}

std::int64_t CMimeBody::SetContentText(std::string_view text) {
    if (!AllocateContent(text.size()))
        return -1;
    if (!text.empty())
        std::memcpy(m_pContent.get(), text.data(), text.size());
    return static_cast<std::int64_t>(text.size());
}

bool CMimeBody::SetContentData(std::string_view name, const void* pData, std::size_t nSize) {
    bool bStored = true;
    if (nSize >= kMaxContentData) {
        FreeContent();
        bStored = false;
    } else if (nSize == 0) {
        FreeContent();
    } else {
        if (!pData || !AllocateContent(nSize))
            return false;
        std::memcpy(m_pContent.get(), pData, nSize);
    }
    const std::size_t nSlash = name.rfind('\\');
    SetAttachmentName(nSlash == std::string_view::npos ? name : name.substr(nSlash + 1));
    return bStored;
}

// ---------------------------------------------------------------- parts

CMimeBody* CMimeBody::AddPart(std::string_view mediaType, const CMimeBody* pBefore) {
    std::unique_ptr<CMimeBody> part = CreateBodyPart(mediaType);
    CMimeBody* p = part.get();
    auto it = m_parts.end();
    if (pBefore)
        it = std::find_if(m_parts.begin(), m_parts.end(), [&](const auto& q) { return q.get() == pBefore; });
    m_parts.insert(it, std::move(part));
    return p;
}

void CMimeBody::ErasePart(const CMimeBody* pPart) {
    auto it = std::find_if(m_parts.begin(), m_parts.end(), [&](const auto& q) { return q.get() == pPart; });
    if (it != m_parts.end())
        m_parts.erase(it);
}

void CMimeBody::DeleteAllParts() {
    for (auto& p : m_parts)
        p.reset();
    m_parts.clear();
}

void CMimeBody::Clear() {
    DeleteAllParts();
    FreeContent();
    CMimeHeader::Clear();
}

// ---------------------------------------------------------------- output

std::string CMimeBody::TransferEncodingName() const {
    const std::string* p = GetTransferEncoding();
    if (!p)
        return {};
    std::string_view v = *p;
    v = v.substr(0, v.find(';'));
    while (!v.empty() && IsSpaceChar(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && IsSpaceChar(v.back()))
        v.remove_suffix(1);
    return std::string(v);
}

std::size_t CMimeBody::GetLength() const {
    try {
        if (m_fnSource && m_parts.empty())
            return CMimeHeader::GetLength() + SourcedEncodedBound();
        std::size_t n = CMimeHeader::GetLength();
        auto codec = CreateTransferCodec(TransferEncodingName());
        codec->SetInput(m_pContent.get(), m_nContentSize, true);
        n += codec->GetEncodedLength();
        if (m_parts.empty())
            return n;
        const std::size_t nBoundary = GetBoundary().size();
        for (const auto& part : m_parts)
            n += nBoundary + 6 + part->GetLength();
        return n + nBoundary + 8;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::size_t CMimeBody::Serialize(char* pBuffer, std::size_t nSize) const {
    if (!pBuffer)
        return 0;
    try {
        if (m_fnSource && m_parts.empty()) {
            // Measured before it is read: what the source brings is written when it fits.
            std::string text;
            AppendSourced(text, nullptr);
            if (text.size() > nSize)
                return 0;
            std::memcpy(pBuffer, text.data(), text.size());
            return text.size();
        }
        std::size_t n = CMimeHeader::Serialize(pBuffer, nSize);
        if (n == 0)
            return 0;
        auto codec = CreateTransferCodec(TransferEncodingName());
        codec->SetInput(m_pContent.get(), m_nContentSize, true);
        n += codec->Encode(pBuffer + n, nSize - n);
        if (m_parts.empty())
            return n;
        const std::string boundary = GetBoundary();
        if (boundary.empty())
            return 0;  // parts cannot be delimited: refuse rather than write a broken message
        const std::string delimiter = "\r\n--" + boundary + "\r\n";
        bool bFirst = true;
        for (const auto& part : m_parts) {
            if (nSize - n < delimiter.size())
                break;
            // The line break before a delimiter belongs to the delimiter, so the
            // empty line that ends the header serves the first one.
            if (bFirst && n >= 2 && pBuffer[n - 2] == '\r' && pBuffer[n - 1] == '\n')
                n -= 2;
            bFirst = false;
            std::memcpy(pBuffer + n, delimiter.data(), delimiter.size());
            n += delimiter.size();
            n += part->Serialize(pBuffer + n, nSize - n);
        }
        const std::string closing = "\r\n--" + boundary + "--\r\n";
        if (nSize - n >= closing.size()) {
            std::memcpy(pBuffer + n, closing.data(), closing.size());
            n += closing.size();
        }
        return n;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

namespace {

// Raised while WriteTo runs when the write cannot go on: a piece refused, or a return to
// text already handed on.
struct DrainStopped {};

}  // namespace

bool CMimeBody::AppendTo(std::string& out) const {
    const std::size_t at = out.size();
    try {
        if (AppendAt(out, nullptr))
            return true;
    } catch (const std::bad_alloc&) {
    }
    out.resize(at);
    return false;
}

bool CMimeBody::WriteTo(const PieceWriter& fnWrite, std::size_t cbPiece, std::size_t cbReserve) const {
    Drain drain{&fnWrite, std::max<std::size_t>(cbPiece, 1)};
    try {
        std::string out;
        out.reserve(std::min(cbReserve, drain.cbPiece + 64 * 78));
        if (!AppendAt(out, &drain))
            return false;
        if (drain.cbHanded == 0 && out.empty())
            return false;
        return out.empty() || fnWrite(out);
    } catch (const std::bad_alloc&) {
    } catch (const DrainStopped&) {
    }
    return false;
}

namespace {

// The codec a body's content takes, as the registry gives it for the body's transfer
// encoding: a source's pieces are encoded by the same rules.
enum class SourcedCodec { Base64, QuotedPrintable, Identity };

SourcedCodec SourcedCodecOf(std::string_view name) {
    const std::unique_ptr<CMimeCodeBase> codec = CreateTransferCodec(name);
    if (dynamic_cast<const CMimeCodeBase64*>(codec.get())) return SourcedCodec::Base64;
    if (dynamic_cast<const CMimeCodeQP*>(codec.get())) return SourcedCodec::QuotedPrintable;
    return SourcedCodec::Identity;
}

}  // namespace

std::size_t CMimeBody::SourcedEncodedBound() const {
    const SourcedCodec codec = SourcedCodecOf(TransferEncodingName());
    if (codec == SourcedCodec::Base64) return CMimeCodeBase64::EncodedLength(m_nSourceSize, true);
    if (codec == SourcedCodec::Identity) return m_nSourceSize;
    // At most three characters a byte, and a soft break ("=" CR LF) every 73 of them.
    if (m_nSourceSize > SIZE_MAX / 4) return SIZE_MAX;
    const std::size_t n = m_nSourceSize * 3;
    return n + (n / 73 + 1) * 3;
}

bool CMimeBody::AppendSourced(std::string& out, Drain* pDrain) const {
    // Positions count from the start of the text, what was handed on included.
    const auto pos = [&] { return (pDrain ? pDrain->cbHanded : 0) + out.size(); };
    const std::uint64_t at = pos();
    CMimeHeader::AppendHeaderTo(out);
    // The expected size may be wrong (it is what the data declares): a reserve that fails
    // leaves the output to grow as it goes. Written in pieces, the output stays one piece.
    try {
        const std::size_t cbEncoded = SourcedEncodedBound();
        out.reserve(out.size() + (pDrain ? std::min(cbEncoded, pDrain->cbPiece + 64 * 78) : cbEncoded));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // What was made is handed on once it reaches a piece.
    auto drain = [&] {
        if (pDrain && out.size() >= pDrain->cbPiece) {
            if (!(*pDrain->pWrite)(out))
                throw DrainStopped{};
            pDrain->cbHanded += out.size();
            out.clear();
        }
    };
    std::size_t nDelivered = 0;
    const SourcedCodec codec = SourcedCodecOf(TransferEncodingName());
    bool bHad = false;
    if (codec == SourcedCodec::Base64) {
        // Pieces are encoded in whole lines (57 bytes each give one 76-character line); the
        // bytes of a line cut by a piece's end wait for the next, so the lines come out as
        // they would from the whole content encoded at once.
        constexpr std::size_t kLineBytes = 57;
        constexpr std::size_t kLines = 64;
        char carry[kLineBytes];
        std::size_t nCarry = 0;
        char buffer[kLines * 78];
        auto encode = [&](std::string_view in) {
            while (!in.empty()) {
                const std::size_t n = std::min(in.size(), kLines * kLineBytes);
                MimeSink sink{buffer, sizeof buffer, 0};
                CMimeCodeBase64::EncodeTo(in.substr(0, n), sink, true);
                out.append(buffer, sink.nWritten);
                in.remove_prefix(n);
                drain();
            }
        };
        bHad = m_fnSource([&](const char* p, std::size_t cb) {
            nDelivered += cb;
            std::string_view in(p, cb);
            if (nCarry) {
                const std::size_t nTake = std::min(kLineBytes - nCarry, in.size());
                std::memcpy(carry + nCarry, in.data(), nTake);
                nCarry += nTake;
                in.remove_prefix(nTake);
                if (nCarry < kLineBytes) return true;
                encode(std::string_view(carry, kLineBytes));
                nCarry = 0;
            }
            const std::size_t nWhole = in.size() / kLineBytes * kLineBytes;
            encode(in.substr(0, nWhole));
            nCarry = in.size() - nWhole;
            if (nCarry) std::memcpy(carry, in.data() + nWhole, nCarry);
            return true;
        });
        if (nCarry) encode(std::string_view(carry, nCarry));
    } else if (codec == SourcedCodec::QuotedPrintable) {
        // The bytes the encoder cannot tell of yet (at most two) wait in front of the next
        // piece: they are joined with its first bytes, and the rest of it is encoded where
        // it lies, not copied behind them.
        MimeQpEncoder encoder;
        std::string pending;
        MimeSink sink = MimeSink::Appender(out);
        bHad = m_fnSource([&](const char* p, std::size_t cb) {
            nDelivered += cb;
            std::string_view in(p, cb);
            if (!pending.empty()) {
                const std::size_t nHeld = pending.size();
                pending.append(in.substr(0, 2));
                const std::size_t nUsed = encoder.Encode(pending, false, sink);
                if (nUsed < nHeld) {
                    pending.erase(0, nUsed);  // the piece was too short to settle them
                    drain();
                    return true;
                }
                in.remove_prefix(nUsed - nHeld);
                pending.clear();
            }
            in.remove_prefix(encoder.Encode(in, false, sink));
            pending.assign(in);
            drain();
            return true;
        });
        encoder.Encode(pending, true, sink);
        drain();
    } else {
        // 7bit, 8bit, binary: the content as it is.
        bHad = m_fnSource([&](const char* p, std::size_t cb) {
            nDelivered += cb;
            out.append(p, cb);
            drain();
            return true;
        });
    }
    if (!bHad || nDelivered == 0) {
        // The part is left bare: back to where it began, unless that was handed on.
        if (pDrain && at < pDrain->cbHanded)
            throw DrainStopped{};
        out.resize(static_cast<std::size_t>(at - (pDrain ? pDrain->cbHanded : 0)));
        out += "\r\n";
    }
    return true;
}

bool CMimeBody::AppendAt(std::string& out, Drain* pDrain) const {
    // A field that cannot be rendered (no memory) raises bad_alloc, which AppendTo catches.
    if (m_fnSource && m_parts.empty())
        return AppendSourced(out, pDrain);
    // Text is handed on only inside a source's content: the text of this body written
    // before its first part, and a part that fails, lie in out whole. Positions count from
    // the start of the text.
    const auto pos = [&] { return (pDrain ? pDrain->cbHanded : 0) + out.size(); };
    const std::uint64_t at = pos();
    CMimeHeader::AppendHeaderTo(out);
    auto codec = CreateTransferCodec(TransferEncodingName());
    codec->SetInput(m_pContent.get(), m_nContentSize, true);
    codec->EncodeAppend(out);
    if (m_parts.empty())
        return true;
    const std::string boundary = GetBoundary();
    if (boundary.empty())
        return false;
    const std::string delimiter = "\r\n--" + boundary + "\r\n";
    bool bFirst = true;
    for (const auto& part : m_parts) {
        // The empty line that ends the header serves the first delimiter (see Serialize).
        if (bFirst && pos() - at >= 2 && out.ends_with("\r\n"))
            out.resize(out.size() - 2);
        bFirst = false;
        out += delimiter;
        const std::uint64_t before = pos();
        if (!part->AppendAt(out, pDrain)) {
            // Serialize likewise adds nothing for a part that fails.
            if (pDrain && before < pDrain->cbHanded)
                throw DrainStopped{};
            out.resize(static_cast<std::size_t>(before - (pDrain ? pDrain->cbHanded : 0)));
        }
    }
    out += "\r\n--" + boundary + "--\r\n";
    return true;
}

// ---------------------------------------------------------------- parsing

std::size_t CMimeBody::Parse(const char* pText, std::size_t nSize) {
    try {
        return ParseAt(pText, nSize, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

std::size_t CMimeBody::ParseAt(const char* pText, std::size_t nSize, int nDepth) {
    if (!pText)
        return 0;
    const std::size_t nHeader = CMimeHeader::Parse(pText, nSize);
    if (nHeader == 0)
        return 0;
    FreeContent();
    const std::string_view t(pText, nSize);
    const std::string boundary = GetBoundary();
    // Deeper levels are kept as undivided content: nesting is bounded, nothing is lost.
    const bool bMultipart = GetMediaTypeIndex() == MEDIA_MULTIPART && !boundary.empty() &&
                            nDepth < kMaxParseDepth;
    const std::string delimiter = "\r\n--" + boundary;

    std::size_t nContentEnd = nSize;
    std::size_t nDelim = std::string_view::npos;
    if (bMultipart) {
        nDelim = t.find(delimiter, nHeader >= 2 ? nHeader - 2 : 0);
        if (nDelim != std::string_view::npos)
            nContentEnd = std::max(nHeader, nDelim + 2);
    }
    if (nContentEnd > nHeader) {
        auto codec = CreateTransferCodec(TransferEncodingName());
        codec->SetInput(pText + nHeader, nContentEnd - nHeader, false);
        const std::size_t nBound = codec->GetDecodedLength();
        if (!AllocateContent(nBound))
            return 0;
        m_nContentSize = codec->Decode(m_pContent.get(), nBound);
        m_pContent[m_nContentSize] = '\0';
    }
    if (!bMultipart || nDelim == std::string_view::npos)
        return nSize;

    std::size_t p = nDelim;
    for (;;) {
        const std::size_t q = p + delimiter.size();
        if (t.compare(q, 2, "--") == 0) {
            const std::size_t e = t.find("\r\n", q + 2);
            return e == std::string_view::npos ? nSize : e + 2;
        }
        const std::size_t nLineEnd = t.find("\r\n", q);
        if (nLineEnd == std::string_view::npos)
            return nSize;
        const std::size_t nPartStart = nLineEnd + 2;
        const std::size_t nNext = t.find(delimiter, nPartStart);
        const std::size_t nPartEnd = nNext == std::string_view::npos ? nSize : nNext;
        CMimeHeader probe;
        probe.Parse(pText + nPartStart, nPartEnd - nPartStart);
        CMimeBody* part = AddPart(probe.GetMainType());
        part->ParseAt(pText + nPartStart, nPartEnd - nPartStart, nDepth + 1);
        if (nNext == std::string_view::npos)
            return nSize;
        p = nNext;
    }
}

// ---------------------------------------------------------------- message

void CMimeMessage::SetFrom(std::string_view value, std::string_view charset) {
    SetFieldValue("From", value, charset);
}
void CMimeMessage::SetTo(std::string_view value, std::string_view charset) {
    SetFieldValue("To", value, charset);
}
void CMimeMessage::SetCc(std::string_view value, std::string_view charset) {
    SetFieldValue("CC", value, charset);
}
void CMimeMessage::SetBcc(std::string_view value, std::string_view charset) {
    SetFieldValue("BCC", value, charset);
}
void CMimeMessage::SetSubject(std::string_view value, std::string_view charset) {
    SetFieldValue("Subject", value, charset);
}

bool CMimeMessage::SetDate(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
                           int nIsDst) {
    std::tm t{};
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMinute;
    t.tm_sec = nSecond;
    t.tm_isdst = nIsDst < 0 ? -1 : (nIsDst > 0 ? 1 : 0);
    std::time_t nSeconds = std::mktime(&t);
    // A flag that does not fit the clock time (no daylight saving then) moves it by the
    // saving's length: let the library choose instead.
    if (nIsDst >= 0 && nSeconds >= 0 && (t.tm_hour != nHour || t.tm_min != nMinute)) {
        t = std::tm{};
        t.tm_year = nYear - 1900;
        t.tm_mon = nMonth - 1;
        t.tm_mday = nDay;
        t.tm_hour = nHour;
        t.tm_min = nMinute;
        t.tm_sec = nSecond;
        t.tm_isdst = -1;
        nSeconds = std::mktime(&t);
    }
    return SetDateAt(nSeconds);
}

bool CMimeMessage::SetDateAt(std::int64_t nUnixSeconds) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (nUnixSeconds < 0)
        return false;
    const std::optional<std::tm> tm = qv::UnixSecondsToLocalTm(nUnixSeconds);
    if (!tm || tm->tm_wday < 0 || tm->tm_wday > 6 || tm->tm_mon < 0 || tm->tm_mon > 11)
        return false;
    const std::tm& local = *tm;
    // The zone's offset in force at that instant, daylight saving included.
    const long nOffsetMinutes = local.tm_gmtoff / 60;
    const long nAbs = nOffsetMinutes < 0 ? -nOffsetMinutes : nOffsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday],
                  local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                  local.tm_min, local.tm_sec, nOffsetMinutes < 0 ? '-' : '+', nAbs / 60, nAbs % 60);
    SetFieldValue("Date", text);
    return true;
}
