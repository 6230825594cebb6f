/*
 * Writes messages into an mbox file. SeparatorLine makes each message's "From " line.
 * CQuotingWriter turns a message handed over in pieces into LF-ended lines, quoting "From " lines,
 * and buffers them for a write callback in pieces of about cbPiece bytes. CMboxAppender writes
 * what a producer hands over to a descriptor and cuts the file back to the last whole message on
 * failure. A CQuotingWriter takes Raw, then any number of Put calls, then Finish, which returns it
 * to a line start for the next message; UnquoteMessage undoes the quoting.
 */
#include "writers/mbox/mbox_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/filetime.h"
#include "writers/mime/byte_lanes.h"
#include "writers/writer_util.h"

namespace qv::mbox {
namespace {

// True for any number of '>' followed by "From ": both "From x" and ">>From x" qualify.
bool StartsQuotedFrom(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == '>') ++i;
    return line.substr(i).starts_with("From ");
}

}  // namespace

std::string SeparatorLine(std::string_view sender, std::optional<std::uint64_t> ftTime) {
    // An empty sender, or one with any byte at or below space or at or above DEL, is replaced, so
    // the separator keeps one word there.
    bool bWord = !sender.empty();
    for (char c : sender)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) bWord = false;
    std::string line = "From ";
    line += bWord ? std::string(sender) : std::string("MAILER-DAEMON");
    std::optional<std::tm> tm;
    if (ftTime) tm = FileTimeToUtcTm(*ftTime);
    // A time that does not convert, or whose year falls outside 1 to 9999 (the four digits of
    // %04d), becomes the Unix epoch.
    if (!tm || tm->tm_year + 1900 < 1 || tm->tm_year + 1900 > 9999) tm = FileTimeToUtcTm(UnixSecondsToFileTime(0));
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    // The modulo keeps each index in range even for an odd field; a tm_wday of -1 gives (-1 % 7 +
    // 7) % 7 = 6, "Sat".
    std::snprintf(text, sizeof text, " %s %s %2d %02d:%02d:%02d %04d\n", kDays[(tm->tm_wday % 7 + 7) % 7],
                  kMonths[(tm->tm_mon % 12 + 12) % 12], tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec,
                  tm->tm_year + 1900);
    return line + text;
}

namespace {
// Room past a piece in the pending text: a step of eight bytes never needs a flush first.
constexpr std::size_t kOutSlack = 16;
}  // namespace

CQuotingWriter::CQuotingWriter(std::function<bool(std::string_view)> fnWrite, std::size_t cbPiece)
    : m_fnWrite(std::move(fnWrite)),
      m_cbPiece(std::clamp<std::size_t>(cbPiece, 1, SIZE_MAX / 4)),
      m_cbCapacity(0) {}

bool CQuotingWriter::Flush() {
    // Once fnWrite refuses, later text is dropped: the pending count still resets and every later
    // call answers false.
    if (!m_bFailed && m_cbOut > 0 && !m_fnWrite(std::string_view(m_pOut.get(), m_cbOut))) m_bFailed = true;
    m_cbOut = 0;
    return !m_bFailed;
}

void CQuotingWriter::MakeRoom(std::size_t cb) {
    if (m_cbOut >= m_cbPiece) Flush();
    if (m_cbOut + cb <= m_cbCapacity) return;
    // The buffer doubles as the text grows, as a string would (up to twice a piece and the
    // slack): a small message takes little, and a large one leaves the allocator as before.
    const std::size_t cbMost = 2 * (m_cbPiece + kOutSlack);
    // At least what is needed, else double the old size (4096 at first) but no more than cbMost.
    // Example: cbPiece 65536, capacity 0, need 8: max(8, min(4096, 131104)) = 4096.
    const std::size_t cbNew = std::max(m_cbOut + cb, std::min(std::max<std::size_t>(2 * m_cbCapacity, 4096), cbMost));
    std::unique_ptr<char[]> p(new char[cbNew]);
    if (m_cbOut) std::memcpy(p.get(), m_pOut.get(), m_cbOut);
    m_pOut = std::move(p);
    m_cbCapacity = cbNew;
}

void CQuotingWriter::Append(const char* p, std::size_t cb) {
    while (cb > 0) {
        if (m_cbOut >= m_cbPiece) Flush();
        const std::size_t n = std::min(cb, m_cbPiece - m_cbOut);
        MakeRoom(n);
        std::memcpy(m_pOut.get() + m_cbOut, p, n);
        m_cbOut += n;
        p += n;
        cb -= n;
    }
}

void CQuotingWriter::Fill(char c, std::size_t n) {
    while (n > 0) {
        if (m_cbOut >= m_cbPiece) Flush();
        const std::size_t k = std::min(n, m_cbPiece - m_cbOut);
        MakeRoom(k);
        std::memset(m_pOut.get() + m_cbOut, c, k);
        m_cbOut += k;
        n -= k;
    }
}

bool CQuotingWriter::Raw(std::string_view text) {
    Append(text.data(), text.size());
    return !m_bFailed;
}

// The line's start was no "From " line after all: what was held of it goes out as it is.
void CQuotingWriter::EndPrefix() {
    Fill('>', m_nGt);
    Append("From ", m_nFrom);
    m_bPrefix = false;
}

