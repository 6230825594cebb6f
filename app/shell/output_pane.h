#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// What the main frame needs of the output pane (the log and the file viewer). The real
// pane implements it; until it is docked, CLogPane keeps the log.
#include <QString>
#include <QStringList>

class QWidget;

namespace qv::ui {

class IOutputPane {
public:
    virtual ~IOutputPane() = default;
    virtual QWidget* PaneWidget() = 0;
    // Adds one row at the end of the log; never called with an empty line.
    virtual void AppendLogLine(const QString& line) = 0;
    virtual int LogRowCount() const = 0;
    // The texts of the log rows, top to bottom.
    virtual QStringList LogLines() const = 0;
    // Shows a file or address in the file viewer.
    virtual void ShowPreviewFile(const QString& pathOrUrl) = 0;
    // 0 "Log Window", 1 "File Viewer".
    virtual void ActivateTab(int index) = 0;
    // The folder whose files the viewer may show (the current work folder).
    virtual void SetWorkFolder(const QString& strFolder) { (void)strFolder; }
};

}  // namespace qv::ui
