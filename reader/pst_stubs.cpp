// Operations whose layers are not built yet answer their failure value.
#include "reader/PstClass.h"

namespace qv {

int PstClass::ScanAllPages(std::uint8_t) { return 1; }
int PstClass::ScanForMissingBlocks() { return 1; }
std::filesystem::path PstClass::SaveAsEml(MessageRecord*, const std::filesystem::path& path,
                                          std::uint64_t, std::uint64_t, const std::u16string&) {
    return {};
}
std::filesystem::path PstClass::WriteVCard(MessageRecord*, const std::filesystem::path&) { return {}; }
std::filesystem::path PstClass::WriteICalendar(MessageRecord*, const std::filesystem::path&) {
    return {};
}
int PstClass::WriteBodyFile(MessageRecord*, const std::filesystem::path&) { return 0; }
int PstClass::FillItemFields(MessageRecord*) { return 1; }
std::filesystem::path PstClass::SaveBodyAsEml(MessageRecord*, const std::filesystem::path&,
                                              std::uint64_t) {
    return {};
}

}  // namespace qv
