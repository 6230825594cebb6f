// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/corvane_dialog.h"

#include <QKeyEvent>
#include <QPushButton>

namespace qv::ui {

CCorvaneDialog::CCorvaneDialog(QWidget* parent) : QDialog(parent) {}

bool CCorvaneDialog::IsSwallowedKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

void CCorvaneDialog::keyPressEvent(QKeyEvent* event) {
    // Controls pass Enter and Escape up to the dialog, which would press the default
    // button or reject; here they end.
    if (IsSwallowedKey(event->key())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CCorvaneDialog::showEvent(QShowEvent* event) {
    // A push button that has the focus, or is the default, answers Enter itself before
    // the dialog sees the key; none of them may.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    QDialog::showEvent(event);
}

}  // namespace qv::ui
