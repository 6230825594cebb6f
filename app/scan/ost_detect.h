#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// Auto Detect of the settings dialog: opens the chosen file with a short-lived engine of
// its own and reads from the header which variant (ANSI or Unicode) and which encoding
// the file uses. The engine is never the main window's and lives only for the call.
#include <QString>
#include <cstdint>

namespace qv::ui {

enum class DetectStatus {
    Ok,            // file type and encryption found
    BadPath,       // no ".ost" in the name, or nothing at that path
    CannotOpen,    // the file cannot be opened (held by another program, a folder...)
    NoHeader,      // no valid header
    NoVersion,     // the variant cannot be told
    NoEncryption,  // variant found (nFileType set), encryption not
};

struct CDetectResult {
    DetectStatus status = DetectStatus::BadPath;
    int nFileType = 0;     // 1 ANSI, 2 Unicode; 0 when not found
    int nEncryption = -1;  // 0..3; -1 when not found
    // Where the header was found: 0 at the start; more when the content was shifted
    // (bytes added before it), which only a scan with alignment handling reads.
    std::int64_t llHeaderOffset = 0;
};

// The dialog's path rule: the upper-cased path contains ".OST" anywhere (a substring
// test, so "box.ost.bak" passes) and something exists there.
bool IsOstPathAcceptable(const QString& path);
CDetectResult DetectOstSettings(const QString& path);
// The message that the dialog shows for a result other than Ok.
QString DetectMessage(DetectStatus status);

}  // namespace qv::ui
