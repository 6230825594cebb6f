// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Compressed RTF (the PidTagRtfCompressed stream): a 16-byte header, then either the RTF
// text as it is ("MELA") or an LZ77 stream over a 4096-byte ring that starts with a
// fixed RTF preamble ("LZFu"). One decoder serves the whole stream and one given in pieces.
#include "reader/messaging/rtf_decompress.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/byte_reader.h"
#include "reader/PstClass.h"

namespace qv {
namespace {

constexpr std::uint32_t kCompTypeUncompressed = 0x414C454D;  // "MELA"
constexpr std::size_t kRingSize = 4096;

// The ring's preset content; the write position starts right after it (207).
constexpr char kPreset[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0"
    "\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr std::size_t kPresetSize = sizeof(kPreset) - 1;
static_assert(kPresetSize == 207);

// Input handed to the decoder at a time by the whole-stream call.
constexpr std::size_t kWholePiece = 64 * 1024;

}  // namespace

std::optional<RtfDecoder::Plan> RtfDecoder::PlanOf(const std::uint8_t* p, std::size_t cb,
                                                   std::uint64_t cbStream) {
    const ByteReader r(p, std::min<std::uint64_t>(cb, cbStream));
    if (!r.Has(0, kHeaderBytes)) return std::nullopt;
    const std::uint32_t cbComp = *r.U32(0);
    const std::uint32_t cbRaw = *r.U32(4);
    const std::uint32_t compType = *r.U32(8);
    if (cbRaw > PstClass::kMaxRtfRawSize) return std::nullopt;

    Plan plan;
    plan.cbRaw = cbRaw;
    plan.bUncompressed = compType == kCompTypeUncompressed;
    // COMPSIZE counts the bytes after itself; a COMPSIZE larger than the property (or
    // smaller than the header) is not believed: the stream ends where the property does.
    plan.end = cbStream;
    if (cbComp >= kHeaderBytes - 4 && cbComp <= cbStream - 4) plan.end = std::uint64_t{cbComp} + 4;

    // RAWSIZE is only a claim: the text is no larger than twice what the stream can give
    // (a reference of two bytes gives at most 17, a control byte leads eight items), so a
    // short stream claiming 30 MiB costs no 30 MiB. Twice, so that the closing braces of
    // a cut text fit wherever they would have fitted in RAWSIZE.
    const std::uint64_t cbIn = plan.end - kHeaderBytes;
    const std::uint64_t cbMost = plan.bUncompressed ? cbIn : cbIn * 9 + 17;
    plan.cbCap = cbIn >= cbRaw ? cbRaw : static_cast<std::size_t>(std::min<std::uint64_t>(cbRaw, 2 * cbMost));
    return plan;
}

RtfDecoder::RtfDecoder(const Plan& plan) : m_plan(plan) {
    std::memcpy(m_ring.data(), kPreset, kPresetSize);
    m_wpos = kPresetSize;
}

bool RtfDecoder::Put(std::uint8_t c, std::string& out) {
    if (m_n >= m_plan.cbCap) return false;
    m_ring[m_wpos] = c;
    m_wpos = (m_wpos + 1) % kRingSize;
    ++m_n;
    out.push_back(static_cast<char>(c));
    if (m_bEscape) {
        m_bEscape = false;
    } else if (c == '\\') {
        m_bEscape = true;
    } else if (c == '{') {
        ++m_nDepth;
    } else if (c == '}' && m_nDepth > 0) {
        --m_nDepth;
    }
    return true;
}

// One byte of LZ content.
void RtfDecoder::Step(std::uint8_t b, std::string& out) {
    if (m_bit == 8) {
        m_control = b;
        m_bit = 0;
        return;
    }
    if (!(m_control & (1u << m_bit))) {
        ++m_bit;
        if (!Put(b, out)) m_bDone = true;
        return;
    }
    if (!m_bHalf) {
        m_bHalf = true;
        m_half = b;
        return;
    }
    m_bHalf = false;
    ++m_bit;
    const unsigned ref = (static_cast<unsigned>(m_half) << 8) | b;
    const std::size_t off = ref >> 4;
    const std::size_t len = (ref & 0xF) + 2;
    if (off == m_wpos) {  // the end reference
        m_bDone = true;
        m_bComplete = true;
        return;
    }
    // Byte by byte: a reference may overlap what it writes (runs).
    for (std::size_t k = 0; k < len; ++k)
        if (!Put(m_ring[(off + k) % kRingSize], out)) {
            m_bDone = true;
            return;
        }
}

void RtfDecoder::Add(const std::uint8_t* p, std::size_t cb, std::string& out) {
    std::size_t i = 0;
    // The header was read by PlanOf.
    if (m_pos < kHeaderBytes) {
        const auto nSkip = static_cast<std::size_t>(std::min<std::uint64_t>(cb, kHeaderBytes - m_pos));
        i = nSkip;
        m_pos += nSkip;
    }
    if (m_bDone || m_bFinished || i >= cb || m_pos >= m_plan.end) {
        m_pos += cb - i;
        return;
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(cb - i, m_plan.end - m_pos));
    m_pos += cb - i;
    if (m_plan.bUncompressed) {
        for (std::size_t k = 0; k < n && !m_bDone; ++k)
            if (m_n >= m_plan.cbRaw || !Put(p[i + k], out)) m_bDone = true;
        return;
    }
    for (std::size_t k = 0; k < n && !m_bDone; ++k) Step(p[i + k], out);
}

void RtfDecoder::Finish(std::string& out) {
    if (m_bFinished) return;
    m_bFinished = true;
    // Content that ran out (a cut reference or control byte among it) is whole only when
    // it gave RAWSIZE bytes.
    if (!m_bDone || m_plan.bUncompressed) m_bComplete = m_n == m_plan.cbRaw;
    if (m_bComplete) return;
    // A cut stream: close its open groups so that readers take what is there.
    const std::size_t nRoom = m_plan.TextBound() - m_n;
    out.append(std::min(m_nDepth, nRoom), '}');
    m_n += std::min(m_nDepth, nRoom);
}

char* PstClass::DecompressRtf(const std::uint8_t* pStream, std::size_t cbStream, std::size_t* pcbText) {
    if (pcbText) *pcbText = 0;
    const std::optional<RtfDecoder::Plan> plan = RtfDecoder::PlanOf(pStream, cbStream, cbStream);
    if (!plan) return nullptr;
    auto* pOut = static_cast<char*>(std::calloc(plan->TextBound() + 1, 1));
    if (!pOut) return nullptr;
    RtfDecoder decoder(*plan);
    std::string piece;
    std::size_t n = 0;
    // The decoder never gives more than TextBound bytes; the copy checks it all the same.
    auto take = [&] {
        const std::size_t nTake = std::min(piece.size(), plan->TextBound() - n);
        std::memcpy(pOut + n, piece.data(), nTake);
        n += nTake;
        piece.clear();
    };
    try {
        const auto end = static_cast<std::size_t>(plan->end);
        for (std::size_t at = 0; at < end; at += kWholePiece) {
            decoder.Add(pStream + at, std::min(kWholePiece, end - at), piece);
            take();
        }
        decoder.Finish(piece);
        take();
    } catch (const std::bad_alloc&) {
        std::free(pOut);
        return nullptr;
    }
    pOut[n] = 0;
    if (pcbText) *pcbText = n;
    return pOut;
}

}  // namespace qv
