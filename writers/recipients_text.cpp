#include "writers/recipients_text.h"

namespace qv::eml {

std::string RecipientValue(std::u16string_view name, std::u16string_view address,
                           const TextMode& mode) {
    const std::string phrase = PhraseValue(name, mode);
    const std::string addr = AddrSpecValue(address, mode);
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
