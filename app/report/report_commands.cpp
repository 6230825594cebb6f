// Room app/report/: HTML report and log file.
#include "app/report/report_commands.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTreeWidget>
#include <QUrl>

#include "app/browse/grid_ctrl.h"
#include "app/report/report_documents.h"
#include "app/report/save_whole.h"
#include "app/shell/app_texts.h"
#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/output_pane.h"
#include "app/shell/ribbon_commands.h"

namespace qv::ui {
namespace {

// The wait cursor while a file is written; gone again before any message box.
class CWaitCursor {
public:
    CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// Why the log could not be saved, in the words the program has always used for file
// errors, with the path in place of %1 ("an unnamed file" for none).
QString FileErrorText(const QString& path, const CSaveResult& result, qint64 cbNeeded) {
    const QString name = path.isEmpty() ? QStringLiteral("an unnamed file") : path;
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    QString text;
    if (result.status == SaveStatus::NotWritten) {
        const QStorageInfo storage(folder.absoluteFilePath());
        text = storage.isValid() && storage.bytesAvailable() < cbNeeded
                   ? QStringLiteral("Disk full while accessing %1.")
                   : QStringLiteral("An unknown error occurred while accessing %1.");
    } else if (!folder.isDir()) {
        text = QStringLiteral("%1 contains an incorrect path.");
    } else if (file.isDir() || !folder.isWritable() || (file.exists() && !file.isWritable())) {
        text = QStringLiteral("Access to %1 was denied.");
    } else {
        text = QStringLiteral("An unknown error occurred while accessing %1.");
    }
    return text.arg(name);
}

}  // namespace

CReportCommands* CReportCommands::Install(CMainFrame& frame) {
    auto* commands = new CReportCommands(frame);
    frame.SetCommandHandler(kCmdExport, [commands] { commands->OnExportListToHtml(); });
    frame.SetCommandHandler(kCmdLog, [commands] { commands->OnSaveLog(); });
    return commands;
}

CReportCommands::CReportCommands(CMainFrame& frame) : QObject(&frame), m_frame(frame) {
    m_fnChooseHtmlPath = [this] {
        return ChooseSavePath(QStringLiteral("HTML Files (*.html)"), QStringLiteral("html"));
    };
    m_fnChooseLogPath = [this] {
        return ChooseSavePath(QStringLiteral("Text Files (*.txt)"), QStringLiteral("txt"));
    };
}

QString CReportCommands::ChooseSavePath(const QString& filter, const QString& suffix) {
    // Asks before an existing file is overwritten (the dialog's default in save mode).
    QFileDialog dialog(&m_frame, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(suffix);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

void CReportCommands::OnExportListToHtml() {
    CHalberdApp& app = m_frame.App();
    CCorvaneGridCtrl* grid = ItemGrid(m_frame);
    // The report holds the rows the grid shows: a filter that hides every row leaves
    // nothing to report.
    if (!grid || grid->Proxy()->rowCount() == 0) {
        app.Notifier().Notice(kNoItemsForHtml);
        return;
    }
    const QString path = m_fnChooseHtmlPath ? m_fnChooseHtmlPath() : QString();
    if (path.isEmpty()) {
        app.Notifier().Notice(kBadHtmlPath);
        return;
    }
    CSaveResult saved;
    {
        CJobGuard job(app.Jobs());
        if (!job) {
            app.Notifier().Notice(kStopToContinue);
            return;
        }
        m_frame.OnActivateOutputTab(0);
        CWaitCursor wait;
        saved = SaveWhole(path, HtmlReportBytes(grid->ExportToHtml()));
    }
    if (!saved) {
        app.Notifier().Notice(kHtmlNotCreated);
        return;
    }
    app.Notifier().Notice(kHtmlSaved);
    // Without a program for HTML files (no browser on the machine) the report is still
    // there: the user is told where, and that it could not be shown.
    app.Notifier().OpenUrlOrSay(QUrl::fromLocalFile(path), HtmlNotOpenedText(path));
}

void CReportCommands::OnSaveLog() {
    CHalberdApp& app = m_frame.App();
    IOutputPane* pane = m_frame.GetOutputWnd();
    const QTreeWidget* tree = m_frame.GetFolderTree();
    const bool bScanShown = tree && tree->topLevelItemCount() > 0;
    // After a failed scan the tree is empty, but its log is what the user wants to keep.
    if (!bScanShown && (!pane || pane->LogRowCount() == 0)) {
        app.Notifier().Notice(kLogNothingToSave);
        return;
    }
    const QString path = m_fnChooseLogPath ? m_fnChooseLogPath() : QString();
    if (path.isEmpty()) return;  // cancelled: nothing is written, nothing is said

    const QStringList rows = pane ? pane->LogLines() : QStringList();
    const QByteArray bytes = LogFileBytes(rows);
    CSaveResult saved;
    {
        CJobGuard job(app.Jobs());
        if (!job) {
            app.Notifier().Notice(kStopToContinue);
            return;
        }
        CWaitCursor wait;
        saved = SaveWhole(path, bytes);
    }
    if (!saved) {
        app.Notifier().Notice(FileErrorText(path, saved, bytes.size()));
        return;
    }
    if (rows.isEmpty()) return;
    m_frame.OnAppendLogLine(kLogSaved);
    app.Notifier().Notice(LogSavedText(path));
}

}  // namespace qv::ui
