/*
 * Compares names while ignoring ASCII case. LowerAscii folds only A-Z, so bytes with bit 7 set and
 * all other bytes must match exactly, and strings of different lengths never match.
 */
#include "writers/mime/mime_chars.h"

namespace {
constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

bool MimeEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

bool MimeStartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && MimeEqualNoCase(text.substr(0, prefix.size()), prefix);
}
