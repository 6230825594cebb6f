// The program: one window, one copy per user.
#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>

#include "app/shell/halberd_app.h"
#include "app/shell/main_frame.h"
#include "app/shell/single_instance.h"
#include "platform/signal_cleanup.h"

int main(int argc, char** argv) {
    // Chromium's sandbox cannot start for root; everyone else keeps it.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The web engine describes its set-up in a page of text at every start; it is there
    // for who asks (QT_LOGGING_RULES="qt.webenginecontext.info=true" still shows it).
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    QApplication application(argc, argv);
    qv::InstallSignalCleanup();

    // Decided before any other code of ours runs: is another copy there?
    qv::ui::CSingleInstanceMutex instance;
    qv::ui::CHalberdApp theApp;
    QObject::connect(&theApp, &qv::ui::CHalberdApp::ExitRequested, &application,
                     [](int code) { QCoreApplication::exit(code); });

    // For the build and the documentation: QUELVAR_SCREENSHOT=<file.png> starts without
    // the splash, writes a picture of the main window and ends.
    const QString shot = qEnvironmentVariable("QUELVAR_SCREENSHOT");
    qv::ui::CStartOptions options;
    options.splash = shot.isEmpty();
    if (!theApp.InitInstance(instance, options)) return 0;
    if (!shot.isEmpty()) {
        QTimer::singleShot(1500, &application, [&theApp, shot] {
            const bool saved = theApp.MainFrame()->grab().save(shot);
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    return application.exec();
}
