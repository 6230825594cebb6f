#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// Icons of the ribbon and the windows, by the image index of the command table.
#include <QIcon>
#include <QPixmap>

namespace qv::ui {

QIcon RibbonIcon(int image);
QIcon ApplicationIcon();
// The splash picture: the product name on a plain band.
QPixmap SplashPixmap();

}  // namespace qv::ui
