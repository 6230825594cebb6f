// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Compressed RTF (the PidTagRtfCompressed stream): a 16-byte header, then either the RTF
// text as it is ("MELA") or an LZ77 stream over a 4096-byte ring that starts with a
// fixed RTF preamble ("LZFu").
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/byte_reader.h"
#include "reader/PstClass.h"

namespace qv {
namespace {

[[maybe_unused]] constexpr std::uint32_t kCompTypeCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t kCompTypeUncompressed = 0x414C454D;  // "MELA"
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kRingSize = 4096;
// Room after the text for the closing braces of a cut stream and the terminator.
constexpr std::size_t kSlack = 20;

// The ring's preset content; the write position starts right after it (207).
constexpr char kPreset[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0"
    "\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr std::size_t kPresetSize = sizeof(kPreset) - 1;
static_assert(kPresetSize == 207);

// Groups still open at the end of a text; an escaped brace ("\{", "\}") does not count.
std::size_t OpenGroups(const std::uint8_t* p, std::size_t cb) {
    std::size_t nDepth = 0;
    for (std::size_t i = 0; i < cb; ++i) {
        if (p[i] == '\\') {
            ++i;
        } else if (p[i] == '{') {
            ++nDepth;
        } else if (p[i] == '}' && nDepth > 0) {
            --nDepth;
        }
    }
    return nDepth;
}

// Decodes the LZ77 stream in [pos, end) into pOut (at most cbRaw bytes). Answers the
// count written; bComplete is set when the stream's end reference was met with nothing
// dropped, or when the input ran out exactly at RAWSIZE.
std::size_t DecodeLz(const std::uint8_t* p, std::size_t pos, std::size_t end, std::uint8_t* pOut,
                     std::size_t cbRaw, bool& bComplete) {
    std::uint8_t ring[kRingSize] = {};
    std::memcpy(ring, kPreset, kPresetSize);
    std::size_t wpos = kPresetSize;
    std::size_t n = 0;
    bComplete = false;
    // One byte into ring and output; false when it would go past RAWSIZE.
    auto put = [&](std::uint8_t c) {
        if (n >= cbRaw) return false;
        ring[wpos] = c;
        wpos = (wpos + 1) % kRingSize;
        pOut[n++] = c;
        return true;
    };
    while (pos < end) {
        const std::uint8_t control = p[pos++];
        for (int bit = 0; bit < 8; ++bit) {
            if (pos >= end) {
                bComplete = n == cbRaw;
                return n;
            }
            if (!(control & (1u << bit))) {
                if (!put(p[pos++])) return n;
                continue;
            }
            if (end - pos < 2) {  // half a reference: the stream was cut
                bComplete = n == cbRaw;
                return n;
            }
            const unsigned ref = (static_cast<unsigned>(p[pos]) << 8) | p[pos + 1];
            pos += 2;
            const std::size_t off = ref >> 4;
            const std::size_t len = (ref & 0xF) + 2;
            if (off == wpos) {  // the end reference
                bComplete = true;
                return n;
            }
            // Byte by byte: a reference may overlap what it writes (runs).
            for (std::size_t k = 0; k < len; ++k)
                if (!put(ring[(off + k) % kRingSize])) return n;
        }
    }
    bComplete = n == cbRaw;
    return n;
}

}  // namespace

char* PstClass::DecompressRtf(const std::uint8_t* pStream, std::size_t cbStream,
                              std::size_t* pcbText) {
    if (pcbText) *pcbText = 0;
    const ByteReader r(pStream, cbStream);
    if (!r.Has(0, kHeaderBytes)) return nullptr;
    const std::uint32_t cbComp = *r.U32(0);
    const std::uint32_t cbRaw = *r.U32(4);
    const std::uint32_t compType = *r.U32(8);
    if (cbRaw > kMaxRtfRawSize) return nullptr;

    // COMPSIZE counts the bytes after itself; a COMPSIZE larger than the property (or
    // smaller than the header) is not believed: the stream ends where the property does.
    std::size_t end = cbStream;
    if (cbComp >= kHeaderBytes - 4 && cbComp <= cbStream - 4) end = std::size_t{cbComp} + 4;

    // RAWSIZE is only a claim: the buffer is no larger than twice what the stream can
    // give (a reference of two bytes gives at most 17, a control byte leads eight items),
    // so a short stream claiming 30 MiB costs no 30 MiB. Twice, so that the closing
    // braces of a cut text fit wherever they would have fitted in RAWSIZE.
    const std::size_t cbIn = end - kHeaderBytes;
    const std::size_t cbMost = compType == kCompTypeUncompressed ? cbIn : cbIn * 9 + 17;
    const std::size_t cbCap = std::min<std::size_t>(cbRaw, 2 * cbMost);
    auto* pOut = static_cast<std::uint8_t*>(std::calloc(cbCap + kSlack, 1));
    if (!pOut) return nullptr;

    std::size_t n = 0;
    bool bComplete = false;
    if (compType == kCompTypeUncompressed) {
        n = std::min<std::size_t>(cbRaw, end - kHeaderBytes);
        if (n) std::memcpy(pOut, pStream + kHeaderBytes, n);
        bComplete = n == cbRaw;
    } else {
        // Any other type is decoded as compressed: a damaged type word should not cost
        // the body.
        n = DecodeLz(pStream, kHeaderBytes, end, pOut, cbCap, bComplete);
    }
    if (!bComplete) {
        // A cut stream: close its open groups so that readers take what is there.
        std::size_t nClose = OpenGroups(pOut, n);
        const std::size_t nRoom = cbCap + kSlack - 1 - n;
        if (nClose > nRoom) nClose = nRoom;
        std::memset(pOut + n, '}', nClose);
        n += nClose;
    }
    pOut[n] = 0;
    if (pcbText) *pcbText = n;
    return reinterpret_cast<char*>(pOut);
}

}  // namespace qv
