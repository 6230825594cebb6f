#pragma once
// Room reader/messaging/: folder tree and names, summaries, whole messages, compressed RTF, base64, time conversion.
// Compressed RTF decoded as its bytes arrive, in pieces of any size: the text comes out
// piece by piece, the same bytes PstClass::DecompressRtf gives for the whole stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class RtfDecoder {
public:
    static constexpr std::size_t kHeaderBytes = 16;
    // Room after the text for the closing braces of a cut stream and the terminator.
    static constexpr std::size_t kSlack = 20;

    // What the 16-byte header and the stream's size decide before any content is read.
    struct Plan {
        std::uint64_t end = 0;        // the stream ends here (header included)
        std::size_t cbRaw = 0;        // RAWSIZE as claimed
        std::size_t cbCap = 0;        // the most text the content may give
        bool bUncompressed = false;   // "MELA": the text as it is
        // The most text of the stream, closing braces included.
        std::size_t TextBound() const { return cbCap + kSlack - 1; }
    };
    // nullopt when the stream gives no text at all: a header cut short, or RAWSIZE above
    // PstClass::kMaxRtfRawSize.
    static std::optional<Plan> PlanOf(const std::uint8_t* p, std::size_t cb, std::uint64_t cbStream);

    explicit RtfDecoder(const Plan& plan);

    // The stream's next bytes (header first, as in the property) to text appended to out.
    // Bytes past the stream's end are not read.
    void Add(const std::uint8_t* p, std::size_t cb, std::string& out);
    // After the last piece: a stream cut short gets closing braces for its open groups.
    void Finish(std::string& out);
    // The text given so far.
    std::size_t TextSize() const { return m_n; }

private:
    // One byte into the ring and the text; false when it would go past the cap.
    bool Put(std::uint8_t c, std::string& out);
    void Step(std::uint8_t b, std::string& out);

    Plan m_plan;
    std::uint64_t m_pos = 0;       // stream bytes seen
    std::size_t m_n = 0;           // text bytes given
    bool m_bDone = false;          // the end reference or the cap was met
    bool m_bComplete = false;      // ... with nothing dropped
    bool m_bFinished = false;
    // The LZ state between bytes: the control byte and its next bit (8: a control byte is
    // next), and the first byte of a reference cut between pieces.
    std::uint8_t m_control = 0;
    unsigned m_bit = 8;
    bool m_bHalf = false;
    std::uint8_t m_half = 0;
    std::array<std::uint8_t, 4096> m_ring{};
    std::size_t m_wpos = 0;
    // The text's groups still open; an escaped brace does not count.
    std::size_t m_nDepth = 0;
    bool m_bEscape = false;
};

}  // namespace qv
