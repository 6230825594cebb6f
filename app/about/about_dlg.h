#pragma once
// Room app/about/: the About box.
// The About box: the product picture, the name and version, a notice line and three links
// (the web page, the support and the sales address), opened by the ribbon's About command
// also while a job runs. The whole box can be dragged by its background, picture or
// texts, as by a title bar; the links and OK keep their clicks.
#include <QPoint>
#include <optional>
#include <QString>

#include "app/shell/corvane_dialog.h"

class QLabel;
class QPushButton;

namespace qv::ui {

class CHalberdApp;
class CMainFrame;

// Our addresses, shown as the links' texts.
inline const QString kWebsiteAddress = QStringLiteral("https://www.corvane.example");
inline const QString kSupportAddress = QStringLiteral("support@corvane.example");
inline const QString kSalesAddress = QStringLiteral("sales@corvane.example");

class CCorvaneAboutDlg : public CCorvaneDialog {
    Q_OBJECT
public:
    explicit CCorvaneAboutDlg(CHalberdApp& app, QWidget* parent = nullptr);

    // Makes the dialog the handler of the frame's About command.
    static void Install(CMainFrame& frame);

    void OnOK();

    QPushButton* m_btnWebsite = nullptr;      // 1002
    QPushButton* m_btnSupportMail = nullptr;  // 1003
    QPushButton* m_btnSalesMail = nullptr;    // 1010
    QLabel* m_staticNotice = nullptr;         // 1026
    QLabel* m_staticVersion = nullptr;        // 1027
    QLabel* m_picture = nullptr;
    QPushButton* m_btnOK = nullptr;           // 1

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // what: the subject of the box shown when no program opens the link.
    QPushButton* MakeLink(const QString& text, const QString& urlPrefix, const QString& tooltip,
                          const QString& what);

    CHalberdApp& m_app;
    // Where the drag grabbed the box, from its top-left corner; none while not dragging.
    std::optional<QPoint> m_dragOffset;
};

}  // namespace qv::ui
