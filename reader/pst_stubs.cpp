// Operations whose layers are not built yet answer their failure value.
#include "reader/PstClass.h"

namespace qv {

std::filesystem::path PstClass::WriteVCard(MessageRecord*, const std::filesystem::path&) { return {}; }
std::filesystem::path PstClass::WriteICalendar(MessageRecord*, const std::filesystem::path&) {
    return {};
}
int PstClass::WriteBodyFile(MessageRecord*, const std::filesystem::path&) { return 0; }
int PstClass::FillItemFields(MessageRecord*) { return 1; }

}  // namespace qv
