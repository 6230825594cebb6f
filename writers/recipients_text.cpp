#include "writers/recipients_text.h"

namespace qv::eml {

std::string RecipientValue(std::u16string_view name, std::u16string_view address,
                           const TextMode& mode) {
    const std::string addr = AddrSpecValue(address, mode);
    if (addr.empty()) {
        // A name that is itself an address (a recipient typed as one and never resolved,
        // shown by mail programs in single quotes, 'a@b.c') is that address: as a group
        // name it would reach no one.
        std::u16string named = CleanHeaderText(name);
        const auto b = named.find_first_not_of(u" \t");
        if (b != std::u16string::npos) named = named.substr(b, named.find_last_not_of(u" \t") - b + 1);
        if (named.size() > 2 && named.front() == u'\'' && named.back() == u'\'')
            named = named.substr(1, named.size() - 2);
        if (IsAddrSpec(named)) return AddrSpecValue(named, mode);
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
