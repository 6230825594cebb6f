#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The choices that start one scan, as one value. The settings dialog fills one and commits
// it to the application only when its OK is accepted; the Open command copies the
// application's settings into one when the scan starts, and the main frame keeps that copy
// with the engine it made, so a shown result is always read with the settings it was
// scanned with, whatever the user chooses in the dialog later.
#include <QString>

namespace qv::ui {

class CHalberdApp;

enum RecoveryMode : int { kModeStandard = 1, kModeAdvanced = 2, kModeDeep = 3 };
enum OstFileType : int { kFileAnsi = 1, kFileUnicode = 2 };
// The encoding setting: 3 is the 4 KB-page layout with zlib-compressed blocks.
enum EncryptionType : int { kEncNone = 0, kEncCompressible = 1, kEncHigh = 2, kEncDeflect = 3 };

struct CScanSettings {
    QString strOstFilePath;
    QString strTempPath;
    int nRecoveryMode = kModeStandard;
    int nOstFileType = kFileAnsi;
    int nEncryptionType = kEncCompressible;
    int bHandleAlignment = 0;
    int bNonEnglishChars = 1;
    int bEmlPlainTextBody = 0;

    // The application's scan settings as they stand now.
    static CScanSettings FromApp(const CHalberdApp& app);
    // Writes every dialog setting into the application (not the EML option, which has no
    // control in the dialog).
    void CommitTo(CHalberdApp& app) const;

    bool operator==(const CScanSettings&) const = default;
};

// The combo boxes list their choices in an order that is not the order of the values
// (the encryption list puts "No Encryption" third). Index to value and back; -1 for an
// index or value that has no counterpart.
int RecoveryModeFromIndex(int index);
int RecoveryModeIndex(int mode);
int FileTypeFromIndex(int index);
int FileTypeIndex(int type);
int EncryptionFromIndex(int index);
int EncryptionIndex(int encryption);

}  // namespace qv::ui
