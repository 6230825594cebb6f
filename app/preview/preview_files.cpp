// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
#include "app/preview/preview_files.h"
#include "writers/writer_util.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::preview {
namespace {

// A lone "/" is kept, so the root folder never shrinks to an empty string.
QString WithoutSlash(QString s) {
    while (s.size() > 1 && s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

}  // namespace

QString ReservePreviewStem(const QString& strFolder) {
    if (strFolder.isEmpty()) return {};
    // The six X's are replaced to form a unique name, and the suffix length 4 keeps ".tmp" out of
    // that replacement.
    QByteArray tmpl = QFile::encodeName(WithoutSlash(strFolder)) + "/TmpXXXXXX.tmp";
    int fd = ::mkostemps(tmpl.data(), 4, O_CLOEXEC);
    if (fd < 0) return {};
    ::close(fd);
    QString path = QFile::decodeName(tmpl);
    // For example, "<folder>/TmpAb12Cd.tmp" becomes "<folder>/TmpAb12Cd".
    path.chop(4);  // ".tmp"
    return path;
}

bool WriteNewFile(const QString& strPath, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(strPath);
    // With O_CREAT, O_EXCL makes the open fail if anything already exists at the path. O_NOFOLLOW
    // refuses a symbolic link, and mode 0600 gives access to the owner only.
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = qv::wr::WriteAllFd(fd, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    // An error reported by close also makes the result false.
    if (::close(fd) != 0) ok = false;
    return ok;
}

QByteArray BlankPageBytes() {
    static const char16_t kPage[] = u"<html><head><title></title></head><body></body></html>";
    // FF FE is the UTF-16LE byte-order mark. Each character then follows with its low byte first,
    // so '<' (0x003C) becomes 3C 00.
    QByteArray out("\xFF\xFE", 2);
    for (const char16_t* p = kPage; *p; ++p) {
        out.append(static_cast<char>(*p & 0xFF));
        out.append(static_cast<char>(*p >> 8));
    }
    return out;
}

QString CreateBlankPreviewPage(const QString& strFolder) {
    const QByteArray dir = QFile::encodeName(WithoutSlash(strFolder));
    // The result of mkdir is not checked. If the folder cannot be made, ReservePreviewStem fails
    // and the function returns an empty string.
    if (!dir.isEmpty()) ::mkdir(dir.constData(), 0700);  // an existing folder is fine
    const QString stem = ReservePreviewStem(strFolder);
    if (stem.isEmpty()) return {};
    const QString path = stem + QStringLiteral(".html");
    WriteNewFile(path, BlankPageBytes());
    return path;
}

}  // namespace qv::preview
