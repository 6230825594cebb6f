// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/halberd_view.h"

#include <QVBoxLayout>

namespace qv::ui {

CHalberdView::CHalberdView(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);
}

void CHalberdView::SetGrid(QWidget* grid) {
    if (m_grid) m_grid->deleteLater();
    m_grid = grid;
    if (grid) m_layout->addWidget(grid);
}

}  // namespace qv::ui