bool CQuotingWriter::Put(std::string_view piece) {
    static constexpr std::string_view kFrom = "From ";
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end && !m_bFailed) {
        if (m_bAfterCr) {
            m_bAfterCr = false;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        // At a line start, bytes that could begin '>'* "From " are counted, not copied, until the
        // line completes "From " or departs from it.
        if (m_bPrefix) {
            const char c = *p;
            if (m_nGt == 0 && m_nFrom == 0 && c != '>' && c != kFrom[0]) {
                m_bPrefix = false;  // the common line start: nothing held, nothing to quote
            } else if (c == '>' && m_nFrom == 0) {
                ++m_nGt;
                m_bInLine = true;
                ++p;
                continue;
            } else if (c == kFrom[m_nFrom]) {
                m_bInLine = true;
                ++p;
                if (++m_nFrom == kFrom.size()) {
                    // The whole pattern matched: one extra '>' goes first, so ">From " becomes
                    // ">>From ".
                    Fill('>', 1);
                    EndPrefix();
                }
                continue;
            } else {
                // The current byte is not consumed here; it is copied below as ordinary line text.
                EndPrefix();
            }
        }
        // Within a line: up to its end, eight bytes a step (all eight are copied; those
        // from the line end on are written over).
        const char* const lineStart = p;
        for (;;) {
            if (m_cbOut >= m_cbPiece || m_cbOut + 8 > m_cbCapacity) MakeRoom(8);
            char* const q = m_pOut.get() + m_cbOut;
            if (end - p >= 8) {
                const std::uint64_t x = mime_lanes::Load8(p);
                std::memcpy(q, p, 8);
                // k is the lane of the first CR or LF, 8 when there is none; only the bytes before
                // it count. Example: "ab\ncdefg" gives k = 2.
                const std::size_t k =
                    mime_lanes::FirstLane(mime_lanes::EqualLanes(x, '\r') | mime_lanes::EqualLanes(x, '\n'));
                m_cbOut += k;
                p += k;
                if (k < 8) break;
                continue;
            }
            // Fewer than eight bytes remain, so they are copied one at a time and nothing past the
            // piece's end is read.
            std::size_t k = 0;
            while (p + k < end && p[k] != '\r' && p[k] != '\n') {
                q[k] = p[k];
                ++k;
            }
            m_cbOut += k;
            p += k;
            break;
        }
        if (p > lineStart) m_bInLine = true;
        if (p < end) {
            // A CR, an LF and a CR LF each become one LF; m_bAfterCr lets an LF at the start of
            // the next piece be skipped, so a CR LF cut between pieces still gives one break.
            m_bAfterCr = *p == '\r';
            if (m_cbOut >= m_cbPiece || m_cbOut + 1 > m_cbCapacity) MakeRoom(1);
            m_pOut[m_cbOut++] = '\n';
            ++p;
            m_bInLine = false;
            m_bPrefix = true;
            m_nGt = m_nFrom = 0;
        }
    }
    return !m_bFailed;
}

bool CQuotingWriter::Finish() {
    if (m_bPrefix) EndPrefix();
    // A last line without a break gets one, then the empty line that ends the message.
    if (m_bInLine) Fill('\n', 1);
    Fill('\n', 1);
    m_bInLine = false;
    // Back to a line start so the writer can take another message; a refusal stays in force.
    m_bPrefix = true;
    m_nGt = m_nFrom = 0;
    m_bAfterCr = false;
    return Flush();
}

std::string UnquoteMessage(std::string_view quoted) {
    std::string out;
    out.reserve(quoted.size());
    std::size_t i = 0;
    while (i < quoted.size()) {
        std::size_t end = quoted.find('\n', i);
        if (end == std::string_view::npos) end = quoted.size();
        std::string_view line = quoted.substr(i, end - i);
        // Only a line of '>' then '>'* "From " loses its first '>'; a last line without '\n' stays
        // without one.
        if (line.starts_with(">") && StartsQuotedFrom(line)) line.remove_prefix(1);
        out.append(line);
        if (end < quoted.size()) out += '\n';
        i = end + 1;
    }
    return out;
}

bool CMboxAppender::Append(std::string_view message) {
    return Append([message](const std::function<bool(std::string_view)>& fnPiece) { return fnPiece(message); });
}

// m_cbWhole moves only when the producer answers true, so it marks the end of the last whole
// message written.
bool CMboxAppender::Append(const std::function<bool(const std::function<bool(std::string_view)>&)>& fnProduce) {
    std::uint64_t cbWritten = 0;
    int errWrite = 0;
    const bool bDone = fnProduce([&](std::string_view piece) {
        if (wr::WriteAllFd(m_fd, piece)) {
            cbWritten += piece.size();
            return true;
        }
        errWrite = errno;
        return false;
    });
    if (bDone) {
        m_cbWhole += cbWritten;
        return true;
    }
    // The write's errno, else errno as the producer left it, else EIO; it is saved before
    // ftruncate and lseek can change it, then restored.
    const int err = errWrite ? errWrite : (errno ? errno : EIO);
    // Cut back to the last whole message; the offset goes with it.
    if (::ftruncate(m_fd, static_cast<off_t>(m_cbWhole)) == 0)
        ::lseek(m_fd, static_cast<off_t>(m_cbWhole), SEEK_SET);
    errno = err;
    return false;
}

}  // namespace qv::mbox
