/*
 * Turns mailbox names into file-name components and hands each directory's names out once.
 * CleanNameComponent filters the UTF-16 text unit by unit, trims it, converts it to UTF-8 and cuts
 * it with CutUtf8. CNameSet::Take hashes candidate names, probes the table with Contains until a
 * free one turns up, then records it with Insert.
 */
#include "writers/save/save_names.h"

#include <algorithm>

#include "platform/text.h"

namespace qv::save {

// s[cbMax] is the first byte dropped. If it continues a character, that character goes whole: "aé"
// (61 C3 A9) with cbMax 2 gives "a".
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
            // A valid pair is copied as both units and skipped past, so only a lone half reaches
            // the U+FFFD replacement.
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
        // The second dot of a pair turns both dots into '_': "a..b" becomes "a__b".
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
    // Only the run of leading dots changes; ".x.eml" becomes "_x.eml".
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
    std::uint64_t h = Hash(name);
    // Suffixes start at 2, so the first duplicate of "a.eml" is "a (2).eml".
    for (unsigned n = 2; Contains(h); ++n) {
        name = stem + " (" + std::to_string(n) + ")" + ext;
        h = Hash(name);
    }
    Insert(h);
    return name;
}

std::uint64_t CNameSet::Hash(std::string_view name) {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a, then a final mix of every bit
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    // 0 marks a free slot, so a hash of 0 is stored as 1.
    return h == 0 ? 1 : h;
}

bool CNameSet::Contains(std::uint64_t h) const {
    if (m_table.empty()) return false;
    const std::size_t mask = m_table.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h) & mask; m_table[i] != 0; i = (i + 1) & mask)
        if (m_table[i] == h) return true;
    return false;
}

void CNameSet::Insert(std::uint64_t h) {
    // At most half full: a probe ends after a few slots.
    if ((m_cNames + 1) * 2 > m_table.size()) {
        std::vector<std::uint64_t> old = std::move(m_table);
        // Sizes stay powers of two (64 doubled), which the mask indexing needs. m_cNames restarts
        // at zero because the re-inserts count each name again.
        m_table.assign(std::max<std::size_t>(64, old.size() * 2), 0);
        m_cNames = 0;
        for (const std::uint64_t v : old)
            if (v != 0) Insert(v);
    }
    const std::size_t mask = m_table.size() - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    while (m_table[i] != 0) i = (i + 1) & mask;
    m_table[i] = h;
    ++m_cNames;
}

}  // namespace qv::save
