#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The program's own texts that more than one window shows. They are shown exactly as
// written here; people compare them with what earlier versions said.
#include <QString>
#include <QUrl>

namespace qv::ui {

inline const QString kCaption = QStringLiteral("Corvane Quelvar v7.0");
inline const QString kProductName = QStringLiteral("Corvane Quelvar");
inline const QString kAnotherInstance =
    QStringLiteral("Another instance of application is already running");
inline const QString kStopToContinue =
    QStringLiteral("Please stop the running process to continue the process.");
inline const QString kStopToClose =
    QStringLiteral("Please stop the running process to close the application.");
inline const QString kAskStop = QStringLiteral("Are you sure to stop the running process?");
inline const QString kAskClose = QStringLiteral("Do you want to close the application?");

// Where Help and the farewell page point; the addresses are ours to choose.
inline const QString kHelpUrl = QStringLiteral("https://www.corvane.example/quelvar/help");
inline const QString kProductUrl = QStringLiteral("https://www.corvane.example/quelvar");
// No program was found to open an address with: what could not be opened, and the
// address for the user to open by hand (a page in a browser, a mail address in a mail
// program).
inline QString AddressNotOpenedText(const QString& what, const QUrl& url) {
    if (url.scheme() == QLatin1String("mailto"))
        return QStringLiteral("%1 could not be opened: no mail program was found. Please write to %2 "
                              "from a mail program.")
            .arg(what, url.path());
    return QStringLiteral("%1 could not be opened: no web browser was found. Please open %2 in a web browser.")
        .arg(what, url.toString());
}
// Help found no program to open its page with.
inline QString HelpNotOpenedText() { return AddressNotOpenedText(QStringLiteral("The help"), QUrl(kHelpUrl)); }

}  // namespace qv::ui
