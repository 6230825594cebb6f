#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// A small ribbon: the application button, one category tab and its panels of large tool
// buttons (32 px icons, label under the icon, tooltip), each panel named underneath.
// Right-clicking it shows no menu.
#include <QHash>
#include <QWidget>

class QAction;
class QToolButton;

namespace qv::ui {

class CRibbonBar : public QWidget {
    Q_OBJECT
public:
    explicit CRibbonBar(QWidget* parent = nullptr);

    // The action behind a command's button; null for an unknown id.
    QAction* Action(int id) const { return m_actions.value(id, nullptr); }
    QToolButton* Button(int id) const { return m_buttons.value(id, nullptr); }
    QToolButton* MainButton() const { return m_mainButton; }

signals:
    void CommandTriggered(int id);

private:
    QWidget* BuildPanel(const char* panel);
    QHash<int, QAction*> m_actions;
    QHash<int, QToolButton*> m_buttons;
    QToolButton* m_mainButton = nullptr;
};

}  // namespace qv::ui
