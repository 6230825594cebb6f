#include "writers/nested_eml.h"

#include <algorithm>

namespace qv::wr {
namespace {

constexpr std::string_view kDelimiterStart = "--__=_Part_Boundary_";
// "--", the boundary's fixed start, "%03d_%06u.%06u".
constexpr std::size_t kDelimiterSize = kDelimiterStart.size() + 17;

}  // namespace

void NestedMessageScan::Add(std::string_view piece) {
    m_cb += piece.size();
    if (!m_bBinary) {
        for (const char ch : piece) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '\n') {
                m_nLine = 0;
                continue;
            }
            // A NUL byte or a line past 998 bytes: nothing but binary carries the text.
            if (c == 0 || ++m_nLine > 998) {
                m_bBinary = true;
                break;
            }
            if (c >= 0x80) m_b8bit = true;
        }
    }
    FindDelimiters(piece);
}

void NestedMessageScan::FindDelimiters(std::string_view piece) {
    const auto keep = [this](std::string_view text, std::size_t at) {
        if (m_bTooMany || text.size() - at < kDelimiterSize) return;
        const std::string_view found = text.substr(at, kDelimiterSize);
        if (m_delimiters.find(found) != m_delimiters.end()) return;
        if (m_delimiters.size() == kMaxDelimiters) {
            m_bTooMany = true;
            return;
        }
        m_delimiters.emplace(found);
    };
    // Those that start in the tail kept from the pieces before, then those in this piece.
    if (!m_tail.empty()) {
        std::string joined = m_tail;
        joined.append(piece.substr(0, std::min(piece.size(), kDelimiterSize)));
        for (std::size_t at = joined.find(kDelimiterStart); at != std::string::npos && at < m_tail.size();
             at = joined.find(kDelimiterStart, at + 1))
            keep(joined, at);
    }
    for (std::size_t at = piece.find(kDelimiterStart); at != std::string_view::npos;
         at = piece.find(kDelimiterStart, at + 1))
        keep(piece, at);
    // One that this piece's end cuts starts in its last kDelimiterSize - 1 bytes.
    constexpr std::size_t kTail = kDelimiterSize - 1;
    if (piece.size() >= kTail) {
        m_tail.assign(piece.substr(piece.size() - kTail));
    } else {
        m_tail.append(piece);
        if (m_tail.size() > kTail) m_tail.erase(0, m_tail.size() - kTail);
    }
}

const char* NestedMessageScan::TransferEncoding() const {
    if (m_bBinary) return "binary";
    return m_b8bit ? "8bit" : "7bit";
}

bool NestedMessageScan::MayHold(std::string_view delimiter) const {
    if (m_bTooMany || delimiter.size() != kDelimiterSize || !delimiter.starts_with(kDelimiterStart)) return true;
    return m_delimiters.find(delimiter) != m_delimiters.end();
}

}  // namespace qv::wr
