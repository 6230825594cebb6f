// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/ribbon_icons.h"

#include <QApplication>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>

#include "app/shell/app_texts.h"

namespace qv::ui {

// Turns a command's image index into a picture from the current application style. Slot i of the
// list below serves the command whose image field is i.
QIcon RibbonIcon(int image) {
    static constexpr QStyle::StandardPixmap kPixmaps[] = {
        QStyle::SP_DialogOpenButton,       // Open
        QStyle::SP_BrowserStop,            // Stop
        QStyle::SP_DialogSaveButton,       // Save
        QStyle::SP_FileDialogContentsView, // Search
        QStyle::SP_FileDialogDetailedView, // Export
        QStyle::SP_FileIcon,               // Log
        QStyle::SP_DirOpenIcon,            // snapshot Load
        QStyle::SP_DriveHDIcon,            // snapshot Save
        QStyle::SP_DialogHelpButton,       // Help
        QStyle::SP_MessageBoxInformation,  // About
    };
    // An index outside 0..9, such as -1 or 10, gives an empty QIcon instead of reading past the
    // array.
    if (image < 0 || image >= static_cast<int>(std::size(kPixmaps))) return {};
    // Some themes carry only a 16 px picture; the ribbon's large buttons want 32 px.
    QPixmap pixmap = QApplication::style()->standardIcon(kPixmaps[image]).pixmap(32, 32);
    // Only a picture narrower than 32 px is enlarged, keeping its aspect, so a 16x16 one becomes
    // 32x32. A null pixmap is not scaled and yields an empty icon.
    if (!pixmap.isNull() && pixmap.width() < 32)
        pixmap = pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QIcon(pixmap);
}

QIcon ApplicationIcon() {
    QPixmap pixmap(42, 42);
    // Cleared to transparent first, so the corners outside the circle show whatever lies behind
    // the icon.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 42);
    gradient.setColorAt(0, QColor(70, 130, 200));
    gradient.setColorAt(1, QColor(20, 60, 130));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    // The circle is 40 px, inset by 1 px inside the 42 px square, so its antialiased edge is not
    // cut off.
    painter.drawEllipse(1, 1, 40, 40);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 42, 42), Qt::AlignCenter, QStringLiteral("Q"));
    return QIcon(pixmap);
}

QPixmap SplashPixmap() {
    // The pixmap needs no clearing, because the gradient fill below covers every pixel.
    QPixmap pixmap(480, 240);
    QPainter painter(&pixmap);
    QLinearGradient gradient(0, 0, 0, 240);
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(1, QColor(15, 40, 90));
    painter.fillRect(pixmap.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(30);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, kCaption);
    return pixmap;
}

}  // namespace qv::ui
