#include "writers/save/save_names.h"

#include "platform/text.h"

namespace qv::save {

std::string CutUtf8(std::string_view s, std::size_t cbMax) {
    if (s.size() <= cbMax) return std::string(s);
    std::size_t n = cbMax;
    // Back up over continuation bytes to the start of the character that would be cut.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

std::string CleanNameComponent(std::u16string_view name, std::size_t cbMax) {
    std::u16string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c == 0) break;
        if (c < 0x20 || c == 0x7F) continue;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
                out += c;
                out += name[++i];
                continue;
            }
            c = 0xFFFD;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == u'/' || c == u'\\') c = u'_';
        if (c == u'.' && !out.empty() && out.back() == u'.') {
            out.back() = u'_';
            c = u'_';
        }
        out += c;
    }
    auto blank = [](char16_t c) { return c == u' ' || c == 0x00A0 || c == 0x3000; };
    std::size_t b = 0, e = out.size();
    while (b < e && blank(out[b])) ++b;
    while (e > b && blank(out[e - 1])) --e;
    out = out.substr(b, e - b);
    for (char16_t& c : out) {
        if (c != u'.') break;
        c = u'_';
    }
    std::string utf8 = CutUtf8(text::ToUtf8(out), cbMax);
    // A cut may leave blanks or a dot at the end, which some systems drop or refuse.
    while (!utf8.empty() && (utf8.back() == ' ' || utf8.back() == '.')) utf8.pop_back();
    return utf8;
}

std::string CNameSet::Take(const std::string& stem, const std::string& ext) {
    std::string name = stem + ext;
    for (unsigned n = 2; m_names.count(name) != 0; ++n)
        name = stem + " (" + std::to_string(n) + ")" + ext;
    m_names.insert(name);
    return name;
}

}  // namespace qv::save
