#include "writers/recipients_text.h"

#include <algorithm>

namespace qv::eml {

namespace {

std::u16string_view Trimmed(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::u16string AddressOfName(std::u16string_view name) {
    std::u16string_view s = Trimmed(name);
    if (s.size() > 2 && (s.front() == u'\'' || s.front() == u'"') && s.back() == s.front())
        s = Trimmed(s.substr(1, s.size() - 2));
    return IsAddrSpec(s) ? std::u16string(s) : std::u16string();
}

std::optional<NameAndAddress> AddressInName(std::u16string_view name) {
    std::u16string_view s = Trimmed(name);
    if (std::u16string whole = AddressOfName(s); !whole.empty()) return NameAndAddress{{}, std::move(whole)};
    // The whole name in quotes: what is inside.
    if (s.size() > 2 && (s.front() == u'\'' || s.front() == u'"') && s.back() == s.front())
        s = Trimmed(s.substr(1, s.size() - 2));
    // Its parts: what stands in angle brackets or parentheses, a quoted phrase, or a word.
    struct Part {
        std::size_t begin, end;
        std::u16string address;  // empty: no address
    };
    std::vector<Part> parts;
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    for (std::size_t i = 0; i < s.size();) {
        if (blank(s[i])) {
            ++i;
            continue;
        }
        std::size_t end = std::u16string_view::npos;
        std::u16string_view inner;
        if (const char16_t c = s[i]; c == u'<' || c == u'(' || c == u'"') {
            const std::size_t close = s.find(c == u'<' ? u'>' : c == u'(' ? u')' : u'"', i + 1);
            if (close != std::u16string_view::npos) {
                end = close + 1;
                inner = c == u'"' ? s.substr(i, end - i) : s.substr(i + 1, close - i - 1);
            }
        }
        if (end == std::u16string_view::npos) {  // a word, up to a blank or a bracket
            end = i + 1;
            while (end < s.size() && !blank(s[end]) && s[end] != u'<' && s[end] != u'(') ++end;
            inner = s.substr(i, end - i);
        }
        parts.push_back({i, end, AddressOfName(inner)});
        i = end;
    }
    std::optional<NameAndAddress> out;
    for (const Part& p : parts) {
        if (p.address.empty()) {
            // An '@' outside every address ("Two @ signs@b.c"): what the name means is not known.
            if (s.substr(p.begin, p.end - p.begin).find(u'@') != std::u16string_view::npos) return std::nullopt;
            continue;
        }
        if (!out) {
            out = NameAndAddress{{}, p.address};
        } else if (!std::equal(p.address.begin(), p.address.end(), out->address.begin(), out->address.end(),
                               [](char16_t a, char16_t b) {
                                   auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : +c; };
                                   return lower(a) == lower(b);
                               })) {
            return std::nullopt;  // two addresses: which one the entry means is not known
        }
    }
    if (!out) return out;
    for (const Part& p : parts) {
        if (!p.address.empty()) continue;
        if (!out->name.empty()) out->name += u' ';
        out->name += s.substr(p.begin, p.end - p.begin);
    }
    std::u16string_view rest = out->name;
    if (rest.size() >= 2 && (rest.front() == u'\'' || rest.front() == u'"') && rest.back() == rest.front())
        out->name = std::u16string(Trimmed(rest.substr(1, rest.size() - 2)));
    return out;
}

std::vector<std::u16string> SplitDisplayList(std::u16string_view list) {
    std::vector<std::u16string> out;
    auto split = [](std::u16string_view s, char16_t sep) {
        std::vector<std::u16string_view> parts;
        for (;;) {
            const std::size_t at = s.find(sep);
            parts.push_back(Trimmed(s.substr(0, at)));
            if (at == std::u16string_view::npos) return parts;
            s.remove_prefix(at + 1);
        }
    };
    for (std::u16string_view entry : split(list, u';')) {
        const auto parts = split(entry, u',');
        const bool bAddresses = parts.size() > 1 && std::any_of(parts.begin(), parts.end(), [](std::u16string_view p) {
                                    return !AddressOfName(p).empty();
                                });
        if (bAddresses) {
            for (std::u16string_view p : parts)
                if (!p.empty()) out.emplace_back(p);
        } else {
            // Commas at the ends separate nothing.
            std::u16string_view e = entry;
            while (!e.empty() && e.front() == u',') e = Trimmed(e.substr(1));
            while (!e.empty() && e.back() == u',') e = Trimmed(e.substr(0, e.size() - 1));
            if (!e.empty()) out.emplace_back(e);
        }
    }
    return out;
}

std::string DisplayListValue(std::u16string_view list, const TextMode& mode) {
    std::string out;
    for (const std::u16string& entry : SplitDisplayList(list)) {
        const std::string v = RecipientValue(entry, {}, mode);
        if (v.empty()) continue;
        if (!out.empty()) out += ", ";
        out += v;
    }
    return out;
}

std::string RecipientValue(std::u16string_view name, std::u16string_view address,
                           const TextMode& mode) {
    const std::string addr = AddrSpecValue(address, mode);
    if (addr.empty()) {
        // A name that is itself an address (a recipient typed as one and never resolved,
        // shown by mail programs in quotes, 'a@b.c') is that address, and one that holds
        // an address beside a name ("Ann Lee (a@b.c)", as display lists show recipients)
        // is that address under the name: as a group name it would reach no one.
        if (auto inName = AddressInName(CleanHeaderText(name)))
            return inName->name.empty() ? AddrSpecValue(inName->address, mode)
                                        : RecipientValue(inName->name, inName->address, mode);
    }
    const std::string phrase = PhraseValue(name, mode);
    if (addr.empty()) {
        if (phrase.empty()) return phrase;
        // An encoded word must end before white space: readers take "?=:" as broken.
        const bool bWord = phrase.size() >= 2 && phrase.compare(phrase.size() - 2, 2, "?=") == 0;
        return phrase + (bWord ? " :;" : ":;");
    }
    return phrase.empty() ? "<" + addr + ">" : phrase + " <" + addr + ">";
}

std::string RecipientListValue(const std::vector<RecipientRow>& rows, RecipientKind kind,
                               const TextMode& mode) {
    std::string out;
    for (const RecipientRow& r : rows) {
        if (r.kind != kind) continue;
        const std::string v = RecipientValue(r.strName, r.Address(), mode);
        if (v.empty()) continue;
        if (!out.empty()) out += ", ";
        out += v;
    }
    return out;
}

}  // namespace qv::eml
