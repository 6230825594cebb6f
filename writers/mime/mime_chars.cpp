#include "writers/mime/mime_chars.h"

namespace mime_detail {
namespace {
constexpr unsigned char ClassOf(unsigned char b) {
    unsigned char n = 0;
    if ((b >= 0x09 && b <= 0x0D) || b == ' ')
        n |= kClassSpace;
    switch (b) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';':
    case ':': case '\\': case '"': case '.': case '[': case ']': case '=':
        n |= kClassSpecial;
        break;
    default:
        break;
    }
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
        n |= kClassAlnum;
    if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'F'))
        n |= kClassHexDigit;
    return n;
}

struct ClassTable {
    unsigned char v[128];
    constexpr ClassTable() : v() {
        for (unsigned i = 0; i < 128; ++i)
            v[i] = ClassOf(static_cast<unsigned char>(i));
    }
};
constexpr ClassTable kTable;
}  // namespace

const unsigned char kCharClasses[128] = {
#define QV_ROW(i) kTable.v[i], kTable.v[i + 1], kTable.v[i + 2], kTable.v[i + 3], \
                  kTable.v[i + 4], kTable.v[i + 5], kTable.v[i + 6], kTable.v[i + 7]
    QV_ROW(0),  QV_ROW(8),  QV_ROW(16), QV_ROW(24), QV_ROW(32), QV_ROW(40), QV_ROW(48), QV_ROW(56),
    QV_ROW(64), QV_ROW(72), QV_ROW(80), QV_ROW(88), QV_ROW(96), QV_ROW(104), QV_ROW(112), QV_ROW(120),
#undef QV_ROW
};
}  // namespace mime_detail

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
