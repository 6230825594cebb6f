// Room tests/app/shell/: tests of the application shell.
// Starts the real program offscreen and keeps a picture of its main window in the build
// folder (quelvar-main-window.png), for people to look at; a start prints no page of web
// engine set-up.
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class ScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    void programDrawsItsMainWindow() {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + "/run"));
        const QString shot = QStringLiteral(QV_BUILD_DIR) + "/quelvar-main-window.png";
        QFile::remove(shot);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        env.insert("TMPDIR", dir.path());
        env.insert("QUELVAR_SCREENSHOT", shot);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QV_PROGRAM, {});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QImage image(shot);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() >= 600 && image.height() >= 400);
        // Something is drawn: not a single colour.
        QVERIFY(image.pixel(30, 30) != image.pixel(image.width() / 2, image.height() / 2) ||
                image.pixel(30, 30) != image.pixel(10, image.height() - 5));
    }

    // The web engine's description of its set-up is not printed at a start, unless the
    // logging rules ask for it (which shows that this start did set the engine up).
    void webEngineSetUpIsQuietByDefault() {
        auto start = [](const QString& rules) {
            QTemporaryDir dir;
            QDir().mkpath(dir.path() + "/run");
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            env.insert("XDG_RUNTIME_DIR", dir.path() + "/run");
            env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
            env.insert("TMPDIR", dir.path());
            env.insert("QUELVAR_SCREENSHOT", dir.path() + "/shot.png");
            env.remove("QT_LOGGING_RULES");
            if (!rules.isEmpty()) env.insert("QT_LOGGING_RULES", rules);
            QProcess program;
            program.setProcessEnvironment(env);
            program.start(QV_PROGRAM, {});
            if (!program.waitForFinished(60000)) return QString("<no end>");
            return QString::fromLocal8Bit(program.readAllStandardError());
        };
        const QString quiet = start({});
        QVERIFY2(!quiet.contains("Init Parameters") && !quiet.contains("qt.webenginecontext"),
                 qPrintable(quiet));
        const QString asked = start("qt.webenginecontext.info=true");
        QVERIFY2(asked.contains("Init Parameters"), qPrintable(asked));
    }
};

QTEST_MAIN(ScreenshotTest)
#include "screenshot_test.moc"
