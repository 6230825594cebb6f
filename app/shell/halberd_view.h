#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The centre of the main window, where the item grid sits.
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace qv::ui {

class CHalberdView : public QWidget {
    Q_OBJECT
public:
    explicit CHalberdView(QWidget* parent = nullptr);
    // Puts the grid into the view; the view takes it over.
    void SetGrid(QWidget* grid);
    QWidget* Grid() const { return m_grid; }

private:
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_grid;
};

}  // namespace qv::ui
