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
    BadPath,       // nothing at that path, or a file that is not recognised and has no
                   // ".ost" in its name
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

// The dialog's path rule, decided by the content rather than the name: a readable file
// whose header or pages show a layout of the format is accepted whatever its name (.pst,
// .ost, a recovery tool's .dat, none). A path whose upper-cased text contains ".OST"
// anywhere (so "box.ost.bak" passes) is accepted as before, without reading it: Auto
// Detect then says what is wrong with its content. Nothing at the path: refused.
bool IsOstPathAcceptable(const QString& path);
// Whether the file's header or pages show a layout of the format (read from the file;
// false for anything that is not a readable, non-empty regular file).
bool IsRecognisedMailbox(const QString& path);
CDetectResult DetectOstSettings(const QString& path);
// The message that the dialog shows for a result other than Ok.
QString DetectMessage(DetectStatus status);
// What the dialog says when the values come from the pages; bModeChanged: it selected
// Advanced mode in place of Standard.
QString FromPagesMessage(bool bHeaderMissing, bool bModeChanged);

// What the dialog says when the header was found llShift bytes after the start of the
// file (bytes added before it) and the alignment option is ticked for it.
QString ShiftMessage(std::int64_t llShift);

// The names the dialog lists file types (1, 2) and encryptions (0..3) under.
QString FileTypeName(int nFileType);
QString EncryptionName(int nEncryption);

}  // namespace qv::ui
