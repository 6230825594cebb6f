// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/halberd_app.h"

#include <QCoreApplication>
#include <QScreen>
#include <QSettings>

#include "app/shell/app_texts.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_commands.h"
#include "app/shell/single_instance.h"
#include "app/shell/work_folder.h"

namespace qv::ui {
namespace {

// Only the first application built is registered; later ones, as in tests, leave it in place, and
// only that one's destructor clears it.
CHalberdApp* g_instance = nullptr;
const QString kLookKey = QStringLiteral("ApplicationLook");

}  // namespace

CHalberdApp::CHalberdApp(std::unique_ptr<CNotifier> notifier, QObject* parent)
    : QObject(parent), m_notifier(notifier ? std::move(notifier) : std::make_unique<CNotifier>()) {
    m_services = std::make_unique<CUiServices>(m_jobs, *m_notifier);
    if (!g_instance) g_instance = this;
}

CHalberdApp::~CHalberdApp() {
    // The frame goes first, while the held-file set, its mutex, the services and the job state it
    // uses still exist.
    m_frame.reset();
    if (g_instance == this) g_instance = nullptr;
}

// Null before the first application is built and after it is destroyed.
CHalberdApp* CHalberdApp::Instance() { return g_instance; }

bool CHalberdApp::InitInstance(const CSingleInstanceMutex& instance, const CStartOptions& options) {
    // The key under which the settings live.
    QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
    // These must be set before any QSettings is made; the frame's constructor reads settings, and
    // here they come before it is built.
    QCoreApplication::setApplicationName(QStringLiteral("Quelvar"));
    // Returns before any cleaning or frame, so nothing of the running copy is touched.
    if (instance.IsAnotherInstanceRunning()) {
        // The first copy's work folder and settings are left alone.
        m_notifier->Show({kAnotherInstance, NoticeIcon::Information, NoticeButtons::Ok, false});
        return false;
    }
    CleanTempWorkFolder();
    m_frame = std::make_unique<CMainFrame>(*this);
    m_notifier->SetOwner(m_frame.get());
    // RestoreGeometry runs only when the window is to be shown; when it fails, the branch below
    // shows it maximised.
    if (options.showWindow && m_frame->RestoreGeometry()) {
        // Where and how large the window was when it was last closed.
        m_frame->show();
    } else if (options.showWindow) {
        m_frame->show();
        // Without a window manager "maximised" means nothing: fill the screen instead.
        if (QScreen* screen = m_frame->screen()) m_frame->setGeometry(screen->availableGeometry());
        // The geometry is set first, so a platform that ignores maximising still shows a
        // full-screen window.
        m_frame->showMaximized();
    }
    // After show, so the splash lies over the frame.
    if (options.splash) m_frame->ShowSplash();
    return true;
}

// ---- Work folder ------------------------------------------------------------------------

QString CHalberdApp::GetTempWorkFolder() {
    CWorkFolder folder(m_strTempPath.toStdString());
    WorkFolderResult result = folder.Get();
    // CannotCreate still yields the path, with no warning.
    if (result.status == WorkFolderStatus::CannotCreate) {
        // Not fatal here: the file that needs the folder fails where it is made.
        return QString::fromStdString(result.folder.string()) + QLatin1Char('/');
    }
    if (!result.ok()) {
        m_notifier->Notice(QString::fromStdString(DescribeRefusal(result)), NoticeIcon::Warning);
        // The empty string is how callers learn there is no usable folder.
        return {};
    }
    return QString::fromStdString(result.folder.string()) + QLatin1Char('/');
}

void CHalberdApp::CleanTempWorkFolder() {
    CWorkFolder folder(m_strTempPath.toStdString());
    // Files that IsHeld reports are left in place by Clean.
    WorkFolderResult result =
        folder.Clean([this](const std::filesystem::path& path) { return IsHeld(path); });
    // CannotCreate is not reported here; every other refusal gives a warning.
    if (!result.ok() && result.status != WorkFolderStatus::CannotCreate)
        m_notifier->Notice(QString::fromStdString(DescribeRefusal(result)), NoticeIcon::Warning);
}

void CHalberdApp::HoldWorkFile(const std::filesystem::path& path) {
    // The held set is shared through m_heldMutex with IsHeld, which Clean calls while it works.
    std::lock_guard lock(m_heldMutex);
    // lexically_normal makes "w/./a.tmp" and "w/a.tmp" one entry; it does not look at the
    // filesystem, so links are not resolved.
    m_heldFiles.insert(QString::fromStdString(path.lexically_normal().string()));
}

void CHalberdApp::ReleaseWorkFile(const std::filesystem::path& path) {
    std::lock_guard lock(m_heldMutex);
    // Removing a path that was never held does nothing.
    m_heldFiles.remove(QString::fromStdString(path.lexically_normal().string()));
}

bool CHalberdApp::IsHeld(const std::filesystem::path& path) const {
    std::lock_guard lock(m_heldMutex);
    return m_heldFiles.contains(QString::fromStdString(path.lexically_normal().string()));
}

// ---- Visual style -----------------------------------------------------------------------

int CHalberdApp::ReadAppLook() const {
    QSettings settings;
    bool ok = false;
    // A missing setting gives the default. A value that is not an integer fails the conversion and
    // also gives the default; any integer is returned with no range check.
    int look = settings.value(kLookKey, int(kCmdLookDefault)).toInt(&ok);
    return ok ? look : int(kCmdLookDefault);
}

void CHalberdApp::WriteAppLook(int look) {
    QSettings settings;
    // Written as given, with no range check.
    settings.setValue(kLookKey, look);
}

}  // namespace qv::ui
