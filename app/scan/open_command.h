#pragma once
// Room app/scan/: scan settings dialog, Auto Detect, Open and the scan workers.
// The ribbon's Open command: the settings dialog, the checks of file and mode, the
// emptying of the views, a fresh engine of the file's kind with the settings copied in,
// the progress marquee, and the worker of the chosen recovery mode on its own job.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/scan_settings.h"
#include "app/shell/scan_views.h"

class QWidget;

namespace qv {
class PstClass;
}

namespace qv::ui {

class CHalberdApp;
class CMainFrame;

inline const QString kNoOstFile =
    QStringLiteral("Please select valid OST file path to start recovery process.");
inline const QString kDeepNoHigh = QStringLiteral(
    "Deep mode does not work in High Encryption, please select another encryption option.");
inline const QString kDeepNoDeflect = QStringLiteral(
    "Deep mode does not work in Deflect Encryption, please select another encryption option.");

// The program around a scan worker: the application's services, its running flag and
// work folder, and the main frame that keeps the scan's outcome.
class CAppScanHost : public IScanHost {
public:
    CAppScanHost(CHalberdApp& app, CMainFrame& frame) : m_app(app), m_frame(frame) {}
    bool IsProcessRunning() const override;
    bool IsStopRequested() const override;
    void Log(const QString& line) override;
    void Status(const QString& text) override;
    void Notice(const QString& text) override;
    void SetProgressRange(std::int64_t lower, std::int64_t upper) override;
    void SetProgressPos(std::int64_t pos) override;
    void HideProgress() override;
    QString WorkFolder() override;
    void HoldWorkFile(const std::filesystem::path& path) override;
    void ReleaseWorkFile(const std::filesystem::path& path) override;
    void ScanFinished(ScanOutcome outcome) override;

private:
    CHalberdApp& m_app;
    CMainFrame& m_frame;
};

class COpenCommand {
public:
    COpenCommand(CHalberdApp& app, CMainFrame& frame, IScanViews& views);

    // The command's handler, on the UI thread. Returns at once after starting the job.
    void OnOpenOstFile();

    // The engine for a file type: the ANSI engine for 1, the Unicode engine otherwise.
    static std::unique_ptr<qv::PstClass> MakeEngine(int nFileType);

    // Runs the settings dialog; true when it ended with an accepted OK (the settings are
    // then in the application). Tests answer in its place.
    std::function<bool()> m_fnRunDialog;
    // The OST file finder behind the settings dialog's finder button, run over owner: the
    // chosen path, or none after a cancel. The finder lives in a room above this one, so
    // it is put in where the program is put together.
    std::function<std::optional<QString>(QWidget* owner)> m_fnFindOstFiles;

private:
    CHalberdApp& m_app;
    CMainFrame& m_frame;
    IScanViews& m_views;
};

}  // namespace qv::ui
