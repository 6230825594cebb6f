#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// Auto Detect of the settings dialog: checks the path, then has the engine's detection
// read the file (the header, and the pages where the header cannot tell) on an engine of
// its own that lives only for the call. The engine is never the main window's.
#include <QString>
#include <cstdint>

namespace qv::ui {

enum class DetectStatus {
    Ok,            // file type and encryption found
    BadPath,       // no ".ost" in the name, or nothing at that path
    NotAFile,      // a folder
    Unreadable,    // no permission to read the file
    Empty,         // a file of 0 bytes
    CannotOpen,    // the file cannot be opened for another reason
    NoHeader,      // neither a header nor pages of any layout found
    NoVersion,     // the variant cannot be told
    NoEncryption,  // variant found (nFileType set), encryption not
};

struct CDetectResult {
    DetectStatus status = DetectStatus::BadPath;
    int nFileType = 0;     // 1 ANSI, 2 Unicode; 0 when not found
    int nEncryption = -1;  // 0..3; -1 when not found
    // Where the header was found: 0 at the start; more when the content was shifted
    // (bytes added before it).
    std::int64_t llHeaderOffset = 0;
    // The header could not tell: type and encryption come from the file's pages.
    bool bFromPages = false;
    // No header at all: a Standard scan, which reads it, cannot read this file.
    bool bHeaderMissing = false;
};

// The dialog's path rule: the upper-cased path contains ".OST" anywhere (a substring
// test, so "box.ost.bak" passes) and something exists there.
bool IsOstPathAcceptable(const QString& path);
CDetectResult DetectOstSettings(const QString& path);
// The message that the dialog shows for a result other than Ok.
QString DetectMessage(DetectStatus status);
// What the dialog says when the values come from the pages; bModeChanged: it selected
// Advanced mode in place of Standard.
QString FromPagesMessage(bool bHeaderMissing, bool bModeChanged);

// The names the dialog lists file types (1, 2) and encryptions (0..3) under.
QString FileTypeName(int nFileType);
QString EncryptionName(int nEncryption);

}  // namespace qv::ui
