// Room tests/app/about/: tests of the About box.
// The About box: Enter and Escape leave it open and OK closes it, each link asks the
// desktop to open exactly its address (and without a program for it shows the address), the box moves when dragged by its picture or text,
// and the ribbon's About command shows it also while a job runs.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/about/about_dlg.h"
#include "app/shell/app_texts.h"
#include "app/shell/ribbon_commands.h"
#include "tests/app/util/app_test_util.h"

using namespace qv::ui;

namespace {

void SendMouse(QWidget* target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    const QPointF global = target->mapToGlobal(QPointF(local));
    QMouseEvent event(type, QPointF(local), global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

}  // namespace

class AboutDlgTest : public QObject {
    Q_OBJECT
private slots:
    // The two lines in the larger bold font fit their places and the box, whatever the
    // dialog font: neither is cut at its ends.
    void textLinesAreWhole() {
        qvuitest::StartedApp s;
        QVERIFY(s.frame);
        const QFont original = QApplication::font();
        for (int points : {7, 9, 12}) {
            QFont font = original;
            font.setPointSize(points);
            QApplication::setFont(font);
            CCorvaneAboutDlg dlg(*s.app);
            for (QLabel* line : {dlg.m_staticNotice, dlg.m_staticVersion}) {
                const int need = QFontMetrics(line->font()).horizontalAdvance(line->text());
                QVERIFY2(line->contentsRect().width() >= need,
                         qPrintable(QString("%1 pt, %2: %3 < %4").arg(points).arg(line->text())
                                        .arg(line->contentsRect().width()).arg(need)));
                QVERIFY(dlg.rect().contains(line->geometry()));
            }
        }
        QApplication::setFont(original);
    }

    void keysLinksAndOk() {
        qvuitest::StartedApp s;
        QVERIFY(s.frame);
        CCorvaneAboutDlg dlg(*s.app);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.windowTitle(), kCaption);
        QCOMPARE(dlg.m_staticVersion->text(), kCaption + ".");
        for (QWidget* target : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(dlg.m_btnOK),
                                static_cast<QWidget*>(dlg.m_btnWebsite)}) {
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Enter);
            QTest::keyClick(target, Qt::Key_Escape);
            QVERIFY(dlg.isVisible());
        }
        QVERIFY(s.notifier->urls.isEmpty());

        QTest::mouseClick(dlg.m_btnWebsite, Qt::LeftButton);
        QTest::mouseClick(dlg.m_btnSupportMail, Qt::LeftButton);
        QTest::mouseClick(dlg.m_btnSalesMail, Qt::LeftButton);
        QCOMPARE(s.notifier->urls, QList<QUrl>({QUrl("https://www.corvane.example"),
                                                QUrl("mailto:support@corvane.example"),
                                                QUrl("mailto:sales@corvane.example")}));
        QCOMPARE(dlg.m_btnWebsite->text(), "https://www.corvane.example");
        QCOMPARE(dlg.m_btnSupportMail->toolTip(), "Support email address");
        QVERIFY(dlg.isVisible());

        QTest::mouseClick(dlg.m_btnOK, Qt::LeftButton);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }

    // On a machine without browser or mail program each link shows, over the About box,
    // a box with its address to open by hand; the About box stays open.
    void linksWithoutAProgramShowTheAddress() {
        qvuitest::StartedApp s;
        QVERIFY(s.frame);
        s.notifier->urlsOpen = false;
        CCorvaneAboutDlg dlg(*s.app, s.frame);
        dlg.setModal(true);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const struct {
            QPushButton* link;
            QString address;
            QString program;
        } links[] = {{dlg.m_btnWebsite, kWebsiteAddress, "no web browser"},
                     {dlg.m_btnSupportMail, kSupportAddress, "no mail program"},
                     {dlg.m_btnSalesMail, kSalesAddress, "no mail program"}};
        for (const auto& l : links) {
            s.notifier->Clear();
            QTest::mouseClick(l.link, Qt::LeftButton);
            QCOMPARE(s.notifier->urls.size(), 1);
            QCOMPARE(s.notifier->Texts().size(), 1);
            const QString text = s.notifier->Texts()[0];
            QVERIFY2(text.contains(l.program) && text.contains("Please ") && text.contains(l.address + " "),
                     qPrintable(text));
            QVERIFY2(!text.contains("mailto:"), qPrintable(text));
            QCOMPARE(s.notifier->owners, QList<QWidget*>{&dlg});
            QVERIFY(dlg.isVisible());
        }
        // With the programs there, no box.
        s.notifier->Clear();
        s.notifier->urlsOpen = true;
        QTest::mouseClick(dlg.m_btnSupportMail, Qt::LeftButton);
        QCOMPARE(s.notifier->urls.size(), 1);
        QVERIFY(s.notifier->requests.isEmpty());
    }

    void dragsByPictureAndText() {
        qvuitest::StartedApp s;
        QVERIFY(s.frame);
        CCorvaneAboutDlg dlg(*s.app);
        dlg.move(100, 100);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        for (QLabel* grip : {dlg.m_picture, dlg.m_staticVersion}) {
            // The press lands on the label's place; the label lets it through to the box.
            const QPoint at = grip->geometry().center();
            QCOMPARE(dlg.childAt(at), nullptr);
            const QPoint before = dlg.pos();
            SendMouse(&dlg, QEvent::MouseButtonPress, at, Qt::LeftButton);
            SendMouse(&dlg, QEvent::MouseMove, at + QPoint(30, 20), Qt::LeftButton);
            SendMouse(&dlg, QEvent::MouseButtonRelease, at + QPoint(30, 20), Qt::NoButton);
            QCOMPARE(dlg.pos(), before + QPoint(30, 20));
        }
        // A link keeps its click and starts no drag.
        const QPoint before = dlg.pos();
        QTest::mouseClick(dlg.m_btnWebsite, Qt::LeftButton);
        QCOMPARE(dlg.pos(), before);
        QCOMPARE(s.notifier->urls.size(), 1);
    }

    void aboutCommandWhileAJobRuns() {
        qvuitest::StartedApp s;
        QVERIFY(s.frame);
        QVERIFY(s.app->Jobs().Begin());
        bool shown = false;
        QTimer::singleShot(0, [&shown] {
            auto* dlg = qobject_cast<CCorvaneAboutDlg*>(QApplication::activeModalWidget());
            if (!dlg) return;
            shown = true;
            dlg->m_btnOK->click();
        });
        s.frame->RunCommand(kCmdAbout);
        QVERIFY(shown);
        QVERIFY(s.notifier->Texts().isEmpty());
        s.app->Jobs().End();
    }
};

QTEST_MAIN(AboutDlgTest)
#include "about_dlg_test.moc"
