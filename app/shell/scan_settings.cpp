// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/scan_settings.h"

#include <array>

#include "app/shell/halberd_app.h"

namespace qv::ui {
namespace {

// Position i in each table is the combo box's index i, and the value there is the stored setting.
// For example, encryption index 2 gives kEncNone (0) and index 3 gives kEncDeflect (3).
constexpr std::array<int, 3> kModeByIndex{kModeStandard, kModeAdvanced, kModeDeep};
constexpr std::array<int, 2> kTypeByIndex{kFileAnsi, kFileUnicode};
constexpr std::array<int, 4> kEncryptionByIndex{kEncCompressible, kEncHigh, kEncNone, kEncDeflect};

template <std::size_t N>
int ValueAt(const std::array<int, N>& table, int index) {
    // A negative index, or one at or past N, gives -1. For example, ValueAt(kTypeByIndex, 2) is
    // -1.
    return index >= 0 && static_cast<std::size_t>(index) < N ? table[index] : -1;
}

template <std::size_t N>
int IndexOf(const std::array<int, N>& table, int value) {
    // Returns the first position holding the value, or -1 when no slot does. For example,
    // EncryptionIndex(5) is -1 and EncryptionIndex(kEncHigh) is 1.
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<int>(i);
    return -1;
}

}  // namespace

// Copies all eight settings, the EML option included, so a dialog started from this value shows
// what the application holds now.
CScanSettings CScanSettings::FromApp(const CHalberdApp& app) {
    CScanSettings s;
    s.strOstFilePath = app.m_strOstFilePath;
    s.strTempPath = app.m_strTempPath;
    s.nRecoveryMode = app.m_nRecoveryMode;
    s.nOstFileType = app.m_nOstFileType;
    s.nEncryptionType = app.m_nEncryptionType;
    s.bHandleAlignment = app.m_bHandleAlignment;
    s.bNonEnglishChars = app.m_bNonEnglishChars;
    s.bEmlPlainTextBody = app.m_bEmlPlainTextBody;
    return s;
}

void CScanSettings::CommitTo(CHalberdApp& app) const {
    app.m_strOstFilePath = strOstFilePath;
    app.m_strTempPath = strTempPath;
    app.m_nRecoveryMode = nRecoveryMode;
    app.m_nOstFileType = nOstFileType;
    app.m_nEncryptionType = nEncryptionType;
    app.m_bHandleAlignment = bHandleAlignment;
    app.m_bNonEnglishChars = bNonEnglishChars;
}

// These wrappers go through the tables above, so a setting value missing from its table maps to
// index -1 and back to -1.
int RecoveryModeFromIndex(int index) { return ValueAt(kModeByIndex, index); }
int RecoveryModeIndex(int mode) { return IndexOf(kModeByIndex, mode); }
int FileTypeFromIndex(int index) { return ValueAt(kTypeByIndex, index); }
int FileTypeIndex(int type) { return IndexOf(kTypeByIndex, type); }
int EncryptionFromIndex(int index) { return ValueAt(kEncryptionByIndex, index); }
int EncryptionIndex(int encryption) { return IndexOf(kEncryptionByIndex, encryption); }

}  // namespace qv::ui
