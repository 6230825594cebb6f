#include "writers/mbox/mbox_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

std::string QuoteMessage(std::string_view message) {
    std::string out;
    out.reserve(message.size() + message.size() / 32 + 2);
    std::size_t i = 0;
    while (i < message.size()) {
        std::size_t end = message.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = message.size();
        const std::string_view line = message.substr(i, end - i);
        if (StartsQuotedFrom(line)) out += '>';
        out.append(line);
        out += '\n';
        if (end < message.size() && message[end] == '\r' && end + 1 < message.size() && message[end + 1] == '\n')
            ++end;
        i = end + 1;
    }
    out += '\n';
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

bool CMboxAppender::Append(std::string_view separator, std::string_view quoted) {
    if (wr::WriteAllFd(m_fd, separator) && wr::WriteAllFd(m_fd, quoted)) {
        m_cbWhole += separator.size() + quoted.size();
        return true;
    }
    const int err = errno;
    // Cut back to the last whole message; the offset goes with it.
    if (::ftruncate(m_fd, static_cast<off_t>(m_cbWhole)) == 0)
        ::lseek(m_fd, static_cast<off_t>(m_cbWhole), SEEK_SET);
    errno = err;
    return false;
}

}  // namespace qv::mbox
