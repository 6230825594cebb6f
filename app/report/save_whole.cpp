// Room app/report/: HTML report and log file.
#include "app/report/save_whole.h"

#include <QSaveFile>

namespace qv::ui {

CSaveResult SaveWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // No writing in place when the folder refuses a temporary file: that is the very
    // write that can lose the old file.
    file.setDirectWriteFallback(false);
    // Unbuffered, so that a short write shows in write() itself: Qt 6.4's commit() does
    // not notice when the flush of a buffered write fails (a full disk, a size limit) and
    // would rename a cut-off file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {SaveStatus::NotCreated, file.error()};
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QFileDevice::FileError error = file.error();
        file.cancelWriting();
        return {SaveStatus::NotWritten, error == QFileDevice::NoError ? QFileDevice::WriteError : error};
    }
    if (!file.commit()) {
        const QFileDevice::FileError error = file.error();
        return {SaveStatus::NotWritten, error == QFileDevice::NoError ? QFileDevice::WriteError : error};
    }
    return {};
}

QByteArray Utf16LeBytes(QStringView text) {
    QByteArray bytes;
    bytes.resize(text.size() * 2);
    char* out = bytes.data();
    for (QChar c : text) {
        const char16_t unit = c.unicode();
        *out++ = static_cast<char>(unit & 0xFF);
        *out++ = static_cast<char>(unit >> 8);
    }
    return bytes;
}

}  // namespace qv::ui
