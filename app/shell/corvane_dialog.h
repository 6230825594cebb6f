#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// The base of the program's dialogs: Enter and Escape do nothing in any of their controls
// (neither presses the default button nor cancels); only the buttons and the close box
// end a dialog. The close box ends it as Cancel does.
#include <QDialog>

namespace qv::ui {

class CCorvaneDialog : public QDialog {
    Q_OBJECT
public:
    explicit CCorvaneDialog(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // True for the key presses that these dialogs swallow.
    static bool IsSwallowedKey(int key);
};

}  // namespace qv::ui
