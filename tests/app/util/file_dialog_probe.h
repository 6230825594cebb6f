#pragma once
// Room tests/app/util/: helpers shared by the UI tests.
// What a file dialog offers when it opens: runs the code that shows it while a timer looks
// at the dialog and cancels it.
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <functional>

namespace qvuitest {

struct SeenFileDialog {
    bool bFound = false;
    QStringList filters;
    QString suffix;
    QString name;  // the name box's text when it opened
};

inline SeenFileDialog ProbeFileDialog(const std::function<void()>& open) {
    SeenFileDialog seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&seen, &timer] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            seen.bFound = true;
            seen.filters = files->nameFilters();
            seen.suffix = files->defaultSuffix();
            if (auto* edit = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) seen.name = edit->text();
        }
        timer.stop();
        dialog->reject();
    });
    timer.start();
    open();
    return seen;
}

}  // namespace qvuitest
