#pragma once
// Room tests/app/util/: helpers shared by the UI tests.
// A notifier that answers instead of showing boxes: it records every request and gives
// the scripted answers in turn (No for a Yes/No question when none is left).
#include <QList>
#include <QMutex>
#include <QUrl>
#include <functional>

#include "app/shell/notifier.h"

class CTestNotifier : public qv::ui::CNotifier {
public:
    QList<qv::ui::NoticeRequest> requests;
    QList<qv::ui::NoticeAnswer> answers;
    QList<QUrl> urls;
    QList<QWidget*> owners;  // the window each box would have belonged to
    // Whether a program is found for a page or file (false: a machine without browser).
    bool urlsOpen = true;
    // Boxes with these texts are shown for real (a QMessageBox with its own loop), so a
    // test can see what happens while one is up; they are recorded all the same.
    QStringList shownForReal;
    // Called as each box comes up, before it is answered (on the UI thread).
    std::function<void(const qv::ui::NoticeRequest&)> onPresent;

    QStringList Texts() const {
        QStringList texts;
        for (const auto& r : requests) texts << r.text;
        return texts;
    }
    void Clear() {
        requests.clear();
        answers.clear();
        urls.clear();
        owners.clear();
    }

protected:
    qv::ui::NoticeAnswer Present(const qv::ui::NoticeRequest& request) override {
        requests << request;
        owners << OwnerFor(request);
        if (onPresent) onPresent(request);
        if (shownForReal.contains(request.text)) return CNotifier::Present(request);
        if (request.buttons == qv::ui::NoticeButtons::Ok) return qv::ui::NoticeAnswer::Ok;
        return answers.isEmpty() ? qv::ui::NoticeAnswer::No : answers.takeFirst();
    }
    bool PresentUrl(const QUrl& url) override {
        urls << url;
        return urlsOpen;
    }
};
