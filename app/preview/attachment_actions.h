#pragma once
// Room app/preview/: output pane, log, preview viewer, browser, RTF reader and the preview worker.
// What the preview's attachment rows do: a right click offers "Save attachment as…" (a
// save dialog, then the attachment saver on a job's thread; embedded items become .eml,
// .vcf or .ics), a double click writes a copy into the work folder and opens it with the
// desktop's program. The rows carry their attachment's number in the item; the item is
// the one the preview last showed.
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "writers/save/save_job.h"

class QListWidgetItem;
class QMenu;
class QWidget;

namespace qv::ui {

class CMainFrame;

class CAttachmentActions : public QObject {
    Q_OBJECT
public:
    // Creates the owner as a child of the frame and connects it to the viewer's list.
    static CAttachmentActions* Install(CMainFrame& frame);
    static CAttachmentActions* Of(const CMainFrame& frame);

    // The item whose attachment rows the viewer shows now (set with the rows, UI thread).
    void SetItem(const qv::save::SaveItem& item) { m_item = item; }

    // The menu of one attachment row, its action connected.
    std::unique_ptr<QMenu> MakeMenu(QListWidgetItem* row, QWidget* parent = nullptr);
    void SaveAttachmentAs(QListWidgetItem* row);
    void OpenAttachment(QListWidgetItem* row);

    // The save dialog (tests replace it): the path chosen, empty when cancelled.
    std::function<QString(const QString& suggestedPath)> m_fnAskPath;
    // Opens a file with the desktop's program (tests replace it).
    std::function<bool(const QUrl& url)> m_fnOpenUrl;

private:
    explicit CAttachmentActions(CMainFrame& frame);
    CMainFrame& m_frame;
    qv::save::SaveItem m_item;
    QString m_strLastFolder;
};

}  // namespace qv::ui
