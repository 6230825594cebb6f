#pragma once
// Messages in one mbox file of the mboxrd kind: each message is a separator line
// "From <sender> <time in UTC>", the message with LF line ends and every line that reads
// "From " after any number of '>' quoted with one more '>', and an empty line. A write
// that fails is cut back, so the file always ends on a whole message.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv::mbox {

// "From <sender> Www Mmm dd hh:mm:ss yyyy\n": the sender's address when it is one word
// of visible ASCII, else "MAILER-DAEMON"; the time in UTC (the epoch when none is known
// or it cannot be shown).
std::string SeparatorLine(std::string_view sender, std::optional<std::uint64_t> ftTime);

// A message as it stands in the file: CR LF and lone CR become LF, "From " lines quoted,
// a last line break added when missing, then the empty line that ends it. The message is
// handed over in pieces and its text goes on to fnWrite in pieces of about cbPiece bytes:
// a line (or a CR LF) cut between two pieces is quoted as in the whole, so a large
// message is never held whole.
class CQuotingWriter {
public:
    CQuotingWriter(std::function<bool(std::string_view)> fnWrite, std::size_t cbPiece);
    // Text written ahead of the message, as it is (its separator line).
    bool Raw(std::string_view text);
    // The next piece of the message; false once fnWrite has refused a piece.
    bool Put(std::string_view piece);
    // The end of the message: the break of a last line without one, the empty line, and
    // what is pending to fnWrite. False when fnWrite refused a piece.
    bool Finish();

private:
    void EndPrefix();
    bool Flush();
    // Room for cb more bytes in the pending text; a whole piece pending is handed on first.
    void MakeRoom(std::size_t cb);
    void Append(const char* p, std::size_t cb);
    void Fill(char c, std::size_t n);

    std::function<bool(std::string_view)> m_fnWrite;
    std::size_t m_cbPiece;
    // The pending text: handed on once it reaches a piece. Its buffer has a little room past
    // a piece, so that a line's bytes are copied eight at a time.
    std::unique_ptr<char[]> m_pOut;
    std::size_t m_cbOut = 0;
    std::size_t m_cbCapacity;
    bool m_bFailed = false;
    bool m_bAfterCr = false;  // the last byte was a CR: an LF next belongs to it
    bool m_bInLine = false;   // a line has begun and not ended
    // At a line's start, until it is known whether the line reads '>'* "From ": the '>'
    // seen so far and how much of "From " followed them.
    bool m_bPrefix = true;
    std::size_t m_nGt = 0;
    std::size_t m_nFrom = 0;
};

// The message as a reader gets it back: every line starting with '>'* "From " loses one
// '>'. For tests and for readers of our own files.
std::string UnquoteMessage(std::string_view quoted);

// Appends whole messages to an open file (not owned).
class CMboxAppender {
public:
    explicit CMboxAppender(int fd) : m_fd(fd) {}
    // Writes a message (its separator line and the quoted text) with one write; on failure the file is cut back to the end of
    // the last whole message and false is answered with errno as the write left it.
    bool Append(std::string_view message);
    // The same for a message a producer hands over in pieces: false, with the file cut
    // back, when a piece could not be written or the producer gave up (errno EIO then).
    bool Append(const std::function<bool(const std::function<bool(std::string_view)>&)>& fnProduce);
    std::uint64_t Length() const { return m_cbWhole; }

private:
    int m_fd;
    std::uint64_t m_cbWhole = 0;
};

}  // namespace qv::mbox
