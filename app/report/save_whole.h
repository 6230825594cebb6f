#pragma once
// Room app/report/: HTML report and log file.
// Writing a file the user named so that a failure never costs the file that was there:
// the bytes go to a temporary file beside it, which replaces the old one only once every
// byte is written and flushed (QSaveFile). A full disk or a size limit leaves the old
// file whole and no stray temporary file.
#include <QByteArray>
#include <QFileDevice>
#include <QString>

namespace qv::ui {

enum class SaveStatus { Ok, NotCreated, NotWritten };

struct CSaveResult {
    SaveStatus status = SaveStatus::Ok;
    QFileDevice::FileError error = QFileDevice::NoError;
    explicit operator bool() const { return status == SaveStatus::Ok; }
};

CSaveResult SaveWhole(const QString& path, const QByteArray& bytes);

// The code units of text as UTF-16 little-endian bytes, whatever the host's byte order.
QByteArray Utf16LeBytes(QStringView text);

}  // namespace qv::ui
