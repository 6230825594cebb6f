// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
#include "app/scan/ost_detect.h"

#include <QFileInfo>
#include <new>

#include "platform/file.h"
#include "reader/PstClass.h"

namespace qv::ui {

bool IsOstPathAcceptable(const QString& path) {
    if (!path.toUpper().contains(QStringLiteral(".OST"))) return false;
    return QFileInfo::exists(path);
}

CDetectResult DetectOstSettings(const QString& path) {
    CDetectResult result;
    if (!IsOstPathAcceptable(path)) return result;
    // The probe needs no services: it neither scans nor reports progress.
    qv::PstClass probe;
    if (!probe.OpenFile(std::filesystem::path(path.toStdString()))) {
        result.status = DetectStatus::CannotOpen;
        return result;
    }
    // A damaged or unreadable file must not take the dialog down: an I/O error or a
    // failed allocation anywhere in the probe is a detection failure like any other.
    try {
        if (probe.IsValidHeader() != 1) {
            result.status = DetectStatus::NoHeader;
            return result;
        }
        const int version = probe.DetectFileVersion();
        if (version != 0 && version != 1) {
            result.status = DetectStatus::NoVersion;
            return result;
        }
        result.nFileType = version == 1 ? 2 : 1;
        result.llHeaderOffset = probe.m_llAdjustment > 0 ? probe.m_llAdjustment : 0;
        result.status = DetectStatus::NoEncryption;
        const std::uint8_t crypt = probe.DetectCryptMethod(version);
        if (crypt <= 3) {
            result.nEncryption = crypt;
            result.status = DetectStatus::Ok;
        }
    } catch (const qv::FileError&) {
        if (result.status == DetectStatus::BadPath) result.status = DetectStatus::NoHeader;
    } catch (const std::bad_alloc&) {
        if (result.status == DetectStatus::BadPath) result.status = DetectStatus::NoHeader;
    }
    probe.CloseFile();
    return result;
}

QString DetectMessage(DetectStatus status) {
    switch (status) {
        case DetectStatus::Ok:
            return {};
        case DetectStatus::BadPath:
            return QStringLiteral("Please select valid OST file path to continue the recovery process.");
        case DetectStatus::CannotOpen:
            return QStringLiteral("File is already in use, please select another file to recover.");
        case DetectStatus::NoHeader:
            return QStringLiteral("Unable to get file information. Please select it manually.");
        case DetectStatus::NoVersion:
            return QStringLiteral("Unable to detect file version, please select file settings manually.");
        case DetectStatus::NoEncryption:
            return QStringLiteral("Unable to detect file encryption, please select file settings manually.");
    }
    return {};
}

}  // namespace qv::ui
