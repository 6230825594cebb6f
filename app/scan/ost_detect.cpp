// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/ost_detect.h"

#include <QFileInfo>
#include <filesystem>

#include "app/scan/ost_path_check.h"
#include "reader/recovery/layout_detect.h"

namespace qv::ui {

namespace {

bool HasOstInName(const QString& path) { return path.toUpper().contains(QStringLiteral(".OST")); }

// A header or pages of the format were found (whether or not type and encoding could be
// told from them).
bool Recognised(const qv::FileDetection& d) {
    using S = qv::FileDetection::Status;
    return d.status != S::NoHeader && d.status != S::CannotOpen;
}

qv::FileDetection Detect(const QString& path) {
    return qv::DetectFileSettings(std::filesystem::path(path.toStdString()));
}

}  // namespace

bool IsRecognisedMailbox(const QString& path) {
    // Checked before any read: opening a pipe would wait for a writer.
    if (CheckOstFile(path) != PathProblem::None) return false;
    return Recognised(Detect(path));
}

bool IsOstPathAcceptable(const QString& path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return false;
    return HasOstInName(path) || IsRecognisedMailbox(path);
}

CDetectResult DetectOstSettings(const QString& path) {
    CDetectResult result;
    if (path.isEmpty() || !QFileInfo::exists(path)) return result;
    // What is wrong with the path itself is said first, and only that, whatever the name.
    switch (CheckOstFile(path)) {
        case PathProblem::None: break;
        case PathProblem::Missing: return result;
        case PathProblem::NotAFile: result.status = DetectStatus::NotAFile; return result;
        case PathProblem::Unreadable: result.status = DetectStatus::Unreadable; return result;
        case PathProblem::CannotOpen: result.status = DetectStatus::CannotOpen; return result;
        case PathProblem::Empty: result.status = DetectStatus::Empty; return result;
    }
    const qv::FileDetection d = Detect(path);
    // The content decides, not the name: a file in which nothing of the format is found
    // and whose name does not say OST either gets the text such a path always got.
    if (d.status == qv::FileDetection::Status::NoHeader && !HasOstInName(path)) return result;
    using S = qv::FileDetection::Status;
    switch (d.status) {
        case S::Ok: result.status = DetectStatus::Ok; break;
        case S::CannotOpen: result.status = DetectStatus::CannotOpen; break;
        case S::NoHeader: result.status = DetectStatus::NoHeader; break;
        case S::NoVersion: result.status = DetectStatus::NoVersion; break;
        case S::NoEncryption: result.status = DetectStatus::NoEncryption; break;
    }
    result.nFileType = d.nFileType;
    result.nEncryption = d.nCryptSetting;
    result.llHeaderOffset = !d.bFromPages && d.llAdjustment > 0 ? d.llAdjustment : 0;
    result.bFromPages = d.bFromPages;
    result.bHeaderMissing = d.bHeaderMissing;
    return result;
}

QString DetectMessage(DetectStatus status) {
    switch (status) {
        case DetectStatus::Ok:
            return {};
        case DetectStatus::BadPath:
            return PathProblemMessage(PathProblem::Missing);
        case DetectStatus::NotAFile:
            return PathProblemMessage(PathProblem::NotAFile);
        case DetectStatus::Unreadable:
            return PathProblemMessage(PathProblem::Unreadable);
        case DetectStatus::Empty:
            return PathProblemMessage(PathProblem::Empty);
        case DetectStatus::CannotOpen:
            return PathProblemMessage(PathProblem::CannotOpen);
        case DetectStatus::NoHeader:
            // Neither the header nor the pages show a layout: the file may be no mailbox.
            return QStringLiteral(
                "Unable to get file information. Please select it manually. Neither an OST or PST "
                "header nor pages of an OST or PST file were found in it: it may not be an OST or "
                "PST file.");
        case DetectStatus::NoVersion:
            return QStringLiteral("Unable to detect file version, please select file settings manually.");
        case DetectStatus::NoEncryption:
            return QStringLiteral("Unable to detect file encryption, please select file settings manually.");
    }
    return {};
}

QString FromPagesMessage(bool bHeaderMissing, bool bModeChanged) {
    QString text = bHeaderMissing
                       ? QStringLiteral("The header of this file is damaged or missing: its file "
                                        "type and encryption were found from its pages.")
                       : QStringLiteral("The header of this file is damaged: its file type and "
                                        "encryption were found from its pages.");
    if (bModeChanged)
        text += QStringLiteral(" Standard Mode needs the header, so Advanced Mode, which rebuilds "
                               "the folders from the pages, is selected.");
    return text;
}

QString ShiftMessage(std::int64_t llShift) {
    return QStringLiteral(
               "The content of this file is shifted by %1 bytes: its header was found %1 bytes "
               "after the start of the file. The file will be read with that adjustment, so "
               "\"Handle Alignment errors in OST files\" is ticked.")
        .arg(llShift);
}

QString FileTypeName(int nFileType) {
    return nFileType == 1 ? QStringLiteral("32-bit-version[ANSI]")
                          : QStringLiteral("64-bit-version[UNICODE]");
}

QString EncryptionName(int nEncryption) {
    switch (nEncryption) {
        case 1: return QStringLiteral("Compressible Encryption");
        case 2: return QStringLiteral("High Encryption");
        case 3: return QStringLiteral("Deflect Encryption");
        default: return QStringLiteral("No Encryption");
    }
}

}  // namespace qv::ui
