#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The application object: the scan settings, the job state that every long job holds and
// polls, the visual style, the work folder, and start-up. One exists per process
// (CHalberdApp::Instance()); tests make their own with their own notifier and folders.
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/shell/job_state.h"
#include "app/shell/notifier.h"
#include "app/shell/ui_services.h"

namespace qv::ui {

class CMainFrame;
class CSingleInstanceMutex;

struct CStartOptions {
    bool splash = true;        // the 2-second splash window; tests switch it off
    bool showWindow = true;    // show the main window maximised
};

class CHalberdApp : public QObject {
    Q_OBJECT
public:
    // notifier: null for the one that shows real message boxes.
    explicit CHalberdApp(std::unique_ptr<CNotifier> notifier = nullptr, QObject* parent = nullptr);
    ~CHalberdApp() override;
    static CHalberdApp* Instance();

    // Start-up: refuses a second instance, empties the work folder, reads the visual
    // style and builds the main window. False: end the program.
    bool InitInstance(const CSingleInstanceMutex& instance, const CStartOptions& options = {});

    // The process-running flag polled by the engine and the workers: a job is active and
    // no stop was asked for. Any thread.
    int IsProcessRunning() const { return m_jobs.IsProcessRunning(); }
    CJobState& Jobs() { return m_jobs; }
    CNotifier& Notifier() { return *m_notifier; }
    CUiServices& Services() { return *m_services; }
    CMainFrame* MainFrame() const { return m_frame.get(); }

    // The work folder, created (0700) when missing, as a path ending in '/'. Empty, after a
    // warning to the user, when the name is taken by a link or by something not ours.
    QString GetTempWorkFolder();
    // Empties and removes the work folder, except files held open (HoldWorkFile).
    void CleanTempWorkFolder();
    // A file in the work folder that an engine keeps open: cleaning leaves it in place.
    void HoldWorkFile(const std::filesystem::path& path);
    void ReleaseWorkFile(const std::filesystem::path& path);

    // Visual style id 210..218 from the setting "ApplicationLook" (default 215).
    int ReadAppLook() const;
    void WriteAppLook(int look);

    // ---- Scan settings: written on the UI thread while no job is active, read by the
    // job after it starts.
    int m_nAppLook = 0;
    int m_bHiColorIcons = 1;
    int m_bNonEnglishChars = 0;
    int m_nOstFileType = 0;        // 1 ANSI, 2 Unicode
    int m_bEmlPlainTextBody = 0;
    QString m_strOstFilePath;
    QString m_strTempPath;         // empty: the system's temporary folder
    int m_nEncryptionType = 0;     // 0 none, 1 compressible, 2 high, 3 4 KB pages + zlib
    int m_nRecoveryMode = 0;       // 1 Standard, 2 Advanced, 3 Deep
    int m_bHandleAlignment = 0;
    // Kind of the item on preview (3 mail, 1 contact, 2 appointment, 4 distribution
    // list); written by the preview worker.
    std::atomic<int> m_nPreviewItemKind{0};

signals:
    // The user confirmed Close and the worker has ended: the program ends now.
    void ExitRequested(int code);

private:
    bool IsHeld(const std::filesystem::path& path) const;

    std::unique_ptr<CNotifier> m_notifier;
    CJobState m_jobs;
    std::unique_ptr<CUiServices> m_services;
    std::unique_ptr<CMainFrame> m_frame;
    mutable std::mutex m_heldMutex;
    QSet<QString> m_heldFiles;
};

}  // namespace qv::ui
