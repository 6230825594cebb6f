#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// Names and files of one preview in the work folder. Every name is created exclusively and
// kept until the folder is emptied, so two previews (or anything else writing there) can
// never be handed the same name.
#include <QByteArray>
#include <QString>

namespace qv::preview {

// Reserves a new name stem: creates "<folder>/TmpXXXXXX.tmp" exclusively and leaves it in
// place. Returns the stem without extension ("<folder>/TmpXXXXXX"); the files of one preview
// are the stem plus ".mht", ".rtf" or ".html". Empty when nothing could be created.
QString ReservePreviewStem(const QString& strFolder);

// Creates strPath, which must not exist yet (a file or link there is never replaced or
// followed), and writes the bytes. False when it exists or cannot be written whole.
bool WriteNewFile(const QString& strPath, const QByteArray& bytes);

// An empty HTML page in UTF-16LE with its byte-order mark.
QByteArray BlankPageBytes();

// Writes a new blank page into the folder (made with mode 0700 when missing) and returns its
// path; empty when no name could be reserved.
QString CreateBlankPreviewPage(const QString& strFolder);

}  // namespace qv::preview
