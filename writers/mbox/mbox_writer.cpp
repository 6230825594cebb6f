#include "writers/mbox/mbox_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/filetime.h"
#include "writers/writer_util.h"

namespace qv::mbox {
namespace {

bool StartsQuotedFrom(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == '>') ++i;
    return line.substr(i).starts_with("From ");
}

}  // namespace

std::string SeparatorLine(std::string_view sender, std::optional<std::uint64_t> ftTime) {
    bool bWord = !sender.empty();
    for (char c : sender)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) bWord = false;
    std::string line = "From ";
    line += bWord ? std::string(sender) : std::string("MAILER-DAEMON");
    std::optional<std::tm> tm;
    if (ftTime) tm = FileTimeToUtcTm(*ftTime);
    if (!tm || tm->tm_year + 1900 < 1 || tm->tm_year + 1900 > 9999) tm = FileTimeToUtcTm(UnixSecondsToFileTime(0));
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, " %s %s %2d %02d:%02d:%02d %04d\n", kDays[(tm->tm_wday % 7 + 7) % 7],
                  kMonths[(tm->tm_mon % 12 + 12) % 12], tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec,
                  tm->tm_year + 1900);
    return line + text;
}

void AppendQuotedMessage(std::string& out, std::string_view message) {
    out.reserve(out.size() + message.size() + message.size() / 32 + 2);
    // The next CR and the next LF, each searched for again only once passed: two scans
    // of the text in all, not one search per character.
    const char* p = message.data();
    const char* const end = p + message.size();
    auto next = [end](const char* from, char c) {
        const void* q = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return q ? static_cast<const char*>(q) : end;
    };
    const char* cr = next(p, '\r');
    const char* lf = next(p, '\n');
    while (p < end) {
        if (cr < p) cr = next(p, '\r');
        if (lf < p) lf = next(p, '\n');
        const char* lineEnd = std::min(cr, lf);
        const std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
        if (StartsQuotedFrom(line)) out += '>';
        out.append(line);
        out += '\n';
        if (lineEnd == end) break;
        if (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n') ++lineEnd;
        p = lineEnd + 1;
    }
    out += '\n';
}

CQuotingWriter::CQuotingWriter(std::function<bool(std::string_view)> fnWrite, std::size_t cbPiece)
    : m_fnWrite(std::move(fnWrite)), m_cbPiece(std::max<std::size_t>(cbPiece, 1)) {}

bool CQuotingWriter::Flush() {
    if (!m_bFailed && !m_out.empty() && !m_fnWrite(m_out)) m_bFailed = true;
    m_out.clear();
    return !m_bFailed;
}

bool CQuotingWriter::Raw(std::string_view text) {
    m_out.append(text);
    return m_out.size() < m_cbPiece || Flush();
}

// The line's start was no "From " line after all: what was held of it goes out as it is.
void CQuotingWriter::EndPrefix() {
    m_out.append(m_nGt, '>');
    m_out.append("From ", m_nFrom);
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
        if (m_bPrefix) {
            const char c = *p;
            if (c == '>' && m_nFrom == 0) {
                ++m_nGt;
                m_bInLine = true;
                ++p;
                continue;
            }
            if (c == kFrom[m_nFrom]) {
                m_bInLine = true;
                ++p;
                if (++m_nFrom == kFrom.size()) {
                    m_out += '>';
                    EndPrefix();
                }
                continue;
            }
            EndPrefix();
        }
        // Within a line: up to its end at once.
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n') ++q;
        if (q > p) {
            m_out.append(p, static_cast<std::size_t>(q - p));
            m_bInLine = true;
        }
        p = q;
        if (p < end) {
            m_bAfterCr = *p == '\r';
            m_out += '\n';
            ++p;
            m_bInLine = false;
            m_bPrefix = true;
            m_nGt = m_nFrom = 0;
        }
        if (m_out.size() >= m_cbPiece) Flush();
    }
    return !m_bFailed;
}

bool CQuotingWriter::Finish() {
    if (m_bPrefix) EndPrefix();
    if (m_bInLine) m_out += '\n';
    m_out += '\n';
    m_bInLine = false;
    m_bPrefix = true;
    m_nGt = m_nFrom = 0;
    m_bAfterCr = false;
    return Flush();
}

std::string QuoteMessage(std::string_view message) {
    std::string out;
    AppendQuotedMessage(out, message);
    return out;
}

std::string UnquoteMessage(std::string_view quoted) {
    std::string out;
    out.reserve(quoted.size());
    std::size_t i = 0;
    while (i < quoted.size()) {
        std::size_t end = quoted.find('\n', i);
        if (end == std::string_view::npos) end = quoted.size();
        std::string_view line = quoted.substr(i, end - i);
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
    const int err = errWrite ? errWrite : (errno ? errno : EIO);
    // Cut back to the last whole message; the offset goes with it.
    if (::ftruncate(m_fd, static_cast<off_t>(m_cbWhole)) == 0)
        ::lseek(m_fd, static_cast<off_t>(m_cbWhole), SEEK_SET);
    errno = err;
    return false;
}

}  // namespace qv::mbox
