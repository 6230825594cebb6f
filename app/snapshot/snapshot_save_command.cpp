// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
#include "app/snapshot/snapshot_save_command.h"

#include <QApplication>
#include <QSaveFile>
#include <algorithm>
#include <ctime>

#include "app/browse/file_view.h"
#include "app/shell/halberd_app.h"
#include "app/shell/log_time.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/scan_settings.h"
#include "app/snapshot/snapshot_dialogs.h"
#include "app/snapshot/snapshot_head.h"
#include "app/snapshot/snapshot_texts.h"
#include "reader/PstClass.h"
#include "reader/snapshot/snapshot_writer.h"

namespace qv::ui {
namespace {

using namespace snapshot_text;
namespace snap = qv::snapshot;

// Feeds the snapshot writer's bytes into the QSaveFile in pieces of at most 1 GiB (1u << 30), so a
// 3 GiB buffer goes out as three writes; a short write just advances and loops.
class CSaveFileSink : public snap::Sink {
public:
    explicit CSaveFileSink(QSaveFile& file) : m_file(file) {}
    bool Write(const void* p, std::size_t cb) override {
        const char* at = static_cast<const char*>(p);
        while (cb > 0) {
            const qint64 n = m_file.write(at, static_cast<qint64>(std::min<std::size_t>(cb, 1u << 30)));
            // A write of zero or less is a failure and is not retried; WriteSnapshot then cancels
            // the file.
            if (n <= 0) return false;
            at += n;
            cb -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    // Only a reference: the QSaveFile must outlive the sink, as the two locals in WriteSnapshot
    // do, since the sink is declared after the file.
    QSaveFile& m_file;
};

// Takes the wait cursor away when the command ends, whichever way.
struct CWaitCursorEnd {
    CMainFrame* frame;
    // The job runs off the UI thread, so the restore is queued to the frame's thread; it pairs
    // with the setOverrideCursor in OnSaveSnapshot.
    ~CWaitCursorEnd() {
        QMetaObject::invokeMethod(frame, [] { QApplication::restoreOverrideCursor(); },
                                  Qt::QueuedConnection);
    }
};

}  // namespace

// The frame keeps the shared_ptr alive, and the handler holds only a raw pointer to the same
// command.
void CSnapshotSaveCommand::Install(CMainFrame& frame) {
    auto command = std::make_shared<CSnapshotSaveCommand>(frame);
    frame.SetCommandHandler(kCmdSnapshotSave, [c = command.get()] { c->OnSaveSnapshot(); });
    frame.KeepAlive(command);
}

CSnapshotSaveCommand::CSnapshotSaveCommand(CMainFrame& frame) : m_frame(frame) {
    m_fnAskPath = [this] { return AskSnapshotSavePath(&m_frame); };
}

int WriteSnapshot(CMainFrame& frame, const qv::PstClass& engine, const CScanSettings& settings,
                  const QString& path) {
    CHalberdApp& app = frame.App();
    CUiServices& services = app.Services();
    QSaveFile file(path);
    // Every failure discards the temporary file, logs a reason only when one is given, shows the
    // one failure notice and returns 0.
    auto fail = [&](const std::string& why) {
        file.cancelWriting();
        if (!why.empty()) services.Log(kSaveWhy + QString::fromStdString(why) + QStringLiteral("."));
        app.Notifier().Notice(kSaveFailed);
        return 0;
    };
    // Nothing is logged when the file cannot even be made.
    if (!file.open(QIODevice::WriteOnly)) return fail({});
    services.Log(kSavingFor + settings.strOstFilePath);
    services.Log(kSnapshotFile + path + kIsCreated);
    CSaveFileSink sink(file);
    // The head, made from the settings, goes first; the engine's part follows only when the head
    // was written.
    if (snap::WriteResult r = snap::WriteHead(HeadOf(settings), sink); !r.ok()) return fail(r.reason);
    services.Log(kWritingHead);
    const snap::WriteResult r = snap::WriteEngine(engine, settings.nRecoveryMode, sink,
                                                  [&app] { return app.IsProcessRunning() != 0; });
    // A stop is not a failure: it logs no reason and shows its own notice, but it still discards
    // the partial file.
    if (r.status == snap::WriteStatus::Stopped) {
        file.cancelWriting();
        services.Log(kSaveStopped);
        app.Notifier().Notice(kSaveStopped);
        return 0;
    }
    if (!r.ok()) return fail(r.reason);
    services.Log(kEnginePartDone);
    // Only here does the file take its name, and a failed rename is reported with Qt's error text.
    if (!file.commit()) return fail(file.errorString().toStdString());
    services.Log(kSaveDone + QStringLiteral("    ") + FormatLogTime(std::time(nullptr)));
    app.Notifier().Notice(kSaveDone);
    return 1;
}

void CSnapshotSaveCommand::OnSaveSnapshot() {
    if (m_frame.RefuseWhileJobActive()) return;
    CHalberdApp& app = m_frame.App();
    const CFileView* pane = FileView(m_frame);
    const qv::PstClass* engine = m_frame.Engine();
    // There is nothing to save without an engine, without the file view, or with an empty tree.
    if (!engine || !pane || pane->GetTree()->topLevelItemCount() == 0) {
        app.Notifier().Notice(kNothingToSave);
        return;
    }
    // The wait cursor is set before the dialog and must be restored on every path: here on cancel,
    // by CWaitCursorEnd when the job ends, or below when no job starts.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString path = m_fnAskPath ? m_fnAskPath() : QString();
    if (path.isEmpty()) {
        app.Notifier().Notice(kSaveCancelled);
        QApplication::restoreOverrideCursor();
        return;
    }
    app.Services().OutputTab(0);
    app.Services().Log(path + kSaving + FormatLogTime(std::time(nullptr)));
    // The settings the shown result was scanned with, not what the settings dialog holds now.
    const CScanSettings settings = m_frame.ScanSettings();
    CMainFrame* frame = &m_frame;
    // The settings and path are copied into the job, while the engine is captured as a pointer.
    const bool started = m_frame.StartJob([frame, engine, settings, path] {
        CWaitCursorEnd end{frame};
        WriteSnapshot(*frame, *engine, settings, path);
    });
    if (!started) QApplication::restoreOverrideCursor();
}

}  // namespace qv::ui
