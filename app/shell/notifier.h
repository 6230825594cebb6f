#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// One service for every message box and every page opened in the browser. Any thread may
// ask; the box is always shown on the UI thread (a worker waits for the answer through a
// blocking queued call, the UI thread never waits for a worker). Tests derive from it and
// answer in Present() instead of showing a box.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QWidget>

namespace qv::ui {

enum class NoticeIcon { Information, Warning, Question };
enum class NoticeButtons { Ok, YesNo };
enum class NoticeAnswer { Ok, Yes, No };

struct NoticeRequest {
    QString text;
    NoticeIcon icon = NoticeIcon::Information;
    NoticeButtons buttons = NoticeButtons::Ok;
    bool owned = true;  // false: a box without owner window (before the main window exists)
};

class CNotifier : public QObject {
    Q_OBJECT
public:
    explicit CNotifier(QObject* parent = nullptr);

    // The window that owns the boxes; none until the main window exists.
    void SetOwner(QWidget* owner) { m_owner = owner; }

    // OK box with the given icon.
    void Notice(const QString& text, NoticeIcon icon = NoticeIcon::Information);
    // Yes/No box; true on Yes.
    bool AskYesNo(const QString& text, NoticeIcon icon = NoticeIcon::Question);
    NoticeAnswer Show(const NoticeRequest& request);

    // Closes the boxes shown now with this text as if No (or OK) had been answered: a
    // question that the course of events has answered, such as whether to stop a job that
    // has ended meanwhile. UI thread.
    void Withdraw(const QString& text);

    // Opens a web page or a file with the desktop's program for it. On the UI thread,
    // false when no program could be started for it; from another thread the page is
    // opened later and the answer is true.
    bool OpenUrl(const QUrl& url);
    // OpenUrl, and when no program could be started for the address, an OK box with
    // notOpenedText, which tells the user where to go by hand. UI thread.
    bool OpenUrlOrSay(const QUrl& url, const QString& notOpenedText);

    // The window a box belongs to: the dialog open at the time (a box under the main
    // window would come up behind that dialog), else the main window; none for a box
    // without owner. UI thread.
    QWidget* OwnerFor(const NoticeRequest& request) const;

protected:
    // Shows the box and returns the answer; always called on the UI thread.
    virtual NoticeAnswer Present(const NoticeRequest& request);
    // Whether a program could be started for the page.
    virtual bool PresentUrl(const QUrl& url);

private:
    Q_INVOKABLE int PresentOnUiThread(const qv::ui::NoticeRequest& request);
    QPointer<QWidget> m_owner;
    // The boxes Present shows now (one may open over another), for Withdraw.
    QList<QPointer<QWidget>> m_shown;
};

}  // namespace qv::ui

Q_DECLARE_METATYPE(qv::ui::NoticeRequest)
