#pragma once
// Room app/report/: HTML report and log file.
// The ribbon's Export and Log commands: the item grid as shown (sorted and filtered) as an
// HTML report that the desktop's viewer then opens, and the log list as a text file. Both
// run on the UI thread and hold the job only while they write, so nothing else starts
// meanwhile. The file is replaced whole or not at all.
#include <QObject>
#include <QString>
#include <functional>

namespace qv::ui {

class CMainFrame;

inline const QString kNoItemsForHtml =
    QStringLiteral("No item is present in the list to save the data as HTML.");
inline const QString kBadHtmlPath = QStringLiteral("Please select valid HTML path to save the data.");
inline const QString kHtmlNotCreated =
    QStringLiteral("Failed to create HTML file for recovered list data.");
inline const QString kHtmlSaved = QStringLiteral("Saving completed, list data is saved in HTML file.");
// The report was written but no program could be started to show it.
inline QString HtmlNotOpenedText(const QString& path) {
    return QStringLiteral("The report is saved as %1, but it could not be opened: no program to show HTML "
                          "files was found. Please open the file with a web browser.")
        .arg(path);
}
inline const QString kLogNothingToSave = QStringLiteral("Please select OST file to recover data.");
inline const QString kLogSaved = QStringLiteral("Log for OST recovery process has been saved.");
// The box after a log save names the file, as the report's box does; the log line stays
// the bare text.
inline QString LogSavedText(const QString& path) {
    return kLogSaved + QStringLiteral(" The log is saved as %1.").arg(path);
}

class CReportCommands : public QObject {
    Q_OBJECT
public:
    // Creates the commands as a child of the frame and makes them the handlers of Export
    // and Log.
    static CReportCommands* Install(CMainFrame& frame);

    // Handlers, on the UI thread, called once the frame has checked that no job runs.
    void OnExportListToHtml();
    void OnSaveLog();

    // The save dialogs, owned by and modal to the main window; an empty path means
    // cancelled. Tests answer in their place.
    std::function<QString()> m_fnChooseHtmlPath;
    std::function<QString()> m_fnChooseLogPath;

private:
    explicit CReportCommands(CMainFrame& frame);
    QString ChooseSavePath(const QString& filter, const QString& suffix);

    CMainFrame& m_frame;
};

}  // namespace qv::ui
