// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/notifier.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>

#include "app/shell/app_texts.h"

namespace qv::ui {

CNotifier::CNotifier(QObject* parent) : QObject(parent) {
    qRegisterMetaType<NoticeRequest>();
}

void CNotifier::Notice(const QString& text, NoticeIcon icon) {
    Show({text, icon, NoticeButtons::Ok, true});
}

bool CNotifier::AskYesNo(const QString& text, NoticeIcon icon) {
    return Show({text, icon, NoticeButtons::YesNo, true}) == NoticeAnswer::Yes;
}

NoticeAnswer CNotifier::Show(const NoticeRequest& request) {
    if (QThread::currentThread() == thread())
        return Present(request);
    // A worker: hand the box to the UI thread and wait for the answer there. The UI
    // thread never waits for a worker, so this cannot deadlock.
    int answer = static_cast<int>(request.buttons == NoticeButtons::YesNo ? NoticeAnswer::No
                                                                          : NoticeAnswer::Ok);
    // The answer starts as No for a Yes/No box and Ok otherwise, so if the blocking call cannot be
    // delivered, invokeMethod leaves it untouched and a worker reads it as a refusal rather than a
    // Yes.
    QMetaObject::invokeMethod(this, "PresentOnUiThread", Qt::BlockingQueuedConnection,
                              Q_RETURN_ARG(int, answer),
                              Q_ARG(qv::ui::NoticeRequest, request));
    return static_cast<NoticeAnswer>(answer);
}

// Returns int so that it matches the Q_RETURN_ARG(int) of the blocking call in Show; it goes
// through the virtual Present, so a derived class's answer reaches worker threads the same way.
int CNotifier::PresentOnUiThread(const NoticeRequest& request) {
    return static_cast<int>(Present(request));
}

bool CNotifier::OpenUrl(const QUrl& url) {
    if (QThread::currentThread() == thread()) return PresentUrl(url);
    // From a worker the page is posted to the UI thread and not waited for, so true here only
    // means the request was queued; a failure there is never reported back.
    QMetaObject::invokeMethod(this, [this, url] { PresentUrl(url); }, Qt::QueuedConnection);
    return true;
}

bool CNotifier::OpenUrlOrSay(const QUrl& url, const QString& notOpenedText) {
    // The notice follows only a false from OpenUrl, which only a call on the UI thread can return.
    if (OpenUrl(url)) return true;
    Notice(notOpenedText);
    return false;
}

QWidget* CNotifier::OwnerFor(const NoticeRequest& request) const {
    if (!request.owned) return nullptr;
    // The active modal dialog wins over the stored owner, even when the owner is set.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    return m_owner.data();
}

NoticeAnswer CNotifier::Present(const NoticeRequest& request) {
    QMessageBox box(OwnerFor(request));
    box.setWindowTitle(kCaption);
    box.setText(request.text);
    switch (request.icon) {
        case NoticeIcon::Information: box.setIcon(QMessageBox::Information); break;
        case NoticeIcon::Warning: box.setIcon(QMessageBox::Warning); break;
        case NoticeIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    // The box is listed before exec so that Withdraw, called from events handled inside exec's
    // loop, can find and close it.
    m_shown.append(&box);
    int result = 0;
    if (request.buttons == NoticeButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Only the Yes/No result is kept; an OK box ends the same way whatever code closed it, so
        // the code Withdraw passes to done does not matter for it.
        result = box.exec();
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }
    // After exec this box is taken out, and null entries left by boxes already destroyed are
    // dropped, so the list holds only boxes still open.
    m_shown.removeAll(QPointer<QWidget>(&box));
    m_shown.removeAll(QPointer<QWidget>());
    if (request.buttons == NoticeButtons::YesNo)
        return result == QMessageBox::Yes ? NoticeAnswer::Yes : NoticeAnswer::No;
    return NoticeAnswer::Ok;
}

void CNotifier::Withdraw(const QString& text) {
    // A copy: closing a box ends its exec, which removes it from the list.
    const QList<QPointer<QWidget>> shown = m_shown;
    for (const QPointer<QWidget>& w : shown) {
        auto* box = qobject_cast<QMessageBox*>(w.data());
        if (!box || box->text() != text) continue;
        // A box with a No button is closed with No, any other with Ok; Present turns these into
        // NoticeAnswer::No or Ok.
        box->done(box->standardButtons().testFlag(QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok);
    }
}

bool CNotifier::PresentUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

}  // namespace qv::ui
