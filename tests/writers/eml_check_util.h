#pragma once
// The JSON forms of the expectations the EML tests hand to eml_check.py.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace qvw {

// A JSON string of UTF-8 text: '"' and '\' escaped, control characters as \u00XX.
inline std::string Json(std::string_view utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
inline std::string Json(std::u16string_view s) { return Json(qv::text::ToUtf8(s)); }

// Lower-case hex digits of the bytes.
inline std::string Hex(std::string_view b) {
    static const char* k = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}
inline std::string Hex(const std::vector<std::uint8_t>& b) {
    return Hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace qvw
