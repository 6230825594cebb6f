// Goes through the program's real start-up with a notifier that prints instead of showing
// boxes. Prints "RUNNING" once the main window exists and keeps it until its standard
// input ends, or "REFUSED" when another copy holds the lock. Held until told, not for a
// time: on a busy machine a copy started beside it may take any time to reach its lock.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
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
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) application.quit();
    });
    return application.exec();
}
