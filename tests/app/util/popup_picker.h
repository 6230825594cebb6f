#pragma once
// Room tests/app/util/: helpers shared by the UI tests.
// Picks an action from the next popup menu. A menu runs its own loop, so the pick is made
// from inside it by a timer that looks every millisecond until the menu is up, however
// long a busy machine takes to show it; then the menu is closed.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QString>
#include <QTimer>

namespace qvuitest {

class PopupPicker {
public:
    // action: the text of the action to trigger; empty: none, the menu is only closed.
    explicit PopupPicker(QString action) : m_strAction(std::move(action)) {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!popup) return;
            m_timer.stop();
            m_bShown = true;
            for (QAction* a : popup->actions())
                if (!m_strAction.isEmpty() && a->text() == m_strAction) {
                    m_bPicked = true;
                    a->trigger();
                }
            popup->close();
        });
        m_timer.start();
    }
    PopupPicker(const PopupPicker&) = delete;
    PopupPicker& operator=(const PopupPicker&) = delete;
    bool Shown() const { return m_bShown; }
    bool Picked() const { return m_bPicked; }

private:
    QString m_strAction;
    QTimer m_timer;
    bool m_bShown = false;
    bool m_bPicked = false;
};

}  // namespace qvuitest
