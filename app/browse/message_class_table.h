#pragma once
// Room app/browse/: folder pane, item grid and the folder listing.
// The one table from an item's message class to the text of its "Item Type" cell and its
// type icon, and the importance and attachment icons of the item grid. The folder
// listing, the Deep scan, the snapshot load and the message search all use it.
#include <optional>
#include <string_view>

namespace qv::ui {

struct MessageClassRow {
    std::u16string_view messageClass;
    std::u16string_view typeText;
    int icon;
};

// Cell icons of the grid's strip that are not item types.
inline constexpr int kIconImportanceHigh = 53;
inline constexpr int kIconImportanceNormal = 54;
inline constexpr int kIconAttachment = 56;
inline constexpr int kIconImportanceOther = 58;
inline constexpr int kGridIconCount = 59;

// The two strings are equal when letters A to Z are compared without regard to case
// (other characters as they are). Also the folder tree's name matching.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// The row whose class equals the message class as a whole string, letters A to Z compared
// without regard to case; an asterisk is an ordinary character. nullopt for no match.
std::optional<MessageClassRow> LookupMessageClass(std::u16string_view messageClass);
// 53 for "High", 54 for "Normal" (case of A to Z ignored), 58 for anything else.
int ImportanceIcon(std::u16string_view importance);

}  // namespace qv::ui
