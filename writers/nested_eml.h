#pragma once
// An embedded mail written as a message/rfc822 part from its composed message, in pieces
// as the outer message is written, rather than from its text held whole. What the part's
// header and the outer message's boundary need to know of that text (its transfer
// encoding, its size, the delimiter lines it could clash with) comes from one write of it
// that keeps none of it.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace qv::wr {

// A nested message's text seen piece by piece; the same answers as the text seen whole.
class NestedMessageScan {
public:
    // The outer message's delimiters are "--" and a boundary of the MIME library's form
    // ("__=_Part_Boundary_" and 17 characters after it): every run of the text that could be
    // one is kept, up to this many different ones. A text with more is held whole instead.
    static constexpr std::size_t kMaxDelimiters = 4096;

    void Add(std::string_view piece);

    std::uint64_t Size() const { return m_cb; }
    // eml::MessageTransferEncoding of the whole text.
    const char* TransferEncoding() const;
    // Whether the text holds the delimiter anywhere (as a find in the whole text would
    // tell); true too when the delimiter is not of the library's form, or when more
    // possible delimiters were met than are kept.
    bool MayHold(std::string_view delimiter) const;
    bool TooManyDelimiters() const { return m_bTooMany; }

private:
    void FindDelimiters(std::string_view piece);

    std::uint64_t m_cb = 0;
    std::size_t m_nLine = 0;
    bool m_bBinary = false, m_b8bit = false;
    // The end of the text seen so far that a delimiter may still grow from.
    std::string m_tail;
    std::set<std::string, std::less<>> m_delimiters;
    bool m_bTooMany = false;
};

}  // namespace qv::wr
