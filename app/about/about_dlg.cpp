// Room app/about/: the About box.
#include "app/about/about_dlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QWindow>

#include "app/shell/app_texts.h"
#include "app/shell/halberd_app.h"
#include "app/shell/dialog_units.h"
#include "app/shell/main_frame.h"
#include "app/shell/ribbon_commands.h"

namespace qv::ui {
namespace {

const QString kNoticeLine =
    QStringLiteral("Copyright (C) Corvane Software. All rights reserved.");

// The product picture: the product name on a band in the program's colours.
QPixmap ProductPicture(QSize size) {
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    QLinearGradient gradient(0, 0, size.width(), 0);
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(1, QColor(15, 40, 90));
    painter.fillRect(pixmap.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(std::max(12, size.height() / 3));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, kProductName);
    return pixmap;
}

// Arial, bold (600), 15 pixels: the font of the two text lines.
QFont TextFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

void CCorvaneAboutDlg::Install(CMainFrame& frame) {
    frame.SetCommandHandler(kCmdAbout, [&frame] {
        CCorvaneAboutDlg dialog(frame.App(), &frame);
        dialog.exec();
    });
}

CCorvaneAboutDlg::CCorvaneAboutDlg(CHalberdApp& app, QWidget* parent)
    : CCorvaneDialog(parent), m_app(app) {
    setWindowTitle(kCaption);
    setModal(true);
    // The two lines are drawn larger than the dialog's font: the box widens until the
    // notice and the version fit their places instead of being cut at both ends.
    DialogUnits du(font());
    const QFontMetrics textMetrics(TextFont());
    du.Fit(textMetrics, kNoticeLine, 222, 8);
    du.Fit(textMetrics, kCaption + QLatin1Char('.'), 204, 8);
    setFixedSize(du.Rect(0, 0, 263, 166).size());

    // Pictures and texts let mouse presses through to the box, which then moves.
    auto passive = [](QLabel* label) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    m_picture = passive(new QLabel(this));
    m_picture->setGeometry(du.Rect(0, 0, 263, 52));
    m_picture->setPixmap(ProductPicture(m_picture->size()));

    m_staticVersion = passive(new QLabel(kCaption + QLatin1Char('.'), this));
    m_staticVersion->setGeometry(du.Rect(48, 65, 204, 12));
    m_staticVersion->setFont(TextFont());
    m_staticVersion->setAlignment(Qt::AlignCenter);

    m_btnWebsite = MakeLink(kWebsiteAddress, QString(), QStringLiteral("Company website"),
                            QStringLiteral("The company website"));
    m_btnWebsite->move(du.Rect(89, 82, 98, 11).topLeft());
    m_btnSupportMail = MakeLink(kSupportAddress, QStringLiteral("mailto:"),
                                QStringLiteral("Support email address"), QStringLiteral("A mail to support"));
    m_btnSupportMail->move(du.Rect(89, 92, 90, 12).topLeft());
    m_btnSalesMail = MakeLink(kSalesAddress, QStringLiteral("mailto:"), QStringLiteral("Sales email address"),
                              QStringLiteral("A mail to sales"));
    m_btnSalesMail->move(du.Rect(89, 103, 81, 11).topLeft());

    m_staticNotice = passive(new QLabel(kNoticeLine, this));
    m_staticNotice->setGeometry(du.Rect(29, 121, 222, 15));
    m_staticNotice->setFont(TextFont());
    m_staticNotice->setAlignment(Qt::AlignCenter);

    auto* separator = passive(new QLabel(this));
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setGeometry(du.Rect(10, 139, 245, 2));

    m_btnOK = new QPushButton(QStringLiteral("OK"), this);
    m_btnOK->setGeometry(du.Rect(109, 146, 50, 14));
    connect(m_btnOK, &QPushButton::clicked, this, [this] { OnOK(); });
}

QPushButton* CCorvaneAboutDlg::MakeLink(const QString& text, const QString& urlPrefix,
                                        const QString& tooltip, const QString& what) {
    auto* link = new QPushButton(text, this);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setToolTip(tooltip);
    link->setFocusPolicy(Qt::TabFocus);  // no focus frame after a click
    link->setStyleSheet(QStringLiteral(
        "QPushButton { color: #0645ad; text-decoration: underline; border: none; padding: 0; }"));
    link->adjustSize();  // sized to its text
    const QUrl url(urlPrefix + text);
    // Without a browser or mail program the click still shows something: the address to
    // open by hand, in a box over this one.
    connect(link, &QPushButton::clicked, this,
            [this, url, what] { m_app.Notifier().OpenUrlOrSay(url, AddressNotOpenedText(what, url)); });
    return link;
}

void CCorvaneAboutDlg::OnOK() { accept(); }

void CCorvaneAboutDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        CCorvaneDialog::mousePressEvent(event);
        return;
    }
    // The window system moves the box as it moves a window by its title bar; where it
    // cannot, the box follows the mouse itself.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void CCorvaneAboutDlg::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragOffset && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - *m_dragOffset);
        event->accept();
        return;
    }
    CCorvaneDialog::mouseMoveEvent(event);
}

void CCorvaneAboutDlg::mouseReleaseEvent(QMouseEvent* event) {
    m_dragOffset.reset();
    CCorvaneDialog::mouseReleaseEvent(event);
}

}  // namespace qv::ui
