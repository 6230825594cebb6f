// Goes through the program's real start-up with a notifier that prints instead of showing
// boxes. Prints "RUNNING" once the main window exists and keeps it for the given number
// of milliseconds, or "REFUSED: <notice>" when another copy holds the lock.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/shell/halberd_app.h"
#include "app/shell/single_instance.h"

namespace {

class PrintingNotifier : public qv::ui::CNotifier {
protected:
    qv::ui::NoticeAnswer Present(const qv::ui::NoticeRequest& request) override {
        std::printf("NOTICE: %s\n", request.text.toUtf8().constData());
        std::fflush(stdout);
        return qv::ui::NoticeAnswer::No;
    }
    bool PresentUrl(const QUrl&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int holdMs = argc > 1 ? std::atoi(argv[1]) : 1000;
    qv::ui::CSingleInstanceMutex instance;
    qv::ui::CHalberdApp app(std::make_unique<PrintingNotifier>());
    qv::ui::CStartOptions options;
    options.splash = false;
    options.showWindow = false;
    if (!app.InitInstance(instance, options)) {
        std::printf("REFUSED\n");
        return 3;
    }
    std::printf("RUNNING\n");
    std::fflush(stdout);
    QTimer::singleShot(holdMs, &application, &QCoreApplication::quit);
    return application.exec();
}
